/*
 * Checks how the text of a cue sheet becomes files, tracks and warnings. Each test makes small
 * files in a scratch directory, and parse_text writes the sheet beside them and reads it back,
 * because file names are resolved against the directory of the sheet. Most tests run a table of
 * short sheets and compare the resulting CueSheet field by field. Malformed input is expected to
 * show up as a missing track or file and a warning, while the sheet itself still counts as parsed.
 */
#include <gtest/gtest.h>

#include "disc/cue_sheet.h"
#include "disc_test_util.h"

namespace {

using namespace VantrelixV4;
namespace fs = std::filesystem;

// Each call overwrites the same game.cue, so a test can parse many sheets in one directory while
// the files they name stay in place.
CueSheet parse_text(const fs::path& dir, const std::string& text) {
    disctest::write_text(dir / "game.cue", text);
    return parse_cue_sheet(dir / "game.cue");
}

TEST(CueSheet, FileLineForms) {
    const fs::path dir = disctest::scratch_dir("cue_files");
    disctest::write_text(dir / "Game (Track 1).bin", "x");
    // The case of this name differs from the "game.bin" asked for below, so the reader has to find
    // it by a search that ignores case, even on a case-sensitive file system.
    disctest::write_text(dir / "Game.BIN", "x");
    disctest::write_text(dir / "plain.bin", "x");
    fs::create_directories(dir / "subdir");
    disctest::write_text(dir / "subdir" / "game.bin", "x");
    // A directory with a fitting name must be reported as not existing, since no sectors can be
    // read from it.
    fs::create_directories(dir / "adir.bin");
    const std::string abs = (dir / "plain.bin").string();

    // One FILE line and what it should yield. `name` is the text as written in the sheet, while
    // `path` is what it resolves to on disk, so the two differ for backslashes and for letter
    // case.
    struct Case {
        const char* line;
        const char* name;       // nullptr: the line adds no file
        fs::path path;
        bool binary, exists;
    };
    const Case cases[] = {
        {"FILE \"Game (Track 1).bin\" BINARY", "Game (Track 1).bin", dir / "Game (Track 1).bin", true, true},
        {"file \"Game (Track 1).bin\" binary", "Game (Track 1).bin", dir / "Game (Track 1).bin", true, true},
        {"FILE game.bin WAVE", "game.bin", dir / "Game.BIN", false, true},  // other case on disk
        {"FILE plain.bin BINARY\r", "plain.bin", dir / "plain.bin", true, true},
        {"FILE \"subdir\\game.bin\" BINARY", "subdir\\game.bin", dir / "subdir" / "game.bin", true, true},
        {"FILE \"missing.bin\" BINARY", "missing.bin", dir / "missing.bin", true, false},
        {"FILE \"adir.bin\" BINARY", "adir.bin", dir / "adir.bin", true, false},  // a directory
        {"FILE \"plain.bin\" BINARYX", "plain.bin", dir / "plain.bin", false, true},
        {"FILE \"plain.bin\"", "plain.bin", dir / "plain.bin", false, true},  // no type
        {"REM comment FILE \"plain.bin\" BINARY", "plain.bin", dir / "plain.bin", true, true},
        {"FILE \"unclosed.bin BINARY", nullptr, {}, false, false},
        {"FILE \"\" BINARY", nullptr, {}, false, false},
        {"FILE", nullptr, {}, false, false},
        // FILE inside another word still makes a FILE line, never a TRACK line.
        {"REM PROFILE TRACK 01 AUDIO", "TRACK", dir / "TRACK", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The added newline turns the case ending in \r into a CRLF line, whose \r must not become
        // part of the type word.
        const CueSheet s = parse_text(dir, std::string(c.line) + "\n");
        // Even a line that adds no file leaves the sheet parsed; `parsed` tells that the sheet
        // could be read, not that its lines were good.
        EXPECT_TRUE(s.parsed);
        EXPECT_TRUE(s.tracks.empty());
        if (!c.name) {
            EXPECT_TRUE(s.files.empty());
            continue;
        }
        // ASSERT rather than EXPECT, because files[0] below would be out of bounds on an empty
        // list.
        ASSERT_EQ(s.files.size(), 1u);
        EXPECT_EQ(s.files[0].name, c.name);
        EXPECT_EQ(s.files[0].path, c.path);
        // Only the whole word BINARY, in either case, counts: BINARYX, WAVE and a missing type all
        // give false.
        EXPECT_EQ(s.files[0].binary, c.binary);
        EXPECT_EQ(s.files[0].exists, c.exists);
    }
    // Absolute names are used as written.
    const CueSheet s = parse_text(dir, "FILE \"" + abs + "\" BINARY\n");
    ASSERT_EQ(s.files.size(), 1u);
    EXPECT_EQ(s.files[0].path, fs::path(abs));
    EXPECT_TRUE(s.files[0].exists);
}

TEST(CueSheet, TracksAndIndexes) {
    const fs::path dir = disctest::scratch_dir("cue_tracks");
    disctest::write_text(dir / "a.bin", "x");
    disctest::write_text(dir / "b.bin", "x");
    const CueSheet s = parse_text(dir,
                                  "  TRACK 09 MODE2/2352\n"        // before any FILE: dropped
                                  "    INDEX 01 00:00:00\n"
                                  "FILE \"a.bin\" BINARY\n"
                                  "  TRACK 01 MODE2/2352\n"
                                  "    PREGAP 00:02:00\n"
                                  "    INDEX 01 00:00:00\n"
                                  "    INDEX 01 00:09:00\n"        // a second INDEX 01 is ignored
                                  "  TRACK 05 AUDIO\n"             // never reaches INDEX 01
                                  "    INDEX 00 00:01:00\n"
                                  "FILE \"b.bin\" BINARY\n"
                                  "  TRACK 02 AUDIO\n"
                                  "    FLAGS DCP\n"
                                  "    INDEX 00 03:10:20\n"
                                  "    INDEX 02 03:11:00\n"        // other index numbers are ignored
                                  "    INDEX 01 03:12:20\n"
                                  "  TRACK 00 MODE1/2048\n"        // number 0 never gets indexes
                                  "    INDEX 01 00:00:00\n"
                                  "  track 03 mode1/2352\n"
                                  "    index 01 00:00:01\n");
    ASSERT_TRUE(s.parsed);
    ASSERT_EQ(s.files.size(), 2u);
    // Of the six TRACK lines only 01, 02 and 03 remain: 09 comes before any FILE, 05 never gets an
    // INDEX 01 and 00 is not a valid number.
    ASSERT_EQ(s.tracks.size(), 3u);
    const CueTrack& t1 = s.tracks[0];
    EXPECT_EQ(t1.number, 1);
    EXPECT_FALSE(t1.audio);
    EXPECT_EQ(t1.file_index, 0u);
    // Stays 0 because the later INDEX 01 at 00:09:00 must not replace the first, and because
    // PREGAP does not move the position within the file.
    EXPECT_EQ(t1.index01, 0);
    EXPECT_FALSE(t1.has_index00);
    const CueTrack& t2 = s.tracks[1];
    EXPECT_EQ(t2.number, 2);
    EXPECT_TRUE(t2.audio);
    // A track belongs to the latest FILE line above it, counted from 0, so b.bin is 1.
    EXPECT_EQ(t2.file_index, 1u);
    // Positions are frames at 75 a second: 03:10:20 is (3 * 60 + 10) * 75 + 20 = 14270, and
    // 03:12:20 is 150 frames later, 14420.
    EXPECT_EQ(t2.index00, 14270);
    EXPECT_EQ(t2.index01, 14420);
    EXPECT_TRUE(t2.has_index00);
    EXPECT_EQ(s.tracks[2].number, 3);
    EXPECT_EQ(s.tracks[2].index01, 1);
    EXPECT_FALSE(s.tracks[2].has_index00);  // TRACK forgets an earlier INDEX 00
    EXPECT_TRUE(s.usable());
}

// Numbers are read as scanf's %d would read them, but a number too large for an int, a negative
// position or a position of more frames than an int holds makes the line malformed (skipped), never
// a wrapped or undefined value.
TEST(CueSheet, OutOfRangeNumbersMakeTheLineMalformed) {
    const fs::path dir = disctest::scratch_dir("cue_numbers");
    disctest::write_text(dir / "a.bin", "x");
    // A TRACK line and an INDEX line parsed together. Some numbers are chosen so that a 32-bit
    // wrap would look valid: 4294967297 would become 1 and 4294967296 would become 0. A sign and
    // blanks before a number are accepted as scanf does, but a blank before the colon is not. The
    // limit is (477218 * 60 + 35) * 75 + 22 = 2147483647, and one frame more must fail.
    struct Case {
        const char* track;  // the TRACK line
        const char* index;  // the INDEX line
        int index01;        // -1: no track recorded
    } cases[] = {
        {"TRACK 01 MODE1/2352", "INDEX 01 00:02:00", 150},
        {"TRACK 01 MODE1/2352", "INDEX 01 0:2:0", 150},
        {"TRACK 01 MODE1/2352", "INDEX +01 00: 02:00", 150},
        {"TRACK 01 MODE1/2352", "INDEX 01 477218:35:22", 2147483647},  // the last frame an int holds
        {"TRACK 01 MODE1/2352", "INDEX 01 477218:35:23", -1},
        {"TRACK 01 MODE1/2352", "INDEX 01 99999999:00:00", -1},
        {"TRACK 01 MODE1/2352", "INDEX 01 00:00:99999999999", -1},
        {"TRACK 01 MODE1/2352", "INDEX 01 00:4294967296:00", -1},
        {"TRACK 01 MODE1/2352", "INDEX 01 -1:00:00", -1},
        {"TRACK 01 MODE1/2352", "INDEX 01 00:-75:00", -1},
        {"TRACK 01 MODE1/2352", "INDEX 01 00 :02:00", -1},
        {"TRACK 01 MODE1/2352", "INDEX 4294967297 00:00:00", -1},
        {"TRACK 4294967297 MODE1/2352", "INDEX 01 00:00:00", -1},
        {"TRACK 99999999999999999999 AUDIO", "INDEX 01 00:00:00", -1},
        // Read without overflow, and then left out: a CD numbers its tracks 01 to 99.
        {"TRACK 2147483647 MODE1/2352", "INDEX 01 00:00:00", -1},
        {"TRACK 99 MODE1/2352", "INDEX 01 00:00:00", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.track) + " / " + c.index);
        const CueSheet s = parse_text(dir, std::string("FILE a.bin BINARY\n") + c.track + "\n" + c.index + "\n");
        // A rejected INDEX line leaves its track without an INDEX 01, and such a track is not
        // recorded, so both kinds of bad line show up as an empty list.
        if (c.index01 < 0) {
            EXPECT_TRUE(s.tracks.empty());
            continue;
        }
        ASSERT_EQ(s.tracks.size(), 1u);
        EXPECT_EQ(s.tracks[0].index01, c.index01);
    }
}

// Every line the reader passes over or reads in a way of its own is named, with the sheet's path,
// the line, what is wrong and what is done with it; the tracks that remain are as the rules say.
TEST(CueSheet, MalformedLinesAreNamed) {
    const fs::path dir = disctest::scratch_dir("cue_warnings");
    disctest::write_text(dir / "a.bin", "x");
    // Warnings start with the full path of the sheet and a colon, so the table holds only the part
    // from the line number on.
    const std::string at = (dir / "game.cue").string() + ":";
    struct Case {
        const char* what;
        std::string text;                   // after a first line "FILE a.bin BINARY"
        std::vector<int> tracks;            // the numbers of the tracks recorded
        std::vector<std::string> warnings;  // after "<path>:"
    } cases[] = {
        {"a well-formed sheet says nothing",
         "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 00 00:10:00\n"
         "INDEX 01 00:12:00\nINDEX 02 00:13:00\nREM any FILE-less remark\n",
         {1, 2}, {}},
        {"TRACK 0", "TRACK 00 MODE1/2048\nINDEX 01 00:00:00\n", {},
         {"2: TRACK 00 is not a track number (01 to 99); the track is left out"}},
        {"TRACK 100", "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 100 AUDIO\nINDEX 01 00:10:00\n", {1},
         {"4: TRACK 100 is not a track number (01 to 99); the track is left out"}},
        {"a negative number", "TRACK -1 AUDIO\nINDEX 01 00:00:00\n", {},
         {"2: TRACK -1 is not a track number (01 to 99); the track is left out"}},
        {"an unknown mode", "TRACK 01 MODE3/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIOX\nINDEX 01 00:09:00\n", {1, 2},
         {"2: TRACK 01 has the unknown mode \"MODE3/2352\"; it is read as a data track whose sector size its file "
          "tells",
          "4: TRACK 02 has the unknown mode \"AUDIOX\"; it is read as an audio track whose sector size its file tells"}},
        {"a TRACK line without its mode", "TRACK 01 MODE2/2352\nTRACK 02\nINDEX 01 00:00:00\n", {1},
         {"3: a TRACK line needs a track number and a mode; the line is ignored"}},
        {"a TRACK that never reaches INDEX 01",
         "TRACK 01 MODE2/2352\nINDEX 00 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:05:00\nTRACK 03 AUDIO\n", {2},
         {"2: TRACK 01 has no INDEX 01; the track is left out", "6: TRACK 03 has no INDEX 01; the track is left out"}},
        {"malformed INDEX lines", "TRACK 01 MODE2/2352\nINDEX 01\nINDEX 01 00:-1:00\nINDEX 01 00:00:00\n", {1},
         {"3: an INDEX line needs an index number and a position MM:SS:FF; the line is ignored",
          "4: an INDEX line needs an index number and a position MM:SS:FF; the line is ignored"}},
        {"a second INDEX 01", "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nINDEX 01 00:09:00\n", {1},
         {"4: TRACK 01 already has its INDEX 01; this INDEX line is ignored"}},
        {"an INDEX before any TRACK", "INDEX 01 00:00:00\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", {1},
         {"2: an INDEX line before any TRACK line; the line is ignored"}},
        {"a FILE line without a name", "FILE\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", {1},
         {"2: a FILE line without a file name; the line is ignored"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CueSheet s = parse_text(dir, "FILE a.bin BINARY\n" + c.text);
        std::vector<int> numbers;
        for (const CueTrack& t : s.tracks) numbers.push_back(t.number);
        // The track list is checked beside the warnings because some warnings drop the track and
        // others do not: an unknown mode is still recorded, a number outside 01 to 99 is not.
        EXPECT_EQ(numbers, c.tracks);
        std::vector<std::string> want;
        for (const std::string& w : c.warnings) want.push_back(at + w);
        // Whole lists are compared, so an extra warning, a missing one or a changed order fails,
        // and the well-formed case proves that nothing is reported.
        EXPECT_EQ(s.warnings, want);
    }
    // A track before any FILE line: its INDEX is ignored, and the track is left out.
    const CueSheet early = parse_text(dir, "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE a.bin BINARY\n");
    EXPECT_TRUE(early.tracks.empty());
    EXPECT_EQ(early.warnings, (std::vector<std::string>{at + "2: an INDEX line before any FILE line; the line is ignored",
                                                         at + "1: TRACK 01 has no INDEX 01; the track is left out"}));
}

// The mode of a track gives the size of its sectors, and the line of its INDEX 01 is kept for
// the reader's messages.
TEST(CueSheet, ModeSectorSizeAndLine) {
    const fs::path dir = disctest::scratch_dir("cue_modes");
    disctest::write_text(dir / "a.bin", "x");
    // Each mode with its expected sector size. The size normally follows the slash; AUDIO and CDG
    // have none and get fixed sizes, CDG being 2352 plus 96 subcode bytes. 0 marks an unknown
    // mode, whose size has to come from the file, even when a number follows the slash as in
    // MODE9/2352.
    const std::pair<const char*, int> cases[] = {
        {"AUDIO", 2352},      {"MODE1/2048", 2048}, {"MODE1/2352", 2352}, {"MODE2/2352", 2352}, {"mode2/2352", 2352},
        {"MODE2/2336", 2336}, {"CDG", 2448},        {"CDI/2352", 2352},   {"MODE2/2048", 2048}, {"MODE9/2352", 0},
    };
    for (const auto& [mode, bytes] : cases) {
        SCOPED_TRACE(mode);
        const CueSheet s = parse_text(dir, std::string("FILE a.bin BINARY\n  TRACK 01 ") + mode + "\n\n  INDEX 01 00:00:00\n");
        ASSERT_EQ(s.tracks.size(), 1u);
        EXPECT_EQ(s.tracks[0].sector_bytes, bytes);
        // The mode is stored in upper case however the sheet spells it, so "mode2/2352" reads back
        // as "MODE2/2352".
        EXPECT_EQ(s.tracks[0].mode, upper_ascii(mode));
        EXPECT_EQ(s.tracks[0].line, 4);
    }
}

TEST(CueSheet, Queries) {
    const fs::path dir = disctest::scratch_dir("cue_queries");
    disctest::write_text(dir / "a.bin", "x");
    disctest::write_text(dir / "b.bin", "x");
    const std::string audio_then_data = "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                        "FILE b.bin BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n";
    // The index is that of the file holding the data track, here the second one, not simply the
    // first file of the sheet.
    EXPECT_EQ(parse_text(dir, audio_then_data).data_file_index(), 1u);
    // With audio tracks only the answer falls back to 0, so 0 alone does not prove that the sheet
    // has a data track.
    EXPECT_EQ(parse_text(dir, "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n").data_file_index(), 0u);

    EXPECT_FALSE(parse_text(dir, "").usable());  // no file
    // No c.bin was created in this test, and the sheet has no track either.
    EXPECT_FALSE(parse_text(dir, "FILE c.bin BINARY\n").usable());
    const CueSheet wave = parse_text(dir, "FILE a.bin BINARY\nFILE b.bin WAVE\n");
    EXPECT_FALSE(wave.usable());
    // One WAVE file is enough to set this, although the file before it is BINARY.
    EXPECT_TRUE(wave.has_non_binary_file());

    // A sheet that cannot be opened is reported in the result and not thrown: parsed is false,
    // read_failure holds the reason and the lists stay empty, so callers should look at parsed
    // first.
    const CueSheet missing = parse_cue_sheet(dir / "nope.cue");
    EXPECT_FALSE(missing.parsed);
    EXPECT_EQ(missing.read_failure, "no such file");
    EXPECT_TRUE(missing.files.empty());
    EXPECT_FALSE(missing.usable());
}

TEST(CueSheet, ExtensionTest) {
    EXPECT_TRUE(path_has_extension_ci("game.CUE", ".cue"));
    // The dot in the directory name must not be taken for the start of the extension.
    EXPECT_TRUE(path_has_extension_ci("dir.d/Game.Cue", ".cue"));
    EXPECT_FALSE(path_has_extension_ci("game.cue.bak", ".cue"));
    // A name that is nothing but ".cue" has no extension, the same rule std::filesystem::path
    // follows for names with a leading dot.
    EXPECT_FALSE(path_has_extension_ci(".cue", ".cue"));
    EXPECT_FALSE(path_has_extension_ci("game.cu", ".cue"));
    EXPECT_FALSE(path_has_extension_ci("game", ".cue"));
}

}  // namespace
