// Multiply/divide and GTE result latency.
#include <gtest/gtest.h>

#include "core/psx_latency.h"
#include "timing_fixture.h"

namespace {

using vxtest::TimingTest;

TEST(MultLatency, ByOperandMagnitude) {
    struct Case {
        bool is_signed;
        uint32_t operand;
        uint32_t cycles;
    };
    // A negative signed operand is inverted before its size is judged, so 0xFFFFF800 counts as
    // 0x7FF. Below 0x800 costs 7, below 0x100000 costs 10, anything larger 14.
    const Case cases[] = {
        {true, 0xFFFFFFFFu, 7},  // -1 folds to 0
        {true, 0x7FF, 7},        {true, 0x800, 10},       {true, 0xFFFFF, 10},
        {true, 0x100000, 14},    {true, 0xFFFFF800u, 7},  // -2048 folds to 0x7FF
        {true, 0x80000000u, 14}, {false, 0, 7},           {false, 0x7FF, 7},
        {false, 0xFFFFFFFFu, 14}, {false, 0x800, 10},
    };
    for (const Case& c : cases) {
        const uint32_t got = c.is_signed ? psx_mult_latency_s(int32_t(c.operand)) : psx_mult_latency_u(c.operand);
        EXPECT_EQ(got, c.cycles) << (c.is_signed ? "signed " : "unsigned ") << std::hex << c.operand;
    }
}

TEST(GteLatency, CommandTableByFunctionCode) {
    // The last two codes have no entry in the table and cost 0.
    const struct {
        uint32_t code, cycles;
    } cases[] = {{0x01, 14}, {0x06, 7}, {0x0C, 5}, {0x13, 18}, {0x16, 43}, {0x1B, 16}, {0x20, 29},
                 {0x28, 4},  {0x2A, 16}, {0x30, 22}, {0x3F, 38}, {0x02, 0}, {0x3C, 0}};
    for (const auto& c : cases) EXPECT_EQ(psx_gte_cmd_latency(c.code), c.cycles) << std::hex << c.code;
    EXPECT_EQ(psx_gte_cmd_latency(0x4A1BEEFFu), 38u) << "only the low 6 bits count";
}

class Latency : public TimingTest {
protected:
    // The target must not lie behind the counter: the unsigned difference would wrap into a huge
    // advance.
    void at(uint64_t cycle) { psx_advance_cycles(uint32_t(cycle - psx_cycle_count)); }
    // psx_get_cycle_count() accounts for batched cycles that psx_cycle_count does not hold yet, so
    // only what f itself charges is measured.
    template <typename F> uint64_t cost(F f) {
        const uint64_t before = psx_get_cycle_count();
        f();
        return psx_get_cycle_count() - before;
    }
};

TEST_F(Latency, MfhiWaitsForTheMultiplyResult) {
    struct Case {
        const char* name;
        uint64_t mfhi_at;  // MULT of latency 7 issued at 100
        uint64_t charged;
        uint64_t ready_after;
    };
    // The result is ready at 100 + 7 = 107. At 102 the stall charges 5; at 106 the single missing
    // cycle is dropped and the ready cycle is pulled back to 106 instead.
    const Case cases[] = {
        {"two cycles after", 102, 5, 107},
        {"one cycle short is absorbed", 106, 0, 106},
        {"long after", 200, 0, 107},
    };
    for (const Case& c : cases) {
        // Restarts the clock for each case, since at() can only move forward.
        SetUp();
        at(100);
        psx_muldiv_set(&ctx, psx_mult_latency_s(3));
        at(c.mfhi_at);
        EXPECT_EQ(cost([&] { psx_muldiv_stall(&ctx); }), c.charged) << c.name;
        EXPECT_EQ(ctx.muldiv_ready_cycle, c.ready_after) << c.name;
    }
}

TEST_F(Latency, BatchedCyclesDoNotCountTowardsTheResult) {
    // Inside one block the counter does not move: the stall charges all 10 cycles on top.
    g_psx_cyc_bb_defer = 1;
    at(100);
    psx_muldiv_set(&ctx, psx_mult_latency_u(0x12345));
    // These steps put 3 cycles in the batch while the counter stays at 100. The stall is therefore
    // 110 - 100 = 10, and the clock ends at 100 + 3 + 10 = 113.
    for (int i = 0; i < 3; ++i) psx_cyc_step(&ctx, 0);
    EXPECT_EQ(cost([&] { psx_muldiv_stall(&ctx); }), 10u);
    EXPECT_EQ(psx_cycle_count, 113u);
    g_psx_cyc_bb_defer = 0;
}

TEST_F(Latency, DivideStallUsesUpHiddenLoadCycles) {
    at(100);
    psx_muldiv_set(&ctx, PSX_DIV_LATENCY);
    ctx.stall_slot = 8;
    ctx.load_stall[8] = 5;
    psx_muldiv_stall(&ctx);
    // The divide stall outlasts the 5 hidden cycles, so the slot stops at 0; the later stall of 3
    // takes only its own length and leaves 5 - 3 = 2.
    EXPECT_EQ(ctx.load_stall[8], 0);
    EXPECT_EQ(psx_cycle_count, 137u);
    at(200);
    psx_muldiv_set(&ctx, 3);
    ctx.load_stall[8] = 5;
    psx_muldiv_stall(&ctx);
    EXPECT_EQ(ctx.load_stall[8], 2);
}

TEST_F(Latency, GteCommandsWaitForTheRunningOne) {
    at(1000);
    psx_gte_set(&ctx, psx_gte_cmd_latency(0x16));  // NCDT, ready at 1043
    at(1010);
    // Issued at 1010, the second command first waits 1043 - 1010 = 33 cycles, and its own 14 count
    // from 1043. The first stall then runs to 1057, which leaves nothing for the second.
    EXPECT_EQ(cost([&] { psx_gte_set(&ctx, psx_gte_cmd_latency(0x01)); }), 33u);  // RTPS
    EXPECT_EQ(ctx.gte_ready_cycle, 1043u + 14);
    EXPECT_EQ(cost([&] { psx_gte_stall(&ctx); }), 14u);
    EXPECT_EQ(cost([&] { psx_gte_stall(&ctx); }), 0u);
}

TEST_F(Latency, GteReadEntersTheLoadScoreboard) {
    at(500);
    psx_gte_set(&ctx, 22);  // RTPT
    ctx.stall_slot = 3;
    // The read waits out the full 22 cycles and also records them as the pending load's latency
    // for register 9.
    EXPECT_EQ(cost([&] { psx_gte_read(&ctx, 9); }), 22u);
    EXPECT_EQ(ctx.pending_load_reg, 9);
    EXPECT_EQ(ctx.pending_load_latency, 22);
    EXPECT_EQ(ctx.stall_slot, 3) << "the open window stays selected";
    // The pending register takes effect only at this step, which ORs it into the slot: 3 | 9 = 11.
    psx_cyc_step(&ctx, 0);
    EXPECT_EQ(ctx.stall_slot, 3 | 9);
    // The result is ready by now, so the read costs nothing, yet it still records register 4, with
    // latency 0.
    EXPECT_EQ(cost([&] { psx_gte_read(&ctx, 4); }), 0u);
    EXPECT_EQ(ctx.pending_load_latency, 0);
    EXPECT_EQ(ctx.pending_load_reg, 4);
}

}  // namespace
