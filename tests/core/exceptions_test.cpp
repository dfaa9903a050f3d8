// Interrupt delivery at interrupt checks: the guest handler runs in a nested dispatch that its RFE
// leaves by a long jump back to the check.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <cstdio>

#include "core/exceptions.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_sched.h"
#include "core/traps.h"
#include "interp/guest_machine.h"

namespace {

using namespace vxtest::mips;

constexpr uint32_t K0 = 26, K1 = 27, V0 = 2, A0 = 4, T0 = 8;
// The MFC0 word is 0x40000000 | 26 << 16 | 14 << 11, which moves coprocessor register 14, EPC,
// into k0.
constexpr uint32_t kMfc0EpcK0 = 0x401A7000u, kRfe = 0x42000010u, kSyscall = 0x0000000Cu;
// install_handler spells both addresses out as lui and offset pairs (0x8000 with 0x1000 and with
// 0x200), so a change here needs the same change there.
constexpr uint32_t kHandler = 0x80001000u, kCounter = 0x80000200u;

// The kernel's vector stub and a handler that counts, clobbers v0 and acknowledges I_STAT.
void install_handler(vxtest::GuestMachine& m, bool with_rfe = true, bool acknowledge = true) {
    m.poke(0x80000080u, {lui(K0, 0x8000), addiu(K0, K0, 0x1000), jr(K0), nop});
    // The nops after lw and mfc0 fill load delay slots, and RFE sits in the delay slot of the jump
    // back to EPC. Storing zero to 0x1F801070 clears every I_STAT bit. Without RFE the handler
    // jumps to address 0 and leaves the mode stack pushed.
    m.poke(kHandler, {
                         lui(K1, 0x8000),
                         lw(V0, 0x200, K1),
                         nop,
                         addiu(V0, V0, 1),
                         sw(V0, 0x200, K1),
                         lui(K1, 0x1F80),
                         acknowledge ? sw(0, 0x1070, K1) : nop,
                         kMfc0EpcK0,
                         nop,
                         with_rfe ? jr(K0) : jr(0),
                         with_rfe ? kRfe : nop,
                     });
}

// Callers compare two readings, so a test depends on the change and not on what earlier checks
// counted.
uint64_t path_entries() {
    uint64_t entry = 0;
    psx_interrupt_check_path_diag(&entry, nullptr, nullptr, nullptr, nullptr, nullptr);
    return entry;
}
uint64_t fast_sr() {
    uint64_t v = 0;
    psx_interrupt_check_path_diag(nullptr, &v, nullptr, nullptr, nullptr, nullptr);
    return v;
}

// Tests that loop over cases call SetUp again for each one, so state that a case changes and the
// next relies on must be set there. The machine object itself is kept between those calls.
class Delivery : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cycles_reset_for_boot();
        interrupts_init();
        install_handler(m);
        psx_write_word(kCounter, 0);
        m.ctx.cop0[PSX_COP0_SR] = 0x401;  // IEc, IM2; vectors in RAM
    }
    // Bit 0 must be set in both I_MASK and I_STAT for the interrupt to be pending; SR still
    // decides whether a check delivers it.
    void pend_vblank() {
        i_mask = 1;
        psx_irq_raise(PSX_IRQ_VBLANK, 0);
    }
    uint32_t handled() { return m.word(kCounter); }
    vxtest::GuestMachine m;
};

// A translated function keeping the block-end contract; its second block records v0.
uint32_t s_v0_after_check = 0;
void translated_two_blocks(CPUState* ctx) {
    // Pairs with psx_cyc_bb_defer_end() below. The handler's long jump lands back in the check
    // between the two, so the count must come out at 0 again.
    ++g_psx_cyc_bb_defer;
    psx_icache_fetch(ctx, 0x80020000u);
    psx_cyc_step(ctx, 1u << V0);
    ctx->gpr[V0] = 0x1234;  // addiu v0, zero, 0x1234
    psx_cyc_step(ctx, 1);   // b 0x80020010 (delay slot: nop)
    psx_cyc_step(ctx, 1);
    // The block's cycles are flushed before the check, so that the check runs at the block's end
    // time.
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, 0x80020010u);
    psx_icache_fetch(ctx, 0x80020010u);
    psx_cyc_step(ctx, 1u << V0);
    // Read from the context, not from a local, because a lost restore would show here: the handler
    // leaves its count, 1, in v0.
    s_v0_after_check = ctx->gpr[V0];
    ctx->pc = 0;
    psx_cyc_bb_defer_end();
}

TEST_F(Delivery, BlockEndCheckRunsTheHandlerAndItsRfeReturnsToTheBlock) {
    pend_vblank();
    const uint64_t epoch = psx_exception_setjmp_epoch();
    const uint64_t seq = g_irqctx_seq;
    translated_two_blocks(&m.ctx);
    EXPECT_EQ(handled(), 1u);
    EXPECT_EQ(s_v0_after_check, 0x1234u);  // the handler's v0 is not seen by the interrupted code
    EXPECT_EQ(m.ctx.cop0[PSX_COP0_EPC], 0x80020010u);
    // Exception entry shifts the low six SR bits left by two, 0x01 to 0x04, and RFE shifts them
    // back to 0x01.
    EXPECT_EQ(m.ctx.cop0[PSX_COP0_SR] & 0x3F, 0x01u);  // RFE popped the mode stack back
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(psx_exception_setjmp_epoch(), epoch + 1);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    ASSERT_EQ(g_irqctx_seq, seq + 1);
    // The ring has 4096 slots indexed by the sequence number's low 12 bits, so record 4097 would
    // sit in slot 1. The number read before the delivery is that of the new record.
    const psx_irqctx_rec& r = g_irqctx_ring[seq & 4095];
    EXPECT_EQ(r.epc, 0x80020010u);
    EXPECT_EQ(r.reason, 1u);  // left by the RFE escape
    EXPECT_EQ(r.restored, 1u);
    EXPECT_EQ(r.vblank, 1u);
}

TEST_F(Delivery, MaskedBySrTakesTheFastPath) {
    m.ctx.cop0[PSX_COP0_SR] = 0x001;  // IEc without IM2
    pend_vblank();
    const uint64_t before = fast_sr();
    psx_check_interrupts_at(&m.ctx, 0x80020000u);
    EXPECT_EQ(handled(), 0u);
    EXPECT_EQ(fast_sr(), before + 1);
    EXPECT_EQ(i_stat, 1u);
}

TEST_F(Delivery, SoftwareInterruptIsDeliveredWithoutIStat) {
    // 0x101 is IEc with IM0, and bit 8 of CAUSE is the matching software interrupt. No device
    // interrupt is raised, so I_STAT plays no part.
    m.ctx.cop0[PSX_COP0_SR] = 0x101;
    m.ctx.cop0[PSX_COP0_CAUSE] = 0x100;
    psx_check_interrupts_at(&m.ctx, 0x80020000u);
    EXPECT_EQ(handled(), 1u);
}

TEST_F(Delivery, HandlerWithoutRfeLeavesTheModeStackToTheCheck) {
    // Must come after SetUp, which installs the handler with RFE. Without a pop the low SR bits
    // would stay 0x04, leaving interrupts disabled.
    install_handler(m, /*with_rfe=*/false);
    pend_vblank();
    psx_check_interrupts_at(&m.ctx, 0x80020000u);
    EXPECT_EQ(handled(), 1u);
    EXPECT_EQ(m.ctx.cop0[PSX_COP0_SR] & 0x3F, 0x01u);  // popped by the check itself
    EXPECT_EQ(psx_get_in_exception(), 0);
}

TEST_F(Delivery, CooldownAfterAHandler) {
    struct Case {
        bool acknowledge;
        uint64_t cooldown;
    } cases[] = {{true, 128}, {false, 8192}};
    for (const Case& c : cases) {
        // Starts each case with a zero counter and fresh interrupt state. It also puts the
        // acknowledging handler back, hence the install that follows.
        SetUp();
        install_handler(m, true, c.acknowledge);
        pend_vblank();
        psx_check_interrupts_at(&m.ctx, 0x80020000u);
        ASSERT_EQ(handled(), 1u);
        pend_vblank();
        // Stops two cycles short of the limit, at 126 or 8190, so the refused check and the
        // delivered one bracket the cooldown closely.
        psx_advance_cycles(uint32_t(c.cooldown - 2));
        psx_check_interrupts_at(&m.ctx, 0x80020004u);
        EXPECT_EQ(handled(), 1u) << "still cooling down after " << c.cooldown - 2;
        psx_advance_cycles(2);
        psx_check_interrupts_at(&m.ctx, 0x80020008u);
        EXPECT_EQ(handled(), 2u) << "delivered once " << c.cooldown << " cycles passed";
    }
}

TEST_F(Delivery, DispatchEntryCheckSkipsARepeatAtTheSameCycleAndPc) {
    pend_vblank();
    psx_check_interrupts_at(&m.ctx, 0x80020000u);
    ASSERT_EQ(handled(), 1u);
    pend_vblank();  // refused during the cooldown, but the check latches this cycle and PC
    psx_check_interrupts_at(&m.ctx, 0x80020004u);
    // Asked with the KSEG1 alias: 0xA0020004 and 0x80020004 are both physical 0x00020004, and the
    // latch treats them as the same PC.
    ASSERT_EQ(psx_interrupts_checked_at_current_cycle(0xA0020004u), 1);
    const uint64_t entries = path_entries();
    psx_check_interrupts_dispatch_entry(&m.ctx, 0x80020004u);
    EXPECT_EQ(path_entries(), entries);
    // The cycle has not moved, but the PC differs from the latched one, so this check is carried
    // out and counted.
    psx_check_interrupts_dispatch_entry(&m.ctx, 0x80020008u);
    EXPECT_EQ(path_entries(), entries + 1);
}

TEST_F(Delivery, UnusableResumePcGetsTheSentinelEpc) {
    const uint32_t bad[] = {0x80020002u /* unaligned */, 0x00800000u /* beyond the first 2 MiB */};
    for (uint32_t pc : bad) {
        SetUp();
        // A nonzero word is planted so that the zero found afterwards, a nop, must have been
        // written by the delivery.
        psx_write_word(0x80000048u, 0xDEADBEEFu);
        pend_vblank();
        m.ctx.gpr[V0] = 77;
        psx_check_interrupts_at(&m.ctx, pc);
        EXPECT_EQ(handled(), 1u);
        EXPECT_EQ(m.ctx.cop0[PSX_COP0_EPC], 0x80000048u);
        EXPECT_EQ(m.word(0x80000048u), 0u);
        EXPECT_EQ(m.ctx.gpr[V0], 77u);  // registers written back
        EXPECT_EQ(psx_get_in_exception(), 0);
    }
}

TEST(Traps, BreakWritesTheCrashFileAndStops) {
    // The crash file has a relative name, and the death test's child process inherits this
    // directory.
    ASSERT_EQ(chdir(VX_TEST_WORK_DIR), 0);
    // A link planted at the crash file's name is replaced, never written through.
    for (const bool planted : {false, true}) {
        SCOPED_TRACE(planted ? "link planted" : "no file");
        // Clears what the previous case or run left; on a symbolic link this removes the link and
        // not its target.
        std::remove("psx_crash.txt");
        vxtest::write_file("victim.txt", {'k', 'e', 'e', 'p'});
        if (planted) {
            ASSERT_EQ(symlink("victim.txt", "psx_crash.txt"), 0);
        }
        // The guest runs in a child process, so the parent can judge only its exit code, its
        // stderr and the files it leaves. The break code occupies bits 6 to 25 of the instruction,
        // and the nop before it puts the reported PC at 0x80030004.
        EXPECT_EXIT(
            {
                vxtest::GuestMachine m;
                m.poke(0x80030000u, {nop, (0x123u << 6) | 0x0Du /* break 0x123 */, nop});
                m.ctx.pc = 0x80030000u;
                m.run();
            },
            ::testing::ExitedWithCode(1), "BREAK @ PC=0x80030004, code=0x00123");
        EXPECT_EQ(vxtest::read_text("psx_crash.txt"), "BREAK @ PC=0x80030004, code=0x00123\n");
        EXPECT_EQ(vxtest::read_text("victim.txt"), "keep");
        struct stat st;
        // lstat looks at the name itself; stat would follow a leftover link and report the regular
        // file behind it.
        ASSERT_EQ(lstat("psx_crash.txt", &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
}

// The number in the message comes from a0, set to 5. The handler resumes at EPC + 4, the branch at
// 0x80030008, whose offset of -3 words from 0x8003000C leads back to 0x80030000 and the next
// SYSCALL.
TEST(Traps, RunawaySyscallNestingNamesTheSyscall) {
    // The kernel's handler returns past each SYSCALL, so every unhandled one nests another dispatch.
    EXPECT_EXIT(
        {
            vxtest::GuestMachine m;
            m.poke(0x80000080u, {lui(K0, 0x8000), addiu(K0, K0, 0x1000), jr(K0), nop});
            m.poke(kHandler, {kMfc0EpcK0, nop, addiu(K0, K0, 4), jr(K0), kRfe});
            m.poke(0x80030000u, {addiu(A0, 0, 5), kSyscall, beq(0, 0, -3), nop});
            m.ctx.pc = 0x80030000u;
            m.run();
        },
        ::testing::ExitedWithCode(1), "recursion guard tripped.*SYSCALL 5");
}

}  // namespace
