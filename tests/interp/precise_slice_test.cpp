// Precise slices: the run/skip decision, and hand-written translated game functions whose blocks
// are sliced so that an interrupt raised by a device in the middle of a block is taken at exactly
// the instruction it falls on, through the real delivery code and a guest handler.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/exceptions.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_sched.h"
#include "core/psx_tables.h"
#include "core/timers.h"
#include "core/traps.h"
#include "guest_machine.h"
#include "interp/precise_slice.h"

namespace {

using namespace vxtest::mips;

constexpr uint32_t K0 = 26, K1 = 27, V0 = 2, T0 = 8, T1 = 9, RA = 31;
constexpr uint32_t kMfc0EpcK0 = 0x401A7000u, kRfe = 0x42000010u;
constexpr uint32_t kMtc0T0Sr = 0x40886000u, kCop1 = 0x44000000u;

// The kernel's handler (interpreted, in the kernel area) records at kVars: +0 deliveries, +4 EPC,
// +0x10.. t0..t7 as the interrupted code left them.
constexpr uint32_t kHandler = 0x80001000u, kVars = 0x80000200u;

// Game text [0x80020000, 0x80021000): the translated functions below, each with its guest code.
constexpr uint32_t kText = 0x80020000u;
constexpr uint32_t kFunc = kText;            // t0..t7 = 1..8, then jr ra
constexpr uint32_t kSrFunc = kText + 0x100;  // enables interrupts with MTC0 in its only block
constexpr uint32_t kLoopFn = kText + 0x200;  // entry block, then an endless loop block
constexpr uint32_t kBadFn = kText + 0x300;   // an instruction the interpreter does not run
constexpr uint32_t kTextHandler = kText + 0x800;  // translated code run as the interrupt handler
constexpr uint32_t kReturn = 0x80030000u;         // outside the text: where the functions return to
constexpr uint32_t kFuncInsns = 10;

uint8_t s_text_image[0x1000];
int s_native_blocks = 0;
int s_handler_slice = -1;
bool s_restore_in_handler = false;

// Translation of the block at kFunc, keeping the translated-code contract: a slice test first, a
// fetch at the block start and at each 16-byte line, one step per instruction, the flush and the
// interrupt check at the block end.
void func_80020000(CPUState* ctx) {
    ++g_psx_cyc_bb_defer;
    if (g_psx_precise_slice && psx_slice_block_impl(ctx, kFunc, kFuncInsns, 0)) {
        psx_cyc_bb_defer_end();
        return;
    }
    ++s_native_blocks;
    for (uint32_t k = 0; k < 8; ++k) {
        if ((kFunc + 4 * k) % 16 == 0) psx_icache_fetch(ctx, kFunc + 4 * k);
        psx_cyc_step(ctx, 1u << (T0 + k));
        ctx->gpr[T0 + k] = k + 1;
    }
    psx_icache_fetch(ctx, kFunc + 0x20);
    psx_cyc_step(ctx, 1u << RA);
    psx_cyc_step(ctx, 1);
    const uint32_t next = ctx->gpr[RA];
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, next);
    ctx->pc = next;
    psx_cyc_bb_defer_end();
}

// A block containing MTC0 asks with force set; the rest of it is never reached natively here.
void func_80020100(CPUState* ctx) {
    ++g_psx_cyc_bb_defer;
    if (g_psx_precise_slice && psx_slice_block_impl(ctx, kSrFunc, 5, 1)) {
        psx_cyc_bb_defer_end();
        return;
    }
    ++s_native_blocks;
    ctx->pc = 0;
    psx_cyc_bb_defer_end();
}

// The interrupt handler as translated game code: it asks for a slice (forced) like any block,
// then acknowledges, returns from the exception and resumes at EPC.
void func_80020800(CPUState* ctx) {
    ++g_psx_cyc_bb_defer;
    s_handler_slice = psx_slice_block_impl(ctx, kTextHandler, 6, 1);
    // A state restore at this point leaves by the scheduler's escape, unwinding every frame.
    if (s_restore_in_handler) psx_scheduler_resume_at(kReturn);
    psx_cyc_step(ctx, 1u << K1);
    psx_cyc_step(ctx, 1u << K1);
    ctx->write_word(0x1F801070u, 0);
    psx_cyc_step(ctx, 1u << K0);
    ctx->gpr[K0] = ctx->cop0[PSX_COP0_EPC];
    psx_cyc_step(ctx, 1);
    psx_cyc_step(ctx, 1u << K0);
    psx_cyc_step(ctx, 1);
    uint32_t& sr = ctx->cop0[PSX_COP0_SR];
    sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    psx_rfe_mark_escape();
    ctx->pc = ctx->gpr[K0];
    psx_cyc_bb_defer_end();
}

const psx_game_dispatch_entry k_rows[] = {
    {kFunc, 0, 0, 1, func_80020000},
    {kSrFunc, 0, 1, 1, func_80020100},
    {kLoopFn, 0, 2, 1, nullptr},
    {kBadFn, 0, 3, 1, nullptr},
    {kTextHandler, 0, 4, 1, func_80020800},
};
const psx_code_range k_ranges[] = {
    {kFunc, kFuncInsns * 4}, {kSrFunc, 20}, {kLoopFn, 16}, {kBadFn, 12}, {kTextHandler, 24},
};
const psx_game_tables k_tables = {k_rows, 5, k_ranges, 5, kText & 0x1FFFFFFFu, (kText & 0x1FFFFFFFu) + 0x1000};

enum class Source { Vblank, Timer2 };

struct Slice : ::testing::Test {
    vxtest::GuestMachine m;

    void SetUp() override { fresh(); }

    void fresh() {
        m = vxtest::GuestMachine();
        m.reset_context();  // the bus and the interrupt controller point at this context
        psx_cycles_reset_for_boot();
        interrupts_init();
        timers_init();
        g_psx_icache_active = 0;  // every plain instruction then costs exactly one cycle
        g_psx_call_bail = 0;
        m.poke(0x80000080u, {lui(K0, 0x8000), addiu(K0, K0, 0x1000), jr(K0), nop});
        std::vector<uint32_t> h = {lui(K1, 0x8000)};
        for (uint32_t k = 0; k < 8; ++k) h.push_back(sw(T0 + k, int32_t(0x210 + 4 * k), K1));
        h.insert(h.end(), {kMfc0EpcK0, nop, sw(K0, 0x204, K1), lw(V0, 0x200, K1), nop, addiu(V0, V0, 1),
                           sw(V0, 0x200, K1), lui(K1, 0x1F80), sw(0, 0x1070, K1), jr(K0), kRfe});
        m.poke(kHandler, h);
        for (uint32_t a = kVars; a < kVars + 0x30; a += 4) psx_write_word(a, 0);

        std::vector<uint32_t> f;
        for (uint32_t k = 0; k < 8; ++k) f.push_back(addiu(T0 + k, 0, int32_t(k + 1)));
        f.insert(f.end(), {jr(RA), nop});
        m.poke(kFunc, f, false);
        m.poke(kSrFunc, {lui(T0, 0), ori(T0, T0, 0x401), kMtc0T0Sr, addiu(T1, 0, 2), jr(RA), nop}, false);
        m.poke(kLoopFn, {addiu(T0, 0, 0), addiu(T0, T0, 1), beq(0, 0, -2), nop}, false);
        m.poke(kBadFn, {addiu(T0, 0, 1), kCop1, addiu(T1, 0, 1)}, false);
        m.poke(kTextHandler, {lui(K1, 0x1F80), sw(0, 0x1070, K1), kMfc0EpcK0, nop, jr(K0), kRfe}, false);
        std::memcpy(s_text_image, m.ram() + (kText & 0x1FFFFFu), sizeof s_text_image);
        dirty_ram_register_text_image(kText & 0x1FFFFFu, s_text_image, sizeof s_text_image);
        psx_game_tables_install(&k_tables);

        m.ctx.cop0[PSX_COP0_SR] = 0x401;  // IEc, IM2; vectors in RAM
        m.ctx.gpr[RA] = kReturn;
        g_psx_precise_slice = 1;
        s_native_blocks = 0;
        s_handler_slice = -1;
        s_restore_in_handler = false;
    }

    void TearDown() override {
        g_psx_precise_slice = 0;
        psx_game_tables_install(nullptr);
        unsetenv("PSX_PRECISE_MARGIN");
        unsetenv("PSX_PRECISE_ALWAYS");
        psx_precise_slice_reset_switches();
    }

    // Arms an interrupt-raising event `cycles` from now, with the devices serviced up to now.
    void event_in(Source s, uint32_t cycles) {
        if (s == Source::Vblank) {
            psx_advance_cycles(PSX_VBLANK_CYCLES - uint32_t(psx_get_cycle_count()) - cycles);
            i_mask = 1u << PSX_IRQ_VBLANK;
        } else {
            psx_write_word(0x1F801128u, cycles);  // counter 2 target
            psx_write_word(0x1F801124u, 0x18);    // IRQ once on target
            i_mask = 1u << PSX_IRQ_TIMER2;
        }
        ASSERT_EQ(cycles_to_next_event(), cycles);
    }

    void pend_vblank() {
        i_mask = 1u << PSX_IRQ_VBLANK;
        psx_irq_raise(PSX_IRQ_VBLANK, 0);
    }
    // The kernel's vector stub leads to the translated handler in the text instead.
    void vector_to_text_handler() {
        m.poke(0x80000080u, {lui(K0, kTextHandler >> 16), addiu(K0, K0, int32_t(kTextHandler & 0xFFFF)), jr(K0), nop});
    }

    uint32_t handled() { return m.word(kVars); }
    uint32_t handler_epc() { return m.word(kVars + 4); }
    uint32_t seen_t(uint32_t k) { return m.word(kVars + 0x10 + 4 * k); }
};

TEST_F(Slice, InitialisedFromTheEnvironment) {
    const struct {
        const char* value;
        int on;
    } cases[] = {{nullptr, 0}, {"1", 1}, {"1yes", 1}, {"0", 0}, {"", 0}, {"yes", 0}};
    for (const auto& c : cases) {
        if (c.value) setenv("PSX_PRECISE_SLICE", c.value, 1);
        else unsetenv("PSX_PRECISE_SLICE");
        psx_precise_slice_init_from_env();
        EXPECT_EQ(g_psx_precise_slice, c.on) << (c.value ? c.value : "(unset)");
    }
    unsetenv("PSX_PRECISE_SLICE");
}

TEST_F(Slice, RunOrSkipDecision) {
    const struct {
        const char* what;
        const char* margin;
        const char* always;
        uint32_t event;  // cycles to the next interrupt-raising event
        uint32_t n;
        int force;
        int slices;
    } cases[] = {
        {"far from any event", nullptr, nullptr, 1000, 6, 0, 0},
        {"the margin widens the window", "1000", nullptr, 1000, 6, 0, 1},
        {"a negative margin counts as 0", "-5", nullptr, 1000, 6, 0, 0},
        {"an event inside the block", nullptr, nullptr, 6, 6, 0, 1},
        {"an event just past the block", nullptr, nullptr, 7, 6, 0, 0},
        {"always", nullptr, "1", 1000, 6, 0, 1},
        {"forced (a block with MTC0)", nullptr, nullptr, 1000, 6, 1, 1},
    };
    for (const auto& c : cases) {
        fresh();
        if (c.margin) setenv("PSX_PRECISE_MARGIN", c.margin, 1);
        else unsetenv("PSX_PRECISE_MARGIN");
        if (c.always) setenv("PSX_PRECISE_ALWAYS", c.always, 1);
        else unsetenv("PSX_PRECISE_ALWAYS");
        psx_precise_slice_reset_switches();
        event_in(Source::Vblank, c.event);
        const uint64_t fired = g_slice_fired;
        const int r = psx_slice_block_impl(&m.ctx, kFunc, c.n, c.force);
        EXPECT_EQ(r, c.slices) << c.what;
        EXPECT_EQ(g_slice_fired, fired + uint64_t(c.slices)) << c.what;
        if (r) {
            EXPECT_EQ(m.ctx.pc, kReturn) << c.what;
            EXPECT_EQ(m.ctx.gpr[T0 + 7], 8u) << c.what;
            EXPECT_EQ(g_slice_exit_reason, uint32_t(SLICE_EXIT_HANDOFF)) << c.what;
            EXPECT_EQ(g_slice_entry_deliverable, 0u) << c.what;
        }
    }
    fresh();
    g_psx_precise_slice = 0;
    EXPECT_EQ(psx_slice_block_impl(&m.ctx, kFunc, kFuncInsns, 1), 0) << "slices off";
    g_psx_precise_slice = 1;
    g_precise_mode = 1;
    EXPECT_EQ(psx_slice_block_impl(&m.ctx, kFunc, kFuncInsns, 1), 0) << "slices never nest";
    g_precise_mode = 0;
}

// The interrupt a device raises in the middle of a block is taken at exactly the instruction the
// event falls on: what ran before it is visible to the handler, what follows runs after its RFE.
TEST_F(Slice, DeviceInterruptTakenAtTheExactInstruction) {
    const struct {
        Source source;
        uint32_t cycles;
        uint32_t epc;
    } cases[] = {
        {Source::Vblank, 1, kFunc + 4},
        {Source::Timer2, 3, kFunc + 12},
        {Source::Vblank, 5, kFunc + 20},
        {Source::Timer2, 8, kFunc + 32},  // on the jump itself
        {Source::Vblank, 9, kReturn},     // during the jump: the delay slot completes first
    };
    for (const auto& c : cases) {
        fresh();
        event_in(c.source, c.cycles);
        const uint64_t taken = g_slice_irq_taken, delivered = g_irq_deliver_count;
        m.ctx.pc = 0;
        func_80020000(&m.ctx);
        const std::string at = "event after " + std::to_string(c.cycles) + " cycles";
        EXPECT_EQ(s_native_blocks, 0) << at;
        ASSERT_EQ(handled(), 1u) << at;
        EXPECT_EQ(handler_epc(), c.epc) << at;
        EXPECT_EQ(g_slice_last_committed, c.epc) << at;
        EXPECT_EQ(g_irq_deliver_count, delivered + 1) << at;
        EXPECT_EQ(g_slice_irq_taken, taken + 1) << at;
        const uint32_t ran_before = c.epc == kReturn ? 8 : (c.epc - kFunc) / 4;
        for (uint32_t k = 0; k < 8; ++k)
            EXPECT_EQ(seen_t(k), k < ran_before ? k + 1 : 0u) << at << ", t" << k << " at the interrupt";
        for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(m.ctx.gpr[T0 + k], k + 1) << at << ", t" << k << " after";
        EXPECT_EQ(m.ctx.pc, kReturn) << at;
        EXPECT_EQ(g_slice_exit_reason, uint32_t(SLICE_EXIT_HANDOFF)) << at;
        EXPECT_EQ(g_slice_exit_pc, kReturn) << at;
        EXPECT_EQ(g_slice_exit_want, 1u) << at;
        EXPECT_EQ(g_slice_exit_in_text, 0u) << at;
        EXPECT_EQ(g_slice_exit_dispatchable, 1u) << at;
        EXPECT_EQ(i_stat, 0u) << at << ": acknowledged by the handler";
        EXPECT_EQ(psx_get_in_exception(), 0) << at;
        EXPECT_EQ(g_precise_mode, 0) << at;
        EXPECT_EQ(g_cosim_dirty_pump_site, 0) << at;
        EXPECT_EQ(g_psx_cyc_bb_defer, 0) << at;
    }
}

TEST_F(Slice, PendingOnEntryIsTakenBeforeTheFirstInstruction) {
    pend_vblank();
    m.ctx.pc = 0;
    func_80020000(&m.ctx);
    EXPECT_EQ(g_slice_entry_deliverable, 1u);
    ASSERT_EQ(handled(), 1u);
    EXPECT_EQ(handler_epc(), kFunc);
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(m.ctx.gpr[T0 + k], 0u) << "nothing ran";
    // The handler resumed at the function's entry, where translated code takes over again.
    EXPECT_EQ(m.ctx.pc, kFunc);
    EXPECT_EQ(g_slice_exit_reason, uint32_t(SLICE_EXIT_HANDOFF));
    EXPECT_EQ(g_slice_exit_iter, 0u);
    EXPECT_EQ(g_slice_exit_dispatchable, 1u);
    EXPECT_EQ(s_native_blocks, 0);
}

TEST_F(Slice, InterruptEnabledByMtc0IsTakenRightAfterIt) {
    m.ctx.cop0[PSX_COP0_SR] = 0x400;  // IEc clear: pending but not deliverable at entry
    pend_vblank();
    m.ctx.pc = 0;
    func_80020100(&m.ctx);
    EXPECT_EQ(g_slice_entry_deliverable, 0u);
    ASSERT_EQ(handled(), 1u);
    EXPECT_EQ(handler_epc(), kSrFunc + 12);
    EXPECT_EQ(seen_t(0), 0x401u);
    EXPECT_EQ(seen_t(1), 0u) << "the instruction after MTC0 had not run";
    EXPECT_EQ(m.ctx.gpr[T1], 2u);
    EXPECT_EQ(m.ctx.pc, kReturn);
    EXPECT_EQ(m.ctx.cop0[PSX_COP0_SR] & 0x3F, 0x01u);
}

TEST_F(Slice, NoSliceInsideARunningHandler) {
    vector_to_text_handler();
    pend_vblank();
    const uint64_t fired = g_slice_fired;
    psx_check_interrupts_at(&m.ctx, kReturn);
    EXPECT_EQ(s_handler_slice, 0) << "the handler's block ran natively although the slice was forced";
    EXPECT_EQ(g_slice_fired, fired);
    EXPECT_EQ(m.ctx.cop0[PSX_COP0_EPC], kReturn);
    EXPECT_EQ(i_stat, 0u);
    EXPECT_EQ(psx_get_in_exception(), 0);
}

TEST_F(Slice, TheSchedulersEscapeEndsARunningSlice) {
    // The interrupt a slice takes runs a handler that restores a state: the scheduler's escape
    // unwinds the slice without its epilogue and resumes elsewhere. Slices must work afterwards.
    vector_to_text_handler();
    m.poke(kReturn, {jr(0), nop});
    s_restore_in_handler = true;
    m.ctx.cop0[PSX_COP0_SR] = 0x400;  // the block's MTC0 makes the pending vblank deliverable
    pend_vblank();
    m.ctx.pc = kSrFunc;
    const uint64_t fired = g_slice_fired;
    psx_scheduler_run(&m.ctx);
    EXPECT_EQ(g_slice_fired, fired + 1);
    EXPECT_EQ(s_handler_slice, 0);
    EXPECT_EQ(g_precise_mode, 0);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    // What the state load itself would do after restoring.
    interrupts_resync_after_restore();
    psx_scheduler_top_level_resume_clear();
    EXPECT_EQ(psx_slice_block_impl(&m.ctx, kFunc, kFuncInsns, 1), 1);
    EXPECT_EQ(m.ctx.pc, kReturn);
}

TEST_F(Slice, ExitRecordAtTheCapAndAtAnUnsupportedInstruction) {
    const uint64_t aborts = g_dirty_ram_aborts;
    ASSERT_EQ(psx_slice_block_impl(&m.ctx, kBadFn, 3, 1), 1);
    EXPECT_EQ(g_slice_exit_reason, uint32_t(SLICE_EXIT_UNSUPPORTED));
    EXPECT_EQ(g_slice_exit_pc, kBadFn + 4);
    EXPECT_EQ(m.ctx.pc, kBadFn + 4) << "the dispatcher gets the instruction";
    EXPECT_EQ(g_slice_exit_iter, 1u);
    EXPECT_EQ(g_slice_exit_want, 0u);
    EXPECT_EQ(g_slice_exit_dispatchable, 0u);
    EXPECT_EQ(g_dirty_ram_aborts, aborts + 1);
    EXPECT_EQ(m.ctx.gpr[T1], 0u);

    // A tight loop inside the text with nothing pending runs to the cap.
    m.ctx.gpr[T0] = 0;
    ASSERT_EQ(psx_slice_block_impl(&m.ctx, kLoopFn + 4, 3, 1), 1);
    EXPECT_EQ(g_slice_exit_reason, uint32_t(SLICE_EXIT_CAP));
    EXPECT_EQ(g_slice_exit_iter, SLICE_INSN_CAP);
    EXPECT_EQ(m.ctx.gpr[T0], SLICE_INSN_CAP / 2) << "two interpreted instructions per iteration";
    EXPECT_EQ(g_slice_exit_pc, kLoopFn + 4);
    EXPECT_EQ(g_slice_exit_in_text, 1u);
    EXPECT_EQ(g_slice_exit_dirty, 0u);
    EXPECT_EQ(g_slice_exit_dispatchable, 0u) << "inside a function: not a hand-off point";
    EXPECT_EQ(g_slice_last_block, kLoopFn + 4);
    EXPECT_EQ(g_slice_last_first_insn, addiu(T0, T0, 1));
    EXPECT_EQ(g_precise_mode, 0);
}

}  // namespace
