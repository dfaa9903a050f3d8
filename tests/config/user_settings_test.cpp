/*
 * These tests pin down how user settings travel between a TOML file and a UserSettings record, in
 * both directions, and how one boolean is edited into the [controller] table of game.toml. Reader
 * tests write a text, load it and compare the whole record, so a setting that turns up unasked
 * fails as surely as a missing one. Writer tests compare the saved text byte for byte or load it
 * back. The failure tests check that a refused write leaves the old file as it was. Each test
 * works in its own temporary project, and its cases overwrite the same file there in turn.
 */
#include <gtest/gtest.h>

#include <functional>

#include "config/user_settings.h"
#include "config_test_util.h"

using namespace VantrelixV4;
namespace fs = std::filesystem;

namespace {

// A file name as long as file names may be (255 bytes): the writers' temporaries beside it cannot
// be made, so their writes fail.
const std::string kLongestName(255, 'n');

// No writer's temporary was left in `dir`.
bool no_temporaries(const fs::path& dir) {
    // Only the folder itself is scanned, not its subfolders, so the caller must pass the folder
    // that holds the written file.
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".tmp") return false;
    return true;
}

// The settings as the writer would put them down, for failure messages.
std::string describe(const UserSettings& s) {
    // The record goes through the real writer, so the text shows just the settings that are
    // present. The writer leaves out turbo_loads and the parse flag, so both are added by hand;
    // without them two unequal records could print alike.
    vxtest::ScratchDir dir;
    const std::string p = dir.file("describe.toml");
    if (!save_user_settings(p, s)) return "(unwritable record)";
    return vxtest::read_text(p) + (s.turbo_loads.present ? "(turbo_loads present)\n" : "") +
           (s.parse_failed ? "(parse_failed)\n" : "");
}

// Compares whole records, presence included. The texts are built only when the comparison fails,
// so passing cases do not pay for the two extra files.
void expect_same(const UserSettings& got, const UserSettings& want) {
    EXPECT_TRUE(got == want) << "got:\n" << describe(got) << "want:\n" << describe(want);
}

// Every call replaces settings.toml in the project, so a test that loads several texts must be
// done with the file of one before it loads the next.
UserSettings load_text(const vxtest::TempProject& tp, const std::string& text) {
    return load_user_settings(tp.write("settings.toml", text));
}

// Saves under another name than load_text uses, so that a save can be fed straight into a load
// within one expression. A failed save is reported but does not stop the test; the text returned
// then may be that of an earlier save.
std::string save_text(const vxtest::TempProject& tp, const UserSettings& s) {
    const fs::path p = tp.root() / "saved.toml";
    EXPECT_TRUE(save_user_settings(p, s));
    return vxtest::read_text(p);
}

// Must match the writer's opening lines byte for byte, the closing blank line included, since
// tests compare whole files against it.
constexpr const char* kHeader =
    "# vantrelix user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n"
    "\n";

}  // namespace

// A file that is not there is the normal first start and no error: parse_failed stays false, which
// the comparison with a default record also checks.
TEST(UserSettingsReader, MissingFileOrEmptyPathGivesDefaults) {
    vxtest::TempProject tp;
    expect_same(load_user_settings(tp.root() / "settings.toml"), UserSettings{});
    expect_same(load_user_settings(fs::path()), UserSettings{});
}

TEST(UserSettingsReader, UnparsableFileOnlySetsTheFlag) {
    vxtest::TempProject tp;
    UserSettings broken;
    // The expected record holds the flag and nothing else, so a value kept from before the error,
    // such as supersampling = 2, would make the comparison fail.
    broken.parse_failed = true;
    // Keys before the error count for nothing either. The error names its place, for the user.
    UserSettings got = load_text(tp, "[video]\nsupersampling = 2\nrenderer = \"software\"\n[audio\nspu_hq = true\n");
    EXPECT_EQ(got.parse_error, "line 4, column 1: an invalid key appeared");
    // The message has been checked by itself; it is cleared so that the rest can be compared with
    // a record that has none.
    got.parse_error.clear();
    expect_same(got, broken);
    // A folder where the file should be cannot be read as one.
    fs::create_directory(tp.root() / "dir.toml");
    // Unlike a missing path, one that exists but cannot be opened as a file counts as a failed
    // parse and carries a message.
    got = load_user_settings(tp.root() / "dir.toml");
    EXPECT_NE(got.parse_error.find("file open error"), std::string::npos) << got.parse_error;
    got.parse_error.clear();
    expect_same(got, broken);
}

// Where a file that does not parse went wrong: line and column of the fault, for the message
// that tells the user which line to fix.
TEST(UserSettingsReader, ParseErrorNamesLineAndColumn) {
    vxtest::TempProject tp;
    // Columns count from 1 and point at the fault, not at the start of the key. In "supersampling
    // = = 2" the name fills columns 1 to 13 and the second equals sign stands in column 17. For
    // the unclosed string the place is its opening quote, column 12; for the bad byte it is the
    // byte itself, four letters past that quote, column 17.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"[video]\nsupersampling = = 2\n", "line 2, column 17: bad format: unknown value appeared"},
        {"[video]\nrenderer = \"opengl\n", "line 2, column 12: the next token is not a valid string"},
        {"[video]\nrenderer = \"open\xffgl\"\n",
         "line 2, column 17: malformed UTF-8 sequence starting with byte 0xFF; TOML files must be UTF-8"},
    };
    for (const auto& c : cases) {
        const UserSettings s = load_text(tp, c.text);
        EXPECT_TRUE(s.parse_failed) << c.text;
        EXPECT_EQ(s.parse_error, c.error) << c.text;
    }
}

// Each case is one table of a file followed by a [launcher] table that must still be read: the
// loaded record must equal the defaults with exactly the listed settings present.
TEST(UserSettingsReader, EachKeyIsCheckedOnItsOwn) {
    // A case states only what differs from the defaults. The expected record is built by running
    // want on a fresh one, so whatever it does not touch must stay absent.
    struct Case {
        const char* text;
        std::function<void(UserSettings&)> want;  // the settings present besides skip_launcher
    };
    // Used where the key must be refused: the expected record then holds skip_launcher alone.
    auto none = [](UserSettings&) {};
    // Refused values leave the setting absent, while adjusted ones are present with another value.
    // Rewind depth goes to the nearest of 50, 100, 150 and 200, and a tie goes down: 75 lies
    // midway and gives 50, 76 gives 100. Rewind interval likewise lands on 1, 4, 8 or 15, so 10
    // gives 8 and 14 gives 15. Frequency is cut to 32 bits before it is checked, so 4295011396,
    // which is 2^32 + 44100, passes as 44100; window_width is checked at full width, so the same
    // trick is refused.
    const Case cases[] = {
        // Wrong TOML type.
        {"[video]\nsupersampling = \"2\"", none},
        {"[video]\nrenderer = 1", none},
        {"[video]\nantialiasing = \"yes\"", none},
        {"[video]\nscanline_strength = 1", none},  // an integer is not a float
        {"[video]\nscanline_strength = nan", none},
        {"[video]\nfullscreen = \"1\"", none},
        {"[video]\naspect_ratio = 1.5", none},
        {"[netplay]\nplayer_name = 5", none},
        {"[bios]\npath = true", none},
        {"[controller]\np1_analog = \"true\"", none},
        {"[controller]\np2_mode = 2", none},
        {"[audio]\nfrequency = 44100.0", none},
        // Out of range or not one of the words.
        {"[video]\nsupersampling = 8", none},
        {"[video]\nsupersampling = 0", none},
        {"[video]\nwindow_width = 5000", none},  // game.toml would take it
        {"[video]\nwindow_width = 639", none},
        {"[video]\nwindow_width = 4294968576", none},  // 2^32 + 1280: checked before narrowing
        {"[video]\nrenderer = \"OpenGL\"", none},  // case matters
        {"[video]\ntexture_filtering = \"linear\"", none},
        {"[video]\nfmv_filter = \"smooth\"", none},
        {"[video]\ncrt_filter = \"CRT\"", none},
        {"[video]\nvsync = \"maybe\"", none},
        {"[video]\nframe_interpolation_fps = 89", none},
        {"[video]\nframe_interpolation_fps = -1", none},
        {"[video]\naspect_ratio = \"5:4\"", none},
        {"[audio]\nfrequency = 22050", none},
        {"[hotkeys]\nrewind_pad = -1\nsave_state_menu_pad = 2098152", none},
        {"[lurvoth_timing]\nmode = \"hard\"\nextra_early = 61\nextra_late = -1", none},
        {"[controller]\np1_deadzone = 32768\ndeadzone = -1", none},
        {"[netplay]\nplayer_name = \"\"\nlobby_url = \"\"", none},
        {"[bios]\npath = \"\"", none},
        {"[localization]\nlanguage = \"\"", none},
        {"[controller]\np1_device = \"\"", none},
        // Unknown keys and tables are ignored.
        {"[video]\nbogus = 1\noffer_vulkan = true", none},
        {"[mystery]\nrenderer = \"software\"", none},
        {"renderer = \"software\"", none},
        // A table name bound to something that is not a table.
        {"video = 1", none},
        {"controller = [1, 2]", none},
        // Accepted values, with their conversions.
        {"[video]\nwindow_width = 3840", [](UserSettings& s) { s.window_width.set(3840); }},
        {"[video]\nvsync = \"vsync\"", [](UserSettings& s) { s.vsync.set(1); }},
        {"[video]\nvsync = \"immediate\"", [](UserSettings& s) { s.vsync.set(0); }},
        {"[video]\nvsync = \"adaptive\"", [](UserSettings& s) { s.vsync.set(-1); }},
        {"[video]\ncrt_filter = \"trinitron\"", [](UserSettings& s) { s.crt_filter.set(3); }},
        {"[video]\nfullscreen = true", [](UserSettings& s) { s.fullscreen.set(1); }},
        {"[video]\nfullscreen = 2", [](UserSettings& s) { s.fullscreen.set(2); }},
        {"[video]\nfullscreen = 7", [](UserSettings& s) { s.fullscreen.set(0); }},
        {"[video]\nfullscreen = -1", [](UserSettings& s) { s.fullscreen.set(0); }},
        {"[video]\nscanline_strength = 1.5", [](UserSettings& s) { s.scanline_strength.set(1.0); }},
        {"[video]\nscanline_strength = -0.5", [](UserSettings& s) { s.scanline_strength.set(0.0); }},
        {"[video]\nscanline_strength = inf", [](UserSettings& s) { s.scanline_strength.set(1.0); }},
        {"[video]\nframe_interpolation_fps = 0", [](UserSettings& s) { s.frame_interpolation_fps.set(0); }},
        {"[video]\nframe_interpolation_fps = 90", [](UserSettings& s) { s.frame_interpolation_fps.set(90); }},
        {"[video]\naspect_ratio = \"21:9\"", [](UserSettings& s) { s.aspect_ratio.set({21, 9}); }},
        {"[video]\nrewind_depth = 75", [](UserSettings& s) { s.rewind_depth.set(50); }},
        {"[video]\nrewind_depth = 76", [](UserSettings& s) { s.rewind_depth.set(100); }},
        {"[video]\nrewind_depth = 125", [](UserSettings& s) { s.rewind_depth.set(100); }},
        {"[video]\nrewind_depth = 1000", [](UserSettings& s) { s.rewind_depth.set(200); }},
        {"[video]\nrewind_depth = -5", [](UserSettings& s) { s.rewind_depth.set(50); }},
        {"[video]\nrewind_interval = 2", [](UserSettings& s) { s.rewind_interval.set(1); }},
        {"[video]\nrewind_interval = 3", [](UserSettings& s) { s.rewind_interval.set(4); }},
        {"[video]\nrewind_interval = 10", [](UserSettings& s) { s.rewind_interval.set(8); }},
        {"[video]\nrewind_interval = 14", [](UserSettings& s) { s.rewind_interval.set(15); }},
        {"[video]\nrewind_interval = 0", [](UserSettings& s) { s.rewind_interval.set(1); }},
        {"[video]\nrewind_interval = 40", [](UserSettings& s) { s.rewind_interval.set(15); }},
        {"[video]\nturbo_loads = true", [](UserSettings& s) { s.turbo_loads.set(true); }},
        {"[audio]\nfrequency = 32040", [](UserSettings& s) { s.frequency.set(32040); }},
        {"[audio]\nfrequency = 4295011396", [](UserSettings& s) { s.frequency.set(44100); }},  // low 32 bits
        {"[hotkeys]\nrewind_pad = 2098151\nsave_state_menu_pad = 0",
         [](UserSettings& s) {
             // The highest value taken; 2098152 is refused in a case above.
             s.rewind_pad.set(2098151);
             // Zero is a valid value here and must come out as present, not as unset.
             s.save_state_menu_pad.set(0);
         }},
        {"[disc]\nselected = -3", [](UserSettings& s) { s.disc_selected.set(1); }},
        {"[disc]\npath = \"discs/game.cue\"", [](UserSettings& s) { s.disc_path.set("discs/game.cue"); }},
        {"[memcard]\nenable2 = false\ncard1 = \"a.mcd\"",
         [](UserSettings& s) {
             // A setting of false still counts as present, so it can override a true from
             // elsewhere.
             s.memcard_enable2.set(false);
             s.memcard_card1.set("a.mcd");
         }},
        {"[lurvoth_timing]\nmode = \"EASY\"\nextra_early = 60",
         [](UserSettings& s) {
             // The word is matched without regard to case and stored in lower case, unlike
             // renderer, where "OpenGL" is refused.
             s.lurvoth_mode.set("easy");
             // 60 is the upper limit; 61 is refused in a case above.
             s.lurvoth_extra_early.set(60);
         }},
        {"[controller]\np3_analog = true\np3_mode = \"digital\"", [](UserSettings& s) { s.player_mode[2].set(2); }},
        {"[controller]\np4_analog = false", [](UserSettings& s) { s.player_mode[3].set(2); }},
        {"[controller]\np2_mode = \"Hybrid\"", [](UserSettings& s) { s.player_mode[1].set(1); }},
        {"[controller]\np5_mode = \"dualshock\"", [](UserSettings& s) { s.player_mode[4].set(1); }},
        {"[controller]\np1_deadzone = 1000\ndeadzone = 5000",
         [](UserSettings& s) {
             s.player_deadzone[0].set(1000);
             // The shared dead zone fills in only players without one of their own. The loop
             // starts at player 2, since player 1 keeps its 1000.
             for (int i = 1; i < 5; ++i) s.player_deadzone[i].set(5000);
             s.deadzone.set(5000);
         }},
        {"[controller]\np2_deadzone = 40000\ndeadzone = 7",  // a refused own dead zone is filled too
         [](UserSettings& s) {
             // Here the loop starts at player 1: its neighbour's 40000 is above the limit of 32767
             // and counts as not given, so all five players take the shared 7.
             for (int i = 0; i < 5; ++i) s.player_deadzone[i].set(7);
             s.deadzone.set(7);
         }},
        {"[controller]\nmultitap = false\np2_device = \"Pad X\"",
         [](UserSettings& s) {
             s.multitap.set(false);
             // Player arrays count from 0, so the p2_ keys belong to index 1.
             s.player_device[1].set("Pad X");
         }},
    };
    vxtest::TempProject tp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        UserSettings want;
        // Set in every expected record because the [launcher] table follows each case. If a bad
        // key stopped the reader early, this setting would be missing and the case would fail.
        want.skip_launcher.set(false);
        c.want(want);
        // The added line breaks end the last line of the case, which has none of its own, before
        // the next table starts.
        expect_same(load_text(tp, std::string(c.text) + "\n\n[launcher]\nskip_launcher = false\n"), want);
    }
}

// Good and bad keys alternate within one table, so a reader that left the table at the first bad
// key would lose window_width, and one that stopped at the second would lose fmv_filter.
// fullscreen takes a boolean or a whole number, hence 1.0 is refused.
TEST(UserSettingsReader, BadKeysLeaveTheirNeighboursInTheTable) {
    vxtest::TempProject tp;
    const UserSettings s = load_text(tp,
                                     "[video]\n"
                                     "supersampling = \"3\"\n"
                                     "window_width = 1920\n"
                                     "renderer = \"Vulkan\"\n"
                                     "fmv_filter = \"sharp\"\n"
                                     "fullscreen = 1.0\n"
                                     "scanlines = true\n");
    UserSettings want;
    want.window_width.set(1920);
    want.fmv_filter.set(2);
    want.scanlines.set(true);
    expect_same(s, want);
}

// Every value the reader refuses or adjusts, and every key or table it does not know, is one
// line on standard error with the file, the line, the key and what is used instead. Values the
// rules take, and a file as the writer puts it down, say nothing.
TEST(UserSettingsReader, MistakesAreNamedWithFileLineAndKey) {
    vxtest::TempProject tp;
    // The ending of a message about a refused value. Messages about an adjusted value end with the
    // value used instead, so a test line also shows which of the two happened.
    const std::string kept = "; ignored (game.toml or the default applies)";
    const struct {
        const char* text;
        std::string report;  // after "vantrelix: <path>"; empty: nothing is reported
    } cases[] = {
        {"[video]\nrenderer = \"fast\"\n", ":2: [video] renderer: \"fast\" is not \"software\", \"opengl\" or \"vulkan\"" + kept},
        {"[video]\nsupersampleing = 2\n", ":2: [video] supersampleing: unknown key; ignored"},
        {"# mine\n[vidoe]\nrenderer = \"software\"\n", ":2: [vidoe]: unknown table; its keys are ignored"},
        {"renderer = \"software\"\n", ":1: renderer: unknown key outside the tables; ignored"},
        {"video = 1\n", ":1: video: expected a table, found 1" + kept},
        {"[video]\nsupersampling = \"3\"\n", ":2: [video] supersampling: expected a whole number, found \"3\"" + kept},
        {"[video]\nsupersampling = 8\n", ":2: [video] supersampling: 8 is outside 1..4" + kept},
        {"[video]\nscanlines = \"yes\"\n", ":2: [video] scanlines: expected true or false, found \"yes\"" + kept},
        {"[video]\n\nrewind_depth = 75\n", ":3: [video] rewind_depth: 75 is not 50, 100, 150 or 200; 50 is used"},
        {"[video]\nfullscreen = 7\n", ":2: [video] fullscreen: 7 is not 0, 1 or 2; 0 (windowed) is used"},
        {"[video]\nscanline_strength = 1.5\n", ":2: [video] scanline_strength: 1.5 is outside 0.0..1.0; 1.0 is used"},
        {"[video]\nscanline_strength = 1\n",
         ":2: [video] scanline_strength: expected a number with a decimal point, 0.0 to 1.0, found 1" + kept},
        {"[video]\naspect_ratio = \"5:4\"\n",
         ":2: [video] aspect_ratio: \"5:4\" is not W:H with terms 1..99 between 4:3 and 32:9" + kept},
        {"[audio]\nfrequency = 44100.0\n", ":2: [audio] frequency: expected a whole number, found 44100.0" + kept},
        {"[disc]\nselected = -3\n", ":2: [disc] selected: -3 is not 1 and above; 1 is used"},
        {"[controller]\np1_mode = \"dual\"\n",
         ":2: [controller] p1_mode: \"dual\" is not \"analog\", \"digital\" or \"hybrid\"; analog is used"},
        {"[lurvoth_timing]\nmode = \"hard\"\n",
         ":2: [lurvoth_timing] mode: \"hard\" is not \"stock\", \"off\", \"medium\", \"permissive\", \"easy\" or "
         "\"custom\"" + kept},
        {"[video]\nrenderer = \"software\"\nfullscreen = true\nrewind_depth = 100\n[netplay]\nplayer_name = \"\"\n"
         "[controller]\np2_mode = \"Hybrid\"\n", ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const fs::path p = tp.write("settings.toml", c.text);
        // The record is of no interest here; the load is run for what it prints.
        load_user_settings(p);
        // The whole captured text is compared, so a second message or a repeated one fails too.
        // Cases with an empty report expect no output at all, not even the prefix with the path.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.report.empty() ? "" : "vantrelix: " + p.string() + c.report + "\n")
            << c.text;
    }
    // Every key, laid out as the writer lays it out, reads without a word.
    const std::string full = vxtest::read_text(vxtest::config_fixture("settings/settings.toml"));
    // Capturing starts after the fixture has been read, so only the output of the load is judged.
    testing::internal::CaptureStderr();
    load_text(tp, full);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// [video] and [audio] are written even when nothing in them is present; the other tables appear
// only once they have something to hold.
TEST(UserSettingsWriter, EmptyRecordWritesTheTwoFixedTables) {
    vxtest::TempProject tp;
    EXPECT_EQ(save_text(tp, UserSettings{}), std::string(kHeader) + "[video]\n\n[audio]\n");
}

// One present setting must bring in its table and just its own line, with no entries for the other
// players. The key is padded to ten columns before the equals sign, and mode 2 is written as the
// word "digital".
TEST(UserSettingsWriter, OnlyPlayerOneModeWritesOneControllerLine) {
    vxtest::TempProject tp;
    UserSettings s;
    s.player_mode[0].set(2);
    EXPECT_EQ(save_text(tp, s), std::string(kHeader) + "[video]\n\n[audio]\n\n[controller]\np1_mode   = \"digital\"\n");
}

// settings/settings.toml holds every key, laid out as the writer lays it out: it reads into a
// record that writes back the same text, key for key.
TEST(UserSettingsWriter, FullFileReadsAndWritesBackTheSame) {
    vxtest::TempProject tp;
    const std::string full = vxtest::read_text(vxtest::config_fixture("settings/settings.toml"));
    const UserSettings s = load_text(tp, full);
    EXPECT_FALSE(s.parse_failed);
    // The name covers what a TOML string must escape or carry through: quotes, backslashes, a tab,
    // the control bytes 0x01 and 0x7F, and UTF-8 characters of two and three bytes. Checking the
    // loaded value directly matters, because a reader and a writer that shared one mistake would
    // still agree with each other below.
    EXPECT_EQ(s.player_name.value, "Ann \"the\" \\Best\\ \t\x01\x7F \xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(s.player_device[1].value, "Pad \"2\"");
    EXPECT_DOUBLE_EQ(s.scanline_strength.value, 0.25);
    // Byte equality also fixes the order of tables and keys, the padding and the blank lines.
    EXPECT_EQ(save_text(tp, s), full);
    // A second pass through the file must not change the record, so repeated saves do not drift.
    expect_same(load_text(tp, save_text(tp, s)), s);
}

// Save then load gives back exactly the settings that were present, with nothing added; the one
// key the writer drops on purpose is turbo_loads.
TEST(UserSettingsWriter, SaveThenLoadKeepsExactlyThePresentSettings) {
    // set fills a fresh record; the same record is both what is saved and what the load must
    // return.
    struct Case {
        const char* name;
        std::function<void(UserSettings&)> set;
    };
    // The strengths test the number format. 1.0 and 0.0 need their decimal point, since the reader
    // refuses a bare 1 as an integer, and 0.123456789012345 needs enough digits to come back as
    // the same double. A dead zone for player 1 alone must not spread to the others, because only
    // the shared key fills them in.
    const Case cases[] = {
        {"nothing", [](UserSettings&) {}},
        {"vsync off", [](UserSettings& s) { s.vsync.set(0); }},
        {"strength 1.0", [](UserSettings& s) { s.scanline_strength.set(1.0); }},
        {"strength 0.1", [](UserSettings& s) { s.scanline_strength.set(0.1); }},
        {"strength of many digits", [](UserSettings& s) { s.scanline_strength.set(0.123456789012345); }},
        {"strength 0", [](UserSettings& s) { s.scanline_strength.set(0.0); }},
        {"player 1 dead zone alone", [](UserSettings& s) { s.player_deadzone[0].set(1000); }},
        {"player 3 alone", [](UserSettings& s) {
             s.player_device[2].set("keyboard");
             s.player_mode[2].set(2);
         }},
        {"control characters and quotes",
         [](UserSettings& s) {
             std::string all;
             // Every ASCII byte but zero goes into one name, so a single missing escape breaks the
             // case. The zero byte is tested separately in language.
             for (int c = 1; c < 0x80; ++c) all += char(c);
             s.player_name.set(all);
             // The length is given because building the string from the literal alone would stop
             // at the zero byte.
             s.language.set(std::string("a\0b", 3));
         }},
        {"paths", [](UserSettings& s) {
             // Backslashes must survive: in a quoted TOML string an unescaped \b would read back
             // as a backspace.
             s.bios_path.set("C:\\bios\\scph 1001.bin");
             s.memcard_dir.set("/tmp/\"q\"/cards");
         }},
        {"false booleans", [](UserSettings& s) {
             // False has to be written out. Left out of the file it would load as absent, and the
             // user's choice would no longer override anything.
             s.antialiasing.set(false);
             s.memcard_enable1.set(false);
             s.multitap_analog.set(false);
         }},
    };
    vxtest::TempProject tp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserSettings s;
        c.set(s);
        expect_same(load_text(tp, save_text(tp, s)), s);
    }

    // The reader does accept turbo_loads, as the table of single keys above shows, so the empty
    // result here comes from the writer leaving it out.
    UserSettings turbo;
    turbo.turbo_loads.set(true);
    expect_same(load_text(tp, save_text(tp, turbo)), UserSettings{});
}

TEST(UserSettingsWriter, ValueWordsAndForms) {
    vxtest::TempProject tp;
    UserSettings s;
    // A number without a word of its own must still give a word the reader takes, or the saved
    // setting would be refused at the next load.
    s.renderer.set(7);           // unknown numbers take the fallback word
    s.fmv_filter.set(9);
    s.crt_filter.set(-1);
    // Any value below zero need not come back unchanged: -3 is written as "adaptive", which the
    // reader turns into -1.
    s.vsync.set(-3);
    s.scanline_strength.set(1.0);
    // The expected lines include the padding: [video] keys are filled up to 18 columns before the
    // equals sign, one more than the length of scanline_strength.
    const std::string text = save_text(tp, s);
    EXPECT_NE(text.find("renderer          = \"software\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("fmv_filter        = \"bicubic\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("crt_filter        = \"raw\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("vsync             = \"adaptive\"\n"), std::string::npos) << text;
    // The decimal point is required, since the reader does not take an integer for this key.
    EXPECT_NE(text.find("scanline_strength = 1.0\n"), std::string::npos) << text;
}

TEST(UserSettingsWriter, RefusedWriteKeepsTheOldFile) {
    vxtest::TempProject tp;
    const fs::path p = tp.write("settings.toml", "old text\n");
    // A record that can be written, used as the base, so that each refusal below has just one
    // cause.
    UserSettings s;
    s.renderer.set(0);

    // Bytes that are not UTF-8 cannot be put in a TOML string.
    UserSettings bad = s;
    // 0xE9 opens a three-byte UTF-8 sequence, but the string ends there.
    bad.player_name.set("caf\xE9");
    EXPECT_FALSE(save_user_settings(p, bad));
    // Starting again from the good record removes the bad name; otherwise the next refusal would
    // say nothing about the path.
    bad = s;
    // 0xFF occurs nowhere in valid UTF-8. Such a path can exist on disk, but the file cannot hold
    // it, so the whole save is refused instead of dropping the one setting.
    bad.disc_path.set("/discs/\xFF.cue");
    EXPECT_FALSE(save_user_settings(p, bad));
    EXPECT_EQ(vxtest::read_text(p.string()), "old text\n");
    // A refused save must also leave nothing half-written beside the settings file.
    EXPECT_TRUE(no_temporaries(tp.root()));

    // The temporary file cannot be made (its name, the file's and a suffix, is longer than a file
    // name may be): the write fails and the old file is whole.
    const fs::path longest = tp.write(kLongestName, "old text\n");
    // The record is the good one, so the failure comes from the file name alone.
    EXPECT_FALSE(save_user_settings(longest, s));
    EXPECT_EQ(vxtest::read_text(longest.string()), "old text\n");

    // A parent that is a file cannot be made a folder.
    EXPECT_FALSE(save_user_settings(p / "settings.toml", s));

    // A new folder is made for the file.
    EXPECT_TRUE(save_user_settings(tp.root() / "a/b/settings.toml", s));
    // Loading the file proves that it landed in the new folders with the setting in it, beyond the
    // writer's own word.
    EXPECT_TRUE(load_user_settings(tp.root() / "a/b/settings.toml").renderer.present);
}

// apply writes to its target and returns true only when the setting is present; otherwise the
// target keeps its value. Zero is set on purpose: presence is tracked apart from the value, so 0
// must override 9.
TEST(UserSettings, ApplyOverridesOnlyWhenPresent) {
    UserSettings s;
    int32_t renderer = 9;
    EXPECT_FALSE(s.renderer.apply(renderer));
    EXPECT_EQ(renderer, 9);
    s.renderer.set(0);
    EXPECT_TRUE(s.renderer.apply(renderer));
    EXPECT_EQ(renderer, 0);
}

// ---- [controller] upsert ----------------------------------------------------------------

TEST(UpsertControllerBool, EditsTheControllerTable) {
    // The edit works on lines and keeps the rest of the text, but some details change. A missing
    // table is added at the end after a blank line, even in an empty file. A replaced line loses
    // its indentation and its trailing comment, and Windows line ends become plain newlines. A
    // last line without a newline stays without one when it is replaced.
    struct Case {
        const char* name;
        const char* before;  // null: no file
        // Must match a whole key in the first [controller] table: lock_mode_extra, a commented-out
        // line or the same name under [video] is no match.
        const char* key;
        bool value;
        const char* after;
    } cases[] = {
        {"missing file", nullptr, "lock_mode", true, "\n[controller]\nlock_mode = true\n"},
        {"empty file", "", "lock_mode", false, "\n[controller]\nlock_mode = false\n"},
        {"no table, no final newline", "[game]\nname = \"x\"", "lock_mode", true,
         "[game]\nname = \"x\"\n\n[controller]\nlock_mode = true\n"},
        {"replaced with any spacing, comments kept",
         "# top\n[controller] # pads\n# lock it\nlock_mode\t  = false # old\nmultitap_analog = true\n",
         "lock_mode", true, "# top\n[controller] # pads\n# lock it\nlock_mode = true\nmultitap_analog = true\n"},
        {"inserted before the blank lines ahead of the next table",
         "[controller]\nmultitap_analog = true\n# end\n\n\n[video]\nvsync = \"on\"\n", "lock_mode", false,
         "[controller]\nmultitap_analog = true\n# end\nlock_mode = false\n\n\n[video]\nvsync = \"on\"\n"},
        {"table with blank lines only", "[controller]\n\n[video]\n", "lock_mode", true,
         "[controller]\nlock_mode = true\n\n[video]\n"},
        {"a longer key is not the key", "[controller]\nlock_mode_extra = 1\n", "lock_mode", true,
         "[controller]\nlock_mode_extra = 1\nlock_mode = true\n"},
        {"a commented-out line stays", "[controller]\n# lock_mode = false\n", "lock_mode", true,
         "[controller]\n# lock_mode = false\nlock_mode = true\n"},
        {"the key in another table is not touched", "[video]\nlock_mode = false\n[controller]\n", "lock_mode", true,
         "[video]\nlock_mode = false\n[controller]\nlock_mode = true\n"},
        {"not headers: blanks or double brackets", "[ controller ]\n[[controller]]\nx = 1\n", "lock_mode", true,
         "[ controller ]\n[[controller]]\nx = 1\n\n[controller]\nlock_mode = true\n"},
        {"indented header, end of file without newline", "  [controller]\n  lock_mode=false", "lock_mode", true,
         "  [controller]\nlock_mode = true"},
        {"Windows line ends", "[controller]\r\nlock_mode = false\r\n[video]\r\n", "lock_mode", true,
         "[controller]\nlock_mode = true\n[video]\n"},
        {"first of two tables", "[controller]\na = 1\n[controller]\nb = 2\n", "c", true,
         "[controller]\na = 1\nc = true\n[controller]\nb = 2\n"},
    };
    vxtest::TempProject tp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = tp.root() / "game.toml";
        // Clears what the previous case left, so that a case with a null text really starts
        // without a file. Removing a file that is not there is no error.
        fs::remove(p);
        if (c.before) tp.write("game.toml", c.before);
        // A failure here ends the whole test, since the text compared next would then mean
        // nothing.
        ASSERT_TRUE(upsert_game_toml_controller_bool(p, c.key, c.value));
        EXPECT_EQ(vxtest::read_text(p.string()), c.after);
        EXPECT_TRUE(no_temporaries(tp.root()));
    }
}

TEST(UpsertControllerBool, RefusesWhatCannotBeWrittenSafely) {
    vxtest::TempProject tp;
    const std::string before = "[controller]\nlock_mode = false\n";
    const fs::path p = tp.write("game.toml", before);
    // Only bare keys: anything else could end its line or the table.
    for (const char* key : {(const char*)nullptr, "", "lock mode", "a.b", "\"q\"", "x = true\n[video]\ny",
                            "k\r", "k#", "\xC3\xA9", "k=", "[controller]"}) {
        // A null key is one of the cases, so the trace needs a text in its place.
        SCOPED_TRACE(key ? key : "(null)");
        EXPECT_FALSE(upsert_game_toml_controller_bool(p, key, true));
    }
    // Checked once after the loop: had one of the refused keys been written, its line would still
    // be there.
    EXPECT_EQ(vxtest::read_text(p.string()), before);
    // Shows that the check is no stricter than it must be: capitals, digits, the underscore and
    // the hyphen are all allowed in a bare TOML key, while the accented letter above is not.
    EXPECT_TRUE(upsert_game_toml_controller_bool(p, "Lock_Mode-2", true));

    // A path that exists but cannot be read is not rewritten from nothing.
    fs::create_directory(tp.root() / "dir.toml");
    // Here a missing file and an unreadable path part ways: the first is created, the second is
    // refused, since its contents would be lost.
    EXPECT_FALSE(upsert_game_toml_controller_bool(tp.root() / "dir.toml", "lock_mode", true));
    EXPECT_TRUE(fs::is_directory(tp.root() / "dir.toml"));

    // A failed write (no temporary can be made beside a file of the longest name) leaves the old
    // file whole.
    const fs::path longest = tp.write(kLongestName, before);
    // The key is valid and new to the file, so the refusal comes from the write and not from the
    // key check.
    EXPECT_FALSE(upsert_game_toml_controller_bool(longest, "lock_device", true));
    EXPECT_EQ(vxtest::read_text(longest.string()), before);
}
