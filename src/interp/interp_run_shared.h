// State and code shared by the interpreter's run loop and its faster ways of running the same
// instructions: the per-instruction loop and its checks (Loop, interp/interp_run.cpp), straight-line
// runs (Run::go, interp/interp_straight.cpp), block trust and chaining (interp/interp_block_trust.cpp),
// the timed executor (Run::run_timed, interp/interp_timed.cpp) and the block executor
// (Run::run_blocks, interp/interp_block_exec.cpp). What the hot loops call is defined here, inline,
// so that every one of them keeps it inlined; the rest is declared here and defined in its file.
// Private to those files.
#pragma once
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/exceptions.h"
#include "core/machine_hooks.h"
#include "core/psx_tables.h"
#include "core/ram_store.h"
#include "core/traps.h"
#include "core/vx_assert.h"
#include "interp/blocks.h"
#include "interp/dirty_ram_interp.h"
#include "interp/interp_core.h"
#include "interp/interp_run.h"
#include "interp/jit_x64.h"

namespace vx_interp_run {

using namespace vx_interp;

// Compiled blocks, direct-mapped by entry PC (interp/interp_block_trust.cpp).
constexpr uint32_t BLOCK_SLOTS = 4096;
extern vx_interp::Block block_table[BLOCK_SLOTS];
extern uint64_t trust_period;  // the last period of trust given out (Run::chained_block)
// The link generation: moves on whenever a linked transfer's static tests may come out otherwise
// (a block built, its timing worked out or its operations threaded, a new period of trust). A
// link found under the present generation (Block::links) needs only the tests that change as the
// blocks run.
extern uint64_t link_gen;

// Builds the block at pc (interp/blocks.h) and moves the link generation on.
inline void rebuild_block(vx_interp::Block& b, uint32_t pc) {
    vx_interp::build_block(b, pc);
    ++link_gen;
}

constexpr uint32_t GUARD_INSNS = 1000000;

extern uint64_t last_poll_insns;  // g_dirty_ram_insns_run at the interpreter's last poll
extern int straight_runs_on;      // straight-line runs may be used (dirty_ram_interp_set_straight_runs)
extern int blocks_on;             // compiled blocks may be used (dirty_ram_interp_set_blocks)
extern dirty_ram_block_stats block_stats;

// The interrupt check made on the interpreter's behalf, with the exact resume PC and the site.
VX_ALWAYS_INLINE void poll_at(CPUState* ctx, uint32_t resume, int site) {
    const uint32_t saved_resume = g_dirty_safe_resume_pc;
    const int saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = resume;
    g_cosim_dirty_pump_site = site;
    psx_check_interrupts(ctx);
    g_dirty_safe_resume_pc = saved_resume;
    g_cosim_dirty_pump_site = saved_site;
}

// The boundary poll at a guest PC with a site tag. PUMP_QUIET, PUMP_PLAIN and PUMP_ON: continue at
// it (the context's PC is set to it), the first when the check had nothing to do (no guest code
// ran, only the batch was flushed), the second when the full check ran nothing but its own and the
// idle skip's bookkeeping (psx_last_check_plain); PUMP_LEAVE: leave.
// `quiet` receives the result of the quiet poll (see psx_check_interrupts_quiet_at).
enum : int { PUMP_QUIET = 0, PUMP_LEAVE = 1, PUMP_ON = 2, PUMP_PLAIN = 3 };
VX_ALWAYS_INLINE int pump_boundary(CPUState* ctx, uint32_t resume, int site, int* quiet = nullptr) {
    ctx->pc = resume;
    last_poll_insns = g_dirty_ram_insns_run;
    const int q = psx_check_interrupts_quiet_at(ctx, resume);
    if (quiet) *quiet = q;
    if (__builtin_expect(q != 0, 1)) return PUMP_QUIET;
    poll_at(ctx, resume, site);
    if (g_psx_call_bail) return PUMP_LEAVE;
    if (ctx->pc == 0 && resume != 0) {
        ++g_async_rfe_fire_count;
        ctx->pc = resume;
        return PUMP_ON;
    }
    if ((ctx->pc ^ resume) & 0x1FFFFFFFu) return PUMP_LEAVE;
    ctx->pc = resume;
    return psx_last_check_plain() ? PUMP_PLAIN : PUMP_ON;
}

// Boundary polls of chained compiled blocks counted instead of made: after a poll that found nothing
// to do, the next ones find the same as long as nothing they read can have changed (see
// psx_check_interrupts_quiet_at). The blocks keep the window open only while they run nothing but
// their own fast paths; whatever else runs closes it, and the counts are added before anything
// else polls. With the idle skip on, each poll makes the idle note's changes too (psx_quiet_run):
// they are taken one by one, and timed runs link none (their linked transfers are not looked at).
struct QuietPolls {
    uint32_t left = 0;     // polls that may still be counted, linked ones included
    uint32_t noted = 0;    // with the idle skip on: polls that may still be taken one by one
    uint32_t counted = 0;  // counted and not yet added
    uint32_t runs = 0;     // g_psx_device_runs when the window opened
    psx_quiet_run run;     // what the polls counted change beyond the counters

    // The boundary poll at resume, made once the batch and `pending` more charges are flushed, may
    // be counted (the window's own tests; with the idle skip on, its note is taken: call last,
    // when everything else lets it be counted).
    VX_ALWAYS_INLINE bool may_count(uint32_t resume, uint32_t pending) {
        return is_open() && g_psx_device_runs == runs && run.take(resume, pending);
    }
    VX_ALWAYS_INLINE bool is_open() const { return (left | noted) != 0; }
    // A poll counted (may_count): its batch flushed here (`flush`), or by the caller already.
    VX_ALWAYS_INLINE void count(bool flush) {
        if (left != 0) --left;
        else --noted;
        ++counted;
        if (flush) psx_inl_cyc_batch_flush();
        run.flushed();
    }
    // The boundary poll at resume, counted; false when it must be made.
    VX_ALWAYS_INLINE bool take(CPUState* ctx, uint32_t resume) {
        if (!may_count(resume, 0)) return false;
        ctx->pc = resume;
        last_poll_insns = g_dirty_ram_insns_run;
        count(true);
        return true;
    }
    // After a poll made at resume with the quiet poll's result q. (Inside translated code's
    // nesting the batch is unbounded and its flush may reach the next service: no window then.)
    VX_ALWAYS_INLINE void open(int q, uint32_t resume) {
        const uint32_t k = q > 1 && g_psx_cyc_bb_defer <= 0 ? uint32_t(q - 1) : 0;
        runs = g_psx_device_runs;
        left = noted = 0;
        if (k == 0) return;
        run.open(resume);
        (run.noted ? noted : left) = k;
    }
    VX_ALWAYS_INLINE void close() {
        left = noted = 0;
        if (counted) {
            psx_count_quiet_polls(counted, run);
            counted = 0;
        }
    }
};

// The report of an instruction the interpreter cannot run met after the first of a run; does not
// return.
[[noreturn]] void report_unsupported_midrun();

// Where the loop goes after an instruction's checks.
enum class Next : uint8_t {
    Go,       // on at pc
    End,      // the run ends (the context's PC is set)
    Guard,    // the instruction guard yields at pc
    Single,   // straight-line runs only: the instruction at pc runs one at a time
    Refused,  // the first instruction is not one the interpreter runs
};

// One interpreted run of the dispatch fallback: its state and the loop's checks after each
// instruction (the return address, a change of page, the instruction guard, what follows a control
// transfer). The loop for entries in the first 64 KiB ("low": every control transfer ends the run,
// loads there take effect one instruction late) and for the rest of RAM ("high": interpretation
// follows transfers onto changed pages; no load is delayed there, though one armed by low code
// before a nested call still completes on time).
template <bool kHigh, bool kInText>
struct Loop {
    // Base of the current page while it holds changed code, else an address no PC reaches, so that
    // one range test covers "another page, or the current page is not changed". Compared on the
    // full PC: a segment change counts as a page change.
    static constexpr uint32_t NO_PAGE = 0xFFFFFFFFu;

    CPUState* const ctx;
    const uint32_t ret;
    const uint32_t entry;
    uint32_t page_lo;
    uint32_t count = 0;

    Loop(CPUState* c, uint32_t pc, uint32_t return_address)
        : ctx(c),
          ret(return_address),
          entry(pc),
          page_lo(dirty_ram_is_dirty(pc & 0x1FFFFFFFu) ? (pc & ~0xFFFu) : NO_PAGE) {}

    // An instruction met that the interpreter does not run (g_unsupported_seen): as the first of
    // the run the dispatcher's last resort handles its address (false); later it stops the program.
    bool unsupported() {
        g_unsupported_seen = 0;
        if (count == 0) return false;
        g_dirty_ram_last_unsupported_pc = g_unsupported_pc;
        g_dirty_ram_last_unsupported_insn = g_unsupported_insn;
        g_dirty_ram_last_unsupported_reason = g_unsupported_reason;
        g_dirty_ram_last_unsupported_entry = entry;
        g_dirty_ram_last_unsupported_entry_ra = ctx->gpr[PSX_REG_RA];
        g_dirty_ram_last_unsupported_entry_sp = ctx->gpr[PSX_REG_SP];
        g_dirty_ram_last_unsupported_insns = count;
        ++g_dirty_ram_unsupported_midblock;
        ctx->pc = 0;
        // Leaving nothing to dispatch would end the guest as if it had finished normally: an
        // instruction the interpreter cannot run stops the program with a report instead.
        report_unsupported_midrun();
    }

    // After a sequential instruction (result 0): on at next.
    VX_ALWAYS_INLINE Next after_sequential(uint32_t next, uint32_t& pc) {
        pc = next;
        if (kInText && psx_game_text_native_ok_full(next) && interp_enter_compiled(ctx, next)) {
            ++g_dirty_ram_native_handoffs;
            return Next::End;
        }
        if (__builtin_expect(ret != 0 && next == ret, 0)) {
            dirty_ram_pump_boundary(ctx, next, PUMP_SITE_RETURN_ADDRESS);
            return Next::End;
        }
        if (__builtin_expect(next - page_lo >= 4096, 0)) {
            if (!dirty_ram_is_dirty(next & 0x1FFFFFFFu)) {
                dirty_ram_pump_boundary(ctx, next, PUMP_SITE_LEAVE_CHANGED);
                return Next::End;
            }
            page_lo = next & ~0xFFFu;
        }
        return __builtin_expect(count >= GUARD_INSNS, 0) ? Next::Guard : Next::Go;
    }

    // After a control transfer (a nonzero result): on at the context's PC, or the end. With
    // `polls` (chained compiled blocks), the boundary poll may be counted, and `quiet` tells that it
    // had nothing to do, `plain` (when given) that it ran nothing beyond its bookkeeping.
    VX_ALWAYS_INLINE Next after_transfer(uint32_t& pc, bool& quiet, QuietPolls* polls = nullptr,
                                         bool* plain = nullptr) {
        quiet = false;
        if (g_psx_call_bail) return Next::End;
        if (__builtin_expect(g_rfe_escape_pending, 0)) psx_rfe_escape_check(ctx);
        const uint32_t target = ctx->pc;
        if (target == 0) return Next::End;
        if (polls && polls->take(ctx, target)) {
            quiet = true;
        } else {
            if (polls) polls->close();
            int q = 0;
            const int pumped = pump_boundary(ctx, target, PUMP_SITE_TRANSFER, &q);
            if (pumped == PUMP_LEAVE) return Next::End;
            quiet = pumped == PUMP_QUIET;
            if (plain) *plain = pumped == PUMP_PLAIN;
            if (polls && quiet) polls->open(q, target);
        }
        if (!kHigh || target == ret || (target & 0x1FFF0000u) == 0) return Next::End;
        if (target - page_lo >= 4096) {
            if (!dirty_ram_is_dirty(target & 0x1FFFFFFFu)) return Next::End;
            page_lo = target & ~0xFFFu;
        }
        if (__builtin_expect(g_psx_overlay->is_candidate(target & 0x1FFFFFFFu), 0)) {
            if (polls) polls->close();
            if (g_psx_overlay->dispatch(ctx, target)) {
                ++g_dirty_ram_native_handoffs;
                return Next::End;
            }
        }
        if (kInText && interp_enter_compiled(ctx, target)) {
            ++g_dirty_ram_native_handoffs;
            return Next::End;
        }
        pc = target;
        if ((count & 4095) == 0) {
            // (The counted polls go on while the server has nothing it could do here.)
            if (debug_server_serves()) {
                if (polls) polls->close();
                debug_server_poll();
                debug_server_wait_if_paused();
            }
        } else if (__builtin_expect(count >= GUARD_INSNS, 0)) {
            return Next::Guard;
        }
        return Next::Go;
    }

    // A plain transfer to target (its poll made once the batch and `pending` more charges are
    // flushed) that chained compiled blocks may follow at once, with the same outcome as
    // after_transfer's: the poll can be counted, and none of the checks after it fires (nothing
    // that ran since the window opened can have changed a call bail or an RFE escape). The caller
    // makes the counted poll's changes (QuietPolls::count).
    VX_ALWAYS_INLINE bool chains_quietly(uint32_t target, QuietPolls& polls, uint32_t pending) {
        return polls.is_open() && target != ret && target - page_lo < 4096 && (count & 4095) != 0 &&
               count < GUARD_INSNS && !g_psx_overlay->is_candidate(target & 0x1FFFFFFFu) &&
               polls.may_count(target, pending);
    }

    // The checks after an instruction with result res.
    VX_ALWAYS_INLINE Next after(int res, uint32_t next, uint32_t& pc) {
        bool quiet;
        return res == 0 ? after_sequential(next, pc) : after_transfer(pc, quiet);
    }

    // A run that never leaves changed code yields to the dispatcher, which re-enters at pc.
    uint32_t guard(uint32_t pc, dirty_ram_pc_slot* slot) {
        ctx->pc = pc;
        ++g_dirty_ram_guard_yields;
        g_dirty_ram_last_unsupported_pc = pc;
        g_dirty_ram_last_unsupported_insn = ram_word(g_psx_ram, pc);
        g_dirty_ram_last_unsupported_reason = "instruction guard";
        if (slot) slot->insns += GUARD_INSNS;
        if (g_dirty_ram_insns_run - last_poll_insns > POLL_GAP_INSNS) poll_keeping_pc(ctx, PUMP_SITE_GUARD);
        return count;
    }
};

// ---- Straight-line runs ----
//
// Between two control transfers most of the per-instruction work of the one-instruction path has
// no effect, and the high loop leaves it out where the rules make that provable:
// - the loop's checks after a sequential instruction (return address, page change, instruction
//   guard) cannot fire before a pc known when the run starts (`stop`);
// - a cache line, once fetched, holds every later word of the line: a fill loads the fetched word
//   and all after it, and no guest code runs between two instructions of a run. So the tag is
//   checked at the first instruction of each line (at every instruction of uncached KSEG1);
// - executed-code bits, once set, stay set until a store clears their page; the run looks at them
//   a line at a time and marks only where one is missing;
// - while nothing is pending or hidden in the load scoreboard (`calm`), the cycle step of an
//   instruction is its one-cycle charge and nothing else; and while the batch takes charges as
//   plain increments (`room` of them), they are counted and added together before anything that
//   may look at the cycle state runs.
// Everything an instruction does beyond that is the same code as the one-instruction path: the
// core's instruction groups and the shared timing routines. Register arithmetic runs in a tight
// loop, the other groups one by one after it, the loop's checks out of line; the run restarts
// after every instruction whose loop checks are made.
//
// Once its words are marked executed and its lines cached, the code from a run's start to its
// transfer runs as a compiled block (interp/blocks.h): the same steps with the decoding, the
// per-line work and the loop's sequential checks done once per block, and blocks chained across
// plain jumps and branches as long as the boundary poll finds nothing to do. Instruction by
// instruction remains the way of a first pass, of anything a block's entry checks refuse, and of
// the rest of a block after something that may have changed what it assumes.
//
// Most blocks then run timed (Run::run_timed): with their timing worked out ahead for the
// scoreboard they are entered with, no instruction makes its own cycle step. What a timed block
// assumes is checked where it can change, not at every exit: a block is trusted for a period
// (its words, bits, cache lines, page and overlay candidates looked at once), a plain transfer
// goes straight on to a trusted block whose timing holds for the scoreboard this one leaves (the
// exits' numbers are compared) and whose cycles fit before the next device service, and the
// boundary poll it stands for is counted. The cycle count and the instruction counts stay in
// locals until something else must see them, and the value an instruction writes to a register
// stays in a host register for the next one, which reads it from there (Run::thread_timed). On
// x86-64 hosts the timed blocks' operations run as generated host code (interp/jit_x64.h), which
// keeps run_timed's state and hands back to its handlers at any operation it leaves to them.

// A load or store at a reaches a device: outside RAM and the scratchpad, in any segment.
VX_ALWAYS_INLINE bool reaches_device(uint32_t a) {
    return (a & PSX_NOT_RAM_BITS) != 0 && (a & PSX_PHYS_MASK & ~(PSX_SCRATCH_SIZE - 1)) != PSX_SCRATCH_BASE;
}

// The address of the load or store o with the registers r.
VX_ALWAYS_INLINE uint32_t access_address(const vx_interp::BlockOp& o, const uint32_t* r) {
    return r[o.d.rs] + vx_interp::access_offset(o.d);
}

// The first pc at which the loop's checks after a sequential instruction may fire.
VX_ALWAYS_INLINE uint32_t run_stop(uint32_t pc, uint32_t page_lo, uint32_t ret, uint32_t count) {
    uint32_t stop = page_lo + 4096;
    if (ret != 0 && ((ret - pc) & 3) == 0 && ret - pc - 4 < stop - pc - 4) stop = ret;
    const uint32_t budget = count < GUARD_INSNS ? GUARD_INSNS - count : 1;
    if (budget < (stop - pc) / 4) stop = pc + 4 * budget;
    return stop;
}

// Every word from pc to the end of its cache line has its executed-code bit.
VX_ALWAYS_INLINE bool line_marked(uint32_t pc) {
    const uint32_t off = pc & 0x1FFFFCu, bit = (off >> 2) & 31;
    const uint32_t rest_of_line = (0xFu >> (bit & 3)) << bit;
    return (g_dirty_ram_exec_pc_bitmap[off >> 7] & rest_of_line) == rest_of_line;
}

// The same for pc at the first word of its line.
VX_ALWAYS_INLINE bool whole_line_marked(uint32_t pc) {
    const uint32_t off = pc & 0x1FFFFCu;
    return ((g_dirty_ram_exec_pc_bitmap[off >> 7] >> ((off >> 2) & 31)) & 0xFu) == 0xFu;
}

// The instructions of the core's last group (the multiplier's results, the coprocessors), with the
// shared cycle step: they are rare enough for the one-instruction path's way.
int exec_other_with_step(CPUState* ctx, uint32_t pc, const vx_interp::DecodedOp& d);

// The register arithmetic and the conditional branches of compiled blocks, listed once for both
// ways of running them (Run::run_timed, Run::run_blocks): D(name, value) for a result in rd,
// T(name, value) for one in rt, B(name, condition) for a branch; RS and RT are the operands.
#define BLOCK_ALU_OPS(D, T)                                                       \
    D(sll, RT << op->imm) D(srl, RT >> op->imm) D(sra, uint32_t(int32_t(RT) >> op->imm)) \
    D(sllv, RT << (RS & 31)) D(srlv, RT >> (RS & 31)) D(srav, uint32_t(int32_t(RT) >> (RS & 31))) \
    D(addu, RS + RT) D(subu, RS - RT) D(and_, RS & RT) D(or_, RS | RT) D(xor_, RS ^ RT)     \
    D(nor, ~(RS | RT)) D(slt, uint32_t(int32_t(RS) < int32_t(RT))) D(sltu, uint32_t(RS < RT))  \
    T(addiu, RS + op->imm) T(slti, uint32_t(int32_t(RS) < int32_t(op->imm)))                \
    T(sltiu, uint32_t(RS < op->imm)) T(andi, RS & op->imm) T(ori, RS | op->imm)             \
    T(xori, RS ^ op->imm) T(lui, op->imm)
#define BLOCK_BRANCHES(B)                                                                   \
    B(beq, RS == RT) B(bne, RS != RT) B(blez, int32_t(RS) <= 0) B(bgtz, int32_t(RS) > 0)    \
    B(bltz, int32_t(RS) < 0) B(bgez, int32_t(RS) >= 0)

// A straight-line run: what it knows, and the core's policy for the instructions it runs. Its
// out-of-line members live in the file of their concern (listed at the top).
template <bool kHigh, bool kInText>
class Run {
public:
    using L = Loop<kHigh, kInText>;

    // Straight-line runs exist only above the first 64 KiB and outside the game text (start):
    // only that loop builds them.
    static constexpr bool kRuns = kHigh && !kInText;

    // (Re)starts at pc; false when the one-instruction path must be taken.
    VX_ALWAYS_INLINE bool start(CPUState* ctx, uint32_t pc, const L& loop) {
        if (!kRuns || !straight_runs_on || loop.page_lo == L::NO_PAGE || pc - loop.page_lo >= 4096 ||
            delayed_load.armed || g_ls_replay_active)
            return false;
        stop = run_stop(pc, loop.page_lo, loop.ret, loop.count);
        clears = g_dirty_ram_exec_clears;
        room = psx_inl_cyc_charge_room();
        line_mask = pc > 0x9FFFFFFFu ? 0 : 0xCu;
        calm = vx_interp::scoreboard_calm(ctx);
        line = attention = true;
        return true;
    }

    // Runs from pc. Returns Single with pc next to run one instruction at a time, or the loop's
    // End or Guard; the instructions are counted and the loop's checks made.
    __attribute__((noinline)) Next go(L& loop, uint32_t& pc_io);

    // ---- compiled blocks ----

    // The block at pc when it may run now (a run starts at pc), else null. The blocks' words are
    // compared with RAM again from here on.
    VX_ALWAYS_INLINE vx_interp::Block* enter_block(uint32_t pc, const L& loop) {
        if (!blocks_on || (g_ws_interp_sites_armed | g_pgxp_active) || g_psx_icache_active < 0 ||
            psx_inl_cyc_special())
            return nullptr;
        distrust();
        return chained_block(pc, loop);
    }

    // A new period of trust (see chained_block).
    VX_ALWAYS_INLINE void distrust() {
        trusted = ++trust_period;
        ++link_gen;
        trusted_clears = g_dirty_ram_exec_clears;
        trusted_runs = g_psx_device_runs;
        trusted_fills = g_psx_icache_fills;
    }

    // The same after a chained transfer, which cannot have armed a hook, switched the cache
    // model or taken charges off the plain batch.
    //
    // A block entered once in the present period of trust is entered again with the instruction
    // guard's test alone: the period ends whenever RAM may have changed unseen (a device run, a
    // store that clears executed-code bits, a store or an I/O access outside the blocks' fast
    // paths, a new start of the blocks) and whenever an instruction-cache line was filled; the
    // return address and the cache's switch stay as they were. The stores the blocks make
    // themselves never land on an entered block's page: its words have their executed-code bits,
    // so its page is watched, and the fast path stores only to pages nothing watches.
    VX_ALWAYS_INLINE vx_interp::Block* chained_block(uint32_t pc, const L& loop) {
        if (__builtin_expect((g_dirty_ram_exec_clears != trusted_clears) | (g_psx_device_runs != trusted_runs) |
                                 (g_psx_icache_fills != trusted_fills),
                             0))
            distrust();
        vx_interp::Block& b = block_table[(pc >> 2) & (BLOCK_SLOTS - 1)];
        if (__builtin_expect(b.pc == pc && b.trusted == trusted, 1))
            return loop.count + b.n < GUARD_INSNS ? &b : nullptr;
        if (b.pc == pc && b.unmarked == trusted && b.unmarked_stores == g_guest_store_count)
            return loop.count + b.n < GUARD_INSNS ? &b : nullptr;
        const int ic = g_psx_icache_active;
        if (ic > 0 && pc > 0x9FFFFFFFu) return nullptr;
        if (trusted == beside.to && b.pc == pc && stays_unmarked(b))
            return loop.count + b.n < GUARD_INSNS ? &b : nullptr;
        if (__builtin_expect(b.pc != pc || !block_words_current(b), 0)) rebuild_block(b, pc);
        if (b.extend_at != 0 && vx_interp::run_and_cached(b.extend_at)) rebuild_block(b, pc);
        if (b.n == 0 || loop.count + b.n >= GUARD_INSNS || loop.ret - pc - 4 < b.seq_bytes || pc == loop.ret)
            return nullptr;
        if (!block_run_and_cached(b, ic)) {
            // Words that lost their executed-code bits to a store into their page (data beside the
            // code), with every line still cached: the block runs marking the words it reaches, as
            // instruction by instruction would, without being trusted.
            if (b.marked_clears != g_dirty_ram_exec_clears && runs_unmarked(b, ic)) {
                b.marked_clears = g_dirty_ram_exec_clears;
                ran_unmarked(b);
                return &b;
            }
            // Code joined on that lost its bits or its cache lines: the block without it.
            if (b.segments == 1) return nullptr;
            shrink_block(b, pc);
            if (b.n == 0 || loop.ret - pc - 4 < b.seq_bytes || !block_run_and_cached(b, ic)) return nullptr;
        }
        if (!stays_put(b, loop.page_lo)) return nullptr;
        b.trusted = trusted;
        return &b;
    }

    // Builds b again without the code it joined on, which lost its executed-code bits or its cache
    // lines. When only lines were lost, it is not joined on again while these words stand: lines
    // that come and go (code larger than the cache) would rebuild the block at every turn, and its
    // next segment runs as a block of its own all the same. Bits come back for good once the code
    // runs again. (Out of line: it is rare, and chained_block is inlined into the hot loops.)
    __attribute__((noinline)) static void shrink_block(vx_interp::Block& b, uint32_t pc);

    // What a linked transfer or a segment falling through does not look at again while the period
    // lasts: the block lies above the first 64 KiB on a changed page, and no overlay function is
    // compiled for it or for a segment's start (loading one needs a dispatch or a device run, and
    // both end the period). A block on the loop's current page (`page_lo`, Loop::page_lo) lies on a
    // changed page as the loop found it: the loop looks the flag up again only at a change of page,
    // and instruction by instruction would run the block's code on that finding.
    VX_ALWAYS_INLINE static bool stays_put(const vx_interp::Block& b, uint32_t page_lo = L::NO_PAGE) {
        const uint32_t phys = b.pc & 0x1FFFFFFFu;
        if ((phys & 0x1FFF0000u) == 0) return false;
        if (b.pc - page_lo >= 4096 && !dirty_ram_is_dirty(phys)) return false;
        if (!g_psx_overlay->has_candidates()) return true;
        if (g_psx_overlay->is_candidate(phys)) return false;
        for (uint32_t i = 0; i + 1 < b.segments; ++i)
            if (g_psx_overlay->is_candidate(b.ops[b.segment_end[i]].pc & 0x1FFFFFFFu)) return false;
        return true;
    }

    // After something inside b that may have changed what it assumes (a device run, an I/O access,
    // a store that cleared executed-code bits): the rest of b may still run as a block when an
    // entry would take it as things now stand (the loop's checks cannot fire in it: its count,
    // return address and page did not change). Nothing is trusted anew. (`page_lo`: as for stays_put.)
    VX_ALWAYS_INLINE static bool still_holds(vx_interp::Block& b, uint32_t page_lo) {
        const int ic = g_psx_icache_active;
        return blocks_may_go_on(b, ic) && vx_interp::block_words_current(b) && block_run_and_cached(b, ic) &&
               stays_put(b, page_lo);
    }

    // What still_holds and still_holds_unmarked ask first: blocks run at all as things now stand
    // (no hook armed, a cache model they follow, plain charges) and b lies where the model lets one.
    VX_ALWAYS_INLINE static bool blocks_may_go_on(const vx_interp::Block& b, int ic) {
        return blocks_on && !(g_ws_interp_sites_armed | g_pgxp_active) && ic >= 0 && !psx_inl_cyc_special() &&
               !(ic > 0 && b.pc > 0x9FFFFFFFu);
    }

    // still_holds for the rest of b run marking its words (k_mark of run_blocks): the same tests
    // without the executed-code bits. A caller that began a period of trust just before may note
    // it (note_unmarked). (Out of line: it follows a store into the block's page.)
    __attribute__((noinline)) static bool still_holds_unmarked(vx_interp::Block& b) {
        const int ic = g_psx_icache_active;
        return blocks_may_go_on(b, ic) && vx_interp::block_words_current(b) && runs_unmarked(b, ic);
    }

    // Notes that b, found by still_holds_unmarked just after a new period of trust began, may be
    // entered marking again in this period while no store is made (chained_block): its
    // return-address and guard tests hold for the whole run.
    VX_ALWAYS_INLINE void note_unmarked(vx_interp::Block& b) const {
        b.unmarked = trusted;
        b.unmarked_stores = g_guest_store_count;
        ran_unmarked(b);
    }

    // Notes that b, its words current, runs marking in this period (stays_unmarked).
    VX_ALWAYS_INLINE void ran_unmarked(vx_interp::Block& b) const {
        b.ran_unmarked = trusted;
        b.ran_unmarked_stores = g_guest_store_count;
    }

    // A word store at RAM address a lands on one of b's words (in any mirror of RAM).
    static bool store_hits(const vx_interp::Block& b, uint32_t a) { return ((a - b.pc) & 0x1FFFFCu) < 4u * b.n; }

    // A word store at a of value v made by b (run_blocks), into a page that only its executed-code
    // bits watch (psx_ram_store_beside_code) and outside b's own words (the rest of b would run
    // stale words): the store and the bits' clear, the end of the period of trust, and b noted to
    // run on marking. The blocks that ran marking in the period it ends may be entered marking in
    // the next one (stays_unmarked). False: nothing was done, the full path makes the store. (Out
    // of line: the store's handler stays as it was.)
    __attribute__((noinline)) bool store_beside_code(vx_interp::Block& b, uint32_t a, uint32_t v) {
        if (store_hits(b, a) || !psx_ram_store_beside_code<4>(a, v)) return false;
        clears = g_dirty_ram_exec_clears;
        beside = {trusted, g_guest_store_count - 1, a, 0};
        distrust();
        beside.to = trusted;
        note_unmarked(b);
        return true;
    }

    // b ran marking in the period that the store beside code which began the present one ended
    // (store_beside_code; the caller tests that no other period began since), with no store
    // between then and that one, which missed its words: its words are current and the tests of
    // its entry hold as they did. It may run marking once in this period (a second entry finds its
    // bits set, or not, as chained_block looks). (Out of line: chained_block is inlined into the
    // hot loops.)
    __attribute__((noinline)) bool stays_unmarked(vx_interp::Block& b) const {
        assert(trusted == beside.to);
        if (b.ran_unmarked != beside.from || b.ran_unmarked_stores != beside.stores ||
            g_guest_store_count != beside.stores + 1 || store_hits(b, beside.at))
            return false;
        assert(vx_interp::block_words_current(b));
        b.marked_clears = g_dirty_ram_exec_clears;
        ran_unmarked(b);
        return true;
    }

    // A block whose words are current may run marking its executed-code bits: its fetch points all
    // hit (with the cache's model on) and it stays put. (Out of line: rare, and chained_block is
    // inlined into the hot loops.)
    __attribute__((noinline)) static bool runs_unmarked(vx_interp::Block& b, int ic) {
        if (ic > 0 && b.checked_fills != g_psx_icache_fills) {
            if (!block_cached(b)) return false;
            b.checked_fills = g_psx_icache_fills;
        }
        return stays_put(b);
    }

    // The block's first load or store comes within the operations generated code must run for
    // its code to be made (JIT_MIN_OPS) and reaches a device with the registers of this entry (no
    // operation before it touches its base register): its code would hand over there at every
    // entry, at a cost the threaded way does not have (a poll a branch or two into the block).
    // (Out of line: it comes with a compile.)
    __attribute__((noinline)) static bool device_access_early(const vx_interp::Block& b, const uint32_t* r) {
        for (uint32_t k = 0; k <= b.last && k < vx_interp::JIT_MIN_OPS; ++k) {
            const vx_interp::BlockOp& o = b.ops[k];
            if (o.addressed) return !vx_interp::base_set_before(b, k) && reaches_device(access_address(o, r));
        }
        return false;
    }

    // The block's first load or store reaches outside RAM (a device poll, most often): its timed
    // path would leave there after a few instructions, and the hand-over back (the timing replayed
    // up to it) costs more than stepping them, so the block runs stepped from its entry, as
    // leaving would go on. (Block::probe: an access whose address the entry's registers give. One
    // after the block's first operation counts only at a device: the scratchpad holds the guest's
    // working data, which a block reaches after a stretch well worth running timed.)
    VX_ALWAYS_INLINE static bool first_access_outside_ram(const vx_interp::Block& b, const uint32_t* r) {
        const uint32_t a = r[b.probe_rs] + b.probe_offset;
        if ((a & PSX_NOT_RAM_BITS) == 0) return false;
        return b.probe == 0 || reaches_device(a);
    }

    // chained_block for a block a timed transfer goes to, built and not yet trusted in this period:
    // trusts it when chained_block would as the block stands, without building it again (false
    // where chained_block would build it or refuse it, which the transfer then leaves to the way
    // out). Nothing of the period's counters moved since it began: run_timed runs nothing that
    // moves them. The instruction guard cannot fire: run_timed keeps the count below it by a
    // whole block.
    __attribute__((noinline)) bool retrust(vx_interp::Block& b, const L& loop);

    // What retrust and enters_unmarked both ask of a block entered by a timed transfer, as
    // chained_block does: code as it was built, not to be built longer, and clear of the loop's
    // return address.
    static bool entry_holds(const vx_interp::Block& b, const L& loop);

    // b is noted to run marking in this period, or may run so again after a store beside code
    // (stays_unmarked).
    bool marks_again(vx_interp::Block& b) const {
        return (b.unmarked == trusted && b.unmarked_stores == g_guest_store_count) ||
               (trusted == beside.to && stays_unmarked(b));
    }

    // chained_block's tests of a block with bits missing, for a timed transfer to b: true when it
    // may run marking them (as chained_block, without building it again).
    __attribute__((noinline)) bool enters_unmarked(vx_interp::Block& b, const L& loop);

    // Marks the words from `from` up to `to` (not included) executed.
    __attribute__((noinline)) static void mark_words(uint32_t from, uint32_t to);

    // A linked transfer's static tests, for a transfer from op (of b) to target whose link is not
    // current: the target's block, trusted in this period (retrust), worked out for the scoreboard
    // op's segment leaves; the link is then set to it, and armed for generated code when
    // `for_jit` (jit_arm_link). Null when the transfer is not to be linked. The transfers of a run
    // that may run blocks marking (`marking`: run_timed<true>) go on as well to a block with bits
    // missing that may run marking them (enters_unmarked), without a link.
    // (A failed attempt leaves only a trust the way out would have given.)
    __attribute__((noinline)) vx_interp::Block* relink(vx_interp::Block& b, const vx_interp::BlockOp& op,
                                                       uint32_t target, const L& loop, bool for_jit,
                                                       bool marking = false);
    // The same for generated code (JitFrame::relink), with the run and its loop in the frame.
    static vx_interp::Block* relink_from_jit(vx_interp::JitFrame* f, vx_interp::Block* b, const vx_interp::BlockOp* op,
                                             uint32_t target) {
        return static_cast<Run*>(f->run)->relink(*b, *op, target, *static_cast<const L*>(f->loop), true);
    }

    // The block's executed-code bits all set and its fetch points all hits (with the cache's model
    // on), looked at again only when bits were cleared or lines filled since they last held.
    VX_ALWAYS_INLINE static bool block_run_and_cached(vx_interp::Block& b, int ic) {
        if (__builtin_expect(b.checked_clears != g_dirty_ram_exec_clears, 0)) {
            if (!block_executed(b)) return false;
            b.checked_clears = g_dirty_ram_exec_clears;
        }
        if (ic > 0 && __builtin_expect(b.checked_fills != g_psx_icache_fills, 0)) {
            if (!block_cached(b)) return false;
            b.checked_fills = g_psx_icache_fills;
        }
        return true;
    }

    // The switches under which a block with its timing worked out ahead may run without calling
    // out: RAM loads go the inline path with the load-latency model on and no poll-proof cycles,
    // byte loads read RAM directly, and the stores go to the bus's own RAM store, which nothing
    // observes. Only code outside the blocks' own paths can change any of them.
    VX_ALWAYS_INLINE static bool timed_paths_on(const CPUState* ctx) {
        return psx_inl_load_delay_on() &&
               psx_reads_unobserved() &&
               g_dma_exec_depth <= 0 && ctx->write_word == psx_write_word && ctx->write_half == psx_write_half &&
               ctx->write_byte == psx_write_byte && psx_ram_stores_unobserved<4>() && psx_poll_proof_cycles() == 0;
    }

    // A block runs timed from an empty batch (the first block after instructions run one at a
    // time goes stepped to its end, whose poll empties the batch). Its timing worked out ahead
    // then holds when the batch takes its one-cycle charges up to the first flush as plain
    // increments and no charge of it reaches the next device service.
    VX_ALWAYS_INLINE static bool timing_fits(const vx_interp::BlockTiming& t) {
        return g_psx_cyc_batch == 0 && t.need < psx_next_service_cycle - psx_cycle_count;
    }

    // A GTE write or command in a timed block, with nothing waiting for the GTE: the core's
    // operation without its wait and its scoreboard entry (the block's timing has both). Reads
    // have their own handler (gte_read).
    __attribute__((noinline)) static void gte_operation(CPUState* ctx, const vx_interp::DecodedOp& d);

    // How run_timed ended.
    enum class TimedEnd : uint8_t {
        Leave,     // op, an instruction of b, leaves the timed path: b goes on from it stepped
        Seq,       // b ran to its end without a transfer
        Transfer,  // b ran to its end: its transfer t is to be made
    };

    // Gives each operation of b its timed code. The value an operation writes to a register stays
    // in a host register (`acc` of run_timed) until the next one writes; an arithmetic operation or
    // conditional branch that reads the register written by the operation before it takes the
    // value from there, so a chain of dependent instructions does not wait at each step for its
    // result to come back from the context. Only operations run one after the other in the array
    // pass it on: a block's first operation never takes it. An arithmetic operation whose register
    // the next one overwrites, reading it (if at all) from `acc`, leaves its value in `acc` alone
    // (alu_acc): nothing between the two can look at the register.
    // The arithmetic tables are indexed by where the operands come from (AluFrom), then by handler.
    enum AluFrom : uint32_t { FROM_REGS, FROM_ACC_RS, FROM_ACC_RT, ALU_FROM_COUNT };
    // (Inline: run_timed, its one caller, is in the same file.)
    VX_ALWAYS_INLINE static void thread_timed(vx_interp::Block& b, const void* const* timed,
                                              const void* const* const* alu, const void* const* const* alu_acc,
                                              const void* const* branch_rs, const void* const* branch_rt);

    // Runs b, whose timing holds (timing_fits for the present scoreboard), and the timed blocks it
    // links to. A plain transfer goes straight on to its target's block when that block is trusted
    // in this period (a block built and not yet trusted is looked at there: retrust), the
    // transfer's poll may be counted (the poll's batch flush taking the block's last charges), the
    // block was worked out for the scoreboard this one leaves, and its cycles fit before the next
    // service. The cycle state and the counts live in locals meanwhile and are written back before
    // the return, which leaves everything as the stepped way would have (for Leave: up to op, with
    // its timing replayed; for Seq and Transfer: after the block). kMarking: b is not trusted in
    // this period and runs marking its executed-code bits (the run goes on to other such blocks,
    // and to trusted ones); the plain runs carry no test of it.
    // (Global common subexpressions make the compiler keep addresses across the handlers' jumps
    // and spill the handlers' state around them: left out here, as for any threaded interpreter.)
    template <bool kMarking>
    __attribute__((noinline, optimize("no-gcse"))) TimedEnd run_timed(L& loop, vx_interp::Block*& b_io,
                                                                      const vx_interp::BlockOp*& op_io,
                                                                      Transfer& t_io, QuietPolls& polls,
                                                                      uint32_t& pc_io);

    // Runs compiled blocks from b (entered at pc), with the same effects as instruction by
    // instruction, chaining from block to block across plain jumps and branches. Returns the loop's
    // next step: Go with pc set when instruction by instruction goes on there (the run's state
    // started at pc, or at an instruction boundary inside a block), else End, Guard or Single.
    //
    // A block runs one of two ways. With its timing worked out ahead for the scoreboard it is
    // entered with (blocks.h), its handlers (the table k_timed, labels ending in _t) do the
    // instructions' work alone: each timed load adds its charges to the counter as its access
    // would, and the block's end makes the rest. Otherwise each instruction makes its own step:
    // the step's fast case (a calm scoreboard, room in the batch) works on copies of the run's state
    // kept in registers, written back around anything that uses the run's own; every handler with a
    // step has two labels, the step and its body, where the step's other cases (slow_step) go on. A
    // timed block goes over to the stepped way at the first instruction that leaves its timed path
    // (`leave_timed`), with the timing replayed up to that instruction.
    __attribute__((noinline)) Next run_blocks(L& loop, vx_interp::Block* b, uint32_t& pc);

    // A cycle step out of the fast case (the scoreboard not calm, or no room left in the batch).
    // False when the devices ran meanwhile.
    __attribute__((noinline)) bool step_out_of_room(CPUState* ctx, const vx_interp::DecodedOp& d, uint32_t runs);

    // A plain instruction through the core's groups (exec), out of the block's code.
    __attribute__((noinline)) int exec_outside(CPUState* ctx, uint32_t pc, const vx_interp::DecodedOp& d);

    // ---- the core's policy ----
    static bool ws_armed() { return g_ws_interp_sites_armed != 0; }
    static bool pgxp_on() { return g_pgxp_active != 0; }

    // Timed loads with the run's instruction step (the shared psx_inl_scoreboard_step otherwise).
    VX_ALWAYS_INLINE uint32_t load_word(CPUState* ctx, uint32_t a, uint32_t rt, const vx_interp::DecodedOp& d) {
        return psx_inl_cyc_load_word_by(ctx, a, rt, 1u << d.rs,
                                        [&]() __attribute__((always_inline)) { stall_step(ctx, d); });
    }
    VX_ALWAYS_INLINE uint32_t load_half(CPUState* ctx, uint32_t a, uint32_t rt, const vx_interp::DecodedOp& d) {
        return psx_inl_cyc_load_half_by(ctx, a, rt, 1u << d.rs,
                                        [&]() __attribute__((always_inline)) { stall_step(ctx, d); });
    }

private:
    // The loop's checks after the instruction at pc, and the restart of the run.
    __attribute__((noinline)) Next checks(L& loop, int res, uint32_t next, uint32_t& pc);

    // Adds the taken charges to the batch and the run instructions to the count: before anything
    // that may look at either.
    VX_ALWAYS_INLINE void flush() {
        psx_inl_cyc_take_charges(charges);
        room -= charges;
        charges = 0;
        g_dirty_ram_insns_run += uncounted;
        uncounted = 0;
    }

    // flush() and a poll's batch flush together, in plain mode: the charges taken and the batch go
    // to the counter.
    VX_ALWAYS_INLINE void flush_to_counter() {
        const uint32_t sum = g_psx_cyc_batch + charges;
        charges = 0;
        if (sum == 0) return;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        psx_cycle_count += sum;
        if (PSX_UNLIKELY(psx_cycle_count >= psx_next_service_cycle)) psx_devices_service_to_now();
    }

    // Fetch bookkeeping of the instruction at pc: the cache tag at the first word of a line (every
    // word of uncached code) and the executed-code bit while one of the line is missing.
    VX_ALWAYS_INLINE void begin(CPUState* ctx, uint32_t pc) {
        if (__builtin_expect(!attention && (pc & line_mask) != 0, 1)) return;
        if (line || (pc & line_mask) == 0) {
            line = false;
            const int ic = g_psx_icache_active;
            if (ic < 0 || (ic > 0 && g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc)) {
                flush();
                icache_fetch(ctx, pc);
                room = psx_inl_cyc_charge_room();
            }
            marking = !line_marked(pc);
        }
        if (marking) mark_executed(pc);
        attention = marking;
    }

    // One instruction that is not a transfer and not F_SINGLE, after begin(); result as the core's.
    VX_ALWAYS_INLINE int exec(CPUState* ctx, uint32_t pc, const vx_interp::DecodedOp& d) {
        const uint8_t flags = d.flags;
        if (is_arith(flags)) {
            step(ctx, d);
            ++uncounted;
            if (__builtin_expect(ws_armed(), 0) && (flags & F_BACKDROP_CANDIDATE) && backdrop_precheck(ctx, pc, d.word))
                return 0;
            arith<Run>(ctx, pc, d);
            return 0;
        }
        flush();
        int res;
        if (is_load(d)) {
            res = exec_load(ctx, pc, d, *this);
            calm = false;
        } else if (is_store(d)) {
            step_now(ctx, d);
            res = exec_store<Run>(ctx, pc, d);
        } else {
            res = exec_other_with_step(ctx, pc, d);
            calm = false;
        }
        room = psx_inl_cyc_charge_room();  // what ran may have moved the batch
        if (g_dirty_ram_exec_clears != clears) {
            clears = g_dirty_ram_exec_clears;
            line = attention = true;
        }
        ++g_dirty_ram_insns_run;
        return res;
    }

    // A branch or jump with its delay slot; result as the core's.
    VX_ALWAYS_INLINE int transfer(CPUState* ctx, uint32_t pc, const vx_interp::DecodedOp& d, uint32_t* next) {
        g_unsupported_seen = 0;
        begin(ctx, pc);
        step(ctx, d);
        Transfer t;
        if (!plan_transfer<Run>(ctx, pc, d, t)) {
            flush();
            return 1;
        }
        const uint32_t slot_pc = pc + 4;
        const uint32_t w = ram_word(g_psx_ram, slot_pc);
        const vx_interp::DecodedOp& sd = decoded_op(w, slot_pc);
        if (sd.flags & (F_SINGLE | F_CONTROL)) {
            flush();
            exec_delay_slot(ctx, slot_pc);
        } else {
            begin(ctx, slot_pc);
            exec(ctx, slot_pc, sd);
        }
        flush();
        return finish_transfer(ctx, pc, t, next);
    }

    // psx_inl_cyc_step, with the touched registers listed in the decoded word; its charge is taken.
    VX_ALWAYS_INLINE void step(CPUState* ctx, const vx_interp::DecodedOp& d) {
        if (!calm && !scoreboard_step(ctx, d, calm)) return;
        if (charges < room) {
            ++charges;
        } else {
            flush();
            psx_inl_cyc_charge1_counted(room);
        }
    }
    // The same with the charge made at once (nothing may be left taken).
    VX_ALWAYS_INLINE void step_now(CPUState* ctx, const vx_interp::DecodedOp& d) {
        if (calm || scoreboard_step(ctx, d, calm)) psx_inl_cyc_charge1_counted(room);
    }

    // The scoreboard part of psx_inl_cyc_step while it is not calm; true when the instruction's
    // cycle is charged (not hidden under an outstanding load). Notes when the scoreboard becomes
    // calm. (The charge may follow the update: nothing that a charge can run looks at it.)
    VX_ALWAYS_INLINE static bool scoreboard_step(CPUState* ctx, const vx_interp::DecodedOp& d, bool& calm) {
        uint32_t p;
        const bool charged = vx_interp::step_part(ctx, d, p);
        if (p == 32) calm = vx_interp::scoreboard_calm(ctx);
        return charged;
    }

    // psx_inl_scoreboard_step: the hidden cycle or the charge, and the touched registers' stalls.
    VX_ALWAYS_INLINE void stall_step(CPUState* ctx, const vx_interp::DecodedOp& d) {
        if (calm || vx_interp::stall_part(ctx, d)) psx_inl_cyc_charge1_counted(room);
    }

    // The last store beside code (store_beside_code): the period of trust it ended and the one it
    // began, g_guest_store_count before it, and its address.
    struct Beside {
        uint64_t from = 0, stores = 0;
        uint32_t at = 0;
        uint64_t to = 0;
    } beside;
    uint32_t stop = 0;       // next == stop: the loop's checks are due
    uint64_t trusted = 0;    // the present period of trust of the blocks' words (chained_block)
    // g_dirty_ram_exec_clears, g_psx_device_runs and g_psx_icache_fills as it began
    uint32_t trusted_clears = 0, trusted_runs = 0, trusted_fills = 0;
    uint32_t clears = 0;     // executed-code clears seen
    uint32_t room = 0;       // one-cycle charges the batch takes as plain increments
    uint32_t charges = 0;    // of those, taken and not yet added to the batch
    uint32_t uncounted = 0;  // arithmetic instructions run, not yet added to g_dirty_ram_insns_run
    uint32_t line_mask = 0;  // 0xC for cached code; 0 in uncached KSEG1, where every fetch misses
    uint32_t mark_from = 0;  // run_timed: the first word a block running marking has not marked
    bool calm = false;       // nothing pending or hidden in the scoreboard
    bool line = true;        // the next instruction looks at its cache line whatever its position
    bool marking = false;    // an executed-code bit of the current line is missing
    bool attention = true;   // line or marking: begin() has work beyond the line-start test
};

}  // namespace vx_interp_run
