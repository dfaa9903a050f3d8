// Precise slices over the interpreter core. A slice runs straight-line code through, stops at the
// first control transfer that lands on a hand-off point, at the first hand-off point after an
// interrupt, or at the cap; every interrupt goes through the common delivery code with the exact
// resume PC.
#include "interp/precise_slice.h"

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_switch.h"
#include "core/psx_tables.h"
#include "core/traps.h"
#include "interp/dirty_ram_interp.h"

extern "C" {
int g_psx_precise_slice = 0;
uint64_t g_slice_fired = 0, g_slice_irq_taken = 0;
uint32_t g_slice_entry_deliverable = 0, g_slice_last_block = 0, g_slice_last_first_pc = 0,
         g_slice_last_first_insn = 0, g_slice_last_committed = 0, g_slice_last_istat = 0, g_slice_last_imask = 0,
         g_slice_last_sr = 0;
uint32_t g_slice_exit_reason = 0, g_slice_exit_pc = 0, g_slice_exit_iter = 0, g_slice_exit_want = 0,
         g_slice_exit_in_text = 0, g_slice_exit_dirty = 0, g_slice_exit_dispatchable = 0;
}

namespace {


int s_precise_always = -1;  // PSX_PRECISE_ALWAYS, read on first use
int s_precise_margin = -1;  // PSX_PRECISE_MARGIN

void read_switches() {
    if (s_precise_always < 0) s_precise_always = psx_switch_begins_1("PSX_PRECISE_ALWAYS");
    if (s_precise_margin < 0) {
        const int m = psx_switch_int("PSX_PRECISE_MARGIN", 0);
        s_precise_margin = m < 0 ? 0 : m;
    }
}

inline bool in_text(uint32_t pc) { return psx_game_address_in_text(pc) != 0; }
inline bool changed(uint32_t pc) { return dirty_ram_is_dirty(pc & 0x1FFFFFFFu) != 0; }

// Where translated code can take over again.
bool handoff_point(uint32_t pc) { return !in_text(pc) || changed(pc) || psx_game_is_function_entry(pc); }

// Delivers the deliverable interrupt at pc through the common delivery code; returns the PC to go
// on with (pc itself when the handler left none).
uint32_t take_interrupt(CPUState* ctx, uint32_t pc) {
    ctx->pc = pc;
    g_slice_last_committed = pc;
    g_slice_last_istat = i_stat;
    g_slice_last_imask = i_mask;
    g_slice_last_sr = ctx->cop0[PSX_COP0_SR];
    const uint64_t delivered = g_irq_deliver_count;
    dirty_ram_poll_at_pc(ctx, PUMP_SITE_SLICE);
    // A check refused by the post-handler cooldown delivers nothing: count only real deliveries.
    if (g_irq_deliver_count != delivered) ++g_slice_irq_taken;
    return ctx->pc;
}

void run_slice(CPUState* ctx, uint32_t block_pc) {
    const int saved_precise = g_precise_mode, saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
    const int32_t saved_defer = g_psx_cyc_bb_defer;
    g_precise_mode = g_dirty_interp_active = 1;
    g_exec_phase = EXEC_PHASE_INTERP;
    // Inside a translated function charges pile up in the batch until the block end. Here time must
    // reach the devices instruction by instruction, as outside translated code, so that an event
    // falling inside the block raises its interrupt at the instruction it falls on.
    psx_cyc_batch_flush();
    g_psx_cyc_bb_defer = 0;

    ctx->pc = block_pc;
    g_slice_last_block = g_slice_last_first_pc = block_pc;
    g_slice_last_first_insn = fetch_word(block_pc & 0x1FFFFFFFu);
    g_slice_exit_reason = SLICE_EXIT_NONE;
    g_slice_exit_iter = g_slice_exit_dispatchable = g_slice_exit_want = 0;
    g_slice_exit_dirty = changed(block_pc);
    g_slice_exit_in_text = in_text(block_pc);

    uint32_t pc = block_pc, i = 0, reason;
    bool taken = false;  // one interrupt per slice: after it, no more checks
    for (;;) {
        if (!taken && psx_slice_interrupt_deliverable(ctx)) {
            pc = take_interrupt(ctx, pc);
            taken = true;
            if (handoff_point(pc)) {
                reason = SLICE_EXIT_HANDOFF;
                break;
            }
            if (++i >= SLICE_INSN_CAP) {
                reason = SLICE_EXIT_CAP;
                break;
            }
        }
        g_unsupported_seen = 0;
        uint32_t next;
        const int transfer = exec_one_fetched(ctx, pc, fetch_word(pc & 0x1FFFFFFFu), &next);
        ++g_dirty_ram_insns_run;
        const uint32_t new_pc = transfer == 0 ? next : ctx->pc;
        if (g_unsupported_seen) {
            pc = new_pc;
            reason = SLICE_EXIT_UNSUPPORTED;
            break;
        }
        if (!taken && psx_slice_interrupt_deliverable(ctx)) {
            pc = take_interrupt(ctx, new_pc);
            taken = true;
        } else {
            ctx->pc = pc = new_pc;
        }
        if (g_psx_call_bail) {
            reason = SLICE_EXIT_CALL_BAIL;
            break;
        }
        // Straight-line code inside the text never ends a slice before an interrupt was taken.
        if ((taken || transfer != 0) && handoff_point(pc)) {
            reason = SLICE_EXIT_HANDOFF;
            break;
        }
        if (++i >= SLICE_INSN_CAP) {
            reason = SLICE_EXIT_CAP;
            break;
        }
    }

    g_slice_exit_reason = reason;
    g_slice_exit_iter = i;
    g_slice_exit_want = reason == SLICE_EXIT_HANDOFF;
    ctx->pc = g_slice_exit_pc = pc;
    g_slice_exit_dirty = changed(pc);
    g_slice_exit_in_text = in_text(pc);
    g_slice_exit_dispatchable =
        (!g_slice_exit_in_text || g_slice_exit_dirty) ? 1 : uint32_t(psx_game_is_function_entry(pc) != 0);
    // Control goes back to translated code: a delayed load must have landed.
    dirty_ram_ld_delay_flush(ctx);
    g_psx_cyc_bb_defer = saved_defer;
    g_precise_mode = saved_precise;
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
}

}  // namespace

extern "C" {

void psx_precise_slice_init_from_env(void) { g_psx_precise_slice = psx_switch_begins_1("PSX_PRECISE_SLICE"); }

int psx_slice_interrupt_deliverable(const CPUState* ctx) {
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    const uint32_t soft = sr & ctx->cop0[PSX_COP0_CAUSE] & 0x300;
    if (((i_stat & i_mask) | soft) == 0 || !(sr & 1) || psx_get_in_exception()) return 0;
    return (sr & 0x400) || soft;
}

int psx_slice_block_impl(CPUState* ctx, uint32_t block_pc, uint32_t n, int force) {
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
    read_switches();
    const bool deliverable = psx_slice_interrupt_deliverable(ctx) != 0;
    if (!deliverable && !s_precise_always && !force) {
        // Far from every interrupt-raising event the block runs natively.
        const uint64_t wide = uint64_t(uint32_t(s_precise_margin)) + n;
        const uint32_t window = wide > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(wide);
        if (window < cycles_to_next_event()) return 0;
    }
    g_slice_entry_deliverable = deliverable;
    ++g_slice_fired;
    run_slice(ctx, block_pc);
    return 1;
}

void psx_precise_slice_escape_reset(void) { g_precise_mode = 0; }

void psx_precise_slice_reset_switches(void) { s_precise_always = s_precise_margin = -1; }

}  // extern "C"
