// SPU mixing cost: host microseconds per emulated second (44,100 frames rendered in the pump's
// chunks of 735) and the multiple of real time, with all 24 voices sounding and reverb on, with
// the shadow mix as well, and for an enabled SPU with nothing playing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "sound_input/spu.h"
#include "sound_input/spu_shadow.h"

namespace {

void w(uint32_t off, uint16_t v) { spu_write(0x1F801C00u + off, v); }

// 64 blocks of a varied waveform, looping; every voice at its own pitch and volume, all into the
// reverb, with a room-sized work area.
void busy_spu(bool voices) {
    spu_init();
    w(0x1A6, 0x1000 / 8);
    for (int b = 0; b < 64; ++b) {
        const uint8_t flags = b == 0 ? 0x04 : b == 63 ? 0x03 : 0x00;
        w(0x1A8, uint16_t(((b % 5) << 4 | (b % 9)) | flags << 8));
        for (int i = 0; i < 7; ++i) w(0x1A8, uint16_t(0x1357 * (b + i + 1)));
    }
    const std::pair<uint32_t, uint16_t> reverb[] = {
        {0x1C0, 0x007D}, {0x1C2, 0x005B}, {0x1C4, 0x6D80}, {0x1C6, 0x54B8}, {0x1C8, 0xB4C0}, {0x1CA, 0x1000},
        {0x1CC, 0xF000}, {0x1CE, 0xBA80}, {0x1D0, 0x5800}, {0x1D2, 0x5300}, {0x1D4, 0x04D6}, {0x1D6, 0x0333},
        {0x1D8, 0x03F0}, {0x1DA, 0x0227}, {0x1DC, 0x0374}, {0x1DE, 0x01EF}, {0x1E0, 0x0334}, {0x1E2, 0x01B5},
        {0x1F4, 0x01B4}, {0x1F6, 0x0136}, {0x1F8, 0x00B8}, {0x1FA, 0x005C}, {0x1FC, 0x8000}, {0x1FE, 0x8000},
        {0x184, 0x3000}, {0x186, 0x3000}, {0x1A2, 0xE000}, {0x180, 0x3FFF}, {0x182, 0x3FFF}, {0x1AA, 0xC080}};
    for (const auto& [off, v] : reverb) w(off, v);
    if (!voices) return;
    for (int v = 0; v < 24; ++v) {
        const uint32_t base = uint32_t(v) * 0x10;
        w(base + 0x0, uint16_t(0x0800 + 0x100 * v));
        w(base + 0x2, uint16_t(0x8000 | 0x4000 | 0x40));  // a sweep, to exercise it too
        w(base + 0x4, uint16_t(0x0600 + 0x0123 * v));
        w(base + 0x6, 0x1000 / 8);
        w(base + 0x8, 0x0FFF);
        w(base + 0xA, 0x1FC0);
    }
    w(0x198, 0xFFFF);
    w(0x19A, 0x00FF);
    w(0x188, 0xFFFF);
    w(0x18A, 0x00FF);
}

void render_second(benchmark::State& st, bool voices, bool shadow) {
    spu_shadow_set_enabled(shadow);
    busy_spu(voices);
    std::vector<int16_t> buf(2 * 735);
    double host_us = 0;
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 60; ++i) spu_render(buf.data(), 735);  // 44,100 frames: one emulated second
        benchmark::DoNotOptimize(buf.data());
        host_us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }
    const double per_second = host_us / double(st.iterations());
    st.counters["us_per_emulated_s"] = per_second;
    st.counters["x_realtime"] = 1e6 / per_second;
    spu_shadow_set_enabled(0);
}

void BM_Spu24VoicesReverb(benchmark::State& st) { render_second(st, true, false); }
void BM_Spu24VoicesReverbShadow(benchmark::State& st) { render_second(st, true, true); }
void BM_SpuIdle(benchmark::State& st) { render_second(st, false, false); }

BENCHMARK(BM_Spu24VoicesReverb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spu24VoicesReverbShadow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpuIdle)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
