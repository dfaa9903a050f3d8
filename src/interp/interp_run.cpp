// The run policy of the dispatch fallback: how one interpreted run proceeds from its entry until
// control can go back to the dispatcher or to translated code. This file holds the per-instruction
// loop (the loop's checks after each instruction are Loop, in interp/interp_run_shared.h), the
// interrupt polls that stand in for translated code's block-end checks, and the entry points; the
// two faster ways of running the same instructions with the same effects, straight-line runs and
// the compiled blocks chained inside them, have files of their own (interp/interp_run_shared.h
// lists them). The decision of what runs where is interp/dirty_ram_interp.cpp.
#include "interp/interp_run_shared.h"

using namespace vx_interp;
using namespace vx_interp_run;

namespace vx_interp_run {

uint64_t last_poll_insns = 0;
int straight_runs_on = 1;
int blocks_on = 1;
dirty_ram_block_stats block_stats = {};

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

}  // namespace vx_interp_run

namespace {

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
            if constexpr (Run<kHigh, kInText>::kRuns) next_step = run.go(loop, pc);
            else __builtin_unreachable();  // start() begins no run in this loop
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
            if (__builtin_expect(kind == K_COP0, 0) && is_mtc0(w)) {
                if (mtc0_software_interrupt_due(ctx, (w >> 11) & 31)) {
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
}  // namespace

namespace vx_interp {

uint32_t run(CPUState* ctx, uint32_t pc, uint32_t ret, dirty_ram_pc_slot* slot, bool in_text) {
    if (pc & 0x1FFF0000u)
        return in_text ? interpret<true, true>(ctx, pc, ret, slot) : interpret<true, false>(ctx, pc, ret, slot);
    return in_text ? interpret<false, true>(ctx, pc, ret, slot) : interpret<false, false>(ctx, pc, ret, slot);
}

void note_poll() { last_poll_insns = g_dirty_ram_insns_run; }
uint64_t insns_since_poll() { return g_dirty_ram_insns_run - last_poll_insns; }

// A poll that keeps the PC when the handler left none to go to.
void poll_keeping_pc(CPUState* ctx, int site) {
    const uint32_t pc = ctx->pc;
    dirty_ram_ld_delay_flush(ctx);
    last_poll_insns = g_dirty_ram_insns_run;
    poll_at(ctx, pc, site);
    if (ctx->pc == 0) {
        ++g_async_rfe_fire_count;
        ctx->pc = pc;
    }
}

}  // namespace vx_interp

extern "C" {

void dirty_ram_interp_set_straight_runs(int on) { straight_runs_on = on ? 1 : 0; }
void dirty_ram_interp_set_blocks(int on) { blocks_on = on ? 1 : 0; }
void dirty_ram_interp_set_jit(int on) { vx_interp::jit_set_enabled(on); }
void dirty_ram_interp_block_stats(dirty_ram_block_stats* out) { *out = block_stats; }

int dirty_ram_pump_boundary(CPUState* ctx, uint32_t resume, int site) {
    return pump_boundary(ctx, resume, site) == PUMP_LEAVE;
}

void dirty_ram_poll_at_pc(CPUState* ctx, int site) { poll_keeping_pc(ctx, site); }
}
