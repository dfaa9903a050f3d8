// The open-file dialog stand-in, driven through stand-in dialog programs on PATH: arguments reach
// the program as they are (no shell), the answer must name an existing file, Cancel is final, and
// a program that fails hands over to the next one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/host_dialogs.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

class FilePicker : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        for (const char* v : {"PATH", "DISPLAY", "WAYLAND_DISPLAY"})
            saved_.emplace_back(v, std::getenv(v) ? std::getenv(v) : "");
        setenv("PATH", dir_.path().c_str(), 1);
        setenv("DISPLAY", ":99", 1);
        unsetenv("WAYLAND_DISPLAY");
        std::ofstream(dir_.file("chosen.bin")) << "x";
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value.empty()) unsetenv(name.c_str());
            else setenv(name.c_str(), value.c_str(), 1);
        }
    }
    // A dialog program that records its arguments, one per line, prints `answer` and exits `status`.
    void program(const std::string& name, const std::string& answer, int status) {
        const std::string path = dir_.file(name);
        std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << dir_.file(name + ".args")
                            << "'\nprintf '%s\\n' '" << answer << "'\nexit " << status << "\n";
        ::chmod(path.c_str(), 0755);
    }
    bool pick(std::string& out) {
        const vx::platform::FileFilter filters[] = {{"Disc images (*.cue;*.bin)", "*.cue;*.bin"},
                                                    {"All Files (*.*)", "*.*"}};
        return vx::platform::pick_existing_file("Step $(touch pwned) `x`", filters, 2, out);
    }

    vxtest::ScratchDir dir_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(FilePicker, AnswersOnlyWithAnExistingFile) {
    program("zenity", dir_.file("chosen.bin"), 0);
    std::string out = "untouched";
    ASSERT_TRUE(pick(out));
    EXPECT_EQ(out, dir_.file("chosen.bin"));
    EXPECT_EQ(vxtest::read_text(dir_.file("zenity.args")),
              "--file-selection\n--title=Step $(touch pwned) `x`\n--file-filter=Disc images (*.cue;*.bin) | *.cue "
              "*.bin\n--file-filter=All Files (*.*) | *\n");
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(dir_.file("pwned")));

    program("zenity", dir_.file("missing.bin"), 0);
    out = "untouched";
    EXPECT_FALSE(pick(out));
    program("zenity", dir_.path(), 0);  // a folder is not a file
    EXPECT_FALSE(pick(out));
    EXPECT_EQ(out, "untouched");
}

TEST_F(FilePicker, CancelIsFinalAndAFailingProgramHandsOver) {
    program("zenity", "", 1);
    program("kdialog", dir_.file("chosen.bin"), 0);
    std::string out;
    EXPECT_FALSE(pick(out));
    EXPECT_FALSE(fs::exists(dir_.file("kdialog.args")));

    program("zenity", "", 255);  // cannot open the display, say
    ASSERT_TRUE(pick(out));
    EXPECT_EQ(out, dir_.file("chosen.bin"));
    EXPECT_EQ(vxtest::read_text(dir_.file("kdialog.args")),
              "--title\nStep $(touch pwned) `x`\n--getopenfilename\n.\n*.cue *.bin|Disc images (*.cue;*.bin)\n*|All "
              "Files (*.*)\n");

    // Neither program: Cancel. No display: not even tried.
    fs::remove(dir_.file("zenity"));
    fs::remove(dir_.file("kdialog"));
    EXPECT_FALSE(pick(out));
    program("zenity", dir_.file("chosen.bin"), 0);
    unsetenv("DISPLAY");
    fs::remove(dir_.file("zenity.args"));
    EXPECT_FALSE(pick(out));
    EXPECT_FALSE(fs::exists(dir_.file("zenity.args")));
    EXPECT_FALSE(vx::platform::show_notice_box("t", "x", vx::platform::NoticeIcon::warning));
}

}  // namespace
