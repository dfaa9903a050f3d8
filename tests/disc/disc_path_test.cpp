/*
 * Checks how resolve_disc_path turns the file a user picked into a path to mount and a path
 * holding the data track. A picked image is switched to a cue sheet that names it, provided the
 * sheet's files are all present; a picked sheet that cannot be used falls back to one readable
 * image, or is returned unchanged with a notice saying why. Each test lays out its own scratch
 * directory first, because the result depends on which files lie next to each other.
 */
#include <gtest/gtest.h>

#include "disc/disc_path.h"
#include "disc_test_util.h"

namespace {

namespace fs = std::filesystem;
using VantrelixV4::DiscPathResolution;
using VantrelixV4::resolve_disc_path;

// The content is a placeholder. Resolution goes by names, sheets and the presence of files, so no
// valid sectors are needed.
void touch(const fs::path& p) { disctest::write_text(p, "data"); }

// Makes one FILE with one track, and joined results form a sheet with several files. The zero
// before the track number is fixed, so `track` must be a single digit.
std::string file_entry(const std::string& name, int track, bool audio) {
    return "FILE \"" + name + "\" BINARY\n  TRACK 0" + std::to_string(track) + (audio ? " AUDIO\n" : " MODE2/2352\n") +
           "    INDEX 01 00:00:00\n";
}

TEST(DiscPath, ImagePickedIsUpgradedToItsCueSheet) {
    const fs::path dir = disctest::scratch_dir("path_upgrade");
    for (const char* f : {"game.bin", "game (Track 2).bin", "game (Track 3).bin"}) touch(dir / f);
    disctest::write_text(dir / "game.cue", file_entry("game.bin", 1, false) + file_entry("game (Track 2).bin", 2, true) +
                                               file_entry("game (Track 3).bin", 3, true));
    const DiscPathResolution r = resolve_disc_path(dir / "game.bin");
    EXPECT_EQ(r.requested, dir / "game.bin");
    EXPECT_EQ(r.mount_path, dir / "game.cue");
    EXPECT_EQ(r.data_path, dir / "game.bin");
    EXPECT_TRUE(r.mounted_cue);
    EXPECT_TRUE(r.cue_upgraded);
    EXPECT_FALSE(r.cue_fallback);
    // The count comes from the sheet's tracks. The notice is expected when the switch gains tracks
    // over the picked file.
    EXPECT_EQ(r.notice, "Mounting \"game.cue\" instead of \"game.bin\" so the disc's 3 tracks (including CD audio) "
                        "are available.");

    // An audio track's file picked: the sheet is mounted and the data track's file is the data.
    const DiscPathResolution audio = resolve_disc_path(dir / "game (Track 2).bin");
    // The data path is not the picked file here: mounting needs the sheet, while reading the file
    // system needs the data track.
    EXPECT_EQ(audio.mount_path, dir / "game.cue");
    EXPECT_EQ(audio.data_path, dir / "game.bin");
    EXPECT_TRUE(audio.cue_upgraded);
}

TEST(DiscPath, OneTrackSheetAndDirectoryScan) {
    const fs::path dir = disctest::scratch_dir("path_scan");
    touch(dir / "track01.bin");
    touch(dir / "single.iso");
    disctest::write_text(dir / "album.cue", file_entry("track01.bin", 1, false));
    disctest::write_text(dir / "single.cue", file_entry("single.iso", 1, false));
    // No sheet shares the stem track01, so album.cue can be found only by looking through the
    // directory for a sheet that names the file. single.cue lies there too and must not be taken.
    const DiscPathResolution scanned = resolve_disc_path(dir / "track01.bin");
    EXPECT_EQ(scanned.mount_path, dir / "album.cue");
    EXPECT_TRUE(scanned.cue_upgraded);
    EXPECT_EQ(scanned.notice, "");  // one track: a silent switch
    const DiscPathResolution single = resolve_disc_path(dir / "single.iso");
    EXPECT_EQ(single.mount_path, dir / "single.cue");
    EXPECT_EQ(single.notice, "");
}

TEST(DiscPath, UnusableSheetDoesNotOwnItsImage) {
    const fs::path dir = disctest::scratch_dir("path_unusable");
    touch(dir / "game.bin");
    // One missing file is enough to rule the sheet out. The image is then mounted as it is, with
    // no notice, since the user never asked for the sheet.
    disctest::write_text(dir / "game.cue", file_entry("game.bin", 1, false) + file_entry("gone.bin", 2, true));
    const DiscPathResolution r = resolve_disc_path(dir / "game.bin");
    EXPECT_EQ(r.mount_path, dir / "game.bin");
    EXPECT_EQ(r.data_path, dir / "game.bin");
    EXPECT_FALSE(r.mounted_cue || r.cue_upgraded || r.cue_fallback);
    EXPECT_EQ(r.notice, "");
}

TEST(DiscPath, CueSheetPicked) {
    const fs::path dir = disctest::scratch_dir("path_cue");
    touch(dir / "game.bin");
    touch(dir / "audio.bin");
    // The audio file comes first on purpose: the data path must follow the first data track, not
    // the first FILE.
    disctest::write_text(dir / "ok.cue", file_entry("audio.bin", 1, true) + file_entry("game.bin", 2, false));
    disctest::write_text(dir / "game.cue", file_entry("game.bin", 1, false) + file_entry("gone.bin", 2, true));
    disctest::write_text(dir / "wave.cue", "FILE \"song.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    // Neither file exists, so there is nothing to fall back to, unlike game.cue, which still has
    // game.bin.
    disctest::write_text(dir / "two.cue", file_entry("a.bin", 1, false) + file_entry("b.bin", 2, true));
    disctest::write_text(dir / "empty.cue", "REM nothing here\n");
    // A fallback names the files the sheet misses and the one file that is read instead.
    const std::string only = "; only ";
    const std::string audio_lost = " can be read, without the CD audio tracks the cue describes.";

    struct Case {
        const char* pick;
        fs::path mount, data;
        bool mounted_cue, fallback;
        std::string notice;
    };
    // These rows rely on no image sharing a stem with wave.cue or absent.cue yet. Such images are
    // created after the loop, and creating them earlier would turn both rows into fallbacks.
    const Case cases[] = {
        {"ok.cue", dir / "ok.cue", dir / "game.bin", true, false, ""},
        {"game.cue", dir / "game.bin", dir / "game.bin", false, true,
         "The cue sheet \"game.cue\" names files that are not next to it: \"gone.bin\"" + only + "\"game.bin\"" +
             audio_lost},
        {"wave.cue", dir / "wave.cue", dir / "wave.cue", false, false,
         "The cue sheet \"wave.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
         "geometry and cannot be mounted."},
        {"two.cue", dir / "two.cue", dir / "two.cue", false, false,
         "The cue sheet \"two.cue\" references files that are not next to it: \"a.bin\", \"b.bin\"."},
        {"empty.cue", dir / "empty.cue", dir / "empty.cue", false, false, "The cue sheet \"empty.cue\" names no FILE."},
        {"absent.cue", dir / "absent.cue", dir / "absent.cue", false, false, "The cue sheet \"absent.cue\" could not be read: no such file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pick);
        const DiscPathResolution r = resolve_disc_path(dir / c.pick);
        EXPECT_EQ(r.mount_path, c.mount);
        EXPECT_EQ(r.data_path, c.data);
        EXPECT_EQ(r.mounted_cue, c.mounted_cue);
        EXPECT_EQ(r.cue_fallback, c.fallback);
        // An upgrade means going from an image to a sheet, so it stays false when the pick was a
        // sheet already.
        EXPECT_FALSE(r.cue_upgraded);
        EXPECT_EQ(r.notice, c.notice);
    }

    // A same-stem image beside an unusable or missing sheet is the fallback, found also when its
    // extension is in another case.
    touch(dir / "wave.BIN");
    touch(dir / "absent.img");
    // Once a fallback exists, the notice changes from the unsupported WAVE payload to the missing
    // song.wav and the image read in its place.
    const DiscPathResolution wave = resolve_disc_path(dir / "wave.cue");
    EXPECT_EQ(wave.mount_path, dir / "wave.BIN");
    EXPECT_TRUE(wave.cue_fallback);
    EXPECT_EQ(wave.notice, "The cue sheet \"wave.cue\" names files that are not next to it: \"song.wav\"" + only +
                               "\"wave.BIN\"" + audio_lost);
    const DiscPathResolution absent = resolve_disc_path(dir / "absent.cue");
    EXPECT_EQ(absent.mount_path, dir / "absent.img");
    EXPECT_TRUE(absent.cue_fallback);
}

TEST(DiscPath, OtherPaths) {
    const fs::path dir = disctest::scratch_dir("path_other");
    touch(dir / "game.bin");
    // The mixed-case extension must still be recognised as a cue sheet.
    disctest::write_text(dir / "game.Cue", file_entry("game.bin", 1, false));
    touch(dir / "game.CHD");
    touch(dir / "game.mdf");
    const DiscPathResolution cue = resolve_disc_path(dir / "game.Cue");
    EXPECT_TRUE(cue.mounted_cue);
    // The first two share the sheet's stem but are not named in it, so they must not be upgraded.
    // The last does not exist and still passes through unchanged without a notice.
    for (const char* name : {"game.CHD", "game.mdf", "game"}) {
        SCOPED_TRACE(name);
        const DiscPathResolution r = resolve_disc_path(dir / name);
        EXPECT_EQ(r.mount_path, dir / name);
        EXPECT_EQ(r.data_path, dir / name);
        EXPECT_FALSE(r.mounted_cue || r.cue_upgraded || r.cue_fallback);
        EXPECT_EQ(r.notice, "");
    }
    // An empty pick must stay empty. Made absolute, it would turn into the working directory.
    const DiscPathResolution empty = resolve_disc_path("");
    EXPECT_TRUE(empty.requested.empty());
    EXPECT_TRUE(empty.mount_path.empty());
    EXPECT_EQ(empty.notice, "");

    // Relative picks are made absolute against the working directory.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    const DiscPathResolution rel = resolve_disc_path("game.bin");
    // The working directory belongs to the whole process, so it is put back before the checks and
    // later tests do not run inside the scratch directory.
    fs::current_path(cwd);
    EXPECT_EQ(rel.requested, dir / "game.bin");
    EXPECT_EQ(rel.mount_path, dir / "game.Cue");
}

}  // namespace
