// Straight-line runs: the high loop's instructions between two control transfers with the
// per-instruction work the rules make provably idle left out (interp/interp_run_shared.h says what
// and why), register arithmetic in a tight loop, the rest one by one through the core's groups, and
// compiled blocks entered at the start of each run.
#include "interp/interp_run_shared.h"

namespace vx_interp_run {

__attribute__((noinline)) int exec_other_with_step(CPUState* ctx, uint32_t pc, const vx_interp::DecodedOp& d) {
    psx_inl_cyc_step(ctx, d.mask);
    return exec_other<SingleStep>(ctx, pc, d);
}

template <bool kHigh, bool kInText>
auto Run<kHigh, kInText>::go(L& loop, uint32_t& pc_io) -> Next {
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

template <bool kHigh, bool kInText>
auto Run<kHigh, kInText>::checks(L& loop, int res, uint32_t next, uint32_t& pc) -> Next {
    const Next after = loop.after(res, next, pc);
    if (after == Next::Go && !start(loop.ctx, pc, loop)) return Next::Single;
    return after;
}

// Straight-line runs are built for the high loop outside the game text alone (Run::kRuns).
template Next Run<true, false>::go(Loop<true, false>&, uint32_t&);
template Next Run<true, false>::checks(Loop<true, false>&, int, uint32_t, uint32_t&);

}  // namespace vx_interp_run
