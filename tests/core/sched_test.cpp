/*
 * Exercises the guest thread scheduler against a thread table of four 192-byte blocks placed in
 * guest memory. The fixture boots a machine and writes the table's base, its size and the running
 * thread's block address into low guest memory, and the scheduler calls then read and update those
 * words. Fatal paths and the switches that are read once run in child processes, and their result
 * comes back as an exit code and a stderr message.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/psx_sched.h"
#include "guest_context.h"

namespace {

constexpr uint32_t kProcess = 0x80000300u, kTable = 0x80000400u;

class Scheduler : public ::testing::Test {
protected:
    // Word 0x108 points to the process word, which in turn holds the address of the running
    // thread's block. Words 0x110 and 0x114 hold the table's base and its size in bytes, 768 here.
    // Block 0 starts as the running thread.
    void SetUp() override {
        vxtest::boot_machine(ctx);
        psx_write_word(0x108, kProcess);
        psx_write_word(0x110, kTable);
        psx_write_word(0x114, 4 * 192);
        psx_write_word(kProcess, kTable);
    }
    CPUState ctx;
};

TEST_F(Scheduler, ThreadControlBlockValidity) {
    EXPECT_TRUE(psx_sched_tcb_valid(&ctx, kTable));
    EXPECT_TRUE(psx_sched_tcb_valid(&ctx, kTable + 3 * 192));
    // Block 4 would start at 0x80000700, the first byte past the 768-byte table, so the upper
    // bound is exclusive.
    EXPECT_FALSE(psx_sched_tcb_valid(&ctx, kTable + 4 * 192));
    EXPECT_FALSE(psx_sched_tcb_valid(&ctx, kTable + 100));  // inside the table, off the 192-byte grid
    EXPECT_FALSE(psx_sched_tcb_valid(&ctx, kTable - 192));
    EXPECT_EQ(psx_sched_current_tcb(&ctx), kTable);
    psx_sched_set_current_tcb(&ctx, kTable + 192);
    EXPECT_EQ(psx_read_word(kProcess), kTable + 192);
    psx_write_word(0x108, 0);
    EXPECT_EQ(psx_sched_current_tcb(&ctx), 0u);
}

TEST_F(Scheduler, SaveAndRestoreRoundTripExceptK0) {
    for (int i = 1; i < 32; ++i) ctx.gpr[i] = 0x1000u + i;
    ctx.hi = 0xAAAA;
    ctx.lo = 0xBBBB;
    // Saving shifts the low mode bits left by two, so 0x401 is stored as 0x404. Restoring shifts
    // them back, so the other context ends with 0x401 again.
    ctx.cop0[PSX_COP0_SR] = 0x401;
    ctx.cop0[PSX_COP0_CAUSE] = 0x300;
    const uint32_t tcb = kTable + 192;
    psx_save_context_to_tcb(&ctx, tcb, 0x80012340u);
    // The slot still reads 0 although register 26 held 0x101A when the context was saved.
    EXPECT_EQ(psx_read_word(tcb + 0x08 + 4 * 26), 0u);     // k0 is not saved
    EXPECT_EQ(psx_read_word(tcb + 0x94), 0x404u);          // SR stored with the mode stack pushed
    CPUState other;
    vxtest::init_context(other);
    EXPECT_EQ(psx_restore_context_from_tcb(&other, tcb), 0x80012340u);
    for (int i = 1; i < 32; ++i) {
        if (i == 26) continue;
        EXPECT_EQ(other.gpr[i], 0x1000u + i) << i;
    }
    EXPECT_EQ(other.gpr[26], 0x80012340u);  // k0 holds the resume PC, as the kernel leaves it
    EXPECT_EQ(other.hi, 0xAAAAu);
    EXPECT_EQ(other.lo, 0xBBBBu);
    EXPECT_EQ(other.cop0[PSX_COP0_SR], 0x401u);
    EXPECT_EQ(other.cop0[PSX_COP0_CAUSE], 0x300u);
}

// The target block is passed in register 5, and it is already the current one, so the call returns
// 0 and leaves both the PC and the current block alone.
TEST_F(Scheduler, ChangeThreadToTheRunningThreadIsANoOp) {
    psx_write_word(kTable, 0x4000);
    ctx.gpr[4] = 3;
    ctx.gpr[5] = kTable;
    ctx.pc = 0x80010000u;
    EXPECT_EQ(psx_sched_change_thread(&ctx), 0);
    EXPECT_EQ(ctx.pc, 0x80010000u);
    EXPECT_EQ(psx_sched_current_tcb(&ctx), kTable);
}

TEST_F(Scheduler, SentinelResumePcIsFatal) {
    // The exit happens in a child process, so the test run survives it. The message is matched as
    // a regular expression, hence the escaped parentheses.
    EXPECT_EXIT(psx_save_context_to_tcb(&ctx, kTable, 0x80000048u), ::testing::ExitedWithCode(1),
                "exception sentinel 0x80000048 persisted in TCB 0x80000400 resume PC \\(save_context_to_tcb\\)");
    EXPECT_EXIT(psx_scheduler_resume_at(0), ::testing::ExitedWithCode(1),
                "savestate restore: non-dispatchable resume PC 0x00000000");
}

TEST(SchedulerSwitches, ModeAndFiberStackAreReadOnce) {
    // Re-run in a fresh process so that no earlier test has cached the switches.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A stack size of 64 comes back as 256, and the environment's "0" wins over a default of 1
    // whether the default is set before or after the first read. The child folds its checks into
    // the exit code because the parent cannot see its variables.
    EXPECT_EXIT(
        {
            setenv("PSX_FIBER_STACK_KB", "64", 1);
            setenv("PSX_HLE_SCHEDULER", "0", 1);
            psx_hle_scheduler_set_default(1);
            const bool ok = psx_sched_fiber_stack_kb() == 256 && psx_hle_scheduler_enabled() == 0;
            psx_hle_scheduler_set_default(1);
            std::exit(ok && psx_hle_scheduler_enabled() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            unsetenv("PSX_FIBER_STACK_KB");
            unsetenv("PSX_HLE_SCHEDULER");
            psx_hle_scheduler_set_default(0);
            std::exit(psx_sched_fiber_stack_kb() == 1024 && psx_hle_scheduler_enabled() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
