// A guest program of our own decodes a 320 x 240 frame through MDEC DMA channels 0 and 1, run
// in the interpreter against the real bus, DMA unit and cycle schedule; what lands in RAM must
// equal the same commands decoded directly.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/dma.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/psx_icache.h"
#include "core/timers.h"
#include "gpu/mdec.h"
#include "interp/guest_machine.h"
#include "mdec_encoder.h"

namespace {

namespace enc = vxtest::mdec;

// Decodes one encoded frame twice, first by writing the command words straight to the decoder,
// then through a guest program, and requires the same bytes from both. The host puts the
// quantiser, IDCT and stream commands in guest RAM with a job block that locates them, runs the
// machine, and checks the words the program leaves from 0x801F0000 on. The device resets sit
// between the two decodes, and the RAM blocks must be in place before the run.
constexpr uint32_t JOB = 0x1E0000, QUANT = 0x40000, IDCT = 0x40100, STREAM = 0x40200, OUT = 0x100000;
constexpr uint32_t FRAME_BYTES = 320 * 240 * 3;

void put_words(uint32_t addr, const std::vector<uint32_t>& w) {
    std::memcpy(memory_get_ram_ptr() + addr, w.data(), w.size() * 4);
}

TEST(MdecGuest, FrameThroughDmaEqualsTheDirectDecode) {
    const enc::Picture pic = enc::test_picture(320, 240);
    const std::vector<uint32_t> quant = enc::quant_command(enc::quant_table(), enc::quant_table());
    const std::vector<uint32_t> idct = enc::idct_command(enc::idct_matrix());
    const std::vector<uint32_t> decode =
        enc::decode_command(enc::encode(pic, enc::quant_table(), 2), enc::DECODE_24BIT, 32);
    // The output area begins at OUT, so a longer stream could be overwritten while it is still
    // being read.
    ASSERT_LT(STREAM + decode.size() * 4, OUT);

    // The direct decode.
    mdec_init();
    for (const auto* cmd : {&quant, &idct, &decode})
        for (uint32_t w : *cmd) mdec_write(0x1F801820u, w);
    std::vector<uint8_t> want(FRAME_BYTES);
    ASSERT_EQ(mdec_dma_read_words(reinterpret_cast<uint32_t*>(want.data()), FRAME_BYTES / 4), FRAME_BYTES / 4);

    // The machine, the program and its job.
    vxtest::GuestMachine m;
    psx_cycles_reset_for_boot();
    timers_init();
    interrupts_init();
    dma_init();
    // Drops the tables loaded by the direct decode, so the guest's frame depends on the ones it
    // sends itself.
    mdec_init();
    psx_icache_reset();
    psx_exceptions_reset_for_boot();
    ASSERT_TRUE(m.load_exe(vxtest::fixture("mdec_dma.exe")));
    put_words(QUANT, quant);
    put_words(IDCT, idct);
    put_words(STREAM, decode);
    // Four pairs of address and word count. The top bit turns a RAM offset into a KSEG0 address:
    // OUT becomes 0x80100000, with 230400 / 4 = 57600 words.
    put_words(JOB, {0x80000000u | QUANT, uint32_t(quant.size()), 0x80000000u | IDCT, uint32_t(idct.size()),
                    0x80000000u | STREAM, uint32_t(decode.size()), 0x80000000u | OUT, FRAME_BYTES / 4});
    const uint64_t insns = g_dirty_ram_insns_run;
    m.run();

    ASSERT_EQ(m.word(0x801F0000u), 0xD0E5u) << "the program did not finish";
    EXPECT_GT(g_dirty_ram_insns_run, insns) << "the program ran in the interpreter";
    EXPECT_EQ(m.word(0x801F0008u), 0x9604FFFFu) << "after the reset: idle, both DMA requests";
    EXPECT_EQ(m.word(0x801F000Cu), 0x9004FFFFu) << "after the tables (whose command words set depth 0)";
    // Output empty is set; input full and busy are clear.
    EXPECT_EQ(m.word(0x801F0010u) & 0xE0000000u, 0x80000000u) << "after the frame: drained and idle";
    EXPECT_EQ(m.word(0x801F0014u) & (1u << 24), 0u) << "channel 0 finished";
    EXPECT_EQ(m.word(0x801F0018u), OUT + FRAME_BYTES);
    EXPECT_EQ(std::memcmp(m.ram() + OUT, want.data(), FRAME_BYTES), 0);
    MdecDebugState st{};
    mdec_debug_get_state(&st);
    // 320 x 240 pixels in 16 x 16 macroblocks: 20 x 15 = 300.
    EXPECT_EQ(st.decode_macroblocks, 300u);
    EXPECT_EQ(st.dma_in_words, quant.size() + idct.size() + decode.size());
}

}  // namespace
