// A machine with fresh timing state: cycle counter, root counters, interrupt controller and
// instruction cache reset, and a zero-filled CPU context wired to the bus as at start-up.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "board/board.h"
#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "sound_input/sio.h"
#include "sound_input/spu.h"
#include "interp/ls_shadow.h"

namespace vxtest {

// Cycles to the nearest device event as the six devices answer now, at least 1: what the device
// schedule asks of them.
inline uint32_t devices_answer() {
    uint32_t ev = interrupts_cycles_to_vblank();
    ev = std::min(ev, timers_cycles_to_irq(0xFFFFFFFFu));
    ev = std::min({ev, cdrom_cycles_to_irq(0xFFFFFFFFu), cdrom_cycles_to_audio_event()});
    ev = std::min(ev, dma_cycles_to_internal_event());
    ev = std::min(ev, sio_cycles_to_irq(0xFFFFFFFFu));
    ev = std::min(ev, psx_spu_sample_event_cycles_to_next());
    return std::max(ev, 1u);
}

constexpr uint32_t kSpuIrqAddr = 0x1F801DA4, kSpuTransferAddr = 0x1F801DA6;
constexpr uint32_t kSpuCaptureIrqUnit = 0x400 / 8;  // the second capture buffer's first word
// A fresh SPU, off, whose IRQ 9 address is where the first frame's capture write lands, with the
// transfer address well away from it. Turned on with the interrupt enabled (SPUCNT 0x8040), it
// has the sample event fall on every boundary until a pump mixes that frame.
inline void spu_aim_irq_at_next_frame() {
    spu_init();
    psx_write_half(kSpuTransferAddr, 0x1000 / 8);
    psx_write_half(kSpuIrqAddr, kSpuCaptureIrqUnit);
}

class TimingTest : public ::testing::Test {
protected:
    void SetUp() override {
        board_connect();
        psx_cpu_state_init(&ctx);
        g_event_step_conservative = 0;
        g_ls_mode = 0;
        g_ls_replay_active = 0;
        g_idle_skip_enabled = 0;
        g_psx_sched_check = 1;  // every counted-down next-event answer against the devices' own
        psx_set_midframe_audio_pump(nullptr);
        psx_write_half(0x1F801DAA, 0);  // SPU control: interrupt enable off
        psx_cycles_reset_for_boot();
        timers_init();
        interrupts_init();
        psx_icache_reset();
        memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
        psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
        // The first addition to the counter services every device and sets the next service point.
        psx_advance_cycles(0);
    }
    void TearDown() override {
        g_event_step_conservative = 0;
        g_ls_replay_active = 0;
        g_idle_skip_enabled = 0;
        psx_set_midframe_audio_pump(nullptr);
        psx_irq_set_cause_ptr(nullptr);
        memory_set_sr_ptr(nullptr);
    }
    CPUState ctx;
};

}  // namespace vxtest
