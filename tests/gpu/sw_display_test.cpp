// Frame conversion for presentation and the wide surfaces of native widescreen.
#include <gtest/gtest.h>

#include "gpu/gpu_sw_internal.h"
#include "renderer_gl/ws_sw_hooks.h"
#include "sw_test_util.h"

namespace {

using namespace swtest;
using SwDisplay = SwRenderer;

TEST_F(SwDisplay, FramesExpandChannelsAndWrap) {
    at(1022, 511) = rgb15(31, 0, 16) | 0x8000;  // bit 15 is ignored
    at(1023, 511) = rgb15(1, 2, 3);
    at(0, 511) = rgb15(0, 31, 0);
    at(1022, 0) = rgb15(8, 8, 8);
    uint32_t out[2 * 8];
    std::fill(std::begin(out), std::end(out), 0u);
    EXPECT_EQ(sw_render_display(out, 8 * 4, 1022, 511, 3, 2), 6);
    EXPECT_EQ(out[0], 0xFFFF0084u);
    EXPECT_EQ(out[1], 0xFF081018u);
    EXPECT_EQ(out[2], 0xFF00FF00u);
    EXPECT_EQ(out[3], 0u) << "rows are pitch_bytes apart";
    EXPECT_EQ(out[8], 0xFF424242u);
    EXPECT_EQ(sw_render_display(out, 32, 0, 0, 0, 5), 0);
    EXPECT_EQ(sw_render_display(out, 32, 0, 0, 5, -1), 0);
}

TEST_F(SwDisplay, HiresFramesReadTheScaledCopy) {
    uint32_t out[8 * 4];
    sw_fill_rect(10, 10, 2, 2, rgb15(31, 31, 31));
    EXPECT_EQ(sw_render_display_hires(out, 4 * 4, 10, 10, 4, 1), 4) << "scale 1 is the plain conversion";
    sw_renderer_set_scale(2);
    sw_fill_rect(10, 10, 2, 2, rgb15(31, 31, 31));
    g_hr[size_t(21) * g_hr_w + 21] = 0;  // only the scaled copy changes
    EXPECT_EQ(sw_render_display_hires(out, 8 * 4, 10, 10, 4, 2), 8 * 4);
    EXPECT_EQ(out[0], 0xFFFFFFFFu);
    EXPECT_EQ(out[8 + 1], 0xFF000000u);
    EXPECT_EQ(out[8 + 2], 0xFFFFFFFFu);
    EXPECT_EQ(out[4], 0xFF000000u);
}

class SwWide : public SwRenderer {
protected:
    static constexpr int kWidth = 428, kOffset = 54;
    void SetUp() override {
        SwRenderer::SetUp();
        sw_wide_configure(kWidth, kOffset);
    }
    uint16_t surf(int x, int y) const { return g_wide_cur[size_t(y) * g_scale * kWidth + x]; }
};

TEST_F(SwWide, SurfacesPerBaseAndTheirLifetime) {
    uint16_t* a = sw_wide_set_target(0);
    ASSERT_NE(a, nullptr);
    a[5] = 0x1234;
    EXPECT_EQ(sw_wide_set_target(320), sw_wide_set_target(320));
    EXPECT_EQ(sw_wide_set_target(0), a);
    // Same width, new offset: contents kept; a new width discards them.
    sw_wide_configure(kWidth, 60);
    EXPECT_EQ(sw_wide_set_target(0)[5], 0x1234);
    sw_wide_configure(kWidth + 2, 60);
    uint16_t* b = sw_wide_set_target(0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[5], 0);
    // Four bases at most: a fifth gets no surface and the wide pass is skipped.
    for (int base : {320, 640, 700}) EXPECT_NE(sw_wide_set_target(base), nullptr);
    EXPECT_EQ(sw_wide_set_target(900), nullptr);
    sw_draw_flat_rect(900, 0, 10, 10, 0x7FFF);
    // A scale change frees every surface; switching off forgets the width.
    sw_renderer_set_scale(2);
    EXPECT_EQ(g_wide_cur, nullptr);
    EXPECT_EQ(sw_wide_width(), kWidth + 2);
    sw_wide_configure(0, 10);
    EXPECT_EQ(sw_wide_width(), 0);
    EXPECT_EQ(sw_wide_set_target(0), nullptr);
}

TEST_F(SwWide, PrimitivesLandShiftedByTheMargin) {
    sw_renderer_set_scale(2);
    sw_wide_set_target(320);
    sw_set_draw_area(320, 0, 639, 239);
    sw_draw_flat_triangle(320, 0, 324, 0, 320, 4, 0x001F);
    sw_draw_line(321, 10, 321, 10, 0x03E0);
    // Surface column = 2 * (x - base + 54).
    EXPECT_EQ(surf(108, 0), 0x001F);
    EXPECT_EQ(surf(115, 0), 0x001F);
    EXPECT_EQ(surf(116, 0), 0);
    EXPECT_EQ(surf(107, 0), 0);
    EXPECT_EQ(surf(110, 20), 0x03E0);
    EXPECT_EQ(surf(111, 21), 0x03E0);
    // The wide pass ignores the horizontal draw area but keeps the vertical one.
    sw_draw_flat_rect(300, 238, 10, 4, 0x7C00);
    EXPECT_EQ(surf(2 * (300 - 320 + 54), 2 * 238), 0x7C00);
    EXPECT_EQ(surf(2 * (300 - 320 + 54), 2 * 240), 0);
    // A rectangle covering the 4:3 width covers the margins too.
    sw_draw_flat_rect(320, 100, 320, 1, 0x0421);
    EXPECT_EQ(surf(0, 200), 0x0421);
    EXPECT_EQ(surf(2 * kWidth - 1, 201), 0x0421);
}

TEST_F(SwWide, BackdropStretch) {
    sw_wide_set_target(0);
    swr::WidePass wp;
    swr::wide_pass_setup(&wp, true);
    ASSERT_TRUE(wp.stretch);
    // Factor 428 / 320 about the centre 160: the frame's left edge reaches surface column 0.
    EXPECT_EQ(wp.d + wp.stretch_x(0), 0);
    EXPECT_EQ(wp.d + wp.stretch_x(320), kWidth);
    EXPECT_EQ(wp.stretch_x(160), 160);
    g_ws_bd_stretch_pct = 150;
    swr::wide_pass_setup(&wp, true);
    EXPECT_EQ(wp.stretch_x(0), -80);
    g_ws_bd_stretch_pct = 0;
    swr::wide_pass_setup(&wp, false);
    EXPECT_FALSE(wp.stretch);
}

TEST_F(SwWide, TilesTakeTheirColourAndBlendFromTheirArguments) {
    sw_wide_set_target(0);
    const uint16_t bg = rgb15(4, 4, 4);
    sw_wide_clear(0, 0, 512, bg);
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u) at(768 + u, v) = uint16_t(rgb15(8, 8, 8) | 0x8000);
    // Modulated by (31, 16, 0) and added to the background, clipped to the 240 lines from row 10.
    sw_wide_emit_tile(10, 0, 240, 0, 0, 0, 0, tpage(12, 0, 2), 0x000080FF, 1, 1, 0);
    EXPECT_EQ(surf(kOffset, 240), rgb15(19, 12, 4));
    EXPECT_EQ(surf(kOffset + 15, 249), rgb15(19, 12, 4));
    EXPECT_EQ(surf(kOffset + 16, 240), bg);
    EXPECT_EQ(surf(kOffset - 1, 240), bg);
    EXPECT_EQ(surf(kOffset, 250), bg);
    // Raw and opaque: the texel as it is.
    sw_wide_emit_tile(10, 0, 240, 0, 0, 0, 0, tpage(12, 0, 2), 0x000080FF, 0, 1, 1);
    EXPECT_EQ(surf(kOffset, 240), rgb15(8, 8, 8));
}

TEST_F(SwWide, ClearsAndReadBack) {
    EXPECT_EQ(sw_wide_clear(0, 10, 2, 0x7FFF), 1);
    sw_wide_clear_margins(0, 0, 512, 0x001F, 1);
    sw_wide_clear_margins(0, 0, 512, 0x03E0, 2);
    sw_wide_set_target(0);
    EXPECT_EQ(surf(53, 10), 0x001F);
    EXPECT_EQ(surf(54, 10), 0x7FFF);
    EXPECT_EQ(surf(kWidth - 55, 11), 0x7FFF);
    EXPECT_EQ(surf(kWidth - 54, 11), 0x03E0);
    EXPECT_EQ(surf(60, 12), 0);

    // Rows past the end repeat the last row.
    g_wide_cur[size_t(511) * kWidth + 100] = 0x7C00;  // blue
    std::vector<uint32_t> out(size_t(kWidth) * 3, 0);
    EXPECT_EQ(sw_render_wide_display(out.data(), kWidth * 4, 0, 510, 3), kWidth * 3);
    EXPECT_EQ(out[size_t(kWidth) + 100], 0xFF0000FFu);
    EXPECT_EQ(out[size_t(2 * kWidth) + 100], 0xFF0000FFu);
    EXPECT_EQ(out[100], 0xFF000000u);
    EXPECT_EQ(sw_render_wide_display(out.data(), kWidth * 4, 64, 0, 1), 0) << "no surface for that base";

    // Full dumps need the whole surface's capacity.
    std::vector<uint32_t> full(size_t(kWidth) * 512, 7);
    int w = 0, h = 0;
    EXPECT_EQ(sw_wide_dump_full(full.data(), kWidth * 512 - 1, &w, &h, 0), 0);
    EXPECT_EQ(full[0], 7u);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(sw_wide_dump_full(full.data(), kWidth * 512, &w, &h, 0), kWidth * 512);
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, 512);
    EXPECT_EQ(full[size_t(10) * kWidth + 200], 0xFFFFFFFFu);
}

}  // namespace
