// The run policy of the dispatch fallback: how one interpreted run proceeds from its entry until
// control can go back to the dispatcher or to translated code. The loop's checks after each
// instruction (return address, page change, instruction guard, what follows a transfer), the
// interrupt polls that stand in for translated code's block-end checks, and the two faster ways
// of running the same instructions with the same effects: straight-line runs and the compiled
// blocks chained inside them. The decision of what runs where is interp/dirty_ram_interp.cpp.
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/dma.h"
#include "core/exceptions.h"
#include "core/psx_tables.h"
#include "core/ram_store.h"
#include "core/traps.h"
#include "interp/blocks.h"
#include "interp/dirty_ram_interp.h"
#include "interp/interp_core.h"
#include "interp/interp_run.h"
#include "interp/jit_x64.h"
#include "overlay/overlay_loader.h"

using namespace vx_interp;

namespace {

// Compiled blocks, direct-mapped by entry PC.
constexpr uint32_t BLOCK_SLOTS = 4096;
vx_interp::Block s_blocks[BLOCK_SLOTS];
uint64_t s_block_trust = 0;  // the last period of trust given out (Run::chained_block)
// The link generation: moves on whenever a linked transfer's static tests may come out otherwise
// (a block built, its timing worked out or its operations threaded, a new period of trust). A
// link found under the present generation (Block::links) needs only the tests that change as the
// blocks run.
uint64_t s_link_gen = 1;

// Builds the block at pc (interp/blocks.h) and moves the link generation on.
void rebuild_block(vx_interp::Block& b, uint32_t pc) {
    vx_interp::build_block(b, pc);
    ++s_link_gen;
}

constexpr uint32_t GUARD_INSNS = 1000000;

uint64_t s_last_dirty_irq_pump_insns = 0;  // g_dirty_ram_insns_run at the interpreter's last poll
int s_straight_runs = 1;
int s_blocks_on = 1;
dirty_ram_block_stats s_block_stats = {};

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
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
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
// else polls.
struct QuietPolls {
    uint32_t left = 0;     // polls that may still be counted
    uint32_t counted = 0;  // counted and not yet added
    uint32_t runs = 0;     // g_psx_device_runs when the window opened

    // The boundary poll at resume, counted; false when it must be made.
    VX_ALWAYS_INLINE bool take(CPUState* ctx, uint32_t resume) {
        if (left == 0 || g_psx_device_runs != runs) return false;
        --left;
        ++counted;
        ctx->pc = resume;
        s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
        psx_inl_cyc_batch_flush();
        return true;
    }
    // After a made poll with the quiet poll's result q. (Inside translated code's nesting the
    // batch is unbounded and its flush may reach the next service: no window then.)
    VX_ALWAYS_INLINE void open(int q) {
        left = q > 1 && g_psx_cyc_bb_defer <= 0 ? uint32_t(q - 1) : 0;
        runs = g_psx_device_runs;
    }
    VX_ALWAYS_INLINE void close() {
        left = 0;
        if (counted) {
            psx_count_quiet_polls(counted);
            counted = 0;
        }
    }
};

[[noreturn]] void report_unsupported_midrun() {
    char text[256];
    std::snprintf(text, sizeof text,
                  "interpreter: unsupported instruction 0x%08X at PC=0x%08X (%s) after %u instructions from "
                  "entry 0x%08X",
                  g_dirty_ram_last_unsupported_insn, g_dirty_ram_last_unsupported_pc,
                  g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "?",
                  g_dirty_ram_last_unsupported_insns, g_dirty_ram_last_unsupported_entry);
    trap_crash(text);
    std::exit(1);
}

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
            dirty_ram_pump_boundary(ctx, next, 2);
            return Next::End;
        }
        if (__builtin_expect(next - page_lo >= 4096, 0)) {
            if (!dirty_ram_is_dirty(next & 0x1FFFFFFFu)) {
                dirty_ram_pump_boundary(ctx, next, 3);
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
            const int pumped = pump_boundary(ctx, target, 1, &q);
            if (pumped == PUMP_LEAVE) return Next::End;
            quiet = pumped == PUMP_QUIET;
            if (plain) *plain = pumped == PUMP_PLAIN;
            if (polls && quiet) polls->open(q);
        }
        if (!kHigh || target == ret || (target & 0x1FFF0000u) == 0) return Next::End;
        if (target - page_lo >= 4096) {
            if (!dirty_ram_is_dirty(target & 0x1FFFFFFFu)) return Next::End;
            page_lo = target & ~0xFFFu;
        }
        if (__builtin_expect(overlay_loader_is_candidate(target & 0x1FFFFFFFu), 0)) {
            if (polls) polls->close();
            if (overlay_loader_dispatch(ctx, target)) {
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
            if (polls) polls->close();
            debug_server_poll();
            debug_server_wait_if_paused();
        } else if (__builtin_expect(count >= GUARD_INSNS, 0)) {
            return Next::Guard;
        }
        return Next::Go;
    }

    // A plain transfer to target that chained compiled blocks may follow at once, with the same
    // outcome as after_transfer's: the poll can be counted, and none of the checks after it fires
    // (nothing that ran since the window opened can have changed a call bail or an RFE escape).
    // The caller makes the counted poll's changes.
    VX_ALWAYS_INLINE bool chains_quietly(uint32_t target, const QuietPolls& polls) {
        return polls.left != 0 && g_psx_device_runs == polls.runs && target != ret && target - page_lo < 4096 &&
               (count & 4095) != 0 && count < GUARD_INSNS && !overlay_loader_is_candidate(target & 0x1FFFFFFFu);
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
        if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns > POLL_GAP_INSNS) poll_keeping_pc(ctx, 4);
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
__attribute__((noinline)) int exec_other_with_step(CPUState* ctx, uint32_t pc, const vx_interp::DecodedOp& d) {
    psx_inl_cyc_step(ctx, d.mask);
    return exec_other<SingleStep>(ctx, pc, d);
}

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

// A straight-line run: what it knows, and the core's policy for the instructions it runs.
template <bool kHigh, bool kInText>
class Run {
public:
    using L = Loop<kHigh, kInText>;

    // (Re)starts at pc; false when the one-instruction path must be taken.
    VX_ALWAYS_INLINE bool start(CPUState* ctx, uint32_t pc, const L& loop) {
        if (!kHigh || kInText || !s_straight_runs || loop.page_lo == L::NO_PAGE || pc - loop.page_lo >= 4096 ||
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
    __attribute__((noinline)) Next go(L& loop, uint32_t& pc_io) {
        CPUState* const ctx = loop.ctx;
        uint32_t pc = pc_io;
        for (;;) {
            // At the start of a run: compiled blocks from pc while their entry checks pass.
            if (vx_interp::Block* b = enter_block(pc, loop)) {
                const Next after = run_blocks(loop, b, pc);
                if (after != Next::Go) {
                    pc_io = pc;
                    return after;
                }
                line = attention = true;  // on instruction by instruction at pc
            }
        sequential:
            vx_interp::DecodedOp* op = &decode_cache[(pc >> 2) & (PSX_RAM_SIZE / 4 - 1)];
            const uint8_t* word_at = g_psx_ram + (pc & 0x1FFFFCu);
            // Register arithmetic, the tight way: the fetch bookkeeping, the step with its charge
            // taken (while there is room), the semantics. Stops before any other instruction,
            // before the one at `stop` - 4 (the loop checks after that one), and at a cache line
            // that needs a fetch. (Entered when the decoded word at pc, not yet checked against
            // RAM, is arithmetic.)
            if (is_arith(op->flags) && !(g_ws_interp_sites_armed | g_pgxp_active)) {
                uint32_t taken = charges, n = 0;
                const uint32_t to_stop = (stop - pc) / 4 - 1;
                const uint32_t limit = room - taken < to_stop ? room - taken : to_stop;
                const uint32_t mask = line_mask;
                const int ic = g_psx_icache_active;
                bool mark = marking, look = line, quiet = calm;
                for (; n < limit; ++n, pc += 4, ++op, word_at += 4) {
                    uint32_t w;
                    std::memcpy(&w, word_at, 4);
                    if (op->word != w || !is_arith(op->flags)) break;
                    if (look || (pc & mask) == 0) {
                        if (ic < 0 || (ic > 0 && g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc)) break;
                        mark = !(look ? line_marked(pc) : whole_line_marked(pc));
                        look = false;
                    }
                    if (mark) mark_executed(pc);
                    if (quiet) ++taken;
                    else taken += scoreboard_step(ctx, *op, quiet);
                    arith<Unhooked>(ctx, pc, *op);
                }
                if (n) {
                    charges = taken;
                    uncounted += n;
                    loop.count += n;
                    marking = attention = mark;
                    line = false;
                    calm = quiet;
                }
            }
            // Any other instruction at pc.
            uint32_t w;
            std::memcpy(&w, word_at, 4);
            if (__builtin_expect(op->word != w, 0)) *op = decode(w);
            const vx_interp::DecodedOp& d = *op;
            const uint8_t flags = d.flags;
            if (flags & F_SINGLE) {
                flush();
                pc_io = pc;
                return Next::Single;
            }
            uint32_t next = pc + 4;
            int res;
            if (flags & F_CONTROL) {
                res = transfer(ctx, pc, d, &next);
                if (__builtin_expect(g_unsupported_seen, 0) && !loop.unsupported()) return Next::Refused;
                ++g_dirty_ram_insns_run;
                ++loop.count;
            } else {
                begin(ctx, pc);
                res = exec(ctx, pc, d);
                ++loop.count;
                if (res == 0 && next != stop) {
                    pc = next;
                    goto sequential;
                }
                flush();
            }
            uint32_t at = pc;
            const Next after = checks(loop, res, next, at);
            pc = at;
            if (after != Next::Go) {
                pc_io = pc;
                return after;
            }
        }
    }

    // ---- compiled blocks ----

    // The block at pc when it may run now (a run starts at pc), else null. The blocks' words are
    // compared with RAM again from here on.
    VX_ALWAYS_INLINE vx_interp::Block* enter_block(uint32_t pc, const L& loop) {
        if (!s_blocks_on || (g_ws_interp_sites_armed | g_pgxp_active) || g_psx_icache_active < 0 ||
            psx_inl_cyc_special())
            return nullptr;
        distrust();
        return chained_block(pc, loop);
    }

    // A new period of trust (see chained_block).
    VX_ALWAYS_INLINE void distrust() {
        trusted = ++s_block_trust;
        ++s_link_gen;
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
        vx_interp::Block& b = s_blocks[(pc >> 2) & (BLOCK_SLOTS - 1)];
        if (__builtin_expect(b.pc == pc && b.trusted == trusted, 1))
            return loop.count + b.n < GUARD_INSNS ? &b : nullptr;
        const int ic = g_psx_icache_active;
        if (ic > 0 && pc > 0x9FFFFFFFu) return nullptr;
        if (__builtin_expect(b.pc != pc || !block_words_current(b), 0)) rebuild_block(b, pc);
        if (b.extend_at != 0 && vx_interp::run_and_cached(b.extend_at)) rebuild_block(b, pc);
        if (b.n == 0 || loop.count + b.n >= GUARD_INSNS || loop.ret - pc - 4 < b.seq_bytes || pc == loop.ret)
            return nullptr;
        if (!block_run_and_cached(b, ic)) {
            // Code joined on that lost its bits or its cache lines: the block without it.
            if (b.segments == 1) return nullptr;
            shrink_block(b, pc);
            if (b.n == 0 || loop.ret - pc - 4 < b.seq_bytes || !block_run_and_cached(b, ic)) return nullptr;
        }
        if (!stays_put(b)) return nullptr;
        b.trusted = trusted;
        return &b;
    }

    // Builds b again without the code it joined on, which lost its executed-code bits or its cache
    // lines. When only lines were lost, it is not joined on again while these words stand: lines
    // that come and go (code larger than the cache) would rebuild the block at every turn, and its
    // next segment runs as a block of its own all the same. Bits come back for good once the code
    // runs again. (Out of line: it is rare, and chained_block is inlined into the hot loops.)
    __attribute__((noinline)) static void shrink_block(vx_interp::Block& b, uint32_t pc) {
        const bool lines_lost = block_executed(b);
        rebuild_block(b, pc);
        if (lines_lost) b.extend_at = 0;
    }

    // What a linked transfer or a segment falling through does not look at again while the period
    // lasts: the block lies above the first 64 KiB on a changed page, and no overlay function is
    // compiled for it or for a segment's start (loading one needs a dispatch or a device run, and
    // both end the period).
    VX_ALWAYS_INLINE static bool stays_put(const vx_interp::Block& b) {
        const uint32_t phys = b.pc & 0x1FFFFFFFu;
        if ((phys & 0x1FFF0000u) == 0 || !dirty_ram_is_dirty(phys)) return false;
        if (!overlay_loader_has_candidates()) return true;
        if (overlay_loader_is_candidate(phys)) return false;
        for (uint32_t i = 0; i + 1 < b.segments; ++i)
            if (overlay_loader_is_candidate(b.ops[b.segment_end[i]].pc & 0x1FFFFFFFu)) return false;
        return true;
    }

    // After something inside b that may have changed what it assumes (a device run, an I/O access,
    // a store that cleared executed-code bits): the rest of b may still run as a block when an
    // entry would take it as things now stand (the loop's checks cannot fire in it: its count,
    // return address and page did not change). Nothing is trusted anew.
    VX_ALWAYS_INLINE static bool still_holds(vx_interp::Block& b) {
        const int ic = g_psx_icache_active;
        if (!s_blocks_on || (g_ws_interp_sites_armed | g_pgxp_active) || ic < 0 || psx_inl_cyc_special() ||
            (ic > 0 && b.pc > 0x9FFFFFFFu))
            return false;
        return vx_interp::block_words_current(b) && block_run_and_cached(b, ic) && stays_put(b);
    }

    // The block's first instruction reaches outside RAM (a device poll, most often): its timed
    // path would leave at once, so the block runs stepped from its entry, as leaving would go on.
    VX_ALWAYS_INLINE static bool first_access_outside_ram(const vx_interp::Block& b, const uint32_t* r) {
        const vx_interp::BlockOp& o = b.ops[0];
        // (From the word: a GTE transfer's imm holds cycles once the timing is worked out.)
        return o.addressed && ((r[o.d.rs] + uint32_t(int32_t(int16_t(o.d.word)))) & PSX_NOT_RAM_BITS) != 0;
    }

    // chained_block for a block a timed transfer goes to, built and not yet trusted in this period:
    // trusts it when chained_block would as the block stands, without building it again (false
    // where chained_block would build it or refuse it, which the transfer then leaves to the way
    // out). Nothing of the period's counters moved since it began: run_timed runs nothing that
    // moves them. The instruction guard cannot fire: run_timed keeps the count below it by a
    // whole block.
    __attribute__((noinline)) bool retrust(vx_interp::Block& b, const L& loop) {
        const uint32_t pc = b.pc;
        const int ic = g_psx_icache_active;
        if ((ic > 0 && pc > 0x9FFFFFFFu) || b.n == 0 || !vx_interp::block_words_current(b) ||
            (b.extend_at != 0 && vx_interp::run_and_cached(b.extend_at)) || loop.ret - pc - 4 < b.seq_bytes ||
            pc == loop.ret || !block_run_and_cached(b, ic) || !stays_put(b))
            return false;
        b.trusted = trusted;
        return true;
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
               (g_ls_mode | g_ds_recording | g_ls_replay_active | g_ram_read_watch_active) == 0 &&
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
    __attribute__((noinline)) static void gte_operation(CPUState* ctx, const vx_interp::DecodedOp& d) {
        const uint32_t* const r = ctx->gpr;
        if (d.word & (1u << 25))
            gte_execute(ctx, d.word & 0x1FFFFFFu);
        else if (d.rs == 4)
            gte_write_data(ctx, d.rd, r[d.rt]);
        else
            gte_write_ctrl(ctx, d.rd, r[d.rt]);
    }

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
    static void thread_timed(vx_interp::Block& b, const void* const* timed, const void* const* const* alu,
                             const void* const* const* alu_acc, const void* const* branch_rs,
                             const void* const* branch_rt) {
        using namespace vx_interp;
        uint32_t held = 0;  // the register whose value acc holds (0: none)
        BlockOp* prev = nullptr;  // the operation before, when arithmetic
        uint32_t prev_from = FROM_REGS;
        for (uint32_t i = 0; i <= b.last; ++i) {
            BlockOp& o = b.ops[i];
            const uint8_t h = o.handler;
            o.timed = timed[h];
            if (h >= H_SLL && h <= H_LUI) {
                const uint32_t k = h - H_SLL;
                const bool writes_rt = h >= H_ADDIU;
                uint32_t from = FROM_REGS;
                if (held != 0 && o.d.rs == held) from = FROM_ACC_RS;
                else if (held != 0 && o.d.rt == held && alu[FROM_ACC_RT][k]) from = FROM_ACC_RT;
                o.timed = alu[from][k];
                const uint32_t dst = writes_rt ? o.d.rt : o.d.rd;  // never r0: such operations are H_STEP_ONLY
                // The operation before wrote dst, and this one reads it from acc or not at all (an
                // operation writing rd reads rt too).
                if (prev != nullptr && held == dst && !(from == FROM_ACC_RS && !writes_rt && o.d.rt == held))
                    prev->timed = alu_acc[prev_from][prev->handler - H_SLL];
                held = dst;
                prev = &o;
                prev_from = from;
                continue;
            }
            prev = nullptr;
            if (h >= H_BEQ && h <= H_BGEZ) {
                const uint32_t k = h - H_BEQ;
                if (held != 0 && o.d.rs == held) o.timed = branch_rs[k];
                else if (held != 0 && o.d.rt == held && branch_rt[k]) o.timed = branch_rt[k];
            } else if (is_timed_load(h)) {
                held = o.d.rt;
            } else if (h == H_MFHI || h == H_MFLO) {
                held = o.d.rd;
            } else if (!(h == H_STEP_ONLY || h == H_J || h == H_JR || h == H_SW || h == H_SH || h == H_SB ||
                         h == H_SEGMENT)) {
                held = 0;
            }
        }
        b.threaded = true;
        b.timing.link_id = b.timing.entry_id;
        ++s_link_gen;
    }

    // Runs b, whose timing holds (timing_fits for the present scoreboard), and the timed blocks it
    // links to. A plain transfer goes straight on to its target's block when that block is trusted
    // in this period (a block built and not yet trusted is looked at there: retrust), the
    // transfer's poll may be counted (the poll's batch flush taking the block's last charges), the
    // block was worked out for the scoreboard this one leaves, and its cycles fit before the next
    // service. The cycle state and the counts live in locals meanwhile and are written back before
    // the return, which leaves everything as the stepped way would have (for Leave: up to op, with
    // its timing replayed; for Seq and Transfer: after the block).
    // (Global common subexpressions make the compiler keep addresses across the handlers' jumps
    // and spill the handlers' state around them: left out here, as for any threaded interpreter.)
    __attribute__((noinline, optimize("no-gcse"))) TimedEnd run_timed(L& loop, vx_interp::Block*& b_io,
                                                                      const vx_interp::BlockOp*& op_io,
                                                                      Transfer& t_io, QuietPolls& polls,
                                                                      uint32_t& pc_io) {
        using namespace vx_interp;
        static const void* const k_timed[H_COUNT] = {
            &&step_only_t, &&sll_t, &&srl_t, &&sra_t, &&sllv_t, &&srlv_t, &&srav_t, &&addu_t, &&subu_t, &&and__t,
            &&or__t, &&xor__t, &&nor_t, &&slt_t, &&sltu_t, &&addiu_t, &&slti_t, &&sltiu_t, &&andi_t, &&ori_t,
            &&xori_t, &&lui_t, &&arith_op_t, &&lw_t, &&lh_t, &&lhu_t, &&lb_t, &&lbu_t, &&sw_t, &&sh_t, &&sb_t,
            &&cop2_t, &&mfhi_t, &&mflo_t, &&lwc2_t, &&swc2_t, &&leave_timed, &&beq_t, &&bne_t, &&blez_t, &&bgtz_t, &&bltz_t, &&bgez_t, &&j_t, &&jr_t,
            &&transfer_op_t, &&end_seq_t, &&end_transfer_t, &&end_call_t, &&segment_t};
        static_assert(H_COUNT == 50, "one label per handler");
        // The same handlers taking an operand from `acc` (see thread_timed), in the order of the
        // handlers H_SLL..H_LUI and H_BEQ..H_BGEZ; null where the operand is not read.
        // The arithmetic handlers by where their operands come from (thread_timed's AluFrom), and the
        // same leaving their value in `acc` alone (labels ending in _a, _ars, _art).
#define TIMED_T_LABEL(name, expr) &&name##_t,
#define TIMED_RS_LABEL(name, expr) &&name##_trs,
#define TIMED_RT_LABEL(name, expr) &&name##_trt,
#define TIMED_A_LABEL(name, expr) &&name##_a,
#define TIMED_ARS_LABEL(name, expr) &&name##_ars,
#define TIMED_ART_LABEL(name, expr) &&name##_art,
#define TIMED_NO_LABEL(name, expr) nullptr,
        static const void* const k_alu_t[H_LUI - H_SLL + 1] = {BLOCK_ALU_OPS(TIMED_T_LABEL, TIMED_T_LABEL)};
        static const void* const k_alu_rs[H_LUI - H_SLL + 1] = {BLOCK_ALU_OPS(TIMED_RS_LABEL, TIMED_RS_LABEL)};
        static const void* const k_alu_rt[H_LUI - H_SLL + 1] = {BLOCK_ALU_OPS(TIMED_RT_LABEL, TIMED_NO_LABEL)};
        static const void* const k_alu_a[H_LUI - H_SLL + 1] = {BLOCK_ALU_OPS(TIMED_A_LABEL, TIMED_A_LABEL)};
        static const void* const k_alu_ars[H_LUI - H_SLL + 1] = {BLOCK_ALU_OPS(TIMED_ARS_LABEL, TIMED_ARS_LABEL)};
        static const void* const k_alu_art[H_LUI - H_SLL + 1] = {BLOCK_ALU_OPS(TIMED_ART_LABEL, TIMED_NO_LABEL)};
        static const void* const* const k_alu[ALU_FROM_COUNT] = {k_alu_t, k_alu_rs, k_alu_rt};
        static const void* const* const k_alu_acc[ALU_FROM_COUNT] = {k_alu_a, k_alu_ars, k_alu_art};
        static const void* const k_branch_rs[H_BGEZ - H_BEQ + 1] = {BLOCK_BRANCHES(TIMED_RS_LABEL)};
        static const void* const k_branch_rt[H_BGEZ - H_BEQ + 1] = {&&beq_trt, &&bne_trt, nullptr, nullptr, nullptr,
                                                                    nullptr};
#undef TIMED_T_LABEL
#undef TIMED_RS_LABEL
#undef TIMED_RT_LABEL
#undef TIMED_A_LABEL
#undef TIMED_ARS_LABEL
#undef TIMED_ART_LABEL
#undef TIMED_NO_LABEL
        CPUState* const ctx = loop.ctx;
        uint32_t* const r = ctx->gpr;
        Block* b = b_io;
        const BlockOp* op = b->ops;
        Transfer t = {0, 0, false};
        uint32_t acc = 0;  // the value last written to a register (thread_timed)
        // The batch is empty on entry (timed_entry), and every flush leaves it so. Nothing run here
        // moves the next service or ends the period of trust (a linked block is trusted in this
        // one): the counter is kept as the cycles left before the service.
        uint64_t until = psx_next_service_cycle - psx_cycle_count;
        // A wait for the GTE moves the batch to the counter ahead of the next flush, as the stepped
        // way's wait does: `until` then leaves out the `early` charges so moved (the next flush
        // adds them as it always does) while it still equals `mark`; every flush lowers it (by at
        // least the charges moved, which it counts).
        uint64_t mark = 0;
        uint32_t early = 0;
        const auto moved = [&]() __attribute__((always_inline)) { return until == mark ? early : 0u; };
        const auto now = [&]() __attribute__((always_inline)) { return psx_next_service_cycle - until + moved(); };
        // A transfer is linked only when the loop's count after it is no multiple of 4,096 (where
        // the loop polls the debug server), stays clear of the instruction guard, and a poll may
        // still be counted. `room` is what the count may grow by before the next multiple or the
        // guard's bound, and no more than the polls left (each linked transfer counts a poll and
        // grows the count by at least 1, so the window needs no test of its own); a transfer with
        // no room left is looked at in full, and the room set again after it (rebound). The count
        // is count_base + (room_base - room), read back at write_back.
        uint32_t left = polls.left;  // polls that may still be counted: one per linked transfer
        uint32_t count_base = loop.count, room_base = 0, room = 0;
        // The room from a count after `linked` more linked transfers.
        const auto set_room = [&](uint32_t count, uint32_t linked) __attribute__((always_inline)) {
            const uint32_t stop = std::min((count | 4095u) + 1, GUARD_INSNS - BLOCK_MAX_INSNS);
            room = stop > count ? std::min(stop - count, left - linked) : 0u;
        };
        set_room(count_base, 0);
        room_base = room;
        // A transfer growing the count by `step` with no room left for it: true when it may still
        // be linked (a poll may be counted, and the count after it lands on no multiple of 4,096
        // and stays clear of the guard: it may pass a multiple), the room then set for the count
        // after it (the caller takes the step off).
        const auto rebound = [&](uint32_t step) __attribute__((always_inline)) {
            const uint32_t count = count_base + (room_base - room), after = count + step;
            if (left == 0 || (after & 4095u) == 0 || after >= GUARD_INSNS - BLOCK_MAX_INSNS) return false;
            set_room(after, 1);
            count_base = count;
            room += step;
            room_base = room;
            return true;
        };
        // Address >> 12 of the last two RAM pages whose stores nothing observes (TIMED_STORE; a loop
        // that fills two buffers, or a buffer and the stack, keeps both).
        uint32_t plain_page = UINT32_MAX, plain_page2 = UINT32_MAX;
        const uint64_t trust = trusted;
        const bool jit = jit_enabled();
        TimedEnd end;
        // Everything as the stepped way leaves it after the block behind.
        auto write_back = [&]() __attribute__((always_inline)) {
            psx_cycle_count = now();
            const uint32_t count0 = loop.count, left0 = polls.left;
            const uint32_t count = count_base + (room_base - room);
            loop.count = count;
            polls.left = left;
            ++s_block_stats.timed_entries;
            s_block_stats.linked += left0 - left;
            if (const uint32_t linked = left0 - left) {
                // The linked blocks' instructions: the loop counts a transfer with its slot as one.
                polls.counted += linked;
                g_dirty_ram_insns_run += uncounted + (count - count0) + linked;
                uncounted = 0;
                s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
                // The last linked transfer went to the start of op's segment and left the scoreboard
                // that segment was entered with (a linked block's entry, or the exit of the segment
                // before: the numbers compared are equal only for equal images).
                const uint32_t k = segment_start(*b, uint32_t(op - b->ops));
                pc_io = k == 0 ? b->pc : b->ops[k - 1].pc;
                ctx->pc = pc_io;
                loop.page_lo = pc_io & ~0xFFFu;  // trusted blocks lie on changed pages
                set_scoreboard(ctx, k == 0 ? b->timing.entry : b->ops[k - 1].end.exit->image);
            }
            b_io = b;
            op_io = op;
            t_io = t;
        };
#define TIMED_NEXT() goto*(++op)->timed
#define RS r[op->d.rs]
#define RT r[op->d.rt]
        // Every handler that writes a register leaves the value in `acc` too.
#define TIMED_RD_AS(label, expr) label: { acc = (expr); r[op->d.rd] = acc; TIMED_NEXT(); }
#define TIMED_RT_AS(label, expr) label: { acc = (expr); r[op->d.rt] = acc; TIMED_NEXT(); }
#define TIMED_BRANCH_AS(label, cond) label: { t.target = (cond) ? op->imm : op->pc + 8; TIMED_NEXT(); }
        // A value the next operation overwrites: in `acc` alone (thread_timed).
#define TIMED_ACC_AS(label, expr) label: { acc = (expr); TIMED_NEXT(); }
#define TIMED_A(name, expr) TIMED_ACC_AS(name##_a, expr)
#define TIMED_ARS(name, expr) TIMED_ACC_AS(name##_ars, expr)
#define TIMED_ART(name, expr) TIMED_ACC_AS(name##_art, expr)
#define TIMED_RD(name, expr) TIMED_RD_AS(name##_t, expr)
#define TIMED_RT(name, expr) TIMED_RT_AS(name##_t, expr)
#define TIMED_BRANCH(name, cond) TIMED_BRANCH_AS(name##_t, cond)
#define TIMED_RD_RS(name, expr) TIMED_RD_AS(name##_trs, expr)
#define TIMED_RT_RS(name, expr) TIMED_RT_AS(name##_trs, expr)
#define TIMED_BRANCH_RS(name, cond) TIMED_BRANCH_AS(name##_trs, cond)
#define TIMED_RD_RT(name, expr) TIMED_RD_AS(name##_trt, expr)
#define TIMED_BRANCH_RT(name, cond) TIMED_BRANCH_AS(name##_trt, cond)
#define TIMED_NONE(name, expr)
        // A timed load's access: the batch and the charges since the previous access go to the
        // counter (no service can fall due).
#define TIMED_LOAD_CHARGE() (until -= op->seg)
#define TIMED_LOAD(name, misaligned, type, mask)                                   \
    name##_t: {                                                                    \
        const uint32_t a = RS + op->imm;                                           \
        if (__builtin_expect((a & (PSX_NOT_RAM_BITS | (misaligned))) != 0, 0))     \
            goto leave_timed;                                                      \
        TIMED_LOAD_CHARGE();                                                       \
        type v;                                                                    \
        std::memcpy(&v, g_psx_ram + (a & (mask)), sizeof v);                       \
        acc = uint32_t(v);                                                         \
        r[op->d.rt] = acc;                                                         \
        r[0] = 0;                                                                  \
        TIMED_NEXT();                                                              \
    }
#define TIMED_BYTE_LOAD(name, type)                                                      \
    name##_t: {                                                                          \
        const uint32_t a = RS + op->imm;                                                 \
        if (__builtin_expect((a & PSX_NOT_RAM_BITS) != 0 || a >= PSX_KSEG2_BASE, 0))     \
            goto leave_timed;                                                            \
        TIMED_LOAD_CHARGE();                                                             \
        acc = uint32_t(type(g_psx_ram[a & 0x1FFFFFu]));                                  \
        r[op->d.rt] = acc;                                                               \
        r[0] = 0;                                                                        \
        TIMED_NEXT();                                                                    \
    }
        // Stores nothing observes, to RAM through the bus's own store (timed_paths_on holds the
        // switches; the address decides the rest, by its page for the most part: a page found
        // unobserved stays so, since nothing here changes what is watched, and another address on
        // it, segment included, needs no test but its alignment).
#define TIMED_STORE(name, n, misaligned)                                                             \
    name##_t: {                                                                                      \
        const uint32_t a = RS + op->imm, v = RT, page = a >> 12;                                     \
        if (__builtin_expect((page != plain_page) & (page != plain_page2), 0)) {                     \
            if ((a & PSX_NOT_RAM_BITS) != 0 || a >= PSX_KSEG2_BASE ||                                \
                !psx_ram_page_stores_unobserved(page & 0x1FFu))                                      \
                goto leave_timed;                                                                    \
            plain_page2 = plain_page;                                                                \
            plain_page = page;                                                                       \
        }                                                                                            \
        if (__builtin_expect((a & (misaligned)) != 0, 0)) goto leave_timed;                          \
        if (n == 4 && __builtin_expect(!psx_ram_store_word_value_unobserved(v), 0)) goto leave_timed; \
        g_debug_last_store_pc = op->pc;                                                              \
        psx_ram_store_plain<n>(a, v);                                                                \
        TIMED_NEXT();                                                                                \
    }

        if (__builtin_expect(!b->threaded, 0)) thread_timed(*b, k_timed, k_alu, k_alu_acc, k_branch_rs, k_branch_rt);
        if (jit) {
            if (jit_due(*b)) jit_compile(*b, s_blocks, BLOCK_SLOTS);
            if (b->jit) goto jit_enter;
        }
        goto*op->timed;
    step_only_t: TIMED_NEXT();
    BLOCK_ALU_OPS(TIMED_RD, TIMED_RT)
    BLOCK_ALU_OPS(TIMED_A, TIMED_A)
#undef RS
#define RS acc
    BLOCK_ALU_OPS(TIMED_RD_RS, TIMED_RT_RS)
    BLOCK_ALU_OPS(TIMED_ARS, TIMED_ARS)
    BLOCK_BRANCHES(TIMED_BRANCH_RS)
#undef RS
#define RS r[op->d.rs]
#undef RT
#define RT acc
    BLOCK_ALU_OPS(TIMED_RD_RT, TIMED_NONE)
    BLOCK_ALU_OPS(TIMED_ART, TIMED_NONE)
    TIMED_BRANCH_RT(beq, RS == RT)
    TIMED_BRANCH_RT(bne, RS != RT)
#undef RT
#define RT r[op->d.rt]
    arith_op_t:
        // The multiplier reads the counter, which the timed loads before it have brought up to date.
        psx_cycle_count = now();
        arith<Unhooked>(ctx, op->pc, op->d);
        TIMED_NEXT();
    TIMED_LOAD(lw, 3u, uint32_t, 0x1FFFFCu)
    TIMED_LOAD(lh, 1u, int16_t, 0x1FFFFEu)
    TIMED_LOAD(lhu, 1u, uint16_t, 0x1FFFFEu)
    TIMED_BYTE_LOAD(lb, int8_t)
    TIMED_BYTE_LOAD(lbu, uint8_t)
    TIMED_STORE(sw, 4, 3u)
    TIMED_STORE(sh, 2, 1u)
    TIMED_STORE(sb, 1, 0u)
    cop2_t:
        // The GTE: a wait for it has a handler of its own (gte_wait), a read one of its own
        // (gte_read). (A command's psx_gte_set reads the counter; with no wait left it only notes
        // when the command is done.)
        if (is_gte_read(op->d.word)) goto gte_read;
        if (__builtin_expect(now() < ctx->gte_ready_cycle, 0)) goto gte_wait;
    gte_go:
        psx_cycle_count = now();
        gte_operation(ctx, op->d);
        TIMED_NEXT();
    BLOCK_BRANCHES(TIMED_BRANCH)
    j_t:
        t.target = op->imm;
        TIMED_NEXT();
    jr_t:
        if (RS & 3) goto leave_timed;  // the address error is raised stepped
        t.target = RS;
        TIMED_NEXT();
    transfer_op_t:
        if (op->d.kind == 0x09 && (RS & 3)) goto leave_timed;  // JALR's address error
        plan_transfer<Run>(ctx, op->pc, op->d, t);
        TIMED_NEXT();

    // (Rarer than the handlers above, and placed after them so as not to move their code.)
    mfhi_t:
        acc = ctx->hi;
        goto multiplier_result;
    mflo_t:
        acc = ctx->lo;
    multiplier_result: {
        // The multiplier's result, when it is ready (the counter is up to date as for MULT): a
        // one-cycle wait is absorbed without charges, a longer one charges cycles the timing
        // worked out ahead does not have, so the instruction then runs stepped.
        const uint64_t n = now();
        if (__builtin_expect(n < ctx->muldiv_ready_cycle, 0)) {
            if (ctx->muldiv_ready_cycle != n + 1) goto leave_timed;
            ctx->muldiv_ready_cycle = n;
        }
        r[op->d.rd] = acc;
        r[0] = 0;
        TIMED_NEXT();
    }
    gte_wait: {
        // A command's or a write's wait for the GTE moves the batch and the wait to the counter, as
        // the stepped way's does; the wait runs stepped when it would reach the next service
        // before the block's end.
        const uint64_t wait = ctx->gte_ready_cycle - now();
        if (op->imm + wait >= until) goto leave_timed;
        until -= wait;
        early = op->seg;
        mark = until;
        goto gte_go;
    }
    gte_read: {
        // MFC2 or CFC2. Its wait stays pending like a load's latency and so decides the timing of
        // what follows: the read runs timed when it waits what the timing worked out (gte_wait),
        // the wait then going to the counter with the batch like a load's access.
        const uint64_t n = now(), ready = ctx->gte_ready_cycle;
        const uint64_t wait = n < ready ? ready - n : 0;
        if (__builtin_expect(wait != op->gte_wait, 0)) goto leave_timed;
        if (wait != 0) until -= op->seg;
        r[op->d.rt] = op->d.rs == 0 ? gte_read_data(ctx, op->d.rd) : gte_read_ctrl(ctx, op->d.rd);
        r[0] = 0;
        TIMED_NEXT();
    }
    lwc2_t: {
        // LWC2 from RAM: the wait for the GTE (as a command's) and the access go to the counter
        // with the batch, the word to the GTE.
        const uint32_t a = RS + uint32_t(int32_t(int16_t(op->d.word)));
        if (__builtin_expect((a & (PSX_NOT_RAM_BITS | 3u)) != 0 || a >= PSX_KSEG2_BASE, 0)) goto leave_timed;
        const uint64_t n = now(), ready = ctx->gte_ready_cycle;
        const uint64_t wait = n < ready ? ready - n : 0;
        if (__builtin_expect(wait != 0, 0) && op->imm + wait >= until) goto leave_timed;
        until -= wait + op->seg;
        uint32_t v;
        std::memcpy(&v, g_psx_ram + (a & 0x1FFFFCu), 4);
        gte_write_data(ctx, op->d.rt, v);
        TIMED_NEXT();
    }
    swc2_t: {
        // SWC2 to RAM that nothing observes (as TIMED_STORE finds it): the wait for the GTE as a
        // write's, then the store and the precise value's shadow.
        const uint32_t a = RS + uint32_t(int32_t(int16_t(op->d.word))), page = a >> 12;
        const uint32_t v = gte_read_data(ctx, op->d.rt);
        if (__builtin_expect((page != plain_page) & (page != plain_page2), 0)) {
            if ((a & PSX_NOT_RAM_BITS) != 0 || a >= PSX_KSEG2_BASE || !psx_ram_page_stores_unobserved(page & 0x1FFu))
                goto leave_timed;
            plain_page2 = plain_page;
            plain_page = page;
        }
        if (__builtin_expect((a & 3u) != 0 || !psx_ram_store_word_value_unobserved(v), 0)) goto leave_timed;
        if (__builtin_expect(now() < ctx->gte_ready_cycle, 0)) {
            const uint64_t wait = ctx->gte_ready_cycle - now();
            if (op->imm + wait >= until) goto leave_timed;
            until -= wait;
            early = op->seg;
            mark = until;
        }
        g_debug_last_store_pc = op->pc;
        psx_ram_store_plain<4>(a, v);
        gte_precision_store_word(a, op->d.rt);
        TIMED_NEXT();
    }
    leave_timed:
        write_back();
        ++s_block_stats.left_timed;
        psx_inl_cyc_take_charges(replay_timing(ctx, *b, uint32_t(op - b->ops)) - moved());
        return TimedEnd::Leave;
    end_seq_t:
        end = TimedEnd::Seq;
        goto block_done;
    end_call_t:
        end = TimedEnd::Transfer;
        goto block_done;
    segment_t: {
        // A branch inside the block: falling through goes on into the next segment when the
        // transfer's poll may be counted, as a plain transfer to the next block would.
        end = TimedEnd::Transfer;
        // The loop counts a transfer with its slot as one.
        if (__builtin_expect(t.target != op->pc, 0)) goto transfer;
        if (__builtin_expect(room <= op->step, 0) && !rebound(op->step)) goto block_done;
        room -= op->step;
        --left;
        until -= op->seg;
        TIMED_NEXT();
    }
    end_transfer_t:
        end = TimedEnd::Transfer;
    transfer: {
        // A plain transfer goes straight on to its target's block when it may be linked (above).
        const uint32_t target = t.target;
        Block::Link& link = b->links[op->exit][target == op->pc];
        Block* nb = link.to;
        if (__builtin_expect(link.gen != s_link_gen || nb->pc != target, 0)) {
            // The link's static tests: the target's block, trusted in this period, worked out for
            // the scoreboard this segment leaves.
            nb = &s_blocks[(target >> 2) & (BLOCK_SLOTS - 1)];
            if (__builtin_expect(nb->pc != target || nb->trusted != trust, 0)) goto first_link;
            if (__builtin_expect(nb->timing.link_id != op->end.exit_id, 0)) goto block_done;
            link = {nb, s_link_gen};
        }
        const uint64_t after = until - op->seg;  // the cycles left after the poll's flush
        // (Nothing that runs devices has run since the polls' window opened: a stepped block
        // that did closed it. A trusted block does not lie at the return address.)
        assert(left == 0 || g_psx_device_runs == polls.runs);
        if (__builtin_expect(nb->timing.need >= after, 0)) goto block_done;
        if (__builtin_expect(room <= op->step, 0) && !rebound(op->step)) goto block_done;
        assert(target != loop.ret);
        room -= op->step;
        --left;
        until = after;
        b = nb;
        op = nb->ops;
        if (jit) {
            // (A block whose code a full arena dropped gets it again here.)
            if (__builtin_expect(jit_due(*nb), 0)) jit_compile(*nb, s_blocks, BLOCK_SLOTS);
            if (nb->jit) goto jit_enter;
        }
        goto*op->timed;
    }
    jit_enter: {
        // The block's host code (interp/jit_x64.h) runs it and the blocks it links to, and hands
        // back at an operation boundary with run_timed's state. (Nothing is moved ahead at a block's
        // entry: the flushes since the last wait lowered `until` below `mark`.)
        JitFrame f{.until = until, .link_gen = s_link_gen, .block = b, .op = nullptr, .ram = g_psx_ram,
                   .room = room, .left = left, .plain_page = plain_page, .plain_page2 = plain_page2,
                   .target = t.target, .acc = 0, .early = 0, .mark = UINT64_MAX};
        const int how = jit_run(&f, ctx);
        ++s_block_stats.jit_runs;
        until = f.until;
        room = f.room;
        left = f.left;
        plain_page = f.plain_page;
        plain_page2 = f.plain_page2;
        t.target = f.target;
        acc = f.acc;
        early = f.early;
        mark = f.mark;
        op = f.op;
        b = &s_blocks[(reinterpret_cast<uintptr_t>(op) - reinterpret_cast<uintptr_t>(s_blocks)) / sizeof(Block)];
        if (how == JIT_LEAVE) goto leave_timed;
        goto*op->timed;
    }
    first_link: {
        // The first transfer to a block in this period: trusted here as the way out would trust it,
        // and the transfer made again.
        Block& nb = s_blocks[(t.target >> 2) & (BLOCK_SLOTS - 1)];
        if (nb.pc != t.target || !retrust(nb, loop)) goto block_done;
        goto transfer;
    }
    block_done: {
        // The segment's last charges and the scoreboard it leaves.
        write_back();
        psx_inl_cyc_take_charges(op->seg - moved());
        set_scoreboard(ctx, b->timing.exits[op->exit].image);
        return end;
    }
#undef TIMED_NEXT
#undef RS
#undef RT
#undef TIMED_RD_AS
#undef TIMED_RT_AS
#undef TIMED_BRANCH_AS
#undef TIMED_RD
#undef TIMED_RT
#undef TIMED_BRANCH
#undef TIMED_RD_RS
#undef TIMED_RT_RS
#undef TIMED_BRANCH_RS
#undef TIMED_RD_RT
#undef TIMED_BRANCH_RT
#undef TIMED_ACC_AS
#undef TIMED_A
#undef TIMED_ARS
#undef TIMED_ART
#undef TIMED_NONE
#undef TIMED_LOAD_CHARGE
#undef TIMED_LOAD
#undef TIMED_BYTE_LOAD
#undef TIMED_STORE
    }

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
    __attribute__((noinline)) Next run_blocks(L& loop, vx_interp::Block* b, uint32_t& pc) {
        using namespace vx_interp;
        CPUState* const ctx = loop.ctx;
        uint32_t* const r = ctx->gpr;
        static const void* const k_go[H_COUNT] = {
            &&step_only, &&sll, &&srl, &&sra, &&sllv, &&srlv, &&srav, &&addu, &&subu, &&and_, &&or_, &&xor_,
            &&nor, &&slt, &&sltu, &&addiu, &&slti, &&sltiu, &&andi, &&ori, &&xori, &&lui, &&arith_op, &&lw,
            &&other, &&other, &&other, &&other, &&sw, &&other, &&other, &&other, &&other, &&other, &&other, &&other,
            &&other, &&beq, &&bne, &&blez, &&bgtz,
            &&bltz, &&bgez, &&j, &&jr, &&transfer_op, &&end_seq, &&end_transfer, &&end_transfer, &&end_transfer};
        // The handlers' bodies after their step (the handlers without a step of this kind: themselves).
        static const void* const k_body[H_COUNT] = {
            &&step_only_, &&sll_, &&srl_, &&sra_, &&sllv_, &&srlv_, &&srav_, &&addu_, &&subu_, &&and__, &&or__,
            &&xor__, &&nor_, &&slt_, &&sltu_, &&addiu_, &&slti_, &&sltiu_, &&andi_, &&ori_, &&xori_, &&lui_,
            &&arith_op_, &&lw, &&other, &&other, &&other, &&other, &&sw, &&other, &&other, &&other, &&other, &&other, &&other,
            &&other, &&other, &&beq_,
            &&bne_, &&blez_, &&bgtz_, &&bltz_, &&bgez_, &&j_, &&jr_, &&transfer_op_, &&end_seq, &&end_transfer,
            &&end_transfer, &&end_transfer};
        // After something that may have changed what the block assumes: stop at the next boundary.
        static const void* const k_stop[H_COUNT] = {
            &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop,
            &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop,
            &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop,
            &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&stop, &&end_seq, &&end_transfer,
            &&end_transfer, &&end_transfer};
        static_assert(H_COUNT == 50, "one label per handler");
        const void* const* table = k_go;
        const BlockOp* ops;
        const BlockOp* op;
        const BlockOp* transfer_at;  // the segment's transfer, once it has run
        uint32_t base;               // the PC from which the block's instructions are counted here
        uint32_t runs;               // g_psx_device_runs when the block was entered
        uint32_t counted;            // the block's instructions in g_dirty_ram_insns_run or `uncounted`
        Transfer t;
        uint32_t next;
        Next after;
        QuietPolls polls;
        bool timed_paths;  // timed_paths_on() as the chain was last entered from outside a timed block
        // The fast step's copies: charges taken, and the room while the scoreboard is calm (else 0).
        uint32_t charges_, room_;

#define BLOCK_SAVE() (charges = charges_)
#define BLOCK_LOAD() (charges_ = charges, room_ = calm ? room : 0)
#define BLOCK_PC_OF(o) ((o)->pc)
        // Instructions from base up to op (op is an instruction or a segment's end).
#define BLOCK_RAN() ((op->pc - base) >> 2)
        // Instructions run before op, a run transfer counted only once it is made (a nested call
        // sees the count without it, as instruction by instruction).
#define BLOCK_DONE() (BLOCK_RAN() - (transfer_at ? 1u : 0u))
#define BLOCK_UNCOUNTED() (uncounted += BLOCK_DONE() - counted, counted = BLOCK_DONE())
#define BLOCK_NEXT() goto* table[(++op)->handler]
        // The instruction's cycle step, then the handler's body at `body`.
#define BLOCK_STEP(body)                                                     \
    if (__builtin_expect(charges_ >= room_, 0)) goto slow_step;              \
    ++charges_;                                                              \
    body:
#define RS r[op->d.rs]
#define RT r[op->d.rt]
#define ALU_RD(name, expr) name: BLOCK_STEP(name##_) { r[op->d.rd] = (expr); BLOCK_NEXT(); }
#define ALU_RT(name, expr) name: BLOCK_STEP(name##_) { r[op->d.rt] = (expr); BLOCK_NEXT(); }
#define BRANCH(name, cond) \
    name: BLOCK_STEP(name##_) { t.target = (cond) ? op->imm : op->pc + 8; transfer_at = op; BLOCK_NEXT(); }

        BLOCK_LOAD();
    enter:
        timed_paths = timed_paths_on(ctx);
        ops = b->ops;
        op = ops;
        base = b->pc;
        transfer_at = nullptr;
        runs = g_psx_device_runs;
        counted = 0;
        t = {0, 0, false};
        if (timed_paths && b->timeable && !first_access_outside_ram(*b, r)) {
            if (charges_ != 0) {
                BLOCK_SAVE();
                flush();
                BLOCK_LOAD();
            }
            if (!b->timing.valid || !scoreboard_is(ctx, b->timing.entry)) {
                work_out_timing(*b, ctx);
                ++s_link_gen;
            }
            if (__builtin_expect(timing_fits(b->timing), 1)) {
                const TimedEnd end = run_timed(loop, b, op, t, polls, pc);
                ops = b->ops;
                base = ops[segment_start(*b, uint32_t(op - ops))].pc;
                calm = scoreboard_calm(ctx);
                room = psx_inl_cyc_charge_room<true>();
                BLOCK_LOAD();
                if (end == TimedEnd::Leave) {
                    // The rest of the block instruction by instruction, from op on.
                    transfer_at = op->slot ? op - 1 : nullptr;
                    table = k_go;
                    goto* table[op->handler];
                }
                if (end == TimedEnd::Seq) goto end_seq;
                transfer_at = op - 2;
                goto end_transfer;
            }
        }
        BLOCK_LOAD();
        table = k_go;
        goto* table[op->handler];

    slow_step:
        // The step while the scoreboard is not calm, or with no room left in the batch.
        if (!calm && charges_ < room) {
            if (scoreboard_step(ctx, op->d, calm)) ++charges_;
            room_ = calm ? room : 0;
        } else {
            BLOCK_SAVE();
            if (!step_out_of_room(ctx, op->d, runs)) table = k_stop;
            BLOCK_LOAD();
        }
        goto* k_body[op->handler];

    step_only: BLOCK_STEP(step_only_) BLOCK_NEXT();
    BLOCK_ALU_OPS(ALU_RD, ALU_RT)
    arith_op:
        BLOCK_STEP(arith_op_)
        arith<Unhooked>(ctx, BLOCK_PC_OF(op), op->d);
        BLOCK_NEXT();
    lw: {
        // The RAM path of the core's timed word load, with this run's step.
        const uint32_t a = RS + op->imm;
        if (__builtin_expect((a & 3) || !psx_inl_ram_path(a) || !psx_inl_load_delay_on(), 0)) goto other;
        BLOCK_UNCOUNTED();
        if (__builtin_expect(charges_ < room, 1)) {
            // With room for the step's charge, the charges taken and the step's go to the counter
            // with the access, as the access would put them there.
            const bool charged = calm || stall_part(ctx, op->d);
            g_dirty_ram_insns_run += uncounted;
            uncounted = 0;
            g_psx_cyc_batch += charges_ + uint32_t(charged);
            charges = 0;
        } else {
            BLOCK_SAVE();
            flush();
            stall_step(ctx, op->d);
        }
        psx_inl_load_access<true>(ctx, op->d.rt, PSX_RAM_LOAD_CYCLES);
        uint32_t v;
        std::memcpy(&v, g_psx_ram + (a & 0x1FFFFCu), 4);
        r[op->d.rt] = v;
        r[0] = 0;
        calm = false;
        room = psx_inl_cyc_charge_room<true>();
        BLOCK_LOAD();
        ++g_dirty_ram_insns_run;
        ++counted;
        if (g_psx_device_runs != runs) table = k_stop;
        BLOCK_NEXT();
    }
    sw: {
        // A word store to RAM: the bus's own store when the context's slot holds it and nothing
        // observes the store (its step then taken like an arithmetic instruction's, which only the
        // store's observers could tell apart), else through the slot, as the core's.
        const uint32_t a = RS + op->imm;
        if (__builtin_expect((a & 3) || (a & 0x1F800000u), 0)) goto other;
        g_debug_last_store_pc = BLOCK_PC_OF(op);
        if (__builtin_expect(charges_ < room && ctx->write_word == psx_write_word, 1) &&
            psx_ram_store_unobserved<4>(a, RT)) {
            if (calm) {
                ++charges_;
            } else {
                if (scoreboard_step(ctx, op->d, calm)) ++charges_;
                room_ = calm ? room : 0;
            }
            BLOCK_NEXT();
        }
        polls.close();
        BLOCK_UNCOUNTED();
        BLOCK_SAVE();
        flush();
        step_now(ctx, op->d);
        ctx->write_word(a, RT);
        room = psx_inl_cyc_charge_room();
        BLOCK_LOAD();
        ++g_dirty_ram_insns_run;
        ++counted;
        distrust();
        // A store to code (this block's own included) clears executed-code bits.
        if ((g_psx_device_runs != runs) | (g_dirty_ram_exec_clears != clears)) table = k_stop;
        BLOCK_NEXT();
    }
    other: {
        // Through the core's instruction groups, as instruction by instruction. (The offset is the
        // word's: a GTE operation's imm holds its timing.)
        const uint32_t a = RS + uint32_t(int32_t(int16_t(op->d.word)));
        const bool device = op->addressed && (a & 0x1F800000u) && (a & 0x1FFFFC00u) != 0x1F800000u;
        const bool store = is_store(op->d) || op->d.kind == 64 + 0x3A;
        const uint32_t seen = clears;
        if (device || store) polls.close();
        BLOCK_UNCOUNTED();
        ++counted;
        BLOCK_SAVE();
        const int error = exec_outside(ctx, BLOCK_PC_OF(op), op->d);  // flushes, runs, counts it
        BLOCK_LOAD();
        if (device || store) distrust();
        if (error && !op->slot) {
            // An address error: control went to the exception vector. (The result of a delay slot
            // is not looked at, as instruction by instruction.)
            loop.count += BLOCK_RAN() + 1;
            next = BLOCK_PC_OF(op) + 4;
            goto checks_after_transfer;
        }
        if (device || clears != seen || g_psx_device_runs != runs) {
            if (still_holds(*b)) runs = g_psx_device_runs;
            else table = k_stop;
        }
        BLOCK_NEXT();
    }
    BLOCK_BRANCHES(BRANCH)
    j: BLOCK_STEP(j_) { t.target = op->imm; transfer_at = op; BLOCK_NEXT(); }
    jr:
        if (RS & 3) goto stop;  // the address error is raised instruction by instruction
        BLOCK_STEP(jr_)
        t.target = RS;
        transfer_at = op;
        BLOCK_NEXT();
    transfer_op:
        BLOCK_STEP(transfer_op_)
        BLOCK_SAVE();
        if (!plan_transfer<Run>(ctx, BLOCK_PC_OF(op), op->d, t)) {
            // A misaligned JALR target: the address error is raised, the delay slot does not run.
            BLOCK_UNCOUNTED();
            flush();
            ++g_dirty_ram_insns_run;
            loop.count += BLOCK_RAN() + 1;
            next = BLOCK_PC_OF(op) + 4;
            goto checks_after_transfer;
        }
        transfer_at = op;
        BLOCK_NEXT();


    end_transfer: {
        // The loop counts a transfer with its delay slot as one instruction.
        loop.count += BLOCK_RAN() - 1u;
        if (t.link == 0 && __builtin_expect(loop.chains_quietly(t.target, polls), 1)) {
            // The poll counted: the block's instructions not yet counted and the transfer are
            // counted, the charges taken and the batch go to the counter (the poll's flush), and the
            // next block follows at once.
            --polls.left;
            ++polls.counted;
            ctx->pc = pc = t.target;
            g_dirty_ram_insns_run += uncounted + (BLOCK_RAN() - counted);
            uncounted = 0;
            BLOCK_SAVE();
            s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
            flush_to_counter();
            room = psx_inl_cyc_charge_room<true>();
            BLOCK_LOAD();
            if ((b = chained_block(pc, loop))) goto enter;
            polls.close();
            after = start(ctx, pc, loop) ? Next::Go : Next::Single;
            BLOCK_LOAD();
            goto chain;
        }
        BLOCK_UNCOUNTED();
        BLOCK_SAVE();
        flush();
        const uint32_t at = BLOCK_PC_OF(transfer_at);
        if (t.link != 0) {
            // A call: made as instruction by instruction (it may run nested code, which may also
            // rebuild this block: nothing of the block is read after it).
            polls.close();
            const int res = finish_transfer(ctx, at, t, &next);
            ++g_dirty_ram_insns_run;
            if (res == 0) {
                uint32_t at_pc = pc;
                after = checks(loop, 0, next, at_pc);
                pc = at_pc;
                goto chain;
            }
            goto checks_after_transfer_counted;
        }
        ctx->pc = t.target;
        ++g_dirty_ram_insns_run;
        // The loop's checks after a transfer; a quiet poll leaves the run's state as it was, so the
        // next block may follow at once. So does a plain full poll (the idle skip's): it ran no guest
        // code and nothing outside the counters the period of trust watches (chained_block).
        bool quiet, plain = false;
        after = loop.after_transfer(pc, quiet, &polls, &plain);
        if (after == Next::Go && (quiet || plain)) {
            room = psx_inl_cyc_charge_room<true>();  // the poll flushed the batch
            BLOCK_LOAD();
            if ((b = chained_block(pc, loop))) goto enter;
        }
        polls.close();
        if (after == Next::Go && !start(ctx, pc, loop)) after = Next::Single;
        BLOCK_LOAD();
        goto chain;
    }
    checks_after_transfer:
        BLOCK_SAVE();
        flush();
    checks_after_transfer_counted: {
        polls.close();
        uint32_t at_pc = pc;
        after = checks(loop, 1, next, at_pc);
        pc = at_pc;
        BLOCK_LOAD();
        goto chain;
    }
    end_seq: {
        BLOCK_UNCOUNTED();
        BLOCK_SAVE();
        flush();
        polls.close();
        loop.count += BLOCK_RAN();
        uint32_t at_pc = pc;
        after = checks(loop, 0, op->pc, at_pc);
        pc = at_pc;
        BLOCK_LOAD();
        goto chain;
    }
    chain:
        // The loop's checks were made at pc (and the run restarted there when it goes on).
        if (after != Next::Go) return after;
        if ((b = enter_block(pc, loop))) goto enter;
        return Next::Go;
    stop:
        if (op->slot) goto* k_go[op->handler];  // a transfer and its delay slot are not split
        polls.close();
        BLOCK_UNCOUNTED();
        BLOCK_SAVE();
        flush();
        loop.count += BLOCK_RAN();
        pc = BLOCK_PC_OF(op);
        // Instruction by instruction goes on inside the run started at the block's entry (a chained
        // block was entered without the whole restart).
        stop = run_stop(pc, loop.page_lo, loop.ret, loop.count);
        line_mask = pc > 0x9FFFFFFFu ? 0 : 0xCu;
        clears = g_dirty_ram_exec_clears;
        return Next::Go;
#undef BLOCK_SAVE
#undef BLOCK_LOAD
#undef BLOCK_PC_OF
#undef BLOCK_RAN
#undef BLOCK_DONE
#undef BLOCK_UNCOUNTED
#undef BLOCK_NEXT
#undef BLOCK_STEP
#undef RS
#undef RT
#undef ALU_RD
#undef ALU_RT
#undef BRANCH
    }

    // A cycle step out of the fast case (the scoreboard not calm, or no room left in the batch).
    // False when the devices ran meanwhile.
    __attribute__((noinline)) bool step_out_of_room(CPUState* ctx, const vx_interp::DecodedOp& d, uint32_t runs) {
        step(ctx, d);
        return g_psx_device_runs == runs;
    }

    // A plain instruction through the core's groups (exec), out of the block's code.
    __attribute__((noinline)) int exec_outside(CPUState* ctx, uint32_t pc, const vx_interp::DecodedOp& d) {
        return exec(ctx, pc, d);
    }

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
    __attribute__((noinline)) Next checks(L& loop, int res, uint32_t next, uint32_t& pc) {
        const Next after = loop.after(res, next, pc);
        if (after == Next::Go && !start(loop.ctx, pc, loop)) return Next::Single;
        return after;
    }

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

    uint32_t stop = 0;       // next == stop: the loop's checks are due
    uint64_t trusted = 0;    // the present period of trust of the blocks' words (chained_block)
    // g_dirty_ram_exec_clears, g_psx_device_runs and g_psx_icache_fills as it began
    uint32_t trusted_clears = 0, trusted_runs = 0, trusted_fills = 0;
    uint32_t clears = 0;     // executed-code clears seen
    uint32_t room = 0;       // one-cycle charges the batch takes as plain increments
    uint32_t charges = 0;    // of those, taken and not yet added to the batch
    uint32_t uncounted = 0;  // arithmetic instructions run, not yet added to g_dirty_ram_insns_run
    uint32_t line_mask = 0;  // 0xC for cached code; 0 in uncached KSEG1, where every fetch misses
    bool calm = false;       // nothing pending or hidden in the scoreboard
    bool line = true;        // the next instruction looks at its cache line whatever its position
    bool marking = false;    // an executed-code bit of the current line is missing
    bool attention = true;   // line or marking: begin() has work beyond the line-start test
};

// Interprets from pc until control can go back to the dispatcher or to translated code; leaves
// the next PC in ctx->pc. Returns the number of instructions run (UINT32_MAX when the first one
// is not one the interpreter runs).
template <bool kHigh, bool kInText>
uint32_t interpret(CPUState* __restrict ctx, uint32_t pc, uint32_t ret, dirty_ram_pc_slot* slot) {
    Loop<kHigh, kInText> loop(ctx, pc, ret);
    Run<kHigh, kInText> run;
    bool running = run.start(ctx, pc, loop);
    for (;;) {
        Next next_step;
        if (running) {
            next_step = run.go(loop, pc);
            running = false;
        } else {
            // One instruction at a time.
            const uint32_t w = ram_word(g_psx_ram, pc);
            const vx_interp::DecodedOp& d = decoded_op(w, pc);
            const uint8_t kind = d.kind;
            uint32_t next;
            g_unsupported_seen = 0;
            const int res = exec_fetched<kHigh>(ctx, pc, d, &next);
            if (__builtin_expect(g_unsupported_seen, 0) && !loop.unsupported()) return UINT32_MAX;
            ++g_dirty_ram_insns_run;
            ++loop.count;
            if (__builtin_expect(kind == K_COP0, 0) && (w & 0xFFE00000u) == 0x40800000u) {
                const uint32_t rd = (w >> 11) & 31;
                const uint32_t* c = ctx->cop0;
                if ((rd == 12 || rd == 13) && (c[12] & c[13] & 0x300u) && (c[12] & 1)) {
                    dirty_ram_ld_delay_flush(ctx);
                    ctx->pc = next;
                    const uint32_t saved = g_dirty_safe_resume_pc;
                    g_dirty_safe_resume_pc = next;
                    psx_check_interrupts(ctx);
                    g_dirty_safe_resume_pc = saved;
                }
            }
            next_step = loop.after(res, next, pc);
            if (next_step == Next::Go) running = run.start(ctx, pc, loop);
        }
        switch (next_step) {
            case Next::Go:
            case Next::Single: break;
            case Next::End: return loop.count;
            case Next::Guard: return loop.guard(pc, slot);
            case Next::Refused: return UINT32_MAX;
        }
    }
}
#undef BLOCK_ALU_OPS
#undef BLOCK_BRANCHES
}  // namespace

namespace vx_interp {

uint32_t run(CPUState* ctx, uint32_t pc, uint32_t ret, dirty_ram_pc_slot* slot, bool in_text) {
    if (pc & 0x1FFF0000u)
        return in_text ? interpret<true, true>(ctx, pc, ret, slot) : interpret<true, false>(ctx, pc, ret, slot);
    return in_text ? interpret<false, true>(ctx, pc, ret, slot) : interpret<false, false>(ctx, pc, ret, slot);
}

void note_poll() { s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run; }
uint64_t insns_since_poll() { return g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns; }

// A poll that keeps the PC when the handler left none to go to.
void poll_keeping_pc(CPUState* ctx, int site) {
    const uint32_t pc = ctx->pc;
    dirty_ram_ld_delay_flush(ctx);
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    poll_at(ctx, pc, site);
    if (ctx->pc == 0) {
        ++g_async_rfe_fire_count;
        ctx->pc = pc;
    }
}

}  // namespace vx_interp

extern "C" {

void dirty_ram_interp_set_straight_runs(int on) { s_straight_runs = on ? 1 : 0; }
void dirty_ram_interp_set_blocks(int on) { s_blocks_on = on ? 1 : 0; }
void dirty_ram_interp_set_jit(int on) { vx_interp::jit_set_enabled(on); }
void dirty_ram_interp_block_stats(dirty_ram_block_stats* out) { *out = s_block_stats; }

int dirty_ram_pump_boundary(CPUState* ctx, uint32_t resume, int site) {
    return pump_boundary(ctx, resume, site) == PUMP_LEAVE;
}

void dirty_ram_poll_at_pc(CPUState* ctx, int site) { poll_keeping_pc(ctx, site); }
}
