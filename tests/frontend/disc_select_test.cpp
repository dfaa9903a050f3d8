// The launcher's disc step: normalisation (a cue sheet kept whole when it names several tracks),
// the serial expected of each file, validation verdicts and the order of the sources.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "frontend/disc_select.h"
#include "frontend/frontend_settings.h"
#include "core/host_state.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// A file of the fixture disc `disc` (built in tests/fixtures).
std::string disc_fixture(const std::string& name, const std::string& disc = "") {
    return vxtest::fixture("disc/" + (disc.empty() ? fs::path(name).stem().string() : disc) + "/" + name);
}

class DiscStep : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
        g_headless = 1;
        g_disc_serials.clear();
    }
    void TearDown() override {
        g_disc_serials.clear();
        g_headless = 0;
        fs::current_path(previous_);
    }
    fs::path abs(const std::string& name) const { return fs::path(dir_.path()) / name; }
    void copy(const std::string& from, const std::string& to) { fs::copy_file(from, to); }

    vxtest::ScratchDir dir_;
    fs::path previous_;
    char short_sync_[12] = {};
};

TEST_F(DiscStep, ACueSheetGivesWayToItsBinOnlyWhenItNamesOneTrack) {
    copy(disc_fixture("vxone.cue"), "game.cue");
    copy(disc_fixture("vxone.bin"), "game.bin");
    std::ofstream("lonely.cue") << "FILE \"lonely.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    fs::create_directories("upper");
    copy(disc_fixture("vxone.cue"), "upper/GAME.CUE");
    copy(disc_fixture("vxone.bin"), "upper/GAME.BIN");
    // Two tracks in one file, and two files: replacing the sheet would drop the audio track.
    std::ofstream("multi.cue") << "FILE \"multi.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                  "  TRACK 02 AUDIO\n    INDEX 01 00:10:00\n";
    std::ofstream("multi.bin") << "x";
    for (const char* f : {"vxtest.cue", "vxtest.bin", "vxtest_track02.bin"}) copy(disc_fixture(f, "vxtest"), f);
    const std::pair<const char*, fs::path> cases[] = {
        {"game.cue", abs("game.bin")},        {"upper/GAME.CUE", abs("upper/GAME.BIN")},
        {"lonely.cue", abs("lonely.cue")},    {"multi.cue", abs("multi.cue")},
        {"vxtest.cue", abs("vxtest.cue")},    {"game.bin", abs("game.bin")},
        {"missing.iso", abs("missing.iso")},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_disc_path_for_launch(in), out) << in;
}

TEST_F(DiscStep, ExpectedSerialPerFile) {
    EXPECT_EQ(expected_serial_for_disc("/x/disc2.bin", "SLUS-00000"), "SLUS-00000");
    g_disc_serials = {{"DISC1", "SLUS-00001"}, {"DISC2", "SLUS-00002"}};
    EXPECT_EQ(expected_serial_for_disc("/x/disc2.bin", "SLUS-00000"), "SLUS-00002");
    EXPECT_EQ(expected_serial_for_disc("/x/Disc1.cue", "SLUS-00000"), "SLUS-00001");
    EXPECT_EQ(expected_serial_for_disc("/x/other.bin", "SLUS-00000"), "");  // not listed: not checked
}

TEST_F(DiscStep, ValidationRefusesOnlyWhatCannotBeOpened) {
    copy(disc_fixture("vxone.bin"), "vxone.bin");
    std::ofstream("noise.iso") << std::string(2048 * 20, 'N');
    struct Case {
        std::string path;
        std::string serial;
        bool accepted;
        std::string err_start;  // "" when silent
    } cases[] = {
        {"vxone.bin", "SLUS-00000", true, ""},
        {"vxone.bin", "", true, ""},
        {"vxone.bin", "slus-99999", true,
         "Disc Image Warning: The disc header is readable, but it does not contain the expected game ID SLUS-99999 "
         "in the early disc metadata.\n\nThis may be the wrong game or a corrupt image. The runtime will try to run "
         "it anyway.\n"},
        {"noise.iso", "", true, "Disc Image Warning: "},
        {"missing.bin", "", false, "Disc Image Not Found: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.serial);
        testing::internal::CaptureStderr();
        EXPECT_EQ(validate_disc_for_launch(abs(c.path), c.serial), c.accepted);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.substr(0, c.err_start.size()), c.err_start);
        if (c.err_start.empty()) {
            EXPECT_EQ(err, "");
        }
        if (!c.accepted) {
            EXPECT_EQ(err, "Disc Image Not Found: not found: " + abs(c.path).string() + "\n");
        }
    }
}

// A file that is no disc image is refused at once, saying what it is, instead of being warned about
// as a disc without a header and then failing to mount; what the reader notes about an image it
// opens is printed before the verdict.
TEST_F(DiscStep, ValidationSaysWhatIsNoDiscImage) {
    fs::create_directories("folder.bin");
    std::ofstream("empty.bin").close();
    std::ofstream("notes.txt") << "a shopping list\n";
    std::ofstream("notes.cue") << "FILE\n";
    std::ofstream("short.bin") << std::string(2048, 'x');  // one 2,048-byte sector, but raw by its first bytes
    std::vector<uint8_t> raw = vxtest::read_file(disc_fixture("vxone.bin"));
    std::memcpy(short_sync_, raw.data(), sizeof short_sync_);
    std::fstream("short.bin", std::ios::in | std::ios::out | std::ios::binary).write(short_sync_, sizeof short_sync_);
    raw.resize(raw.size() + 16, 0);
    vxtest::write_file(abs("tail.bin").string(), raw);
    vxtest::write_file(abs("cued.bin").string(), raw);
    std::ofstream("cued.cue") << "FILE \"cued.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                 "  TRACK 00 AUDIO\n    INDEX 01 00:01:00\n";
    auto tail = [&](const char* file) {
        return "vantrelix: " + abs(file).string() +
               " ends in 16 bytes that make no whole 2,352-byte sector; they are ignored\n";
    };
    auto refused = [&](const char* file, const std::string& why) {
        return "Disc Image Not Found: " + why + "\n\nSelected path:\n" + abs(file).string() + "\n";
    };
    struct Case {
        const char* path;
        bool accepted;
        std::string err;
    } cases[] = {
        {"folder.bin", false, refused("folder.bin", "The selected path is a folder, not a disc image.")},
        {"empty.bin", false, refused("empty.bin", "The file is empty (0 bytes), not a disc image.")},
        {"notes.txt", false,
         refused("notes.txt", "The file is no disc image of a known format: it is not a cue sheet or a CHD, does not "
                              "begin like a raw CD image (the sync pattern of a sector), holds no ISO 9660 volume "
                              "descriptor, and its 16 bytes are no whole number of 2,048- or 2,352-byte sectors.")},
        {"notes.cue", false, refused("notes.cue", "The cue sheet \"notes.cue\" names no FILE.")},
        {"short.bin", false,
         refused("short.bin", "The disc image cannot be read: " + abs("short.bin").string() +
                                  " is 2048 bytes, too small to hold one CD sector (2,352 bytes, as its sync pattern "
                                  "says).")},
        {"tail.bin", true, tail("tail.bin")},
        {"cued.cue", true,
         "vantrelix: " + abs("cued.cue").string() +
             ":4: TRACK 00 is not a track number (01 to 99); the track is left out\n" + tail("cued.bin")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStderr();
        EXPECT_EQ(validate_disc_for_launch(abs(c.path), ""), c.accepted);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }

    // From the command line a refusal ends the run, and says so; a path with nothing at it does not.
    const std::pair<const char*, bool> cli[] = {{"notes.txt", true}, {"missing.bin", false}, {"tail.bin", false}};
    for (const auto& [file, ends] : cli) {
        SCOPED_TRACE(file);
        bool run_ends = !ends;
        testing::internal::CaptureStderr();
        resolve_disc_for_runtime({}, file, "", nullptr, &run_ends);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(run_ends, ends);
        EXPECT_EQ(err.size() >= 16 && err.compare(err.size() - 16, 16, "\n\nThe run ends.\n") == 0, ends) << err;
    }
}

TEST_F(DiscStep, SourcesInOrder) {
    copy(disc_fixture("vxone.bin"), "vxone.bin");
    copy(disc_fixture("vxone.cue"), "vxone.cue");
    auto run = [](const fs::path& configured, const char* cli, fs::path& result) {
        testing::internal::CaptureStderr();
        result = resolve_disc_for_runtime(configured, cli, "SLUS-00000", nullptr);
        return testing::internal::GetCapturedStderr();
    };
    fs::path result;
    // The command line is final: taken relative to the working directory, or nothing at all.
    EXPECT_EQ(run("missing.cue", "vxone.cue", result), "");
    EXPECT_EQ(result, abs("vxone.bin"));
    EXPECT_EQ(run("vxone.cue", "missing.cue", result).rfind("Disc Image Not Found: ", 0), 0u);
    EXPECT_EQ(result, fs::path());
    // A configured path that is found is used; one that is not falls through to the dialog.
    EXPECT_EQ(run("vxone.cue", nullptr, result), "");
    EXPECT_EQ(result, abs("vxone.bin"));
    // Headless, no window is announced: the step says what to type instead.
    const std::string err = run("missing.cue", nullptr, result);
    EXPECT_EQ(err.find("In the next window"), std::string::npos) << err;
    EXPECT_EQ(err.rfind("vantrelix: headless — cannot prompt for 'Vantrelix — Step 2 of 2: select Vantrelix disc image "
                       "(.cue / .bin / .img / .iso / .car / .chd)'.\n  Supply it on the command line:  --disc <path>", 0),
              0u)
        << err;
    EXPECT_EQ(result, fs::path());
}

}  // namespace
