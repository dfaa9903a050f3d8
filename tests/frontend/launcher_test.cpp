// The launcher's file lookup and prompts: the upward search, runtime path resolution, the string
// helpers, the headless notices and dialog, and the remembered-path files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "config/runtime_paths.h"
#include "core/host_state.h"
#include "frontend/launcher_prompts.h"
#include "platform/host_paths.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

TEST(FileLookup, FindUpwardReturnsTheContainingDirectory) {
    vxtest::ScratchDir tmp;
    const fs::path d = tmp.path();
    touch(d / "bios/x.bin");
    fs::create_directories(d / "one/two");
    touch(d / "one/file.txt");
    EXPECT_EQ(find_upward(d / "one/two", "bios/x.bin"), d);
    EXPECT_EQ(find_upward(d / "one/two/", "bios/x.bin"), d);
    EXPECT_EQ(find_upward(d / "one/file.txt", "file.txt"), d / "one");        // a file starts at its folder
    EXPECT_EQ(find_upward(d / "one/missing", "file.txt"), d / "one");         // so does a missing path
    EXPECT_EQ(find_upward(d / "one/two", "bios"), d);                         // a directory counts too
    EXPECT_EQ(find_upward(d / "one/two", "no-such-name-anywhere-7f3a"), fs::path());  // up to the root
}

TEST(FileLookup, RuntimePathsResolveFromTheWorkingDirectoryFirst) {
    vxtest::ScratchDir tmp;
    const fs::path previous = fs::current_path();
    fs::current_path(tmp.path());
    touch("game.toml");
    EXPECT_EQ(resolve_existing_runtime_path("game.toml", nullptr), fs::path(tmp.path()) / "game.toml");
    EXPECT_EQ(resolve_existing_runtime_path("", nullptr), fs::path());
    EXPECT_EQ(resolve_existing_runtime_path(nullptr, nullptr), fs::path());
    // The test executable lies in the build tree, whose root holds the shipped image: found upward.
    EXPECT_EQ(resolve_existing_runtime_path("bios/openbios.bin", nullptr),
              fs::path(VX_TEST_BIN_DIR).parent_path().parent_path() / "bios/openbios.bin");
    // An absolute path names one place only, even when a file of that name is found elsewhere.
    EXPECT_EQ(resolve_existing_runtime_path((tmp.file("nothing") + "/bios/openbios.bin").c_str(), nullptr), fs::path());
    EXPECT_EQ(exe_dir_from_argv(nullptr), fs::path(VX_TEST_BIN_DIR));
    EXPECT_TRUE(vx::platform::is_absolute_path("/a"));
    EXPECT_FALSE(vx::platform::is_absolute_path("a/b"));
    fs::current_path(previous);
}

TEST(FileLookup, StringHelpers) {
    EXPECT_EQ(trim_copy("  a b\r\n"), "a b");
    EXPECT_EQ(trim_copy("\t\t"), "");
    EXPECT_EQ(trim_copy("\v\fx\xC2\xA0"), "x\xC2\xA0");  // bytes from 0x80 up are not blanks
    EXPECT_EQ(uppercase_ascii("game-\xC3\xA9t\xC3\xA9.cue"), "GAME-\xC3\xA9T\xC3\xA9.CUE");
}

TEST(LauncherPrompts, HeadlessRunsWriteEverythingToStandardError) {
    g_headless = 1;
    testing::internal::CaptureStderr();
    launcher_warning("BIOS Mismatch", "two\nlines");
    launcher_notice("Caption", "text");
    fs::path out = "untouched";
    EXPECT_FALSE(pick_runtime_file("Step 1", k_bios_picker_filter, 2, out, "--bios"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "BIOS Mismatch: two\nlines\nCaption: text\n"
              "vantrelix: headless — cannot prompt for 'Step 1'.\n"
              "  Supply it on the command line:  --bios <path>   (or set it in game.toml).\n");
    EXPECT_EQ(out, "untouched");
    g_headless = 0;
}

TEST(LauncherPrompts, WithoutADialogProgramTheStepSaysWhatToType) {
    // A display is named, but PATH holds no dialog program.
    vxtest::ScratchDir empty;
    const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* saved_display = std::getenv("DISPLAY");
    const std::string display = saved_display ? saved_display : "";
    setenv("PATH", empty.path().c_str(), 1);
    setenv("DISPLAY", ":99", 1);
    testing::internal::CaptureStderr();
    const bool ready = runtime_file_picker_ready("Step 2", "--disc");
    const std::string err = testing::internal::GetCapturedStderr();
    setenv("PATH", saved_path.c_str(), 1);
    if (saved_display) setenv("DISPLAY", display.c_str(), 1);
    else unsetenv("DISPLAY");
    EXPECT_FALSE(ready);
    EXPECT_EQ(err,
              "vantrelix: no file dialog program (zenity or kdialog) is installed — cannot prompt for 'Step 2'.\n"
              "  Supply it on the command line:  --disc <path>   (or set it in game.toml).\n");
}

TEST(LauncherPrompts, BoxTextIsWrappedPlainAscii) {
    struct Case {
        std::string text;
        size_t width;
        std::string box;
    } cases[] = {
        {"short line", 20, "short line"},
        // Wrapped at the last space that fits; given line ends and blank lines stay.
        {"one two three four", 9, "one two\nthree\nfour"},
        {"aaa bbb\n\nccc ddd", 3, "aaa\nbbb\n\nccc\nddd"},
        // A word longer than the width stands alone, whole.
        {"a verylongword b", 5, "a\nverylongword\nb"},
        // Dashes, quotes and ellipses a box font may lack become ASCII.
        {"Step 1 of 2 \u2014 \u201CBIOS\u201D \u2019s\u2026", 80, "Step 1 of 2 - \"BIOS\" 's..."},
        {"Vantrelix \u2014 Step", 11, "Vantrelix -\nStep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(notice_box_text(c.text, c.width), c.box);
    }
}

TEST(LauncherPrompts, RememberedPathFiles) {
    vxtest::ScratchDir tmp;
    const fs::path cfg = tmp.file("disc.cfg");
    struct Case {
        std::string content;
        std::string path;
    } cases[] = {
        {"/games/a b.cue\r\n", "/games/a b.cue"},
        {"/games/a.cue\r\r\n", "/games/a.cue"},
        {" /games/a.cue \n", " /games/a.cue "},  // blanks belong to the path
        {"/first.cue\n/second.cue\n", "/first.cue"},
        {"/no-line-end.cue", "/no-line-end.cue"},
        {"", ""},
        {"\n/second.cue\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        std::ofstream(cfg, std::ios::binary) << c.content;
        EXPECT_EQ(read_path_file(cfg), fs::path(c.path));
    }
    EXPECT_EQ(read_path_file(tmp.file("missing.cfg")), fs::path());

    // Written whole through a temporary name: one line, nothing else left behind.
    ASSERT_TRUE(write_path_file(cfg, "/games/Disc One.cue"));
    EXPECT_EQ(vxtest::read_text(cfg), "/games/Disc One.cue\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
    // A folder that cannot be written keeps the old file.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0500), 0);
    if (::access(tmp.path().c_str(), W_OK) != 0) {  // root writes anyway
        EXPECT_FALSE(write_path_file(cfg, "/other.cue"));
        EXPECT_EQ(vxtest::read_text(cfg), "/games/Disc One.cue\n");
    }
    ::chmod(tmp.path().c_str(), 0700);
}

}  // namespace
