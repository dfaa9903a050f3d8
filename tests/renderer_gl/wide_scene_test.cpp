// Native widescreen end to end: a scene of our own whose objects lie outside the 4:3 frame (a
// triangle, a shaded quad, a textured quad and a line reaching into both margins, a quad in the
// middle) drawn at 16:9 native wide. Under an X server of the test's own (Xvfb) the OpenGL
// renderer configures the 426 x 512 wide target the widescreen layer asks for, draws the margins,
// presents the wide frame and reuses and frees its four target slots; the software renderer's
// wide output of the same scene matches a reviewed golden picture; and an adaptive display aspect
// follows a 1680 x 1050 window to 8:5.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "frontend/frontend_settings.h"
#include "core/host_state.h"
#include "frontend/host_window.h"
#include "frontend/mod_settings.h"
#include "frontend/present_frame.h"
#include "frontend/widescreen_setup.h"
#include "gl_test_util.h"
#include "golden_util.h"
#include "gp0_scene.h"
#include "renderer_gl/widescreen.h"
#include "renderer_gl/ws_gpu_hooks.h"
#include "renderer_gl/ws_interp_hooks.h"
#include "xvfb_server.h"

namespace {

using namespace gp0_scene;

constexpr int kWideW = 426, kMargin = 53, kRows = 240;

// A 320 x 240 display at the VRAM origin, at the given display aspect with native wide on.
void widescreen_display(int num, int den) {
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x06000000u | (3168u << 12) | 608u);
    gpu_write_gp1(0x07000000u | (256u << 10) | 16u);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x03000000u);
    gpu_ws_set_full_2d(1);  // every frame here is gameplay
    g_ws_native_wide = 1;
    g_ws_engaged = 1;
    g_video_aspect_num = num, g_video_aspect_den = den;
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
}

void draw_scene() {
    Scene s;
    upload_textures(s);
    s.frame(rgb(24, 32, 64));
    s.put({cmd(0x20, rgb(230, 40, 40)), xy(-45, 20), xy(-10, 20), xy(-30, 70)});  // left margin
    s.put({cmd(0x38, rgb(40, 220, 60)), xy(330, 90), cmd(0, rgb(40, 60, 220)), xy(372, 95), cmd(0, rgb(220, 220, 40)),
           xy(326, 140), cmd(0, rgb(200, 40, 200)), xy(368, 135)});  // right margin
    s.put({cmd(0x2C, rgb(128, 128, 128)), xy(-50, 150), uv(0, 0, kClut4), xy(-5, 160), uv(63, 0, kPage4),
           xy(-48, 214), uv(0, 63), xy(-2, 205), uv(63, 63)});  // textured, left margin
    s.put({cmd(0x28, rgb(240, 240, 240)), xy(140, 100), xy(180, 100), xy(140, 140), xy(180, 140)});  // centre
    s.put({cmd(0x40, rgb(255, 255, 0)), xy(-40, 225), xy(360, 225)});  // across both margins
    for (uint32_t w : s.w) gpu_write_gp0(w);
}

struct Frame {
    std::vector<uint32_t> px;
    int w = 0;
    // The pixel's colour at 5 bits per channel (the renderers widen 5-bit channels differently).
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)] & 0xF8F8F8u; }
};

Frame read_wide(int base) {
    Frame f;
    f.w = kWideW;
    f.px.assign(size_t(kWideW) * kRows, 0);
    const int n = gr_render_wide_display(f.px.data(), kWideW * 4, base, 0, kRows);
    if (n != kWideW * kRows) f.px.clear();
    return f;
}

void expect_margins_drawn(const Frame& f) {
    ASSERT_FALSE(f.px.empty());
    const uint32_t bg = f.at(kMargin + 100, 20);
    EXPECT_EQ(f.at(kMargin - 28, 30), 0xE02828u) << "left-margin triangle";
    EXPECT_NE(f.at(kMargin + 350, 115), bg) << "right-margin shaded quad";
    EXPECT_NE(f.at(kMargin - 25, 185), bg) << "left-margin textured quad";
    EXPECT_EQ(f.at(kMargin + 160, 120), 0xF0F0F0u) << "the 4:3 centre";
    EXPECT_EQ(f.at(kMargin - 20, 225), 0xF8F800u) << "the line in the left margin";
    EXPECT_EQ(f.at(kMargin + 350, 225), 0xF8F800u) << "the line in the right margin";
}

class WideScene : public ::testing::Test {
protected:
    void SetUp() override {
        x_ = std::make_unique<vxtest::Xvfb>("1920x1200x24");
        if (x_->display().empty()) GTEST_SKIP() << "Xvfb could not be started";
        setenv("DISPLAY", x_->display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        host_frame_count_set(500);
        ws_register_machine_hooks();
    }
    void TearDown() override {
        gl_renderer_shutdown();
        if (gltest::window()) SDL_DestroyWindow(gltest::window());
        gltest::window() = nullptr;
        sdl_window = nullptr;
        g_gl_active = 0;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        unsetenv("SDL_VIDEODRIVER");
        g_b = &SW_BACKEND;
        gpu_ws_configure(4, 3, 0, 0, 0);
    }
    std::unique_ptr<vxtest::Xvfb> x_;
};

TEST_F(WideScene, OpenGlDrawsAndPresentsTheMargins) {
    GL_START_OR_SKIP(1, 852, 480);
    widescreen_display(16, 9);
    EXPECT_EQ(psx_ws_x_margin(), kMargin);
    EXPECT_EQ(ws_nw_extra(), 2 * kMargin);
    draw_scene();
    const Frame f = read_wide(0);
    ASSERT_EQ(f.px.size(), size_t(kWideW) * kRows) << "the wide target of base 0 is 426 wide";
    expect_margins_drawn(f);
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, kRows, 0), 1);
    gl_present_event ev{};
    ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &ev), 1);
    EXPECT_EQ(ev.path, 1) << "presented from the wide target";
    EXPECT_EQ(ev.src_w, kWideW);

    // The same width keeps the targets; four bases fill the slots and a fifth gets none.
    gr_wide_configure(kWideW, kMargin);
    EXPECT_EQ(read_wide(0).at(kMargin - 28, 30), 0xE02828u) << "survived a same-size configure";
    for (int base : {64, 128, 192}) gr_wide_set_target(base);
    gr_wide_set_target(256);
    EXPECT_TRUE(read_wide(192).px.size() == size_t(kWideW) * kRows);
    EXPECT_TRUE(read_wide(256).px.empty()) << "a fifth base has no slot";
    EXPECT_EQ(gl_renderer_present_wide_fbo(256, 0, kRows, 0), 0);

    // Margin clear on both sides, then a new width frees every target.
    gr_wide_clear_margins(0, 0, 512, 0x001F, 3);
    const Frame m = read_wide(0);
    ASSERT_FALSE(m.px.empty());
    for (int x : {0, kMargin - 1, kWideW - kMargin, kWideW - 1}) EXPECT_EQ(m.at(x, 225), 0xF80000u) << x;
    EXPECT_NE(m.at(kMargin, 225), 0xF80000u);
    gr_wide_configure(480, 80);
    EXPECT_TRUE(read_wide(0).px.empty()) << "a new width frees the targets";
    gr_wide_configure(0, 5);
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, kRows, 0), 0);
    EXPECT_EQ(gl_renderer_set_ws_ablate(7), 0);
    EXPECT_EQ(gl_renderer_get_ws_ablate(), 0);
}

TEST_F(WideScene, AdaptiveAspectFollowsTheWindow) {
    GL_START_OR_SKIP(1, 1680, 1050);
    sdl_window = gltest::window();
    g_gl_active = 1;
    widescreen_display(4, 3);
    EXPECT_EQ(ws_mode, 0);
    ASSERT_EQ(psx_mod_set_adaptive_display_aspect(16, 9), 1);
    draw_scene();
    present_emulated_frame();
    EXPECT_EQ(g_video_aspect_num, 8);
    EXPECT_EQ(g_video_aspect_den, 5);
    EXPECT_EQ(ws_mode, 2);
    EXPECT_EQ(psx_ws_x_margin(), 32) << "16:10 widens a 320-pixel display by 32 on each side";
    gl_present_event ev{};
    ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &ev), 1);
    EXPECT_EQ(ev.path, 1);
    EXPECT_EQ(ev.src_w, 320 + 64);
    g_ws_adaptive_view = 0;
}

// The software renderer draws the same scene into its own wide surface; its picture is reviewed.
TEST(WideSceneSoftware, MatchesTheGolden) {
    gr_set_backend(GPU_BACKEND_SOFTWARE);
    gpu_init();
    host_frame_count_set(500);
    widescreen_display(16, 9);
    draw_scene();
    const Frame f = read_wide(0);
    expect_margins_drawn(f);
    golden::Picture pic{"wide_scene_sw", {}, kWideW, kRows};
    for (uint32_t p : f.px) pic.rgb.insert(pic.rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
    golden::check(golden::fs::path(VX_SOURCE_DIR) / "tests" / "renderer_gl" / "golden_wide", {pic});
    gpu_ws_configure(4, 3, 0, 0, 0);
}

}  // namespace
