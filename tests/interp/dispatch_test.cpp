// The dispatcher, the interpreter's dispatch fallback and the handling of targets without code,
// on hand-made guest code in RAM.
#include <gtest/gtest.h>

#include <cstdlib>

#include "board/psx_dispatch.h"
#include "core/bios_hle.h"
#include "core/exceptions.h"
#include "core/psx_cycles.h"
#include "core/psx_tables.h"
#include "core/psx_sched.h"
#include "core/traps.h"
#include "guest_machine.h"

namespace {

using namespace vxtest::mips;
using vxtest::GuestMachine;

constexpr uint32_t T0 = 8, T1 = 9, T2 = 10, A0 = 4, A1 = 5, V0 = 2, SP = 29, RA = 31;
constexpr uint32_t CODE = 0x80100000u, TARGET = 0x80100100u, RET = 0x80100F00u;

// Tells whether the bitmap holds the bit for this RAM word. There is one bit per word of the 2
// MiB, and the mask drops the segment bits, so guest and physical addresses both work. For 0xB0, i
// is 44, which is bit 12 of element 1.
bool dispatch_bit(uint32_t phys) {
    const uint32_t i = (phys & 0x1FFFFFu) >> 2;
    return (g_dirty_ram_dispatch_pc_bitmap[i >> 5] >> (i & 31)) & 1;
}

struct Dispatch : ::testing::Test {
    GuestMachine m;
    void SetUp() override {
        m.ctx.gpr[SP] = 0x801FFF00u;
        m.ctx.gpr[RA] = RET;
        // The callee most tests reach: v0 = 42, return.
        m.poke(TARGET, {addiu(V0, 0, 42), jr(RA), nop});
        g_psx_call_bail = 0;
    }
    void TearDown() override {
        // The hook and the depth are process-wide, and some tests leave them set; without this
        // reset a later test would inherit them.
        g_psx_bios_hle_hook = nullptr;
        g_psx_dispatch_depth = 0;
    }
};

TEST_F(Dispatch, VectorStubRunsInPlaceThenItsTarget) {
    // The stub loads 0x80100000 and adds 0x0100, so T0 holds TARGET when it jumps.
    m.poke(0x800000B0u, {lui(T0, 0x8010), addiu(T0, T0, 0x0100), jr(T0), nop});
    const uint64_t before = psx_get_cycle_count();
    psx_dispatch_call(&m.ctx, 0xB0, RET);
    EXPECT_EQ(m.ctx.gpr[V0], 42u);
    EXPECT_EQ(m.ctx.gpr[T0], TARGET);
    EXPECT_EQ(m.ctx.pc, 0u);
    // Four stub instructions plus three in the callee: running the stub in place must still charge
    // its cycles.
    EXPECT_GE(psx_get_cycle_count() - before, 4u + 3u);
    EXPECT_FALSE(dispatch_bit(0xB0)) << "the stub itself is not interpreted";
    EXPECT_TRUE(dispatch_bit(TARGET));
}

TEST_F(Dispatch, VectorAddressWithoutTheStubIsInterpreted) {
    // Plain code at a vector address, with no load-and-jump shape to recognise, so here the bit
    // for the vector itself gets set.
    m.poke(0x800000A0u, {addiu(V0, 0, 7), jr(RA), nop, nop});
    psx_dispatch_call(&m.ctx, 0xA0, RET);
    EXPECT_EQ(m.ctx.gpr[V0], 7u);
    EXPECT_TRUE(dispatch_bit(0xA0));
}

TEST_F(Dispatch, HleHookReturnsStraightToRa) {
    // Static because the hook is a plain function pointer: the lambda cannot capture, but it can
    // reach a static.
    static uint32_t seen;
    seen = 0;
    g_psx_bios_hle_hook = [](CPUState*, uint32_t phys) -> int {
        seen = phys;
        return phys == 0xB0;
    };
    m.poke(0x800000B0u, {lui(T0, 0x8010), addiu(T0, T0, 0x0100), jr(T0), nop});
    psx_dispatch_call(&m.ctx, 0x800000B0u, RET);
    // The call used the 0x80000000 segment, yet the hook is handed the physical address.
    EXPECT_EQ(seen, 0xB0u);
    EXPECT_EQ(m.ctx.gpr[V0], 0u) << "the call was handled without guest code";
    EXPECT_EQ(m.ctx.pc, 0u);
}

TEST_F(Dispatch, CallEndsOnlyWhenTheReturnIsAtTheEntryStackDepth) {
    // f(n): recursive; its own resume address is the call's return address, so inner returns reach
    // it at deeper stack pointers.
    const uint32_t f = CODE, r = CODE + 0x18;
    // The beq skips the jal once A0 is 0, and both delay slots run whichever way control goes: one
    // counts A0 down, the other adds 1 to V0 per call. From A0 = 3 there are three nested calls.
    // The returns reach r at entry - 48, - 32 and - 16, then at the entry depth, and only that
    // last one may end the dispatch.
    m.poke(f, {addiu(SP, SP, -16), sw(RA, 0, SP), beq(A0, 0, 3), addiu(A0, A0, -1), jal(f), addiu(V0, V0, 1),
               lw(RA, 0, SP), nop, addiu(SP, SP, 16), jr(RA), nop});
    m.ctx.gpr[A0] = 3;
    m.ctx.gpr[RA] = r;
    psx_dispatch_call(&m.ctx, f, r);
    EXPECT_EQ(m.ctx.gpr[V0], 3u);
    EXPECT_EQ(m.ctx.gpr[SP], 0x801FFF00u) << "returned at the entry depth, not at the first return to ret";
    EXPECT_EQ(m.ctx.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Dispatch, CodeEndingWithoutANextAddressBailsToRa) {
    // The code leaves no next address while ra points elsewhere: the outermost call flattens the
    // bail and goes on at ra, which then returns properly.
    const uint32_t y = CODE + 0x40;
    // Jumping through register 0 is how this code leaves a zero next address.
    m.poke(CODE, {lui(RA, y >> 16), ori(RA, RA, y & 0xFFFF), jr(0), nop});
    m.poke(y, {addiu(V0, 0, 5), lui(RA, RET >> 16), ori(RA, RA, RET & 0xFFFF), jr(RA), nop});
    // The counters run on across tests, so only their increase is checked.
    const uint64_t first = g_psx_bail_first, flat = g_psx_bail_flattened;
    psx_dispatch_call(&m.ctx, CODE, RET);
    EXPECT_EQ(m.ctx.gpr[V0], 5u);
    EXPECT_EQ(m.ctx.pc, 0u);
    EXPECT_EQ(g_psx_bail_first, first + 1);
    EXPECT_EQ(g_psx_bail_flattened, flat + 1);
    EXPECT_EQ(g_psx_call_bail, 0);
}

TEST_F(Dispatch, OutermostDispatchReturnsWhenNothingIsLeft) {
    m.poke(CODE, {addiu(V0, 0, 9), jr(0), nop});
    // Unlike psx_dispatch_call, no return address is given, so the run ends when the next address
    // becomes 0.
    psx_dispatch(&m.ctx, CODE);
    EXPECT_EQ(m.ctx.gpr[V0], 9u);
    EXPECT_EQ(m.ctx.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Dispatch, InterpretedJalrIntoTheFirst64KiBCallsAndContinues) {
    // A routine in low RAM is reached through a nested call and interpretation resumes after it.
    m.poke(0x80008000u, {addiu(V0, V0, 100), jr(RA), nop});
    // ORI is needed for the low half 0x8000, since ADDIU would sign-extend it. V0 ends at 101 only
    // if the routine adds 100 and the instruction after the delay slot then adds 1.
    m.poke(CODE, {lui(T1, 0x8000), ori(T1, T1, 0x8000), R(T1, 0, RA, 0, 9) /* jalr t1 */, nop, addiu(V0, V0, 1),
                  jr(0), nop});
    psx_dispatch(&m.ctx, CODE);
    EXPECT_EQ(m.ctx.gpr[V0], 101u);
    EXPECT_EQ(g_nl_exit_code, 13);
}

TEST_F(Dispatch, InterpretedSystemCalls) {
    constexpr uint32_t SYSCALL = 0x0000000Cu, V1 = 3;
    auto mfc0 = [](uint32_t rt, uint32_t rd) { return (0x10u << 26) | (rt << 16) | (rd << 11); };
    // The handler at the general exception vector copies EPC to T0 and CAUSE to T1, then ends
    // without a next address.
    m.poke(0x80000080u, {mfc0(T0, 14), mfc0(T1, 13), jr(0), nop});
    // A0 picks the call: 1 enters the critical section, 2 leaves it, and 5 is delivered to the
    // handler as an exception. V1 saves the first result before later calls can change V0. The
    // third SYSCALL is the seventh word, hence the EPC of CODE + 24.
    m.poke(CODE, {addiu(A0, 0, 1), SYSCALL, addu(V1, V0, 0), addiu(A0, 0, 2), SYSCALL, addiu(A0, 0, 5), SYSCALL,
                  addiu(V0, V0, 9), jr(0), nop});
    m.ctx.cop0[PSX_COP0_SR] = 0x1;
    psx_dispatch(&m.ctx, CODE);
    EXPECT_EQ(m.ctx.gpr[V1], 1u) << "entering the critical section reports that interrupts were on";
    EXPECT_EQ(m.ctx.gpr[V0], 9u) << "execution went on after each SYSCALL";
    EXPECT_EQ(m.ctx.gpr[T0], CODE + 24) << "EPC of the delivered SYSCALL";
    EXPECT_EQ((m.ctx.gpr[T1] >> 2) & 31, 8u) << "CAUSE code Syscall";
    // An exception shifts the low six SR bits left by two. The low bits of 0x401 are 1, so the
    // expected value is 4, with interrupts now off in the current pair.
    EXPECT_EQ(m.ctx.cop0[PSX_COP0_SR] & 0x3Fu, (0x401u << 2) & 0x3Cu) << "mode stack pushed";
}

// ---- Targets without code ----

struct Stub {
    const char* name;
    std::vector<uint32_t> words;
    uint32_t want_pc;
    uint32_t reg;  // register checked besides the PC (0: none)
    uint32_t want_reg;
};

TEST_F(Dispatch, UnknownDispatchDecodesJumpStubs) {
    const uint32_t at = 0x80002000u, table = 0x80003000u;
    m.poke(table, {0x80100010u, 0x80100020u, 0x80100030u}, false);
    // Serves two cases: the plain JR must give PC 2, and the table jumps scale it to offset 8, the
    // third entry.
    m.ctx.gpr[A1] = 2;
    // The immediates tell sign extension from zero extension: ADDIU of -0x100 to 0x80110000 gives
    // 0x8010FF00, while ORI of 0x8100 gives 0x80108100. The ADDIU/JR/ADDIU case also checks that
    // the delay slot takes effect, leaving 5 in A0.
    const Stub stubs[] = {
        {"J", {j(TARGET), nop}, TARGET, 0, 0},
        {"JR a1", {jr(A1), nop}, 2, 0, 0},
        {"ADDIU/JR/ADDIU", {addiu(T1, 0, -4096), jr(T1), addiu(A0, 0, 5)}, 0xFFFFF000u, A0, 5},
        {"LUI/ADDIU/JR", {lui(T1, 0x8011), addiu(T1, T1, -0x100), jr(T1)}, 0x8010FF00u, 0, 0},
        {"LUI/ORI/JR", {lui(T1, 0x8010), ori(T1, T1, 0x8100), jr(T1)}, 0x80108100u, 0, 0},
        {"table jump", {lui(T1, 0x8000), addiu(T1, T1, 0x3000), sll(T2, A1, 2), addu(T1, T1, T2), lw(T1, 0, T1),
                        jr(T1), nop}, 0x80100030u, 0, 0},
        {"table jump with a load-delay NOP", {lui(T1, 0x8000), ori(T1, T1, 0x3000), sll(T2, A1, 2), addu(T1, T1, T2),
                        lw(T1, 0, T1), nop, jr(T1)}, 0x80100030u, 0, 0},
    };
    for (const Stub& s : stubs) {
        std::vector<uint32_t> w = s.words;
        // Padding to eight words wipes what a longer stub from the previous round left at the same
        // address.
        w.resize(8, 0);
        m.poke(at, w, false);
        // A value that no case expects, so a PC left unwritten fails the check.
        m.ctx.pc = 0xDEAD;
        psx_unknown_dispatch(&m.ctx, at, at & 0x1FFFFFFFu);
        EXPECT_EQ(m.ctx.pc, s.want_pc) << s.name;
        if (s.reg) {
            EXPECT_EQ(m.ctx.gpr[s.reg], s.want_reg) << s.name;
        }
    }
}

TEST_F(Dispatch, UnknownDispatchOfNothingOrTheExitStubLeavesNoPc) {
    g_pc0_reason = 0;
    psx_unknown_dispatch(&m.ctx, 0, 0);
    EXPECT_EQ(m.ctx.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 4u);
    m.ctx.pc = 0xDEAD;
    psx_unknown_dispatch(&m.ctx, 0xA0000E10u, 0xE10);
    EXPECT_EQ(m.ctx.pc, 0u);
}

TEST_F(Dispatch, CleanLowRamStubIsFollowedThroughTheDispatcher) {
    // Low RAM that no store marked is not code the interpreter takes; its jump stub is decoded.
    m.poke(0x80002000u, {j(TARGET), nop}, false);
    psx_dispatch_call(&m.ctx, 0x80002000u, RET);
    // The decoded jump reached TARGET, whose code did run, while the stub's own word stays out of
    // the bitmap.
    EXPECT_EQ(m.ctx.gpr[V0], 42u);
    EXPECT_FALSE(dispatch_bit(0x2000));
}

TEST_F(Dispatch, UnknownDispatchSurvivesWhenFailFastIsOff) {
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    // The switch is reset after each change to the environment, so the new setting applies here
    // and the default returns for later tests.
    psx_unknown_dispatch_reset_switch();
    // Three ADDIUs with no jump match none of the stub shapes.
    m.poke(0x80002000u, {addiu(V0, 0, 1), addiu(V0, 0, 2), addiu(V0, 0, 3)}, false);
    g_pc0_reason = 0;
    m.ctx.pc = 0xDEAD;
    psx_unknown_dispatch(&m.ctx, 0x80002000u, 0x2000);
    unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
    psx_unknown_dispatch_reset_switch();
    EXPECT_EQ(m.ctx.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 4u);
}

using DispatchDeath = Dispatch;

TEST_F(DispatchDeath, UnmatchedTargetStopsWithTheFailFastReport) {
    m.poke(0x80002000u, {addiu(V0, 0, 1), addiu(V0, 0, 2), addiu(V0, 0, 3)}, false);
    m.ctx.gpr[A0] = 0x1111;
    // The call exits, so it runs in a child process. The ra in the report is the RET set in SetUp.
    EXPECT_EXIT(psx_unknown_dispatch(&m.ctx, 0x80002000u, 0x2000), ::testing::ExitedWithCode(1),
                "FAIL-FAST unknown dispatch: addr=0x80002000 phys=0x00002000 ra=0x80100F00 a0=0x00001111");
    // The child's memory is gone by now, but the file it wrote remains to be read here.
    const std::vector<uint8_t> crash = vxtest::read_file("psx_crash.txt");
    EXPECT_NE(std::string(crash.begin(), crash.end()).find("PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log"),
              std::string::npos);
}

TEST_F(DispatchDeath, RomCodeWithoutATranslationIsUnknown) {
    // The interpreter runs RAM only: ROM code without a translated function is a target without code.
    EXPECT_EXIT(psx_dispatch(&m.ctx, 0xBFC00400u), ::testing::ExitedWithCode(1),
                "FAIL-FAST unknown dispatch: addr=0xBFC00400");
}

TEST_F(DispatchDeath, MisalignedTargetStopsWithItsReport) {
    EXPECT_EXIT(psx_unknown_dispatch(&m.ctx, 0x80002002u, 0x2002), ::testing::ExitedWithCode(1),
                "DISPATCH FATAL: misaligned target 0x80002002\n  aligned form: 0x80002000");
}

TEST_F(DispatchDeath, RecursionGuardHalts) {
    dirty_ram_interp_reset_switches();
    // One above the default limit of 256, which the reset before it puts in force when the
    // variable is unset.
    g_psx_dispatch_depth = 257;
    EXPECT_EXIT(dirty_ram_dispatch(&m.ctx, CODE, 0), ::testing::ExitedWithCode(1), "dispatch recursion guard tripped");
}

TEST(DispatchSwitches, RecursionLimitAndStackBudgetHaveFloors) {
    // Small values are raised to a floor, and an empty string counts as unset. The "10" row sets
    // the stack variable to 16, which comes out as 64.
    struct Case {
        const char* value;
        int limit;
        uint32_t stack_kb;
    } cases[] = {{nullptr, 256, 700}, {"10", 32, 64}, {"", 256, 700}, {"300", 300, 300}};
    for (const Case& c : cases) {
        if (c.value) {
            setenv("PSX_RECURSION_LIMIT", c.value, 1);
            setenv("PSX_MIXED_STACK_KB", c.value[0] == '1' ? "16" : c.value, 1);
        } else {
            unsetenv("PSX_RECURSION_LIMIT");
            unsetenv("PSX_MIXED_STACK_KB");
        }
        dirty_ram_interp_reset_switches();
        EXPECT_EQ(dirty_ram_recursion_limit(), c.limit) << (c.value ? c.value : "unset");
        EXPECT_EQ(dirty_ram_mixed_stack_kb(), c.stack_kb) << (c.value ? c.value : "unset");
    }
    unsetenv("PSX_RECURSION_LIMIT");
    unsetenv("PSX_MIXED_STACK_KB");
    dirty_ram_interp_reset_switches();
}

// ---- The dispatch fallback's own stops ----

TEST_F(DispatchDeath, UnsupportedInstructionMidRunIsFatalNotACompletion) {
    // The first instruction has already run, so the dispatch cannot hand the address back as
    // untouched. Compare the unsupported first instruction below, which only returns 0.
    m.poke(CODE, {addiu(V0, 0, 1), 0x4C000000u /* COP3 */, jr(0), nop});
    EXPECT_EXIT(psx_dispatch(&m.ctx, CODE), ::testing::ExitedWithCode(1),
                "unsupported instruction 0x4C000000 at PC=0x80100004 \\(primary opcode\\)");
}

TEST_F(DispatchDeath, ControlTransferInADelaySlotIsFatal) {
    // The J sits in the delay slot of the BEQ, at CODE + 8, the address the report names.
    m.poke(CODE, {addiu(V0, 0, 1), beq(0, 0, 4), j(TARGET), nop, nop, jr(0), nop});
    EXPECT_EXIT(psx_dispatch(&m.ctx, CODE), ::testing::ExitedWithCode(1),
                "at PC=0x80100008 \\(control-transfer in delay slot\\)");
}

TEST_F(Dispatch, UnsupportedFirstInstructionIsLeftToTheDispatcher) {
    m.poke(CODE, {0x4C000000u, nop});
    m.ctx.pc = 0xDEAD;
    EXPECT_EQ(dirty_ram_dispatch(&m.ctx, CODE, 0), 0);
}

TEST_F(Dispatch, EndlessLoopYieldsAtTheInstructionGuard) {
    // The offset counts from the delay slot, so -1 branches back to the BEQ itself.
    m.poke(CODE, {beq(0, 0, -1), nop});
    const uint64_t yields = g_dirty_ram_guard_yields;
    EXPECT_EQ(dirty_ram_dispatch(&m.ctx, CODE, 0), 1);
    // The PC stays on the loop, so a later dispatch can resume it.
    EXPECT_EQ(m.ctx.pc, CODE);
    EXPECT_EQ(g_dirty_ram_guard_yields, yields + 1);
    EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "instruction guard");
}

TEST_F(Dispatch, RamReadsByAddressStayInsideRam) {
    m.poke(0x80001000u, {addiu(V0, 0, 7)});
    m.ctx.gpr[V0] = 0;
    exec_delay_slot(&m.ctx, 0x80201000u);  // beyond the 2 MiB: the RAM mirror, not past the array
    EXPECT_EQ(m.ctx.gpr[V0], 7u);
    m.poke(0x801FFFFCu, {0x12345678u}, false);
    // The offset wraps to 0x1FFFFC, the last word of RAM. The next check rounds 0x1FFFFE down to
    // the same word, where an unaligned read would cross the end.
    EXPECT_EQ(fetch_word(0x7FFFFFFCu), 0x12345678u);
    EXPECT_EQ(fetch_word(0x001FFFFEu), 0x12345678u);
}

TEST_F(Dispatch, WithTranslatedTextOnlyDecodableWordsOutsideItAreTakenAsCode) {
    // With a game translation linked, RAM beyond the text is accepted word by word.
    static const psx_game_dispatch_entry rows[] = {{0x80010000u, 0, 0, 0, nullptr}};
    static const psx_game_tables tables = {rows, 1, nullptr, 0, 0x10000, 0x98000};
    psx_game_tables_install(&tables);
    const uint32_t at = 0x800A0000u;
    m.poke(at, {0xFFFFFFFFu}, false);
    // This word does not decode, so the dispatch declines it; the same address is taken once it
    // holds real instructions.
    EXPECT_EQ(dirty_ram_dispatch(&m.ctx, at, 0), 0);
    m.poke(at, {addiu(V0, 0, 3), jr(0), nop}, false);
    EXPECT_EQ(dirty_ram_dispatch(&m.ctx, at, 0), 1);
    EXPECT_EQ(m.ctx.gpr[V0], 3u);
    // The poke left the words unmarked, so it was accepting them as code that marked them.
    EXPECT_TRUE(dirty_ram_is_dirty(0xA0000));
    // The tables are global, and the other tests expect none installed.
    psx_game_tables_install(nullptr);
}

}  // namespace
