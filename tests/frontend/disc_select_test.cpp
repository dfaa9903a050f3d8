// The launcher's disc step: normalisation (a cue sheet kept whole when it names several tracks),
// the serial expected of each file, validation verdicts and the order of the sources.
#include <gtest/gtest.h>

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
