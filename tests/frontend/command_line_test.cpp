// The command line: joined path values, the bare BIOS word, values that are read and dropped,
// ignored words, and the netplay options that write into the netplay record.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "frontend/command_line.h"
#include "state/psx_netplay.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

struct Parsed {
    CommandLine cli;
    psx_netplay_config net;
    std::string err;
};

Parsed parse(std::vector<std::string> words) {
    words.insert(words.begin(), "vantrelix");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    Parsed p;
    psx_netplay_config_defaults(&p.net);
    testing::internal::CaptureStderr();
    parse_command_line(int(argv.size()), argv.data(), p.cli, p.net);
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

std::string unexpected(const std::string& word) {
    return "vantrelix: ignoring unexpected positional argument after BIOS selection: " + word + "\n";
}
std::string unknown(const std::string& word) {
    return "vantrelix: unknown option " + word + " ignored; vantrelix --help lists the options\n";
}
std::string no_effect(const std::string& word) {
    return "vantrelix: " + word + " has no effect (it is accepted for the launcher program)\n";
}

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
        fs::create_directories("Program Files");
        std::ofstream("Program Files/bios.bin") << "x";
        std::ofstream("a") << "x";
        std::ofstream("x --y") << "x";
        std::ofstream("x") << "x";
    }
    void TearDown() override { fs::current_path(previous_); }

    vxtest::ScratchDir dir_;
    fs::path previous_;
};

TEST_F(CommandLineTest, PathsJoinWhileTheLongerTextExists) {
    struct Case {
        std::vector<std::string> words;
        std::string bios;
        bool bios_explicit;
        std::string disc;  // "" when not given
        std::string err;
    } cases[] = {
        // An unquoted path with a space arrives as two words; --disc is parsed next.
        {{"--bios", "Program", "Files/bios.bin", "--disc", "x.cue"}, "Program Files/bios.bin", true, "x.cue", ""},
        // "a" exists, "a b" does not: b is a stray word after the BIOS.
        {{"--bios", "a", "b"}, "a", true, "", unexpected("b")},
        // Neither exists: the first word alone.
        {{"--bios", "c", "d"}, "c", true, "", unexpected("d")},
        // Joining stops before a word starting with "--", even when the longer text exists.
        {{"--disc", "x", "--y"}, "bios/SCPH1001.BIN", false, "x", unknown("--y")},
        // A bare first word is the BIOS, taken as one word; --bios then replaces it.
        {{"first", "--bios", "a"}, "a", true, "", "vantrelix: the BIOS path first is replaced by --bios a\n"},
        {{"Program", "Files/bios.bin"}, "Program", true, "", unexpected("Files/bios.bin")},
        // The option as the last word, and unknown options, change nothing but are named.
        {{"--bios"}, "bios/SCPH1001.BIN", false, "", "vantrelix: --bios needs a value after it; ignored\n"},
        {{"--frobnicate", "--launcher", "--no-launcher", "-x"}, "bios/SCPH1001.BIN", false, "",
         unknown("--frobnicate") + no_effect("--launcher") + no_effect("--no-launcher") + unknown("-x")},
        // --debug-port takes its number; the word after it is not a BIOS.
        {{"--debug-port", "4370"}, "bios/SCPH1001.BIN", false, "", ""},
        // Later values win; the earlier one is named.
        {{"--disc", "one", "--disc", "two"}, "bios/SCPH1001.BIN", false, "two",
         "vantrelix: --disc one is replaced by the later --disc two\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        const Parsed p = parse(c.words);
        EXPECT_EQ(p.cli.bios, c.bios);
        EXPECT_EQ(p.cli.bios_explicit, c.bios_explicit);
        EXPECT_EQ(p.cli.disc.value_or(""), c.disc);
        EXPECT_EQ(p.err, c.err);
        EXPECT_FALSE(p.net.enabled);
    }
}

TEST_F(CommandLineTest, ValueOptions) {
    Parsed p = parse({"--renderer", "software", "--window-title", "My", "Game", "--headless", "--game", "a",
                      "--memcard-dir", "Program", "Files"});
    EXPECT_EQ(p.cli.renderer, 0);
    EXPECT_EQ(p.cli.window_title.value_or(""), "My");  // one word, never joined
    EXPECT_EQ(p.cli.bios, "Game");                       // so the next word is a bare word
    EXPECT_EQ(p.err, "");
    EXPECT_TRUE(p.cli.headless);
    EXPECT_EQ(p.cli.game.value_or(""), "a");
    EXPECT_EQ(p.cli.memcard_dir.value_or(""), "Program Files");

    // An unknown renderer word is consumed and leaves the choice; as the last word it is ignored.
    p = parse({"--renderer", "vulkan", "--renderer", "fast"});
    EXPECT_EQ(p.cli.renderer, 2);
    EXPECT_FALSE(p.cli.bios_explicit);
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(parse({"--renderer", "opengl"}).cli.renderer, 1);
    EXPECT_EQ(parse({"--renderer"}).cli.renderer, -1);

    // The debug port is read as atoi reads it; start-up checks the range.
    EXPECT_FALSE(parse({"--headless"}).cli.debug_port.has_value());
    EXPECT_EQ(parse({"--debug-port", "4370"}).cli.debug_port.value_or(-2), 4370);
    EXPECT_EQ(parse({"--debug-port", "x"}).cli.debug_port.value_or(-2), 0);
    EXPECT_EQ(parse({"--debug-port", "70000"}).cli.debug_port.value_or(-2), 70000);
    EXPECT_FALSE(parse({"--debug-port"}).cli.debug_port.has_value());
}

TEST_F(CommandLineTest, NetplayOptionsEnableNetplay) {
    EXPECT_TRUE(parse({"--netplay"}).net.enabled);
    const std::string long_peer(100, 'p');
    const Parsed p = parse({"--net-slot", "1", "--net-input-player", "-1", "--net-delay", " 3x", "--net-bind",
                            "127.0.0.1:9000", "--net-peer", long_peer, "--net-session-id", "99999999999"});
    EXPECT_TRUE(p.net.enabled);
    EXPECT_EQ(p.net.local_slot, 1);
    EXPECT_EQ(p.net.input_player, -1);
    EXPECT_EQ(p.net.input_delay, 3);  // leading blanks skipped, the rest ignored
    EXPECT_STREQ(p.net.bind, "127.0.0.1:9000");
    EXPECT_EQ(std::string(p.net.peer), long_peer.substr(0, 63));
    EXPECT_EQ(p.net.session_id, 4294967295u);  // too large for 32 bits
    const Parsed q = parse({"--net-slot", "abc"});
    EXPECT_TRUE(q.net.enabled);
    EXPECT_EQ(q.net.local_slot, 0);
}

}  // namespace

namespace {

// What each word the run cannot use as written produces: one line naming it, and the value taken.
TEST_F(CommandLineTest, WordsThatCannotBeUsedAreNamed) {
    struct Case {
        std::vector<std::string> words;
        CommandLineAction action;
        std::string err;
    } cases[] = {
        // --help, -h and --version end the parse: nothing after them is looked at.
        {{"--help", "--frobnicate"}, CommandLineAction::help, ""},
        {{"-h"}, CommandLineAction::help, ""},
        {{"--headless", "--version", "--bios"}, CommandLineAction::version, ""},
        // Numbers are read from the start of the word; a word that is not wholly one is named.
        {{"--debug-port", "abc"}, CommandLineAction::run,
         "vantrelix: --debug-port abc is not a number; using port 4370 (the default)\n"},
        {{"--debug-port", "12ab"}, CommandLineAction::run, "vantrelix: --debug-port 12ab is not a number; using port 12\n"},
        {{"--debug-port", " -7"}, CommandLineAction::run, ""},
        {{"--net-delay", "2x"}, CommandLineAction::run, "vantrelix: --net-delay 2x is not a number; using 2\n"},
        {{"--net-session-id", "id"}, CommandLineAction::run, "vantrelix: --net-session-id id is not a number; using 0\n"},
        // A sign alone or an empty word holds no digit: named too, never taken as a quiet 0.
        {{"--net-delay", "-"}, CommandLineAction::run, "vantrelix: --net-delay - is not a number; using 0\n"},
        {{"--net-slot", "+"}, CommandLineAction::run, "vantrelix: --net-slot + is not a number; using 0\n"},
        {{"--net-delay", ""}, CommandLineAction::run, "vantrelix: --net-delay \"\" is not a number; using 0\n"},
        {{"--net-session-id", "-"}, CommandLineAction::run, "vantrelix: --net-session-id - is not a number; using 0\n"},
        {{"--net-session-id", " "}, CommandLineAction::run, "vantrelix: --net-session-id \" \" is not a number; using 0\n"},
        // A renderer word that names no renderer replaces nothing; start-up names it with the
        // renderer used.
        {{"--renderer", "vulkan", "--renderer", "fast"}, CommandLineAction::run, ""},
        {{"--renderer", "software", "--renderer", "opengl"}, CommandLineAction::run,
         "vantrelix: --renderer software is replaced by the later --renderer opengl\n"},
        {{"--window-title", "A", "--window-title", "B"}, CommandLineAction::run,
         "vantrelix: --window-title A is replaced by the later --window-title B\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        const Parsed p = parse(c.words);
        EXPECT_EQ(p.cli.action, c.action);
        EXPECT_EQ(p.err, c.err);
    }
    EXPECT_EQ(parse({"--renderer", "vulkan", "--renderer", "fast"}).cli.renderer_rejected, "fast");
    EXPECT_EQ(parse({"--renderer", "fast", "--renderer", "opengl"}).cli.renderer_rejected, "");
}

TEST_F(CommandLineTest, BiosWordsTheRunDoesNotUse) {
    const std::string shipped = " ([runtime] openbios = false in game.toml turns it off)";
    struct Case {
        std::vector<std::string> words;
        bool shipped_forced;
        std::string err;
    } cases[] = {
        {{}, true, ""},
        {{"--bios", "other.bin"}, true, "vantrelix: --bios other.bin ignored: the shipped BIOS is in use" + shipped + "\n"},
        {{"--bios", "other.bin"}, false, ""},
        {{"my.cue"}, true,
         "vantrelix: my.cue ignored: a word without an option names the BIOS, and the shipped BIOS is in use" + shipped +
             "; for a disc image use --disc my.cue\n"},
        {{"my.CHD"}, false,
         "vantrelix: my.CHD is taken as the BIOS path (a word without an option names the BIOS); for a disc image use "
         "--disc my.CHD\n"},
        {{"scph1001.bin"}, false, ""},
        // --bios after a bare word: the path came from --bios, not from a bare word.
        {{"my.cue", "--bios", "other.bin"}, true,
         "vantrelix: --bios other.bin ignored: the shipped BIOS is in use" + shipped + "\n"},
        {{"my.cue", "--bios", "other.cue"}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words) + (c.shipped_forced ? " shipped" : ""));
        const Parsed p = parse(c.words);
        testing::internal::CaptureStderr();
        report_command_line_bios(p.cli, c.shipped_forced);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
    const Parsed p = parse({"--renderer", "fast"});
    testing::internal::CaptureStderr();
    report_command_line_renderer(p.cli, "opengl");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vantrelix: --renderer fast is not one of software, opengl, vulkan; using opengl\n");
}

}  // namespace

namespace {

// --help is the one place a user learns the options: each option the parser takes is in it, and
// so is each file the user may edit.
TEST(CommandLineUsage, NamesEveryOptionAndFile) {
    const std::string usage = usage_text();
    for (const char* word : {"--bios", "--game", "--disc", "--memcard-dir", "--renderer", "--window-title", "--headless",
                             "--debug-port", "--netplay", "--net-slot", "--net-input-player", "--net-delay",
                             "--net-bind", "--net-peer", "--net-session-id", "--launcher", "--no-launcher", "-h, --help",
                             "--version", "game.toml", "game_options.toml", "settings.toml", "input.ini",
                             "keybinds.ini", "config.ini", "card1.mcd", ".pst", "mods/state.toml"}) {
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    }
    EXPECT_EQ(version_text().rfind("vantrelix ", 0), 0u);
    EXPECT_EQ(version_text().back(), '\n');
}

}  // namespace
