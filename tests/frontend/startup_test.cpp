// Start-up as the user meets it: the `vantrelix` executable, installed in a folder of its own with
// our test BIOS as the shipped image, booting a disc image of our own through every start-up step
// to the guest and back; the runs that end start-up, each with its text and status; command-line
// cases; and which source wins when several name one setting.
#include <gtest/gtest.h>

#include <SDL.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "diagnostics/crash_trace.h"
#include "core/host_state.h"
#include "frontend/frontend_tick.h"
#include "frontend/startup.h"
#include "runtime_install.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using vxtest::ProcessRun;

// The disc fixture "vxtest": a data track with the boot serial SLUS_000.00 and a CD audio track,
// as a cue sheet naming two files.
const char* const kDiscFiles[] = {"vxtest.cue", "vxtest.bin", "vxtest_track02.bin"};

std::string game_toml(const std::string& extra_game = "discs = [\"vxtest.cue\"]", const std::string& tail = "",
                      const std::string& name = "Vxtest") {
    return "[game]\nname = \"" + name + "\"\nid = \"SLUS-00000\"\nexe = \"SLUS_000.00\"\nload_address = \"0x80010000\"\n"
           "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n" +
           extra_game + "\n\n[recompiler]\nseeds = \"seeds.toml\"\n" + tail;
}

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

void copy_disc(const fs::path& dir, const char* const* files = kDiscFiles, size_t count = 3) {
    fs::create_directories(dir);
    for (size_t i = 0; i < count; ++i) fs::copy_file(vxtest::fixture(std::string("disc/vxtest/") + files[i]), dir / files[i]);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(text.substr(at, nl - at));
    return out;
}

// `s` with every "@" replaced by the run's working directory.
std::string at_work(std::string s, const fs::path& work) {
    for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, work.string());
    return s;
}

bool has_line(const std::string& text, const std::string& line) {
    for (const std::string& l : lines_of(text))
        if (l == line) return true;
    return false;
}

// Whether `want` appear in `text` as whole lines, in this order (others may come between).
::testing::AssertionResult lines_in_order(const std::string& text, const std::vector<std::string>& want) {
    size_t i = 0;
    for (const std::string& l : lines_of(text))
        if (i < want.size() && l == want[i]) ++i;
    if (i == want.size()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "missing, in order: \"" << want[i] << "\" in:\n" << text;
}

class Startup : public ::testing::Test {
protected:
    vxtest::RuntimeInstall app_;
};

TEST_F(Startup, BootsADiscThroughEveryStepToTheGuestAndBack) {
    const fs::path work = app_.new_work_dir();
    write(work / "game.toml", game_toml());
    copy_disc(work);
    const ProcessRun r = app_.run({"--headless"}, work);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "vantrelix: main() entered\n");
    const std::string bios = (app_.root() / "bios/openbios.bin").string();
    EXPECT_TRUE(lines_in_order(
        r.out, {"vantrelix: idle_skip disabled",
                "vantrelix: overlay_region_floor = 0x11000 (game text end), text_image_lo = 0x10000",
                "vantrelix: loaded game config " + (work / "game.toml").string() + " (Vxtest, SLUS-00000)",
                "vantrelix runtime: loading BIOS from " + bios, "vantrelix: renderer backend requested: opengl",
                "vantrelix: disc region NTSC-U (serial SLUS-00000)", "vantrelix: headless frontend enabled",
                "vantrelix: bios_backend=LLE (recompiled BIOS)  bios_boot=LLE (real intro)  image=TESTBIOS",
                "vantrelix runtime: executing from PC=0xBFC00000",
                "vantrelix: thread scheduler = HLE (deterministic TCB) (PSX_HLE_SCHEDULER)",
                "vantrelix runtime: execution completed, PC=0x00000000"}));
    EXPECT_NE(r.out.find("\nvantrelix runtime: [slice diag] slice_fired="), std::string::npos);

    // The exit trace, in the working directory, in its exact shape.
    const std::string trace = vxtest::read_text((work / "psx_cps_exit_trace.json").string());
    const std::vector<std::string> t = lines_of(trace);
    ASSERT_GE(t.size(), 50u) << trace;
    EXPECT_EQ(t[0], "{");
    EXPECT_EQ(t[1], "  \"final_pc\": \"0x00000000\",");
    EXPECT_EQ(t[2].rfind("  \"final_ra\": \"0x", 0), 0u);
    EXPECT_EQ(t[4].rfind("  \"fntrace_seq\": ", 0), 0u);
    EXPECT_EQ(t[5], "  \"tail\": [");
    EXPECT_EQ(t[t.size() - 43], "  \"stack\": [");
    EXPECT_EQ(t[t.size() - 3].rfind("    {\"addr\":\"0x", 0), 0u);
    EXPECT_EQ(t[t.size() - 3].back(), '}');
    EXPECT_EQ(t[t.size() - 2], "  ]");
    EXPECT_EQ(t.back(), "}");
    // The memory cards live beside the executable; nothing else was written outside the run's folder.
    EXPECT_TRUE(fs::exists(app_.root() / "card1.mcd"));
    EXPECT_FALSE(fs::exists(app_.root() / "disc.cfg"));
    EXPECT_FALSE(fs::exists(app_.root() / "bios.cfg"));
}

TEST_F(Startup, RunsThatEndStartUp) {
    // A console dump of our own making: right size, wrong bytes.
    std::vector<uint8_t> wrong = vxtest::read_file(vxtest::fixture("testbios.rom"));
    wrong[0x200] ^= 0xFF;
    const fs::path shared = app_.new_work_dir();
    vxtest::write_file((shared / "wrong.bin").string(), wrong);
    const std::string wrong_crc = [&] {
        char s[9];
        uint32_t crc = 0xFFFFFFFFu;
        for (uint8_t b : wrong) {
            crc ^= b;
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
        std::snprintf(s, sizeof s, "%08X", ~crc);
        return std::string(s);
    }();
    const std::string mismatch = "BIOS Mismatch: That BIOS (524288 bytes, CRC32 " + wrong_crc +
                                 ") is not an image this build was compiled from.\n\nThis build accepts: (this build "
                                 "ships its own BIOS)\n\nThe compiled-in code would execute against mismatched data "
                                 "and crash.\n";
    struct Case {
        const char* what;
        std::string game;                   // game.toml in the working directory ("" none)
        bool disc;                          // the vxtest disc in the working directory
        std::vector<std::string> args;      // after --headless
        std::vector<std::string> env;
        std::string err_tail;               // the end of standard error
        int status;
    } cases[] = {
        {"a BIOS file that matches no registered image", game_toml("", "[runtime]\nopenbios = false\n"), false,
         {"--bios", (shared / "wrong.bin").string()}, {}, mismatch + "vantrelix: no BIOS selected; exiting.\n", 1},
        {"game.toml without a disc", game_toml(""), false, {}, {},
         "vantrelix: headless — cannot prompt for 'Vxtest — Step 2 of 2: select Vxtest disc image (.cue / .bin / "
         ".img / .iso / .car / .chd)'.\n  Supply it on the command line:  --disc <path>   (or set it in game.toml).\n"
         "vantrelix: no disc image selected; exiting.\n",
         1},
        {"--netplay with a disc", game_toml(), true, {"--netplay"}, {},
         "vantrelix: netplay start failed — netplay is not available in this build (rc=-1 slot=0 "
         "bind=0.0.0.0:7777 peer=)\n",
         1},
        {"PSX_NETPLAY without a disc", "", false, {}, {"PSX_NETPLAY=1"},
         "vantrelix: netplay refused — no verified disc TOC fingerprint (mount the supported .cue dump)\n", 1},
        {"an empty bind address", game_toml(), true, {"--net-bind", ""}, {},
         "vantrelix: netplay refused — empty bind (bind='' peer='' session=1)\n", 1},
        {"--game that cannot be loaded", "", false, {"--game", (shared / "none.toml").string()}, {},
         "vantrelix: failed to load --game " + (shared / "none.toml").string(), 1},
        // Found in the working directory, not given with --game; the value is named where it is.
        {"a game.toml with a value of the wrong type", game_toml("", "[runtime]\nidle_skip = \"yes\"\n"), false, {}, {},
         "vantrelix: failed to load game config {work}/game.toml: {work}/game.toml:14: [runtime] idle_skip: expected "
         "true or false, found \"yes\"\n",
         1},
        {"--memcard-dir under a file", "", false, {"--memcard-dir", (shared / "wrong.bin/cards").string()}, {},
         "vantrelix: cannot create --memcard-dir " + (shared / "wrong.bin/cards").string() + ": Not a directory\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path work = app_.new_work_dir();
        if (!c.game.empty()) write(work / "game.toml", c.game);
        if (c.disc) copy_disc(work);
        std::vector<std::string> args = {"--headless"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessRun r = app_.run(args, work, c.env);
        EXPECT_EQ(r.status, c.status);
        std::string tail = c.err_tail;
        for (size_t at; (at = tail.find("{work}")) != std::string::npos;) tail.replace(at, 6, work.string());
        if (tail.back() == '\n') {
            ASSERT_GE(r.err.size(), tail.size()) << r.err;
            EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
        } else {
            EXPECT_NE(r.err.find("\n" + tail + ": "), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.out.find("executing from"), std::string::npos);  // no guest code ran
        EXPECT_FALSE(fs::exists(work / "psx_cps_exit_trace.json"));
    }
}

// A game.toml that cannot be read names its bad line; the control bytes and DEL in that line are
// shown escaped, not sent to the terminal (where an escape sequence would act on it).
TEST_F(Startup, ABadGameTomlLineIsShownEscaped) {
    const fs::path work = app_.new_work_dir();
    write(work / "game.toml", "[game]\nname = \"a\x1b[2Jb\x7f\n");
    const ProcessRun r = app_.run({"--headless"}, work);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vantrelix: failed to load game config " + (work / "game.toml").string() + ": "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("a\\x1b[2Jb\\x7f"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find_first_of("\x1b\x7f"), std::string::npos) << r.err;
}

TEST_F(Startup, ADiscThatCannotBeMounted) {
    // The cue sheet names an audio track file that is not there: identification falls back to the
    // data file, the drive refuses the sheet; the message names the missing file and never calls
    // the disc verified.
    const fs::path work = app_.new_work_dir();
    copy_disc(work, kDiscFiles, 2);
    const ProcessRun r = app_.run({"--headless", "--disc", "vxtest.cue"}, work);
    EXPECT_EQ(r.status, 1);
    const std::string cue = (work / "vxtest.cue").string();
    EXPECT_NE(r.err.find("Disc Could Not Be Mounted: The CD-ROM drive could not mount the disc image, so the game "
                         "would boot with an empty drive.\n\nSelected:\n" +
                         cue + "\n\nThe cue sheet \"vxtest.cue\" names files that are not next to it: "
                         "\"vxtest_track02.bin\"; only \"vxtest.bin\" can be read"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("verified"), std::string::npos) << r.err;
    // The reason the drive's reader gives, which the drive itself does not pass on.
    EXPECT_NE(r.err.find("\n\nReason: cannot open " + (work / "vxtest_track02.bin").string() +
                         ": No such file or directory\n\nIf this is a .cue"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting "
                         "the .bin directly also works.\n"),
              std::string::npos);
}

// The files a user may name as the disc or the game's executable when they are not what they should
// be. Each is said once: what the file is and what is done. A refusal ends the run with status 1 and
// nothing after it; a disc the reader can use after a warning boots, and the game runs to its end.
TEST_F(Startup, DiscFilesThatAreNotDiscsAndWhatIsSaid) {
    const std::vector<uint8_t> bin = vxtest::read_file(vxtest::fixture("disc/vxtest/vxtest.bin"));
    const std::string sectors = std::to_string(bin.size() / 2352);
    const std::string track1 = "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    const std::string exe_game = "[game]\nname = \"Vxtest\"\nid = \"SLUS-00000\"\nexe = \"short.exe\"\n"
                                 "text_size = \"0x1000\"\ndiscs = [\"vxtest.cue\"]\n\n[recompiler]\nseeds = \"seeds.toml\"\n";
    const std::string refused = "Disc Image Not Found: ";
    const std::string ends = "\n\nThe run ends.\n";
    struct File {
        std::string name;
        std::string text;  // "@dir": a folder; "@raw+N": the fixture's raw data track with N bytes more
    };
    struct Case {
        const char* what;
        std::vector<File> files;
        std::string disc;  // --disc ("" none)
        int status;
        std::string err;   // status 1: the end of standard error; 0: a line it holds ("@" is the working directory)
    } cases[] = {
        {"an empty file", {{"empty.bin", ""}}, "empty.bin", 1,
         refused + "The file is empty (0 bytes), not a disc image.\n\nSelected path:\n@/empty.bin" + ends},
        {"a folder", {{"folder.bin", "@dir"}}, "folder.bin", 1,
         refused + "The selected path is a folder, not a disc image.\n\nSelected path:\n@/folder.bin" + ends},
        {"a text file", {{"notes.txt", "a shopping list\n"}}, "notes.txt", 1,
         refused + "The file is no disc image of a known format: it is not a cue sheet or a CHD, does not begin "
                   "like a raw CD image (the sync pattern of a sector), holds no ISO 9660 volume descriptor, and its "
                   "16 bytes are no whole number of 2,048- or 2,352-byte sectors.\n\nSelected path:\n@/notes.txt" + ends},
        {"a text file named as a cue sheet", {{"notes.cue", "FILE\n"}}, "notes.cue", 1,
         refused + "The cue sheet \"notes.cue\" names no FILE.\n\nSelected path:\n@/notes.cue" + ends},
        {"a CHD that cannot be read", {{"bad.chd", std::string("MComprHD\0\0\0\x7C\0\0\0\x04", 16)}}, "bad.chd", 1,
         refused + "Could not open or decode the CHD disc image: CHD: unsupported CHD version (only version 5 is "
                   "read; convert older files with chdman copy).\n\nSelected path:\n@/bad.chd" + ends},
        {"a raw image with 16 bytes more", {{"data.bin", "@raw+16"}}, "data.bin", 0,
         "vantrelix: @/data.bin ends in 16 bytes that make no whole 2,352-byte sector; they are ignored"},
        {"a raw image with 1,000 bytes more", {{"data.bin", "@raw+1000"}}, "data.bin", 0,
         "vantrelix: @/data.bin ends in 1000 bytes that make no whole 2,352-byte sector; they are ignored"},
        {"a raw image with 16 bytes more, through a cue", {{"data.bin", "@raw+16"}, {"disc.cue", track1}}, "disc.cue", 0,
         "vantrelix: @/data.bin ends in 16 bytes that make no whole 2,352-byte sector; they are ignored"},
        {"a raw image with 1,000 bytes more, through a cue", {{"data.bin", "@raw+1000"}, {"disc.cue", track1}},
         "disc.cue", 0, "vantrelix: @/data.bin ends in 1000 bytes that make no whole 2,352-byte sector; they are ignored"},
        {"TRACK 0", {{"data.bin", "@raw+0"}, {"disc.cue", track1 + "  TRACK 00 AUDIO\n    INDEX 01 00:01:00\n"}},
         "disc.cue", 0, "vantrelix: @/disc.cue:4: TRACK 00 is not a track number (01 to 99); the track is left out"},
        {"TRACK 100", {{"data.bin", "@raw+0"}, {"disc.cue", track1 + "  TRACK 100 AUDIO\n    INDEX 01 00:01:00\n"}},
         "disc.cue", 0, "vantrelix: @/disc.cue:4: TRACK 100 is not a track number (01 to 99); the track is left out"},
        {"an unknown mode",
         {{"data.bin", "@raw+0"}, {"disc.cue", "FILE \"data.bin\" BINARY\n  TRACK 01 MODE3/2352\n    INDEX 01 00:00:00\n"}},
         "disc.cue", 0,
         "vantrelix: @/disc.cue:2: TRACK 01 has the unknown mode \"MODE3/2352\"; it is read as a data track whose "
         "sector size its file tells"},
        {"an index past the end", {{"data.bin", "@raw+0"}, {"disc.cue", track1 + "  TRACK 02 AUDIO\n    INDEX 01 60:00:00\n"}},
         "disc.cue", 0,
         "vantrelix: @/disc.cue:5: INDEX 01 of TRACK 02 is sector 270000 of @/data.bin, which holds " + sectors +
             " sectors; the track is left out"},
        {"an executable that cannot be read",
         {{"game.toml", exe_game}, {"short.exe", std::string(100, 'x')}, {"vxtest.cue", "@copy"},
          {"vxtest.bin", "@copy"}, {"vxtest_track02.bin", "@copy"}},
         "", 1,
         "vantrelix: failed to load game config @/game.toml: game.toml: missing 'load_address' in [game] and could not "
         "auto-detect from EXE header: File too small: 100 bytes (minimum 2052 bytes)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path work = app_.new_work_dir();
        for (const File& f : c.files) {
            if (f.text == "@dir") {
                fs::create_directories(work / f.name);
            } else if (f.text == "@copy") {
                fs::copy_file(vxtest::fixture("disc/vxtest/" + f.name), work / f.name);
            } else if (f.text.rfind("@raw+", 0) == 0) {
                std::vector<uint8_t> image = bin;
                image.resize(image.size() + std::stoul(f.text.substr(5)), 0);
                vxtest::write_file((work / f.name).string(), image);
            } else {
                write(work / f.name, f.text);
            }
        }
        std::vector<std::string> args = {"--headless"};
        if (!c.disc.empty()) args.insert(args.end(), {"--disc", c.disc});
        const ProcessRun r = app_.run(args, work);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string err = at_work(c.err, work);
        if (c.status != 0) {
            EXPECT_TRUE(r.err.size() >= err.size() && r.err.compare(r.err.size() - err.size(), err.size(), err) == 0)
                << "ends with:\n" << err << "\nstandard error:\n" << r.err;
            EXPECT_EQ(r.out.find("executing from"), std::string::npos);
        } else {
            EXPECT_TRUE(has_line(r.err, err)) << r.err;
            EXPECT_TRUE(has_line(r.out, "vantrelix runtime: execution completed, PC=0x00000000")) << r.out;
        }
        // Never the warning that the runtime will try the file, followed by a failure to mount it.
        EXPECT_EQ(r.err.find("will try to run it anyway"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Could Not Be Mounted"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("could not boot"), std::string::npos) << r.err;
    }
}

TEST_F(Startup, ABrokenSettingsFileIsMovedAsideAndTheRunGoesOn) {
    const fs::path settings = app_.root() / "settings.toml";
    write(settings, "[video\nrenderer = \"software\"\n");
    write(app_.root() / "settings.toml.bad", "an older broken file");
    const ProcessRun r = app_.run({"--headless"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(settings));
    EXPECT_EQ(vxtest::read_text((app_.root() / "settings.toml.bad").string()), "[video\nrenderer = \"software\"\n");
    EXPECT_NE(r.err.find("Settings file ignored: settings.toml could not be read: line 1, column 1: an invalid key "
                         "appeared\n\nNone of its settings were used this run (renderer, BIOS and disc paths, "
                         "everything).\n\nThe file was moved to:\n" +
                         (app_.root() / "settings.toml.bad").string() + "\n\nFix that line"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(has_line(r.out, "vantrelix: renderer backend requested: opengl"));  // nothing of it was used
}

TEST_F(Startup, CommandLineCases) {
    const fs::path shared = app_.new_work_dir();
    const fs::path discs = shared / "my discs";
    copy_disc(discs);
    const fs::path bios = shared / "dump.bin";
    fs::copy_file(vxtest::fixture("testbios.rom"), bios);
    const std::string no_shipped = game_toml("", "[runtime]\nopenbios = false\n");
    const std::string shipped = "vantrelix runtime: loading BIOS from " + (app_.root() / "bios/openbios.bin").string();
    struct Case {
        const char* what;
        std::string game;
        std::vector<std::string> args;  // "@" stands for the run's working directory
        std::vector<std::string> out_lines;
        std::string err;  // standard error after "main() entered"
    } cases[] = {
        {"paths with spaces, unquoted", "",
         {"--headless", "--disc", shared.string() + "/my", "discs/vxtest.cue", "--memcard-dir", "@/my", "cards"},
         {"vantrelix: CLI writable-state directory = @/my cards", "vantrelix: disc region NTSC-U (serial SLUS-00000)"},
         ""},
        {"a bare first word is the BIOS path", no_shipped,
         {bios.string(), "--headless", "--disc", (discs / "vxtest.cue").string(), "stray"},
         {"vantrelix runtime: loading BIOS from " + bios.string()},
         "vantrelix: ignoring unexpected positional argument after BIOS selection: stray\n"},
        {"a bare BIOS word is not used while the shipped image is, and says so", "", {bios.string(), "--headless"},
         {shipped},
         "vantrelix: " + bios.string() + " ignored: a word without an option names the BIOS, and the shipped BIOS is "
         "in use ([runtime] openbios = false in game.toml turns it off); for a disc image use --disc " + bios.string() +
             "\n"},
        {"--debug-port takes its number, unknown options are ignored and named", no_shipped,
         {"--bios", bios.string(), "--debug-port", "70000", "--headless", "--frobnicate", "-z", "--launcher",
          "--disc", (discs / "vxtest.cue").string()},
         {"vantrelix runtime: loading BIOS from " + bios.string(), "vantrelix runtime: execution completed, PC=0x00000000"},
         "vantrelix: unknown option --frobnicate ignored; vantrelix --help lists the options\n"
         "vantrelix: unknown option -z ignored; vantrelix --help lists the options\n"
         "vantrelix: --launcher has no effect (it is accepted for the launcher program)\n"
         "vantrelix: --debug-port 70000 is not a port number (0..65535); no debug server\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path work = app_.new_work_dir();
        if (!c.game.empty()) write(work / "game.toml", c.game);
        fs::create_directories(work / "my cards");
        std::vector<std::string> args, lines;
        for (const std::string& a : c.args) args.push_back(at_work(a, work));
        for (const std::string& l : c.out_lines) lines.push_back(at_work(l, work));
        const ProcessRun r = app_.run(args, work);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(lines_in_order(r.out, lines));
        EXPECT_EQ(r.err, "vantrelix: main() entered\n" + c.err);
    }
    // Only picks made in the dialogs are remembered.
    EXPECT_FALSE(fs::exists(app_.root() / "bios.cfg"));
    EXPECT_FALSE(fs::exists(app_.root() / "disc.cfg"));
}

// Each case: the arguments, a line standard error must hold (or standard output, for --help and
// --version) and the exit status. Nothing typed is dropped without a word, and the run goes on as
// the command line's rules say.
// A BIOS path from settings.toml is named when the shipped BIOS takes its place, as --bios is.
TEST_F(Startup, ASettingsBiosPathTheRunDoesNotUseIsNamed) {
    const fs::path settings = app_.root() / "settings.toml";
    write(settings, "[bios]\npath = \"mine.bin\"\n");
    const ProcessRun r = app_.run({"--headless"}, {}, {"PSX_HEADLESS_FRAMES=1"});
    fs::remove(settings);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("vantrelix: settings.toml [bios] path = mine.bin ignored: the shipped BIOS is in use "
                         "([runtime] openbios = false in game.toml turns it off)"),
              std::string::npos)
        << r.err;
}

TEST_F(Startup, CommandLineMessagesAndStatus) {
    const std::string shipped = " ([runtime] openbios = false in game.toml turns it off)";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string out_line;  // "" nothing to check; ends with "*": the start of a line
        std::string err_line;  // likewise
        int status;
        bool runs;  // the guest ran
    } cases[] = {
        {{"--help"}, {}, "Usage: vantrelix [options] [BIOS file]", "", 0, false},
        {{"-h", "--frobnicate"}, {}, "  --disc <file>          disc image: .cue, .bin, .img, .iso, .car or .chd", "", 0,
         false},
        {{"--version"}, {}, "vantrelix *", "", 0, false},
        {{"--headless", "my.cue"}, {}, "",
         "vantrelix: my.cue ignored: a word without an option names the BIOS, and the shipped BIOS is in use" + shipped +
             "; for a disc image use --disc my.cue",
         0, true},
        {{"--headless", "--bios", "other.bin"}, {}, "",
         "vantrelix: --bios other.bin ignored: the shipped BIOS is in use" + shipped, 0, true},
        {{"--headless", "--renderer", "fast"}, {}, "vantrelix: renderer backend requested: opengl",
         "vantrelix: --renderer fast is not one of software, opengl, vulkan; using opengl", 0, true},
        {{"--headless", "--debug-port", "99999x"}, {}, "",
         "vantrelix: --debug-port 99999x is not a number; using port 99999", 0, true},
        {{"--headless", "--frobnicate"}, {}, "",
         "vantrelix: unknown option --frobnicate ignored; vantrelix --help lists the options", 0, true},
        {{"--headless", "--disc"}, {}, "", "vantrelix: --disc needs a value after it; ignored", 0, true},
        // Without game.toml a disc that is not there leaves the drive empty.
        {{"--headless", "--disc", "nothere.cue"}, {}, "", "Disc Image Not Found: not found: @/nothere.cue", 0, true},
        // No display and no video driver asked for: headless, bounded, with one line saying so.
        {{}, {}, "vantrelix: headless run of 600 frames (PSX_HEADLESS_FRAMES)",
         "vantrelix: no display (DISPLAY and WAYLAND_DISPLAY are not set), so the run is headless; SDL_VIDEODRIVER "
         "chooses a video driver",
         0, true},
        {{}, {"PSX_HEADLESS_FRAMES=30"}, "vantrelix: headless run of 30 frames (PSX_HEADLESS_FRAMES)", "", 0, true},
        // A video driver asked for is honoured: the windowed path, without a display server.
        {{"--renderer", "software"}, {"SDL_VIDEODRIVER=offscreen"}, "vantrelix runtime: execution completed, PC=0x00000000",
         "", 0, true},
    };
    auto has = [](const std::string& text, std::string line, const fs::path& work) {
        line = at_work(line, work);
        const bool prefix = !line.empty() && line.back() == '*';
        if (prefix) line.pop_back();
        for (const std::string& l : lines_of(text))
            if (prefix ? l.rfind(line, 0) == 0 : l == line) return true;
        return false;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const fs::path work = app_.new_work_dir();
        const ProcessRun r = app_.run(c.args, work, c.env);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.out_line.empty()) {
            EXPECT_TRUE(has(r.out, c.out_line, work)) << r.out;
        }
        if (!c.err_line.empty()) {
            EXPECT_TRUE(has(r.err, c.err_line, work)) << r.err;
        }
        EXPECT_EQ(r.out.find("executing from") != std::string::npos, c.runs) << r.out;
        const bool headless = std::find(c.args.begin(), c.args.end(), "--headless") != c.args.end() ||
                              std::find(c.env.begin(), c.env.end(), "SDL_VIDEODRIVER=offscreen") == c.env.end();
        if (c.runs) {
            EXPECT_EQ(has_line(r.out, "vantrelix: headless frontend enabled"), headless) << r.out;
        }
    }
}

// The shipped BIOS cannot boot a disc without SYSTEM.CNF: with nobody to see its failure screen,
// a headless run ends with the failure's text and status 1 instead of running to its frame limit.
TEST_F(Startup, AHeadlessBootFailureEndsTheRunWithItsText) {
    const fs::path work = app_.new_work_dir();
    for (const char* f : {"nocnf.cue", "nocnf.bin"}) fs::copy_file(vxtest::fixture(std::string("disc/nocnf/") + f), work / f);
    const ProcessRun r = app_.run({"--headless", "--disc", "nocnf.cue"}, work, {"PSX_HEADLESS_FRAMES=600"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r.err, "vantrelix: the BIOS could not boot: NO SYSTEM.CNF (code 03)")) << r.err;
    EXPECT_EQ(r.out.find("headless run done"), std::string::npos) << r.out;
}

// A headless run calls no SDL function that needs the library (its clocks excepted), so SDL and
// everything it pulls in are never mapped: the dynamic loader's own list of the files it loaded
// (LD_DEBUG=files, on standard error) names the C library and not SDL.
TEST_F(Startup, AHeadlessRunNeverLoadsSdl) {
    const fs::path work = app_.new_work_dir();
    write(work / "game.toml", game_toml());
    copy_disc(work);
    const ProcessRun r = app_.run({"--headless"}, work, {"LD_DEBUG=files"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole run, down to the runtime's shutdown after the guest program ends.
    EXPECT_TRUE(has_line(r.out, "vantrelix runtime: execution completed, PC=0x00000000")) << r.out;
    EXPECT_NE(r.err.find("file=libc.so.6"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("libSDL2"), std::string::npos) << r.err;
}

TEST_F(Startup, RememberedPathsAreUsedWhenNothingElseNamesOne) {
    const fs::path discs = app_.new_work_dir();
    copy_disc(discs);
    fs::copy_file(vxtest::fixture("testbios.rom"), discs / "my bios.bin");
    write(app_.root() / "bios.cfg", (discs / "my bios.bin").string() + "\r\n");
    write(app_.root() / "disc.cfg", (discs / "vxtest.cue").string() + "\n/second/line.cue\n");
    const fs::path work = app_.new_work_dir();
    write(work / "game.toml", game_toml("", "[runtime]\nopenbios = false\n"));
    const ProcessRun r = app_.run({"--headless"}, work);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(lines_in_order(r.out, {"vantrelix runtime: loading BIOS from " + (discs / "my bios.bin").string(),
                                       "vantrelix: disc region NTSC-U (serial SLUS-00000)"}));
    EXPECT_EQ(r.err, "vantrelix: main() entered\n");
}

TEST_F(Startup, GameConfigurationIsFoundFromTheWorkingDirectoryFirst) {
    const fs::path discs = app_.new_work_dir();
    copy_disc(discs);
    const fs::path above = app_.root().parent_path() / "game.toml";
    const fs::path beside = app_.root() / "game.toml";
    write(above, game_toml("", "", "Above"));
    write(beside, game_toml("", "", "Beside"));
    const fs::path work = app_.new_work_dir();
    write(work / "game.toml", game_toml("", "", "Near"));
    const std::vector<std::string> args = {"--headless", "--disc", (discs / "vxtest.cue").string()};
    const std::pair<fs::path, std::string> cases[] = {{work / "game.toml", "Near"}, {beside, "Beside"}, {above, "Above"}};
    for (const auto& [file, name] : cases) {
        const ProcessRun r = app_.run(args, work);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(has_line(r.out, "vantrelix: loaded game config " + file.string() + " (" + name + ", SLUS-00000)"))
            << r.out;
        fs::remove(file);  // the next case finds the next one
    }
}

TEST_F(Startup, WhichSourceWins) {
    const fs::path discs = app_.new_work_dir();
    copy_disc(discs);
    // A second disc whose program returns (the demo disc's program runs until it is stopped).
    fs::copy_file(vxtest::fixture("disc/bootdemo/bootdemo.bin"), discs / "demo.bin");
    const std::string disc = (discs / "vxtest.cue").string();
    struct Case {
        const char* what;
        std::string game_video;  // [video] keys of game.toml
        std::string game_runtime;
        std::string settings;    // settings.toml beside the executable ("" none)
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::vector<std::string> present;  // lines that must be there, in order
        std::vector<std::string> absent;   // lines that must not
        std::string err;                   // text standard error must hold ("" nothing to check)
    } cases[] = {
        {"built-in default", "", "", "", {}, {}, {"vantrelix: renderer backend requested: opengl"}, {}, ""},
        {"game.toml over the default", "renderer = \"software\"\nsupersampling = 2", "", "", {}, {},
         {"vantrelix: renderer backend requested: software",
          "vantrelix: supersampling 2x (antialiasing on, texture filter nearest)"},
         {}, ""},
        {"settings.toml over game.toml, only for the keys it names", "renderer = \"software\"\nsupersampling = 2",
         "", "[video]\nsupersampling = 3\nantialiasing = false\n", {}, {},
         {"vantrelix: renderer backend requested: software",
          "vantrelix: supersampling 3x (antialiasing off, texture filter nearest)"},
         {}, ""},
        {"settings.toml's renderer over game.toml's", "renderer = \"software\"", "",
         "[video]\nrenderer = \"opengl\"\n", {}, {}, {"vantrelix: renderer backend requested: opengl"}, {}, ""},
        {"the command line over settings.toml", "", "", "[video]\nrenderer = \"opengl\"\n", {"--renderer", "software"},
         {}, {"vantrelix: renderer backend requested: software"}, {}, ""},
        {"a Vulkan choice the game does not offer", "", "", "[video]\nrenderer = \"vulkan\"\n", {}, {},
         {"vantrelix: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using OpenGL.",
          "vantrelix: renderer backend requested: opengl"},
         {}, ""},
        {"Vulkan from the command line", "", "", "", {"--renderer", "vulkan"}, {},
         {"vantrelix: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using OpenGL instead.",
          "vantrelix: renderer backend requested: opengl"},
         {}, ""},
        {"values mods own are forced off", "", "",
         "[video]\naspect_ratio = \"16:9\"\nframe_interpolation = true\nauto_skip_fmv = true\n", {}, {},
         {"vantrelix: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value",
          "vantrelix: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value",
          "vantrelix: widescreen is mod-owned on PSX; clamping display aspect 16:9 -> 4:3"},
         {}, ""},
        {"settings.toml turns geometry correction on", "", "", "[video]\ngeometry_correction = true\n", {}, {},
         {"vantrelix: geometry correction on, perspective texturing off (needs [video] supersampling >= 2 to be "
          "visible)"},
         {}, ""},
        {"the environment over settings.toml", "", "", "[video]\ngeometry_correction = true\n", {},
         {"PSX_GEOMETRY_CORRECTION=0"}, {},
         {"vantrelix: geometry correction on, perspective texturing off (needs [video] supersampling >= 2 to be "
          "visible)"},
         ""},
        {"game.toml idle skip", "", "idle_skip = true", "", {}, {}, {"vantrelix: idle_skip enabled"}, {}, ""},
        {"the environment over game.toml's idle skip", "", "idle_skip = true", "", {}, {"PSX_IDLE_SKIP=yes"},
         {"vantrelix: idle_skip disabled (environment override)"}, {}, ""},
        {"settings.toml's disc over game.toml's", "", "", "[disc]\npath = \"" + (discs / "demo.bin").string() + "\"\n",
         {}, {}, {}, {"vantrelix: disc region NTSC-U (serial SLUS-00000)"},
         "Disc Image Warning: The disc header is readable, but it does not contain the expected game ID SLUS-00000"},
        {"--disc over settings.toml's", "", "", "[disc]\npath = \"" + (discs / "demo.bin").string() + "\"\n",
         {"--disc", disc}, {}, {"vantrelix: disc region NTSC-U (serial SLUS-00000)"}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path work = app_.new_work_dir();
        write(work / "game.toml", game_toml("discs = [\"" + disc + "\"]",
                                            "[video]\n" + c.game_video + "\n[runtime]\n" + c.game_runtime + "\n"));
        fs::remove(app_.root() / "settings.toml");
        if (!c.settings.empty()) write(app_.root() / "settings.toml", c.settings);
        std::vector<std::string> args = {"--headless"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessRun r = app_.run(args, work, c.env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(lines_in_order(r.out, c.present));
        for (const std::string& l : c.absent) EXPECT_FALSE(has_line(r.out, l)) << l;
        if (!c.err.empty()) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
    }
}

TEST_F(Startup, EnvironmentSwitchesOfTheStopPathAndDiagnostics) {
    struct Case {
        std::vector<std::string> env;
        int status;
        bool completed;  // "execution completed" printed
        std::string out_line;
        std::string err_line;
    } cases[] = {
        {{"PSX_EXIT_HALT=0"}, 0, true, "", ""},
        {{"PSX_EXIT_HALT=1"}, 1, false, "",
         "vantrelix: fatal: top-level dispatch returned PC=0 (abnormal boot exit — inspect live)"},
        {{"PSX_DEVTRACE=1"}, 0, true, "vantrelix: device-event trace ARMED", ""},
        {{"PSX_PARITY_TRACE=1", "PSX_PARITY_WATCH=0x10,020,8"}, 0, true,
         "vantrelix: parity trace ARMED tcb=0xA000E35C trigger=0x800CD3F8 (3 watch)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.front());
        const ProcessRun r = app_.run({"--headless"}, {}, c.env);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(has_line(r.out, "vantrelix runtime: execution completed, PC=0x00000000"), c.completed);
        if (!c.out_line.empty()) {
            EXPECT_TRUE(has_line(r.out, c.out_line)) << r.out;
        }
        if (!c.err_line.empty()) {
            EXPECT_TRUE(has_line(r.err, c.err_line)) << r.err;
        }
        // The exit trace is written before the halt.
        EXPECT_TRUE(fs::exists(r.work / "psx_cps_exit_trace.json"));
    }
}

// In a child process: the runtime's entry with a stop request already pending. Ends the process
// at the first safe point of start-up, after the BIOS was read and before any guest code.
[[noreturn]] void stop_before_guest(int signo, const char* work) {
    if (chdir(work) != 0) std::_Exit(3);
    fs::create_directories("bios");
    fs::copy_file(vxtest::fixture("testbios.rom"), "bios/openbios.bin", fs::copy_options::overwrite_existing);
    std::remove("psx_last_run_report.json");
    psx_crash_trace_install_handlers();
    raise(signo);
    std::string state = work;
    char* argv[] = {const_cast<char*>("vantrelix"), const_cast<char*>("--headless"),
                    const_cast<char*>("--memcard-dir"), state.data(), nullptr};
    SDL_main(4, argv);
    std::_Exit(7);  // start-up went on past the request
}

TEST(StartupStop, AStopRequestBeforeTheGuestRunsEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string work = std::string(VX_TEST_WORK_DIR) + "/stop";
    struct Case {
        int signo;
        const char* origin;
    } cases[] = {{SIGINT, "sigint"}, {SIGTERM, "sigterm"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        fs::remove_all(work);
        fs::create_directories(work);
        EXPECT_EXIT(stop_before_guest(c.signo, work.c_str()), ::testing::ExitedWithCode(0), "stop requested");
        const std::string report = vxtest::read_text(work + "/psx_last_run_report.json");
        EXPECT_NE(report.find("\"reason\": \"atexit\""), std::string::npos) << report.substr(0, 300);
        EXPECT_NE(report.find(std::string("\"exit_origin\": \"") + c.origin + "\""), std::string::npos);
        EXPECT_NE(report.find("\"frame\": 0,"), std::string::npos);  // ended before the first vblank
    }
}

// In a child process: a windowed run's vblank seeing the window closed (an SDL quit event).
[[noreturn]] void close_window_at_vblank(const char* work) {
    if (chdir(work) != 0) std::_Exit(3);
    psx_crash_trace_install_handlers();
    SDL_setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) std::_Exit(4);
    g_headless = 0;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    sdl_vblank_present();
    std::_Exit(7);  // the tick went on
}

TEST(StartupStop, ClosingTheWindowShutsTheRuntimeDownAndExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string work = std::string(VX_TEST_WORK_DIR) + "/close";
    fs::remove_all(work);
    fs::create_directories(work);
    EXPECT_EXIT(close_window_at_vblank(work.c_str()), ::testing::ExitedWithCode(0), "");
    const std::string report = vxtest::read_text(work + "/psx_last_run_report.json");
    EXPECT_NE(report.find("\"exit_origin\": \"sdl_window_close\""), std::string::npos) << report.substr(0, 400);
}

}  // namespace
