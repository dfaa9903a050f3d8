// Software renderer state, fills, copies, single pixels and rectangle transfers.
#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "gpu/gpu_sw_internal.h"
#include "gpu/gpu_vram_dirty.h"
#include "sw_test_util.h"

namespace {

using namespace swtest;
using SwState = SwRenderer;

// The window argument packs four 5-bit fields from bit 0 upwards: x mask, y mask, x offset, y
// offset. For 0xABCDE, bits 0-4 give 0x1E, bits 5-9 give 0x06, bits 10-14 give 0x0F and bits 15-19
// give 0x15.
TEST_F(SwState, SettersStoreDecodedState) {
    sw_set_texture_window(0xABCDE);
    EXPECT_EQ(g_tw_mask_x, 0x1E);
    EXPECT_EQ(g_tw_mask_y, 0x06);
    EXPECT_EQ(g_tw_off_x, 0x0F);
    EXPECT_EQ(g_tw_off_y, 0x15);
    // Factors come in as 8-bit values and are kept as 5-bit ones, losing the low three bits: 255
    // becomes 31, 128 becomes 16 and 7 becomes 0.
    sw_set_color_modulation(255, 128, 7, 1);
    EXPECT_EQ(g_mod_r, 31);
    EXPECT_EQ(g_mod_g, 16);
    EXPECT_EQ(g_mod_b, 0);
    EXPECT_EQ(g_raw_texture, 1);
    sw_set_semi_transparency(1, 7);
    EXPECT_EQ(g_semi_trans_mode, 3);
    sw_set_texture_filter(5);
    EXPECT_EQ(sw_texture_filter(), 1);

    int a, b, c, d;
    // Each edge is limited to VRAM by itself. The top edge 600 becomes 511 and stays below the
    // bottom edge 100, so an inverted area is stored as it is, not swapped.
    sw_set_draw_area(-5, 600, 2000, 100);
    sw_get_draw_area(&a, &b, &c, &d);
    EXPECT_EQ((std::vector<int>{a, b, c, d}), (std::vector<int>{0, 511, 1023, 100}));

    // init resets the drawing state but keeps the scale.
    sw_renderer_set_scale(2);
    sw_renderer_init(vram.data());
    sw_get_draw_area(&a, &b, &c, &d);
    EXPECT_EQ((std::vector<int>{a, b, c, d}), (std::vector<int>{0, 0, 1023, 511}));
    // 16 is the neutral factor that leaves a channel unchanged, so the reset value is 16 and not
    // 0.
    EXPECT_EQ(g_mod_r, 16);
    EXPECT_EQ(g_semi_trans_enabled, 0);
    EXPECT_EQ(g_tw_mask_x, 0);
    EXPECT_EQ(sw_texture_filter(), 0);
    EXPECT_EQ(sw_renderer_scale(), 2);
}

TEST_F(SwState, ScaleIsClamped) {
    const std::pair<int, int> cases[] = {{0, 1}, {-3, 1}, {1, 1}, {3, 3}, {4, 4}, {9, 4}};
    for (auto [req, got] : cases) {
        sw_renderer_set_scale(req);
        EXPECT_EQ(sw_renderer_scale(), got) << req;
        // The dimensions are valid at every scale, but at scale 1 they describe plain VRAM size
        // and g_hr is null, so code must look at the scale or the pointer before reading the
        // scaled copy.
        EXPECT_EQ(g_hr_w, 1024 * got);
        EXPECT_EQ(g_hr_h, 512 * got);
        EXPECT_EQ(g_hr != nullptr, got > 1);
    }
}

TEST_F(SwState, PerspectiveNeedsThreePositiveWeights) {
    // The count is compared with its value at entry, so the test does not depend on triangles
    // counted earlier.
    const int before = sw_perspective_triangle_count();
    sw_set_perspective_triangle(1, 1.0f, 0.0f, 2.0f);
    EXPECT_EQ(g_perspective_valid, 0);
    // The weights are stored even when one of them is rejected; only g_perspective_valid tells
    // whether they may be used.
    EXPECT_EQ(g_perspective_q[2], 2.0f);
    // The first argument alone can switch perspective off, even with three usable weights.
    sw_set_perspective_triangle(0, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(g_perspective_valid, 0);
    EXPECT_EQ(sw_perspective_triangle_count(), before);
    sw_set_perspective_triangle(1, 0.5f, 1.0f, 0.25f);
    EXPECT_EQ(g_perspective_valid, 1);
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
}

TEST_F(SwState, FillWrapsAndIgnoresDrawAreaAndMask) {
    sw_set_draw_area(100, 100, 200, 200);
    sw_set_mask_bits(1, 1);
    at(0, 510) = 0x8000;  // mask-protected pixels are overwritten by fills
    // Columns 1020 to 1027 wrap to 1020-1023 and 0-3, and rows 510 to 512 wrap to 510, 511 and 0.
    // The checks after the loop look at the pixels just outside this split rectangle.
    sw_fill_rect(1020, 510, 8, 3, 0x1234);
    for (int y : {510, 511, 0})
        for (int x : {1020, 1023, 0, 3}) EXPECT_EQ(at(x, y), 0x1234) << x << "," << y;
    EXPECT_EQ(at(4, 510), 0);
    EXPECT_EQ(at(1019, 510), 0);
    EXPECT_EQ(at(1020, 1), 0);
    // Positions wrap before drawing; empty sizes draw nothing.
    sw_fill_rect(1024 + 5, 512 + 6, 1, 1, 0x7FFF);
    EXPECT_EQ(at(5, 6), 0x7FFF);
    sw_fill_rect(50, 50, 0, 10, 0x7FFF);
    sw_fill_rect(50, 50, 10, -1, 0x7FFF);
    EXPECT_EQ(at(50, 50), 0);
}

// The modulation table gives every texel what the per-channel rule gives, for factors that dim,
// keep, brighten to the clamp and mix.
TEST_F(SwState, ModulationTableMatchesTheRule) {
    for (const auto& f : {std::array<int, 3>{16, 16, 16}, {0, 8, 31}, {31, 31, 31}, {5, 20, 12}}) {
        const swr::ModulationTable& lut = swr::modulation_table(f[0], f[1], f[2]);
        for (uint32_t tx = 0; tx < 0x10000; ++tx)
            ASSERT_EQ(lut.apply(uint16_t(tx)), swr::modulate(uint16_t(tx), f[0], f[1], f[2]))
                << "texel " << tx << " factors " << f[0] << "," << f[1] << "," << f[2];
    }
}

// Opaque texels coloured in lanes take the per-channel rule, eight and four at a time, for every
// texel and for factors from none to the largest global ones (vertex channels stay within 31).
TEST_F(SwState, LaneModulationMatchesTheRule) {
    using swr::i16x8;
    using i16x4 = swr::Lanes<4>::type;
    const std::array<int, 3> factors[] = {{16, 16, 16}, {0, 8, 31}, {31, 31, 31}, {255, 255, 255},
                                          {128, 1, 200}, {17, 254, 64}, {0, 0, 0}};
    // The largest product, 31 * 255 = 7905, still fits a signed 16-bit lane, so the global factors
    // above 31 need no wider arithmetic.
    for (const auto& f : factors) {
        const i16x8 fr = swr::splat_lanes<8>(f[0]), fg = swr::splat_lanes<8>(f[1]), fb = swr::splat_lanes<8>(f[2]);
        const i16x8 dst = swr::splat_lanes<8>(0x1234), set = swr::splat_lanes<8>(0);
        // Steps of eight visit each of the 65536 texel values once in the eight-lane form.
        for (uint32_t base = 0; base < 0x10000; base += 8) {
            alignas(16) uint16_t tx[8];
            for (int k = 0; k < 8; ++k) tx[k] = uint16_t(base + uint32_t(k));
            i16x8 out8;
            i16x4 out4;
            swr::opaque_texel_lanes<swr::kTexModulated>(swr::load_lanes<8>(tx), dst, fr, fg, fb, false, set, &out8);
            // The four-lane form loads only the first four texels of the block, which is why its
            // results are compared for k below 4.
            swr::opaque_texel_lanes<swr::kTexModulated>(
                swr::load_lanes<4>(tx), swr::splat_lanes<4>(0x1234), swr::splat_lanes<4>(f[0]),
                swr::splat_lanes<4>(f[1]), swr::splat_lanes<4>(f[2]), false, swr::splat_lanes<4>(0), &out4);
            for (int k = 0; k < 8; ++k) {
                // Only texel 0 is transparent and keeps the destination 0x1234. 0x8000 is black
                // with bit 15 set, counts as opaque and goes through the modulation rule.
                const uint16_t want = tx[k] ? swr::modulate(tx[k], f[0], f[1], f[2]) : 0x1234;
                ASSERT_EQ(uint16_t(out8[k]), want) << "texel " << tx[k] << " factors " << f[0] << "," << f[1] << ","
                                                   << f[2];
                if (k < 4) {
                    ASSERT_EQ(uint16_t(out4[k]), want) << "texel " << tx[k] << " in four lanes";
                }
            }
        }
    }
}

// Fills go several pixels per store: every width around that step, at every start phase, covers
// exactly its columns and nothing beside them.
TEST_F(SwState, FillCoversExactlyItsColumns) {
    for (int x : {0, 1, 7, 8, 13}) {
        for (int w = 1; w <= 25; ++w) {
            const int y = 20 + w;
            sw_fill_rect(x, y, w, 1, 0x1234);
            // The widest case ends before column 38 (13 + 25), so the 40 columns read include
            // untouched ones after every fill.
            for (int k = 0; k < 40; ++k)
                ASSERT_EQ(at(k, y), k >= x && k < x + w ? 0x1234 : 0) << "x " << x << " width " << w << " column " << k;
            // The next start column uses the same rows again, so each row must be back to zero
            // first.
            sw_fill_rect(0, y, 64, 1, 0);
        }
    }
}

TEST_F(SwState, FillReachesTheScaledCopy) {
    sw_renderer_set_scale(3);
    sw_fill_rect(1023, 511, 2, 2, 0x0421);
    // VRAM (1023, 511) .. (0, 0) wrapped; scaled blocks at 3x.
    for (int y : {1533, 1535, 0, 2})
        for (int x : {3069, 3071, 0, 2}) EXPECT_EQ(g_hr[size_t(y) * g_hr_w + x], 0x0421) << x << "," << y;
    // VRAM column 0 covers scaled columns 0 to 2 and row 0 covers scaled rows 0 to 2, so index 3
    // is the first one outside on either axis.
    EXPECT_EQ(g_hr[size_t(3) * g_hr_w + 0], 0);
    EXPECT_EQ(g_hr[size_t(0) * g_hr_w + 3], 0);
}

// Copies read each source row completely before writing its destination row.
TEST_F(SwState, CopiesOverlapRowByRow) {
    for (int x = 0; x < 8; ++x) at(x, 0) = uint16_t(x + 1);
    // Copying in place from left to right would spread the first value 1 along the row; reading
    // the whole row first moves 1..8 over by one column.
    sw_copy_rect(0, 0, 1, 0, 8, 1);
    for (int x = 1; x <= 8; ++x) EXPECT_EQ(at(x, 0), x) << x;
    EXPECT_EQ(at(0, 0), 1);

    // A downward overlapping copy sees the rows it has already written.
    for (int y = 10; y < 13; ++y) at(0, y) = uint16_t(100 + y);
    // Row 11 receives 110 before it is read as the source for row 12, and row 12 in turn before
    // row 13, so 110 runs down all three rows.
    sw_copy_rect(0, 10, 0, 11, 1, 3);
    EXPECT_EQ(at(0, 11), 110);
    EXPECT_EQ(at(0, 12), 110);
    EXPECT_EQ(at(0, 13), 110);

    // Wrapping on both axes.
    at(1023, 511) = 0x2222;
    sw_copy_rect(1023, 511, 0, 0, 2, 2);
    EXPECT_EQ(at(0, 0), 0x2222);
    EXPECT_EQ(at(1, 0), at(0, 511));
}

TEST_F(SwState, CopyHonoursMaskBitsInVramAndScaledBlocks) {
    sw_renderer_set_scale(2);
    sw_fill_rect(0, 0, 4, 1, 0x0011);
    sw_fill_rect(10, 0, 4, 1, 0x0022);
    sw_vram_write(11, 0, 0x8033);  // protected
    sw_set_mask_bits(1, 1);
    // The set bit turns 0x0011 into 0x8011, while the check leaves column 11 alone because its old
    // value 0x8033 has bit 15 set.
    sw_copy_rect(0, 0, 10, 0, 4, 1);
    EXPECT_EQ(at(10, 0), 0x8011);
    EXPECT_EQ(at(11, 0), 0x8033);
    EXPECT_EQ(at(12, 0), 0x8011);
    auto hr = [](int x, int y) { return g_hr[size_t(y) * g_hr_w + x]; };
    // At scale 2, VRAM columns 10 and 11 are scaled columns 20-21 and 22-23; the protected pixel
    // must keep its whole block.
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j) {
            EXPECT_EQ(hr(20 + j, k), 0x8011);
            EXPECT_EQ(hr(22 + j, k), 0x8033);
        }
}

TEST_F(SwState, SinglePixelsWrapAndFillTheirBlock) {
    sw_renderer_set_scale(2);
    sw_set_mask_bits(1, 1);  // no mask rules for direct writes
    // x 1027 wraps to 3 and y -1 wraps to 511, whose scaled block is columns 6-7 and rows
    // 1022-1023.
    sw_vram_write(1024 + 3, -1, 0x7C00);
    EXPECT_EQ(at(3, 511), 0x7C00);
    EXPECT_EQ(sw_vram_read(3, 511 + 512), 0x7C00);
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j) EXPECT_EQ(g_hr[size_t(1022 + k) * g_hr_w + 6 + j], 0x7C00);
}

TEST_F(SwState, TransfersWrapAndRoundTrip) {
    struct Case {
        int x, y, w, h;
    };
    const Case cases[] = {{10, 20, 7, 5}, {1020, 508, 9, 7}, {-2, -1, 4, 3}, {0, 0, 1024, 512}};
    for (const auto& c : cases) {
        std::vector<uint16_t> src(size_t(c.w) * c.h);
        // Consecutive values make a pixel shifted by one visible. The third case starts at -15,
        // stored as 65521, so its values have bit 15 set; the full-size upload then has to
        // overwrite them despite the mask check.
        std::iota(src.begin(), src.end(), uint16_t(c.x * 7 + c.y));
        sw_set_mask_bits(1, 1);  // uploads ignore them
        sw_vram_transfer_in(c.x, c.y, c.w, c.h, src.data());
        for (int i = 0; i < c.h; ++i)
            for (int j = 0; j < c.w; ++j)
                ASSERT_EQ(at((c.x + j) & 1023, (c.y + i) & 511), src[size_t(i) * c.w + j]) << c.x << "," << c.y;
        std::vector<uint16_t> back(src.size(), 0xDEAD);
        sw_vram_transfer_out(c.x, c.y, c.w, c.h, back.data());
        EXPECT_EQ(back, src);
    }
    // Null and empty transfers are ignored.
    const std::vector<uint16_t> before = vram;
    uint16_t px = 1;
    sw_vram_transfer_in(0, 0, 1, 1, nullptr);
    sw_vram_transfer_in(0, 0, 0, 1, &px);
    sw_vram_transfer_out(0, 0, 1, -1, &px);
    sw_vram_transfer_out(0, 0, 1, 1, nullptr);
    EXPECT_EQ(vram, before);
    EXPECT_EQ(px, 1);
}

TEST_F(SwState, UploadsRefreshTheScaledCopy) {
    sw_renderer_set_scale(2);
    std::vector<uint16_t> full(1024 * 512);
    // Bits 16 to 31 of the product change by about 40503 from one index to the next, so
    // neighbouring pixels differ and a misplaced block shows.
    for (size_t i = 0; i < full.size(); ++i) full[i] = uint16_t(i * 2654435761u >> 16);
    sw_vram_transfer_in(0, 0, 1024, 512, full.data());
    // Two million comparisons are folded into one flag, and the outer loop ends after the first
    // row with a mismatch.
    bool same = true;
    for (int y = 0; y < 1024 && same; ++y)
        for (int x = 0; x < 2048; ++x) same &= g_hr[size_t(y) * 2048 + x] == full[size_t(y / 2) * 1024 + x / 2];
    EXPECT_TRUE(same);
    const uint16_t px[2] = {0x1111, 0x2222};
    // The second pixel wraps to column 0 of the same row 5, so both blocks lie in scaled rows 10
    // and 11, at opposite ends.
    sw_vram_transfer_in(1023, 5, 2, 1, px);
    EXPECT_EQ(g_hr[size_t(11) * 2048 + 2047], 0x1111);
    EXPECT_EQ(g_hr[size_t(10) * 2048 + 1], 0x2222);
}

TEST_F(SwState, DirtyRowsFollowWrites) {
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    sw_fill_rect(0, 510, 4, 4, 1);  // rows 510, 511, 0, 1
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4u);
    gpu_vram_dirty_clear();
    sw_draw_flat_triangle(0, 100, 4, 100, 0, 104, 0x7FFF);
    // The triangle spans y 100 to 104, but its bottom line is not drawn, which leaves rows 100 to
    // 103.
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4u);
    // The mask holds one bit per row in 64-bit words: row 100 is bit 36 of word 1.
    EXPECT_TRUE(gpu_vram_dirty_mask()[1] & (uint64_t(0xF) << 36));
    // Pixels left alone by the mask check do not dirty their row.
    gpu_vram_dirty_clear();
    // The fill gives the row bit 15, which protects it below; clearing afterwards keeps the fill
    // itself out of the count.
    sw_fill_rect(0, 200, 8, 1, 0x8000);
    gpu_vram_dirty_clear();
    sw_set_mask_bits(0, 1);
    sw_draw_flat_rect(0, 200, 8, 1, 0x001F);
    sw_draw_line(0, 200, 7, 200, 0x001F);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0u);
    sw_copy_rect(0, 0, 0, 300, 4, 2);
    sw_vram_write(0, 400, 1);
    // The copy dirties its destination rows 300 and 301 but not its source rows, and the single
    // write adds row 400.
    EXPECT_EQ(gpu_vram_dirty_row_count(), 3u);
    // Tracking is global and the fixture does not reset it, so it must be switched off here for
    // later tests.
    gpu_vram_dirty_set_tracking(0);
}

}  // namespace
