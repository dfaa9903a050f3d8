// Precise slices: the run/skip decision, and a hand-written translated function whose block is
// sliced so that an interrupt is taken at the exact instruction where it becomes deliverable.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_tables.h"
#include "interp/precise_slice.h"
#include "test_util.h"

namespace {

constexpr uint32_t kText = 0x80010000;
// Guest block at kText: enables IRQ 0 in I_MASK at its third instruction, then runs on.
//   lui  at, 0x1F80        ; 0
//   ori  t0, zero, 1       ; 4
//   sw   t0, 0x1074(at)    ; 8   I_MASK = 1: the pending vblank becomes deliverable
//   addiu t1, zero, 5      ; C   <- the interrupt is taken here, before this runs
//   addiu t2, zero, 6      ; 10
//   jr   ra                ; 14
//   nop                    ; 18
const uint32_t k_block[] = {0x3C011F80, 0x34080001, 0xAC281074, 0x24090005, 0x240A0006, 0x03E00008, 0x00000000};


class PreciseSlice : public ::testing::Test {
protected:
    void SetUp() override {
        memory_init(vxtest::fixture("testbios.rom").c_str());
        std::memset(&ctx, 0, sizeof ctx);
        ctx.read_word = psx_read_word;
        ctx.write_word = psx_write_word;
        ctx.read_half = psx_read_half;
        ctx.write_half = psx_write_half;
        ctx.read_byte = psx_read_byte;
        ctx.write_byte = psx_write_byte;
        ctx.pending_load_reg = 32;
        std::memcpy(g_psx_ram + (kText & 0x1FFFFF), k_block, sizeof k_block);
        tables = {};
        tables.text_lo = kText & 0x1FFFFFFF;
        tables.text_hi = tables.text_lo + sizeof k_block;
        psx_game_tables_install(&tables);
        g_psx_precise_slice = 1;
        i_stat = 0;
        i_mask = 0;
    }
    void TearDown() override {
        g_psx_precise_slice = 0;
        psx_game_tables_install(nullptr);
    }
    CPUState ctx;
    psx_game_tables tables;
};

// The translated form of the block: asks for a slice first, as translated game code does.
int s_native_ran = 0;
void func_80010000(CPUState* ctx) {
    if (g_psx_precise_slice && psx_slice_block_impl(ctx, kText, 7, 0)) return;
    ++s_native_ran;
    ctx->pc = ctx->gpr[PSX_REG_RA];
}

TEST_F(PreciseSlice, OffMeansNativeAndFarEventsRunNatively) {
    g_psx_precise_slice = 0;
    EXPECT_EQ(psx_slice_block_impl(&ctx, kText, 7, 0), 0);
    g_psx_precise_slice = 1;
    EXPECT_EQ(psx_slice_block_impl(&ctx, kText, 6, 0), 0) << "no interrupt pending, no event near";
}

TEST_F(PreciseSlice, InterruptTakenAtTheExactInstruction) {
    i_stat = 1;  // a vblank is pending but masked
    ctx.cop0[PSX_COP0_SR] = 0x401;  // IEc, IM2
    ctx.gpr[PSX_REG_RA] = 0x80020000;
    const uint64_t taken = g_slice_irq_taken;
    s_native_ran = 0;
    EXPECT_EQ(psx_slice_block_impl(&ctx, kText, 7, 1), 1);
    EXPECT_EQ(s_native_ran, 0);
    EXPECT_EQ(g_slice_irq_taken, taken + 1);
    EXPECT_EQ(g_slice_last_committed, kText + 0xC) << "after the store that unmasked it, before the next";
    EXPECT_EQ(g_slice_last_imask, 1u);
    EXPECT_EQ(ctx.gpr[8], 1u);
}

TEST_F(PreciseSlice, TranslatedFunctionHandsTheBlockToTheSlice) {
    i_stat = 1;
    i_mask = 1;  // deliverable on entry
    ctx.cop0[PSX_COP0_SR] = 0x401;
    ctx.gpr[PSX_REG_RA] = 0x80020000;
    s_native_ran = 0;
    const uint64_t fired = g_slice_fired;
    func_80010000(&ctx);
    EXPECT_EQ(s_native_ran, 0);
    EXPECT_EQ(g_slice_fired, fired + 1);
    EXPECT_EQ(g_slice_entry_deliverable, 1u);
    EXPECT_EQ(g_slice_last_committed, kText) << "taken before the first instruction";
}

TEST_F(PreciseSlice, MaskedOrDisabledInterruptsAreNotDeliverable) {
    i_stat = 1;
    i_mask = 1;
    ctx.cop0[PSX_COP0_SR] = 0x400;  // IEc clear
    EXPECT_EQ(psx_slice_interrupt_deliverable(&ctx), 0);
    ctx.cop0[PSX_COP0_SR] = 0x001;  // IM2 clear
    EXPECT_EQ(psx_slice_interrupt_deliverable(&ctx), 0);
    ctx.cop0[PSX_COP0_SR] = 0x101;  // a software interrupt enabled and raised
    ctx.cop0[PSX_COP0_CAUSE] = 0x100;
    EXPECT_EQ(psx_slice_interrupt_deliverable(&ctx), 1);
}

}  // namespace
