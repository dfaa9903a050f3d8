// Persistent game options: reading the options file, the values reaching the game at the game's
// own first store (a hand-made guest program run in the interpreter), writing the file at exit
// and the JSON view.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/game_options.h"
#include "diagnostics/debug_hooks.h"
#include "core/interrupts.h"
#include "interp/guest_machine.h"
#include "mod_runtime/game_options.h"
#include "mod_runtime/mod_runtime.h"
#include "test_util.h"

using nlohmann::json;
namespace mips = vxtest::mips;

namespace {

// Two fields: a two-byte text speed whose first store is known, a one-byte sound mode whose is not.
constexpr uint32_t k_speed = 0x80120040u, k_sound = 0x80120042u;
// The store address follows from run_game_init's program: lui and ori take the words at +0 and +4,
// so the sh that writes the text speed sits at 0x80100008. An instruction put in before that sh
// moves the site, and this constant has to move with it.
constexpr uint32_t k_prog = 0x80100000u, k_speed_store = k_prog + 8;

// Fixture for the tests of the two-field layout. The options configuration, guest RAM and
// last-store PC are global, so SetUp and TearDown reset them and the tests stay independent of
// their order. A test writes the options file, calls configure() to load it, makes guest stores or
// runs the small program, then looks at RAM, the JSON view or the saved file.
struct Options : ::testing::Test {
    vxtest::ScratchDir dir;
    std::string path = dir.file("SLUS_000.00.options");

    void SetUp() override {
        mod_runtime_install_machine_hooks();  // as start-up does: the bus reaches the options through it
        // Some tests set this to k_speed_store by hand. Left over, it would make a later test's
        // store look as if it came from the known site.
        g_debug_last_store_pc = 0;
        memory_set_sr_ptr(nullptr);  // a guest machine of an earlier test pointed it at its context
        // Several tests depend on RAM starting at zero, above all the one that expects no file to
        // be written when the fields are all zero.
        std::memset(memory_get_ram_ptr(), 0, 0x200000);
    }
    // The configuration outlives the fixture object, so an empty one with a count of 0 replaces
    // it.
    void TearDown() override { game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0); }

    void file(const std::string& text) const { vxtest::write_file(path, std::vector<uint8_t>(text.begin(), text.end())); }
    std::string file() const { return vxtest::read_text(path); }

    // Loads the file as it is at the time of the call and arms the stores afresh, so calling it
    // again within a test stands for the next start of the runtime. A store PC of 0 means that no
    // first store is known; sound has 0 in either case. Null mins and maxs leave the fields with
    // the full 32-bit range.
    void configure(bool known_store = true, const int32_t* mins = nullptr, const int32_t* maxs = nullptr) const {
        const uint32_t addrs[] = {k_speed, k_sound};
        const uint8_t sizes[] = {2, 1};
        const char* names[] = {"text_speed", "sound"};
        const uint32_t pcs[] = {known_store ? k_speed_store : 0u, 0};
        game_options_configure(path.c_str(), addrs, sizes, names, mins, maxs, pcs, 2);
    }

    // The returned length marks the end of the text, and json::parse throws on malformed output,
    // so each use of the view also checks that it is valid JSON.
    static json view() {
        std::vector<char> buf(4096);
        const int n = game_options_debug_json(buf.data(), int(buf.size()));
        return json::parse(std::string(buf.data(), size_t(n)));
    }

    // The poke and peek helpers go straight to the RAM array, past the bus. A poke therefore
    // cannot trigger the replacement by a saved value, even while stores are armed. The mask keeps
    // the offset within 2 MB: 0x80120040 becomes 0x120040.
    static void poke8(uint32_t a, uint8_t v) { memory_get_ram_ptr()[a & 0x1FFFFFu] = v; }
    static void poke16(uint32_t a, uint16_t v) { std::memcpy(memory_get_ram_ptr() + (a & 0x1FFFFFu), &v, 2); }
    static uint16_t peek16(uint32_t a) {
        uint16_t v;
        std::memcpy(&v, memory_get_ram_ptr() + (a & 0x1FFFFFu), 2);
        return v;
    }
};

// The game's start-up code: its defaults, text speed 0x0102 and sound 7, then the end of the run.
void run_game_init() {
    using namespace mips;
    // Register 9 holds 0x80120000, so the offsets 0x40 and 0x42 reach k_speed and k_sound. The nop
    // fills the delay slot of the jump.
    vxtest::GuestMachine m;
    m.poke(k_prog, {lui(9, 0x8012), ori(8, 0, 0x0102), sh(8, 0x40, 9), ori(8, 0, 7), sb(8, 0x42, 9), jr(0), nop});
    m.ctx.gpr[29] = 0x801FFF00u;
    m.ctx.pc = k_prog;
    m.run();
    // The machine is a local object; its context must not stay reachable through these global
    // pointers once the function returns.
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
}

TEST_F(Options, NumbersAndLines) {
    struct Case {
        const char* line;
        bool valid;
        int32_t loaded;
    } cases[] = {
        {"text_speed=0x10\n", true, 16},
        {"text_speed=010\n", true, 8},
        {"text_speed=  -3\n", true, -3},
        {"text_speed=+12abc\n", true, 12},
        {"text_speed=7\r\n", true, 7},
        {"text_speed = 7\n", false, 0},   // the key keeps its trailing blank
        {"#text_speed=7\n", false, 0},
        {"text_speed\n", false, 0},
        {"text_speed=4294967296\n", false, 0},  // beyond 32 bits: out of range, not clipped
    };
    for (const Case& c : cases) {
        file(c.line);
        configure();
        const json v = view();
        EXPECT_EQ(v["fields"][0]["valid"], c.valid ? 1 : 0) << c.line;
        if (c.valid) {
            // Going through uint32_t makes -3 compare equal whether the view prints it signed or
            // as 4294967293.
            EXPECT_EQ(int32_t(uint32_t(v["fields"][0]["loaded"])), c.loaded) << c.line;
        }
    }
}

TEST_F(Options, RangeVersionAndDuplicates) {
    // The ranges are 1..5 for the speed and 0..9 for the sound, so the speed of 9 below is refused
    // while both sound lines are acceptable.
    const int32_t mins[] = {1, 0}, maxs[] = {5, 9};
    file("format_version=1\ntext_speed=9\nsound=2\nsound=3\nother=1\n");
    configure(true, mins, maxs);
    json v = view();
    EXPECT_EQ(v["matched"], 2);
    EXPECT_EQ(v["rejected"], 1);
    EXPECT_EQ(v["have_file"], 1);
    EXPECT_EQ(v["fields"][1]["loaded"], 3) << "a later line wins";

    file("sound=2\nformat_version=2\ntext_speed=3\n");
    configure(true, mins, maxs);
    v = view();
    EXPECT_EQ(v["version_rejected"], 1);
    EXPECT_EQ(v["have_file"], 0);
    EXPECT_EQ(v["fields"][1]["valid"], 0) << "values before the version line are dropped too";
    // With no usable file and all fields zero, a save writes nothing anyway. A nonzero sound makes
    // sure that it is the refused version that protects the file.
    poke8(k_sound, 4);
    game_options_save_now();
    EXPECT_EQ(file(), "sound=2\nformat_version=2\ntext_speed=3\n") << "a newer runtime's file is kept";
}

// A line of the options file that cannot be used as written is named with its line and what
// happens instead; the file as the runtime writes it reads without a word.
TEST_F(Options, MistakesAreNamedWithFileLineAndKey) {
    // The bounds are inclusive: the last case gives sound as 0x9, its upper limit, and expects no
    // message. That case also has a carriage return after a number, which is accepted, unlike the
    // x in "3x".
    const int32_t mins[] = {1, 0}, maxs[] = {5, 9};
    const struct {
        const char* text;
        const char* report;  // after "vantrelix: <path>"; empty: nothing
    } cases[] = {
        {"format_version=1\ntext_speed=9\n", ":2: text_speed: 9 is outside 1..5; ignored, the game's own value stays"},
        {"text_sped=2\n", ":1: text_sped: not an option of this game (spaces count); ignored"},
        {"text_speed =2\n", ":1: text_speed : not an option of this game (spaces count); ignored"},
        {"sound=3x\n", ":1: sound: not a number: \"3x\"; 3 is read"},
        {"format_version=2\nsound=3\n",
         ":1: format_version: 2 is newer than this build reads (1); the whole file is ignored"},
        {"# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\ntext_speed=3\r\n"
         "sound=0x9\n",
         ""},
    };
    for (const auto& c : cases) {
        file(c.text);
        testing::internal::CaptureStderr();
        configure(true, mins, maxs);
        // The whole of stderr is compared, so a second message for the same line would fail too.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), *c.report ? "vantrelix: " + path + c.report + "\n" : "")
            << c.text;
    }
}

TEST_F(Options, SavedValueReachesTheGameAndRoundTrips) {
    file("format_version=1\ntext_speed=4660\nsound=3\n");
    configure();
    ASSERT_TRUE(g_game_options_stores_armed);
    // 4660 is 0x1234. The program's sh of 0x0102 at k_speed_store is the store that gets replaced;
    // its sb of 7 has no known site and goes through unchanged.
    run_game_init();
    EXPECT_EQ(peek16(k_speed), 0x1234) << "the game's default store made the saved value";
    EXPECT_EQ(memory_get_ram_ptr()[k_sound & 0x1FFFFF], 7) << "no known store: the game's default";
    EXPECT_FALSE(g_game_options_stores_armed) << "nothing left to wait for";
    EXPECT_EQ(view()["fields"][0]["applied"], 1);

    // This has to come after the saved value was applied. From then on RAM is the authority for
    // the speed, so 5 is what gets saved, while the sound is written as the file's 3 and not RAM's
    // 7.
    poke16(k_speed, 0x0005);  // the player changes the speed
    game_options_save_now();
    EXPECT_EQ(file(),
              "# Persistent game options (issue #5). Written by the runtime on exit.\n"
              "format_version=1\ntext_speed=5\nsound=3\n")
        << "the sound mode never reached the game: its saved value is kept";

    // The next run restores 5 at the same store.
    configure();
    // The program stores its default 0x0102 again, so a 5 afterwards can only come from the file
    // written above.
    run_game_init();
    EXPECT_EQ(peek16(k_speed), 5);
}

TEST_F(Options, TwoByteFieldSavedFromRam) {
    file("text_speed=1\n");
    configure();
    // Once the saved 1 has been applied, a save takes the speed from RAM. The file has no sound
    // line, so there is no saved value to keep and the game's 7 is written.
    run_game_init();
    // The low byte comes first in guest memory: 0x34 then 0x12 reads as 0x1234, which is 4660.
    poke8(k_speed, 0x34);
    poke8(k_speed + 1, 0x12);
    game_options_save_now();
    EXPECT_NE(file().find("\ntext_speed=4660\nsound=7\n"), std::string::npos) << file();
}

TEST_F(Options, StoreWiderThanTheFieldAndPartialStores) {
    // A word store at the site covering the two-byte field: only the field's bytes change.
    file("text_speed=4660\n");
    configure();
    // The bus compares this PC with the field's known store site. Setting it by hand lets the test
    // call the write functions directly, without running a guest program.
    g_debug_last_store_pc = k_speed_store;
    // The field covers the low half of the word, so 0xCCDD becomes 0x1234. The upper half, 0xAABB,
    // also falls on the sound byte, which has no saved value, and stays as stored.
    psx_write_word(k_speed, 0xAABBCCDDu);
    EXPECT_EQ(vxtest::rd32(memory_get_ram_ptr() + (k_speed & 0x1FFFFF)), 0xAABB1234u);
    // A byte store to the field's high byte: the low byte is put in as well.
    configure();
    // With RAM cleared, the low byte 0x34 can only have come from the saved value.
    std::memset(memory_get_ram_ptr() + (k_speed & 0x1FFFFF), 0, 4);
    psx_write_byte(k_speed + 1, 0x77);
    EXPECT_EQ(peek16(k_speed), 0x1234);
    // Another site's store is left alone.
    configure();
    // One instruction past the known site is enough for no match. The field stays armed, still
    // waiting for its own store.
    g_debug_last_store_pc = k_speed_store + 4;
    psx_write_half(k_speed, 0x0102);
    EXPECT_EQ(peek16(k_speed), 0x0102);
    EXPECT_TRUE(g_game_options_stores_armed);
}

TEST_F(Options, UnappliedFileIsNotOverwritten) {
    const std::string saved = "format_version=1\ntext_speed=4660\nsound=3\n";
    file(saved);
    configure(false);  // no first store known: nothing can be applied
    EXPECT_FALSE(g_game_options_stores_armed);
    run_game_init();
    // RAM now holds the game's default, 258. Saving it would lose the player's 4660, so the save
    // must leave the file alone.
    EXPECT_EQ(peek16(k_speed), 0x0102);
    ::testing::internal::CaptureStdout();
    game_options_save_now();
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("kept"), std::string::npos);
    EXPECT_EQ(file(), saved);

    // Known, but the run ended before the game got there.
    configure(true);
    // RAM still holds the nonzero defaults from the run above, so the file is kept because its
    // value was not applied, not because there was nothing to save.
    game_options_save_now();
    EXPECT_EQ(file(), saved);
}

TEST_F(Options, FirstRunWritesNoFileForZeros) {
    configure();
    game_options_save_now();
    EXPECT_FALSE(std::filesystem::exists(path)) << "all zero and no file: nothing written";
    // One nonzero field is enough to create the file, and the speed is then written as well, with
    // its zero.
    poke8(k_sound, 1);
    game_options_save_now();
    EXPECT_NE(file().find("\ntext_speed=0\nsound=1\n"), std::string::npos);

    // Once loaded and applied, zeros are written too.
    configure();
    run_game_init();
    // RAM is as blank as in the first run above. The difference is that a file was loaded and its
    // speed reached the game, so a zero now counts as the player's choice.
    poke16(k_speed, 0);
    poke8(k_sound, 0);
    game_options_save_now();
    EXPECT_NE(file().find("\ntext_speed=0\nsound=1\n"), std::string::npos)
        << "the speed from RAM; the sound never reached the game and keeps its saved value";
}

TEST_F(Options, WrittenThroughATemporaryFile) {
    file("text_speed=3\n");
    configure();
    run_game_init();
    game_options_save_now();
    int others = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) others += e.path() != path;
    EXPECT_EQ(others, 0) << "no temporary file left behind";
    EXPECT_NE(file().find("format_version=1\n"), std::string::npos);
    // An unwritable place leaves everything as it was.
    std::filesystem::create_directories(dir.file("blocked.options"));
    const uint32_t addrs[] = {k_sound};
    const uint8_t sizes[] = {1};
    const char* names[] = {"sound"};
    // The target path is an existing directory, so putting a file in its place cannot succeed.
    game_options_configure(dir.file("blocked.options").c_str(), addrs, sizes, names, nullptr, nullptr, nullptr, 1);
    poke8(k_sound, 9);
    game_options_save_now();
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("blocked.options")));
    others = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) others += e.path() != path;
    // The one other entry is the blocked.options directory itself.
    EXPECT_EQ(others, 1) << "the failed write left no temporary file";
}

TEST_F(Options, FieldCountNamesAndPath) {
    std::vector<uint32_t> addrs(40);
    std::vector<uint8_t> sizes(40, 1);
    std::vector<std::string> names(40);
    std::vector<const char*> name_ptrs(40);
    for (int i = 0; i < 40; ++i) {
        addrs[size_t(i)] = 0x80120000u + uint32_t(i);
        names[size_t(i)] = "opt" + std::to_string(i);
        name_ptrs[size_t(i)] = names[size_t(i)].c_str();
        // Values of i + 1 tie a saved line to its field, as in opt2=3, and being nonzero they let
        // the save create a file where none exists.
        poke8(addrs[size_t(i)], uint8_t(i + 1));
    }
    const std::string long_name(40, 'n');
    name_ptrs[0] = long_name.c_str();
    // A null name is accepted and the field appears as "f" in the file; the 40-character name
    // before it is cut to 31.
    name_ptrs[1] = nullptr;
    game_options_configure(path.c_str(), addrs.data(), sizes.data(), name_ptrs.data(), nullptr, nullptr, nullptr, 40);
    EXPECT_EQ(view()["count"], 32);
    game_options_save_now();
    const std::string text = file();
    EXPECT_NE(text.find("\n" + std::string(31, 'n') + "=1\nf=2\nopt2=3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nopt31=32\n"), std::string::npos);
    EXPECT_EQ(text.find("opt32"), std::string::npos) << "only the first 32 fields";

    // A path the fixed field cannot hold configures nothing rather than naming another file.
    const std::string too_long = dir.path() + "/" + std::string(1100, 'p');
    game_options_configure(too_long.c_str(), addrs.data(), sizes.data(), name_ptrs.data(), nullptr, nullptr, nullptr, 2);
    EXPECT_EQ(view()["count"], 0);
}

TEST_F(Options, StoreHookForTranslatedCode) {
    file("text_speed=4660\n");
    configure();
    // The call returns the value to store in place of the one passed in. Both 0x00120040 and
    // 0x80120040 give 0x00120040 once the top three bits are dropped. SetUp left the last-store PC
    // at 0, so the match does not depend on it.
    EXPECT_EQ(psx_game_option_store(0x00120040u, 9), 0x1234u) << "matched in the low 29 bits";
    EXPECT_EQ(psx_game_option_store(k_sound, 9), 9u) << "no saved value";
    EXPECT_EQ(psx_game_option_store(0x80120044u, 9), 9u) << "no field";
    EXPECT_FALSE(g_game_options_stores_armed) << "applied through the call";
}

TEST_F(Options, JsonViewEscapesAndParses) {
    const uint32_t addrs[] = {k_speed};
    const uint8_t sizes[] = {2};
    const char* names[] = {"say \"hi\"\\\x01"};
    const std::string odd = dir.path() + "/a\"b\\c.options";
    game_options_configure(odd.c_str(), addrs, sizes, names, nullptr, nullptr, nullptr, 1);
    poke16(k_speed, 0x0304);
    const json v = view();
    EXPECT_EQ(v["path"], dir.path() + "/a\"b/c.options") << "backslashes as slashes, quotes escaped";
    EXPECT_EQ(v["format_version"], 1);
    // The control character at the end of the name is dropped, while its backslash, unlike those
    // in the path, is kept.
    EXPECT_EQ(v["fields"][0]["name"], "say \"hi\"\\");
    EXPECT_EQ(v["fields"][0]["addr"], "0x80120040");
    EXPECT_EQ(v["fields"][0]["cur"], 0x0304);
    EXPECT_EQ(v["fields"][0]["min"], INT32_MIN);
    EXPECT_EQ(v["fields"][0]["max"], INT32_MAX);

    // Small buffers: whole fields or none, always parseable, never past the buffer.
    for (const int size : {1, 60, 200, 300, 400}) {
        // The extra byte past the stated size is a guard: it must still be '#' after the call.
        std::vector<char> buf(size_t(size) + 1, '#');
        const int n = game_options_debug_json(buf.data(), size);
        EXPECT_LT(n, size);
        EXPECT_EQ(buf[size_t(size)], '#');
        // A length of 0 is a valid answer when the buffer is too small for a complete document.
        if (n > 0) {
            EXPECT_NO_THROW(json::parse(std::string(buf.data(), size_t(n)))) << size;
        }
    }
}

TEST(GameOptionsList, HandsTheConfiguredOptionsOn) {
    vxtest::ScratchDir dir;
    const std::string path = dir.file("x.options");
    vxtest::write_file(path, {'s', '=', '7', '\n'});
    std::vector<VantrelixV4::GameOption> list(1);
    // The upper limit of 5000000000 does not fit in 32 bits and must come out as 2147483647, not
    // wrapped to some smaller number that could refuse the 7.
    list[0] = {"s", 0x80120000u, 2, 0x80100008u, true, -5, 5000000000};
    game_options_configure_list(list, path.c_str());
    std::vector<char> buf(4096);
    const json v = json::parse(std::string(buf.data(), size_t(game_options_debug_json(buf.data(), 4096))));
    EXPECT_EQ(v["fields"][0]["size"], 2);
    EXPECT_EQ(v["fields"][0]["min"], -5);
    EXPECT_EQ(v["fields"][0]["max"], INT32_MAX) << "held to 32 bits";
    EXPECT_EQ(v["fields"][0]["loaded"], 7);
    EXPECT_TRUE(g_game_options_stores_armed);
    // This test does not use the Options fixture, so it has to clear the global configuration
    // itself.
    game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

}  // namespace
