// End to end: a guest program of our own, run in the interpreter from the test BIOS, reads the
// primary volume descriptor of the fixture disc with Setloc and ReadN and DMA channel 3, driven
// only by the controller's interrupts, and finds "CD001".
#include <gtest/gtest.h>

#include "core/dma.h"
#include "core/guest_context.h"
#include "core/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "sound_input/spu.h"
#include "test_util.h"

namespace {

TEST(CdromE2E, GuestReadsThePrimaryVolumeDescriptor) {
    for (const char* image : {"disc/demo/demo.cue", "disc/vxtest/vxtest.chd"}) {
        SCOPED_TRACE(image);
        static CPUState ctx;
        ASSERT_TRUE(vxtest::run_test_rom(ctx, "cd_pvd_bios.rom", [image] {
            gpu_init();
            dma_init();
            timers_init();
            interrupts_init();
            spu_init();
            cdrom_init(vxtest::fixture(image).c_str());
        }));
        using vxtest::mailbox;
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
