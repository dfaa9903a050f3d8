// The dispatch fallback's straight-line runs against its one-instruction path: the same guest code
// run both ways must leave the same machine behind, cycle for cycle (counter, batch, scoreboard,
// instruction-cache tags, executed-code bitmaps, registers and RAM, the interrupt checks made and
// what they found).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "board/board.h"
#include "core/dirty_ram.h"
#include "core/exceptions.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/timers.h"
#include "core/host_state.h"
#include "gte/pgxp.h"
#include "guest_machine.h"
#include "interp/jit_x64.h"
#include "renderer_gl/ws_interp_hooks.h"

namespace {

using namespace vxtest::mips;

constexpr uint32_t RET = 0x801E0000u;  // a return address on a page with no code

// The interrupt check's counters: checks entered, their fast paths, slow checks, evaluations,
// deliveries, and the fast paths' maintenance count.
struct Checks {
    uint64_t entry, fast_sr, fast_none, slow, eval, delivered, maintenance;
};

Checks checks_now() {
    Checks c{};
    psx_interrupt_check_path_diag(&c.entry, &c.fast_sr, &c.fast_none, &c.slow, &c.eval, &c.delivered);
    c.maintenance = psx_interrupt_fast_maintenance();
    return c;
}

struct MachineState {
    CPUState ctx;
    uint64_t cycles, next_service;
    uint32_t batch, limit, i_stat;
    uint64_t services, insns, stores, runs_ended;
    Checks checks;
    uint64_t gap_polls, max_gap;  // polls after runs that went long without one, the longest gap
    uint64_t skips, skipped;      // idle loops skipped, cycles they skipped
    uint32_t latch_pc;            // the last check's resume latch (the idle skip's checks make it)
    uint64_t latch_cycle;
    std::vector<uint8_t> ram;
    std::vector<uint32_t> icache, exec_pc, exec_page, dispatch_pc;
};

struct Baseline {
    uint64_t services, insns, stores, runs_ended;
    Checks checks;
    uint64_t gap_polls;
    uint64_t skips, skipped;
};

// A freshly booted machine: bus, devices, cycle state, cache, interpreter bookkeeping.
Baseline boot(CPUState& ctx) {
    psx_bios_registry_set(nullptr, 0);
    psx_bios_activate(psx_bios_bundled());
    psx_cycles_reset_for_boot();
    board_connect();
    memory_init(vxtest::fixture("testbios.rom").c_str());
    vxtest::init_context(ctx);
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    timers_init();
    interrupts_init();
    psx_icache_reset();
    psx_exceptions_reset_for_boot();
    dirty_ram_ld_delay_discard();
    dirty_ram_irq_ambient_resync_after_restore();
    psx_advance_cycles(0);
    g_plp_cycle_diag = 1;  // count the device services
    g_dirty_pump_max_gap_insns = 0;
    return {g_plp_svc_calls, g_dirty_ram_insns_run, g_guest_store_count, g_dirty_ram_blocks_run, checks_now(),
            g_dirty_pump_count, g_idle_skip_count, g_idle_skip_cycles};
}

MachineState capture(const CPUState& ctx, const Baseline& b) {
    MachineState s;
    s.ctx = ctx;
    s.cycles = psx_cycle_count;
    s.next_service = psx_next_service_cycle;
    s.batch = g_psx_cyc_batch;
    s.limit = g_psx_cyc_batch_limit;
    s.services = g_plp_svc_calls - b.services;
    s.i_stat = i_stat;
    s.insns = g_dirty_ram_insns_run - b.insns;
    s.stores = g_guest_store_count - b.stores;
    s.runs_ended = g_dirty_ram_blocks_run - b.runs_ended;
    const Checks c = checks_now();
    s.checks = {c.entry - b.checks.entry,         c.fast_sr - b.checks.fast_sr, c.fast_none - b.checks.fast_none,
                c.slow - b.checks.slow,           c.eval - b.checks.eval,       c.delivered - b.checks.delivered,
                c.maintenance - b.checks.maintenance};
    s.gap_polls = g_dirty_pump_count - b.gap_polls;
    s.max_gap = g_dirty_pump_max_gap_insns;
    s.skips = g_idle_skip_count - b.skips;
    s.skipped = g_idle_skip_cycles - b.skipped;
    s.latch_pc = psx_last_irq_check_pc();
    s.latch_cycle = psx_last_irq_check_cycle();
    s.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + PSX_RAM_SIZE);
    s.icache.assign(g_psx_icache_tv, g_psx_icache_tv + 1024);
    s.exec_pc.assign(g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + 16384);
    s.exec_page.assign(g_dirty_ram_exec_page_bitmap, g_dirty_ram_exec_page_bitmap + 16);
    s.dispatch_pc.assign(g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_dispatch_pc_bitmap + 16384);
    return s;
}

void expect_same(const MachineState& runs, const MachineState& single) {
    EXPECT_EQ(runs.cycles, single.cycles);
    EXPECT_EQ(runs.batch, single.batch);
    EXPECT_EQ(runs.limit, single.limit);
    EXPECT_EQ(runs.next_service, single.next_service);
    EXPECT_EQ(runs.services, single.services);
    EXPECT_EQ(runs.i_stat, single.i_stat);
    EXPECT_EQ(runs.insns, single.insns);
    EXPECT_EQ(runs.stores, single.stores);
    EXPECT_EQ(runs.runs_ended, single.runs_ended);
    EXPECT_EQ(runs.checks.entry, single.checks.entry) << "interrupt checks";
    EXPECT_EQ(runs.checks.fast_sr, single.checks.fast_sr) << "checks with an interrupt pending, not enabled";
    EXPECT_EQ(runs.checks.fast_none, single.checks.fast_none) << "checks with nothing pending";
    EXPECT_EQ(runs.checks.slow, single.checks.slow) << "slow checks";
    EXPECT_EQ(runs.checks.eval, single.checks.eval) << "evaluations";
    EXPECT_EQ(runs.checks.delivered, single.checks.delivered) << "deliveries";
    EXPECT_EQ(runs.checks.maintenance, single.checks.maintenance) << "fast-path maintenance count";
    EXPECT_EQ(runs.gap_polls, single.gap_polls) << "polls after runs without one";
    EXPECT_EQ(runs.max_gap, single.max_gap) << "instructions between polls";
    EXPECT_EQ(runs.skips, single.skips) << "idle loops skipped";
    EXPECT_EQ(runs.skipped, single.skipped) << "cycles skipped";
    EXPECT_EQ(runs.latch_pc, single.latch_pc) << "the last check's resume latch";
    EXPECT_EQ(runs.latch_cycle, single.latch_cycle) << "the last check's cycle";
    for (int r = 0; r < 32; ++r) EXPECT_EQ(runs.ctx.gpr[r], single.ctx.gpr[r]) << "register " << r;
    EXPECT_EQ(runs.ctx.pc, single.ctx.pc);
    EXPECT_EQ(runs.ctx.hi, single.ctx.hi);
    EXPECT_EQ(runs.ctx.lo, single.ctx.lo);
    EXPECT_EQ(std::memcmp(runs.ctx.cop0, single.ctx.cop0, sizeof runs.ctx.cop0), 0) << "COP0";
    EXPECT_EQ(std::memcmp(runs.ctx.gte_data, single.ctx.gte_data, sizeof runs.ctx.gte_data), 0) << "GTE data";
    EXPECT_EQ(std::memcmp(runs.ctx.gte_ctrl, single.ctx.gte_ctrl, sizeof runs.ctx.gte_ctrl), 0) << "GTE control";
    EXPECT_EQ(runs.ctx.muldiv_ready_cycle, single.ctx.muldiv_ready_cycle);
    EXPECT_EQ(runs.ctx.gte_ready_cycle, single.ctx.gte_ready_cycle);
    for (int r = 0; r < 33; ++r) EXPECT_EQ(runs.ctx.load_stall[r], single.ctx.load_stall[r]) << "load_stall " << r;
    EXPECT_EQ(runs.ctx.stall_slot, single.ctx.stall_slot);
    EXPECT_EQ(runs.ctx.last_load_reg, single.ctx.last_load_reg);
    EXPECT_EQ(runs.ctx.pending_load_reg, single.ctx.pending_load_reg);
    EXPECT_EQ(runs.ctx.pending_load_latency, single.ctx.pending_load_latency);
    EXPECT_TRUE(runs.ram == single.ram) << "RAM";
    EXPECT_TRUE(runs.icache == single.icache) << "instruction-cache tags";
    EXPECT_TRUE(runs.exec_pc == single.exec_pc) << "executed-code word bitmap";
    EXPECT_TRUE(runs.exec_page == single.exec_page) << "executed-code page bitmap";
    EXPECT_TRUE(runs.dispatch_pc == single.dispatch_pc) << "dispatched-entry bitmap";
}

// The ways of running code: one instruction at a time, straight-line runs instruction by
// instruction, straight-line runs through compiled blocks run threaded, and the same with the
// timed blocks' host code (on x86-64 hosts; elsewhere the last way is the threaded one again).
enum class Way { Single, Runs, Blocks, Jit };
const char* way_name(Way w) {
    return w == Way::Single ? "one at a time" : w == Way::Runs ? "runs" : w == Way::Blocks ? "blocks" : "host code";
}

// Boots, lets `load` put code in place, runs it with `run`, every way; compares the machines with
// the one-instruction way's. Returns how the compiled blocks ran threaded, with the runs of host
// code of the last way.
dirty_ram_block_stats compare_both_ways(const std::function<void(CPUState&)>& load,
                                        const std::function<void(CPUState&)>& run) {
    MachineState result[4];
    dirty_ram_block_stats before{}, after{}, stats{};
    for (Way way : {Way::Single, Way::Runs, Way::Blocks, Way::Jit}) {
        CPUState ctx;
        const Baseline b = boot(ctx);
        load(ctx);
        dirty_ram_interp_set_straight_runs(way != Way::Single);
        dirty_ram_interp_set_blocks(way == Way::Blocks || way == Way::Jit);
        dirty_ram_interp_set_jit(way == Way::Jit);
        vx_interp::jit_set_hot_entries(1);  // short programs: code from the first timed entry
        dirty_ram_interp_block_stats(&before);
        run(ctx);
        dirty_ram_interp_block_stats(&after);
        dirty_ram_interp_set_straight_runs(1);
        dirty_ram_interp_set_blocks(1);
        dirty_ram_interp_set_jit(-1);
        vx_interp::jit_set_hot_entries(0);
        result[int(way)] = capture(ctx, b);
        const dirty_ram_block_stats ran = {after.timed_entries - before.timed_entries, after.linked - before.linked,
                                           after.left_timed - before.left_timed, after.jit_runs - before.jit_runs};
        if (way == Way::Blocks) stats = ran;
        if (way == Way::Jit) stats.jit_runs = ran.jit_runs;
    }
    g_plp_cycle_diag = 0;
    EXPECT_GT(result[0].insns, 0u);
    for (Way way : {Way::Runs, Way::Blocks, Way::Jit}) {
        SCOPED_TRACE(way_name(way));
        expect_same(result[int(way)], result[0]);
    }
    return stats;
}

void load_exe(CPUState& ctx, const std::string& name) {
    ASSERT_TRUE(vxtest::load_exe_into(ctx, std::string(VX_TEST_BIN_DIR) + "/" + name)) << name;
}

using vxtest::poke;

void call(CPUState& ctx, uint32_t entry) {
    ctx.gpr[PSX_REG_RA] = RET;
    psx_dispatch_call(&ctx, entry, RET);
}

class GuestPrograms : public ::testing::TestWithParam<const char*> {};

TEST_P(GuestPrograms, RunTheSameBothWays) {
    compare_both_ways([](CPUState& ctx) { load_exe(ctx, GetParam()); },
                      [](CPUState& ctx) { psx_dispatch(&ctx, ctx.pc); });
}

INSTANTIATE_TEST_SUITE_P(Runs, GuestPrograms, ::testing::Values("runs_mix.exe", "isuite.exe"));

// The benchmark's guest loops (arithmetic, loads, stores, branches, GTE transforms), a million
// instructions each: every way alike, and the blocks' way runs timed blocks and links them.
class BenchLoops : public ::testing::TestWithParam<uint32_t> {};

TEST_P(BenchLoops, RunTheSameEveryWay) {
    const uint32_t loop = GetParam();
    const dirty_ram_block_stats blocks = compare_both_ways(
        [&](CPUState& ctx) {
            load_exe(ctx, "bench_loops.exe");
            const uint32_t selector[2] = {loop, 0};  // mailbox words 3 and 4 (bench_loops.c)
            std::memcpy(memory_get_ram_ptr() + 0x1F000Cu, selector, sizeof selector);
        },
        [](CPUState& ctx) { psx_dispatch(&ctx, ctx.pc); });
    EXPECT_GT(blocks.timed_entries, 0u);
    EXPECT_GT(blocks.linked, 1000u);
}

INSTANTIATE_TEST_SUITE_P(Runs, BenchLoops, ::testing::Values(0u, 1u, 2u, 3u, 4u));

TEST(Runs, ArmedWidescreenSitesTakeTheHookedRuns) {
    g_ws_interp_sites_armed = 1;
    compare_both_ways([](CPUState& ctx) { load_exe(ctx, "runs_mix.exe"); },
                      [](CPUState& ctx) { psx_dispatch(&ctx, ctx.pc); });
    g_ws_interp_sites_armed = 0;
}

// Straight-line code whose return address lies in its middle: both ways stop there.
TEST(Runs, ReturnAddressInsideStraightLineCode) {
    constexpr uint32_t code = 0x80120000u;
    std::vector<uint32_t> words;
    for (int i = 0; i < 40; ++i) words.push_back(addiu(8 + (i % 8), 8 + ((i + 3) % 8), i));
    words.push_back(jr(31));
    words.push_back(nop);
    compare_both_ways([&](CPUState&) { poke(code, words); },
                      [&](CPUState& ctx) {
                          dirty_ram_dispatch(&ctx, code, code + 4 * 17);
                          EXPECT_EQ(ctx.pc, code + 4 * 17);
                      });
}

// A loop that never leaves changed code yields after the instruction guard's count, at the same
// instruction both ways.
TEST(Runs, InstructionGuardYieldsAtTheSameInstruction) {
    constexpr uint32_t code = 0x80130000u;
    compare_both_ways(
        [&](CPUState&) {
            poke(code, {addiu(8, 8, 1), addiu(9, 9, 3), sll(10, 8, 2), addu(11, 10, 9), lw(12, 0x100, 0),
                        addu(13, 12, 11), addiu(14, 14, -1), j(code), nop});
        },
        [&](CPUState& ctx) {
            dirty_ram_dispatch(&ctx, code, 0);
            EXPECT_EQ(ctx.pc & 0x1FFFFFFFu, code & 0x1FFFFFFFu) << "yields at a loop instruction";
        });
}

// Two blocks 4 KiB apart share their instruction-cache lines: each entry misses again, however
// often the loop has entered the block before.
TEST(Runs, BlocksEvictingEachOthersCacheLinesMissOnEveryEntry) {
    constexpr uint32_t a = 0x80150000u, b = a + 0x1000u;
    compare_both_ways(
        [&](CPUState& ctx) {
            poke(a, {addiu(8, 8, 1), addiu(9, 9, 2), j(b), addu(10, 8, 9)});
            poke(b, {addiu(11, 11, 3), addiu(24, 24, -1), I(5, 24, 0, uint32_t(-1027)), addu(12, 11, 10),  // BNE r24, r0, a
                     jr(31), nop});
            ctx.gpr[24] = 50;
        },
        [&](CPUState& ctx) {
            call(ctx, a);
            EXPECT_EQ(ctx.gpr[24], 0u);
        });
}

// Code that rewrites a later word of its own loop body: each pass runs the word the last pass
// stored (a compiled block must not run the words it was built from). A second loop on the same
// page only reads: it runs as a block once marked, until the stores clear its page's marks.
TEST(Runs, CodeRewritingItsOwnLoopRunsTheNewWords) {
    constexpr uint32_t code = 0x80134000u;
    // r8 counts down; r9 holds the word stored at `patched` (ADDIU r10, r10, k with k growing).
    const uint32_t patched = code + 4 * 4;
    const std::vector<uint32_t> words = {
        addiu(8, 0, 6),                        // 0: six passes
        lui(11, code >> 16), ori(11, 11, patched & 0xFFFF),
        addiu(12, 12, 1),                      // 3: loop top
        addiu(10, 10, 1),                      // 4: patched
        addiu(9, 9, 1),                        // 5: the next word: ADDIU r10, r10, k + 1
        sw(9, 0, 11),                          // 6
        addu(13, 13, 10),                      // 7
        addiu(8, 8, -1),                       // 8
        I(5, 8, 0, uint32_t(-7)),              // 9: BNE r8, r0, loop top
        addiu(14, 14, 2),                      // 10: delay slot
        addiu(8, 0, 20),                       // 11: a read-only loop
        addu(15, 15, 13), lw(16, 0, 11), addu(17, 17, 16), addiu(8, 8, -1),
        I(5, 8, 0, uint32_t(-5)),              // 16: BNE r8, r0, 12
        nop,
        jr(31), nop};
    compare_both_ways(
        [&](CPUState& ctx) {
            poke(code, words);
            ctx.gpr[9] = addiu(10, 10, 1);
        },
        [&](CPUState& ctx) {
            call(ctx, code);
            call(ctx, code);
        });
}

// A loop whose store goes to a data page, on its last pass to a data word on its own page: that
// store clears the page's executed-code marks in the middle of a loop body that runs with every
// mark set, and the rest of the body sets them again as it runs.
TEST(Runs, StoresToTheCodesOwnPageClearItsMarksMidBody) {
    constexpr uint32_t code = 0x80138000u, own = code + 0x800, other = 0x80160000u;
    const std::vector<uint32_t> words = {
        addiu(8, 0, 12),                              // 0: passes
        lui(16, other >> 16),                         // 1: r16 = the other page
        lui(15, (own ^ other) >> 16), ori(15, 15, (own ^ other) & 0xFFFF),  // 2, 3: r15 = own ^ other
        I(11, 8, 13, 2),                              // 4: loop top: SLTIU r13, r8, 2 (last pass)
        nop,                                          // 5
        R(0, 13, 13, 0, 0x23),                        // 6: SUBU r13, r0, r13
        R(13, 15, 13, 0, 0x24),                       // 7: AND r13, r13, r15
        R(13, 16, 14, 0, 0x26),                       // 8: XOR r14, r13, r16: own or other
        sw(9, 0, 14),                                 // 9
        addu(17, 17, 9), addiu(9, 9, 3), addiu(10, 10, 1), addiu(8, 8, -1),
        I(5, 8, 0, uint32_t(-11)),                    // 14: BNE r8, r0, loop top
        nop,
        jr(31), nop};
    compare_both_ways([&](CPUState&) { poke(code, words); }, [&](CPUState& ctx) { call(ctx, code); });
}

// Loops that store into their own code's page on every pass, as a start-up clearing data placed
// right after its code: each store clears the page's executed-code marks, so each pass enters its
// blocks with marks missing and runs them setting the marks again. The first loop stores mid-body
// (the crt0 pattern: the test, the store, the jump back with the step in its slot), the second in
// its branch's delay slot, after work that follows the previous pass's store. Called many times, so
// that device services fall inside the loops.
TEST(Runs, LoopsStoringIntoTheirOwnPageEveryPass) {
    constexpr uint32_t code = 0x8013A000u, data = code + 0x800;
    const std::vector<uint32_t> words = {
        lui(8, data >> 16), ori(8, 8, data & 0xFFFF),  // 0, 1: r8 = data
        addiu(9, 8, 160),                              // 2: r9 = its end (40 words)
        I(4, 8, 9, 4),                                 // 3: BEQ r8, r9, 8
        nop,                                           // 4
        sw(10, 0, 8),                                  // 5
        I(4, 0, 0, uint32_t(-4)),                      // 6: B 3
        addiu(8, 8, 4),                                // 7: delay slot
        addiu(12, 8, 160),                             // 8: r12 = the second loop's end
        addiu(11, 11, 1),                              // 9: second loop's top
        addu(13, 13, 11),                              // 10
        addiu(8, 8, 4),                                // 11
        I(5, 8, 12, uint32_t(-4)),                     // 12: BNE r8, r12, 9
        sw(11, 0, 8),                                  // 13: delay slot
        jr(31), nop};
    compare_both_ways(
        [&](CPUState& ctx) {
            poke(code, words);
            ctx.gpr[10] = 0x5A5A5A5Au;
        },
        [&](CPUState& ctx) {
            for (int i = 0; i < 64; ++i) call(ctx, code);
        });
}

// A loop body whose last word (a delay slot) stores into its own page, leaving the page without
// executed-code marks, jumps to code on another page that rewrites a word of the body (a store
// nothing watches, as the page has no marks) and jumps back: each pass runs the rewritten word.
TEST(Runs, CodeRewrittenOnAPageWithoutMarksRunsTheNewWords) {
    constexpr uint32_t code = 0x8013C000u, data = code + 0x800, other = 0x80150000u;
    constexpr uint32_t top = code + 4 * 9;  // also the rewritten word
    const std::vector<uint32_t> words = {
        addiu(8, 0, 24),                                  // 0: passes
        lui(11, data >> 16), ori(11, 11, data & 0xFFFF),  // 1, 2: r11 = data on this page
        lui(16, other >> 16), ori(16, 16, other & 0xFFFF),  // 3, 4: r16 = the rewriter
        lui(15, top >> 16), ori(15, 15, top & 0xFFFF),    // 5, 6: r15 = the rewritten word
        lui(17, top >> 16), ori(17, 17, top & 0xFFFF),    // 7, 8: r17 = the body's top
        addiu(10, 10, 1),                                 // 9: top, rewritten: ADDIU r10, r10, k
        addu(13, 13, 10),                                 // 10
        addiu(8, 8, -1),                                  // 11
        jr(16),                                           // 12
        sw(13, 0, 11)};                                   // 13: delay slot
    const std::vector<uint32_t> rewriter = {
        beq(8, 0, 4),      // 0: done: to 5
        nop,               // 1
        addiu(14, 14, 1),  // 2: the next word (k + 1)
        jr(17),            // 3
        sw(14, 0, 15),     // 4: delay slot: the rewrite
        jr(31), nop};      // 5, 6
    compare_both_ways(
        [&](CPUState& ctx) {
            poke(code, words);
            poke(other, rewriter);
            ctx.gpr[14] = addiu(10, 10, 1);
        },
        [&](CPUState& ctx) { call(ctx, code); });
}

// Code replaced behind the bus's back between two calls (as a loader writing RAM directly): the
// second call runs the new code.
TEST(Runs, CodeReplacedBetweenCallsRunsTheNewCode) {
    constexpr uint32_t code = 0x80136000u;
    auto body = [](uint32_t k) {
        return std::vector<uint32_t>{addiu(8, 0, 5), addiu(9, 9, int32_t(k)), addu(10, 10, 9), addiu(8, 8, -1),
                                     I(5, 8, 0, uint32_t(-4)), nop, jr(31), nop};
    };
    compare_both_ways([&](CPUState&) { poke(code, body(1)); },
                      [&](CPUState& ctx) {
                          call(ctx, code);
                          std::memcpy(memory_get_ram_ptr() + (code & 0x1FFFFFu) + 4, &body(7)[1], 4);
                          call(ctx, code);
                          EXPECT_EQ(ctx.gpr[9], 5u * 1 + 5u * 7);
                      });
}

// The same for blocks of every length, one word replaced at the block's start, middle or end
// (the delay slot): the second call of each must run the new word. (Blocks up to eight words are
// compared in chunks, the last chunk ending at the last word; longer ones as a whole.)
TEST(Runs, CodeReplacedAtAnyWordOfABlockRunsTheNewCode) {
    constexpr uint32_t code = 0x80138000u;
    // `len` words: ADDIU r9, r9, 1 up to the JR and its slot, ADDIU r10, r10, 1.
    auto body = [](uint32_t len) {
        std::vector<uint32_t> w(len - 2, addiu(9, 9, 1));
        w.push_back(jr(31));
        w.push_back(addiu(10, 10, 1));
        return w;
    };
    for (uint32_t len : {3u, 4u, 5u, 6u, 7u, 8u, 9u, 12u, 17u}) {
        std::vector<uint32_t> places = {0u, (len - 2) / 2, len - 3, len - 1};  // (the JR at len - 2 stays)
        places.erase(std::unique(places.begin(), places.end()), places.end());
        for (uint32_t at : places) {
            SCOPED_TRACE("block of " + std::to_string(len) + " words, word " + std::to_string(at) + " replaced");
            const uint32_t replacement = at == len - 1 ? addiu(10, 10, 100) : addiu(9, 9, 100);
            compare_both_ways([&](CPUState&) { poke(code, body(len)); },
                              [&](CPUState& ctx) {
                                  call(ctx, code);
                                  call(ctx, code);  // the block is built and entered
                                  std::memcpy(memory_get_ram_ptr() + (code & 0x1FFFFFu) + 4 * at, &replacement, 4);
                                  call(ctx, code);
                                  const uint32_t adds = len - 2;
                                  EXPECT_EQ(ctx.gpr[9], at == len - 1 ? 3 * adds : 3 * adds + 99);
                                  EXPECT_EQ(ctx.gpr[10], at == len - 1 ? 102u : 3u);
                              });
        }
    }
}

// Straight-line code entered at each word of an instruction-cache line, with the line's words
// marked executed beforehand in every combination (as earlier runs through parts of it leave
// them): afterwards every word the run reached has its bit, whatever the line held, and the words
// it did not reach have none they did not have. Every way alike.
TEST(Runs, EveryWordRunIsMarkedExecutedWhateverItsLineHeld) {
    constexpr uint32_t code = 0x8017C000u, off = code & 0x1FFFFFu;  // at the first bit of a bitmap word
    const std::vector<uint32_t> words = {addiu(8, 8, 1), addiu(9, 9, 2), addiu(10, 10, 3), addiu(11, 11, 4),
                                         jr(31), nop};
    for (uint32_t entry = 0; entry < 4; ++entry) {
        for (uint32_t marked = 0; marked < 16; ++marked) {
            SCOPED_TRACE("entered at word " + std::to_string(entry) + ", line marked " + std::to_string(marked));
            const uint32_t reached = 0x3Fu >> entry << entry;
            compare_both_ways(
                [&](CPUState&) {
                    poke(code, words);
                    g_dirty_ram_exec_pc_bitmap[off >> 7] = marked;
                    if (marked) g_dirty_ram_exec_page_bitmap[off >> 17] |= 1u << ((off >> 12) & 31);
                },
                [&](CPUState& ctx) {
                    call(ctx, code + 4 * entry);
                    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[off >> 7], marked | reached);
                });
        }
    }
}

// A guest interrupt handler in the kernel area: counts its deliveries at kVars and records EPC at
// kVars + 4, acknowledges every interrupt and returns. It uses k0 and k1 only.
constexpr uint32_t K0 = 26, K1 = 27;
constexpr uint32_t kHandler = 0x80001000u, kVars = 0x80000200u;
void install_counting_handler() {
    constexpr uint32_t mfc0_k0_epc = 0x401A7000u, rfe = 0x42000010u;
    poke(0x80000080u, {lui(K0, kHandler >> 16), addiu(K0, K0, int32_t(kHandler & 0xFFFF)), jr(K0), nop});
    poke(kHandler, {lui(K1, kVars >> 16), lw(K0, int32_t(kVars & 0xFFFF), K1), nop, addiu(K0, K0, 1),
                    sw(K0, int32_t(kVars & 0xFFFF), K1), mfc0_k0_epc, nop, sw(K0, int32_t((kVars & 0xFFFF) + 4), K1),
                    lui(K1, 0x1F80), sw(0, 0x1070, K1), jr(K0), rfe});
}

// Calls `words` placed at `code`, every way, while root counter 2 interrupts every `cycles` cycles
// into the counting handler, which must be entered more than `deliveries` times. Returns how the
// blocks ran.
dirty_ram_block_stats compare_with_interrupts(uint32_t code, const std::vector<uint32_t>& words, uint32_t cycles,
                                              uint32_t deliveries) {
    return compare_both_ways(
        [&](CPUState& ctx) {
            install_counting_handler();
            poke(code, words);
            ctx.cop0[PSX_COP0_SR] = 0x401;        // IEc, IM2
            psx_write_word(0x1F801128u, cycles);  // counter 2 target
            psx_write_word(0x1F801124u, 0x58);    // reset and interrupt on target, repeatedly
            i_mask = 1u << PSX_IRQ_TIMER2;
        },
        [&](CPUState& ctx) {
            call(ctx, code);
            EXPECT_GT(psx_read_word(kVars), deliveries) << "interrupts delivered during the loop";
        });
}

// A loop of chained blocks (loads, stores, arithmetic) while root counter 2 raises its interrupt
// every few hundred cycles: the devices run in the middle of blocks, and the poll after each
// transfer must deliver at the same boundary every way (the loop mixes the handler's count and the
// counter's value into its result). The inner loop's delay slot is a load, so that the devices
// also run between a transfer and its poll; every 64th pass a block reads the counter in its
// middle (the block goes on after the I/O access) and another writes I_MASK in a delay slot.
TEST(Runs, InterruptsRaisedInsideChainedBlocksAreTakenAtTheSameBoundary) {
    constexpr uint32_t code = 0x80140000u, data = 0x80160000u;
    const std::vector<uint32_t> words = {
        lui(16, 0x1F80), lui(17, data >> 16), lui(18, kVars >> 16),
        addiu(8, 0, 10),                         // 3: outer passes
        lw(14, 0x1120, 16),                      // 4: outer top: counter 2's value, mid-block
        addu(11, 11, 14),
        addiu(9, 0, 64),                         // 6: inner passes
        lw(10, 0, 17),                           // 7: inner top
        addu(11, 11, 10), sll(12, 11, 3), R(11, 12, 11, 0, 0x26),  // XOR r11, r11, r12
        lw(13, int32_t(kVars & 0xFFFF), 18),     // 11: the handler's count
        addu(11, 11, 13), sw(11, 4, 17), addiu(9, 9, -1),
        I(5, 9, 0, uint32_t(-9)),                // 15: BNE r9, r0, inner top
        lw(10, 8, 17),                           // 16: a load in the delay slot
        addiu(15, 0, 1 << PSX_IRQ_TIMER2), nop,  // 17
        addiu(8, 8, -1), addu(11, 11, 8),
        I(5, 8, 0, uint32_t(-18)),               // 21: BNE r8, r0, outer top
        sw(15, 0x1074, 16),                      // 22: I_MASK, in the delay slot
        jr(31), nop};
    compare_with_interrupts(code, words, 411, 10);
}

// A loop of linked timed blocks (loads, stores, arithmetic and a branch that falls through every
// other pass, so that one block runs on into its next segment) while root counter 2 interrupts
// every few hundred cycles: a timed block never runs into a device service, and the interrupt is
// taken at the same boundary every way (the loop folds the handler's count into its result).
TEST(Runs, InterruptsRaisedAroundLinkedBlocksAreTakenAtTheSameBoundary) {
    constexpr uint32_t code = 0x80170000u, data = 0x80160000u;
    const std::vector<uint32_t> words = {
        lui(17, data >> 16), lui(18, kVars >> 16),
        addiu(8, 0, 400),                         // 2: passes
        lw(10, 0, 17),                            // 3: top
        addu(11, 11, 10),
        I(12, 8, 12, 1),                          // 5: ANDI r12, r8, 1
        beq(12, 0, 3),                            // 6: every other pass to 10
        sll(13, 11, 2),                           // 7: delay slot
        R(11, 13, 11, 0, 0x26),                   // 8: XOR r11, r11, r13
        addiu(11, 11, 7),                         // 9
        lw(14, int32_t(kVars & 0xFFFF), 18),      // 10: the handler's count
        addu(11, 11, 14), sw(11, 4, 17), addiu(8, 8, -1),
        I(5, 8, 0, uint32_t(-12)),                // 14: BNE r8, r0, top
        addiu(9, 9, 1),                           // 15: delay slot
        jr(31), nop};
    EXPECT_GT(compare_with_interrupts(code, words, 307, 20).linked, 400u);
}

// The demo's frame loop in small, with idle loops skipped: a wait in RAM for the handler's next
// delivery (the skip's loop), then a poll of root counter 2's value (a block whose first access is
// I/O), then a block that reads the counter in its middle and goes on. Every poll is the full one
// (the idle skip's), and the skips, the deliveries and everything else come out the same every way.
TEST(Runs, IdleSkippedWaitsAndDevicePollsRunTheSameEveryWay) {
    constexpr uint32_t code = 0x80174000u;
    const std::vector<uint32_t> words = {
        lui(16, 0x1F80), lui(18, kVars >> 16),
        addiu(8, 0, 12),                          // 2: passes
        lw(9, int32_t(kVars & 0xFFFF), 18),       // 3: top: the handler's count
        nop,
        lw(10, int32_t(kVars & 0xFFFF), 18),      // 5: wait until it moves
        nop, beq(10, 9, -3), nop,
        lw(11, 0x1120, 16),                       // 9: poll the counter's value
        nop, I(12, 11, 11, 0x40),                 // ANDI r11, r11, 0x40
        beq(11, 0, -4), nop,
        addu(12, 12, 11),                         // 14
        lw(13, 0x1120, 16),                       // 15: the counter's value mid-block
        addu(12, 12, 13), sll(14, 12, 1), R(12, 14, 12, 0, 0x26),  // XOR r12, r12, r14
        addiu(8, 8, -1),
        I(5, 8, 0, uint32_t(-18)),                // 20: BNE r8, r0, top
        nop, jr(31), nop};
    const uint64_t skips = g_idle_skip_count;
    g_idle_skip_enabled = 1;
    compare_with_interrupts(code, words, 3000, 10);
    g_idle_skip_enabled = -1;
    EXPECT_GT(g_idle_skip_count, skips) << "idle loops skipped";
}

// The same wait, then a long straight block: entered after the skip's full poll, with no room for
// a linked transfer, its first segment alone is long enough for host code, which runs it.
TEST(Runs, LongBlocksEnteredWithNoRoomForLinksRunTheirHostCode) {
    constexpr uint32_t code = 0x80175000u, data = 0x80160000u;
    constexpr uint32_t passes = 12;
    const std::vector<uint32_t> words = {
        lui(17, data >> 16), lui(18, kVars >> 16),
        addiu(8, 0, passes),                      // 2: passes
        lw(9, int32_t(kVars & 0xFFFF), 18),       // 3: top: the handler's count
        nop,
        lw(10, int32_t(kVars & 0xFFFF), 18),      // 5: wait until it moves
        nop, beq(10, 9, -3), nop,
        lw(11, 0, 17),                            // 9: the long block
        addu(12, 12, 11), sll(14, 12, 3), R(12, 14, 12, 0, 0x26),  // XOR r12, r12, r14
        addiu(12, 12, 5), sll(14, 12, 1), addu(12, 12, 14), addiu(14, 14, -3),
        subu(12, 12, 14), sll(14, 12, 5), addu(12, 12, 14), addiu(12, 12, 9),
        addu(12, 12, 10), sll(14, 12, 2), subu(12, 14, 12), addu(12, 12, 8),
        sw(12, 4, 17), addiu(8, 8, -1),
        I(5, 8, 0, uint32_t(-25)),                // 27: BNE r8, r0, top
        nop, jr(31), nop};
    g_idle_skip_enabled = 1;
    const dirty_ram_block_stats blocks = compare_with_interrupts(code, words, 3000, 10);
    g_idle_skip_enabled = -1;
    if (vx_interp::jit_enabled()) {
        EXPECT_GE(blocks.jit_runs, passes / 2);
    }
}

// With the idle skip on, polls of a loop's chained blocks are counted in bulk while the idle note
// would only count them too (a working loop's rest passes, the checks at a loop's other blocks),
// and made where the note looks again. One loop, one block while it works (two registers move),
// two once it only waits for the handler's count to move: the rest it was given while working runs
// out while it waits, and the skip that follows comes at the same pass every way (so do the
// checks counted and the latch). A store in every eighth pass makes the next poll look again.
TEST(Runs, IdleNotesTakenInBulkGiveTheSameSkipsAsPollsMadeOneByOne) {
    constexpr uint32_t code = 0x80175000u, data = 0x80160000u;
    const std::vector<uint32_t> words = {
        lui(18, kVars >> 16), lui(17, data >> 16),
        addiu(8, 0, 3),                           // 2: rounds
        lw(9, int32_t(kVars & 0xFFFF), 18),       // 3: round: the handler's count
        addiu(10, 0, 100),                        // 4: working passes
        lw(13, int32_t(kVars & 0xFFFF), 18),      // 5: pass
        beq(10, 0, 6),                            // 6: no work left: wait
        I(12, 10, 12, 7),                         // 7: ANDI r12, r10, 7 (delay slot)
        addiu(10, 10, -1), addiu(11, 11, 5),      // 8: work
        I(5, 12, 0, 2),                           // 10: BNE r12, r0, 13 (no store this pass)
        nop,
        sw(11, 0, 17),                            // 12
        beq(13, 9, -9),                           // 13: wait: back to the pass while it has not moved
        nop,
        addiu(8, 8, -1),
        I(5, 8, 0, uint32_t(-14)),                // 16: BNE r8, r0, round
        nop, jr(31), nop};
    const uint64_t skips = g_idle_skip_count;
    g_idle_skip_enabled = 1;
    compare_with_interrupts(code, words, 20000, 2);
    g_idle_skip_enabled = -1;
    EXPECT_GT(g_idle_skip_count, skips) << "the waits were skipped";
}

// A loop whose two blocks lie on two pages and jump to each other, linked; every eighth pass the
// second stores a new word into the first (ADDIU r10, r10, k with k growing), which the next pass
// runs: no link may outlive the store.
TEST(Runs, LinksAcrossPagesAndCodeRewrittenBehindALink) {
    constexpr uint32_t a = 0x80171000u, b = 0x80172400u;  // apart in the instruction cache
    const uint32_t patched = a + 4;
    const std::vector<uint32_t> first = {
        addiu(12, 12, 1),                 // 0: top
        addiu(10, 10, 1),                 // 1: patched
        sll(13, 12, 1), j(b), addu(14, 14, 13)};
    const std::vector<uint32_t> second = {
        addiu(8, 8, -1),
        I(12, 8, 13, 7),                  // 1: ANDI r13, r8, 7
        I(5, 13, 0, 5),                   // 2: BNE r13, r0, 8 (no store this pass)
        nop,
        addiu(9, 9, 1),                   // 4: the next word: ADDIU r10, r10, k + 1
        lui(11, patched >> 16), ori(11, 11, patched & 0xFFFF),
        sw(9, 0, 11),                     // 7
        I(5, 8, 0, uint32_t(int32_t((a - (b + 36)) >> 2))),  // 8: BNE r8, r0, top (on the other page)
        addu(15, 15, 10),
        jr(31), nop};
    constexpr uint32_t passes = 40;
    uint32_t expected = 0;
    for (uint32_t n = passes, k = 1; n > 0;) {
        expected += k;
        if ((--n & 7) == 0) ++k;
    }
    const dirty_ram_block_stats blocks = compare_both_ways(
        [&](CPUState& ctx) {
            poke(a, first);
            poke(b, second);
            ctx.gpr[8] = passes;
            ctx.gpr[9] = addiu(10, 10, 1);
        },
        [&](CPUState& ctx) {
            call(ctx, a);
            EXPECT_EQ(ctx.gpr[10], expected);
        });
    EXPECT_GT(blocks.linked, 20u);
}

// The block table is tens of megabytes, touched only where blocks are built: a block that is all
// zero bytes before it is built keeps the table in zeroed memory (with a non-zero default it is
// written out into the program and mapped in around every block touched).
TEST(Runs, AnUnbuiltBlockIsZeroBytes) {
    static const vx_interp::Block unbuilt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&unbuilt);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof unbuilt, [](unsigned char c) { return c == 0; }));
}

// The same two pages without the store: the blocks link across the pages in both directions.
TEST(Runs, LinkedBlocksOnTwoPages) {
    constexpr uint32_t a = 0x80173000u, b = 0x80174400u;  // apart in the instruction cache
    const std::vector<uint32_t> first = {addiu(12, 12, 3), sll(13, 12, 1), j(b), addu(14, 14, 13)};
    const std::vector<uint32_t> second = {
        addiu(8, 8, -1), R(14, 12, 14, 0, 0x26),  // XOR r14, r14, r12
        I(5, 8, 0, uint32_t(int32_t((a - (b + 12)) >> 2))),  // 2: BNE r8, r0, a
        addiu(9, 9, 1),
        jr(31), nop};
    const dirty_ram_block_stats blocks = compare_both_ways(
        [&](CPUState& ctx) {
            poke(a, first);
            poke(b, second);
            ctx.gpr[8] = 200;
        },
        [&](CPUState& ctx) { call(ctx, a); });
    EXPECT_GT(blocks.linked, 300u);
}

// Calls the loop `words` at `code`, its data at `data` (on a 64 KiB boundary), every way: a
// preamble sets r17 to the data's address and r8 to the passes, which the loop counts down and counts in r9 (`words` is
// numbered in the comments from the preamble's start); `also` sets up anything more. Returns how the blocks ran.
dirty_ram_block_stats compare_loop(uint32_t code, const std::vector<uint32_t>& words, uint32_t data,
                                   const std::vector<uint32_t>& data_words, uint32_t passes, uint32_t r11 = 0,
                                   const std::function<void(CPUState&)>& also = nullptr) {
    std::vector<uint32_t> loop = {lui(17, data >> 16), addiu(8, 0, int32_t(passes))};
    loop.insert(loop.end(), words.begin(), words.end());
    return compare_both_ways(
        [&](CPUState& ctx) {
            poke(code, loop);
            poke(data, data_words);
            ctx.gpr[11] = r11;
            if (also) also(ctx);
        },
        [&](CPUState& ctx) {
            call(ctx, code);
            EXPECT_EQ(ctx.gpr[9], passes);
        });
}

// A device load and a device store deep in a block with host code (its I/O base set inside the
// block, so that its entry tests find no device access ahead): root counter 2's value read after
// sixteen operations of arithmetic, folded into the result, and written back as the counter's
// target, between RAM loads and stores. The counter's value depends on the exact cycle of the
// read, and the write on everything before it.
TEST(Runs, DeviceAccessesDeepInABlockWithHostCode) {
    constexpr uint32_t code = 0x80177000u, data = 0x80190000u;
    constexpr uint32_t passes = 150;
    const std::vector<uint32_t> words = {
        addu(11, 11, 8),                  // 2: top
        sll(12, 11, 3), subu(11, 12, 11), addiu(11, 11, 0x35), sll(12, 11, 1),
        addu(11, 11, 12), addiu(12, 12, -3), subu(11, 11, 12), sll(12, 11, 5),
        addu(11, 11, 12), addiu(11, 11, 9), sll(12, 11, 2), subu(11, 12, 11),
        addiu(12, 11, 1), addu(11, 11, 12), sll(12, 11, 4), addu(11, 11, 12),
        lui(16, 0x1F80),                  // 19: the I/O base, set inside the block
        lw(13, 0x1120, 16),               // 20: root counter 2's value
        addu(11, 11, 13),
        sh(11, 0x1128, 16),               // 22: root counter 2's target
        lw(15, 0, 17),                    // 23: RAM
        addu(11, 11, 15),
        sw(11, 4, 17),
        addiu(8, 8, -1),
        I(5, 8, 0, uint32_t(-25)),        // 27: BNE r8, r0, top
        addiu(9, 9, 1),                   // 28: delay slot
        jr(31), nop};
    const dirty_ram_block_stats blocks = compare_loop(code, words, data, {0x0BADF00Du, 0x13579BDFu}, passes);
    EXPECT_GT(blocks.left_timed, passes / 2) << "the block ran timed up to its device access";
    if (vx_interp::jit_enabled()) {
        EXPECT_GT(blocks.jit_runs, passes / 2) << "the block's host code ran up to its device access";
    }
}

// Blocks whose device access is not their first instruction: a loop whose first access, after two
// instructions, polls root counter 2's value (its base register untouched before it), and one whose
// poll follows a RAM load, run stepped from their entry instead of leaving the timed way at the poll
// every pass (the second after it left there once); a loop whose load takes its base from an
// instruction before it in the block (the register holds an I/O address at every entry, RAM's at
// the load) still runs timed. Every way alike.
TEST(Runs, BlocksWhoseDeviceAccessFollowsOtherInstructions) {
    constexpr uint32_t code = 0x80176000u, data = 0x80190000u;
    constexpr uint32_t passes = 200;
    const std::vector<uint32_t> words = {
        lui(16, 0x1F80),
        addiu(20, 16, 0x1000),            // 3: r20: an I/O address at every entry of the last loop
        R(8, 0, 21, 0, 0x21),             // 4: ADDU r21, r8, r0: the first loop's passes
        addu(11, 11, 21),                 // 5: first loop's top
        sll(12, 11, 1),
        lw(13, 0x1120, 16),               // 7: the block's first access: a device
        R(11, 12, 11, 0, 0x26),           // 8: XOR r11, r11, r12
        addu(11, 11, 13),
        addiu(21, 21, -1),
        I(5, 21, 0, uint32_t(-7)),        // 11: BNE r21, r0, first loop's top
        addiu(14, 14, 1),                 // 12: delay slot
        R(8, 0, 22, 0, 0x21),             // 13: ADDU r22, r8, r0: the second loop's passes
        lw(15, 0, 17),                    // 14: second loop's top: a RAM load
        addu(11, 11, 15),
        lw(13, 0x1120, 16),               // 16: then the device
        addu(11, 11, 22),
        addu(11, 11, 13),
        addiu(22, 22, -1),
        I(5, 22, 0, uint32_t(-7)),        // 20: BNE r22, r0, second loop's top
        addiu(14, 14, 1),                 // 21: delay slot
        R(17, 0, 20, 0, 0x21),            // 22: last loop's top: ADDU r20, r17, r0
        lw(14, 4, 20),                    // 23: a RAM load, its base set just before
        addiu(20, 16, 0x1000),            // 24: the I/O address again
        addu(11, 11, 14),
        addiu(8, 8, -1),
        I(5, 8, 0, uint32_t(-6)),         // 27: BNE r8, r0, last loop's top
        addiu(9, 9, 1),                   // 28: delay slot
        jr(31), nop};
    const dirty_ram_block_stats blocks = compare_loop(code, words, data, {0x13579BDFu, 0x2468ACE0u}, passes);
    EXPECT_LT(blocks.left_timed, passes / 4) << "a poll's block left the timed way at its device access";
    EXPECT_GT(blocks.timed_entries + blocks.linked, passes / 2) << "the RAM load's block ran stepped";
}

// Stores to RAM beside code on its page, which clear the page's executed-code bits: a loop that
// clears the words after its code (as a program clears its zeroed data right after its text), the
// same with the store in a branch's delay slot, with a device read after the store in its block,
// and over three blocks that run marking pass after pass (the store in the last), a loop whose
// block, trusted pass after pass, stores beside its code in its last pass alone, a block that
// stores a new instruction into one of its own later words (the pass adds k to r13, k growing),
// and a loop that stores one into the block it branches to on the same page. Every way alike: the
// bitmaps, the counts, the counter read and the rewritten code's results.
TEST(Runs, StoresBesideCodeOnItsPage) {
    constexpr uint32_t code = 0x80178000u, data = 0x80190000u;
    constexpr uint32_t passes = 300;
    // r10: the code's page, 0x200 on (after the loop's words, before the targets below).
    const std::vector<uint32_t> prologue = {lui(10, code >> 16), ori(10, 10, (code & 0xFFFF) + 0x200)};
    const auto with = [&](std::vector<uint32_t> words) {
        words.insert(words.begin(), prologue.begin(), prologue.end());
        return words;
    };
    struct Case {
        const char* name;
        std::vector<uint32_t> words;  // numbered from the preamble's start (compare_loop)
    };
    const uint32_t own = code + 4 * 10, other = code + 4 * 18;  // the words rewritten below
    const Case cases[] = {
        {"clears the words after its code",
         with({sw(8, 0, 10),                  // 4: top
               addiu(10, 10, 4), addiu(8, 8, -1),
               I(5, 8, 0, uint32_t(-4)),      // 7: BNE r8, r0, top
               addiu(9, 9, 1), jr(31), nop})},
        {"clears from a delay slot",
         with({addiu(10, 10, 4),              // 4: top
               addiu(9, 9, 1), addiu(8, 8, -1),
               I(5, 8, 0, uint32_t(-4)),      // 7: BNE r8, r0, top
               sw(8, 0, 10),                  // 8: delay slot: the store beside the code
               jr(31), nop})},
        {"reads a device after its store",
         with({lui(16, 0x1F80),
               sw(8, 0, 10),                  // 5: top
               lw(13, 0x1120, 16),            // 6: root counter 2, after the bits' clear
               addu(11, 11, 13), addiu(10, 10, 4), addiu(8, 8, -1),
               I(5, 8, 0, uint32_t(-6)),      // 10: BNE r8, r0, top
               addiu(9, 9, 1), jr(31), nop})},
        {"clears across three blocks",
         with({addiu(10, 10, 4),              // 4: top
               beq(0, 0, 1),                  // 5: to 7
               addiu(11, 11, 1),
               addu(12, 12, 11),              // 7
               beq(0, 0, 1),                  // 8: to 10
               nop,
               sw(12, 0, 10),                 // 10
               addiu(8, 8, -1),
               I(5, 8, 0, uint32_t(-9)),      // 12: BNE r8, r0, top
               addiu(9, 9, 1), jr(31), nop})},
        {"clears once, from a trusted block",
         {addiu(8, 8, -1), R(17, 0, 10, 0, 0x21),  // 2, 3: ADDU r10, r17, r0: the data first
          sw(8, 0, 10),                 // 4: top
          addiu(12, 12, 1), addiu(8, 8, -1),
          I(5, 8, 0, uint32_t(-4)),     // 7: BNE r8, r0, top
          addiu(9, 9, 1),
          I(5, 13, 0, 5),               // 9: BNE r13, r0, 15: the second time round
          addiu(13, 0, 1),
          lui(10, code >> 16), ori(10, 10, (code & 0xFFFF) + 0x200),
          beq(0, 0, -10),               // 13: one more pass, storing beside the code
          addiu(8, 0, 1),
          jr(31), nop}},
        {"rewrites a later word of its own block",
         with({lui(11, own >> 16), ori(11, 11, own & 0xFFFF), lui(12, addiu(13, 13, 0) >> 16),
               ori(12, 12, addiu(13, 13, 0) & 0xFFFF),
               addiu(12, 12, 1),              // 8: top: the next ADDIU r13, r13, k
               sw(12, 0, 11),
               addiu(13, 13, 0),              // 10: rewritten just before it runs
               addiu(8, 8, -1),
               I(5, 8, 0, uint32_t(-5)),      // 12: BNE r8, r0, top
               addiu(9, 9, 1), jr(31), nop})},
        {"rewrites the block it branches to",
         with({lui(11, other >> 16), ori(11, 11, other & 0xFFFF), lui(12, addiu(13, 13, 0) >> 16),
               ori(12, 12, addiu(13, 13, 0) & 0xFFFF),
               addiu(12, 12, 1),              // 8: top
               sw(12, 0, 11), addiu(8, 8, -1),
               beq(0, 0, 6),                  // 11: to 18
               nop, nop, nop, nop, nop, nop,
               addiu(13, 13, 0),              // 18: rewritten by the block before
               I(5, 8, 0, uint32_t(-12)),     // 19: BNE r8, r0, top
               addiu(9, 9, 1), jr(31), nop})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        compare_loop(code, c.words, data, {0}, passes);
    }
}

// A block that stores beside its own code, then goes on to code on another page, whose bits no
// store clears, and back: the marking block and the other link to each other. Every way alike.
TEST(Runs, StoresBesideCodeThenCodeOnAnotherPage) {
    constexpr uint32_t a = 0x80181000u, b = 0x80182400u;  // apart in the instruction cache
    const std::vector<uint32_t> first = {sw(8, 0, 10), addiu(10, 10, 4), j(b), addiu(8, 8, -1)};
    const std::vector<uint32_t> second = {
        addu(11, 11, 8),
        I(5, 8, 0, uint32_t(int32_t((a - (b + 8)) >> 2))),  // 1: BNE r8, r0, a
        addiu(9, 9, 1),
        jr(31), nop};
    compare_both_ways(
        [&](CPUState& ctx) {
            poke(a, first);
            poke(b, second);
            ctx.gpr[8] = 300;
            ctx.gpr[10] = a + 0x200;
        },
        [&](CPUState& ctx) {
            call(ctx, a);
            EXPECT_EQ(ctx.gpr[9], 300u);
        });
}

// A misaligned store (an address error) in a block that runs marking its words after its store
// beside its code, every other pair of passes; the exception's handler goes on after the store.
// Every way alike.
TEST(Runs, StoresBesideCodeWithAnAddressError) {
    constexpr uint32_t code = 0x80178000u, data = 0x80190000u;
    constexpr uint32_t passes = 200;
    constexpr uint32_t mfc0_k0_epc = 0x401A7000u, rfe = 0x42000010u;
    const std::vector<uint32_t> words = {
        lui(10, code >> 16), ori(10, 10, (code & 0xFFFF) + 0x200),
        sw(8, 0, 10),                      // 4: top: beside the code
        addiu(10, 10, 4),
        I(12, 8, 12, 2),                   // ANDI r12, r8, 2
        addu(12, 12, 17),
        sw(8, 0, 12),                      // 8: misaligned when r8 & 2
        addiu(8, 8, -1),
        I(5, 8, 0, uint32_t(-7)),          // 10: BNE r8, r0, top
        addiu(9, 9, 1), jr(31), nop};
    compare_loop(code, words, data, {0}, passes, 0, [&](CPUState& ctx) {
        poke(0x80000080u, {mfc0_k0_epc, nop, addiu(K0, K0, 4), jr(K0), rfe});
        ctx.cop0[PSX_COP0_SR] = 0;
    });
}

// Loops whose code does not fit in one block: a short segment falling through into one too long to
// be joined whole (its blocks end at their transfers and link pass after pass), and straight-line
// code longer than a block. Every way alike.
TEST(Runs, CodeLongerThanABlock) {
    constexpr uint32_t code = 0x8017A000u, data = 0x80190000u;
    constexpr uint32_t passes = 200;
    const uint32_t cap = vx_interp::BLOCK_MAX_INSNS;
    struct Case {
        const char* name;
        uint32_t first, second;  // straight-line instructions before the inner branch and after it
        bool links;              // the loop's two blocks link to each other every pass
    };
    const Case cases[] = {
        {"a segment too long to join", cap / 4, cap - cap / 8, true},
        {"straight-line code longer than a block", cap + cap / 2, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> words;
        for (uint32_t i = 0; i < c.first; ++i) words.push_back(addiu(10 + i % 4, 10 + (i + 1) % 4, int32_t(i)));
        words.insert(words.end(), {beq(0, 8, 1), nop});  // never taken (r8 counts down to 1)
        for (uint32_t i = 0; i < c.second; ++i) words.push_back(addu(10 + i % 4, 10 + (i + 2) % 4, 10 + (i + 1) % 4));
        words.push_back(addiu(8, 8, -1));
        words.push_back(I(5, 8, 0, uint32_t(-int32_t(words.size()) - 1)));  // BNE r8, r0, top (word 2)
        words.insert(words.end(), {addiu(9, 9, 1), jr(31), nop});
        const dirty_ram_block_stats blocks = compare_loop(code, words, data, {0}, passes);
        if (c.links) {
            EXPECT_GT(blocks.linked, 3 * passes / 2) << "a block ended short of its transfer";
        }
    }
}

// Chains of dependent instructions in linked timed blocks: each reads the register the one before
// it wrote, as either operand, through arithmetic, shifts, a load (and one into r0) and conditional
// branches, on into a segment after a branch that falls through (reading the delay slot's
// register) and into the first instruction of a linked block (reading the register the block
// before it wrote last).
TEST(Runs, DependentChainsInLinkedBlocks) {
    constexpr uint32_t code = 0x80175000u, data = 0x80180000u;
    const std::vector<uint32_t> words = {
        lw(10, 0, 17),                    // 2: top
        addu(11, 10, 11),                 // 3: rs the load's
        sll(12, 11, 3),                   // 4: rt the sum
        R(12, 11, 11, 0, 0x23),           // 5: SUBU r11, r12, r11
        R(10, 11, 13, 0, 0x26),           // 6: XOR r13, r10, r11
        lw(0, 4, 17),                     // 7: a load into r0
        addu(14, 0, 13),                  // 8: reads r0 after it
        I(12, 14, 15, 4),                 // 9: ANDI r15, r14, 4
        beq(15, 0, 4),                    // 10: to 15 when bit 2 is clear
        addiu(16, 15, 1),                 // 11: delay slot
        addu(11, 16, 16),                 // 12: the next segment reads the slot's register
        I(1, 11, 1, 1),                   // 13: BGEZ r11 to 15 (15 either way)
        sll(11, 11, 1),                   // 14: delay slot
        R(11, 16, 11, 0, 0x21),           // 15: ADDU r11, r11, r16 (a block's first instruction)
        sw(11, 0, 17),
        addiu(8, 8, -1),
        I(5, 0, 8, uint32_t(-17)),        // 18: BNE r0, r8, top
        addiu(9, 9, 1),
        jr(31), nop};
    EXPECT_GT(compare_loop(code, words, data, {0x12345678u, 0xFFFFFFFFu}, 300).linked, 300u);
}

// The debug server's poll at every 4,096th count of a run: while the server serves, made at the
// same counts every way, and the linked transfers stop there; without a server it has nothing to
// do, and the timed blocks' linked transfers go on across those counts (what else ends them, the
// devices' services, is the same both times). Every way alike.
TEST(Runs, DebugServerPollsAtEvery4096thCount) {
    // (An odd count per pass: the count after the loop's transfer lands on every multiple.)
    constexpr uint32_t code = 0x8016F000u, passes = 60000;
    const std::vector<uint32_t> loop = {
        lui(8, passes >> 16), ori(8, 8, passes & 0xFFFF),
        addu(10, 10, 8),                  // 2: top
        R(10, 8, 10, 0, 0x26),            // XOR r10, r10, r8
        sll(11, 10, 1),
        addiu(8, 8, -1),
        I(5, 8, 0, uint32_t(-5)),         // BNE r8, r0, top
        addiu(9, 9, 1),
        jr(31), nop};
    static uint32_t served = 0;
    struct HookGuard {
        ~HookGuard() { psx_debug_install(nullptr); }
    } guard;
    uint64_t entries[2] = {};
    std::vector<uint32_t> polls;  // per way, with the server
    for (const bool serving : {false, true}) {
        SCOPED_TRACE(serving ? "a server" : "no server");
        static psx_debug_ops counting = psx_debug_off;
        counting.serve = +[] { ++served; };
        psx_debug_install(serving ? &counting : nullptr);
        entries[serving] = compare_both_ways([&](CPUState&) { poke(code, loop); },
                                             [&](CPUState& ctx) {
                                                 const uint32_t before = served;
                                                 call(ctx, code);
                                                 EXPECT_EQ(ctx.gpr[9], passes);
                                                 if (serving) polls.push_back(served - before);
                                             })
                               .timed_entries;
    }
    ASSERT_EQ(polls.size(), 4u);
    EXPECT_GT(polls[0], 10u);
    EXPECT_EQ(std::count(polls.begin(), polls.end(), polls[0]), 4) << "polls at other counts";
    EXPECT_LE(entries[0] + polls[0], entries[1]) << "the linked transfers stopped where no server polls";
}

// A poll a branch into its block (the timed way leaves at the device access at every entry): the
// block gets no host code, whose entry and exit would come on top of the threaded way's. Every
// way alike.
TEST(Runs, APollABranchIntoItsBlockGetsNoHostCode) {
    constexpr uint32_t code = 0x8016E000u, data = 0x80190000u;
    constexpr uint32_t passes = 200;
    const std::vector<uint32_t> words = {
        lui(16, 0x1F80),
        beq(8, 0, 4),                     // 3: top (never taken: r8 counts down to 1)
        addiu(14, 14, 1),
        lw(13, 0x1120, 16),               // 5: root counter 2's value
        addu(11, 11, 13),
        addiu(8, 8, -1),
        I(5, 8, 0, uint32_t(-6)),         // 8: BNE r8, r0, top
        addiu(9, 9, 1),
        jr(31), nop};
    const dirty_ram_block_stats blocks = compare_loop(code, words, data, {0}, passes);
    EXPECT_GT(blocks.left_timed, passes / 2) << "the loop's block did not run timed";
    EXPECT_LT(blocks.jit_runs, passes / 4) << "the poll's block got host code";
}

// Multiplications by constants spelled as shifts, additions and subtractions of one register, as
// the guest's compiler writes them, in a loop whose values change every pass: the hash step of the
// benchmark's arithmetic loop (its operand and result in registers a linked block brings along)
// with a branch on the product; the operand first in an addition, a doubling and the operand less
// the product, with both registers in the context and a factor that fits a byte; a run too short
// to count as one; a run of a factor past 32 bits that an addition of another register ends; a run
// whose first shift shifts its own register, where each addition then doubles it (the operand is
// gone). Every way alike.
TEST(Runs, MultiplicationsSpelledAsShiftsAndAdds) {
    constexpr uint32_t code = 0x8016C000u, data = 0x80190000u;
    const std::vector<uint32_t> words = {
        lw(10, 0, 17),                    // 2: top
        addu(10, 10, 8),
        R(10, 2, 3, 0, 0x26),             // 4: XOR r3, r10, r2
        sll(2, 3, 15),                    // 5: r2 = r3 * 16777619, as the benchmark's loop has it
        addu(2, 2, 3), sll(2, 2, 2), subu(2, 2, 3), sll(2, 2, 3), addu(2, 2, 3),
        sll(2, 2, 2), addu(2, 2, 3), sll(2, 2, 2), subu(2, 2, 3),
        I(1, 2, 1, 2),                    // 15: BGEZ r2 to 18
        addiu(15, 15, 1),
        sll(2, 2, 1),                     // 17: r2 doubled when it was negative
        sll(12, 10, 0),                   // 18: r12 = r10 * (1 - 2 * 2)
        addu(12, 10, 12), addu(12, 12, 12), subu(12, 10, 12),
        sll(13, 12, 3), addu(13, 13, 12), // 22: two operations only
        sll(14, 2, 31), addu(14, 14, 2), addu(14, 14, 2),  // 24: r14 = r2 * (2^31 + 2)
        addu(14, 14, 13),
        addu(24, 10, 3),                  // 28: r24 = (r10 + r3) * 32
        sll(24, 24, 3), addu(24, 24, 24), addu(24, 24, 24),
        addu(14, 14, 24),
        R(11, 12, 11, 0, 0x26),           // 33: XOR r11, r11, r12
        addu(11, 11, 14),
        sw(11, 0, 17),
        addiu(8, 8, -1),
        I(5, 8, 0, uint32_t(-36)),        // 37: BNE r8, r0, top
        addiu(9, 9, 1),
        jr(31), nop};
    EXPECT_GT(compare_loop(code, words, data, {0x9E3779B9u}, 300).jit_runs, 0u);
}

// Conditional branches decided where their segment ends: a delay slot that overwrites the
// branch's first operand, its second, or neither; a branch taken whatever its operands are, to the
// word after its delay slot (falling through either way) and elsewhere; and the stores after them
// going to three pages in turn, so that each store finds its page among the last two or not.
TEST(Runs, BranchesDecidedAtTheirSegmentsEnd) {
    constexpr uint32_t code = 0x80176000u, data = 0x801A0000u;
    const std::vector<uint32_t> words = {
        lw(10, 0, 17),                    // 2: top
        I(12, 10, 12, 1),                 // 3: ANDI r12, r10, 1
        I(5, 12, 0, 3),                   // 4: BNE r12, r0 to 8
        sll(12, 10, 1),                   // 5: delay slot: overwrites the first operand
        addiu(13, 12, 7),                 // 6
        R(13, 10, 13, 0, 0x26),           // 7: XOR r13, r13, r10
        beq(13, 12, 2),                   // 8: to 11
        addu(12, 12, 13),                 // 9: delay slot: overwrites the second operand
        addiu(14, 14, 1),                 // 10
        beq(14, 14, 1),                   // 11: to 13, the word after its delay slot
        sll(14, 14, 1),                   // 12: delay slot: overwrites both operands
        I(6, 11, 0, 2),                   // 13: BLEZ r11 to 16
        addiu(11, 11, -1),                // 14: delay slot: overwrites the operand
        addiu(15, 15, 3),                 // 15
        sw(13, 0x100, 17),                // 16: three pages in turn
        sh(12, 0x1102, 17),               // 17
        sb(14, 0x2203, 17),               // 18
        I(1, 0, 1, 2),                    // 19: BGEZ r0 to 22: always taken
        addiu(16, 16, 1),                 // 20: delay slot
        addiu(16, 16, 100),               // 21: never run
        lw(10, 4, 17),                    // 22
        addu(10, 10, 12),                 // 23
        sw(10, 0, 17),                    // 24
        addiu(8, 8, -1),                  // 25
        I(5, 8, 0, uint32_t(-25)),        // 26: BNE r8, r0, top
        addiu(9, 9, 1),
        jr(31), nop};
    const dirty_ram_block_stats blocks = compare_loop(code, words, data, {0x12345679u, 0x9E3779B9u}, 300, 40);
    EXPECT_GT(blocks.linked, 300u);
    if (vx_interp::jit_enabled()) {
        EXPECT_GT(blocks.jit_runs, 0u);
    }
}

// Results the next instruction overwrites in linked timed blocks: the next one reads the register
// as either operand, as both (so its first operand only may come from the one before), through an
// immediate operation, or not at all; and the last of such a chain is stored and read on the next
// pass.
TEST(Runs, OverwrittenResultsInLinkedBlocks) {
    constexpr uint32_t code = 0x80177000u, data = 0x80190000u;
    const std::vector<uint32_t> words = {
        lw(10, 0, 17),                    // 2: top
        sll(11, 10, 3),                   // 3
        addu(11, 11, 11),                 // 4: both operands the register just written
        addiu(11, 11, 5),                 // 5
        sll(11, 11, 1),                   // 6: rt the register just written
        R(11, 12, 11, 0, 0x23),           // 7: SUBU r11, r11, r12
        addu(11, 12, 11),                 // 8: rt the register just written, rs another
        lui(13, 0x1234),                  // 9: not read by the next but overwritten
        lui(13, 0x0101),                  // 10
        ori(13, 13, 0x2021),              // 11
        R(11, 13, 12, 0, 0x26),           // 12: XOR r12, r11, r13
        sw(12, 0, 17),
        addiu(8, 8, -1),
        I(5, 0, 8, uint32_t(-14)),        // 15: BNE r0, r8, top
        addiu(9, 9, 1),
        jr(31), nop};
    EXPECT_GT(compare_loop(code, words, data, {0x12345678u}, 300).linked, 250u);
}

// The multiplier's results in linked timed blocks: read once loads have brought the counter past
// the result (and into r0), and every eighth pass at once after MULT and DIV, where the wait runs
// stepped.
TEST(Runs, MultiplierResultsInLinkedBlocks) {
    constexpr uint32_t code = 0x80179000u, data = 0x801A0000u;
    constexpr uint32_t mult = 0x18, multu = 0x19, div = 0x1A, mfhi = 0x10, mflo = 0x12;
    const std::vector<uint32_t> words = {
        lw(10, 0, 17),                    // 2: top
        R(8, 8, 0, 0, multu),
        addu(13, 13, 10),
        lw(14, 4, 17),                    // 5
        sll(14, 14, 1),
        lw(15, 0, 17),                    // 7
        R(0, 0, 16, 0, mfhi),             // 8: the loads moved the counter on
        R(0, 0, 0, 0, mflo),              // 9: into r0
        R(13, 16, 13, 0, 0x26),           // 10: XOR r13, r13, r16
        addu(13, 13, 14),
        I(12, 8, 12, 7),                  // 12: ANDI r12, r8, 7
        I(5, 12, 0, 5),                   // 13: BNE r12, r0, 19
        sw(13, 4, 17),                    // 14: delay slot
        R(11, 10, 0, 0, mult),            // 15
        R(0, 0, 12, 0, mflo),             // 16: at once
        R(13, 11, 0, 0, div),             // 17
        R(0, 0, 0, 0, mfhi),              // 18: at once, into r0
        addiu(8, 8, -1),                  // 19
        I(5, 0, 8, uint32_t(-19)),        // 20: BNE r0, r8, top
        addiu(9, 9, 1),
        jr(31), nop};
    const dirty_ram_block_stats blocks = compare_loop(code, words, data, {0x12345678u, 0x9ABCDEF0u}, 200, 7);
    EXPECT_GT(blocks.linked, 150u);
    EXPECT_GT(blocks.left_timed, 20u);
}

// GTE commands issued while the GTE is still busy, in a loop of linked timed blocks while root
// counter 2 interrupts every few hundred cycles: NCLIP right after RTPT waits for it, a control
// write waits for NCLIP, and after a load NCLIP waits for the second RTPT and AVSZ3 for NCLIP. A
// wait with room before the next service is absorbed in the block; one that would reach it runs
// stepped; the counter, the GTE's ready cycle and the interrupt boundaries come out the same every
// way (the loop folds the GTE's results and the handler's count into its result).
TEST(Runs, GteCommandsWaitingForTheGteInLinkedBlocks) {
    constexpr uint32_t code = 0x8017B000u, data = 0x80160000u;
    constexpr uint32_t rtpt = cop2(0x0280030u), nclip = cop2(0x1400006u), avsz3 = cop2(0x158002Du);
    const std::vector<uint32_t> words = {
        lui(17, data >> 16), lui(18, kVars >> 16),
        addiu(8, 0, 300),                         // 2: passes
        lw(10, 0, 17),                            // 3: top
        mfc2(12, 24), mfc2(13, 7),                // 4: the last pass's MAC0 and OTZ
        addu(11, 11, 10), addu(11, 11, 12),
        R(11, 13, 11, 0, 0x26),                   // 8: XOR r11, r11, r13
        mtc2(11, 0), mtc2(10, 2), mtc2(8, 4),     // 9: three vertices
        rtpt,                                     // 12
        nclip,                                    // 13: waits for RTPT
        ctc2(8, 29),                              // 14: ZSF3, waits for NCLIP
        rtpt,                                     // 15
        lw(14, int32_t(kVars & 0xFFFF), 18),      // 16: the handler's count
        addu(11, 11, 14),
        nclip,                                    // 18: waits for RTPT
        avsz3,                                    // 19: waits for NCLIP
        sw(11, 4, 17), addiu(8, 8, -1),
        I(5, 8, 0, uint32_t(-20)),                // 22: BNE r8, r0, top
        addiu(9, 9, 1),                           // 23: delay slot
        jr(31), nop};
    const dirty_ram_block_stats blocks = compare_with_interrupts(code, words, 997, 20);
    EXPECT_GT(blocks.linked, 50u);
    EXPECT_GT(blocks.left_timed, 10u) << "waits near a service run stepped";
    EXPECT_LT(blocks.left_timed, 150u) << "the other waits stay in the blocks";
}

// Blocks entered by turns with two scoreboards: on every other pass the jump into the first has a
// load in its delay slot, still outstanding when that short block jumps on to the second (so the
// first leaves two scoreboards too, and the second is reached by a link whose exit number tells
// them apart); the second stalls on the load while NCLIP runs, which shortens the wait of the GTE
// read after it. Each block keeps the timing it worked out for one entry while it runs with the
// other and takes it back: each flush's charges and the exits' images and numbers must be the ones
// for the scoreboard of this entry.
TEST(Runs, BlocksEnteredByTurnsWithTwoScoreboards) {
    constexpr uint32_t code = 0x8013A000u, data = 0x80160000u;
    constexpr uint32_t x1 = code + 4 * 9, x2 = code + 4 * 12;
    constexpr uint32_t nclip = cop2(0x1400006u);
    const std::vector<uint32_t> words = {
        lui(17, data >> 16),
        addiu(8, 0, 200),                // 1: passes
        I(12, 8, 12, 1),                 // 2: top: ANDI r12, r8, 1
        beq(12, 0, 3),                   // 3: even passes: to 7
        nop,
        j(x1), lw(9, 0, 17),             // 5: odd passes: the load in the slot
        j(x1), addiu(10, 10, 1),         // 7: nothing outstanding
        addiu(11, 11, 3),                // 9: x1: does not read r9
        j(x2), addiu(12, 12, 5),         // 10
        mtc2(8, 12), mtc2(10, 13), mtc2(11, 14),  // 12: x2: SXY0..2
        nclip,                           // 15
        nclip,                           // 16: waits for the first
        addu(13, 13, 9),                 // 17: waits for the load of odd passes while NCLIP runs
        mfc2(14, 24),                    // 18: MAC0: waits for NCLIP
        lw(15, 4, 17),                   // 19
        addu(13, 13, 14), addu(13, 13, 15),
        addiu(8, 8, -1),
        I(5, 8, 0, uint32_t(-22)),       // 23: BNE r8, r0, top
        sw(13, 8, 17),                   // 24: delay slot
        jr(31), nop};
    const dirty_ram_block_stats blocks = compare_both_ways(
        [&](CPUState&) {
            poke(code, words);
            poke(data, {0x12345u, 0x777u});
        },
        [&](CPUState& ctx) { call(ctx, code); });
    EXPECT_GT(blocks.linked, 200u) << "x1 linked to x2";
}

// GTE reads, LWC2 and SWC2 in linked timed blocks while root counter 2 interrupts every few hundred
// cycles: reads right after a command wait for it (SXY2 after RTPT, FLAG after NCLIP) and run
// timed with the wait worked out; LWC2 waits for the RTPS of the last pass's delay slot and SWC2
// for AVSZ3, as writes do; a block entered by the branch whose delay slot issued NCLIP reads MAC0
// while NCLIP runs, a wait its timing did not take (the GTE is taken as idle at a block's entry),
// and runs stepped from there. The loop folds what it reads and the handler's count into its result.
TEST(Runs, GteReadsAndTransfersThroughMemoryInLinkedBlocks) {
    constexpr uint32_t code = 0x8017D000u, data = 0x80160000u;
    constexpr uint32_t rtps = cop2(0x0080001u), rtpt = cop2(0x0080030u), nclip = cop2(0x1400006u),
                       avsz3 = cop2(0x158002Du);
    const std::vector<uint32_t> words = {
        lui(17, data >> 16), lui(18, kVars >> 16),
        addiu(10, 0, 0x1000), ctc2(10, 0), ctc2(10, 2), ctc2(10, 4),  // 2: rotation: identity
        addiu(10, 0, 0x400), ctc2(10, 7),         // 6: TRZ
        addiu(10, 0, 0x100), ctc2(10, 26),        // 8: H
        addiu(10, 0, 0x155), ctc2(10, 29),        // 10: ZSF3
        addiu(8, 0, 300),                         // 12: passes
        sw(11, 0, 17),                            // 13: top: vertex 0 from the running value
        lwc2(0, 0, 17),                           // 14: VXY0, waits for RTPS
        lwc2(1, 4, 17),                           // 15: VZ0
        mtc2(12, 2), mtc2(8, 4),                  // 16: vertices 1 and 2
        rtpt,                                     // 18
        mfc2(12, 14),                             // 19: SXY2, waits for RTPT
        nclip,                                    // 20
        cfc2(13, 31),                             // 21: FLAG, waits for NCLIP
        mfc2(14, 24),                             // 22: MAC0
        addu(11, 11, 12),
        R(11, 13, 11, 0, 0x26),                   // 24: XOR r11, r11, r13
        I(7, 14, 0, 6),                           // 25: BGTZ r14 to 32
        nclip,                                    // 26: delay slot
        avsz3,                                    // 27: waits for NCLIP
        swc2(7, 8, 17),                           // 28: OTZ, waits for AVSZ3
        lw(15, 8, 17),                            // 29
        mfc2(0, 25),                              // 30: into r0
        addu(11, 11, 15),                         // 31
        mfc2(15, 24),                             // 32: MAC0; when branched to, NCLIP still runs
        lw(14, int32_t(kVars & 0xFFFF), 18),      // 33: the handler's count
        addu(11, 11, 15), addu(11, 11, 14),
        sw(11, 4, 17), addiu(8, 8, -1),
        I(5, 8, 0, uint32_t(-26)),                // 38: BNE r8, r0, top
        rtps,                                     // 39: delay slot
        jr(31), nop};
    const dirty_ram_block_stats blocks = compare_with_interrupts(code, words, 613, 20);
    EXPECT_GT(blocks.linked, 150u);
    // About one pass in seven branches past the reads; stepped reads that wait would leave the
    // blocks twice a pass more.
    EXPECT_GT(blocks.left_timed, 150u) << "the read at the branch's target runs stepped";
    EXPECT_LT(blocks.left_timed, 400u) << "the reads after RTPT and NCLIP stay in the blocks";
}

// GTE commands that wait, and what reads the counter after such a wait before the next flush, in
// linked timed blocks while root counter 2 interrupts every few hundred cycles: NCLIP waits for
// RTPT, then MULT takes its latency from the counter the wait moved and AVSZ3 waits for NCLIP
// before any flush, and MFLO reads the product (at once, or stepped when it still waits). GTE
// operations through the GTE's entry points sit in delay slots: SWC2 (the precise value's shadow)
// and MTC2 of IR1, before a branch whose other way skips them.
TEST(Runs, GteWaitsAndTheCounterBeforeTheNextFlushInLinkedBlocks) {
    constexpr uint32_t code = 0x8017C000u, data = 0x80160000u;
    constexpr uint32_t rtpt = cop2(0x0280030u), nclip = cop2(0x1400006u), avsz3 = cop2(0x158002Du);
    const std::vector<uint32_t> words = {
        lui(17, data >> 16), lui(18, kVars >> 16),
        addiu(10, 0, 0x1000), ctc2(10, 0), ctc2(10, 2), ctc2(10, 4),  // 2: rotation: identity
        addiu(10, 0, 0x100), ctc2(10, 26),        // 6: H
        addiu(10, 0, 0x155), ctc2(10, 29),        // 8: ZSF3
        addiu(8, 0, 300),                         // 10: passes
        lw(10, 0, 17),                            // 11: top
        mtc2(10, 0), mtc2(8, 2), mtc2(10, 4),     // 12: three vertices
        rtpt,                                     // 15
        nclip,                                    // 16: waits for RTPT
        R(8, 10, 0, 0, 0x18),                     // 17: MULT r8, r10, after the wait
        avsz3,                                    // 18: waits for NCLIP, before any flush
        R(0, 0, 11, 0, 0x12),                     // 19: MFLO r11
        mfc2(12, 7),                              // 20: OTZ, waits for AVSZ3
        addu(13, 11, 12),
        I(12, 8, 14, 3),                          // 22: ANDI r14, r8, 3
        I(5, 14, 0, 3),                           // 23: BNE r14, r0 to 27
        swc2(24, 4, 17),                          // 24: delay slot: MAC0
        lw(15, 4, 17),                            // 25
        addu(13, 13, 15),
        beq(14, 0, 2),                            // 27: to 30 when r14 is 0
        mtc2(13, 9),                              // 28: delay slot: IR1
        R(13, 8, 13, 0, 0x26),                    // 29: XOR r13, r13, r8
        mfc2(15, 9),                              // 30
        lw(16, int32_t(kVars & 0xFFFF), 18),      // 31: the handler's count
        addu(13, 13, 15), addu(13, 13, 16),
        sw(13, 0, 17), addiu(8, 8, -1),
        I(5, 8, 0, uint32_t(-26)),                // 36: BNE r8, r0, top
        addiu(9, 9, 1),                           // 37: delay slot
        jr(31), nop};
    const dirty_ram_block_stats blocks = compare_with_interrupts(code, words, 701, 20);
    EXPECT_GT(blocks.linked, 300u);
    if (vx_interp::jit_enabled()) {
        // (An entry with no room for a linked transfer runs the loop's short first segment threaded.)
        EXPECT_GT(blocks.jit_runs, 50u);
    }
}

// Every GTE register through every transfer in linked timed blocks: MTC2 then MFC2 of each data
// register and CTC2 then CFC2 of each control register (the values folded into the next one
// written), SWC2 of each data register and LWC2 into each, which reach the registers' words as
// stored, their 16-bit halves, or the GTE's entry points. SWC2 goes to the scratchpad on odd
// passes and LWC2 reads it every other pair of passes: those leave the timed way in the middle of
// a block. SWC2 of the registers only the entry points read comes last (generated code leaves it
// to the threaded handlers). Branches to the next instruction cut the loop into linked blocks.
TEST(Runs, GteTransfersOfEveryRegisterInLinkedBlocks) {
    constexpr uint32_t code = 0x8017F000u, data = 0x801C0000u;
    std::vector<uint32_t> words = {
        lui(19, 0x1F80),                          // 2: the scratchpad
        lw(10, 0, 17),                            // 3: top
        I(12, 8, 12, 1), R(0, 12, 12, 0, 0x23),   // ANDI r12, r8, 1; SUBU r12, r0, r12
        R(17, 19, 13, 0, 0x26),                   // XOR r13, r17, r19
        R(12, 13, 12, 0, 0x24),                   // AND r12, r12, r13
        R(17, 12, 21, 0, 0x26),                   // XOR r21, r17, r12: SWC2's base
        I(12, 8, 12, 2), R(0, 12, 12, 0, 0x2B),   // ANDI r12, r8, 2; SLTU r12, r0, r12
        R(0, 12, 12, 0, 0x23), R(12, 13, 12, 0, 0x24),
        R(17, 12, 22, 0, 0x26)};                  // XOR r22, r17, r12: LWC2's base
    const uint32_t top = 3;
    const auto link = [&]() { words.insert(words.end(), {beq(0, 0, 1), nop, addiu(15, 15, 1)}); };
    const auto fold = [&](uint32_t read) {
        words.push_back(read);
        words.push_back(addu(14, 14, 11));
        words.push_back(R(10, 14, 10, 0, 0x26));  // XOR r10, r10, r14
    };
    for (uint32_t n = 0; n < 32; ++n) {
        words.push_back(mtc2(10, n));
        fold(mfc2(11, n));
        if (n % 8 == 7) link();
    }
    for (uint32_t n = 0; n < 32; ++n) {
        words.push_back(ctc2(10, n));
        fold(cfc2(11, n));
        if (n % 8 == 7) link();
    }
    constexpr uint32_t k_entry_only[] = {15, 23, 28, 29, 30, 31};
    const auto entry_only = [&](uint32_t n) { return std::find(std::begin(k_entry_only), std::end(k_entry_only), n) != std::end(k_entry_only); };
    for (uint32_t n = 0; n < 32; ++n)
        if (!entry_only(n)) words.push_back(swc2(n, int32_t(0x100 + 4 * n), 21));
    link();
    for (uint32_t n = 0; n < 32; ++n) words.push_back(lwc2(n, int32_t(0x100 + 4 * ((n * 7) & 31)), 22));
    link();
    // The 16-bit registers' last word has upper bits, so that a wrong store rule shows in the file.
    for (uint32_t n : {1u, 3u, 5u, 7u, 16u, 17u, 18u, 19u}) words.push_back(mtc2(10, n));
    for (uint32_t n : k_entry_only) words.push_back(swc2(n, int32_t(0x100 + 4 * n), 21));
    words.insert(words.end(), {lw(15, 0x100, 17), addu(14, 14, 15), sw(14, 0, 17), addiu(8, 8, -1)});
    words.push_back(I(5, 8, 0, uint32_t(int32_t(top) - int32_t(words.size() + 2) - 1)));  // BNE r8, r0, top
    words.insert(words.end(), {addiu(9, 9, 1), jr(31), nop});
    const dirty_ram_block_stats blocks = compare_loop(code, words, data, {0x8BADF00Du, 0x7FFF8001u}, 120);
    EXPECT_GT(blocks.linked, 400u);
    EXPECT_GT(blocks.left_timed, 80u) << "transfers through the scratchpad run stepped";
    if (vx_interp::jit_enabled()) {
        EXPECT_GT(blocks.jit_runs, 100u);
    }
}

// Linked timed blocks whose host code hands over to the threaded handlers: in the middle of a block
// at an operation it leaves to them (SWC2 of a GTE register only the GTE's entry point reads, after
// which the threaded handlers go on with registers the generated code wrote, among them a GTE read
// and a load from I/O that leaves the timed way), at a call's end, and at segment ends, one in four
// passes falling through into a segment that reads the delay slot's register. Blocks start with a load whose register is read at once. With the
// code arena cut to a few blocks' room, the same loop flushes it again and again and comes out
// the same.
TEST(Runs, HostCodeHandsOverMidBlockAndAtSegmentEnds) {
    constexpr uint32_t data = 0x801B0000u;
    const auto words = [](uint32_t sub) -> std::vector<uint32_t> { return {
        lui(19, 0x1F80),                  // 2
        lw(10, 0, 17),                    // 3: top
        addu(11, 10, 11),                 // 4: the load's register at once
        sll(12, 11, 2),                   // 5
        R(12, 11, 12, 0, 0x26),           // 6: XOR r12, r12, r11
        I(0x20, 17, 14, 3),               // 7: LB
        I(0x25, 17, 15, 6),               // 8: LHU
        sh(11, 10, 17), sb(12, 13, 17),   // 9
        addu(12, 12, 14), addu(11, 11, 12),                  // 11
        sll(13, 11, 1), addu(13, 13, 15),                    // 13
        R(13, 11, 13, 0, 0x26), addu(11, 11, 13),            // 15: XOR r13, r13, r11
        I(12, 8, 12, 3),                  // 17: ANDI r12, r8, 3
        I(5, 12, 0, 7),                   // 18: BNE r12, r0, 26
        I(10, 11, 13, 100),               // 19: SLTI r13, r11, 100 (delay slot)
        addu(11, 13, 11),                 // 20: falling through: the slot's register
        0x48800000u | (13u << 16),        // 21: MTC2 r13, VXY0
        swc2(29, 16, 17),                 // 22: ORGB
        mfc2(16, 24),                     // 23: a GTE read
        addu(12, 12, 16),                 // 24: reads the register the read wrote
        lw(14, 0x1120, 19),               // 25: counter 2, I/O
        addu(21, 31, 0),                  // 26
        jal(sub),                         // 27
        addu(11, 11, 15),                 // 28: delay slot
        addu(31, 21, 0),                  // 29
        sw(11, 4, 17), addiu(8, 8, -1),   // 30
        I(5, 8, 0, uint32_t(-30)),        // 32: BNE r8, r0, top
        addiu(9, 9, 1),
        jr(31), nop}; };
    const std::vector<uint32_t> callee = {addu(20, 20, 11), sll(20, 20, 1), jr(31), nop};
    for (const size_t arena : {size_t(0), size_t(64)}) {
        SCOPED_TRACE(arena ? "small code arena" : "full code arena");
        // (Code of its own each time, so that its blocks are compiled under the arena's limit.)
        const uint32_t code = arena ? 0x8017E000u : 0x8017D000u, sub = code + 0x400;
        vx_interp::jit_set_arena_limit(arena);
        const vx_interp::JitStats before = vx_interp::jit_stats();
        const dirty_ram_block_stats blocks = compare_both_ways(
            [&](CPUState&) {
                poke(code, {lui(17, data >> 16), addiu(8, 0, 200)});
                poke(code + 8, words(sub));
                poke(sub, callee);
                poke(data, {0x12345678u, 0x9ABCDEF0u, 0x0F1E2D3Cu, 0x4B5A6978u});
            },
            [&](CPUState& ctx) {
                call(ctx, code);
                EXPECT_EQ(ctx.gpr[9], 200u);
            });
        vx_interp::jit_set_arena_limit(0);
        EXPECT_GT(blocks.linked, 150u);
        EXPECT_GT(blocks.left_timed, 40u);
        if (vx_interp::jit_enabled()) {
            EXPECT_GT(blocks.jit_runs, 200u);
            if (arena) {
                EXPECT_GT(vx_interp::jit_stats().flushes - before.flushes, 10u);
            }
        }
    }
}

// Two versions of a loop of `passes` passes taking turns at one address (overlays, say), each pass
// adding the version's step to r9: loaded as `steps` lists them, every way, the generated code's
// way with code after `hot` timed entries (0: compare_both_ways's first entry). Returns its
// compiles at each load.
std::vector<uint64_t> compiles_per_load(uint32_t code, uint32_t passes, const std::vector<uint32_t>& steps,
                                        uint32_t hot) {
    const auto loop = [&](uint32_t step) -> std::vector<uint32_t> { return {
        addiu(8, 0, int32_t(passes)),
        addu(10, 10, 8),                  // 1: top
        sll(11, 10, 3), R(10, 11, 10, 0, 0x26),  // XOR r10, r10, r11
        addiu(9, 9, int32_t(step)),
        addiu(8, 8, -1),
        I(5, 8, 0, uint32_t(-6)),         // BNE r8, r0, top
        nop,
        jr(31), nop}; };
    std::vector<uint64_t> compiled(steps.size());
    compare_both_ways([&](CPUState&) { poke(code, loop(steps[0])); },
                      [&](CPUState& ctx) {
                          const bool host_code = vx_interp::jit_enabled();
                          if (hot != 0) vx_interp::jit_set_hot_entries(hot);
                          for (size_t load = 0; load < steps.size(); ++load) {
                              if (load > 0) poke(code, loop(steps[load]));
                              const uint32_t sum = ctx.gpr[9];
                              const uint64_t before = vx_interp::jit_stats().compiled;
                              call(ctx, code);
                              EXPECT_EQ(ctx.gpr[9] - sum, passes * steps[load]) << "load " << load;
                              if (host_code) compiled[load] = vx_interp::jit_stats().compiled - before;
                          }
                      });
    return compiled;
}

// A version loaded again word for word takes back its blocks' host code (no compile; the code runs
// from the first timed entry), with the same machine as every other way, and each version runs its
// own words.
TEST(Runs, CodeLoadedAgainTakesBackItsHostCode) {
    if (!vx_interp::jit_enabled()) GTEST_SKIP() << "no host code on this host";
    const std::vector<uint64_t> compiled = compiles_per_load(0x80175000u, 300, {1, 2, 1, 2, 1}, 0);
    EXPECT_GT(compiled[0], 0u) << "the loop's blocks got code";
    EXPECT_GT(compiled[1], 0u) << "the other version got code of its own";
    // (Once both versions ran as their longest blocks.)
    EXPECT_EQ(compiled[3], 0u) << "the second version loaded again took back its code";
    EXPECT_EQ(compiled[4], 0u) << "the first version loaded again took back its code";
}

// The same with too few passes for the blocks to get code at one load: the timed entries counted
// at the loads before count on when a version is loaded again word for word, so its blocks get
// code after all (each load alone would never get it; a block that grows once its loop ends is a
// source of its own, so it takes a version's second load again), with the same machine as every
// other way.
TEST(Runs, CodeLoadedAgainCountsOnItsEntries) {
    if (!vx_interp::jit_enabled()) GTEST_SKIP() << "no host code on this host";
    const std::vector<uint64_t> compiled = compiles_per_load(0x8016D000u, 120, {1, 2, 1, 2, 1, 2}, 200);
    EXPECT_EQ(compiled[0] + compiled[1], 0u) << "a load alone has too few entries";
    EXPECT_GT(compiled[2] + compiled[4], 0u) << "the first version loaded again got code";
    EXPECT_GT(compiled[3] + compiled[5], 0u) << "the second version loaded again got code";
}

// A loop body entered three ways in turn: after a branch with a load of the register the body
// reads first in its delay slot, after one with arithmetic there, and after one loading another
// register. The body's timing is worked out again at every change of its entry's scoreboard and
// its host code makes the charges of one timing: code made for one must never run for another
// (every way alike), two timings keep their code, and a change compiles nothing again.
TEST(Runs, BlocksEnteredWithAnotherScoreboardInTurnRunTheirOwnTimingsCharges) {
    constexpr uint32_t code = 0x80177000u, data = 0x801C4000u;
    // A branch at `at` to `to` (its offset counted from the delay slot).
    const auto to = [](uint32_t at, uint32_t target) { return uint32_t(int32_t(target) - int32_t(at) - 1); };
    constexpr uint32_t top = 2, a = 9, b = 11, c = 13, body = 15;
    const std::vector<uint32_t> words = {
        lui(17, data >> 16),
        addiu(8, 0, 300),                         // 1: passes
        I(12, 8, 12, 3),                          // 2: top: ANDI r12, r8, 3
        beq(12, 0, to(3, a)),                     // 3: way a when r12 is 0
        addiu(13, 12, -1),
        beq(13, 0, to(5, b)),                     // 5: way b when r12 is 1
        nop,
        beq(0, 0, to(7, c)),                      // 7: way c otherwise
        nop,
        beq(0, 0, to(a, body)),                   // 9: a
        lw(10, 0, 17),                            //    the body's first operand, still loading
        beq(0, 0, to(b, body)),                   // 11: b
        addiu(10, 10, 5),                         //    arithmetic
        beq(0, 0, to(c, body)),                   // 13: c
        lw(15, 4, 17),                            //    another register loading
        addu(11, 11, 10),                         // 15: body
        sll(14, 11, 2), R(11, 14, 11, 0, 0x26),   // XOR r11, r11, r14
        addu(11, 11, 15),
        lw(14, 8, 17), addu(11, 11, 14),
        sw(11, 12, 17), addiu(8, 8, -1),
        I(5, 8, 0, to(23, top)),                  // 23: BNE r8, r0, top
        nop,
        jr(31), nop};
    static_assert(body == 15 && top == 2);
    uint64_t compiled = 0;
    bool host_code = false;
    const dirty_ram_block_stats blocks = compare_both_ways([&](CPUState&) { poke(code, words); },
                                                           [&](CPUState& ctx) {
                                                               host_code = vx_interp::jit_enabled();
                                                               const uint64_t before = vx_interp::jit_stats().compiled;
                                                               call(ctx, code);
                                                               if (host_code)
                                                                   compiled = vx_interp::jit_stats().compiled - before;
                                                           });
    EXPECT_GT(blocks.linked, 300u);
    if (host_code) {
        EXPECT_GT(blocks.jit_runs, 50u);
        EXPECT_LT(compiled, 20u) << "a change of timing compiled the body again";
    }
}

// Two blocks linked both ways while the code arena holds one block's code at a time: every compile
// flushes the arena and the next block's code lands where the last one's was, so a link that kept
// the code it last saw would run one block's code for the other. Every way alike.
TEST(Runs, LinksNeverRunCodeAnArenaFlushDropped) {
    if (!vx_interp::jit_enabled()) GTEST_SKIP() << "no host code on this host";
    constexpr uint32_t a = 0x80176000u, b = 0x80176800u;  // apart in the instruction cache
    const std::vector<uint32_t> first = {
        addu(10, 10, 8),                  // 0: top
        sll(11, 10, 2), R(10, 11, 10, 0, 0x26),  // XOR r10, r10, r11
        addiu(12, 12, 3),
        j(b), addu(13, 13, 10)};
    const std::vector<uint32_t> second = {
        sll(14, 13, 1), addu(14, 14, 12),
        addiu(8, 8, -1),
        I(5, 8, 0, uint32_t(int32_t((a - (b + 16)) >> 2))),  // 3: BNE r8, r0, top
        addu(15, 15, 14),
        jr(31), nop};
    vx_interp::jit_set_arena_limit(64);
    const vx_interp::JitStats before = vx_interp::jit_stats();
    const dirty_ram_block_stats blocks = compare_both_ways(
        [&](CPUState& ctx) {
            poke(a, first);
            poke(b, second);
            ctx.gpr[8] = 100;
        },
        [&](CPUState& ctx) { call(ctx, a); });
    vx_interp::jit_set_arena_limit(0);
    EXPECT_GT(blocks.jit_runs, 50u);
    EXPECT_GT(vx_interp::jit_stats().flushes - before.flushes, 50u);
}

// A context whose word-write slot writes RAM behind code tracking (as a hook might): a loop that
// rewrites a word of its own body through it runs the new word on its next pass every way.
uint32_t s_unseen_writes = 0;
void write_word_unseen(uint32_t a, uint32_t v) {
    ++s_unseen_writes;
    std::memcpy(memory_get_ram_ptr() + (a & 0x1FFFFCu), &v, 4);
}

TEST(Runs, CodeWrittenBehindTrackingRunsTheNewWords) {
    constexpr uint32_t code = 0x80150000u;
    const uint32_t patched = code + 4 * 5;
    const std::vector<uint32_t> words = {
        addiu(8, 0, 9),                          // 0: passes
        lui(11, code >> 16), ori(11, 11, patched & 0xFFFF),
        addiu(12, 12, 1),                        // 3: loop top
        sll(13, 12, 1),                          // 4
        addiu(10, 10, 1),                        // 5: patched: ADDIU r10, r10, k with k growing
        addiu(9, 9, 1),                          // 6: the next word
        sw(9, 0, 11),                            // 7: through the slot
        addu(14, 14, 10), addiu(8, 8, -1),
        I(5, 8, 0, uint32_t(-8)),                // 10: BNE r8, r0, loop top
        addu(15, 15, 13),
        jr(31), nop};
    s_unseen_writes = 0;
    compare_both_ways(
        [&](CPUState& ctx) {
            poke(code, words);
            ctx.gpr[9] = addiu(10, 10, 1);
            ctx.write_word = write_word_unseen;
        },
        [&](CPUState& ctx) {
            call(ctx, code);
            call(ctx, code);
            ctx.write_word = psx_write_word;
            // 9 passes of 1, 2, ... 9, then 9 more with the words the last pass left growing on.
            EXPECT_EQ(ctx.gpr[10], 18u * 19u / 2u);
        });
    EXPECT_EQ(s_unseen_writes, 4u * 18u);
}

// Random straight-line code with loads, stores, the multiplier, short forward branches and
// counted loops, placed anywhere on a page (so that it crosses lines and pages), cached or not;
// with `gte` also GTE commands, register transfers, LWC2 and SWC2.
std::vector<uint32_t> random_code(std::mt19937& rng, uint32_t base_reg, uint32_t page_reg, bool gte) {
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    static const uint32_t data_regs[] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
    auto reg = [&]() { return data_regs[pick(sizeof data_regs / 4)]; };
    auto plain = [&]() -> uint32_t {
        const uint32_t rd = reg(), rs = reg(), rt = reg();
        switch (pick(gte ? 17 : 14)) {
            case 0: return R(rs, rt, rd, 0, 0x20 + pick(8));                       // ADD .. NOR
            case 1: return R(rs, rt, rd, 0, 0x2A + pick(2));                       // SLT, SLTU
            case 2: return R(0, rt, rd, pick(32), std::vector<uint32_t>{0, 2, 3}[pick(3)]);
            case 3: return R(rs, rt, rd, 0, std::vector<uint32_t>{4, 6, 7}[pick(3)]);
            case 4: return I(8 + pick(8), rs, rt, rng());                          // ADDI .. LUI
            case 5: return R(rs, rt, 0, 0, 0x18 + pick(4));                        // MULT .. DIVU
            case 6: return R(0, 0, rd, 0, 0x10 + 2 * pick(2));                     // MFHI, MFLO
            case 7: return R(rs, 0, 0, 0, 0x11 + 2 * pick(2));                     // MTHI, MTLO
            case 8:
            case 9: {                                                              // loads
                static const uint32_t ops[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26};
                const uint32_t o = ops[pick(7)];
                const uint32_t align = (o == 0x23) ? 4 : (o == 0x21 || o == 0x25) ? 2 : 1;
                return I(o, pick(4) ? base_reg : page_reg, rt, pick(256) * 4 + (align == 1 ? pick(4) : align == 2 ? 2 * pick(2) : 0));
            }
            case 10: {                                                             // stores
                static const uint32_t ops[] = {0x28, 0x29, 0x2A, 0x2B, 0x2E};
                const uint32_t o = ops[pick(5)];
                const uint32_t off = pick(256) * 4 + (o == 0x2B ? 0 : o == 0x29 ? 2 * pick(2) : pick(4));
                return I(o, pick(6) ? base_reg : page_reg, rt, off);
            }
            case 11: return nop;
            case 14: {                                                             // GTE commands
                static const uint32_t fns[] = {0x01, 0x06, 0x0C, 0x12, 0x13, 0x28, 0x2D, 0x2E, 0x30, 0x3D};
                return cop2((rng() & 0x1FFFFC0u) | fns[pick(sizeof fns / 4)]);
            }
            case 15: {                                                             // GTE transfers
                const uint32_t n = pick(32);
                switch (pick(4)) {
                    case 0: return mfc2(rt, n);
                    case 1: return cfc2(rt, n);
                    case 2: return mtc2(rt, n);
                    default: return ctc2(rt, n);
                }
            }
            case 16: {                                                             // LWC2, SWC2
                const uint32_t base = pick(4) ? base_reg : page_reg, off = pick(256) * 4;
                return pick(2) ? lwc2(pick(32), int32_t(off), base) : swc2(pick(32), int32_t(off), base);
            }
            default: return addiu(rt, rs, int32_t(pick(200)) - 100);
        }
    };
    std::vector<uint32_t> code;
    for (int block = 0; block < 48; ++block) {
        const uint32_t n = 1 + pick(12);
        if (pick(5) == 0) {
            // A counted loop around plain instructions; its counter is r24.
            code.push_back(addiu(24, 0, int32_t(2 + pick(5))));
            const size_t top = code.size();
            for (uint32_t i = 0; i < n; ++i) code.push_back(plain());
            code.push_back(addiu(24, 24, -1));
            code.push_back(I(5, 24, 0, uint32_t(int32_t(top) - int32_t(code.size()) - 1)));  // BNE r24, r0, top
            code.push_back(plain());
            continue;
        }
        for (uint32_t i = 0; i < n; ++i) code.push_back(plain());
        const uint32_t skip = pick(4);
        switch (pick(3)) {
            case 0: code.push_back(I(4 + pick(4), reg(), reg(), skip)); break;  // BEQ, BNE, BLEZ, BGTZ
            case 1: code.push_back(I(1, reg(), pick(2), skip)); break;          // BLTZ, BGEZ
            default: break;
        }
        if (code.back() >> 26 == 1 || (code.back() >> 26 >= 4 && code.back() >> 26 <= 7)) {
            code.push_back(plain());  // delay slot
            for (uint32_t i = 0; i < skip; ++i) code.push_back(plain());
        }
    }
    code.push_back(jr(31));
    code.push_back(plain());
    return code;
}

// Random programs from seeds first..last, each run every way twice from the same registers.
void compare_random_code(uint32_t first, uint32_t last, bool gte) {
    constexpr uint32_t base_reg = 22, page_reg = 23;
    for (uint32_t seed = first; seed <= last; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const std::vector<uint32_t> code = random_code(rng, base_reg, page_reg, gte);
        // Anywhere after the first KiB of a page (which holds data, so that stores there clear the
        // code's executed-code bits); every fourth program runs uncached, through KSEG1.
        const uint32_t at = 0x00140400u + (rng() % 768) * 4;
        const uint32_t entry = (seed % 4 == 0 ? 0xA0000000u : 0x80000000u) | at;
        uint32_t regs[32];
        for (uint32_t& r : regs) r = rng();
        compare_both_ways(
            [&](CPUState& ctx) {
                poke(entry, code);
                // Devices are serviced early, in the middle of the code.
                psx_next_service_cycle = psx_cycle_count + 1 + regs[0] % 400;
                for (int r = 1; r < 32; ++r) ctx.gpr[r] = regs[r];
                ctx.gpr[base_reg] = 0x80160000u;
                ctx.gpr[page_reg] = 0x80000000u | (at & ~0xFFFu);
            },
            // Twice: the second time every line is cached and every word marked executed.
            [&](CPUState& ctx) {
                call(ctx, entry);
                for (int r = 1; r < 32; ++r)
                    if (r != base_reg && r != page_reg && r != PSX_REG_RA) ctx.gpr[r] = regs[r];
                call(ctx, entry);
            });
        if (::testing::Test::HasFailure()) break;
    }
}

TEST(Runs, RandomCodeRunsTheSameBothWays) { compare_random_code(1, 40, false); }

// The same with the GTE: commands that keep it busy for the transfers, reads, LWC2 and SWC2 after
// them, in the same block, the next segment or a block entered while it is still busy.
TEST(Runs, RandomCodeWithGteOperationsRunsTheSameEveryWay) { compare_random_code(101, 140, true); }

}  // namespace
