// The translation module: loading the tables, choosing the language, capture and replacement on
// dispatch, the in-place sweeps, the VRAM glyph patches and every report mode.
#include <cstdlib>
#include <string>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "xlate_test_util.h"

using nlohmann::json;
using vxtest::k_hello_hex;
using vxtest::k_hello_sjis;

namespace {

// The tests here call init() and compare what it returns, the text printed while loading, with a
// message built by loaded(). The comparison is exact, so any change of wording, count or order in
// that message shows up in nearly every test of this fixture.
struct Tables : vxtest::XlateTest {
    std::string loaded(size_t entries, size_t glyphs, size_t vram, size_t inplace, size_t files,
                       const char* lang = "en", const char* apply = "on") const {
        // The entry count sums the records of all the tables that loaded, duplicates included,
        // while the file count leaves out skipped tables. The number of distinct entries has to be
        // asked for through report("stats").
        return "[xlate] loaded " + std::to_string(entries) + " entries + " + std::to_string(glyphs) +
               " glyph-labels + " + std::to_string(vram) + " vram-patches + " + std::to_string(inplace) +
               " msg-inplace from " + std::to_string(files) + " file(s) in " + translations() + " (lang=" + lang +
               " apply=" + apply + ")\n";
    }
};

// Under "en" this table gives 2 entries, 1 glyph label, 1 VRAM patch and 1 msg-inplace record. The
// last is the entry with a ram_addr; the msg_sep record is in none of the four counts. Only the
// second entry has a French text, yet the tests expect the same counts under "fr", because a
// record without the active language falls back to its English text.
constexpr const char* k_full_table =
    "[[entry]]\nsrc_hex = \"82b182f182c982bf82cd\"\nen = \"Hello\"\n"
    "[[entry]]\nsrc_hex = \"8341834383458347\"\nen = \"AIUE\"\nfr = \"aiue\"\nram_addr = 0x80120000\n"
    "[[glyph_label]]\naddr = 0x80130000\nsrc_hex = \"83418343\"\nen = \"Go\"\n"
    "[[vram_patch]]\nx = 8\ny = 8\nw = 1\nh = 1\nsrc_hex = \"0100\"\nen_hex = \"0200\"\n"
    "[[msg_sep]]\naddr = 0x80140000\n";

// Only a.toml and b.toml count as files: two entries from the first and one from the second make
// 3, with 2 files in the message.
TEST_F(Tables, LoadMessageCountsRecordsAndFiles) {
    table("a.toml", k_full_table);
    table("b.toml", "[[entry]]\nsrc_hex = \"82b182f182c982bf82cd\"\nen = \"Hi\"\n");  // a duplicate: counted
    table("broken.toml", "[[entry]\n");                  // does not parse: skipped, not counted
    table("notes.txt", "[[entry]]\nsrc_hex = \"41\"\nen = \"x\"\n");  // not a table file
    table("upper.TOML", "[[entry]]\nsrc_hex = \"41\"\nen = \"x\"\n");
    std::filesystem::create_directories(translations() + "/dir.toml");
    table("dir.toml/c.toml", "[[entry]]\nsrc_hex = \"41\"\nen = \"x\"\n");  // subdirectories are not searched
    // The skipped file is named with the place of its fault.
    EXPECT_EQ(init(), "vantrelix: " + translations() +
                          "/broken.toml:1:1: an invalid key appeared; table skipped, none of its entries "
                          "are used\n" +
                          loaded(3, 1, 1, 1, 2));
    const json s = report("stats");
    // The three loaded entries collapse to two here, because the entry in b.toml has the same
    // source bytes as the first one in a.toml.
    EXPECT_EQ(s["table_entries"], 2) << "distinct hashes";
    EXPECT_EQ(s["apply"], true);
    // No dispatch has run yet, so the sweeps have had no chance to patch anything and every
    // in-place record is still pending.
    EXPECT_EQ(s["glyph_pending"], 1);
    EXPECT_EQ(s["msg_inplace_pending"], 1);
}

// A table that is not well-formed UTF-8 never reaches the parser; it is skipped with its line and
// column named, and the other tables still load.
TEST_F(Tables, TableWithBadUtf8IsSkippedWithItsPlaceNamed) {
    table("a.toml", "[[entry]]\nsrc_hex = \"41\"\nen = \"x\"\n");
    table("b.toml", "[[entry]]\nsrc_hex = \"42\"\nen = \"caf\xe9\"\n");  // Latin-1, not UTF-8
    EXPECT_EQ(init(), "vantrelix: " + translations() +
                          "/b.toml:3:10: malformed UTF-8 sequence starting with byte 0xE9; TOML files must be UTF-8; "
                          "table skipped, none of its entries are used\n" +
                          loaded(1, 0, 0, 0, 1));
}

TEST_F(Tables, EmptyOrMissingDirectory) {
    // An existing but empty directory still prints the line, with all counts at zero. Replacement
    // is off even though the language is "en", because there is nothing to replace with.
    EXPECT_EQ(init(), loaded(0, 0, 0, 0, 0, "en", "off"));
    std::filesystem::remove_all(translations());
    EXPECT_EQ(init(), "") << "no directory: nothing printed";
    EXPECT_EQ(report("stats")["apply"], false);
}

// The order of precedence is PSX_LANG, then the language passed in, then the language already
// active. The steps depend on each other: init("") below keeps "fr" only because the first init()
// left it active.
TEST_F(Tables, LanguageChoice) {
    table("a.toml", k_full_table);
    setenv("PSX_LANG", "fr", 1);
    EXPECT_EQ(init("de"), loaded(2, 1, 1, 1, 1, "fr"));
    ::testing::internal::CaptureStderr();
    text_xlate_set_language("de");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "PSX_LANG wins: no change, no reload";
    EXPECT_STREQ(text_xlate::active_language(), "fr");

    // From here on the variable no longer overrides the calls, so text_xlate_set_language() can
    // change the language and reload the tables, which prints the message again.
    unsetenv("PSX_LANG");
    EXPECT_EQ(init(""), loaded(2, 1, 1, 1, 1, "fr")) << "an empty default keeps the current language";
    ::testing::internal::CaptureStderr();
    text_xlate_set_language("en");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), loaded(2, 1, 1, 1, 1, "en"));
    ::testing::internal::CaptureStderr();
    // A null language becomes the empty string and turns replacement off. Entries and the
    // msg-inplace record are still loaded, but glyph labels and VRAM patches are not.
    text_xlate_set_language(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), loaded(2, 0, 0, 1, 1, "", "off"));
    setenv("PSX_LANG", "", 1);
    EXPECT_EQ(init("en"), loaded(2, 1, 1, 1, 1, "en")) << "an empty PSX_LANG counts as unset";
    // The environment belongs to the whole process, so the variable must be removed or it would
    // override the language in the tests that follow.
    unsetenv("PSX_LANG");
}

TEST_F(Tables, SourceLanguageLoadsEntriesOnly) {
    table("a.toml", k_full_table);
    // Both names switch replacement off in the same way. The msg-inplace count stays at 1 because
    // it comes from an entry, and entries are kept for marking captured text.
    for (const char* lang : {"jp", "off"}) {
        EXPECT_EQ(init(lang), loaded(2, 0, 0, 1, 1, lang, "off")) << lang;
        const json s = report("stats");
        EXPECT_EQ(s["table_entries"], 2) << "entries still mark captured text as known";
        EXPECT_EQ(s["apply"], false);
        EXPECT_EQ(s["vram_patches"], 0);
        EXPECT_EQ(s["glyph_labels"], 0);
    }
}

// Each case holds one record that is either kept or dropped without a message. A dropped record
// does not make the table fail: the file count stays at 1 in every case.
TEST_F(Tables, RecordsDroppedOrKept) {
    // The VRAM cases turn on a width of 1024 pixels: 1000 + 24 = 1024 still fits, 1000 + 30 = 1030
    // does not. A pixel takes four hex digits, hence 96 digits for 24 pixels and 120 for 30. With
    // x = 0x7FFFFFFF and w = 2 a signed 32-bit sum would turn negative and seem to fit, so the
    // bounds check must not wrap.
    struct Case {
        const char* what;
        std::string toml;
        size_t entries, glyphs, vram;
    } cases[] = {
        {"five hex digits give two bytes", "[[entry]]\nsrc_hex = \"81408\"\nen = \"x\"\n", 1, 0, 0},
        {"a blank empties src_hex", "[[entry]]\nsrc_hex = \"81 40\"\nen = \"x\"\n", 0, 0, 0},
        {"no translation", "[[entry]]\nsrc_hex = \"8140\"\nde = \"x\"\n", 0, 0, 0},
        {"an empty translation", "[[entry]]\nsrc_hex = \"8140\"\nen = \"\"\n", 0, 0, 0},
        {"a mistyped translation", "[[entry]]\nsrc_hex = \"8140\"\nen = 5\n", 0, 0, 0},
        {"src_hex missing", "[[entry]]\nen = \"x\"\n", 0, 0, 0},
        {"not tables", "entry = [1, 2]\nglyph_label = \"x\"\n", 0, 0, 0},
        {"width below the source", "[[glyph_label]]\naddr = 0x80100000\nsrc_hex = \"41424344\"\nen = \"x\"\nwidth = 3\n",
         0, 0, 0},
        {"width defaults to the source", "[[glyph_label]]\naddr = 0x80100000\nsrc_hex = \"41424344\"\nen = \"x\"\n", 0,
         1, 0},
        {"width zero", "[[glyph_label]]\naddr = 0x80100000\nsrc_hex = \"41\"\nen = \"x\"\nwidth = 0\n", 0, 0, 0},
        {"address zero", "[[glyph_label]]\naddr = 0\nsrc_hex = \"41\"\nen = \"x\"\n", 0, 0, 0},
        {"address as text", "[[glyph_label]]\naddr = \"0x80100000\"\nsrc_hex = \"41\"\nen = \"x\"\n", 0, 0, 0},
        {"a patch in VRAM", "[[vram_patch]]\nx = 1000\ny = 0\nw = 24\nh = 1\nsrc_hex = \"" + std::string(96, '0') +
                                "\"\nen_hex = \"" + std::string(96, '1') + "\"\n",
         0, 0, 1},
        {"past the right edge", "[[vram_patch]]\nx = 1000\ny = 0\nw = 30\nh = 1\nsrc_hex = \"" + std::string(120, '0') +
                                    "\"\nen_hex = \"" + std::string(120, '1') + "\"\n",
         0, 0, 0},
        {"x wraps at 32 bits", "[[vram_patch]]\nx = 0x7FFFFFFF\ny = 0\nw = 2\nh = 1\nsrc_hex = \"00000000\"\nen_hex = "
                               "\"00000000\"\n",
         0, 0, 0},
        {"one pixel short", "[[vram_patch]]\nx = 0\ny = 0\nw = 2\nh = 1\nsrc_hex = \"00000000\"\nen_hex = \"0000\"\n", 0,
         0, 0},
        {"no position", "[[vram_patch]]\nw = 1\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"0000\"\n", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The same file is overwritten for each case, so init() sees exactly one table with only
        // this case's record.
        table("t.toml", c.toml);
        // No case has an entry with a ram_addr, so the msg-inplace count is 0. Replacement is
        // expected to be on as soon as one record of any kind was kept.
        EXPECT_EQ(init(), loaded(c.entries, c.glyphs, c.vram, 0, 1, "en",
                                 c.entries + c.glyphs + c.vram ? "on" : "off"))
            << c.what;
    }
}

// ---- Capture and replacement ----

struct Dispatch : vxtest::XlateTest {
    CPUState ctx{};
    // The address is odd so that the byte before it belongs to the test as well: a pointer is
    // taken for text only when a terminator stands just before it. CaptureInventory checks the
    // opposite case with an 'x' in that place.
    static constexpr uint32_t k_text = 0x80100001u;  // a zero byte before it
    static constexpr uint32_t k_sp = 0x801FFF00u;
    static constexpr uint32_t k_slot = 0x801FF600u;  // k_sp - 0x900, 8-aligned

    void SetUp() override {
        XlateTest::SetUp();
        // The scratch slot is derived from the stack pointer, so a test that expects a replacement
        // needs a valid one. The other registers start at zero.
        ctx.gpr[PSX_REG_SP] = k_sp;
    }
    // Stands for the game jumping to pc. The argument registers a0 to a3 are what gets examined
    // for text pointers, and pc itself only shows up in the inventory.
    void call(uint32_t pc = 0x80012340u) { text_xlate_on_dispatch(&ctx, pc); }
};

TEST_F(Dispatch, ReplacementGoesToTheScratchSlot) {
    table("a.toml", std::string("[[entry]]\nsrc_hex = \"") + k_hello_hex + "\"\nen = \"Hi!\"\n");
    init();
    put_ram(k_text, k_hello_sjis);
    ctx.gpr[PSX_REG_A1] = k_text;
    ctx.gpr[PSX_REG_A0] = 0x1F800000u;  // not RAM: left alone
    call();
    EXPECT_EQ(ctx.gpr[PSX_REG_A1], k_slot);
    EXPECT_EQ(ctx.gpr[PSX_REG_A0], 0x1F800000u);
    // Plain letters are widened to two-byte Shift-JIS, high byte first: 'H' is 0x8267, 'i' is
    // 0x8289 and '!' is 0x8149. With the closing nul that makes seven bytes.
    EXPECT_EQ(ram(k_slot, 7), std::string("\x82\x67\x82\x89\x81\x49\x00", 7));
    EXPECT_EQ(ram(k_text, k_hello_sjis.size()), k_hello_sjis) << "the source stays";
    call();
    EXPECT_EQ(ctx.gpr[PSX_REG_A1], k_slot) << "a pointer into a scratch slot is left alone";
    // Both dispatches count as calls, but only the first replaced something. The second finds a1
    // already pointing into the slot and must not translate its own output.
    EXPECT_EQ(report("stats")["hits"], 1);
    EXPECT_EQ(report("stats")["calls"], 2);
}

TEST_F(Dispatch, StackRule) {
    table("a.toml", std::string("[[entry]]\nsrc_hex = \"") + k_hello_hex + "\"\nen = \"Hi\"\n");
    init();
    put_ram(k_text, k_hello_sjis);
    // The first value is one byte below the lowest accepted stack, the second lacks the 0x80000000
    // base, and for the third 0x80000800 - 0x900 would fall below the start of RAM. Without room
    // for a slot the pointer has to stay on the source text.
    for (const uint32_t sp : {0x80000FFFu, 0x00100000u, 0x80000800u}) {
        ctx.gpr[PSX_REG_SP] = sp;
        ctx.gpr[PSX_REG_A0] = k_text;
        call();
        EXPECT_EQ(ctx.gpr[PSX_REG_A0], k_text) << std::hex << sp;
    }
    // a0 still holds k_text, because the last pass of the loop left it unchanged. The slot is
    // 0x80001000 - 0x900 = 0x80000700.
    ctx.gpr[PSX_REG_SP] = 0x80001000u;  // the lowest stack that gets a slot: 0x80000700
    call();
    EXPECT_EQ(ctx.gpr[PSX_REG_A0], 0x80000700u);
}

// The text is placed at three addresses and read with three stack pointers, so each replacement
// lands in a slot of its own and an earlier result cannot pass for a later one.
TEST_F(Dispatch, TerminatorsAndLineFeeds) {
    table("a.toml", std::string("[[entry]]\nsrc_hex = \"") + k_hello_hex + "\"\nen = \"A\\nB\"\n" +
                        "[[entry]]\nsrc_hex = \"8341834383458347\"\nen = \"C\"\nterm = \"ffff\"\n");
    init();
    // The same text read as ffff-terminated keeps its line feed as 0xFE 0xFF and ends in 0xFF 0xFF.
    put_ram(k_text, k_hello_sjis + "\xff\xff");
    ctx.gpr[PSX_REG_A0] = k_text;
    call();
    ASSERT_EQ(ctx.gpr[PSX_REG_A0], k_slot);
    EXPECT_EQ(ram(k_slot, 8), "\x82\x60\xfe\xff\x82\x61\xff\xff");
    // Read as nul-terminated, the line feed is dropped.
    put_ram(0x80110001u, k_hello_sjis);
    ctx.gpr[PSX_REG_A0] = 0x80110001u;
    // 0x801EFF00 - 0x900 gives the slot 0x801EF600, away from the one used above.
    ctx.gpr[PSX_REG_SP] = 0x801EFF00u;
    call();
    ASSERT_EQ(ctx.gpr[PSX_REG_A0], 0x801EF600u);
    EXPECT_EQ(ram(0x801EF600u, 5), std::string("\x82\x60\x82\x61\x00", 5));
    // An entry's own ffff terminator wins over the nul the source ended with.
    put_ram(0x80120001u, "\x83\x41\x83\x43\x83\x45\x83\x47");
    ctx.gpr[PSX_REG_A0] = 0x80120001u;
    ctx.gpr[PSX_REG_SP] = 0x801DFF00u;
    call();
    ASSERT_EQ(ctx.gpr[PSX_REG_A0], 0x801DF600u);
    // 'C' is 0x8262. The source in RAM ended with a nul, but the entry says term = "ffff", so the
    // output ends in two 0xFF bytes.
    EXPECT_EQ(ram(0x801DF600u, 4), "\x82\x62\xff\xff");
}

TEST_F(Dispatch, ControlBytesBlockNulStrings) {
    table("a.toml", "[[entry]]\nsrc_hex = \"616263016465\"\nen = \"X\"\n");
    init();
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
    // and 'd' and 'e' are hex digits. The length is given explicitly as six bytes.
    put_ram(k_text, std::string("abc\x01" "de", 6));
    ctx.gpr[PSX_REG_A0] = k_text;
    call();
    EXPECT_EQ(ctx.gpr[PSX_REG_A0], k_text) << "0x01 in a nul-terminated string";
    setenv("PSX_XLATE_ALLOW_NUL", "1", 1);
    // Changing the environment is not enough on its own: the switches have to be reset for the
    // module to take up the new value. The same call follows the unsetenv() below, so that the
    // switch does not stay on for later tests.
    text_xlate::reset_switches();
    call();
    EXPECT_EQ(ctx.gpr[PSX_REG_A0], k_slot);
    unsetenv("PSX_XLATE_ALLOW_NUL");
    text_xlate::reset_switches();
}

TEST_F(Dispatch, LowByteFirstSwitch) {
    table("a.toml", std::string("[[entry]]\nsrc_hex = \"") + k_hello_hex + "\"\nen = \"A\"\n");
    init();
    setenv("PSX_XLATE_LE", "1", 1);
    text_xlate::reset_switches();
    put_ram(k_text, k_hello_sjis);
    ctx.gpr[PSX_REG_A0] = k_text;
    call();
    // 'A' is 0x8260 and is written as 0x60 0x82 here, the reverse of the default order in the
    // scratch slot. The nul after it is still a single byte.
    EXPECT_EQ(ram(k_slot, 3), std::string("\x60\x82\x00", 3));
    unsetenv("PSX_XLATE_LE");
    text_xlate::reset_switches();
}

TEST_F(Dispatch, CaptureInventory) {
    table("a.toml", std::string("[[entry]]\nsrc_hex = \"") + k_hello_hex + "\"\nen = \"Hi\"\n");
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    init("jp");  // capture without replacement
    // Capture is switched on during init() and stays on, so the variable can be removed at once
    // without affecting the calls below.
    unsetenv("PSX_XLATE_CAPTURE");
    put_ram(k_text, k_hello_sjis);
    put_ram(0x80100101u, "\x83\x41\x83\x43\x83\x45");   // untranslated katakana
    put_ram(0x80100201u, "abcdef");                     // not Japanese: not worth capturing
    put_ram(0x80100300u, "x\x83\x41\x83\x43\x83\x45");  // the same text, but not after a terminator
    ctx.gpr[PSX_REG_RA] = 0x80015558u;
    ctx.gpr[PSX_REG_A0] = k_text;
    ctx.gpr[PSX_REG_A1] = 0x80100101u;
    ctx.gpr[PSX_REG_A2] = 0x80100201u;
    ctx.gpr[PSX_REG_A3] = 0x80100301u;
    call(0x80040000u);
    // The second identical call must raise the counts of the known strings to 2 and add no new
    // records.
    call(0x80040000u);
    EXPECT_EQ(ctx.gpr[PSX_REG_A0], k_text) << "capture only: nothing replaced";
    const json inv = report("inventory");
    ASSERT_EQ(inv.size(), 2u);
    for (const json& r : inv) {
        EXPECT_EQ(r["count"], 2);
        EXPECT_EQ(r["pc"], "80040000");
        EXPECT_EQ(r["ra"], "80015558");
        EXPECT_EQ(r["term"], "nul");
        // The records are told apart by address, so the test does not depend on the order in which
        // the inventory lists them.
        if (r["addr"] == "80100001") {
            EXPECT_EQ(r["xl"], true);
            EXPECT_EQ(r["hex"], k_hello_hex);
            EXPECT_EQ(r["len"], 10);
        } else {
            EXPECT_EQ(r["addr"], "80100101");
            EXPECT_EQ(r["xl"], false);
        }
    }
    const json todo = report("todo");
    ASSERT_EQ(todo.size(), 1u);
    EXPECT_EQ(todo[0]["hex"], "834183438345");
    EXPECT_EQ(report("stats")["distinct_captured"], 2);

    // Reloading with a table that knows the katakana refreshes the translated flags.
    table("b.toml", "[[entry]]\nsrc_hex = \"834183438345\"\nen = \"Aiu\"\n");
    EXPECT_EQ(report("reload"), json::parse(R"({"reloaded":true,"entries":2})"));
    EXPECT_TRUE(report("todo").empty());
    EXPECT_EQ(report("stats")["distinct_captured"], 2);
}

TEST_F(Dispatch, InventoryHoldsAtMost60000Strings) {
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    init("jp");
    unsetenv("PSX_XLATE_CAPTURE");
    // Distinct katakana strings: three characters from a counter, then a fixed fourth.
    auto kana = [](uint32_t n) {
        std::string s;
        // Each step takes six bits of n as the second byte of a character, from 0x80 to 0xBF,
        // lowest bits first. Three steps give 64 * 64 * 64 = 262144 distinct strings, well above
        // the 60001 needed. For n = 60000 the remainders are 32, 41 and 14, so the second bytes
        // are 0xA0, 0xA9 and 0x8E.
        for (int k = 0; k < 3; ++k, n /= 64) s += {'\x83', char(0x80 + n % 64)};
        return s + "\x83\x41";
    };
    // One assignment is enough for the whole test: with "jp" nothing is replaced, so a0 keeps
    // pointing at k_text.
    ctx.gpr[PSX_REG_A0] = k_text;
    // The bound is inclusive, giving 60001 strings, one more than fits. Each is eight bytes long
    // and fully overwrites the one before.
    for (uint32_t i = 0; i <= 60000; ++i) {
        put_ram(k_text, kana(i));
        call();
    }
    EXPECT_EQ(report("stats")["distinct_captured"], 60000);
    put_ram(k_text, kana(0));
    call();
    // Reports are cut to the buffer they get, so this one needs 16 MiB. With a smaller buffer the
    // missing last string could be due to the cut and not to the limit.
    const json inv = report("inventory", 1 << 24);
    auto hex = [](const std::string& s) {
        std::string h;
        for (const unsigned char c : s) h += {"0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]};
        return h;
    };
    size_t seen_twice = 0, last = 0;
    const std::string first_hex = hex(kana(0)), last_hex = hex(kana(60000));
    for (const json& r : inv) {
        // Adding the comparison counts matching records, so a result of 1 also shows that the
        // first string was not recorded a second time.
        seen_twice += r["hex"] == first_hex && r["count"] == 2;
        last += r["hex"] == last_hex;
    }
    EXPECT_EQ(seen_twice, 1u) << "a known string still counts";
    EXPECT_EQ(last, 0u) << "the 60,001st string is not recorded";
}

// ---- In-place sweeps ----

TEST_F(Dispatch, InPlaceSweeps) {
    table("a.toml",
          // Longer than its four-byte source: cut to two units, then the nul.
          "[[entry]]\nsrc_hex = \"83418343\"\nen = \"ABC\"\nram_addr = 0x80120000\n"
          // Shorter than its eight-byte source: padded with blanks while two bytes still fit.
          "[[entry]]\nsrc_hex = \"8341834383458347\"\nen = \"A\"\nterm = \"ffff\"\nram_addr = 0x80121000\n"
          // Terminator none: not padded, nothing written after it.
          "[[entry]]\nsrc_hex = \"8341834383458349\"\nen = \"B\\n\"\nterm = \"none\"\nram_addr = 0x80122000\n"
          "[[glyph_label]]\naddr = 0x80130000\nsrc_hex = \"834183438345\"\nen = \"Hi\\tyou\"\nwidth = 7\n"
          "[[msg_sep]]\naddr = 0x80140000\n"
          "[[msg_sep]]\naddr = 0x80140010\n");
    init();
    put_ram(0x80120000u, std::string("\x83\x41\x83\x43\x00\x77", 6));
    put_ram(0x80121000u, "\x83\x41\x83\x43\x83\x45\x83\x47\xff\xff");
    put_ram(0x80122000u, "\x83\x41\x83\x43\x83\x45\x83\x49\x77\x77");
    put_ram(0x80130000u, "\x83\x41\x83\x43\x83\x45\x77\x77");
    put_ram(0x80140000u, "\x40\x81");
    put_ram(0x80140010u, "\x41\x81");  // not the blank: waits
    // The argument registers are all zero here. The sweeps run on any dispatch and do not need a
    // pointer to the text.
    call();
    // In-place text is written low byte first, unlike the scratch slot: 'A' (0x8260) becomes 0x60
    // 0x82. Four source bytes hold 'A' and 'B', 'C' is cut, the nul goes to the fifth byte, and
    // the 0x77 after it shows that nothing more was written.
    EXPECT_EQ(ram(0x80120000u, 6), std::string("\x60\x82\x61\x82\x00\x77", 6));
    // 'A' takes two of the eight bytes and three blanks (0x8140, low byte first) fill the other
    // six, so no remains of the source are left before the 0xFF 0xFF.
    EXPECT_EQ(ram(0x80121000u, 10), "\x60\x82\x40\x81\x40\x81\x40\x81\xff\xff");
    // Only the 'B' and the line feed are written, four bytes in all. The rest of the source and
    // the 0x77 bytes stay as they were.
    EXPECT_EQ(ram(0x80122000u, 10), "\x61\x82\xfe\xff\x83\x45\x83\x49\x77\x77");
    // Seven bytes hold three whole two-byte units: 'H', 'i' and the tab, which turns into a blank.
    // "you" is cut, and the odd seventh byte is left alone.
    EXPECT_EQ(ram(0x80130000u, 8), "\x67\x82\x89\x82\x40\x81\x77\x77") << "width 7 holds three units";
    EXPECT_EQ(ram(0x80140000u, 2), "\xff\xff");
    EXPECT_EQ(ram(0x80140010u, 2), "\x41\x81");
    json s = report("stats");
    EXPECT_EQ(s["msg_inplace_patched"], 3);
    // Pending is 0 although one separator still waits, because separators are not part of the
    // msg-inplace figures.
    EXPECT_EQ(s["msg_inplace_pending"], 0);
    EXPECT_EQ(s["glyph_patched"], 1);

    // A patched record is not patched again when the game puts its source back.
    put_ram(0x80130000u, "\x83\x41\x83\x43\x83\x45");
    // The waiting separator is tried again only every 512 calls.
    put_ram(0x80140010u, "\x40\x81");
    // The sweep above ran on the first call. These 511 calls must leave the separator alone, and
    // the one after them, the 512th since that sweep, is the next to try it.
    for (int i = 1; i < 512; ++i) call();
    EXPECT_EQ(ram(0x80140010u, 2), "\x40\x81");
    call();
    EXPECT_EQ(ram(0x80140010u, 2), "\xff\xff");
    EXPECT_EQ(ram(0x80130000u, 6), "\x83\x41\x83\x43\x83\x45");
}

TEST_F(Dispatch, InPlaceRecordsWaitForTheirBytes) {
    table("a.toml",
          "[[entry]]\nsrc_hex = \"83418343\"\nen = \"A\"\nram_addr = 0x80120000\n"
          "[[glyph_label]]\naddr = 0x807FFFFF\nsrc_hex = \"8341\"\nen = \"A\"\n"  // runs out of RAM
          "[[glyph_label]]\naddr = 0x80130000\nsrc_hex = \"8341\"\nen = \"A\"\nwidth = 0xFFFFFFFF\n");
    init();
    put_ram(0x80130000u, "\x83\x41");
    call();
    EXPECT_EQ(report("stats")["msg_inplace_pending"], 1);
    // Both labels are kept as pending for good and are not dropped. In 32 bits 0x80130000 +
    // 0xFFFFFFFF would wrap to 0x8012FFFF and seem to lie inside RAM, so the range check must not
    // wrap even though the source bytes match.
    EXPECT_EQ(report("stats")["glyph_pending"], 2) << "a field wider than RAM never fits";
    put_ram(0x80120000u, "\x83\x41\x83\x43");
    // Any 512 calls in a row include one that sweeps, so the entry is patched whatever the counter
    // stands at.
    for (int i = 0; i < 512; ++i) call();
    EXPECT_EQ(ram(0x80120000u, 5), std::string("\x60\x82\x40\x81\x00", 5));
    EXPECT_EQ(report("stats")["msg_inplace_pending"], 0);
    EXPECT_EQ(report("stats")["glyph_pending"], 2);
}

// Each kind of in-place rewrite is reported to code tracking as text: the reference image of the
// game's code takes the new bytes, so that translated code on those pages is not refused as
// changed. Each record sits on a page of its own, where a rewrite left unreported shows as that
// page judged diverged.
TEST_F(Dispatch, InPlaceRewritesAreReportedToCodeTracking) {
    // The image address is the RAM offset of 0x80120000 without its base. Three pages of 0x1000
    // bytes cover one entry, one glyph label and one separator.
    constexpr uint32_t k_image_lo = 0x120000u, k_pages = 3;
    table("a.toml",
          "[[entry]]\nsrc_hex = \"83418343\"\nen = \"AB\"\nram_addr = 0x80120000\n"
          "[[glyph_label]]\naddr = 0x80121000\nsrc_hex = \"834183438345\"\nen = \"Hi\"\n"
          "[[msg_sep]]\naddr = 0x80122000\n");
    init();
    put_ram(0x80120000u, std::string("\x83\x41\x83\x43\x00\x77", 6));
    put_ram(0x80121000u, "\x83\x41\x83\x43\x83\x45");
    put_ram(0x80122000u, "\x40\x81");
    // The image holds what RAM holds before the sweep (kept for the process, as the frontend's is).
    static uint8_t image[k_pages * 0x1000];
    // The copy must be taken and registered after the source bytes are placed and before call().
    // Taken later, it would already hold the new text and match RAM even if no rewrite had been
    // reported.
    std::memcpy(image, memory_get_ram_ptr() + k_image_lo, sizeof image);
    dirty_ram_register_text_image(k_image_lo, image, sizeof image);
    // Kept as a baseline, so that the check at the end does not rely on the counter starting at
    // zero.
    const uint64_t blocked = dirty_ram_text_native_blocked();

    call();
    EXPECT_EQ(ram(0x80120000u, 6), std::string("\x60\x82\x61\x82\x00\x77", 6));
    EXPECT_EQ(ram(0x80121000u, 6), "\x67\x82\x89\x82\x40\x81");
    EXPECT_EQ(ram(0x80122000u, 2), "\xff\xff");
    for (uint32_t page = 0; page < k_pages; ++page) {
        const uint32_t at = k_image_lo + page * 0x1000;
        SCOPED_TRACE(testing::Message() << "page at 0x" << std::hex << at);
        EXPECT_EQ(std::memcmp(image + page * 0x1000, memory_get_ram_ptr() + at, 0x1000), 0)
            << "the image took the rewritten bytes";
        ASSERT_EQ(dirty_ram_is_dirty(at), 1) << "(so that the next answer compares the bytes)";
        EXPECT_EQ(dirty_ram_text_native_ok(at), 1);
    }
    EXPECT_EQ(dirty_ram_text_diverged_pages(), 0u);
    EXPECT_EQ(dirty_ram_text_native_blocked(), blocked);
}

// ---- VRAM patches ----

struct Vram : vxtest::XlateTest {
    void SetUp() override {
        XlateTest::SetUp();
        // The backend is chosen before gpu_init(), and the tests then read the pixels back with
        // gr_vram_read().
        gr_set_backend(GPU_BACKEND_SOFTWARE);
        gpu_init();
    }
    // A CPU-to-VRAM upload of w × h pixels of `value` at (x, y), with `inner` in the rectangle
    // (ix, iy, iw, ih).
    static void upload(int x, int y, int w, int h, uint16_t value, int ix, int iy, int iw, int ih, uint16_t inner) {
        // GP0 command 0xA0 starts the upload. The next two words carry the position and the size,
        // y and height in the upper halves, and the pixel data follows.
        gpu_write_gp0(0xA0000000u);
        gpu_write_gp0(uint32_t(y) << 16 | uint32_t(x));
        gpu_write_gp0(uint32_t(h) << 16 | uint32_t(w));
        std::vector<uint16_t> px;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                px.push_back(x + i >= ix && x + i < ix + iw && y + j >= iy && y + j < iy + ih ? inner : value);
        // Each data word carries two pixels, the left one in the lower half. The loop reads px[k +
        // 1] without a check, so w * h must be even; the uploads here are 16 * 16 = 256 pixels.
        for (size_t k = 0; k < px.size(); k += 2) gpu_write_gp0(px[k] | uint32_t(px[k + 1]) << 16);
    }
    static std::string pixels(uint16_t v, int n) {
        char h[5];
        // Gives the hex form the tables use, low byte first: 0x1234 becomes "3412", four digits
        // per pixel.
        std::snprintf(h, sizeof h, "%02x%02x", v & 0xFF, v >> 8);
        std::string s;
        for (int i = 0; i < n; ++i) s += h;
        return s;
    }
};

TEST_F(Vram, UploadAppliesPatchesInsideIt) {
    table("a.toml", "[[vram_patch]]\nx = 520\ny = 8\nw = 8\nh = 8\nsrc_hex = \"" + pixels(0x1234, 64) +
                        "\"\nen_hex = \"" + pixels(0x7FFF, 64) + "\"\n"
                        "[[vram_patch]]\nx = 520\ny = 8\nw = 16\nh = 8\nsrc_hex = \"" + pixels(0x1234, 128) +
                        "\"\nen_hex = \"" + pixels(0x0001, 128) + "\"\n");
    init();
    // The inner rectangle covers x 520 to 527 and y 8 to 15, exactly the first patch. The second
    // patch would reach x = 536, while the upload ends at 528.
    upload(512, 0, 16, 16, 0, 520, 8, 8, 8, 0x1234);
    EXPECT_EQ(gr_vram_read(520, 8), 0x7FFF);
    EXPECT_EQ(gr_vram_read(527, 15), 0x7FFF);
    EXPECT_EQ(gr_vram_read(528, 8), 0) << "the second patch crosses the upload's right edge";
    // The upload puts the source pixels back, so the patch applies again and its count reaches 2.
    // Unlike the in-place records, a VRAM patch is not used up by its first match.
    upload(512, 0, 16, 16, 0, 520, 8, 8, 8, 0x1234);
    upload(512, 0, 16, 16, 0, 520, 8, 8, 8, 0x1235);  // other pixels: untouched
    EXPECT_EQ(gr_vram_read(520, 8), 0x1235);
    const json v = report("vpatch");
    // The forced pass finds 0x1235 in VRAM, which matches no source, so nothing is added to the
    // two applications made by the uploads.
    EXPECT_EQ(v["applied_now"], 0);
    ASSERT_EQ(v["patches"].size(), 2u);
    EXPECT_EQ(v["patches"][0], json::parse(R"({"x":520,"y":8,"w":8,"h":8,"applied":2})"));
    EXPECT_EQ(v["patches"][1]["applied"], 0);
    EXPECT_EQ(report("stats")["vram_applied"], 2);
}

TEST_F(Vram, VpatchForcesAPassWhileArmed) {
    const std::string t = "[[vram_patch]]\nx = 0\ny = 0\nw = 2\nh = 1\nsrc_hex = \"" + pixels(0, 2) +
                          "\"\nen_hex = \"" + pixels(0x4321, 2) + "\"\n";
    table("a.toml", t);
    init("jp");  // replacement off: nothing read, nothing applied
    EXPECT_EQ(report("vpatch"), json::parse(R"({"applied_now":0,"patches":[]})"));
    init("en");
    // No upload has taken place: asking for the report is what runs the pass. The second request
    // below finds the replacement pixels, which no longer match the source, and so applies
    // nothing.
    EXPECT_EQ(report("vpatch")["applied_now"], 1) << "VRAM holds the source pixels";
    EXPECT_EQ(gr_vram_read(1, 0), 0x4321);
    EXPECT_EQ(report("vpatch")["applied_now"], 0);
}

// ---- Report ----

TEST_F(Dispatch, EveryReportModeParses) {
    table("a.toml", std::string("[[entry]]\nsrc_hex = \"") + k_hello_hex + "\"\nen = \"Hi\"\n" +
                        "[[glyph_label]]\naddr = 0x80130000\nsrc_hex = \"8341\"\nen = \"say \\\"hi\\\" \\\\ \\u0001\"\n" +
                        "[[glyph_label]]\naddr = 0x80130010\nsrc_hex = \"8341\"\nen = \"x\"\n");
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    init("en");
    unsetenv("PSX_XLATE_CAPTURE");
    put_ram(k_text, k_hello_sjis);
    ctx.gpr[PSX_REG_A0] = k_text;
    call();

    const json s = report(nullptr);
    EXPECT_EQ(s, report("stats"));
    char raw[1024];
    ASSERT_GT(text_xlate_debug_json("stats", raw, sizeof raw), 0);
    std::vector<std::string> keys;
    // The plain json type sorts its keys by name, so the order in which the module writes them can
    // only be checked by parsing the raw text into an ordered_json.
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(raw);
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"lang", "apply", "capture", "table_entries", "distinct_captured",
                                              "calls", "hits", "glyph_labels", "glyph_patched", "glyph_pending",
                                              "vram_patches", "vram_applied", "msg_inplace", "msg_inplace_patched",
                                              "msg_inplace_pending"}));
    EXPECT_EQ(s["lang"], "en");
    EXPECT_EQ(s["capture"], true);
    EXPECT_EQ(s["hits"], 1);

    const json g = report("glyph");
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0]["addr"], "80130000");
    // The table gives no width, so it is the two bytes of the source. The label is unpatched
    // because its source bytes were not placed in RAM.
    EXPECT_EQ(g[0]["width"], 2);
    EXPECT_EQ(g[0]["patched"], false);
    // Quotes and the backslash survive the round trip through JSON. The U+0001 is left out, so the
    // text ends with the blank that stood before it.
    EXPECT_EQ(g[0]["en"], "say \"hi\" \\ ") << "escaped, control characters dropped";
    EXPECT_TRUE(report("todo").empty());
    // An unknown mode must still return valid JSON, here with a single element.
    EXPECT_EQ(report("everything").size(), 1u);
    EXPECT_EQ(report("reload")["entries"], 1);

    // Small buffers cut lists at whole elements; a report that cannot fit at all is empty.
    EXPECT_EQ(report("glyph", 300).size(), 1u);
    EXPECT_EQ(report("glyph", 200).size(), 0u);
    EXPECT_EQ(report("inventory", 400).size(), 0u);
    // The buffer is filled with 'x' first, so the check for '\0' shows that the failed report did
    // write an empty string.
    char tiny[8] = "xxxxxxx";
    EXPECT_EQ(text_xlate_debug_json("stats", tiny, sizeof tiny), 0);
    EXPECT_EQ(tiny[0], '\0');
    EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 100), 0);
    EXPECT_EQ(text_xlate_debug_json("stats", tiny, 0), 0);
    // The size is signed, and a negative one must be treated like zero; converted to an unsigned
    // type it would look like a huge buffer.
    EXPECT_EQ(text_xlate_debug_json("stats", tiny, -5), 0);
}

}  // namespace
