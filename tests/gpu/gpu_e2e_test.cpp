// End to end: a guest program clears an ordering table with DMA channel 6, links drawing packets
// into it, sends it through channel 2 in linked-list mode and waits for the vblank interrupt. The
// machine runs from the test BIOS's reset vector; the recording backend sees the frame.
#include <gtest/gtest.h>

#include "core/cpu_state.h"
#include "core/guest_context.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_sched.h"
#include "core/timers.h"
#include "gpu/gpu.h"
#include "recording_backend.h"
#include "test_util.h"

namespace {

TEST(GpuE2E, OrderingTableThroughDmaThenVblank) {
    static CPUState ctx;
    ASSERT_TRUE(vxtest::run_test_rom(ctx, "gpu_ot_dma_bios.rom", [] {
        rec::install();
        gpu_init();
        dma_init();
        timers_init();
        interrupts_init();
        rec::log.clear();
    }));
    g_b = &SW_BACKEND;

    using vxtest::mailbox;
    ASSERT_EQ(mailbox(0), 0xD0E5u) << "the program did not finish";
    EXPECT_EQ(mailbox(1), 0x600Du);
    const uint32_t top = mailbox(2 + 7);
    EXPECT_EQ(mailbox(2 + 0), 0xFFFFFFu) << "the last slot ends the list";
    EXPECT_EQ(mailbox(2 + 1), (top - 4) & 0xFFFFFFu) << "each slot points at the one below";
    EXPECT_EQ(mailbox(2 + 2), 0x00000401u) << "CHCR2: busy cleared";
    EXPECT_EQ(mailbox(2 + 3), 0x00FFFFFFu) << "MADR2 at the end marker";
    EXPECT_EQ(mailbox(2 + 4), 0x84840000u) << "DICR: channel 2 flag, master flag";
    EXPECT_EQ(mailbox(2 + 5), 0x08u) << "the DMA interrupt was raised";
    EXPECT_EQ(mailbox(2 + 6), 0x01u) << "the kernel took one vblank interrupt, and no DMA interrupt";

    const std::vector<std::string> want = {
        "init",
        "draw_area(0,0,0,0)", "wide_disable_target",
        "draw_area(0,0,319,239)", "wide_disable_target",
        "offset(8,4)",
        "semi(1,0)", "flat_rect(108,24,16,8,0x03E0)",
        "semi(0,0)", "persp(0,0,0,0)", "precise(0,0,0,0,0,0,0)", "flat_tri(18,14,58,14,38,44,0x001F)",
        "fill(32,200,16,2,0x7C00)",
    };
    EXPECT_EQ(rec::log, want);
}

}  // namespace
