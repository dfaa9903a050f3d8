// The host audio pump without a device: how elapsed guest cycles become SPU frames (carry, the
// stall limit, the resync after a state load), the mid-frame gates, the fade-in and the volume;
// and legacy mode's queue on a device.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <vector>

#include "board/board.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/host_state.h"
#include "sound_input/audio_trace.h"
#include "sound_input/psx_sdl_audio.h"
#include "sound_input/spu_debug.h"
#include "state/host_osd.h"

namespace {

constexpr uint64_t k_frame = 768;

class Pump : public ::testing::Test {
protected:
    void SetUp() override {
        spu_init();
        host_audio_gate_set(0);
        psx_cycle_count = 50'000'000;
        g_audio_cycle_resync = 1;
        sdl_audio_pump(0);  // a fresh baseline
    }
    static uint64_t rendered() {
        SpuDebugInfo info;
        spu_debug_info(&info);
        return info.render_frames;
    }
    // Advances guest time, pumps, and returns the frames the pump rendered.
    static uint64_t pump_after(uint64_t cycles, int force = 0) {
        const uint64_t before = rendered();
        psx_cycle_count += cycles;
        sdl_audio_pump(force);
        return rendered() - before;
    }
};

TEST_F(Pump, ElapsedCyclesBecomeFramesWithACarry) {
    struct Step {
        uint64_t cycles;
        uint64_t frames;
    };
    const Step steps[] = {
        {k_frame * 735 + 500, 735},  // 500 cycles carried
        {268, 1},                    // 500 + 268 = one frame
        {767, 0},
        {1, 1},
        {k_frame * 2048, 2048},
        {2 * 33'868'800, 2048},      // a 2-second stall: 2,048 frames, the rest dropped with the carry
        {767, 0},                    // nothing carried over from the stall
        {1, 1},
    };
    for (const Step& s : steps) EXPECT_EQ(pump_after(s.cycles), s.frames) << s.cycles << " cycles";
}

TEST_F(Pump, FirstPumpAfterAStateLoadOnlyResetsTheBaseline) {
    EXPECT_EQ(pump_after(500), 0u);  // 500 cycles carried
    g_audio_unmute_resync = 0;
    g_audio_cycle_resync = 1;
    EXPECT_EQ(pump_after(k_frame * 100), 0u);
    EXPECT_EQ(g_audio_cycle_resync, 0);
    // Without a device to clear (legacy mode) the next pump rebases its underrun count instead.
    EXPECT_EQ(g_audio_unmute_resync, 1);
    EXPECT_EQ(pump_after(k_frame - 1), 0u) << "the carry was dropped with the baseline";
    EXPECT_EQ(pump_after(1), 1u);
}

// An SPU access catches up on the sample boundaries its event left for later by pumping up to the
// last of them; where a pump off the boundaries (here the baseline, 128 cycles past one) already
// went further, that catch-up finds nothing to render and leaves the carry as it was.
TEST_F(Pump, ACatchUpBehindTheLastPumpRendersNothing) {
    board_connect();
    spu_write(0x1F801DA6, 0x1000 / 8);  // the transfer address away from the IRQ's
    spu_write(0x1F801DA4, 0x7FFF8 / 8);
    spu_write(0x1F801DAA, 0x8040);  // on, IRQ 9 enabled: the sample event's catch-up is on
    audio_trace_init();  // its output tap counts what is mixed without making an SPU access
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    ASSERT_EQ(psx_cycle_count % k_frame, 128u);
    psx_cycle_count += 100;  // the last boundary lies before the baseline
    (void)spu_read(0x1F801DAE);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_OUT), 0u);
    psx_cycle_count += k_frame - 100;
    sdl_audio_pump(0);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_OUT), 1u) << "the carry is intact";
    psx_set_midframe_audio_pump(nullptr);
    spu_write(0x1F801DAA, 0);
}

TEST_F(Pump, MidFrameGates) {
    const uint64_t sink = g_turbo_audio_sink_frames;
    host_audio_gate_set(1);  // muted: no pump at all, so the time stays owed
    psx_cycle_count += k_frame * 10;
    sdl_audio_pump_midframe();
    EXPECT_EQ(rendered(), 0u);
    host_audio_gate_set(2);  // turbo sink: rendered and discarded
    const uint64_t before = rendered();
    sdl_audio_pump_midframe();
    EXPECT_EQ(rendered() - before, 10u);
    EXPECT_EQ(g_turbo_audio_sink_frames - sink, 10u);
    host_audio_gate_set(0);
    EXPECT_EQ(pump_after(k_frame * 5), 5u);
    EXPECT_EQ(g_turbo_audio_sink_frames - sink, 10u);
}

// Legacy mode on a device (SDL's dummy driver, paused, so that nothing drains the queue): a pump
// that finds more than 200 ms (35,280 bytes) queued hands nothing over, though the SPU advances;
// at exactly 200 ms it still queues. A queue that ran dry after audio counts an underrun.
TEST_F(Pump, LegacyQueueSkipsAPumpWhileMoreThan200msAreQueued) {
    if (!audio_legacy_mode()) GTEST_SKIP() << "legacy mode only: the _legacy run";
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(sdl_audio_open_device(), 1) << SDL_GetError();
    struct Close {
        ~Close() { sdl_audio_close_device(); }
    } closer;
    const uint32_t dev = sdl_audio_device_id();
    SDL_PauseAudioDevice(dev, 1);
    g_audio_cycle_resync = 1;
    sdl_audio_pump(0);  // a new baseline, and the queue cleared
    ASSERT_EQ(psx_sdl_audio_queued_size(dev), 0u);

    constexpr uint32_t k200ms = 35280;
    const std::vector<uint8_t> silence(k200ms);
    ASSERT_EQ(psx_sdl_audio_queue(dev, silence.data(), k200ms), 0);
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    const uint64_t skips = st.pump_skips;
    struct Step {
        const char* what;
        uint32_t queued_after;
        uint64_t skips;
    };
    const Step steps[] = {
        {"200 ms queued: the pump queues its 100 frames", k200ms + 400, 0},
        {"more than 200 ms: the pump queues nothing", k200ms + 400, 1},
        {"still more: nothing again", k200ms + 400, 2},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(pump_after(k_frame * 100), 100u) << s.what << ": the SPU advances";
        EXPECT_EQ(psx_sdl_audio_queued_size(dev), s.queued_after) << s.what;
        audio_trace_get_stats(&st);
        EXPECT_EQ(st.pump_skips - skips, s.skips) << s.what;
    }

    const uint64_t underruns = g_legacy_underruns;
    psx_sdl_audio_clear(dev);
    EXPECT_EQ(pump_after(k_frame * 100), 100u);
    EXPECT_EQ(g_legacy_underruns, underruns + 1) << "the queue ran dry after audio";
    EXPECT_EQ(psx_sdl_audio_queued_size(dev), 400u) << "an empty queue takes the pump's frames";
}

TEST(AudioShaping, FadeInSpreadOverPumps) {
    ASSERT_EQ(host_volume_get(), 100);
    sdl_audio_fadein_left = 1764;
    std::vector<int16_t> out;
    for (int pump = 0; pump < 4; ++pump) {
        std::vector<int16_t> buf(2 * 735);
        for (size_t i = 0; i < buf.size(); i += 2) buf[i] = 10000, buf[i + 1] = -10000;
        sdl_audio_apply_fade_and_volume(buf.data(), 735);
        out.insert(out.end(), buf.begin(), buf.end());
    }
    EXPECT_EQ(sdl_audio_fadein_left, 0);
    EXPECT_EQ(out[0], 0) << "from silence";
    EXPECT_EQ(out[2 * 734], 10000 * 734 / 1764);
    EXPECT_EQ(out[2 * 735], 10000 * 735 / 1764) << "the second pump continues the ramp";
    EXPECT_EQ(out[2 * 1763], 10000 * 1763 / 1764);
    EXPECT_EQ(out[2 * 1763 + 1], -10000 * 1763 / 1764) << "truncated toward zero";
    EXPECT_EQ(out[2 * 1764], 10000) << "full level from the third pump's 295th frame on";
    for (size_t i = 2 * 1764; i < out.size(); i += 2) ASSERT_EQ(out[i], 10000);

    // The host volume scales every sample, truncating toward zero.
    struct Case {
        int volume;
        int16_t in, out;
    };
    const Case cases[] = {{50, 10001, 5000}, {50, -3, -1}, {0, 32767, 0}, {100, -32768, -32768}, {150, 100, 100}, {-5, 100, 0}};
    for (const Case& c : cases) {
        host_volume_set(c.volume);
        int16_t frame[2] = {c.in, c.in};
        sdl_audio_apply_fade_and_volume(frame, 1);
        EXPECT_EQ(frame[0], c.out) << "volume " << c.volume << ", sample " << c.in;
    }
    host_volume_set(100);
}

TEST(AudioShaping, LegacySwitchAndStatsWithoutADevice) {
    const char* e = std::getenv("VANTRELIX_AUDIO_LEGACY");
    const bool legacy = e && e[0] && e[0] != '0';
    EXPECT_EQ(audio_legacy_mode(), legacy ? 1 : 0);
    double fill = -1, target = -1, corr = -1;
    uint64_t under = 1, over = 1;
    int leg = -1, rate = 0;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &over, &corr, &leg, &rate), 0) << "no output without a device";
    EXPECT_EQ(fill, 0.0);
    EXPECT_EQ(leg, legacy ? 1 : 0);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(psx_audio_out_stats(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace
