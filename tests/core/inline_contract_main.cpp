/*
 * Runs one instruction sequence through two separately built copies and requires the same result
 * from both. For each copy the fixture resets the machine, seeds RAM and scratchpad, places a
 * service point 40 cycles ahead, calls the copy and stores context, counters and RAM in an
 * Outcome. Both runs use the same globals, so each result has to be copied out before the next
 * reset.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "timing_fixture.h"

extern "C" void contract_sequence_inline(CPUState* ctx);
extern "C" void contract_sequence_runtime(CPUState* ctx);

namespace {

struct Outcome {
    CPUState ctx;
    uint64_t counter, next_service;
    uint32_t batch;
    uint8_t ram[32];
};

class InlineContract : public vxtest::TimingTest {
protected:
    Outcome run(void (*sequence)(CPUState*)) {
        SetUp();
        uint8_t* ram = memory_get_ram_ptr();
        // The largest value is 0x10 + 7 * 31 = 233, so nothing wraps and all 32 bytes differ; a
        // load from the wrong lane changes the result.
        for (int i = 0; i < 32; ++i) ram[0x1000 + i] = uint8_t(0x10 + 7 * i);
        psx_write_word(0x1F800008, 0x5C5C5C5C);
        psx_next_service_cycle = psx_cycle_count + 40;  // a service falls inside the block
        sequence(&ctx);
        Outcome o;
        o.ctx = ctx;
        o.counter = psx_cycle_count;
        o.next_service = psx_next_service_cycle;
        o.batch = g_psx_cyc_batch;
        std::memcpy(o.ram, ram + 0x1000, 32);
        return o;
    }
};

TEST_F(InlineContract, InlineAndOutOfLineCopiesAgree) {
    const Outcome a = run(contract_sequence_inline);
    const Outcome b = run(contract_sequence_runtime);
    EXPECT_EQ(std::memcmp(&a.ctx, &b.ctx, sizeof(CPUState)), 0);
    EXPECT_EQ(a.counter, b.counter);
    EXPECT_EQ(a.next_service, b.next_service);
    EXPECT_EQ(a.batch, 0u);
    EXPECT_EQ(b.batch, 0u);
    EXPECT_EQ(std::memcmp(a.ram, b.ram, 32), 0);
    // lui 1, lw 1+7, addiu 1, lhu 7 (its cycle hidden under lw), lwl 1+5, lwr 1+5, addu 1,
    // scratchpad lw 0 (hidden under lwr), 70 charged, 3 advanced, the last step 1.
    EXPECT_EQ(a.counter, 1u + 8 + 1 + 7 + 6 + 6 + 1 + 0 + 70 + 3 + 1);
    EXPECT_EQ(a.ctx.gpr[13], 0x5C5C5C5Cu);
}

}  // namespace
