// Software rectangles, sprites and lines.
#include <gtest/gtest.h>

#include <random>

#include "gpu/gpu_sw_internal.h"
#include "gpu/gpu_vram_dirty.h"
#include "sw_test_util.h"

namespace {

using namespace swtest;
using SwRectLine = SwRenderer;

struct LineCase {
    int x0, y0, x1, y1;
    std::vector<std::pair<int, int>> points;
};

TEST_F(SwRectLine, LinesDrawBothEnds) {
    const LineCase cases[] = {
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
        {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {5, 5, 5, 5, {{5, 5}}},
        {2, 4, 6, 0, {{2, 4}, {3, 3}, {4, 2}, {5, 1}, {6, 0}}},
        {-2, 1, 1, 1, {{0, 1}, {1, 1}}},  // points outside VRAM are skipped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1);
        std::fill(vram.begin(), vram.end(), 0);
        sw_draw_line(c.x0, c.y0, c.x1, c.y1, 0x7FFF);
        for (auto [x, y] : c.points) EXPECT_EQ(at(x, y), 0x7FFF) << x << "," << y;
        EXPECT_EQ(count_nonzero(0, 0, 1023, 511), int(c.points.size()));
    }
    // The draw area clips points, not the walk.
    std::fill(vram.begin(), vram.end(), 0);
    sw_set_draw_area(2, 0, 3, 10);
    sw_draw_line(0, 0, 6, 0, 0x7FFF);
    EXPECT_EQ(row_mask(0, 0, 6), "..##...");
}

TEST_F(SwRectLine, ShadedLinesStepTheirChannels) {
    sw_draw_shaded_line(0, 0, rgb15(31, 0, 3), 4, 0, rgb15(0, 8, 0));
    const int r[] = {31, 24, 16, 8, 0}, g[] = {0, 2, 4, 6, 8}, b[] = {3, 3, 2, 1, 0};  // truncation toward zero
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(red(at(x, 0)), r[x]) << x;
        EXPECT_EQ(green(at(x, 0)), g[x]) << x;
        EXPECT_EQ(blue(at(x, 0)), b[x]) << x;
    }
    // Steps count along the longer axis.
    sw_draw_shaded_line(0, 10, rgb15(0, 0, 0), 1, 12, rgb15(30, 0, 0));
    EXPECT_EQ(red(at(0, 10)), 0);
    EXPECT_EQ(red(at(1, 11)), 15);
    EXPECT_EQ(red(at(1, 12)), 30);
}

TEST_F(SwRectLine, LinesFillBlocksInTheScaledPass) {
    sw_renderer_set_scale(3);
    sw_draw_line(1, 1, 2, 1, 0x001F);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(g_hr[size_t(y) * g_hr_w + x], (y >= 3 && y < 6 && x >= 3 && x < 9) ? 0x001F : 0) << x << "," << y;
}

TEST_F(SwRectLine, FlatRectanglesClip) {
    sw_set_draw_area(4, 2, 9, 5);
    sw_draw_flat_rect(0, 0, 8, 8, 0x1234);
    for (int y = 0; y < 8; ++y) EXPECT_EQ(row_mask(y, 0, 11), (y >= 2 && y <= 5) ? "....####...." : "............") << y;
    // Height 0 draws nothing, also in the scaled copy.
    sw_set_draw_area(0, 0, 1023, 511);
    sw_renderer_set_scale(2);
    sw_draw_flat_rect(20, 20, 5, 0, 0x1234);
    EXPECT_EQ(count_nonzero(20, 20, 30, 30), 0);
    EXPECT_EQ(std::count(g_hr, g_hr + size_t(g_hr_w) * g_hr_h, 0x1234), 0);
}

class SwSprite : public SwRenderer {
protected:
    static constexpr uint16_t kPage15 = 4 | 2 << 7;
    void SetUp() override {
        SwRenderer::SetUp();
        for (int v = 0; v < 64; ++v)
            for (int u = 0; u < 64; ++u) at(256 + u, v) = rgb15(u & 31, v & 31, 1);
    }
};

TEST_F(SwSprite, SpritesMapTexelsOneToOne) {
    sw_draw_textured_rect(300, 300, 8, 4, 10, 20, 0, 0, kPage15);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 8; ++i) EXPECT_EQ(at(300 + i, 300 + j), rgb15(10 + i, 20 + j, 1));
    // The draw area clips without moving the texture.
    sw_set_draw_area(303, 0, 1023, 511);
    sw_draw_textured_rect(300, 310, 8, 1, 0, 0, 0, 0, kPage15);
    EXPECT_EQ(row_mask(310, 300, 307), "...#####");
    EXPECT_EQ(red(at(303, 310)), 3);
}

// Drawing onto the texture being read: each pixel sees the pixels drawn before it, so a sprite
// shifted right by one over its own texels smears the first texel along the row.
TEST_F(SwSprite, DrawingOverItsOwnTexelsReadsThemPixelByPixel) {
    const uint16_t first = at(256, 7);
    sw_draw_textured_rect(257, 7, 40, 1, 0, 7, 0, 0, kPage15);
    for (int x = 257; x < 297; ++x) ASSERT_EQ(at(x, 7), first) << x;
    // The same through a triangle pair, and through a palette being overwritten.
    const uint16_t t0 = at(256, 8);
    sw_draw_textured_triangle(257, 8, 0, 8, 297, 8, 40, 8, 257, 9, 0, 9, 0, 0, kPage15);
    for (int x = 257; x < 296; ++x) ASSERT_EQ(at(x, 8), t0) << x;
    for (int i = 0; i < 16; ++i) at(i, 200) = rgb15(i + 1, 0, 0);
    for (int k = 0; k < 8; ++k) at(64 + k, 0) = 0x3210 + 0x4444 * (k & 1);  // indices 0,1,2,3,4,5,6,7,...
    sw_draw_textured_rect(1, 200, 8, 1, 0, 0, 0, 200, 1);
    // Pixel x takes palette entry x - 1, which the previous pixel has just rewritten.
    for (int x = 1; x < 9; ++x) EXPECT_EQ(at(x, 200), rgb15(1, 0, 0)) << x;
}

TEST_F(SwSprite, TransparentSpriteLeavesTheTarget) {
    for (int u = 0; u < 8; ++u) at(256 + u, 40) = 0;
    sw_fill_rect(300, 300, 8, 1, 0x5555);
    sw_draw_textured_rect(300, 300, 8, 1, 0, 40, 0, 0, kPage15);
    EXPECT_EQ(row_mask(300, 300, 307, 0x5555), "........");
}

TEST_F(SwSprite, ScaledSpritesStretchMirrorAndShrink) {
    // u 0..16 over 32 pixels repeats each texel column twice.
    sw_draw_textured_rect_scaled(300, 300, 32, 1, 0, 5, 16, 6, 0, 0, kPage15);
    for (int x = 0; x < 32; ++x) EXPECT_EQ(red(at(300 + x, 300)), x / 2) << x;
    // Mirrored: u from 15 down.
    sw_draw_textured_rect_scaled(300, 301, 16, 1, 15, 5, -1, 6, 0, 0, kPage15);
    for (int x = 0; x < 16; ++x) EXPECT_EQ(red(at(300 + x, 301)), 15 - x) << x;
    // 64 texels onto 16 pixels: every fourth; rows likewise.
    sw_draw_textured_rect_scaled(300, 310, 16, 2, 0, 0, 64, 8, 0, 0, kPage15);
    EXPECT_EQ(red(at(301, 310)), 4);
    EXPECT_EQ(red(at(315, 310)), 28);
    EXPECT_EQ(green(at(301, 311)), 4);
    // Empty sizes draw nothing.
    sw_draw_textured_rect_scaled(400, 400, 0, 5, 0, 0, 8, 8, 0, 0, kPage15);
    sw_draw_textured_rect_scaled(400, 400, 5, 0, 0, 0, 8, 8, 0, 0, kPage15);
    EXPECT_EQ(count_nonzero(395, 395, 410, 410), 0);
}

TEST_F(SwSprite, ScaledPassShowsTexelsAsBlocks) {
    sw_renderer_set_scale(2);
    sw_draw_textured_rect(10, 10, 4, 2, 7, 3, 0, 0, kPage15);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(g_hr[size_t(20 + y) * g_hr_w + 20 + x], rgb15(7 + x / 2, 3 + y / 2, 1)) << x << "," << y;
    EXPECT_EQ(g_hr[size_t(20) * g_hr_w + 28], 0);
    // Bilinear filtering at 2x interpolates between neighbours inside each texel's block.
    sw_set_texture_filter(1);
    sw_draw_textured_rect(10, 20, 4, 1, 0, 0, 0, 0, kPage15);
    EXPECT_EQ(g_uv_lim[2], 3);
    const int r0 = red(g_hr[size_t(40) * g_hr_w + 22]), r1 = red(g_hr[size_t(40) * g_hr_w + 23]);
    EXPECT_EQ(r0, 0);  // left half of texel 1 leans towards texel 0
    EXPECT_EQ(r1, 1);
}

// The flat-rectangle shortcut (opaque dots and tiles straight into VRAM) changes the pixels and
// dirty rows the general path does: seeded random rectangles, also partly or wholly outside VRAM
// or the drawing area, empty, or drawn with the mask set bit.
TEST_F(SwRectLine, FlatRectangleShortcutDrawsAsTheGeneralPath) {
    std::mt19937 rng(99);
    std::vector<uint16_t> general = vram;
    gpu_vram_dirty_set_tracking(1);
    struct TrackingOff {
        ~TrackingOff() { gpu_vram_dirty_set_tracking(0); }
    } tracking_off;
    for (int n = 0; n < 2000; ++n) {
        const int x = int(rng() % 1200) - 100, y = int(rng() % 640) - 64;
        auto size = [&] { return rng() % 4 == 0 ? int(rng() % 600) - 8 : int(rng() % 4); };
        const int w = size(), h = size();
        const uint16_t colour = uint16_t(rng() & 0x7FFF);
        const int set = int(rng() % 4 == 0), clipped = int(rng() % 3 == 0);
        SCOPED_TRACE(::testing::Message() << "case " << n << ": " << x << "," << y << " " << w << " x " << h);
        auto draw = [&](std::vector<uint16_t>& target, bool shortcuts) {
            sw_renderer_init(target.data());
            swr::g_shortcuts = shortcuts;
            sw_set_mask_bits(set, 0);
            if (clipped) sw_set_draw_area(100, 50, 700, 400);
            gpu_vram_dirty_clear();
            sw_draw_flat_rect(x, y, w, h, colour);
            swr::g_shortcuts = true;
            const uint64_t* mask = gpu_vram_dirty_mask();
            return std::vector<uint64_t>(mask, mask + 8);
        };
        const std::vector<uint64_t> dirty_short = draw(vram, true), dirty_general = draw(general, false);
        ASSERT_TRUE(vram == general);
        ASSERT_EQ(dirty_short, dirty_general);
    }
    sw_renderer_init(vram.data());
}

}  // namespace
