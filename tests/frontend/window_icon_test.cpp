// The window icon: where it is looked for (assets/ beside the executable, beside it, ../assets/;
// only regular files count), what counts as an icon (a decodable picture, not an empty file), and
// a window under a real X server (Xvfb, started for the test) carrying the shipped icon's pixels in
// its _NET_WM_ICON property after the frontend set it.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <filesystem>
#include <string>

#include "frontend/window_icon.h"
#include "test_util.h"
#include "xvfb_server.h"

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

TEST(WindowIcon, TheWindowCarriesTheIcon) {
    const vxtest::Xvfb x;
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
