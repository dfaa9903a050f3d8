// End to end with SDL's disk audio driver: a guest program of our own (tests/fixtures/sound)
// uploads a sine sample by DMA channel 4 and plays it on voice 0; the interrupt layer's sample
// event pumps audio while it runs, then the test keeps pumping in step with real time. The file
// the driver recorded must hold the tone at its pitch, 984.375 Hz. Runs in ring mode, and in
// legacy mode when VANTRELIX_AUDIO_LEGACY is set.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/dma.h"
#include "core/guest_context.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "sound_input/psx_sdl_audio.h"
#include "sound_input/spu.h"
#include "test_util.h"

namespace {

constexpr double k_tone_hz = 44100.0 * 0x0A00 / 4096.0 / 28.0;
constexpr uint64_t k_cycles_per_10ms = 338688;

// Frequency from the median spacing of rising zero crossings in loud stretches: robust against
// the odd glitch where the device ran ahead of the pump.
double measure_hz(const std::vector<int16_t>& left, int rate, size_t& periods) {
    std::vector<double> crossings;
    for (size_t i = 1; i + 64 < left.size(); ++i) {
        if (!(left[i - 1] < 0 && left[i] >= 0)) continue;
        int16_t peak = 0;
        for (size_t k = i; k < i + 64; ++k) peak = std::max<int16_t>(peak, left[k]);
        if (peak < 4000) continue;
        crossings.push_back(double(i - 1) + double(-left[i - 1]) / double(left[i] - left[i - 1]));
    }
    std::vector<double> spans;
    for (size_t i = 1; i < crossings.size(); ++i) spans.push_back(crossings[i] - crossings[i - 1]);
    periods = spans.size();
    if (spans.empty()) return 0;
    std::nth_element(spans.begin(), spans.begin() + long(spans.size() / 2), spans.end());
    return rate / spans[spans.size() / 2];
}

TEST(HostAudioE2E, GuestToneReachesTheDeviceAtItsPitch) {
    vxtest::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string recording = dir.file("device.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", recording.c_str(), 1);

    static CPUState ctx;
    ASSERT_TRUE(vxtest::run_test_rom(ctx, "spu_tone_bios.rom", [] {
        gr_set_backend(0);  // software
        gpu_init();
        dma_init();
        timers_init();
        interrupts_init();
        spu_init();
        ASSERT_EQ(sdl_audio_open_device(), 1) << SDL_GetError();
    }));
    EXPECT_EQ(g_audio_host_rate, 44100);

    using vxtest::mailbox;
    ASSERT_EQ(mailbox(0), 0xD0E5u) << "the program did not finish";
    EXPECT_EQ(mailbox(2), 1u) << "DMA channel 4 read back what it wrote";
    EXPECT_GT(mailbox(3), 0x7F00u) << "the envelope is near full level (a slow decay)";
    EXPECT_EQ(mailbox(4) & 0x3F, 0x00u) << "SPUSTAT mirrors SPUCNT's low bits";

    // The guest has stopped; the voice still sounds. Pump 0.6 s more at the pace of real time,
    // then give the device time to play what is buffered.
    for (int i = 0; i < 60; ++i) {
        psx_cycle_count += k_cycles_per_10ms;
        sdl_audio_pump(0);
        SDL_Delay(10);
    }
    SDL_Delay(300);
    double fill = 0, target = 0, correction = 0;
    uint64_t underruns = 0, overflow = 0;
    int legacy = -1, rate = 0;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &underruns, &overflow, &correction, &legacy, &rate), 1);
    EXPECT_EQ(legacy, audio_legacy_mode());
    EXPECT_EQ(rate, 44100);
    EXPECT_LE(std::abs(correction), 0.005);
    sdl_audio_close_device();

    const std::vector<uint8_t> raw = vxtest::read_file(recording);
    std::vector<int16_t> left;
    for (size_t i = 0; i + 3 < raw.size(); i += 4) left.push_back(int16_t(raw[i] | raw[i + 1] << 8));
    ASSERT_GT(left.size(), 44100u / 2) << "the device recorded at least half a second";
    size_t periods = 0;
    const double hz = measure_hz(left, rate, periods);
    EXPECT_GT(periods, 300u) << "too little of the tone reached the device";
    EXPECT_NEAR(hz, k_tone_hz, k_tone_hz * 0.01) << "(rate correction at most 0.5 %)";
    std::printf("tone %.3f Hz over %zu periods; fill %.1f ms, underruns %llu, overflow drops %llu, correction %.5f\n",
                hz, periods, fill, (unsigned long long)underruns, (unsigned long long)overflow, correction);
}

}  // namespace
