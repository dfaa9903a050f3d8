// The CPU frame filters on a 640 x 480 frame, per frame shown: the 60 FPS smoothing's three
// outcomes (an exact repeat, confirmed over every pixel; a new picture after a repeat, averaged;
// a cut, measured on the samples and stored) and the diagnostic frame blend. The smoothing's hash
// and change measure look at about 4,096 samples, so its cost is the copies, not the measuring.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "frontend/frame_filters.h"
#include "frontend/frontend_settings.h"

namespace {

constexpr int kW = 640, kH = 480;

std::vector<uint32_t> picture(uint32_t seed) {
    std::vector<uint32_t> f(size_t(kW) * kH);
    for (size_t i = 0; i < f.size(); ++i) f[i] = 0xFF000000u | (uint32_t(i) * 2654435761u + seed) >> 8;
    return f;
}

void BM_Smooth60Repeat(benchmark::State& state) {
    g_smooth_60fps = 1;
    std::vector<uint32_t> a = picture(1);
    smooth_60_present(nullptr, 0, 0, false);
    smooth_60_present(a.data(), kW, kH, true);
    for (auto _ : state) smooth_60_present(a.data(), kW, kH, true);
    g_smooth_60fps = 0;
}
BENCHMARK(BM_Smooth60Repeat);

// Alternating pictures one vblank each after a repeat: every second call averages.
void BM_Smooth60AverageAfterRepeat(benchmark::State& state) {
    g_smooth_60fps = 1;
    const std::vector<uint32_t> a = picture(1), b = picture(2);
    std::vector<uint32_t> shown;
    smooth_60_present(nullptr, 0, 0, false);
    bool odd = false;
    for (auto _ : state) {
        state.PauseTiming();
        shown = odd ? b : a;
        state.ResumeTiming();
        smooth_60_present(shown.data(), kW, kH, true);
        smooth_60_present(shown.data(), kW, kH, true);
        odd = !odd;
    }
    state.SetItemsProcessed(state.iterations() * 2);
    g_smooth_60fps = 0;
}
BENCHMARK(BM_Smooth60AverageAfterRepeat);

void BM_FrameBlend(benchmark::State& state) {
    setenv("PSX_FRAME_BLEND", "1", 1);
    frame_blend_reset();
    std::vector<uint32_t> a = picture(3);
    for (auto _ : state) frame_blend_apply(a.data(), kW, kH);
    unsetenv("PSX_FRAME_BLEND");
    frame_blend_reset();
}
BENCHMARK(BM_FrameBlend);

}  // namespace

BENCHMARK_MAIN();
