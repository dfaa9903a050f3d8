/*
 * Exercises the small text and path helpers of the configuration readers with accepted and refused
 * inputs. They differ in how they refuse: a pad mode falls back to the caller's value or throws,
 * an aspect ratio returns false, and a hexadecimal field throws with its name in the message. The
 * tests do not depend on each other; one of them changes the working directory for the length of a
 * single call.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "config/config_parsers.h"
#include "config_test_util.h"

using namespace VantrelixV4;

TEST(PadMode, GameConfigWords) {
    // 7 is neither mode, so getting it back proves that an unknown word fell through to the
    // caller's fallback.
    EXPECT_EQ(pad_mode_from_string("Analog", 7), 1);
    EXPECT_EQ(pad_mode_from_string("DIGITAL", 7), 2);
    EXPECT_EQ(pad_mode_from_string("dualshock", 7), 7);
    EXPECT_EQ(pad_mode_from_string("", 2), 2);
    for (const char* hybrid : {"hybrid", "HYBRID", "hYbRiD"}) {
        try {
            pad_mode_from_string(hybrid, 1);
            ADD_FAILURE() << hybrid << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(),
                         "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, "
                         "not a game.toml value. Use \"analog\" or \"digital\" here.");
        }
    }
}

TEST(PadMode, SettingsWordsAndText) {
    // Here hybrid is accepted as analog instead of throwing. The fallback 2 differs from the
    // expected 1, so a fallback cannot pass for a match.
    EXPECT_EQ(pad_mode_from_settings_string("Hybrid", 2), 1);
    EXPECT_EQ(pad_mode_from_settings_string("ANALOG", 2), 1);
    EXPECT_EQ(pad_mode_from_settings_string("digital", 1), 2);
    EXPECT_EQ(pad_mode_from_settings_string("other", 2), 2);
    EXPECT_STREQ(pad_mode_to_string(2), "digital");
    EXPECT_STREQ(pad_mode_to_string(1), "analog");
    EXPECT_STREQ(pad_mode_to_string(0), "analog");
}

// Accepted ratios run from 4:3 to 32:9: 5:4 is too narrow and 33:9 too wide. A blank may precede
// either number but not the colon, and text after the second number is refused.
TEST(AspectRatio, AcceptedAndRefused) {
    struct Case {
        const char* text;
        bool ok;
        int w, h;
    } cases[] = {
        {"16:9", true, 16, 9},  {"21:9", true, 21, 9},  {"4:3", true, 4, 3},    {"32:9", true, 32, 9},
        {" 16:9", true, 16, 9}, {"16: 9", true, 16, 9}, {"+16:9", true, 16, 9}, {"5:4", false, 0, 0},
        {"33:9", false, 0, 0},        {"100:75", false, 0, 0},      {"16:9x", false, 0, 0},       {"16:", false, 0, 0},
        {":9", false, 0, 0},          {"169", false, 0, 0},         {"16 :9", false, 0, 0},       {"0:1", false, 0, 0},
        {"-16:9", false, 0, 0},       {"16:9:1", false, 0, 0},      {"99999999999:9", false, 0, 0}, {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        // No accepted case expects -1, so an output written before a refusal would show.
        int w = -1, h = -1;
        EXPECT_EQ(parse_aspect_ratio(c.text, w, h), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(w, c.w) << c.text;
            EXPECT_EQ(h, c.h) << c.text;
        } else {
            EXPECT_EQ(w, -1) << c.text;  // untouched on failure
            EXPECT_EQ(h, -1) << c.text;
        }
    }
}

TEST(ProjectRoot, NearestMarkerWithinEightDirectories) {
    vxtest::TempProject tp;  // marked with .git at its root
    const auto deep = tp.root() / "a/b/c/d/e/f/g/h";
    std::filesystem::create_directories(deep);
    EXPECT_EQ(find_project_root(tp.root() / "game.toml"), tp.root());
    // The file's own directory and 7 ancestors are examined: from g, the root is the 7th.
    EXPECT_EQ(find_project_root(tp.root() / "a/b/c/d/e/f/g/game.toml"), tp.root());
    // The root is now one directory out of reach, and the file's own directory is returned instead
    // of an error.
    EXPECT_EQ(find_project_root(deep / "game.toml"), deep);  // the marker is the 8th ancestor
    tp.write("a/b/c/CMakeLists.txt", "");
    EXPECT_EQ(find_project_root(deep / "game.toml"), tp.root() / "a/b/c");
    tp.write("a/b/c/d/e/f/g/h/.gitignore", "");
    EXPECT_EQ(find_project_root(deep / "game.toml"), deep);
}

TEST(ProjectRoot, RelativePathIsMadeAbsolute) {
    vxtest::TempProject tp;
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(tp.root());
    const auto root = find_project_root("game.toml");
    std::filesystem::current_path(old);
    // The temporary directory may be reached through a link, which canonical resolves on both
    // sides.
    EXPECT_EQ(std::filesystem::canonical(root), std::filesystem::canonical(tp.root()));
}

TEST(OutStem, DropsExecutableExtensions) {
    EXPECT_EQ(derive_out_stem("SLUS_012.34.EXE"), "SLUS_012.34");
    EXPECT_EQ(derive_out_stem("game.Bin"), "game");
    EXPECT_EQ(derive_out_stem("game.bin.bak"), "game.bin.bak");
    EXPECT_EQ(derive_out_stem(".bin"), "");
    EXPECT_EQ(derive_out_stem("exe"), "exe");
    EXPECT_EQ(derive_out_stem("bin"), "bin");
    EXPECT_EQ(derive_out_stem("game.iso"), "game.iso");
}

TEST(ParseHex, StrtoulRules) {
    struct Case {
        const char* text;
        uint32_t value;
    } ok[] = {
        {"0x1F000zz", 0x1F000}, {"1F000", 0x1F000},     {"0XdeadBEEF", 0xDEADBEEF}, {"  0x10", 0x10},
        {"FFFFFFFF", 0xFFFFFFFF}, {"0", 0},             {"0x", 0},                 {"+0x20", 0x20},
        {"00000000FFFFFFFF", 0xFFFFFFFF},
    };
    for (const Case& c : ok) EXPECT_EQ(parse_hex(c.text, "f"), c.value) << c.text;
    // 100000000 is 2^32, one past the largest word, while sixteen digits with leading zeros pass
    // above: the limit is on the value, not on the length.
    for (const char* bad : {"", "zz", "x10", "100000000", "-1", "   "}) {
        try {
            parse_hex(bad, "game.disc_crc");
            ADD_FAILURE() << "'" << bad << "' accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("config field 'game.disc_crc': expected hex string, got '") + bad + "' (stoul)");
        }
    }
}
