// End to end: a guest program of our own, run in the interpreter from the test BIOS, reads the
// primary volume descriptor of the fixture disc with Setloc and ReadN and DMA channel 3, driven
// only by the controller's interrupts, and finds "CD001".
#include <gtest/gtest.h>

#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/guest_context.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_sched.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "sound_input/spu.h"
#include "test_util.h"

namespace {

TEST(CdromE2E, GuestReadsThePrimaryVolumeDescriptor) {
    for (const char* image : {"disc/demo/demo.cue", "disc/vxtest/vxtest.chd"}) {
        SCOPED_TRACE(image);
        ASSERT_EQ(psx_bios_activate(psx_bios_find("TESTBIOS")), 1);
        psx_cycles_reset_for_boot();
        memory_init(vxtest::fixture("cd_pvd_bios.rom").c_str());
        gpu_init();
        dma_init();
        timers_init();
        interrupts_init();
        spu_init();
        cdrom_init(vxtest::fixture(image).c_str());

        static CPUState ctx;
        vxtest::init_context(ctx);
        ctx.pc = 0xBFC00000u;
        ctx.cop0[PSX_COP0_SR] = 0x00400000u;
        memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
        psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
        psx_scheduler_run(&ctx);

        auto mailbox = [](int i) { return psx_read_word(0x801F0000u + 4u * uint32_t(i)); };
        ASSERT_EQ(mailbox(0), 0xD0E5u) << "the program did not finish";
        EXPECT_EQ(mailbox(1), 0x600Du);
        EXPECT_EQ(mailbox(2 + 0), 0x0203u) << "Getstat: INT3, motor on";
        EXPECT_EQ(mailbox(2 + 1), 0x2203u) << "ReadN: INT3, reading";
        EXPECT_EQ(mailbox(2 + 2), 1u) << "data ready";
        EXPECT_EQ(mailbox(2 + 3), 1u) << "\"CD001\" at the start of the sector";
        EXPECT_EQ(mailbox(2 + 4), 3u) << "Pause: INT3";
        EXPECT_EQ(mailbox(2 + 5), 0x0202u) << "then INT2 with the reading bit cleared";
        EXPECT_EQ(mailbox(2 + 6), 7u) << "one kernel interrupt per controller interrupt";

        // The whole sector in RAM equals the image's LBA 16.
        const std::string bin = std::string(image).find("demo") != std::string::npos ? "disc/demo/demo.bin"
                                                                                       : "disc/vxtest/vxtest.bin";
        const std::vector<uint8_t> raw = vxtest::read_file(vxtest::fixture(bin));
        const uint8_t* ram = memory_get_ram_ptr() + (mailbox(2 + 7) & 0x1FFFFF);
        EXPECT_EQ(std::vector<uint8_t>(ram, ram + 2048),
                  std::vector<uint8_t>(raw.begin() + 16 * 2352 + 24, raw.begin() + 16 * 2352 + 24 + 2048));
    }
}

}  // namespace
