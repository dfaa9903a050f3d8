// Cycle batching, the device service schedule, exact mode, cycle replay, restore and idle skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/services.h"
#include "core/dma.h"
#include "core/exceptions.h"
#include "core/idle_loop_code.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "mips_encode.h"
#include "sound_input/sio.h"
#include "sound_input/spu.h"
#include "timing_fixture.h"

namespace {

using vxtest::TimingTest;

constexpr uint32_t T0_COUNTER = 0x1F801100, T0_MODE = 0x1F801104, T0_TARGET = 0x1F801108;
constexpr uint32_t MODE_RESET_ON_TARGET = 1u << 3, MODE_IRQ_TARGET = 1u << 4;
constexpr uint32_t SPU_ON_IRQ_ON = 0x8040;  // SPU control: on, IRQ 9 enabled

uint64_t device_steps() { return g_psx_device_steps; }

class Cycles : public TimingTest {};

TEST_F(Cycles, BatchStaysBelowTheNextServiceOutsideTranslatedCode) {
    const uint64_t start = psx_cycle_count;
    psx_next_service_cycle = start + 10;
    for (int i = 0; i < 9; ++i) psx_cyc_charge(1);
    EXPECT_EQ(g_psx_cyc_batch, 9u);
    EXPECT_EQ(psx_cycle_count, start);
    EXPECT_EQ(psx_get_cycle_count(), start + 9);
    const uint64_t steps = device_steps();
    psx_cyc_charge(1);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, start + 10);
    EXPECT_GT(device_steps(), steps) << "the tenth charge services the devices";
    EXPECT_EQ(psx_next_service_cycle, start + 10 + 16384);
}

TEST_F(Cycles, BatchLimitCases) {
    struct Case {
        const char* name;
        uint64_t gap;       // next service - counter
        uint32_t pre;       // batch before the charge (charged first, as 1s)
        uint32_t charge;
        uint32_t batch;     // batch after
        uint32_t limit;     // limit after
    };
    const Case cases[] = {
        {"far service takes a big charge whole", 1000, 0, 200, 200, 64},
        {"limit 64 reached flushes", 1000, 63, 1, 0, 0},
        {"near service bounds the batch", 20, 0, 5, 5, 20},
        {"charge reaching a near service flushes", 20, 0, 20, 0, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        psx_next_service_cycle = psx_cycle_count + c.gap;
        for (uint32_t i = 0; i < c.pre; ++i) psx_cyc_charge(1);
        psx_cyc_charge(c.charge);
        EXPECT_EQ(g_psx_cyc_batch, c.batch) << c.name;
        EXPECT_EQ(g_psx_cyc_batch_limit, c.limit) << c.name;
        EXPECT_EQ(psx_get_cycle_count(), uint64_t(c.pre) + c.charge) << c.name;
    }
}

TEST_F(Cycles, TranslatedFunctionsBatchFreelyUntilTheBlockEnd) {
    psx_next_service_cycle = psx_cycle_count + 10;
    g_psx_cyc_bb_defer = 1;
    for (int i = 0; i < 100; ++i) psx_cyc_charge(1);
    EXPECT_EQ(g_psx_cyc_batch, 100u);
    EXPECT_EQ(psx_cycle_count, 0u);
    psx_cyc_batch_flush();
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 100u);
    EXPECT_EQ(psx_next_service_cycle, 100u + 16384);
    // The epilogue at depth 0 leaves the batch empty; a negative depth is left alone.
    psx_cyc_charge(7);
    psx_cyc_bb_defer_end();
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 107u);
    g_psx_cyc_bb_defer = -1;
    psx_cyc_charge(3);
    psx_cyc_bb_defer_end();
    EXPECT_EQ(g_psx_cyc_bb_defer, -1);
    EXPECT_EQ(g_psx_cyc_batch, 3u);
    g_psx_cyc_bb_defer = 0;
}

TEST_F(Cycles, ServiceChunksEndAtDeviceEvents) {
    psx_write_word(T0_TARGET, 10);
    psx_write_word(T0_MODE, MODE_IRQ_TARGET);
    const uint64_t base = psx_cycle_count;
    const uint64_t steps = device_steps();
    // 100 cycles behind, the timer's target 10 cycles ahead: 9, then the event's cycle alone, then
    // the remaining 90 in one chunk (the timer fires once, so the vblank is the next event).
    psx_cycle_count = base + 100;
    psx_devices_service_to_now();
    EXPECT_EQ(device_steps() - steps, 3u);
    EXPECT_EQ(i_stat & (1u << PSX_IRQ_TIMER0), 1u << PSX_IRQ_TIMER0);
    EXPECT_EQ(psx_read_word(T0_COUNTER), 100u);
    EXPECT_EQ(psx_cycle_count, base + 100);
    EXPECT_EQ(psx_next_service_cycle, base + 100 + 16384);
}

TEST_F(Cycles, NextServiceIsTheNearestEventCappedAt16384) {
    const uint64_t base = psx_cycle_count;
    EXPECT_EQ(psx_next_service_cycle, base + 16384) << "no device event near";
    psx_write_word(T0_TARGET, 300);
    psx_write_word(T0_MODE, MODE_RESET_ON_TARGET | MODE_IRQ_TARGET | (1u << 6));  // repeat
    // The mode write pulled the next service in to the target.
    EXPECT_EQ(psx_next_service_cycle, base + 300);
    psx_advance_cycles(16384);
    const uint64_t now = psx_cycle_count;
    const uint32_t to_target = timers_cycles_to_irq(0xFFFFFFFFu);
    EXPECT_LT(to_target, 16384u);
    EXPECT_EQ(psx_next_service_cycle, now + to_target);
}

TEST_F(Cycles, VblankFallsEvery564480CyclesOnItsExactCycle) {
    static std::vector<uint64_t> at;
    at.clear();
    psx_set_midframe_audio_pump([] { at.push_back(psx_audio_pump_target_cycle()); });
    const uint64_t raised = g_vblank_raise_count;
    for (int i = 0; i < 3 * 564480 / 1000 + 10; ++i) psx_advance_cycles(1000);
    ASSERT_EQ(at.size(), 3u);
    EXPECT_EQ(at[0], 564480u);
    EXPECT_EQ(at[1], 2u * 564480);
    EXPECT_EQ(at[2], 3u * 564480);
    EXPECT_EQ(g_vblank_raise_count, raised + 3);
    EXPECT_EQ(i_stat & 1u, 1u);
}

TEST_F(Cycles, ExactModeStepsEveryCycle) {
    g_event_step_conservative = 1;
    const uint64_t steps = device_steps();
    psx_cyc_charge(5);
    EXPECT_EQ(device_steps() - steps, 5u);
    EXPECT_EQ(psx_cycle_count, 5u);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    EXPECT_EQ(psx_read_word(T0_COUNTER), 5u);
}

TEST_F(Cycles, IoAccessBringsDevicesToThePresent) {
    psx_cyc_charge(30);  // still batched: the next service is far
    ASSERT_EQ(g_psx_cyc_batch, 30u);
    EXPECT_EQ(psx_read_word(T0_COUNTER), 30u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_next_service_cycle, 30u + 16384);
}

// Polls that keep every device's events may leave idle devices behind: each event is still met by
// the first poll at or after its cycle, as with a full sync at every poll, and a later read of a
// device's register sees what it would have seen. Each case runs as translated code does (the batch
// unbounded between polls), polling every 7 cycles by GPUSTAT, by SIO status (both keep events) or
// by a full sync, from a state with one event pending.
TEST_F(Cycles, EventsFallOnTheirCycleWhetherPollsBringTheDevicesOrLeaveThem) {
    constexpr uint32_t GPUSTAT = 0x1F801814, SIO_STAT = 0x1F801044, DPCR = 0x1F8010F0, DICR = 0x1F8010F4;
    constexpr uint32_t T2_MODE = 0x1F801124, T2_TARGET = 0x1F801128, T2_COUNTER = 0x1F801120;
    constexpr uint32_t SPU_MADR = 0x1F8010C0, SPU_BCR = 0x1F8010C4, SPU_CHCR = 0x1F8010C8;
    struct Case {
        const char* name;
        std::function<void()> start;
        int irq;
        uint64_t cycle;  // after the start, where the interrupt is raised
    };
    const Case cases[] = {
        {"timer 0 on its target", [] {
             psx_write_word(T0_TARGET, 700);
             psx_write_word(T0_MODE, MODE_IRQ_TARGET);
         }, PSX_IRQ_TIMER0, 700},
        {"timer 2 on the divided clock", [] {
             psx_write_word(T2_TARGET, 90);
             psx_write_word(T2_MODE, MODE_IRQ_TARGET | (1u << 9));
         }, PSX_IRQ_TIMER2, 720},
        // Four words to the SPU at 48 cycles each, then the completion's interrupt.
        {"DMA completion", [] {
             psx_write_word(DPCR, 0x0FEDCBA9);
             psx_write_word(DICR, (1u << 23) | (1u << 20));
             psx_write_word(SPU_MADR, 0x100);
             psx_write_word(SPU_BCR, 4);
             psx_write_word(SPU_CHCR, (1u << 24) | 1);
         }, PSX_IRQ_DMA, 192},
    };
    enum Poll { kGpuStat, kSioStat, kFullSync };
    constexpr uint64_t kPoll = 7;
    for (const Case& c : cases) {
        struct Seen {
            uint64_t raised = 0, t2 = 0;
            uint32_t next_event = 0;
        } seen[3];
        for (const Poll poll : {kGpuStat, kSioStat, kFullSync}) {
            SCOPED_TRACE(std::string(c.name) + (poll == kFullSync ? ", full syncs" : ", polls"));
            SetUp();
            dma_init();
            psx_write_word(T2_MODE, 1u << 9);  // timer 2 counting at an eighth (the second case sets its own)
            c.start();
            const uint64_t base = psx_get_cycle_count();
            Seen& s = seen[poll];
            g_psx_cyc_bb_defer = 1;
            for (uint64_t t = kPoll; t <= 1500; t += kPoll) {
                psx_cyc_charge(kPoll);
                if (poll == kGpuStat) (void)psx_read_word(GPUSTAT);
                else if (poll == kSioStat) (void)psx_read_half(SIO_STAT);
                else psx_devices_mmio_sync();
                if (s.raised == 0 && (i_stat >> c.irq) & 1) s.raised = psx_get_cycle_count() - base;
            }
            g_psx_cyc_bb_defer = 0;
            s.next_event = cycles_to_next_event();
            s.t2 = psx_read_word(T2_COUNTER);
            EXPECT_EQ(s.raised, (c.cycle + kPoll - 1) / kPoll * kPoll);
        }
        for (const Poll poll : {kGpuStat, kSioStat}) {
            EXPECT_EQ(seen[poll].next_event, seen[kFullSync].next_event) << c.name;
            EXPECT_EQ(seen[poll].t2, seen[kFullSync].t2) << c.name;
        }
    }
    dma_init();
}

// A read of a register that a left-behind device answers sees what it sees after a full sync; so
// do the answers measured from the devices' time.
TEST_F(Cycles, ReadsAfterDevicesWereLeftBehindSeeWhatAFullSyncShows) {
    constexpr uint32_t GPUSTAT = 0x1F801814, T1_COUNTER = 0x1F801110, T2_COUNTER = 0x1F801120,
                       T2_MODE = 0x1F801124, ISTAT = 0x1F801070, SIO_STAT = 0x1F801044, DICR = 0x1F8010F4,
                       CD_STATUS = 0x1F801800;
    struct Port {
        uint32_t addr;
        int width;
    };
    const Port ports[] = {{T0_COUNTER, 4}, {T0_MODE, 4}, {T1_COUNTER, 4}, {T2_COUNTER, 4}, {ISTAT, 4},
                          {SIO_STAT, 2},   {DICR, 4},    {CD_STATUS, 1}};
    for (const Port& p : ports) {
        uint32_t value[2] = {}, next_event[2] = {};
        for (const bool full : {false, true}) {
            SetUp();
            psx_write_word(T0_TARGET, 50000);
            psx_write_word(T0_MODE, MODE_IRQ_TARGET);
            psx_write_word(T2_MODE, 1u << 9);
            for (int i = 0; i < 37; ++i) {
                psx_cyc_charge(113);
                if (full) psx_devices_mmio_sync();
                else (void)psx_read_word(GPUSTAT);
            }
            psx_cyc_charge(5);
            value[full] = p.width == 4 ? psx_read_word(p.addr) : p.width == 2 ? psx_read_half(p.addr) : psx_read_byte(p.addr);
            next_event[full] = cycles_to_next_event();
        }
        EXPECT_EQ(value[0], value[1]) << std::hex << p.addr;
        EXPECT_EQ(next_event[0], next_event[1]) << std::hex << p.addr;
    }
}

// A service starts from the answer the last one left while only GPU or DMA-register reads came
// between: polling GPUSTAT every 90 cycles still raises the timer's interrupt on its target, no
// earlier, with the chunks ending there.
TEST_F(Cycles, KeptAnswerStillEndsChunksAtEvents) {
    constexpr uint32_t GPUSTAT = 0x1F801814, DICR = 0x1F8010F4;
    psx_write_word(T0_TARGET, 500);
    psx_write_word(T0_MODE, MODE_IRQ_TARGET);
    const uint64_t base = psx_cycle_count;
    psx_cycle_count = base + 1;
    psx_devices_service_to_now();  // no access after it: its answer is kept
    for (uint64_t t = 91; t <= 1000; t += 90) {
        psx_cycle_count = base + t;
        (void)psx_read_word((t / 90) % 2 ? GPUSTAT : DICR);
        EXPECT_EQ((i_stat >> PSX_IRQ_TIMER0) & 1, t >= 500 ? 1u : 0u) << "at " << t;
    }
    EXPECT_EQ(psx_read_word(T0_COUNTER), 991u);
}

// The kept answer is what the next service starts from, and counted down it is also where that
// service ends: between GPUSTAT polls, or SIO status polls that step no acknowledge countdown, the
// services ask the devices nothing; after polls of a port that may move an event, once (at the
// start: the quiet step after it counts that answer down).
TEST_F(Cycles, KeptAnswerSavesTheQueryAtTheStartOfTheService) {
    g_psx_sched_check = 0;  // the check asks the devices itself
    constexpr uint32_t GPUSTAT = 0x1F801814, SIO_STAT = 0x1F801044, MDEC_STATUS = 0x1F801824;
    const auto queries_over_polls = [](uint32_t port) {
        psx_cycle_count += 1;
        psx_devices_service_to_now();
        const uint64_t before = g_spu_sample_deadline_queries;
        for (int i = 0; i < 8; ++i) {
            psx_cycle_count += 90;
            (void)psx_read_word(port);
        }
        return g_spu_sample_deadline_queries - before;
    };
    EXPECT_EQ(queries_over_polls(GPUSTAT), 0u);
    EXPECT_EQ(queries_over_polls(SIO_STAT), 0u);
    // (The first poll's service still starts from what the service before the polls kept.)
    EXPECT_EQ(queries_over_polls(MDEC_STATUS), 7u);
}

// An SIO read that steps an armed acknowledge countdown (only a restored block arms one) moves the
// SIO's event: the service after it asks the devices at its start again, and at its end (the armed
// countdown moves with the steps, not with time); a status read with no countdown armed does not.
TEST_F(Cycles, SioReadThatStepsTheCountdownDropsTheKeptAnswer) {
    constexpr uint32_t SIO_STAT = 0x1F801044;
    constexpr size_t kIrqPending = 521, kIrqCountdown = 525;  // u32 fields of the SIO's block
    for (const uint8_t countdown : {0, 3}) {
        SetUp();
        std::vector<uint8_t> sio(sio_snapshot_bytes());
        sio_snapshot_write(sio.data());
        sio[kIrqPending] = countdown != 0;
        sio[kIrqCountdown] = countdown;
        ASSERT_EQ(sio_snapshot_read(sio.data(), uint32_t(sio.size())), 1);
        g_psx_sched_check = 0;  // the check asks the devices itself
        psx_cycle_count += 1;
        (void)psx_read_half(SIO_STAT);  // serviced first, its answer kept
        psx_cycle_count += 1;
        const uint64_t before = g_spu_sample_deadline_queries;
        psx_devices_service_to_now();
        EXPECT_EQ(g_spu_sample_deadline_queries - before, countdown ? 2u : 0u) << "countdown " << int(countdown);
    }
    sio_init();  // no countdown left for the tests after this one
}

// Any other access may move an event: the next service asks every device again. An SPU control
// write between services turns the sample event on; a catch-up of 2,000 cycles then pumps on both
// boundaries it passes.
TEST_F(Cycles, AnswerIsAskedAgainAfterAnAccessThatMayMoveAnEvent) {
    constexpr uint32_t SPU_CTRL = 0x1F801DAA;
    static std::vector<uint64_t> pumps;
    pumps.clear();
    psx_set_midframe_audio_pump([] { pumps.push_back(psx_audio_pump_target_cycle()); });
    psx_cycle_count += 10;
    psx_devices_service_to_now();  // kept: no sample event yet
    vxtest::spu_aim_irq_at_next_frame();
    psx_write_half(SPU_CTRL, SPU_ON_IRQ_ON);
    psx_cycle_count += 2000;
    psx_devices_service_to_now();
    EXPECT_EQ(pumps, (std::vector<uint64_t>{768, 1536}));
}

// A step ends with the sample event, after the vblank clock ran the scheduled events. A pump there
// that makes a vblank due has it raised by the same service, on the boundary's cycle, not by a
// later one.
TEST_F(Cycles, ScheduledEventsRunAgainAfterASamplePump) {
    constexpr uint32_t SPU_CTRL = 0x1F801DAA;
    static bool vblank_made_due;
    vblank_made_due = false;
    psx_set_midframe_audio_pump([] {
        if (vblank_made_due) return;
        vblank_made_due = true;
        interrupts_set_cycles_since_vblank(PSX_VBLANK_CYCLES);
    });
    vxtest::spu_aim_irq_at_next_frame();
    psx_write_half(SPU_CTRL, SPU_ON_IRQ_ON);
    const uint64_t boundary = (psx_cycle_count / PSX_SPU_SAMPLE_EVENT_CYCLES + 1) * PSX_SPU_SAMPLE_EVENT_CYCLES;
    const uint64_t raised = g_vblank_raise_count;
    psx_cycle_count = boundary;  // the service ends on the boundary: no step after the pump's
    psx_devices_service_to_now();
    ASSERT_TRUE(vblank_made_due);
    EXPECT_EQ(g_vblank_raise_count, raised + 1);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
}

// Arms the SIO's acknowledge countdown through a restored block (nothing else arms one).
void restore_sio_countdown(uint8_t countdown) {
    constexpr size_t kIrqPending = 521, kIrqCountdown = 525;  // u32 fields of the SIO's block
    std::vector<uint8_t> sio(sio_snapshot_bytes());
    sio_snapshot_write(sio.data());
    sio[kIrqPending] = countdown != 0;
    sio[kIrqCountdown] = countdown;
    ASSERT_EQ(sio_snapshot_read(sio.data(), uint32_t(sio.size())), 1);
}

// An SIO read asks for the port's event before and after only when the read can move it: an armed
// countdown it steps, and the one access in 1,024 that polls the debug server (which may change
// anything); no other read may skip a move.
TEST_F(Cycles, SioReadsThatCanMoveTheirEventAreKnownAhead) {
    constexpr uint32_t SIO_STAT = 0x1F801044;
    restore_sio_countdown(3);
    EXPECT_EQ(sio_read_may_move_event(), 1) << "an armed countdown";
    sio_init();
    EXPECT_EQ(sio_tick_pending(), 0);
    int polls = 0;
    for (int i = 0; i < 1024; ++i) {
        polls += sio_read_may_move_event();
        (void)sio_read(SIO_STAT);
    }
    EXPECT_EQ(polls, 1) << "the debug-server poll's access alone";
}

// The schedule counts the devices' last answers down between their events. Each change here moves
// a device's next event otherwise, without an access the bus routes to the device: the services
// after it must plan from the devices' fresh answers, not from the counted-down ones.
TEST_F(Cycles, ChangesThatMoveAnEventReachTheSchedule) {
    constexpr uint32_t DPCR = 0x1F8010F0, SPU_MADR = 0x1F8010C0, SPU_BCR = 0x1F8010C4, SPU_CHCR = 0x1F8010C8;
    constexpr uint32_t SPU_CTRL = 0x1F801DAA, MODE_IRQ_WRAP = 1u << 5, MODE_REPEAT = 1u << 6;
    struct Case {
        const char* name;
        std::function<void()> before;  // the state whose answer the schedule keeps
        std::function<void()> change;  // what moves an event afterwards
        uint32_t step;                 // cycles between the services after it
        int services;
        uint64_t first_steps = 0;  // device steps the first of them takes, where that shows the change
    };
    const Case cases[] = {
        // Reset at a target that raises nothing: the wrap the counter was heading for never comes.
        {"timer reset on a quiet target",
         [] {
             psx_write_word(T0_TARGET, 100);
             psx_write_word(T0_MODE, MODE_RESET_ON_TARGET | MODE_IRQ_WRAP | MODE_REPEAT);
         },
         [] {}, 1000, 60},
        {"vblank phase set", [] {}, [] { interrupts_set_cycles_since_vblank(PSX_VBLANK_CYCLES - 500); }, 10, 3},
        {"interrupt controller reset", [] { interrupts_set_cycles_since_vblank(PSX_VBLANK_CYCLES - 2000); },
         [] { interrupts_init(); }, 10, 3},
        {"sample pump installed",
         [] {
             vxtest::spu_aim_irq_at_next_frame();
             psx_write_half(SPU_CTRL, SPU_ON_IRQ_ON);
         },
         [] { psx_set_midframe_audio_pump([] {}); }, 10, 3},
        // Chunks end at the countdown's answer (3), which only reads and ticks count down: 2 + 1
        // three times, then the last cycle.
        {"SIO countdown restored", [] {}, [] { restore_sio_countdown(3); }, 10, 2, 7},
        {"SIO reset", [] { restore_sio_countdown(200); }, [] { sio_init(); }, 10, 2},
        // An SPU transfer completes 48 cycles a word after it starts.
        {"DMA reset",
         [] {
             psx_write_word(DPCR, dma_get_dpcr() | 0x8u << 16);
             psx_write_word(SPU_MADR, 0x1000);
             psx_write_word(SPU_BCR, 0x00010010);
             psx_write_word(SPU_CHCR, 0x01000201);
         },
         [] { dma_init(); }, 10, 3},
    };
    for (const Case& c : cases) {
        SetUp();
        g_psx_sched_check = 0;  // a stale answer shows below rather than stopping the run
        c.before();
        psx_cycle_count += 1;
        psx_devices_service_to_now();  // its answer is kept
        c.change();
        for (int i = 0; i < c.services; ++i) {
            psx_cycle_count += c.step;
            const uint64_t steps_before = device_steps();
            psx_devices_service_to_now();
            if (i == 0 && c.first_steps) {
                EXPECT_EQ(device_steps() - steps_before, c.first_steps) << c.name;
            }
            ASSERT_EQ(psx_next_service_cycle - psx_cycle_count, std::min(vxtest::devices_answer(), 16384u))
                << c.name << ", service " << i;
        }
    }
    psx_set_midframe_audio_pump(nullptr);
    sio_init();
    dma_init();
}

// Polls that keep events leave the devices behind on a quick test while the counter stays inside
// the stretch the last answers allow. A change that moves an event ends that stretch: the polls
// after it meet the event on its cycle, whether the change came behind the bus or through a port
// that may move an event.
TEST_F(Cycles, ChangesThatMoveAnEventEndTheStretchPollsMayLeaveTheDevicesIn) {
    constexpr uint32_t GPUSTAT = 0x1F801814;
    struct Case {
        const char* name;
        std::function<void()> before;  // the state whose answers the polls keep
        std::function<void()> change;  // brings an event nearer
        std::function<bool()> raised;  // the event has happened
        uint64_t cycle;                // after the change, where it happens
    };
    static uint64_t vblanks;
    const Case cases[] = {
        {"vblank phase set behind the bus", [] { interrupts_set_cycles_since_vblank(0); },
         [] {
             vblanks = g_vblank_raise_count;
             interrupts_set_cycles_since_vblank(PSX_VBLANK_CYCLES - 500);
         },
         // (Set on the devices' time, which the three polls before left 30 cycles behind.)
         [] { return g_vblank_raise_count != vblanks; }, 500 - 30},
        {"timer target written nearer",
         [] {
             psx_write_word(T0_TARGET, 60000);
             psx_write_word(T0_MODE, MODE_IRQ_TARGET);
         },
         [] {
             psx_write_word(T0_TARGET, 300);
             psx_write_word(T0_MODE, MODE_IRQ_TARGET);  // the counter starts again from 0
         },
         [] { return ((i_stat >> PSX_IRQ_TIMER0) & 1) != 0; }, 300},
    };
    constexpr uint64_t kPoll = 10;
    for (const Case& c : cases) {
        SetUp();
        g_psx_sched_check = 0;  // a stale answer shows below rather than stopping the run
        c.before();
        psx_cycle_count += 1;
        psx_devices_service_to_now();
        for (int i = 0; i < 3; ++i) {  // the first works out the stretch, the others stay in it
            psx_cycle_count += kPoll;
            (void)psx_read_word(GPUSTAT);
        }
        ASSERT_FALSE(c.raised()) << c.name;
        c.change();
        const uint64_t base = psx_cycle_count;
        uint64_t raised_at = 0;
        for (uint64_t t = kPoll; t <= 2 * c.cycle && raised_at == 0; t += kPoll) {
            psx_cycle_count = base + t;
            (void)psx_read_word(GPUSTAT);
            if (c.raised()) raised_at = t;
        }
        EXPECT_EQ(raised_at, (c.cycle + kPoll - 1) / kPoll * kPoll) << c.name;
    }
}

// Inside that stretch a poll still brings the devices to the present when charges may no longer go
// the plain way: exact mode turned on, or a service running.
TEST_F(Cycles, PollsInsideTheStretchSyncWhenChargesLeaveThePlainWay) {
    constexpr uint32_t GPUSTAT = 0x1F801814;
    struct Case {
        const char* name;
        int* flag;
    };
    const Case cases[] = {{"exact mode", &g_event_step_conservative}, {"a service running", &psx_in_device_service}};
    for (const Case& c : cases) {
        SetUp();
        psx_cycle_count += 1;
        psx_devices_service_to_now();
        for (int i = 0; i < 3; ++i) {
            psx_cycle_count += 10;
            (void)psx_read_word(GPUSTAT);
        }
        ASSERT_LT(psx_get_cycle_count() + 10, psx_next_service_cycle) << c.name << ": the poll below stays in the stretch";
        *c.flag = 1;
        psx_cycle_count += 10;
        const uint64_t runs = g_psx_device_runs, steps = device_steps();
        (void)psx_read_word(GPUSTAT);
        const bool exact = c.flag == &g_event_step_conservative;
        // Exact mode: the devices are serviced up to the poll. In a service: charges only count, and
        // the access neither leaves the devices anywhere nor counts a run.
        EXPECT_EQ(device_steps() > steps, exact) << c.name;
        EXPECT_EQ(g_psx_device_runs, runs + (exact ? 1 : 0)) << c.name;
        *c.flag = 0;
    }
}

// Every device whose quiet answer may change on an access that keeps events is asked at each such
// access, however many there are: here the second of two stops being quiet between two GPUSTAT
// polls, and the poll after it advances the devices instead of leaving them behind.
TEST_F(Cycles, EveryDeviceWhoseQuietChangesOnKeptAccessesIsAsked) {
    constexpr uint32_t GPUSTAT = 0x1F801814;
    static bool quiet[2];
    static int advances;
    const auto none = [](uint32_t) { return 0xFFFFFFFFu; };
    const auto count = [](uint32_t) { ++advances; };
    const psx_device_service plain = {"plain", none, none, count, psx_step_when::every_step, nullptr, nullptr};
    psx_device_service first = plain, second = plain;
    first.quiet_for = [](uint32_t) { return int(quiet[0]); };
    second.quiet_for = [](uint32_t) { return int(quiet[1]); };
    first.quiet_changes_on_kept_access = second.quiet_changes_on_kept_access = true;
    const psx_clock_callbacks clock = {{plain, plain, first, second, plain, plain},
                                       [] { return 0; },
                                       [] { return 0xFFFFFFFFu; },
                                       [] {}};
    for (const int changing : {0, 1}) {
        SetUp();
        g_psx_sched_check = 0;  // these devices never count an event down
        psx_clock_attach(&clock);
        quiet[0] = quiet[1] = true;
        psx_cycle_count += 1;
        psx_devices_service_to_now();
        for (int i = 0; i < 3; ++i) {
            psx_cycle_count += 10;
            (void)psx_read_word(GPUSTAT);
        }
        quiet[changing] = false;
        advances = 0;
        psx_cycle_count += 10;
        (void)psx_read_word(GPUSTAT);
        EXPECT_GT(advances, 0) << "device " << changing << " no longer quiet";
        board_attach_services();
    }
}

// A change that can move only its own device's next event asks that device again and keeps
// counting the others' answers down. The sample event's switch is flipped behind the bus here, so
// only the note tells the schedule: without it the plan keeps the old answer.
TEST_F(Cycles, OwnChangesAskTheirDeviceAgainAndKeepTheOthers) {
    constexpr uint32_t SPU_CTRL = 0x1F801DAA, IRQ_ON = SPU_ON_IRQ_ON;
    struct Case {
        const char* name;
        uint32_t ctrl_before, ctrl_after;  // SPU control around the change
        psx_timed_device noted;
        uint64_t sample_queries;  // asks of the sample event at the service after the note
    };
    const Case cases[] = {
        {"sample event switched off", IRQ_ON, 0, PSX_DEV_SPU_SAMPLE, 1},
        {"sample event switched on", 0, IRQ_ON, PSX_DEV_SPU_SAMPLE, 1},
        {"another device's change keeps the sample event's answer", IRQ_ON, IRQ_ON, PSX_DEV_DMA, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        g_psx_sched_check = 0;  // a stale answer shows below rather than stopping the run
        psx_set_midframe_audio_pump([] {});
        vxtest::spu_aim_irq_at_next_frame();
        spu_write(SPU_CTRL, c.ctrl_before);
        // 100 cycles into a sample period: the services below reach no boundary.
        psx_cycle_count = (psx_cycle_count / PSX_SPU_SAMPLE_EVENT_CYCLES + 1) * PSX_SPU_SAMPLE_EVENT_CYCLES + 99;
        psx_devices_service_to_now();  // its answers are kept
        spu_write(SPU_CTRL, c.ctrl_after);
        psx_devices_note_own_change(c.noted);
        for (int i = 0; i < 3; ++i) {
            psx_cycle_count += 1;
            const uint64_t queries = g_spu_sample_deadline_queries;
            psx_devices_service_to_now();
            if (i == 0) {
                EXPECT_EQ(g_spu_sample_deadline_queries - queries, c.sample_queries) << c.name;
            }
            ASSERT_EQ(psx_next_service_cycle - psx_cycle_count, std::min(vxtest::devices_answer(), 16384u))
                << c.name << ", service " << i;
        }
    }
    psx_set_midframe_audio_pump(nullptr);
    spu_write(SPU_CTRL, 0);
}

TEST_F(Cycles, CycleReplayOnlyDuringAShadowReplay) {
    psx_advance_cycles(1000);
    EXPECT_EQ(psx_cycle_replay_begin(500), 0);
    EXPECT_EQ(psx_cycle_count, 1000u);
    g_ls_replay_active = 1;
    ASSERT_EQ(psx_cycle_replay_begin(500), 1);
    EXPECT_EQ(psx_cycle_replay_begin(600), 0) << "one replay at a time";
    const uint64_t steps = device_steps();
    psx_cyc_charge(7);
    psx_advance_cycles(3);
    EXPECT_EQ(device_steps(), steps) << "devices stand still during a replay";
    EXPECT_EQ(psx_cycle_replay_end(), 510u);
    EXPECT_EQ(psx_cycle_count, 1000u);
    // Outside a cycle replay the replayed run's time is dropped.
    psx_advance_cycles(50);
    EXPECT_EQ(psx_cycle_count, 1000u);
    g_ls_replay_active = 0;
}

TEST_F(Cycles, ResyncAfterRestoreServicesOnTheFirstAddition) {
    psx_advance_cycles(100);
    psx_cycle_count = 5000000;  // as section 6 restores it
    ctx.load_stall[3] = 4;
    ctx.stall_slot = 3;
    ctx.pending_load_reg = 7;
    ctx.pending_load_latency = 5;
    g_psx_cyc_bb_defer = 2;
    psx_cyc_charge(9);
    psx_cycles_resync_after_restore(&ctx);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    EXPECT_EQ(ctx.load_stall[3], 0);
    EXPECT_EQ(ctx.stall_slot, 0);
    EXPECT_EQ(ctx.last_load_reg, 32);
    EXPECT_EQ(ctx.pending_load_reg, 32);
    EXPECT_EQ(ctx.pending_load_latency, 0);
    EXPECT_EQ(ctx.muldiv_ready_cycle, 5000000u);
    EXPECT_EQ(ctx.gte_ready_cycle, 5000000u);
    const uint64_t steps = device_steps();
    psx_cyc_charge(1);
    EXPECT_EQ(psx_cycle_count, 5000001u);
    EXPECT_EQ(device_steps() - steps, 1u) << "devices move on from the restored counter, not from 100";
    EXPECT_EQ(psx_next_service_cycle, 5000001u + 16384);
}

TEST_F(Cycles, SnapshotSectionRoundTripsAndRefusesWrongSizes) {
    psx_cycle_count = 0x0123456789ABCDEFull;
    ASSERT_EQ(psx_cycles_snapshot_bytes(), 8u);
    uint8_t buf[8];
    psx_cycles_snapshot_write(buf);
    const uint8_t want[8] = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    EXPECT_EQ(std::memcmp(buf, want, 8), 0);
    psx_cycle_count = 1;
    EXPECT_EQ(psx_cycles_snapshot_read(buf, 7), 0);
    EXPECT_EQ(psx_cycle_count, 1u);
    EXPECT_EQ(psx_cycles_snapshot_read(buf, 8), 1);
    EXPECT_EQ(psx_cycle_count, 0x0123456789ABCDEFull);
    psx_cycle_count = 0;
}

// ---- idle-loop skip ----

class IdleSkip : public TimingTest {
protected:
    void SetUp() override {
        TimingTest::SetUp();
        g_idle_skip_enabled = 1;
        i_mask = 1u << PSX_IRQ_VBLANK;
        skips = g_idle_skip_count;
        skipped = g_idle_skip_cycles;
    }
    // One loop iteration of `quantum` cycles ending at the interrupt check of kPc.
    void iterate(uint32_t quantum) {
        psx_advance_cycles(quantum);
        psx_idle_note_check(&ctx, kPc);
    }
    static constexpr uint32_t kPc = 0x80012340;
    uint64_t skips = 0, skipped = 0;
};

// The skip ends with the last whole pass before the event, so that the loop itself runs into it
// and takes the interrupt where it would have.
TEST_F(IdleSkip, LoopWithoutChangesIsSkippedToTheNextObservableEvent) {
    for (int i = 0; i < 5; ++i) iterate(40);
    EXPECT_EQ(g_idle_skip_count, skips) << "candidate, snapshot, then a streak of three";
    const uint64_t before = psx_cycle_count + 40;
    iterate(40);
    const uint64_t h = 564480 - before;  // to the vblank, counted from the present
    ASSERT_EQ(g_idle_skip_count, skips + 1);
    const uint64_t skip = (h - 1) / 40 * 40;
    EXPECT_EQ(g_idle_skip_cycles - skipped, skip);
    EXPECT_EQ(psx_cycle_count, before + skip);
    EXPECT_EQ(g_idle_skip_last_pc, kPc);
    EXPECT_EQ(g_idle_skip_last_quantum, 40u);
    EXPECT_EQ(i_stat & 1u, 0u) << "not yet";
    iterate(40);
    EXPECT_EQ(i_stat & 1u, 1u) << "the next pass meets the vblank the loop waited for";
}

// A loop of two blocks polls at both; the skip counts whole passes from the first.
TEST_F(IdleSkip, LoopOfSeveralBlocksIsOneLoop) {
    for (int i = 0; i < 20 && g_idle_skip_count == skips; ++i) {
        psx_advance_cycles(15);
        psx_idle_note_check(&ctx, kPc + 0x20);
        iterate(25);
    }
    ASSERT_EQ(g_idle_skip_count, skips + 1);
    EXPECT_EQ(g_idle_skip_last_quantum, 40u);
}

// A loop that polls I_STAT sees any interrupt raised, enabled or not: it is skipped up to the
// next one of any device. Reading a register that moves on its own (a counter) keeps it running.
TEST_F(IdleSkip, PollOfTheInterruptStatusStopsShortOfAnyInterrupt) {
    psx_write_word(T0_TARGET, 5000);
    psx_write_word(T0_MODE, MODE_IRQ_TARGET);  // timer 0's interrupt stays masked
    for (int i = 0; i < 20 && g_idle_skip_count == skips; ++i) {
        psx_read_word(0x1F801070);
        iterate(40);
    }
    ASSERT_EQ(g_idle_skip_count, skips + 1);
    EXPECT_LT(psx_cycle_count, 5000u) << "before the timer's interrupt";
    EXPECT_GE(psx_cycle_count + 40, 5000u) << "the next pass meets it";
    EXPECT_EQ(i_stat & (1u << PSX_IRQ_TIMER0), 0u);
    SetUp();
    for (int i = 0; i < 20; ++i) {
        psx_read_word(T0_COUNTER);
        iterate(40);
    }
    EXPECT_EQ(g_idle_skip_count, skips);
}

// With the SPU's interrupt enabled, a loop polling I_STAT stops short of the next sample boundary,
// whose mixing may raise it; once it is raised, a pump can raise nothing the loop sees and the
// skip goes on to the vblank.
TEST_F(IdleSkip, SampleBoundariesLimitTheSkipOnlyWhileTheSpuInterruptCanBeRaised) {
    constexpr uint32_t ISTAT = 0x1F801070, SPU_TRANSFER_ADDR = 0x1F801DA6, SPU_CTRL = 0x1F801DAA;
    for (const bool raised : {false, true}) {
        SCOPED_TRACE(raised ? "raised" : "can be raised");
        SetUp();
        psx_set_midframe_audio_pump([] {});
        vxtest::spu_aim_irq_at_next_frame();
        psx_write_half(SPU_CTRL, SPU_ON_IRQ_ON);
        ASSERT_TRUE(spu_irq_can_raise());
        if (raised) {
            psx_write_half(SPU_TRANSFER_ADDR, vxtest::kSpuCaptureIrqUnit);  // meets the interrupt's address
            ASSERT_FALSE(spu_irq_can_raise());
        }
        for (int i = 0; i < 20 && g_idle_skip_count == skips; ++i) {
            psx_read_word(ISTAT);
            iterate(40);
        }
        ASSERT_EQ(g_idle_skip_count, skips + 1);
        if (raised) EXPECT_GT(psx_cycle_count + 80, uint64_t(PSX_VBLANK_CYCLES));
        else EXPECT_LT(psx_cycle_count, uint64_t(PSX_SPU_SAMPLE_EVENT_CYCLES));
    }
    psx_write_half(SPU_CTRL, 0);
}

TEST_F(IdleSkip, CountDownRegisterLimitsTheSkip) {
    ctx.gpr[5] = 100;
    psx_idle_note_check(&ctx, kPc);
    for (int i = 0; i < 5; ++i) {
        --ctx.gpr[5];
        iterate(40);
    }
    ASSERT_EQ(g_idle_skip_count, skips + 1);
    // At the skip the register held 95: 94 iterations are skipped and it is left at 1.
    EXPECT_EQ(g_idle_skip_cycles - skipped, 94u * 40);
    EXPECT_EQ(ctx.gpr[5], 1u);
}

TEST_F(IdleSkip, LoopsThatChangeStateAreNeverSkipped) {
    struct Case {
        const char* name;
        void (*body)(CPUState*);
    };
    const Case cases[] = {
        {"stores to memory", [](CPUState*) { psx_write_word(0x80001000, 1); }},
        {"two registers change", [](CPUState* c) { c->gpr[4]++, c->gpr[6]++; }},
        {"a register counts up", [](CPUState* c) { c->gpr[4]++; }},
        {"HI changes", [](CPUState* c) { c->hi++; }},
    };
    for (const Case& c : cases) {
        SetUp();
        for (int i = 0; i < 20; ++i) {
            c.body(&ctx);
            iterate(40);
        }
        EXPECT_EQ(g_idle_skip_count, skips) << c.name;
    }
    // With the skip off nothing is skipped either.
    SetUp();
    g_idle_skip_enabled = 0;
    for (int i = 0; i < 20; ++i) iterate(40);
    EXPECT_EQ(g_idle_skip_count, skips);
}

// A loop seen working (registers moving otherwise than a count-down) is left alone for 64 passes,
// then looked at afresh: once it only waits, it is skipped like any other.
TEST_F(IdleSkip, AWorkingLoopIsLookedAtAgainAfterItsRest) {
    for (int i = 0; i < 10; ++i) {
        ctx.gpr[4]++, ctx.gpr[6]++;
        iterate(40);
    }
    int waits = 0;
    while (g_idle_skip_count == skips && waits < 200) {
        iterate(40);
        ++waits;
    }
    ASSERT_EQ(g_idle_skip_count, skips + 1) << "the waiting loop is skipped";
    // Looked at on the second working pass (the first took the snapshot), then left alone for 64
    // passes (8 working, 56 waiting); then a fresh snapshot and a streak of four.
    EXPECT_EQ(waits, 56 + 1 + 4 + 1);
}

TEST_F(IdleSkip, IrregularTimingOrLongIterationsAreNotALoop) {
    for (int i = 0; i < 20; ++i) iterate(40 + (i & 1));
    EXPECT_EQ(g_idle_skip_count, skips);
    for (int i = 0; i < 20; ++i) iterate(40000);  // longer than any idle iteration
    EXPECT_EQ(g_idle_skip_count, skips);
}

// With the idle skip on, the quiet poll makes the note's bookkeeping itself away from the loop's own
// pass, and leaves that pass (which may skip time) to the full check. Polls made as the interpreter
// makes them (the quiet poll, then the full check when it answers 0) give the same skips at the same
// cycles, with the same resume latch and check counts, as full checks alone.
TEST_F(IdleSkip, QuietPollsGiveTheSameRunAsFullChecks) {
    struct Outcome {
        uint64_t cycle = 0, skips = 0, skipped = 0, entries = 0, fast_none = 0, latch_cycle = 0;
        uint32_t latch_pc = 0;
        int quiet = 0;  // polls the quiet poll answered
    };
    const auto run = [this](bool quiet_first) {
        SetUp();
        psx_cycles_resync_after_restore(&ctx);  // no candidate loop left from before
        Outcome o;
        uint64_t entries = 0, fast_none = 0;
        psx_interrupt_check_path_diag(&entries, nullptr, &fast_none, nullptr, nullptr, nullptr);
        const auto poll = [&](uint32_t pc) {
            if (quiet_first && psx_check_interrupts_quiet_at(&ctx, pc)) ++o.quiet;
            else psx_check_interrupts_at(&ctx, pc);
        };
        // A loop of two blocks whose third pass stores (no loop yet), skipped up to the vblank it
        // waits for; then the vblank stays pending (masked by SR: no handler, no more notes).
        for (int i = 0; i < 30; ++i) {
            psx_advance_cycles(15);
            poll(kPc + 0x20);
            psx_advance_cycles(25);
            if (i == 2) psx_write_word(0x80001000u, uint32_t(i));
            poll(kPc);
        }
        o.cycle = psx_get_cycle_count();
        o.skips = g_idle_skip_count - skips;
        o.skipped = g_idle_skip_cycles - skipped;
        psx_interrupt_check_path_diag(&o.entries, nullptr, &o.fast_none, nullptr, nullptr, nullptr);
        o.entries -= entries;
        o.fast_none -= fast_none;
        o.latch_pc = psx_last_irq_check_pc();
        o.latch_cycle = psx_last_irq_check_cycle();
        return o;
    };
    const Outcome full = run(false), quiet = run(true);
    ASSERT_EQ(full.skips, 1u);
    ASSERT_EQ(i_stat & 1u, 1u) << "the loop reached its vblank";
    EXPECT_EQ(quiet.skips, full.skips);
    EXPECT_EQ(quiet.skipped, full.skipped);
    EXPECT_EQ(quiet.cycle, full.cycle);
    EXPECT_EQ(quiet.entries, full.entries);
    EXPECT_EQ(quiet.fast_none, full.fast_none);
    EXPECT_EQ(quiet.latch_pc, full.latch_pc);
    EXPECT_EQ(quiet.latch_cycle, full.latch_cycle);
    EXPECT_GE(quiet.quiet, 8) << "polls away from the loop's own pass, before the vblank, are answered quietly";
}

// With the idle skip on, a quiet poll that answers 1 + k lets the caller take the next polls in
// bulk (psx_quiet_run) while the idle note would only count them: a working loop's rest passes, the
// checks at a loop's other blocks within their allowance, a move of its candidate after a store.
// Taken as the interpreter's chained blocks
// take them (the window closed by a device run, counted before any poll is made), they leave at
// every point the same resume latch, check counts and idle note as polls made one by one, so a skip
// comes at the same pass, or not at all (a loop of more blocks than the allowance moves its
// candidate at every pass). A store between two polls moves the candidate to the next one.
TEST_F(IdleSkip, PollsTakenInBulkLeaveTheSameStateAsPollsMadeOneByOne) {
    struct State {
        uint64_t cycle, skips, skipped, entries, fast_none, latch_cycle;
        uint32_t latch_pc, maintenance;
        bool operator==(const State&) const = default;
    };
    // The caller of psx_check_interrupts_quiet_at, taking polls in bulk or not.
    struct Poller {
        CPUState& ctx;
        bool bulk;
        psx_quiet_run run;
        uint32_t left = 0, counted = 0, device_runs = 0, taken = 0;
        void poll(uint32_t pc) {
            if (bulk && left != 0 && g_psx_device_runs == device_runs && run.take(pc, 0)) {
                --left;
                ++counted;
                ++taken;
                psx_cyc_batch_flush();
                run.flushed();
                return;
            }
            close();
            const int q = psx_check_interrupts_quiet_at(&ctx, pc);
            if (q == 0) {
                psx_check_interrupts_at(&ctx, pc);
            } else if (q > 1) {
                run.open(pc);
                left = uint32_t(q - 1);
                device_runs = g_psx_device_runs;
            }
        }
        void close() {
            left = 0;
            if (counted) psx_count_quiet_polls(counted, run);
            counted = 0;
        }
    };
    struct Shape {
        const char* name;
        uint32_t blocks;    // polls per pass: kPc + 0x20 * j for j = 1 .. blocks - 1, then kPc
        int working;        // passes at the start in which two registers move
        int store_at;       // the pass that stores (-1: none)
        uint32_t store_pc;  // with store_at -2: every pass stores before its poll at this PC
        uint64_t skips;     // skips made by the end
    };
    const Shape shapes[] = {
        {"a working loop rests, then waits", 2, 20, -1, 0, 1},
        {"a working loop stores in one pass", 2, 20, 10, 0, 1},
        {"a loop of more blocks than the allowance", PSX_IDLE_MAX_INNER_CHECKS + 2, 0, -1, 0, 0},
        {"a loop that stores in every pass", 3, 0, -2, kPc + 0x40, 0},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        State base{};
        const auto state = [&] {
            State st{};
            st.cycle = psx_get_cycle_count();
            st.skips = g_idle_skip_count - skips;
            st.skipped = g_idle_skip_cycles - skipped;
            psx_interrupt_check_path_diag(&st.entries, nullptr, &st.fast_none, nullptr, nullptr, nullptr);
            st.entries -= base.entries;
            st.fast_none -= base.fast_none;
            st.latch_pc = psx_last_irq_check_pc();
            st.latch_cycle = psx_last_irq_check_cycle();
            st.maintenance = psx_interrupt_fast_maintenance();
            return st;
        };
        const auto run = [&](bool bulk, uint32_t* taken) {
            SetUp();
            psx_cycles_resync_after_restore(&ctx);  // no candidate loop left from before
            psx_exceptions_reset_for_boot();
            ctx.gpr[4] = ctx.gpr[6] = 0;
            base = {};
            base = state();
            Poller p{ctx, bulk, {}};
            std::vector<State> seen;
            // Passes of 40 cycles; the state looked at every 7 passes, after the polls taken.
            for (int i = 0; i < 120; ++i) {
                for (uint32_t j = 1; j < shape.blocks; ++j) {
                    psx_advance_cycles(3);
                    if (shape.store_at == -2 && kPc + 0x20 * j == shape.store_pc) psx_write_word(0x80001000u, j);
                    p.poll(kPc + 0x20 * j);
                }
                if (i < shape.working) ctx.gpr[4]++, ctx.gpr[6]++;
                if (i == shape.store_at) psx_write_word(0x80001000u, 1);
                psx_advance_cycles(40 - 3 * (shape.blocks - 1));
                p.poll(kPc);
                if (i % 7 == 0) {
                    p.close();
                    seen.push_back(state());
                }
            }
            p.close();
            seen.push_back(state());
            *taken = p.taken;
            return seen;
        };
        uint32_t taken_one_by_one = 0, taken_in_bulk = 0;
        const std::vector<State> one_by_one = run(false, &taken_one_by_one);
        const std::vector<State> in_bulk = run(true, &taken_in_bulk);
        ASSERT_EQ(one_by_one.back().skips, shape.skips);
        ASSERT_EQ(in_bulk.size(), one_by_one.size());
        for (size_t i = 0; i < in_bulk.size(); ++i) {
            const State &a = in_bulk[i], &b = one_by_one[i];
            EXPECT_TRUE(a == b) << "at look " << i << ": cycle " << a.cycle << " / " << b.cycle << ", skips "
                                << a.skips << " / " << b.skips << ", checks " << a.entries << " / " << b.entries
                                << ", fast " << a.fast_none << " / " << b.fast_none << ", latch " << std::hex
                                << a.latch_pc << " / " << b.latch_pc << std::dec << " at " << a.latch_cycle << " / "
                                << b.latch_cycle;
        }
        EXPECT_GT(taken_in_bulk, 20u) << "rest passes or checks at other blocks were taken";
    }
}

// A quiet answer holds only while nothing can be delivered: an interrupt made pending between two
// polls by any writer of I_STAT or I_MASK (the bus, a device's raise, a loaded state) is seen by
// the next poll, which leaves it to the full check, with the idle skip on or off. An acknowledge
// written between them makes the next poll quiet again.
TEST_F(IdleSkip, QuietPollSeesAnInterruptMadePendingBetweenPolls) {
    constexpr uint32_t IMASK = 0x1F801074, ISTAT = 0x1F801070, kCdromBit = 1u << 2;
    std::vector<uint8_t> pending_state(interrupts_snapshot_bytes());
    i_stat = kCdromBit;
    i_mask = kCdromBit;
    interrupts_snapshot_write(pending_state.data());
    struct Case {
        const char* name;
        void (*make_pending)(const std::vector<uint8_t>&);
    };
    const Case cases[] = {
        {"I_MASK written by the bus over a raised bit",
         [](const std::vector<uint8_t>&) {
             i_stat = kCdromBit;
             psx_write_word(IMASK, kCdromBit);
         }},
        {"a device raises an unmasked interrupt",
         [](const std::vector<uint8_t>&) {
             i_mask = kCdromBit;
             psx_irq_raise(PSX_IRQ_CDROM, 0);
         }},
        {"a loaded state holds a pending interrupt",
         [](const std::vector<uint8_t>& st) { ASSERT_TRUE(interrupts_snapshot_read(st.data(), uint32_t(st.size()))); }},
    };
    for (const int idle : {1, 0}) {
        for (const Case& c : cases) {
            SetUp();
            g_idle_skip_enabled = idle;
            i_stat = i_mask = 0;
            ctx.cop0[PSX_COP0_SR] = 0;  // nothing delivered: the pending bit stays for every poll
            psx_advance_cycles(30);
            ASSERT_NE(psx_check_interrupts_quiet_at(&ctx, kPc + 0x40), 0) << c.name << " idle " << idle;
            psx_advance_cycles(30);
            c.make_pending(pending_state);
            EXPECT_EQ(psx_check_interrupts_quiet_at(&ctx, kPc), 0) << c.name << " idle " << idle;
            psx_check_interrupts_at(&ctx, kPc);
            psx_advance_cycles(30);
            EXPECT_EQ(psx_check_interrupts_quiet_at(&ctx, kPc + 0x40), 0) << c.name << " idle " << idle << ", later";
            psx_write_word(ISTAT, ~kCdromBit);  // acknowledged
            psx_advance_cycles(30);
            EXPECT_NE(psx_check_interrupts_quiet_at(&ctx, kPc), 0) << c.name << " idle " << idle << ", acknowledged";
        }
    }
}

// ---- idle loops polling a DMA channel ----

using namespace vxtest::mips;

constexpr uint32_t DPCR = 0x1F8010F0, CHCR2 = 0x1F8010A8, MADR2 = 0x1F8010A0, BCR2 = 0x1F8010A4;
constexpr uint32_t CHCR_BUSY = 1u << 24, CHCR_GPU_LIST = CHCR_BUSY | (2u << 9) | 1;
constexpr uint32_t kList = 0x80040000u;

void poke_words(uint32_t addr, const std::vector<uint32_t>& words) {
    std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), words.data(), 4 * words.size());
}

// The wait for channel 2, as a game writes it: r17 holds 0x1F800000, r18 the busy bit.
const std::vector<uint32_t> kChannelWait = {
    lw(2, 0x10A8, 17), nop,
    R(2, 18, 2, 0, 0x24),        // AND v0, v0, s2
    I(5, 2, 0, uint32_t(-4)),    // BNE v0, r0, the top
    nop, jr(31), nop};

class IdleDmaPoll : public IdleSkip {
protected:
    void SetUp() override {
        IdleSkip::SetUp();
        dma_init();
        gpu_init();
        ctx.gpr[17] = 0x1F800000u;
        ctx.gpr[18] = CHCR_BUSY;
    }
    // A list of `nodes` nodes of two GP0 no-ops each, sent by channel 2.
    void start_list(uint32_t nodes) {
        for (uint32_t i = 0; i < nodes; ++i) {
            const uint32_t at = kList + 16 * i, next = i + 1 == nodes ? 0xFFFFFFu : (at + 16) & 0xFFFFFF;
            poke_words(at, {(2u << 24) | next, 0, 0});
        }
        psx_write_word(DPCR, 0x00000800u);  // channel 2 enabled
        psx_write_word(MADR2, kList & 0xFFFFFF);
        psx_write_word(BCR2, 0);
        psx_write_word(CHCR2, CHCR_GPU_LIST);
    }
    // Runs the wait at kPc pass by pass (its read at each pass's start) and answers the cycle at
    // which a read first finds the channel done.
    uint64_t done_seen_at(bool skip, uint32_t nodes, const std::vector<uint32_t>& code) {
        SetUp();
        poke_words(kPc, code);
        start_list(nodes);
        g_idle_skip_enabled = skip ? 1 : 0;
        for (int i = 0; i < 200000; ++i) {
            if (!(psx_read_word(CHCR2) & CHCR_BUSY)) return psx_cycle_count;
            iterate(9);
        }
        ADD_FAILURE() << "the list never ended";
        return 0;
    }
};

// The wait reads only the channel's CHCR, which changes when the list ends: every step of the walk
// before that is skipped over, and the wait still sees the end at the pass it would have.
TEST_F(IdleDmaPoll, WaitForAListIsSkippedToItsEnd) {
    const uint64_t plain = done_seen_at(false, 300, kChannelWait);
    const uint64_t skips_before = g_idle_skip_count, skipped_before = g_idle_skip_cycles;
    EXPECT_EQ(done_seen_at(true, 300, kChannelWait), plain);
    EXPECT_GT(g_idle_skip_count, skips_before);
    EXPECT_GT(g_idle_skip_cycles - skipped_before, (plain - 0) / 2) << "most of the walk skipped";
}

// Code that cannot be followed (words that never reach a jump) leaves the skip at each step of the
// walk; the end then falls in a pass after its read, and that pass's check must not skip on as
// if the wait had seen it.
TEST_F(IdleDmaPoll, AnEndAfterThePassReadIsSeenByTheNextPass) {
    const std::vector<uint32_t> unknown(40, nop);
    for (uint32_t nodes : {1u, 2u, 7u, 40u}) {
        const uint64_t plain = done_seen_at(false, nodes, unknown);
        EXPECT_EQ(done_seen_at(true, nodes, unknown), plain) << nodes << " nodes";
    }
}

// A MADR read moves with every word: a wait on it is never a candidate, even where the walk
// could be skipped up to the list's end.
TEST_F(IdleDmaPoll, AddressReadsAreNotPollStable) {
    std::vector<uint32_t> wait = kChannelWait;
    wait[0] = lw(2, 0x10A0, 17);
    poke_words(kPc, wait);
    start_list(300);
    g_idle_skip_enabled = 1;
    for (int i = 0; i < 40; ++i) {
        psx_read_word(MADR2);
        iterate(9);
    }
    EXPECT_EQ(g_idle_skip_count, skips);
}

// What the walk of a loop's code finds, for code at kPc with r17 = 0x1F800000 (I/O), r19 a RAM
// address and r20 = kPc.
TEST(IdleLoopCode, WalkFindsTheCodeAndLoadsOfAPass) {
    constexpr uint32_t ram = 0x80100000u;
    constexpr uint32_t pc = 0x80012340u;
    struct Case {
        const char* name;
        std::vector<uint32_t> code;
        bool known;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;  // RAM offsets
    };
    const uint32_t code_lo = pc & 0x1FFFFF;
    const Case cases[] = {
        {"poll of an I/O register", kChannelWait, true, {{code_lo, code_lo + 20}}},
        {"a RAM word", {lw(2, 0x10, 19), nop, I(5, 2, 0, uint32_t(-3)), nop, jr(31), nop}, true,
         {{(ram & 0x1FFFFF) + 0x10, (ram & 0x1FFFFF) + 0x14}, {code_lo, code_lo + 16}}},
        {"scratchpad, BIOS and I/O", {lw(2, 0, 17), lw(3, 0x1000, 17), lui(4, 0xBFC0), lw(5, 0x100, 4), nop,
                                      I(5, 2, 0, uint32_t(-6)), nop, jr(31), nop}, false, {}},
        {"scratchpad and I/O", {lw(2, 0, 17), lw(3, 0x1000, 17), nop, I(5, 2, 0, uint32_t(-4)), nop, jr(31), nop}, true,
         {{code_lo, code_lo + 20}}},
        {"base written on the way", {addiu(19, 19, 4), lw(2, 0, 19), I(5, 2, 0, uint32_t(-3)), nop, jr(31), nop}, false, {}},
        {"a load past the last way back", {lw(2, 0, 17), I(5, 2, 0, uint32_t(-2)), nop, addiu(19, 19, 4), lw(3, 0, 19),
                                           jr(31), nop}, true, {{code_lo, code_lo + 12}}},
        {"fall-through jumping back", {lw(2, 0, 17), I(4, 2, 0, 3), nop, lw(3, 0x20, 19), j(pc), nop}, true,
         {{(ram & 0x1FFFFF) + 0x20, (ram & 0x1FFFFF) + 0x24}, {code_lo, code_lo + 24}}},
        {"a return to pc through a register", {lw(2, 0, 17), jr(20), nop}, true, {{code_lo, code_lo + 12}}},
        {"a register jump written on the way", {lw(2, 0, 17), addiu(20, 20, 0), lw(3, 0x30, 19), jr(20), nop}, true,
         {{(ram & 0x1FFFFF) + 0x30, (ram & 0x1FFFFF) + 0x34}, {code_lo, code_lo + 20}}},
        {"no way back", {lw(2, 0, 17), I(5, 2, 0, 5), nop, jr(31), nop}, false, {}},
        {"a coprocessor branch back after the first", {lw(2, 0, 17), I(5, 2, 0, uint32_t(-2)), nop, lw(3, 0x40, 19),
                                                       I(0x12, 8, 1, uint32_t(-5)), nop, jr(31), nop},  // BC2T
         true, {{(ram & 0x1FFFFF) + 0x40, (ram & 0x1FFFFF) + 0x44}, {code_lo, code_lo + 24}}},
        {"no end in reach", std::vector<uint32_t>(40, addiu(8, 8, 1)), false, {}},
        {"a second-level cache address", {lui(4, 0xFFFE), lw(2, 0x130, 4), I(5, 2, 0, uint32_t(-3)), nop, jr(31), nop},
         false, {}},
    };
    CPUState ctx;
    board_connect();
    psx_cpu_state_init(&ctx);
    ctx.gpr[17] = 0x1F800000u;
    ctx.gpr[19] = ram;
    ctx.gpr[20] = pc;
    for (const Case& c : cases) {
        std::vector<uint32_t> code = c.code;
        code.resize(40, 0);  // what follows: no-ops that never end a walk
        poke_words(pc, code);
        const IdleLoopRam r = idle_loop_ram_reads(&ctx, pc);
        EXPECT_EQ(r.known, c.known) << c.name;
        if (!r.known || !c.known) continue;
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (int i = 0; i < r.count; ++i) got.emplace_back(r.lo[i], r.hi[i]);
        EXPECT_EQ(got, c.ranges) << c.name;
    }
}

}  // namespace
