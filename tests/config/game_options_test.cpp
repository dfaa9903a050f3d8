/*
 * Tests the loader that turns the [[option]] tables of a TOML file into a list of GameOption
 * values. Each test writes a small file into a temporary project, loads it, and compares either
 * the resulting list or the text of the refusal. Exact messages matter here, because they carry
 * the line and key that a user needs to find a mistake. Refusals mostly go through load_error,
 * which makes them independent of the temporary directory; the last test also looks at standard
 * error and at the raw exception text.
 */
#include <gtest/gtest.h>

#include "config/game_options.h"
#include "config_test_util.h"

using namespace VantrelixV4;
namespace fs = std::filesystem;

namespace VantrelixV4 {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GameOption. Addresses are printed in hexadecimal, and the stream is switched back to decimal
// before the size and the range, since std::hex would otherwise stick.
void PrintTo(const GameOption& o, std::ostream* os) {
    *os << "{'" << o.name << "' addr " << std::hex << o.addr << " size " << std::dec << o.size << " pc " << std::hex
        << o.init_store_pc << std::dec << " range " << o.has_range << " " << o.min << ".." << o.max << "}";
}
}  // namespace VantrelixV4

namespace {

// The refusal, with the file's path (which varies) written as its name.
std::string load_error(const fs::path& p) {
    // Gives an empty string when the load succeeds, which the tables below use to mark an accepted
    // file. Errors of the TOML library come back as a bare kind such as "toml-type-error", without
    // a path.
    std::string e = vxtest::load_error_kind([&] { load_game_options(p); });
    // Only a leading path is shortened, so a bare kind passes through unchanged.
    if (e.starts_with(p.string())) e.replace(0, p.string().size(), p.filename().string());
    return e;
}

}  // namespace

TEST(GameOptions, NoFileOrNoOptionsIsAnEmptyList) {
    vxtest::TempProject tp;
    EXPECT_TRUE(load_game_options(tp.root() / "game_options.toml").empty());
    EXPECT_TRUE(load_game_options(fs::path()).empty());
    EXPECT_TRUE(load_game_options(tp.write("game_options.toml", "")).empty());
    // Valid TOML that has no "option" key loads as an empty list too; it is not refused.
    EXPECT_TRUE(load_game_options(tp.write("game_options.toml", "title = \"x\"\n[other]\na = 1\n")).empty());
}

TEST(GameOptions, FieldsDefaultsAndFileOrder) {
    vxtest::TempProject tp;
    // Addresses are read as hexadecimal with or without the 0x prefix: "80012340" gives 0x80012340
    // and "10" gives 0x10, not ten. The two "Speed" entries show that a repeated name neither
    // merges nor replaces an earlier option.
    const auto list = load_game_options(tp.write("game_options.toml",
                                                 "version = 1\n"
                                                 "[[option]]\nname = \"Difficulty\"\naddr = \"0x800A1234\"\nsize = 1\n"
                                                 "init_store_pc = \"80012340\"\nmin = 1\nmax = 3\n"
                                                 "[[option]]\nname = \"Speed\"\naddr = \"0x1F800010\"\nsize = 2\n"
                                                 "min = 5\n"  // min without max: no range, min stays 0
                                                 "[[option]]\nname = \"Speed\"\naddr = \"10\"\nsize = 2\nmax = 9\n"
                                                 "[[option]]\nname = \"Flat\"\naddr = \"0\"\nsize = 1\nmin = -4\nmax = -4\n"));
    // The values stand in the order name, addr, size, init_store_pc, has_range, min, max. An
    // absent init_store_pc is expected as 0.
    const std::vector<GameOption> want = {
        {"Difficulty", 0x800A1234, 1, 0x80012340, true, 1, 3},
        {"Speed", 0x1F800010, 2, 0, false, 0, 0},
        {"Speed", 0x10, 2, 0, true, 0, 9},  // max without min: 0..max; equal names both kept
        {"Flat", 0, 1, 0, true, -4, -4},    // max equal to min
    };
    // This must stop the test on a mismatch, because the loop below indexes the loaded list by the
    // expected length.
    ASSERT_EQ(list.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(list[i], want[i]) << i;
}

TEST(GameOptions, RefusalsNameTheOptionAndField) {
    const std::string head = "[[option]]\nname = \"Lives\"\n";
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {head + "addr = \"0x100\"\nsize = 3\n", "game_options.toml:4: size: game_options [[option]] 'Lives' size must be 1 or 2: 3"},
        {head + "addr = \"0x100\"\nsize = 0\n", "game_options.toml:4: size: game_options [[option]] 'Lives' size must be 1 or 2: 0"},
        {head + "addr = \"0x100\"\nsize = -1\n", "game_options.toml:4: size: game_options [[option]] 'Lives' size must be 1 or 2: -1"},
        // A wider number does not pass for 1 by its low 32 bits.
        {head + "addr = \"0x100\"\nsize = 4294967297\n",
         "game_options.toml:4: size: game_options [[option]] 'Lives' size must be 1 or 2: 4294967297"},
        {head + "addr = \"0x100\"\nsize = 1\nmax = -1\n", "game_options.toml:5: max: game_options 'Lives' max (-1) < min (0)"},
        {head + "addr = \"0x100\"\nsize = 1\nmin = 10\nmax = 9\n", "game_options.toml:6: max: game_options 'Lives' max (9) < min (10)"},
        {head + "addr = \"zz\"\nsize = 1\n",
         "game_options.toml:3: addr: config field 'game_options [[option]] 'Lives' addr': expected hex string, got 'zz' (stoul)"},
        {head + "addr = \"0x100\"\nsize = 1\ninit_store_pc = \"0x100000000\"\n",
         "game_options.toml:5: init_store_pc: config field 'game_options 'Lives' init_store_pc': expected hex string, got '0x100000000' (stoul)"},
        {head + "addr = 256\nsize = 1\n", "toml-type-error"},  // an address is a hexadecimal string
        {head + "addr = \"0x100\"\nsize = \"1\"\n", "toml-type-error"},
        {head + "addr = \"0x100\"\nsize = 1\nmax = 2.5\n", "toml-type-error"},
        {head + "addr = \"0x100\"\nsize = 1\nmin = \"0\"\nmax = 2\n", "toml-type-error"},
        {"option = 1\n", "toml-type-error"},
        {"option = [1]\n", "toml-type-error"},
        {"[[option]]\naddr = \"0x100\"\nsize = 1\n", "toml-missing-key"},
        {head + "size = 1\n", "toml-missing-key"},
        {head + "addr = \"0x100\"\n", "toml-missing-key"},
        {head + "addr = \"0x100\"\nsize = 1\n[[option]\n", "toml-syntax"},
    };
    vxtest::TempProject tp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The same file name is rewritten for each case, so the expected texts can all start with
        // "game_options.toml".
        EXPECT_EQ(load_error(tp.write("game_options.toml", c.text)), c.error);
    }
    // A bad option anywhere refuses the whole list.
    EXPECT_EQ(load_error(tp.write("game_options.toml",
                                  "[[option]]\nname = \"A\"\naddr = \"1\"\nsize = 1\n"
                                  "[[option]]\nname = \"B\"\naddr = \"2\"\nsize = 4\n")),
              "game_options.toml:8: size: game_options [[option]] 'B' size must be 1 or 2: 4");
}

// A key no rule reads is reported with its line and ignored (a misspelt max would otherwise drop
// the range without a word); a refusal of the TOML library is one line that starts with the
// place, like the loader's own refusals.
TEST(GameOptions, MistakesAreNamedWithFileLineAndKey) {
    const std::string head = "[[option]]\nname = \"Lives\"\naddr = \"0x100\"\nsize = 1\n";
    // A report and a refusal are separate outcomes: an unknown key gives a report while the file
    // still loads, and a refusal leaves standard error empty.
    const struct {
        std::string text;
        const char* report;  // on standard error, after "vantrelix: "; empty: nothing
        const char* error;   // the refusal (with its kind's first line), empty: the list loads
        size_t options;
    } cases[] = {
        {head + "maxx = 3\n", "game_options.toml:5: maxx: unknown key in [[option]] 'Lives'; ignored", "", 1},
        {"[[options]]\nname = \"Lives\"\n", "game_options.toml:1: options: unknown key (options are [[option]] tables); "
                                            "ignored", "", 0},
        {head + "max = 3\nmin = 1\n", "", "", 1},
        {head + "max = 2.5\n", "", "toml-type-error", 0},
        {"[[option]]\nname = \"Lives\"\naddr = \"0x100\"\n", "", "toml-missing-key", 0},
    };
    vxtest::TempProject tp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const fs::path p = tp.write("game_options.toml", c.text);
        // The capture surrounds just this one load and ends before the checks, so the second load
        // further down adds nothing to the compared text.
        testing::internal::CaptureStderr();
        const std::string error = load_error(p);
        const std::string report = testing::internal::GetCapturedStderr();
        // The report is compared with its full directory, because load_error shortens the refusal
        // and not what goes to standard error.
        EXPECT_EQ(report, *c.report ? "vantrelix: " + p.parent_path().string() + "/" + c.report + "\n" : "");
        EXPECT_EQ(error, c.error);
        // load_error drops the loaded list, so an accepted file is loaded again to count its
        // options.
        if (!*c.error) {
            EXPECT_EQ(load_game_options(p).size(), c.options);
        }
    }
    // The library's own refusals carry the place in their one-line message.
    const struct {
        std::string text;
        // A missing key has no line of its own, so the place given is the line of its [[option]]
        // header, here 1. A syntax error adds a column: in "addr = = 1" the second equals sign is
        // the eighth character, hence 3:8.
        std::string start;  // after the directory
    } refusals[] = {
        {head + "max = 2.5\n", "game_options.toml:5: max: expected a whole number"},
        {"[[option]]\nname = \"Lives\"\naddr = \"0x100\"\n",
         "game_options.toml:1: size: missing; every [[option]] needs name, addr and size"},
        {"option = [1]\n", "game_options.toml:1: option: expected an array of [[option]] tables"},
        {"[[option]]\nname = \"Lives\"\naddr = = 1\n", "game_options.toml:3:8: "},
    };
    for (const auto& c : refusals) {
        const fs::path p = tp.write("game_options.toml", c.text);
        try {
            load_game_options(p);
            // Reached only when nothing was thrown; without it a file that loads by mistake would
            // pass unnoticed.
            ADD_FAILURE() << "loaded: " << c.text;
        } catch (const std::exception& e) {
            const std::string what = e.what();
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. The rest of the message is left open.
            EXPECT_EQ(what.rfind(p.parent_path().string() + "/" + c.start, 0), 0u) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}
