// The CPU frame filters: the 60 FPS smoothing's order and cut rule, its sampled hash, the frame
// blend switch, the 24-bit cut-over and the staging of a 24-bit display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/psx_inline.h"
#include "frontend/frame_filters.h"
#include "frontend/frontend_settings.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"

namespace {

using Frame = std::vector<uint32_t>;
constexpr int kW = 64, kH = 64;

Frame solid(uint32_t argb, int n = kW * kH) { return Frame(size_t(n), argb); }

// Runs the smoothing on a copy and returns what is shown.
Frame shown(const Frame& f, bool eligible = true) {
    Frame out = f;
    smooth_60_present(out.data(), kW, kH, eligible);
    return out;
}

struct SmoothOn {
    SmoothOn() {
        g_smooth_60fps = 1;
        smooth_60_present(nullptr, 0, 0, false);
    }
    ~SmoothOn() {
        smooth_60_present(nullptr, 0, 0, false);
        g_smooth_60fps = 0;
    }
};

}  // namespace

TEST(Smooth60, DoubledFramesBecomeRealAndAveragedPictures) {
    SmoothOn on;
    const Frame f1 = solid(0xFF204060), f2 = solid(0xFF6080A0), f3 = solid(0xFF10F010);
    const Frame avg12 = solid(frame_filter_avg(f1[0], f2[0])), avg23 = solid(frame_filter_avg(f2[0], f3[0]));
    ::testing::internal::CaptureStdout();
    const std::vector<Frame> in{f1, f1, f2, f2, f3, f3}, want{f1, f1, avg12, f2, avg23, f3};
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(shown(in[i]), want[i]) << "frame " << i;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "vantrelix: 60 FPS smoothing active (guest timing preserved)\n");
    EXPECT_EQ(avg12[0], 0xFF406080u);
    // Pictures that change every vblank are never averaged.
    smooth_60_present(nullptr, 0, 0, false);
    for (const Frame& f : {f1, f2, f3, f1}) EXPECT_EQ(shown(f), f);
}

TEST(Smooth60, CutsIneligibleFramesAndSizeChangesAreShownUnchanged) {
    SmoothOn on;
    const Frame dark = solid(0xFF000000), light = solid(0xFFC8C8C8);  // every sample moves by 600
    const Frame a = solid(0xFF102030);
    struct Case {
        const char* what;
        Frame second;
        bool blended;
    } cases[] = {
        {"cut: 600 everywhere", light, false},
        {"a small change", solid(0xFF2A3A4A), true},
        // Three quarters of the samples move a lot, the rest nothing: not "more than" 3/4.
        {"three quarters", [&] { Frame f = dark; std::fill(f.begin(), f.begin() + f.size() * 3 / 4, 0xFFC8C8C8); return f; }(), true},
    };
    for (const Case& c : cases) {
        smooth_60_present(nullptr, 0, 0, false);
        shown(dark);
        shown(dark);
        const Frame out = shown(c.second);
        EXPECT_EQ(out != c.second, c.blended) << c.what;
    }
    // An ineligible frame forgets the stored one: a repeat and a change after it show unchanged.
    shown(a);
    shown(a);
    EXPECT_EQ(shown(light, false), light);
    shown(a);
    EXPECT_EQ(shown(light), light);
    // A new size starts afresh.
    shown(a);
    shown(a);
    Frame wide(size_t(kW) * 2 * kH, 0xFF777777);
    Frame copy = wide;
    smooth_60_present(copy.data(), kW * 2, kH, true);
    EXPECT_EQ(copy, wide);
    // Switched off: nothing stored, nothing changed.
    g_smooth_60fps = 0;
    shown(a);
    shown(a);
    EXPECT_EQ(shown(light), light);
    EXPECT_EQ(g_smooth_60_state.valid, 0);
}

TEST(Smooth60, HashSamplesAbout4096Pixels) {
    SmoothOn on;
    // Pixel 1 counts in a frame of 4,095 or 4,096 pixels, not in one of 8,192 (every second pixel).
    for (auto [n, counted] : {std::pair{4095, true}, {4096, true}, {8192, false}}) {
        Frame f = solid(0xFF123456, n);
        smooth_60_present(nullptr, 0, 0, false);
        smooth_60_present(f.data(), n, 1, true);
        const uint64_t before = g_smooth_60_state.hash;
        f[1] = 0xFF000000;
        smooth_60_present(nullptr, 0, 0, false);
        smooth_60_present(f.data(), n, 1, true);
        EXPECT_EQ(g_smooth_60_state.hash != before, counted) << n;
    }
    // A frame equal in every sample but not in every pixel is no repeat: after a real repeat it
    // is averaged.
    Frame f = solid(0xFF123456, 8192), g = f;
    g[1] = 0xFF000000;
    smooth_60_present(nullptr, 0, 0, false);
    smooth_60_present(f.data(), 8192, 1, true);
    Frame again = f;
    smooth_60_present(again.data(), 8192, 1, true);
    smooth_60_present(g.data(), 8192, 1, true);
    EXPECT_EQ(g[1], frame_filter_avg(0xFF123456, 0xFF000000));
}

TEST(FrameBlend, SwitchValuesAndSizes) {
    struct Case {
        const char* value;  // null: unset
        bool on;
    } cases[] = {{"1", true}, {"10", true}, {"1yes", true}, {"yes", false}, {"0", false}, {"01", false}, {"", false}, {nullptr, false}};
    const Frame a = solid(0xFF204060), b = solid(0xFF6080A0);
    for (const Case& c : cases) {
        if (c.value) setenv("PSX_FRAME_BLEND", c.value, 1);
        else unsetenv("PSX_FRAME_BLEND");
        frame_blend_reset();
        Frame x = a, y = b;
        frame_blend_apply(x.data(), kW, kH);
        frame_blend_apply(y.data(), kW, kH);
        EXPECT_EQ(x, a) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(y[0], c.on ? frame_filter_avg(b[0], a[0]) : b[0]) << (c.value ? c.value : "(unset)");
    }
    setenv("PSX_FRAME_BLEND", "1", 1);
    frame_blend_reset();
    // A size change shows the frame unchanged and starts the history again; so does the largest
    // frame plus one pixel, which is never blended.
    Frame x = a, y = solid(0xFF6080A0, kW * kH / 2);
    frame_blend_apply(x.data(), kW, kH);
    frame_blend_apply(y.data(), kW, kH / 2);
    EXPECT_EQ(y[0], 0xFF6080A0u);
    Frame big(327681, 0xFF101010), big2(327681, 0xFFF0F0F0);
    frame_blend_apply(big.data(), 327681, 1);
    frame_blend_apply(big2.data(), 327681, 1);
    EXPECT_EQ(big2[0], 0xFFF0F0F0u);
    unsetenv("PSX_FRAME_BLEND");
    frame_blend_reset();
}

TEST(Depth24, CutoverBlanksTwoPresentsAfterAGap) {
    constexpr uint64_t kFrame = 338688;
    const uint64_t saved_cycles = psx_cycle_count, saved_decode = mdec_last_color_decode_cycle;
    psx_cycle_count = 1000 * kFrame;
    auto decoded_frames_ago = [&](uint64_t frames) { mdec_last_color_decode_cycle = psx_cycle_count - frames * kFrame; };
    depth24_cutover_set(0, 1, 0);
    decoded_frames_ago(100);  // a 24-bit display without a movie
    depth24_track(1);
    EXPECT_EQ(depth24_cutover_blank(), 0);
    decoded_frames_ago(0);  // the movie starts after a gap
    depth24_track(1);
    EXPECT_EQ(depth24_cutover_blank(), 2);
    depth24_track(1);  // still decoding: no new cut-over
    EXPECT_EQ(depth24_cutover_blank(), 2);
    // A pause shorter than 30 frames is no gap; leaving 24-bit mode clears everything.
    depth24_cutover_set(0, -1, -1);
    decoded_frames_ago(10);
    depth24_track(1);
    decoded_frames_ago(0);
    depth24_track(1);
    EXPECT_EQ(depth24_cutover_blank(), 0);
    depth24_cutover_set(2, -1, -1);
    depth24_track(0);
    EXPECT_EQ(depth24_cutover_blank(), 0);
    psx_cycle_count = saved_cycles;
    mdec_last_color_decode_cycle = saved_decode;
}

TEST(Depth24, StagingPutsThePictureOnBlackWithItsMarginBlack) {
    gpu_reset_state(1);
    uint16_t* vram = gpu_get_vram();
    for (int i = 0; i < 1024 * 512; ++i) vram[i] = 0x5A5A;  // every byte 0x5A: grey pixels
    GpuDisplayInfo info{};
    info.width = 320;
    info.height = 4;
    info.frame_height = 8;
    info.frame_y = 2;
    info.depth24 = 1;
    const int stride = 320;
    Frame out(size_t(stride) * 8, 0x12345678);
    depth24_cutover_set(0, -1, -1);
    depth24_stage_scanout(&info, out.data(), stride);
    auto px = [&](int x, int y) { return out[size_t(y) * stride + x]; };
    for (int y = 0; y < 8; ++y) {
        const bool picture = y >= 2 && y < 6;
        for (int x : {0, 311}) EXPECT_EQ(px(x, y), picture ? 0xFF5A5A5Au : 0xFF000000u) << x << "," << y;
        for (int x = 312; x < 320; ++x) EXPECT_EQ(px(x, y), 0xFF000000u) << x << "," << y;
    }
    // A pending cut-over blanks the picture area and counts down.
    depth24_cutover_set(2, -1, -1);
    depth24_stage_scanout(&info, out.data(), stride);
    EXPECT_EQ(px(0, 3), 0xFF000000u);
    EXPECT_EQ(depth24_cutover_blank(), 1);
    depth24_cutover_set(0, -1, -1);
    // Nothing at all without a buffer, a stride or a frame height.
    Frame untouched(8, 7);
    depth24_stage_scanout(&info, untouched.data(), 0);
    info.frame_height = 0;
    depth24_stage_scanout(&info, untouched.data(), 8);
    depth24_stage_scanout(&info, nullptr, 8);
    EXPECT_EQ(untouched, Frame(8, 7));
}
