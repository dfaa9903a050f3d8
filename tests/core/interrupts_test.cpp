// Interrupt controller: raise and acknowledge, CAUSE.IP2, the vblank and SPU sample events, and
// snapshot section 4.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/interrupts.h"
#include "core/timers.h"
#include "gpu/gpu.h"
#include "sound_input/audio_trace.h"
#include "sound_input/spu.h"
#include "timing_fixture.h"

namespace {

using vxtest::TimingTest;

constexpr uint32_t I_STAT = 0x1F801070, I_MASK = 0x1F801074, SPU_CTRL = 0x1F801DAA;
constexpr uint32_t SPU_ON_IRQ_ON = 0x8040;  // SPU control: on, IRQ 9 enabled
constexpr uint32_t IP2 = 0x400;

class Interrupts : public TimingTest {
protected:
    uint32_t& cause() { return ctx.cop0[PSX_COP0_CAUSE]; }
};

TEST_F(Interrupts, RaiseAcknowledgeAndCauseIp2) {
    struct Step {
        const char* name;
        void (*act)();
        uint32_t i_stat, i_mask;
        bool ip2;
    };
    const Step steps[] = {
        {"raise while masked", [] { psx_irq_raise(PSX_IRQ_TIMER0, 0); }, 0x10, 0, false},
        {"unmask", [] { psx_write_word(I_MASK, 0x10); }, 0x10, 0x10, true},
        {"raise another, masked", [] { psx_irq_raise(PSX_IRQ_CDROM, 0); }, 0x14, 0x10, true},
        {"writing ones acknowledges nothing", [] { psx_write_word(I_STAT, 0xFFFFFFFF); }, 0x14, 0x10, true},
        {"acknowledge the timer", [] { psx_write_word(I_STAT, ~0x10u); }, 0x04, 0x10, false},
        {"I_MASK keeps 11 bits", [] { psx_write_word(I_MASK, 0xFFFF); }, 0x04, 0x7FF, true},
        {"an irq number wraps at 32", [] { psx_irq_raise(32 + PSX_IRQ_SPU, 0); }, 0x204, 0x7FF, true},
        {"writing 0 acknowledges all", [] { psx_write_word(I_STAT, 0); }, 0, 0x7FF, false},
    };
    cause() = 0x30000000u;  // other CAUSE bits are never touched
    for (const Step& s : steps) {
        s.act();
        EXPECT_EQ(i_stat, s.i_stat) << s.name;
        EXPECT_EQ(i_mask, s.i_mask) << s.name;
        EXPECT_EQ(cause(), 0x30000000u | (s.ip2 ? IP2 : 0)) << s.name;
    }
    // Bits above 10 of I_STAT survive an acknowledge.
    i_stat = 0xFFFFFFFFu;
    psx_write_word(I_STAT, 0);
    EXPECT_EQ(i_stat, 0xFFFFF800u);
}

TEST_F(Interrupts, CausePointerIsOptional) {
    psx_irq_set_cause_ptr(nullptr);
    i_mask = 1;
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
    EXPECT_EQ(i_stat, 1u);
    EXPECT_EQ(cause(), 0u);
    psx_irq_set_cause_ptr(&cause());  // handing it over applies the rule at once
    EXPECT_EQ(cause(), IP2);
}

TEST_F(Interrupts, VblankOvershootRaisesOnePerPeriodOnTheGrid) {
    const uint64_t raised = g_vblank_raise_count;
    interrupts_set_cycles_since_vblank(2 * PSX_VBLANK_CYCLES + 5);
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_vblank_raise_count, raised + 2);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 5u);
    EXPECT_EQ(interrupts_cycles_to_vblank(), PSX_VBLANK_CYCLES - 5);
    EXPECT_EQ(i_stat & 1u, 1u);
    // Advancing short of the period raises nothing more.
    interrupts_advance_cycles(PSX_VBLANK_CYCLES - 6);
    EXPECT_EQ(g_vblank_raise_count, raised + 2);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 1u);
    interrupts_advance_cycles(1);
    EXPECT_EQ(g_vblank_raise_count, raised + 3);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
}

TEST_F(Interrupts, VblankResetsTheDispatchCount) {
    interrupts_note_dispatch();
    interrupts_note_dispatch();
    EXPECT_EQ(interrupts_get_dispatch_count(), 2);
    interrupts_advance_cycles(PSX_VBLANK_CYCLES);
    EXPECT_EQ(interrupts_get_dispatch_count(), 0);
}

TEST_F(Interrupts, CyclesToNextEventFollowsIMask) {
    EXPECT_EQ(cycles_to_next_event(), 0xFFFFFFFFu);
    i_mask = 1u << PSX_IRQ_VBLANK;
    EXPECT_EQ(cycles_to_next_event(), PSX_VBLANK_CYCLES);
    psx_write_word(0x1F801108, 50);
    psx_write_word(0x1F801104, 1u << 4);  // timer 0 IRQ on target
    EXPECT_EQ(cycles_to_next_event(), PSX_VBLANK_CYCLES) << "timer 0 is masked";
    i_mask |= 1u << PSX_IRQ_TIMER0;
    EXPECT_EQ(cycles_to_next_event(), 50u);
}

// ---- SPU sample event ----

std::vector<uint64_t> g_pumps;
void record_pump() { g_pumps.push_back(psx_audio_pump_target_cycle()); }

class SpuSampleEvent : public Interrupts {
protected:
    void SetUp() override {
        Interrupts::SetUp();
        g_pumps.clear();
        psx_set_midframe_audio_pump(record_pump);
        vxtest::spu_aim_irq_at_next_frame();
        psx_write_half(SPU_CTRL, SPU_ON_IRQ_ON);
        psx_devices_mmio_sync();  // the next service point now sees the sample event
    }
};

TEST_F(SpuSampleEvent, FallsOnEveryMultipleOf768) {
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 768u) << "on a boundary it is a whole period away";
    psx_advance_cycles(100);
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 668u);
    for (int i = 0; i < 40; ++i) psx_advance_cycles(60);  // to 2,500
    EXPECT_EQ(g_pumps, (std::vector<uint64_t>{768, 1536, 2304}));
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 768u - 2500 % 768);
    EXPECT_EQ(g_spu_sample_last_query_phase, 2500u % 768);
}

// The service's phase is the counter's, wherever the counter goes: on, across and back over period
// boundaries (a restore sets it back), and far ahead.
TEST_F(SpuSampleEvent, ServicePhaseFollowsTheCounterEverywhere) {
    const uint64_t kCounters[] = {0,    1,     767,   768,  769,   1535, 1536, 1000, 767, 768,
                                  5000, 80000, 79999, 7680, 7679, 7680, 0x0123456789ABCDEFull};
    const uint64_t start = psx_cycle_count;  // the devices stay there: only the service is asked
    for (const uint64_t c : kCounters) {
        psx_cycle_count = c;
        const uint32_t phase = uint32_t(c % 768);
        const uint64_t boundaries = g_spu_sample_raw_boundaries;
        psx_spu_sample_event_service();
        EXPECT_EQ(g_spu_sample_last_service_phase, phase) << "counter " << c;
        EXPECT_EQ(g_spu_sample_raw_boundaries, boundaries + (phase == 0)) << "counter " << c;
        EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 768 - phase) << "counter " << c;
        EXPECT_EQ(g_spu_sample_last_query_phase, phase) << "counter " << c;
    }
    psx_cycle_count = start;
}

TEST_F(SpuSampleEvent, NoEventWithoutInterruptEnableOrPump) {
    psx_write_half(SPU_CTRL, 0);
    const uint64_t rejects = g_spu_sample_ctrl_rejects;
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
    EXPECT_EQ(g_spu_sample_ctrl_rejects, rejects + 1);
    psx_advance_cycles(5000);
    EXPECT_TRUE(g_pumps.empty());
    psx_write_half(SPU_CTRL, SPU_ON_IRQ_ON);
    psx_set_midframe_audio_pump(nullptr);
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
}

// While no frame before the twelfth can raise IRQ 9, the event pumps only every twelfth boundary,
// counted from the last pump; an SPU access in between first pumps up to the boundary before it,
// as an event on every boundary would have. (The recording pump mixes nothing, so the SPU's answer
// stays 12.)
TEST_F(Interrupts, SampleEventWaitsForTheFrameThatCouldRaiseAndAccessesCatchUp) {
    constexpr uint64_t kPeriod = PSX_SPU_SAMPLE_EVENT_CYCLES;
    spu_init();
    psx_write_half(vxtest::kSpuTransferAddr, 0x1000 / 8);
    psx_write_half(vxtest::kSpuIrqAddr, (0x400 + 24) / 8);  // the capture write of the twelfth frame on
    g_pumps.clear();
    psx_set_midframe_audio_pump(record_pump);
    psx_write_half(SPU_CTRL, SPU_ON_IRQ_ON);
    ASSERT_EQ(spu_frames_before_irq(), 12u);
    while (psx_get_cycle_count() < 30 * kPeriod + 100) psx_advance_cycles(100);
    EXPECT_EQ(g_pumps, (std::vector<uint64_t>{12 * kPeriod, 24 * kPeriod}));
    (void)psx_read_half(SPU_CTRL);
    EXPECT_EQ(g_pumps, (std::vector<uint64_t>{12 * kPeriod, 24 * kPeriod, 30 * kPeriod}));
    while (psx_get_cycle_count() < 45 * kPeriod) psx_advance_cycles(100);
    EXPECT_EQ(g_pumps.back(), 42 * kPeriod) << "twelve boundaries on from the access's pump";
    psx_set_midframe_audio_pump(nullptr);
    psx_write_half(SPU_CTRL, 0);
}

// A vblank on a sample boundary comes before that boundary's own sample event: the frame's
// callbacks see the SPU up to the boundary before, the vblank's pump then takes the rest, and the
// boundary's event comes last.
TEST_F(Interrupts, AVblankOnASampleBoundarySeesTheSpuUpToTheBoundaryBefore) {
    constexpr uint64_t kPeriod = PSX_SPU_SAMPLE_EVENT_CYCLES;
    spu_init();
    psx_write_half(vxtest::kSpuTransferAddr, 0x1000 / 8);
    psx_write_half(vxtest::kSpuIrqAddr, (0x400 + 24) / 8);
    g_pumps.clear();
    psx_set_midframe_audio_pump(record_pump);
    psx_write_half(SPU_CTRL, SPU_ON_IRQ_ON);
    psx_devices_service_to_now();
    const uint64_t t0 = psx_cycle_count;
    const uint64_t vblank = (t0 / kPeriod + 5) * kPeriod;
    interrupts_set_cycles_since_vblank(uint32_t(PSX_VBLANK_CYCLES - (vblank - t0)));
    psx_devices_reschedule();
    g_pumps.clear();
    while (psx_get_cycle_count() < vblank + 100) psx_advance_cycles(100);
    EXPECT_EQ(g_pumps, (std::vector<uint64_t>{vblank - kPeriod, vblank, vblank}));
    psx_set_midframe_audio_pump(nullptr);
    psx_write_half(SPU_CTRL, 0);
}

// Frames the SPU holds (spu_render_unheard) are mixed before the vblank's callbacks run: what a
// frame leaves for them (audio trace, digests) holds all of its audio.
uint64_t g_spu_out_at_callback = 0;
TEST_F(Interrupts, VblankCallbacksSeeTheFramesTheSpuHeld) {
    spu_init();
    audio_trace_init();
    psx_write_half(SPU_CTRL, 0x8000);  // on, interrupt off: nothing it mixes can raise IRQ 9
    for (int i = 0; i < 5; ++i) spu_render_unheard(1);
    gpu_set_vblank_callback([] { g_spu_out_at_callback = audio_trace_tap_total(AUDIO_TAP_SPU_OUT); });
    interrupts_advance_cycles(PSX_VBLANK_CYCLES);
    gpu_set_vblank_callback(nullptr);
    EXPECT_EQ(g_spu_out_at_callback, 5u);
}

// No fixture: nothing may read the switch before the variable is set in the fresh process.
TEST(SpuSampleEventSwitch, OffByTheEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PSX_SPU_SAMPLE_EVENTS", "0", 1);
            psx_cycles_reset_for_boot();
            psx_set_midframe_audio_pump(record_pump);
            psx_write_half(SPU_CTRL, SPU_ON_IRQ_ON);
            const bool none = psx_spu_sample_event_cycles_to_next() == 0xFFFFFFFFu;
            psx_advance_cycles(5000);
            std::exit(none && g_pumps.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- snapshot section 4 ----

TEST_F(Interrupts, SnapshotSectionRoundTripsAndRefusesWrongSizes) {
    i_stat = 0x405;
    i_mask = 0x7F1;
    interrupts_set_cycles_since_vblank(0x12345);
    ASSERT_EQ(interrupts_snapshot_bytes(), 12u);
    uint8_t saved[12];
    interrupts_snapshot_write(saved);
    const uint8_t want[12] = {0x05, 0x04, 0, 0, 0xF1, 0x07, 0, 0, 0x45, 0x23, 0x01, 0};
    EXPECT_EQ(std::memcmp(saved, want, 12), 0);

    interrupts_init();
    for (uint32_t bad : {0u, 4u, 11u, 13u}) {
        EXPECT_EQ(interrupts_snapshot_read(saved, bad), 0) << bad;
        EXPECT_EQ(i_stat, 0u);
        EXPECT_EQ(i_mask, 0u);
        EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    }
    ASSERT_EQ(interrupts_snapshot_read(saved, 12), 1);
    uint8_t again[12];
    interrupts_snapshot_write(again);
    EXPECT_EQ(std::memcmp(again, saved, 12), 0);
    EXPECT_EQ(cause() & IP2, IP2) << "the restored state drives CAUSE.IP2";

    // The older 8-byte form sets the vblank phase to 0.
    ASSERT_EQ(interrupts_snapshot_read(saved, 8), 1);
    EXPECT_EQ(i_mask, 0x7F1u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
}

TEST_F(Interrupts, ResyncKeepsTheRegistersAndDropsHandlerState) {
    i_stat = 3;
    i_mask = 1;
    interrupts_set_cycles_since_vblank(77);
    interrupts_note_dispatch();
    g_ls_suppress_record = 4;
    interrupts_resync_after_restore();
    EXPECT_EQ(i_stat, 3u);
    EXPECT_EQ(i_mask, 1u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 77u);
    EXPECT_EQ(interrupts_get_dispatch_count(), 0);
    EXPECT_EQ(g_ls_suppress_record, 0);
}

}  // namespace
