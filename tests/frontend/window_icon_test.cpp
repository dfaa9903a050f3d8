// The window icon: where it is looked for (assets/ beside the executable, beside it, ../assets/;
// only regular files count), what counts as an icon (a decodable picture, not an empty file), and
// a window under a real X server (Xvfb, started for the test) carrying the shipped icon's pixels in
// its _NET_WM_ICON property after the frontend set it.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "frontend/window_icon.h"
#include "test_util.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path kShippedIcon = fs::path(VX_SOURCE_DIR) / "assets/vantrelix.png";

void touch(const fs::path& p, const std::vector<uint8_t>& bytes = {}) {
    fs::create_directories(p.parent_path());
    vxtest::write_file(p.string(), bytes);
}

TEST(WindowIcon, WhereItIsLookedFor) {
    const vxtest::ScratchDir scratch;
    const fs::path root = scratch.path(), base = root / "app";
    fs::create_directories(base);
    EXPECT_EQ(window_icon_path_in(base), fs::path()) << "no icon anywhere";

    touch(root / "assets/vantrelix.png");
    EXPECT_EQ(window_icon_path_in(base), base / ".." / "assets/vantrelix.png");
    touch(base / "vantrelix.png");
    EXPECT_EQ(window_icon_path_in(base), base / "vantrelix.png") << "beside the executable, without assets/";
    touch(base / "assets/vantrelix.png");
    EXPECT_EQ(window_icon_path_in(base), base / "assets/vantrelix.png");

    // Something that is not a regular file under the icon's name is passed over.
    const fs::path other = root / "other";
    fs::create_directories(other / "assets/vantrelix.png");
    touch(other / "vantrelix.png");
    EXPECT_EQ(window_icon_path_in(other), other / "vantrelix.png");
}

TEST(WindowIcon, WhatCountsAsAnIcon) {
    const vxtest::ScratchDir scratch;
    const fs::path empty = fs::path(scratch.path()) / "assets/vantrelix.png";
    touch(empty);
    EXPECT_EQ(window_icon_path_in(scratch.path()), empty) << "an empty file is found";
    WindowIconImage icon;
    EXPECT_FALSE(window_icon_load(empty, icon)) << "but gives no icon";
    touch(empty, {0x89, 'P', 'N', 'G', 1, 2, 3});
    EXPECT_FALSE(window_icon_load(empty, icon));
    EXPECT_FALSE(window_icon_load(fs::path(scratch.path()) / "missing.png", icon));
    EXPECT_FALSE(window_icon_load(scratch.path(), icon)) << "a directory";
    EXPECT_EQ(icon.rgba, nullptr);

    ASSERT_TRUE(window_icon_load(kShippedIcon, icon));
    EXPECT_EQ(icon.width, 128);
    EXPECT_EQ(icon.height, 128);
    // Transparent outside the rounded corners, opaque in the middle.
    EXPECT_EQ(icon.rgba.get()[3], 0);
    EXPECT_EQ(icon.rgba.get()[(64 * 128 + 64) * 4 + 3], 255);
}

// An X server of its own for the test: Xvfb on the first free display, which it reports.
class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);  // the display number arrives on fd 3
        posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                        const_cast<char*>("-screen"), const_cast<char*>("0"), const_cast<char*>("320x240x24"),
                        const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), nullptr};
        const bool started = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        if (!started) pid_ = -1;
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (started && poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

TEST(WindowIcon, TheWindowCarriesTheIcon) {
    const Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    SDL_setenv("DISPLAY", x.display().c_str(), 1);
    SDL_setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("icon", 0, 0, 64, 48, SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();

    // The icon beside this test's executable is the shipped one (the build puts it there).
    EXPECT_EQ(fs::path(psx_window_icon_path(nullptr)).lexically_normal(),
              (fs::path(VX_TEST_BIN_DIR) / "assets/vantrelix.png").lexically_normal());
    psx_apply_window_icon(window, nullptr);

    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &wm)) << SDL_GetError();
    Display* dpy = wm.info.x11.display;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(dpy, wm.info.x11.window, XInternAtom(dpy, "_NET_WM_ICON", False), 0, 1 << 20, False,
                                 XA_CARDINAL, &type, &format, &count, &after, &data),
              Success);
    ASSERT_NE(data, nullptr) << "the window has no icon";
    const long* v = reinterpret_cast<const long*>(data);  // format 32 arrives as longs
    WindowIconImage icon;
    ASSERT_TRUE(window_icon_load(kShippedIcon, icon));
    ASSERT_EQ(count, 2 + size_t(icon.width) * icon.height);
    EXPECT_EQ(v[0], icon.width);
    EXPECT_EQ(v[1], icon.height);
    int wrong = 0;
    for (int i = 0; i < icon.width * icon.height; ++i) {
        const uint8_t* p = icon.rgba.get() + 4 * i;
        if (p[3] == 0) continue;  // fully transparent: the colour does not matter
        const uint32_t want = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        wrong += uint32_t(v[2 + i]) != want;
    }
    EXPECT_EQ(wrong, 0) << "icon pixels differ from the shipped picture";
    XFree(data);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

}  // namespace
