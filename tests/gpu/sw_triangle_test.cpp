// Software triangle rasteriser: coverage, interpolation, texels, blending and the passes.
#include <gtest/gtest.h>

#include <random>

#include "gpu/gpu_sw_internal.h"
#include "sw_test_util.h"

namespace {

using namespace swtest;
using SwTriangle = SwRenderer;

struct CoverCase {
    const char* name;
    int x[3], y[3];
    int top;                        // first row of `rows`
    std::vector<const char*> rows;  // columns 0.. of each row, '#' covered
};

TEST_F(SwTriangle, CoverageFollowsTheFillConvention) {
    const CoverCase cases[] = {
        {"right angle", {0, 4, 0}, {0, 0, 4}, 0, {"####....", "###.....", "##......", "#.......", "........"}},
        {"vertex order does not matter", {0, 0, 4}, {4, 0, 0}, 0, {"####....", "###.....", "##......", "#......."}},
        // Edge x rounds up; the bottom row and the right edge are not drawn.
        {"flat bottom", {0, 5, 0}, {0, 3, 3}, 0, {"........", "##......", "####....", "........"}},
        // 7y/3 is exactly 7 at row 3: a position a hair above an integer counts as that integer.
        {"long diagonal", {0, 14, 0}, {0, 6, 6}, 0,
         {"................", "###.............", "#####...........", "#######.........",
          "##########......", "############....", "................"}},
        {"negative coordinates are clipped", {-4, 8, -4}, {-4, -4, 8}, 0,
         {"####....", "###.....", "##......", "#.......", "........"}},
        {"flat triangle", {0, 9, 20}, {5, 5, 5}, 5, {"................"}},
        {"degenerate vertical", {3, 3, 3}, {0, 4, 8}, 0, {"........", "........"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(vram.begin(), vram.end(), 0);
        sw_draw_flat_triangle(c.x[0], c.y[0], c.x[1], c.y[1], c.x[2], c.y[2], 0x7FFF);
        int drawn = 0;
        for (size_t r = 0; r < c.rows.size(); ++r) {
            const std::string want = c.rows[r];
            EXPECT_EQ(row_mask(c.top + int(r), 0, int(want.size()) - 1), want) << "row " << c.top + r;
            drawn += int(std::count(want.begin(), want.end(), '#'));
        }
        EXPECT_EQ(count_nonzero(0, 0, 1023, 511), drawn) << "pixels outside the table";
    }
}

// Triangles that share edges tile without gaps or overdraw: a jittered mesh over a rectangle,
// drawn additively, covers every pixel of the rectangle exactly once.
TEST_F(SwTriangle, SharedEdgesTileExactly) {
    constexpr int N = 6, cell = 20, x0 = 40, y0 = 30;
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> jitter(-5, 5);  // small enough to keep every cell convex
    int gx[N + 1][N + 1], gy[N + 1][N + 1];
    for (int j = 0; j <= N; ++j)
        for (int i = 0; i <= N; ++i) {
            const bool edge_x = i == 0 || i == N, edge_y = j == 0 || j == N;
            gx[j][i] = x0 + i * cell + (edge_x ? 0 : jitter(rng));
            gy[j][i] = y0 + j * cell + (edge_y ? 0 : jitter(rng));
        }
    sw_set_semi_transparency(1, 1);
    const uint16_t one = rgb15(1, 0, 0);
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i) {
            // Alternate the diagonal so both split directions are exercised.
            const int ax = gx[j][i], ay = gy[j][i], bx = gx[j][i + 1], by = gy[j][i + 1];
            const int cx = gx[j + 1][i], cy = gy[j + 1][i], dx = gx[j + 1][i + 1], dy = gy[j + 1][i + 1];
            if ((i + j) & 1) {
                sw_draw_flat_triangle(ax, ay, bx, by, cx, cy, one);
                sw_draw_flat_triangle(cx, cy, bx, by, dx, dy, one);
            } else {
                sw_draw_flat_triangle(ax, ay, bx, by, dx, dy, one);
                sw_draw_flat_triangle(ax, ay, dx, dy, cx, cy, one);
            }
        }
    int once = 0, other = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const bool inside = x >= x0 && x < x0 + N * cell && y >= y0 && y < y0 + N * cell;
            (inside && at(x, y) == one ? once : other) += inside || at(x, y) != 0;
        }
    EXPECT_EQ(once, N * cell * N * cell);
    EXPECT_EQ(other, 0);
}

TEST_F(SwTriangle, GouraudChannelsTruncateOnEdgesAndRows) {
    sw_draw_gouraud_triangle(0, 0, rgb15(0, 0, 0), 8, 0, rgb15(31, 0, 31), 0, 8, rgb15(0, 0, 0));
    const int row0[] = {0, 3, 7, 11, 15, 19, 23, 27};
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(red(at(x, 0)), row0[x]) << x;
        EXPECT_EQ(blue(at(x, 0)), row0[x]) << x;
        EXPECT_EQ(green(at(x, 0)), 0);
    }
    // Row 4: the right edge carries 31 + trunc(-31 * 0.5) = 16 at x 4.
    const int row4[] = {0, 4, 8, 12};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(red(at(x, 4)), row4[x]) << x;
    EXPECT_EQ(at(4, 4), 0);
}

// Clipping to the drawing area removes pixels without moving the interpolation.
TEST_F(SwTriangle, ClippedRowsInterpolateAsUnclipped) {
    auto draw = [] {
        sw_draw_gouraud_triangle(0, 0, rgb15(31, 0, 0), 40, 0, rgb15(0, 31, 0), 0, 40, rgb15(0, 0, 31));
    };
    draw();
    const std::vector<uint16_t> full = vram;
    std::fill(vram.begin(), vram.end(), 0);
    sw_set_draw_area(10, 5, 20, 12);
    draw();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool in = x >= 10 && x <= 20 && y >= 5 && y <= 12;
            ASSERT_EQ(at(x, y), in ? full[size_t(y) * 1024 + x] : 0) << x << "," << y;
        }
    EXPECT_EQ(count_nonzero(10, 5, 20, 12), 11 * 8);
}

// Texture fixtures: a 4-bit page at x 64 with its CLUT at (0, 480), an 8-bit page at x 128 with
// its CLUT at (0, 481), and a 15-bit page at x 256.
class SwTexture : public SwRenderer {
protected:
    void SetUp() override {
        SwRenderer::SetUp();
        for (int i = 0; i < 256; ++i) {
            at(i, 480) = rgb15(i & 31, (i >> 4) & 31, 1);
            at(i, 481) = rgb15(31 - (i & 31), 2, (i >> 3) & 31);
        }
        for (int v = 0; v < 256; ++v)
            for (int k = 0; k < 64; ++k) {
                at(64 + k, v) = uint16_t(((4 * k + v) & 0xF) | ((4 * k + v + 1) & 0xF) << 4 |
                                         ((4 * k + v + 2) & 0xF) << 8 | ((4 * k + v + 3) & 0xF) << 12);
                at(128 + k, v) = uint16_t(((2 * k + v) & 0xFF) | ((2 * k + 1 + v) & 0xFF) << 8);
            }
        for (int v = 0; v < 256; ++v)
            for (int u = 0; u < 256; ++u) at(256 + u, v) = rgb15(u & 31, v & 31, (u + v) & 31) | 0x0400;
    }
    static constexpr uint16_t kPage4 = 1, kPage8 = 2 | 1 << 7, kPage15 = 4 | 2 << 7;
};

TEST_F(SwTexture, TexelFetchDepthsAndWindow) {
    // 4-bit: u 5 reads bits 4-7 of the halfword at page x + 1; the index picks the CLUT entry.
    at(65, 7) = 0xA5C3;
    EXPECT_EQ(texel_fetch(5, 7, kPage4, 0, 480), at(0xC, 480));
    EXPECT_EQ(texel_fetch(4, 7, kPage4, 0, 480), at(0x3, 480));
    EXPECT_EQ(texel_fetch(7, 7, kPage4, 16, 480), at(16 + 0xA, 480));
    // 8-bit: the high byte of the halfword for odd u.
    at(130, 9) = 0x7E21;
    EXPECT_EQ(texel_fetch(5, 9, kPage8, 0, 481), at(0x7E, 481));
    EXPECT_EQ(texel_fetch(4, 9, kPage8, 0, 481), at(0x21, 481));
    // 15-bit, and coordinates wrap to 0..255; depth 3 is 15-bit too.
    EXPECT_EQ(texel_fetch(3 + 256, 2, kPage15, 0, 0), at(259, 2));
    EXPECT_EQ(texel_fetch(3, 2, kPage15 | 1 << 7, 0, 0), at(259, 2));
    // Page y 1 starts at row 256; the CLUT x wraps at 1024.
    at(256 + 3, 256 + 2) = 0x1357;
    EXPECT_EQ(texel_fetch(3, 2, kPage15 | 1 << 4, 0, 0), 0x1357);
    at(2, 480) = 0x4321;
    at(66, 0) = 0x000F;  // index 15 at u 8, v 0
    EXPECT_EQ(texel_fetch(8, 0, kPage4, 1024 - 13, 480), 0x4321);

    // Texture window: mask x 1 (8 texels), offset x 1 -> u |= 8; mask y 2, offset y 3 -> bit 4 of v
    // comes from the offset (3 & 2 = 2 -> 16).
    sw_set_texture_window(1 | 2 << 5 | 1 << 10 | 3 << 15);
    EXPECT_EQ(texel_fetch(0, 0, kPage15, 0, 0), at(256 + 8, 16));
    EXPECT_EQ(texel_fetch(9, 17, kPage15, 0, 0), at(256 + 9, 17));
    EXPECT_EQ(texel_fetch(0x47, 0x21, kPage15, 0, 0), at(256 + 0x4F, 0x31));
}

// A black texel with bit 15 set blended over b.
uint16_t black_over(int mode, uint16_t b) {
    return mode == 0 ? rgb15(red(b) / 2, green(b) / 2, blue(b) / 2) : uint16_t(b & 0x7FFF);
}

struct BlendCase {
    int mode;
    uint16_t want;
};

// The four semi-transparency modes, B = (20, 10, 4) and F = (8, 30, 2).
const BlendCase kBlendCases[] = {
    {0, rgb15(14, 20, 3)},
    {1, rgb15(28, 31, 6)},
    {2, rgb15(12, 0, 2)},
    {3, rgb15(22, 17, 4)},
};

TEST_F(SwTriangle, BlendModesAndMaskBits) {
    const uint16_t B = rgb15(20, 10, 4), F = rgb15(8, 30, 2);
    for (const auto& c : kBlendCases) {
        SCOPED_TRACE(c.mode);
        sw_set_semi_transparency(1, c.mode);
        at(0, 0) = B;
        at(1, 0) = B | 0x8000;  // blending drops the background's mask bit
        at(2, 0) = B | 0x8000;  // protected once the check is on
        sw_draw_flat_rect(0, 0, 2, 1, F);
        EXPECT_EQ(at(0, 0), c.want);
        EXPECT_EQ(at(1, 0), c.want);
        sw_set_mask_bits(1, 1);
        at(0, 0) = B;
        sw_draw_flat_rect(0, 0, 3, 1, F);
        EXPECT_EQ(at(0, 0), c.want | 0x8000);
        EXPECT_EQ(at(2, 0), B | 0x8000);
        sw_set_mask_bits(0, 0);
        // Triangles and lines blend the same way.
        at(0, 1) = B;
        at(0, 2) = B;
        sw_draw_flat_triangle(0, 1, 1, 1, 0, 2, F);
        sw_draw_line(0, 2, 0, 2, F);
        EXPECT_EQ(at(0, 1), c.want);
        EXPECT_EQ(at(0, 2), c.want);
    }
    // Opaque drawing with the mask set bit.
    sw_set_semi_transparency(0, 0);
    sw_set_mask_bits(1, 0);
    sw_draw_flat_triangle(0, 5, 2, 5, 0, 7, F);
    EXPECT_EQ(at(0, 5), F | 0x8000);
}

// Textured pixels blend only when the texel's bit 15 is set; texel 0 is transparent but 0x8000
// is black.
TEST_F(SwTexture, TexelTransparencyAndBlending) {
    const uint16_t B = rgb15(20, 10, 4), F = rgb15(8, 30, 2);
    at(256, 0) = F;
    at(257, 0) = F | 0x8000;
    at(258, 0) = 0;
    at(259, 0) = 0x8000;
    for (const auto& c : kBlendCases) {
        SCOPED_TRACE(c.mode);
        for (int x = 0; x < 4; ++x) at(x, 100) = B;
        sw_set_semi_transparency(1, c.mode);
        sw_draw_textured_rect(0, 100, 4, 1, 0, 0, 0, 0, kPage15);
        EXPECT_EQ(at(0, 100), F);
        EXPECT_EQ(at(1, 100), c.want);
        EXPECT_EQ(at(2, 100), B);
        EXPECT_EQ(at(3, 100), black_over(c.mode, B));
    }
}

TEST_F(SwTexture, ModulationRawAndShadedColours) {
    const uint16_t T = rgb15(16, 8, 31);
    at(256, 0) = T;
    struct Case {
        int r, g, b, raw;
        uint16_t want;
    };
    const Case cases[] = {
        {128, 128, 128, 0, T},
        {255, 128, 64, 0, rgb15(31, 8, 15)},
        {0, 0, 0, 0, 0},  // fully dark texels are still written, as black
        {255, 128, 64, 1, T},
    };
    for (const auto& c : cases) {
        at(10, 10) = 0x1111;
        sw_set_color_modulation(c.r, c.g, c.b, c.raw);
        sw_draw_textured_triangle(10, 10, 0, 0, 12, 10, 0, 0, 10, 12, 0, 0, 0, 0, kPage15);
        EXPECT_EQ(at(10, 10), c.want) << c.r << "," << c.g << "," << c.b << " raw " << c.raw;
        // The shaded form takes the same colours per vertex (colour24) and its own raw flag.
        at(10, 10) = 0x1111;
        const uint32_t c24 = uint32_t(c.r | c.g << 8 | c.b << 16);
        sw_draw_shaded_textured_triangle(10, 10, 0, 0, c24, 12, 10, 0, 0, c24, 10, 12, 0, 0, c24, 0, 0, kPage15, c.raw);
        EXPECT_EQ(at(10, 10), c.want);
    }
    // Shaded textured: a red ramp from 0 to 31 across the row modulates a white texture.
    for (int u = 0; u < 16; ++u) at(256 + u, 1) = rgb15(31, 31, 31);
    sw_draw_shaded_textured_triangle(0, 20, 0, 1, 0x000000, 16, 20, 15, 1, 0x0000FF, 0, 21, 0, 1, 0x000000, 0, 0,
                                     kPage15, 0);
    // m = trunc(31 * x / 16): texel channel 31 gives (31 m) >> 4.
    for (int x = 0; x < 16; ++x) EXPECT_EQ(red(at(x, 20)), std::min((31 * (31 * x / 16)) >> 4, 31)) << x;
}

TEST_F(SwTexture, TextureCoordinatesInterpolate) {
    // 15-bit texels encode (u & 31, v & 31): a 32 x 32 triangle with u = x and v = y reads back
    // its own coordinates, and a 4-bit one its palette index.
    sw_draw_textured_triangle(300, 300, 0, 0, 332, 300, 32, 0, 300, 332, 0, 32, 0, 0, kPage15);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x + y < 31; ++x) {
            // Float interpolation may land a hair below an integer u (row fractions such as
            // 15 / 29); v runs along the edges and is exact.
            const int u = red(at(300 + x, 300 + y));
            ASSERT_TRUE(u == x || u == x - 1) << x << "," << y << ": " << u;
            ASSERT_EQ(green(at(300 + x, 300 + y)), y) << x << "," << y;
            if (y == 0) {
                ASSERT_EQ(u, x);
            }
        }
    sw_draw_textured_triangle(400, 300, 0, 0, 432, 300, 32, 0, 400, 332, 0, 32, 0, 480, kPage4);
    EXPECT_EQ(at(405, 302), at((5 + 2) & 15, 480));
    // A mirrored mapping counts down.
    sw_draw_textured_triangle(500, 300, 31, 0, 532, 300, -1, 0, 500, 332, 31, 32, 0, 0, kPage15);
    EXPECT_EQ(red(at(500, 300)), 31);
    EXPECT_EQ(red(at(510, 300)), 21);
}

TEST_F(SwTexture, PerspectiveWeights) {
    auto draw = [](int ox) {
        sw_draw_textured_triangle(ox, 300, 0, 0, ox + 40, 300, 40, 0, ox, 330, 0, 30, 0, 0, kPage15);
    };
    draw(0);
    sw_set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
    draw(100);
    EXPECT_EQ(g_perspective_valid, 0) << "the weights belong to one triangle";
    sw_set_perspective_triangle(1, 1.0f, 0.25f, 1.0f);
    draw(200);
    int differ = 0;
    for (int y = 300; y < 330; ++y)
        for (int x = 0; x < 40; ++x) {
            ASSERT_EQ(at(100 + x, y), at(x, y)) << x << "," << y;
            differ += at(200 + x, y) != at(x, y);
        }
    EXPECT_GT(differ, 100);
    // A far vertex (small weight) compresses the texture towards it: u at the row's middle is
    // below the affine value.
    EXPECT_LT(red(at(220, 300)), red(at(20, 300)));
}

TEST_F(SwTexture, ZeroAreaTexturedTriangleDrawsNothingAndEndsTheSettings) {
    sw_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    sw_set_perspective_triangle(1, 1, 1, 1);
    sw_draw_textured_triangle(0, 0, 0, 0, 8, 8, 8, 8, 16, 16, 16, 16, 0, 0, kPage15);
    EXPECT_EQ(count_nonzero(0, 0, 40, 40), 0);
    EXPECT_EQ(g_precise_valid, 0);
    EXPECT_EQ(g_perspective_valid, 0);
}

TEST_F(SwTexture, BilinearTapsAndBounds) {
    sw_set_texture_filter(1);
    // A sprite triangle pair mapping u 0..64 across increasing x: the far texel is excluded.
    sw_draw_textured_triangle(0, 0, 0, 0, 64, 0, 64, 0, 0, 16, 0, 16, 0, 0, kPage15);
    EXPECT_EQ(g_uv_lim[0], 0);
    EXPECT_EQ(g_uv_lim[2], 63);
    EXPECT_EQ(g_uv_lim[1], 0);
    EXPECT_EQ(g_uv_lim[3], 15);
    // Mirrored along u: the near end moves instead.
    sw_draw_textured_triangle(0, 0, 64, 0, 64, 0, 0, 0, 0, 16, 64, 16, 0, 0, kPage15);
    EXPECT_EQ(g_uv_lim[0], 1);
    EXPECT_EQ(g_uv_lim[2], 64);
    // A span crossing a 256 boundary takes the whole page.
    sw_draw_textured_triangle(0, 0, 250, 0, 64, 0, 260, 0, 0, 16, 250, 16, 0, 0, kPage15);
    EXPECT_EQ(g_uv_lim[0], 0);
    EXPECT_EQ(g_uv_lim[2], 255);

    // Two texels side by side: halfway between them the channels average (truncated).
    at(256 + 40, 40) = rgb15(0, 1, 0);
    at(256 + 41, 40) = rgb15(31, 1, 8) | 0x8000;
    g_uv_lim[0] = g_uv_lim[1] = 0;
    g_uv_lim[2] = g_uv_lim[3] = 255;
    EXPECT_EQ(texel_fetch_bilinear(41.0f, 40.5f, kPage15, 0, 0), rgb15(15, 1, 4) | 0x8000);
    EXPECT_EQ(texel_fetch_bilinear(40.5f, 40.5f, kPage15, 0, 0), rgb15(0, 1, 0)) << "at a texel centre";
    // A transparent neighbour gets no weight; a transparent centre texel is transparent.
    at(256 + 41, 40) = 0;
    EXPECT_EQ(texel_fetch_bilinear(40.9f, 40.5f, kPage15, 0, 0), rgb15(0, 1, 0));
    EXPECT_EQ(texel_fetch_bilinear(41.5f, 40.5f, kPage15, 0, 0), 0);
    // Clamping to the bounds keeps taps inside the primitive's texture rectangle.
    at(256 + 41, 40) = rgb15(31, 1, 8);
    g_uv_lim[2] = 40;
    EXPECT_EQ(texel_fetch_bilinear(41.0f, 40.5f, kPage15, 0, 0), rgb15(0, 1, 0));
}

// The scaled pass multiplies coordinates, or uses the precise vertices when given.
TEST_F(SwTriangle, ScaledPassUsesPreciseVertices) {
    sw_renderer_set_scale(2);
    auto hr = [](int x, int y) { return g_hr[size_t(y) * g_hr_w + x]; };
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x7FFF);
    int n = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) n += hr(x, y) != 0;
    EXPECT_EQ(n, 8 + 7 + 6 + 5 + 4 + 3 + 2 + 1);
    std::fill(g_hr, g_hr + size_t(g_hr_w) * g_hr_h, 0);
    // Half-pixel positions: (0.5, 0), (4.5, 0), (0.5, 4) become (1, 0), (9, 0), (1, 8) at 2x.
    sw_set_precise_triangle(1, 0x8000, 0, 0x48000, 0, 0x8000, 0x40000);
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x001F);
    EXPECT_EQ(hr(0, 0), 0);
    EXPECT_EQ(hr(1, 0), 0x001F);
    EXPECT_EQ(hr(8, 0), 0x001F);
    EXPECT_EQ(hr(9, 0), 0);
    EXPECT_EQ(at(3, 0), 0x001F) << "VRAM keeps the integer vertices";
    EXPECT_EQ(g_precise_valid, 0);
    // Negative positions round half away from zero.
    EXPECT_EQ(swr::round_16_16(-0x18000), -2);
    EXPECT_EQ(swr::round_16_16(-0x17FFF), -1);
    EXPECT_EQ(swr::round_16_16(0x18000), 2);
}

// Runs of fetched texels are coloured and written several pixels at a time: every pixel must be
// what the texel rules give it one by one, pixels past the run untouched, and the "stored"
// answer true exactly when a pixel was stored.
namespace texel_runs {

// One pixel by the rules: texel 0 transparent, protected pixels kept, colour raw or modulated.
uint16_t expected(uint16_t tx, uint16_t dst, int kind, int mr, int mg, int mb, swr::MaskBits bits) {
    if (!tx || (bits.check && (dst & 0x8000))) return dst;
    if (kind == swr::kTexRaw) return uint16_t(tx & 0x7FFF) | bits.set;
    auto ch = [](int m, int k) { return std::min((m * k) >> 4, 31); };
    return uint16_t(ch(mr, red(tx)) | ch(mg, green(tx)) << 5 | ch(mb, blue(tx)) << 10) | bits.set;
}

template <int Kind>
bool run(uint16_t* p, const uint16_t* texel, int n, const swr::TexColour& tc, swr::MaskBits bits) {
    return swr::put_texel_run<Kind, swr::kBlendNone>(p, texel, n, tc, bits);
}

TEST(SwTexelRuns, OpaqueRunsMatchTheTexelRules) {
    std::mt19937 rng(1234);
    auto texel = [&] {
        switch (rng() % 8) {
            case 0: case 1: return uint16_t(0);  // transparent
            case 2: return uint16_t(0x8000);
            default: return uint16_t(rng());
        }
    };
    constexpr int kGuard = 8;
    constexpr uint16_t kSentinel = 0x5A5A;
    for (int kind : {swr::kTexRaw, swr::kTexModulated, swr::kTexShaded})
        for (int check = 0; check < 2; ++check)
            for (int set = 0; set < 2; ++set)
                for (int n = 0; n <= swr::kChunk; ++n) {
                    SCOPED_TRACE(::testing::Message() << "kind " << kind << " check " << check << " set " << set
                                                      << " n " << n);
                    const swr::MaskBits bits{uint16_t(check ? 0x8000 : 0), uint16_t(set ? 0x8000 : 0)};
                    const int mr = int(rng() % 256), mg = int(rng() % 256), mb = int(rng() % 256);
                    swr::TexColour tc = swr::TexColour::global(mr, mg, mb, false);
                    uint16_t tx[swr::kChunk], pix[swr::kChunk + kGuard], before[swr::kChunk + kGuard];
                    int32_t r[swr::kChunk], g[swr::kChunk], b[swr::kChunk];
                    for (int i = 0; i < swr::kChunk; ++i) {
                        tx[i] = texel();
                        r[i] = int32_t(rng() % 32), g[i] = int32_t(rng() % 32), b[i] = int32_t(rng() % 32);
                    }
                    // Tiny runs of all-transparent texels check the "nothing stored" answer.
                    if (n <= 8 && rng() % 2) std::fill_n(tx, n, uint16_t(0));
                    for (int i = 0; i < swr::kChunk + kGuard; ++i) pix[i] = i < n ? uint16_t(rng()) : kSentinel;
                    std::copy(pix, pix + swr::kChunk + kGuard, before);
                    if (kind == swr::kTexShaded) tc.r = r, tc.g = g, tc.b = b;
                    const bool stored = kind == swr::kTexRaw        ? run<swr::kTexRaw>(pix, tx, n, tc, bits)
                                        : kind == swr::kTexModulated ? run<swr::kTexModulated>(pix, tx, n, tc, bits)
                                                                     : run<swr::kTexShaded>(pix, tx, n, tc, bits);
                    bool any = false;
                    for (int i = 0; i < n; ++i) {
                        const bool shaded = kind == swr::kTexShaded;
                        const uint16_t want = expected(tx[i], before[i], kind, shaded ? r[i] : mr, shaded ? g[i] : mg,
                                                       shaded ? b[i] : mb, bits);
                        EXPECT_EQ(pix[i], want) << "column " << i;
                        any |= tx[i] && !(check && (before[i] & 0x8000));
                    }
                    for (int i = n; i < swr::kChunk + kGuard; ++i) EXPECT_EQ(pix[i], kSentinel) << "column " << i;
                    EXPECT_EQ(stored, any);
                }
}

}  // namespace texel_runs

// A row wider than a buffer fill, its texels fetched in groups: each pixel is the texel at
// trunc(u) of the row interpolation, coloured by the rules, for each depth and colouring.
TEST_F(SwTexture, WideTexturedRowsFollowTheTexelRules) {
    // Transparent texels and mask bits scattered through the 15-bit page's row 5.
    for (int u = 0; u < 80; u += 7) at(256 + u, 5) = 0;
    for (int u = 3; u < 80; u += 5) at(256 + u, 5) |= 0x8000;
    constexpr int kWidth = 75;  // two buffer fills and a tail
    constexpr uint16_t kBackground = 0x2222;
    struct Case {
        const char* name;
        uint16_t page;
        int raw, shaded, check;
    };
    const Case cases[] = {
        {"15-bit modulated", kPage15, 0, 0, 0}, {"15-bit raw", kPage15, 1, 0, 0},
        {"15-bit shaded", kPage15, 0, 1, 0},    {"15-bit modulated, mask check", kPage15, 0, 0, 1},
        {"4-bit modulated", kPage4, 0, 0, 0},   {"8-bit shaded", kPage8, 0, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int x = 0; x < kWidth + 4; ++x) at(x, 300) = uint16_t(kBackground | (x % 3 == 0 ? 0x8000 : 0));
        sw_set_mask_bits(0, c.check);
        sw_set_color_modulation(200, 100, 50, c.raw);
        const int mr = 200 >> 3, mg = 100 >> 3, mb = 50 >> 3;
        if (c.shaded) {
            const uint32_t c24 = 200 | 100 << 8 | 50 << 16;
            sw_draw_shaded_textured_triangle(0, 300, 0, 5, c24, kWidth, 300, kWidth, 5, c24, 0, 301, 0, 5, c24, 0, 480,
                                             c.page, c.raw);
        } else {
            sw_draw_textured_triangle(0, 300, 0, 5, kWidth, 300, kWidth, 5, 0, 301, 0, 5, 0, 480, c.page);
        }
        for (int x = 0; x < kWidth + 4; ++x) {
            const uint16_t before = uint16_t(kBackground | (x % 3 == 0 ? 0x8000 : 0));
            if (x >= kWidth) {
                EXPECT_EQ(at(x, 300), before) << x;
                continue;
            }
            const float u = 0.0f + float(kWidth) * (float(x) / float(kWidth));
            const uint16_t tx = texel_fetch(int(u) & 0xFF, 5, c.page, 0, 480);
            const swr::MaskBits bits{uint16_t(c.check ? 0x8000 : 0), 0};
            EXPECT_EQ(at(x, 300), texel_runs::expected(tx, before, c.raw ? swr::kTexRaw : swr::kTexModulated, mr, mg,
                                                      mb, bits))
                << x;
        }
    }
    sw_set_mask_bits(0, 0);
}

// A triangle drawn over its own texels reads each texel after the pixels before it were written:
// shifted one column right over a 15-bit page, its row smears the first texel.
TEST_F(SwTexture, TriangleOverItsOwnTexelsReadsThemAsWritten) {
    const uint16_t first = at(256, 10);
    sw_set_color_modulation(128, 128, 128, 1);
    sw_draw_textured_triangle(257, 10, 0, 10, 297, 10, 40, 10, 257, 11, 0, 10, 0, 0, kPage15);
    for (int x = 257; x < 297; ++x) EXPECT_EQ(at(x, 10), first & 0x7FFF) << x;
}

// The shortcuts (opaque rows eight columns at a time, palettes read once per primitive) draw the
// pixels of the general path: seeded random triangles over every colouring, depth, texture window,
// mask setting and blend mode, at scale 1 and into the scaled copy, also clipped by the drawing
// area or drawn over their own texels. Transparent texels, palette entries and mask bits are
// spread through the pages and the target.
TEST_F(SwTexture, ShortcutsDrawAsTheGeneralPath) {
    std::mt19937 rng(2024);
    for (int i = 0; i < 3000; ++i) at(64 + int(rng() % 448), int(rng() % 256)) = 0;
    for (int i = 0; i < 3000; ++i) at(64 + int(rng() % 448), int(rng() % 256)) |= 0x8000;
    for (int i = 0; i < 256; i += 7) at(i, 480) = 0, at(i, 481) |= 0x8000;
    // The target: rows 260 to 479 right of the pages, some pixels protected.
    for (int y = 260; y < 480; ++y)
        for (int x = 520; x < 1024; ++x) at(x, y) = uint16_t(rng() & 0xFFFF);
    const uint16_t pages[] = {kPage4, kPage8, kPage15};
    const uint16_t palettes[] = {480, 481, 0};
    auto coord = [&](int lo, int hi) { return lo + int(rng() % uint32_t(hi - lo + 1)); };
    // Both paths draw the same sequence, each into its own VRAM and scaled copy (the renderer's
    // own copy is set aside meanwhile).
    std::vector<uint16_t> general = vram;
    sw_renderer_set_scale(2);
    struct RestoreScaled {
        uint16_t* own = g_hr;
        ~RestoreScaled() { g_hr = own; }
    } restore;
    std::vector<uint16_t> scaled_short(size_t(g_hr_w) * g_hr_h, 0x1234), scaled_general = scaled_short;
    for (int n = 0; n < 600; ++n) {
        const int scale = n < 500 ? 1 : 2;
        const int depth = int(rng() % 3);
        const int kind = int(rng() % 3);  // modulated, raw, shaded
        const int blend = rng() % 4 == 0 ? int(rng() % 4) : -1;
        const uint32_t window = rng() % 3 == 0 ? uint32_t(rng() & 0xFFFFF) : 0;
        const int check = int(rng() % 2), set = int(rng() % 2);
        const bool clipped = rng() % 4 == 0;
        int x[3], y[3], u[3], v[3];
        uint32_t c24[3];
        // Some triangles are drawn over their own pages or palettes.
        const int over = rng() % 8 == 0 ? 1 : rng() % 8 == 0 ? 2 : 0;
        for (int k = 0; k < 3; ++k) {
            x[k] = over == 1 ? coord(0, 560) : over == 2 ? coord(0, 300) : coord(520, 1023);
            y[k] = over == 1 ? coord(0, 280) : over == 2 ? coord(470, 490) : coord(260, 479);
            u[k] = coord(-40, 300), v[k] = coord(-40, 300);
            c24[k] = rng() & 0xFFFFFF;
        }
        const int mr = int(rng() % 256), mg = int(rng() % 256), mb = int(rng() % 256);
        SCOPED_TRACE(::testing::Message() << "case " << n << " depth " << depth << " kind " << kind << " blend "
                                          << blend << " window " << window << " check " << check << " set " << set
                                          << " scale " << scale);
        auto draw = [&](std::vector<uint16_t>& target, std::vector<uint16_t>& scaled, bool shortcuts) {
            sw_renderer_init(target.data());
            g_hr = scale > 1 ? scaled.data() : nullptr;
            swr::g_shortcuts = shortcuts;
            sw_set_texture_window(window);
            sw_set_mask_bits(set, check);
            sw_set_semi_transparency(blend >= 0, blend >= 0 ? blend : 0);
            sw_set_color_modulation(mr, mg, mb, kind == 1);
            if (clipped) sw_set_draw_area(600, 300, 900, 420);
            if (kind == 2)
                sw_draw_shaded_textured_triangle(x[0], y[0], u[0], v[0], c24[0], x[1], y[1], u[1], v[1], c24[1], x[2],
                                                 y[2], u[2], v[2], c24[2], 0, palettes[depth], pages[depth], 0);
            else
                sw_draw_textured_triangle(x[0], y[0], u[0], v[0], x[1], y[1], u[1], v[1], x[2], y[2], u[2], v[2], 0,
                                          palettes[depth], pages[depth]);
            swr::g_shortcuts = true;
        };
        draw(vram, scaled_short, true);
        draw(general, scaled_general, false);
        ASSERT_TRUE(vram == general) << "VRAM differs";
        ASSERT_TRUE(scaled_short == scaled_general) << "scaled copy differs";
    }
    sw_renderer_init(vram.data());
}

}  // namespace
