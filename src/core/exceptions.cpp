// Exception delivery and interrupt checks: the safe point where pending interrupts enter the
// guest's handler, polls run and deferred thread switches are carried out.
#include "core/exceptions.h"

#include <cstdio>
#include <cstring>

#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/exec_state.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_fiber.h"
#include "core/psx_sched.h"
#include "core/psx_switch.h"
#include "core/traps.h"
#include "core/vx_assert.h"
#include "diagnostics/debug_hooks.h"
#include "diagnostics/event_ring.h"
#include "core/host_state.h"

extern "C" {
int g_exc_escape_reason = 0;
int g_rfe_escape_pending = 0;
int g_pending_exception_longjmp = 0;
void* g_exception_owner_fiber = nullptr;
uint64_t g_exc_setjmp_epoch = 0;
jmp_buf exception_jmpbuf;
static uint32_t g_exception_real_epc = 0;
uint64_t g_irq_deliver_count = 0, g_vblank_deliver_count = 0, g_cdrom_deliver_count = 0;
static uint64_t exception_reentry_blocks = 0;
static uint64_t exception_entries_total = 0;
uint64_t g_nestgate_depth = 0, g_nestgate_rfepend = 0, g_nestgate_escreason = 0, g_nestgate_iec = 0;
psx_irqctx_rec g_irqctx_ring[4096];
uint64_t g_irqctx_seq = 0;
}

namespace vx_exceptions {
int in_exception = 0;
}  // namespace vx_exceptions

namespace {

constexpr uint64_t kNoCycle = ~uint64_t(0);

uint32_t s_compiled_interrupt_resume_pc = 0;
uint32_t s_last_interrupt_check_pc = 0;
uint64_t s_last_interrupt_check_cycle = kNoCycle;
using vx_exceptions::in_exception;
int exception_nest_depth = 0;
uint64_t post_exception_cooldown_until = 0;
int s_defer_switch_pending = 0;
uint32_t s_defer_switch_from = 0, s_defer_switch_target = 0;

uint64_t total_checks = 0;
uint32_t s_fast_maintenance = 0;
uint64_t s_irq_path_entry = 0, s_irq_path_fast_sr = 0, s_irq_path_fast_none = 0, s_irq_path_eval = 0;
uint64_t s_need_defer = 0, s_need_irq = 0, s_skip_none = 0, s_skip_sr = 0, s_skip_cooldown = 0, s_skip_nested = 0;
uint16_t s_last = 0xFFFF;
bool s_last_check_plain = false;  // psx_last_check_plain
uint32_t s_last_istat = 0;

int s_clear_resume_latch = -1;  // PSX_EXC_CLEAR_RESUME_LATCH
int s_same_thread_restore = -2; // PSX_SAME_THREAD_RESTORE (-2 = not read)
int s_defer_switch_on = -1;     // PSX_DEFER_SWITCH

bool clear_resume_latch() {
    if (s_clear_resume_latch < 0) {
        // An integer; set but empty reads as 0, as atoi reads it.
        const char* name = "PSX_EXC_CLEAR_RESUME_LATCH";
        s_clear_resume_latch = psx_switch_text(name) ? psx_switch_int(name, 0) != 0 : 1;
    }
    return s_clear_resume_latch != 0;
}
int same_thread_restore_rule() {
    if (s_same_thread_restore == -2) {
        const char* name = "PSX_SAME_THREAD_RESTORE";
        const int v = psx_switch_text(name) ? psx_switch_int(name, 0) : -1;
        s_same_thread_restore = (v >= -1 && v <= 3) ? v : -1;
    }
    int rule = s_same_thread_restore;
    if (rule == -1) rule = psx_replay_locked() ? 3 : 1;
    return rule;
}
bool defer_switch_on() {
    if (s_defer_switch_on < 0) s_defer_switch_on = psx_switch_on("PSX_DEFER_SWITCH", 1);
    return s_defer_switch_on != 0;
}

inline uint32_t resume_pc() { return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_compiled_interrupt_resume_pc; }
inline void latch_at(uint32_t pc) {
    s_last_interrupt_check_pc = pc;
    s_last_interrupt_check_cycle = psx_inl_cycle_count();
}
inline void latch() { latch_at(resume_pc()); }
inline void lower_suppress() {
    if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

// Each poll may load a state or step the machine on: the device schedule asks afresh after them.
void safe_point_polls(CPUState* ctx, uint32_t pc) {
    psx_devices_note_change();
    psx_safe_point_polls(ctx, pc);
}

void record_gate(int code) {
    const uint16_t v = uint16_t(0x200 + code);
    if (s_last != v) {
        s_last = v;
        event_ring_record(EVT_IRQ_GATE, code);
    }
}

bool in_bios_rom(uint32_t a) {
    const uint32_t p = a & 0x1FFFFFFFu;
    return p >= 0x1FC00000u && p <= 0x1FC7FFFFu;
}

// Current thread control block, read as the kernel sees it.
uint32_t current_thread() {
    const uint32_t pb = psx_read_word(0x108);
    return pb ? psx_read_word(pb & 0x1FFFFFFFu) : 0;
}

[[noreturn]] void deferred_exception_longjmp(int code, uint32_t pc) {
    g_psx_overlay->escape_fixup(g_exc_setjmp_epoch, pc);
    if (g_exception_owner_fiber && psx_fiber_current() != g_exception_owner_fiber) {
        g_pending_exception_longjmp = code;
        psx_fiber_switch(g_exception_owner_fiber);
    }
    longjmp(exception_jmpbuf, code);
}

// Carries out a switch through the scheduler's escape point (HLE mode).
[[noreturn]] void switch_escape(CPUState* ctx, uint32_t target) {
    s_compiled_interrupt_resume_pc = 0;
    g_dirty_interp_active = 0;
    (void)ctx;
    g_sched_escape = {PSX_SCHED_THREAD_SWITCH, target, 0};
    longjmp(g_scheduler_jmpbuf, 1);
}

// The deferred switch at a slow-path check. Returns false when the check must end at once.
bool run_deferred_switch(CPUState* ctx) {
    if (!s_defer_switch_pending || !psx_hle_scheduler_enabled()) return true;
    const uint32_t from = s_defer_switch_from, target = s_defer_switch_target, pc = s_last_interrupt_check_pc;
    if (!from || !target || psx_sched_current_tcb(ctx) != from) {
        s_defer_switch_pending = 0;
        s_defer_switch_from = s_defer_switch_target = 0;
        debug_server_log_thread_event(33, ctx, from, target, pc);
        return true;
    }
    if ((pc & 3) || !psx_is_dispatchable(pc) || g_cosim_dirty_pump_site) return true;
    if (g_psx_overlay->thread_switch_bail()) return false;
    s_defer_switch_pending = 0;
    s_defer_switch_from = s_defer_switch_target = 0;
    psx_sched_save_context(ctx, from, pc);
    psx_sched_set_current_tcb(ctx, target);
    debug_server_log_thread_event(32, ctx, from, target, pc);
    switch_escape(ctx, target);
}

void deliver(CPUState* ctx, uint32_t pending);

// The evaluation of a check; true when it delivered (the delivery lowers the suppression itself).
bool evaluate(CPUState* ctx, uint32_t pending, uint32_t soft) {
    ++s_irq_path_eval;
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    if (!pending && !soft) {
        s_last = 0;
        return false;
    }
    if (in_exception) {
        uint64_t* gate = nullptr;
        if (exception_nest_depth > 1) gate = &g_nestgate_depth;
        else if (g_rfe_escape_pending) gate = &g_nestgate_rfepend;
        else if (g_exc_escape_reason) gate = &g_nestgate_escreason;
        else if (!(sr & 1)) gate = &g_nestgate_iec;
        if (gate) {
            ++*gate;
            ++exception_reentry_blocks;
            record_gate(1);
            return false;
        }
    }
    if (post_exception_cooldown_until) {
        if (psx_get_cycle_count() < post_exception_cooldown_until) {
            record_gate(2);
            return false;
        }
        post_exception_cooldown_until = 0;
    }
    if (!(sr & 1)) {
        record_gate(3);
        return false;
    }
    if (!((pending && (sr & 0x400)) || soft)) {
        record_gate(4);
        return false;
    }
    s_last = 0x100;
    deliver(ctx, pending);
    return true;
}

bool slow_path(CPUState* ctx, uint32_t soft) {
    psx_devices_note_change();  // the card unstick, a late vblank or a thread switch may follow
    latch();
    ++g_ls_suppress_record;
    ++total_checks;
    if (total_checks % 16384 == 0) debug_server_poll();
    if (total_checks % 256 == 0) g_psx_exec.card_unstick_pump();
    interrupts_sio_progress_watch();
    if (!in_exception) interrupts_run_due_vblanks();
    const uint32_t pending = i_stat & i_mask & 0x7FF;
    if (!pending) psx_idle_note_check(ctx, s_last_interrupt_check_pc);
    if (!in_exception) {
        safe_point_polls(ctx, s_last_interrupt_check_pc);
        if (!run_deferred_switch(ctx)) return false;
        interrupts_note_dispatch();
    }
    if (i_stat != s_last_istat) {
        s_last_istat = i_stat;
        event_ring_record(EVT_ISTAT_CHANGE, 0);
    }
    return evaluate(ctx, i_stat & i_mask & 0x7FF, soft);
}


void deliver(CPUState* ctx, uint32_t pending) {
    const uint32_t rpc = resume_pc();
    event_ring_record_aux(EVT_IRQ_DELIVER, 0, rpc);
    ++g_irq_deliver_count;
    if (pending & 1) ++g_vblank_deliver_count;
    if (pending & 4) ++g_cdrom_deliver_count;

    psx_irqctx_rec& rec = g_irqctx_ring[g_irqctx_seq & 4095];
    rec = psx_irqctx_rec{};
    rec.seq = g_irqctx_seq++;
    rec.cycle = psx_get_cycle_count();
    rec.frame = uint32_t(host_frame_count());
    rec.istat = i_stat;
    rec.imask = i_mask;
    uint32_t& sr = ctx->cop0[PSX_COP0_SR];
    const uint32_t sr_before = sr;
    rec.sr = sr_before;
    rec.probe = ctx->read_word(0x80079D44u);
    rec.cd_dma = uint32_t(dma_cdrom_transfer_active());
    rec.vblank = pending & 1;
    rec.dma_depth = uint32_t(g_dma_exec_depth);
    g_psx_exec.shadow_exception_entry();

    const int was_in = in_exception;
    const uint32_t istat_entry = i_stat;
    in_exception = 1;
    ++exception_nest_depth;
    ++exception_entries_total;
    ctx->cop0[PSX_COP0_CAUSE] &= ~0x7Cu;
    psx_irq_refresh_cause_ip2();
    g_rfe_escape_pending = 0;
    sr = psx_sr_push_mode(sr);

    uint32_t candidate = rpc;
    if (!candidate && psx_scheduler_top_level_resume_active() && ctx->pc) candidate = ctx->pc;
    const bool usable = !(candidate & 3) && ((in_bios_rom(candidate) && psx_is_dispatchable(candidate)) ||
                                             (candidate & 0x1FE00000u) == 0);
    uint32_t epc;
    if (usable) {
        epc = candidate;
        g_exc_escape_reason = 0;
    } else {
        ctx->write_word(PSX_EXC_RETURN_SENTINEL, 0);
        epc = PSX_EXC_RETURN_SENTINEL;
        g_exc_escape_reason = 3;
    }
    ctx->cop0[PSX_COP0_EPC] = epc;
    g_exception_real_epc = epc;
    rec.resume_candidate = candidate;
    rec.epc = epc;
    rec.sp = ctx->gpr[PSX_REG_SP];
    rec.pump_site = uint32_t(g_cosim_dirty_pump_site);

    uint32_t entry_gpr[32];
    std::memcpy(entry_gpr, ctx->gpr, sizeof entry_gpr);
    const uint32_t entry_hi = ctx->hi, entry_lo = ctx->lo;
    const uint32_t thr_entry = current_thread();

    uint32_t handler;
    if (sr_before & 0x400000u) {
        handler = 0xBFC00180u;
    } else {
        // The kernel's LUI/ADDIU stub at 0x80000080 is decoded, not run.
        const uint32_t w0 = ctx->read_word(0x80000080u), w1 = ctx->read_word(0x80000084u);
        handler = (w0 << 16) + uint32_t(int32_t(int16_t(w1 & 0xFFFF)));
        const uint32_t rt = (w1 >> 16) & 31;
        if (rt) ctx->gpr[rt] = handler;
    }

    // Arm the escape point the handler's return-from-exception leaves by.
    void* const saved_owner = g_exception_owner_fiber;
    const int saved_pending = g_pending_exception_longjmp;
    g_exception_owner_fiber = psx_fiber_current();
    g_pending_exception_longjmp = 0;
    if (g_psx_call_bail) {
        g_psx_call_bail = 0;
        ++g_psx_bail_anomaly;
    }
    const int saved_active = g_dirty_interp_active;
    g_dirty_interp_active = 0;
    const bool latch_on = clear_resume_latch();
    const uint32_t saved_safe = g_dirty_safe_resume_pc;
    if (latch_on) g_dirty_safe_resume_pc = 0;
    jmp_buf saved_jb;
    std::memcpy(saved_jb, exception_jmpbuf, sizeof(jmp_buf));
    const int saved_phase = g_exec_phase;
    const int32_t saved_depth = g_psx_dispatch_depth;
    g_exec_phase = EXEC_PHASE_CALL;
    g_psx_dispatch_depth = 0;
    ++g_exc_setjmp_epoch;
    volatile uint32_t start = handler;
    const int code = setjmp(exception_jmpbuf);
    if (code == 2) {
        ++rec.reruns;
        g_psx_dispatch_depth = 0;
        debug_server_log_restore_event(3, ctx->pc, 2);
        start = ctx->pc;
    } else if (code == 1) {
        g_psx_dispatch_depth = 0;
        debug_server_log_restore_event(4, ctx->pc, 1);
    }
    if (code != 1) psx_dispatch(ctx, start);

    std::memcpy(exception_jmpbuf, saved_jb, sizeof(jmp_buf));
    g_exception_owner_fiber = saved_owner;
    g_pending_exception_longjmp = saved_pending;
    g_dirty_interp_active = saved_active;
    if (latch_on) g_dirty_safe_resume_pc = saved_safe;
    g_exec_phase = saved_phase;
    g_psx_dispatch_depth = saved_depth;

    // Register write-back.
    const uint32_t thr_exit = current_thread();
    const int R = g_exc_escape_reason;
    const bool E = epc && ((ctx->pc ^ epc) & 0x1FFFFFFFu) == 0;
    const bool T = thr_entry && thr_entry == thr_exit;
    const bool S = epc == PSX_EXC_RETURN_SENTINEL;
    const bool sentinel_rule = S && T && (R == 1 || R == 2);
    bool restore = false, same_thr = false;
    switch (same_thread_restore_rule()) {
        case 0: restore = R == 3 || sentinel_rule; same_thr = sentinel_rule; break;
        case 1: restore = R == 3 || sentinel_rule || E; same_thr = sentinel_rule || E; break;
        case 2: restore = R == 3 || sentinel_rule || (E && T); same_thr = sentinel_rule || (E && T); break;
        default: {
            const bool by_thread = (R == 1 || R == 2) && (S ? sentinel_rule : T);
            restore = by_thread || R == 3;
            same_thr = by_thread;
            break;
        }
    }
    if (restore) {
        std::memcpy(ctx->gpr, entry_gpr, sizeof entry_gpr);
        ctx->hi = entry_hi;
        ctx->lo = entry_lo;
        if (sentinel_rule) {
            if (psx_scheduler_top_level_resume_active()) {
                if (s_compiled_interrupt_resume_pc) ctx->pc = s_compiled_interrupt_resume_pc;
                else if (s_last_interrupt_check_pc) ctx->pc = s_last_interrupt_check_pc;
            } else {
                ctx->pc = 0;
            }
        }
    }
    rec.exit_pc = ctx->pc;
    rec.reason = uint32_t(R);
    rec.same_thr = restore && same_thr;
    rec.restored = restore;
    rec.v0_exit = ctx->gpr[2];
    rec.v0_saved = entry_gpr[2];
    rec.v1_exit = ctx->gpr[3];
    rec.v1_saved = entry_gpr[3];
    rec.ra_exit = ctx->gpr[31];
    rec.ra_saved = entry_gpr[31];

    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
    if (!(sr & 1)) sr = psx_sr_pop_mode(sr);
    in_exception = was_in;
    if (exception_nest_depth > 0) --exception_nest_depth;
    const uint64_t now = psx_get_cycle_count();
    if (pending && i_stat == istat_entry) post_exception_cooldown_until = now + 8192;
    else if (((istat_entry & 0x80) && !(i_stat & 0x80)) || (i_stat & i_mask & 0x80)) post_exception_cooldown_until = 0;
    else post_exception_cooldown_until = now + 128;
    lower_suppress();
    if (was_in) return;

    // A thread switch made by the handler (HLE scheduler mode).
    if (!psx_hle_scheduler_enabled() || !thr_entry || !thr_exit || thr_entry == thr_exit ||
        psx_read_word(thr_exit & 0x1FFFFFFFu) != 0x4000)
        return;
    if (g_psx_overlay->thread_switch_bail()) return;
    const bool immediate = !defer_switch_on() || (epc & 0x1FFF0000u) == 0 ||
                           (g_psx_dispatch_depth == 0 && g_call_unit_depth == 0) || (epc & 3) ||
                           !psx_is_dispatchable(epc);
    if (immediate) {
        debug_server_log_thread_event(30, ctx, thr_entry, thr_exit, ctx->pc);
        switch_escape(ctx, thr_exit);
    }
    std::memcpy(ctx->gpr, entry_gpr, sizeof entry_gpr);
    ctx->hi = entry_hi;
    ctx->lo = entry_lo;
    sr = sr_before;
    ctx->pc = epc;
    psx_sched_set_current_tcb(ctx, thr_entry);
    s_defer_switch_from = thr_entry;
    s_defer_switch_target = thr_exit;
    s_defer_switch_pending = 1;
    s_compiled_interrupt_resume_pc = 0;
    debug_server_log_thread_event(31, ctx, thr_entry, thr_exit, ctx->pc);
}

// The delivery path: a pending enabled interrupt with IEc and IM2 set.
bool delivery_path(CPUState* ctx, uint32_t soft) {
    latch();
    ++g_ls_suppress_record;
    ++total_checks;
    if (total_checks % 16384 == 0) {
        safe_point_polls(ctx, resume_pc());
        debug_server_poll();
    }
    return evaluate(ctx, i_stat & i_mask & 0x7FF, soft);
}

void fast_maintenance(CPUState* ctx) {
    if ((++s_fast_maintenance & 0x3FFF) == 0) {
        safe_point_polls(ctx, s_compiled_interrupt_resume_pc);
        debug_server_poll();
    }
}

// The idle fast path: nothing to deliver or defer; counted, with the periodic maintenance.
void idle_fast_path(CPUState* ctx) {
    ++s_irq_path_fast_none;
    fast_maintenance(ctx);
}

// The same where the caller has found the maintenance not due: the counts alone.
void idle_fast_path_counts() {
    VX_HOT_ASSERT(((s_fast_maintenance + 1) & 0x3FFF) != 0);
    ++s_irq_path_fast_none;
    ++s_fast_maintenance;
}

// Nothing pending, no software interrupt, no handler and no deferred switch, with the idle skip
// on: the idle note looks at the loop, and may skip time up to an interrupt it then delivers.
bool idle_note_path(CPUState* ctx, uint32_t soft) {
    latch();
    // A skipping loop makes few checks, so the maintenance's safe point could come frames
    // late: a requested save or load is taken here, where a slow check would take it.
    const bool safe_point = psx_safe_point_pending();
    if (safe_point) safe_point_polls(ctx, resume_pc());
    psx_idle_note_check(ctx, resume_pc());
    if (s_defer_switch_pending) return slow_path(ctx, soft);
    if (i_stat & i_mask & 0x7FF) return delivery_path(ctx, soft);
    s_last_check_plain = !safe_point && ((s_fast_maintenance + 1) & 0x3FFF) != 0;
    idle_fast_path(ctx);
    return false;
}

// Nothing to deliver or carry out: no handler, no deferred switch, nothing pending, no software
// interrupt. Only the idle skip then has a say.
inline bool nothing_to_do(const CPUState* ctx) {
    const uint32_t soft = ctx->cop0[PSX_COP0_SR] & ctx->cop0[PSX_COP0_CAUSE] & PSX_SOFTWARE_INT_BITS;
    return ((in_exception | s_defer_switch_pending) == 0) & ((i_stat & i_mask & 0x7FF) == 0) & (soft == 0);
}

// The check without its final lowering of the shadow suppression; true when it delivered.
bool check(CPUState* ctx) {
    psx_inl_cyc_batch_flush();
    ++s_irq_path_entry;
    s_last_check_plain = false;
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    const uint32_t soft = sr & ctx->cop0[PSX_COP0_CAUSE] & PSX_SOFTWARE_INT_BITS;
    const uint32_t pending = i_stat & i_mask & 0x7FF;
    if (PSX_LIKELY(nothing_to_do(ctx))) {
        if (g_idle_skip_enabled > 0 || (g_idle_skip_enabled < 0 && psx_idle_skip_is_enabled()))
            return idle_note_path(ctx, soft);
        idle_fast_path(ctx);
        return false;
    }
    if (in_exception) return (sr & 1) ? slow_path(ctx, soft) : false;
    if (s_defer_switch_pending) return slow_path(ctx, soft);
    if (pending) {
        if ((sr & 0x401) == 0x401) return delivery_path(ctx, soft);
        ++s_irq_path_fast_sr;
        fast_maintenance(ctx);
        return false;
    }
    return slow_path(ctx, soft);  // a software interrupt
}

// Polls that may be counted after this one, the maintenance not yet due, while nothing else they
// read changes (psx_check_interrupts_quiet_at): none when the suppression still has to be lowered.
int polls_to_maintenance() {
    if (g_ls_suppress_record != 0) return 1;
    const uint32_t to_maintenance = (s_fast_maintenance + 1) & 0x3FFF;
    return to_maintenance == 0 ? 1 : int(1 + 0x4000 - to_maintenance);
}

// The quiet poll with the idle skip on, after its batch flush: while the idle note away from the
// loop's own pass is all the full check at pc would do (nothing to do, no safe point waiting, the
// maintenance not due), it makes the same changes itself and answers 1, or more when the next
// polls' notes may be taken in bulk (psx_quiet_run); else 0, nothing changed. (The loop's pass may
// skip time and so run the devices: the full check makes it.)
int idle_quiet_poll(CPUState* ctx, uint32_t pc) {
    if (g_idle_skip_enabled < 0 || !nothing_to_do(ctx) || psx_safe_point_pending()) return 0;
    // The full check runs with the interpreter's resume latch set to pc.
    const uint32_t resume = pc ? pc : s_compiled_interrupt_resume_pc;
    if (!psx_idle_note_quick(resume)) return 0;
    // What the full check around the note changes (the note reads none of it). The batch was
    // flushed and the quick note moves no time: the counter alone is the time.
    ++s_irq_path_entry;
    VX_HOT_ASSERT(psx_cycle_count == psx_inl_cycle_count());
    s_last_interrupt_check_pc = resume;
    s_last_interrupt_check_cycle = psx_cycle_count;
    s_last_check_plain = true;
    idle_fast_path_counts();  // (psx_check_interrupts_quiet_at found the maintenance not due)
    lower_suppress();
    // (Polls without a PC latch the compiled resume PC: not counted.)
    return pc ? polls_to_maintenance() : 1;
}

}  // namespace

extern "C" {

void psx_check_interrupts(CPUState* ctx) {
    if (!check(ctx)) lower_suppress();
}

void psx_check_interrupts_at(CPUState* ctx, uint32_t pc) {
    const uint32_t saved = s_compiled_interrupt_resume_pc;
    s_compiled_interrupt_resume_pc = pc;
    psx_check_interrupts(ctx);
    s_compiled_interrupt_resume_pc = saved;
}

void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t pc) {
    if (!psx_interrupts_checked_at_current_cycle(pc)) psx_check_interrupts_at(ctx, pc);
}

int psx_interrupts_checked_at_current_cycle(uint32_t pc) {
    return psx_inl_cycle_count() == s_last_interrupt_check_cycle &&
           ((pc ^ s_last_interrupt_check_pc) & 0x1FFFFFFFu) == 0;
}

int psx_check_interrupts_quiet_at(CPUState* ctx, uint32_t pc) {
    if (psx_interrupts_checked_at_current_cycle(pc)) return 1;
    // The every-16,384th maintenance reads the caller's resume context: the full check makes it.
    if (((s_fast_maintenance + 1) & 0x3FFF) == 0) return 0;
    psx_inl_cyc_batch_flush();
    if (g_idle_skip_enabled != 0) return idle_quiet_poll(ctx, pc);
    // (With the idle skip off, nothing to do means the check only counts: its idle fast path.)
    if (!nothing_to_do(ctx)) return 0;  // the full check's flush then finds the batch empty
    ++s_irq_path_entry;
    idle_fast_path_counts();
    lower_suppress();
    // The next polls find the same while nothing they read changes, unless the latch of a slow
    // check could match a later cycle (time only moves forward, so one behind it never does), the
    // suppression still has to be lowered, or the maintenance falls due.
    const uint64_t now = psx_inl_cycle_count();
    if (s_last_interrupt_check_cycle >= now && s_last_interrupt_check_cycle != kNoCycle) return 1;
    return polls_to_maintenance();
}

int psx_last_check_plain(void) { return s_last_check_plain; }
}

void psx_count_quiet_polls(uint32_t n, const psx_quiet_run& run) {
    s_irq_path_entry += n;
    s_irq_path_fast_none += n;
    s_fast_maintenance += n;
    if (!run.noted) return;
    VX_HOT_ASSERT(run.begun && g_ls_suppress_record == 0 && s_last_check_plain);
    s_last_interrupt_check_pc = run.last_pc;
    s_last_interrupt_check_cycle = run.last_cycle;
    psx_idle_note_bulk_end(run.note);
}

extern "C" {

int psx_interrupt_delivery_needed(CPUState* ctx) {
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    if (s_defer_switch_pending) return ++s_need_defer, 1;
    if (!(i_stat & i_mask & 0x7FF)) return ++s_skip_none, 0;
    if ((sr & 0x401) != 0x401) return ++s_skip_sr, 0;
    if (post_exception_cooldown_until && psx_get_cycle_count() < post_exception_cooldown_until) return ++s_skip_cooldown, 0;
    if (in_exception && (exception_nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason)) return ++s_skip_nested, 0;
    return ++s_need_irq, 1;
}

void psx_irq_arm_compiled_resume_pc(uint32_t pc) {
    if (pc && !(pc & 3)) s_compiled_interrupt_resume_pc = s_last_interrupt_check_pc = pc;
}

void psx_irq_clear_resume_latches(void) {
    s_compiled_interrupt_resume_pc = s_last_interrupt_check_pc = 0;
    s_last_interrupt_check_cycle = kNoCycle;
}

int psx_rfe_mark_escape(void) {
    if (in_exception) {
        g_rfe_escape_pending = 1;
        if (g_exc_escape_reason != 3) g_exc_escape_reason = 1;
    }
    return in_exception;
}

void psx_rfe_escape_check(CPUState* ctx) {
    if (!g_rfe_escape_pending || !in_exception || ctx->pc == PSX_EXC_RETURN_SENTINEL) return;
    if (psx_fiber_current() != g_exception_owner_fiber) return;
    g_rfe_escape_pending = 0;
    if (g_exc_escape_reason == 3) g_exc_escape_reason = 1;
    g_psx_overlay->escape_fixup(g_exc_setjmp_epoch, ctx->pc);
    longjmp(exception_jmpbuf, 1);
}

void psx_exception_longjmp(void) {
    const uint32_t pc = debug_cpu_ptr ? debug_cpu_ptr->pc : 0;
    debug_server_log_restore_event(2, pc, 1);
    deferred_exception_longjmp(1, pc);
}

int psx_restore_state_escape(void) {
    if (!in_exception) return 0;
    const uint32_t pc = debug_cpu_ptr ? debug_cpu_ptr->pc : 0;
    debug_server_log_restore_event(1, pc, 2);
    deferred_exception_longjmp(2, pc);
}

int psx_irq_resume_context_snapshot_safe_at(uint32_t pc) {
    if (!g_cosim_dirty_pump_site) return 1;
    if (g_psx_dispatch_depth > 1 || !pc || in_exception || g_call_unit_depth || (pc & 3)) return 0;
    const int site = g_cosim_dirty_pump_site;
    return g_dirty_safe_resume_pc && ((pc ^ g_dirty_safe_resume_pc) & 0x1FFFFFFFu) == 0 &&
           (site == PUMP_SITE_TRANSFER || site == PUMP_SITE_RETURN_ADDRESS || site == PUMP_SITE_LEAVE_CHANGED ||
            site == PUMP_SITE_GUARD || site == PUMP_SITE_OVERDUE);
}
int psx_irq_resume_context_snapshot_safe(void) { return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc); }

uint32_t psx_last_irq_check_pc(void) { return s_last_interrupt_check_pc; }
uint32_t psx_compiled_irq_resume_pc(void) { return s_compiled_interrupt_resume_pc; }
uint64_t psx_last_irq_check_cycle(void) { return s_last_interrupt_check_cycle; }
uint64_t psx_interrupt_total_checks(void) { return total_checks; }
uint32_t psx_interrupt_fast_maintenance(void) { return s_fast_maintenance; }
uint64_t psx_exception_setjmp_epoch(void) { return g_exc_setjmp_epoch; }
int psx_irq_resume_context_snapshot_site(void) { return g_cosim_dirty_pump_site; }
uint32_t psx_irq_resume_context_snapshot_pc(void) { return g_dirty_safe_resume_pc; }

void psx_get_freeze_diag(uint64_t* checks, int* dispatch_count, int* in_exc, uint64_t* cooldown_left,
                         uint64_t* entries, uint64_t* reentry_blocks) {
    // The freeze watchdog calls this from its own thread.
    const uint64_t now = psx_get_cycle_count_any_thread();
    if (checks) *checks = total_checks;
    if (dispatch_count) *dispatch_count = int(interrupts_get_dispatch_count());
    if (in_exc) *in_exc = in_exception;
    if (cooldown_left) *cooldown_left = post_exception_cooldown_until > now ? post_exception_cooldown_until - now : 0;
    if (entries) *entries = exception_entries_total;
    if (reentry_blocks) *reentry_blocks = exception_reentry_blocks;
}

void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested) {
    if (need_defer) *need_defer = s_need_defer;
    if (need_irq) *need_irq = s_need_irq;
    if (skip_none) *skip_none = s_skip_none;
    if (skip_sr) *skip_sr = s_skip_sr;
    if (skip_cooldown) *skip_cooldown = s_skip_cooldown;
    if (skip_nested) *skip_nested = s_skip_nested;
}

void psx_interrupt_check_path_diag(uint64_t* entry, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* checks,
                                   uint64_t* eval, uint64_t* delivered) {
    if (entry) *entry = s_irq_path_entry;
    if (fast_sr) *fast_sr = s_irq_path_fast_sr;
    if (fast_none) *fast_none = s_irq_path_fast_none;
    if (checks) *checks = total_checks;
    if (eval) *eval = s_irq_path_eval;
    if (delivered) *delivered = g_irq_deliver_count;
}

void interrupts_log_last_vblank_irqctx(const char* label) {
    const uint64_t n = g_irqctx_seq < 4096 ? g_irqctx_seq : 4096;
    for (uint64_t back = 1; back <= n; ++back) {
        const psx_irqctx_rec& r = g_irqctx_ring[(g_irqctx_seq - back) & 4095];
        if (!r.vblank) continue;
        std::fprintf(stderr,
                     "vantrelix: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                     "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     label ? label : "?", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.restored, r.same_thr,
                     r.reason, r.exit_pc, r.epc, r.v0_exit, r.v0_saved, r.v1_exit, r.v1_saved);
        std::fflush(stderr);
        return;
    }
}

// Start-up and restore resets (called by the interrupt controller's init and resync).
void psx_exceptions_reset_for_boot(void) {
    in_exception = 0;
    exception_nest_depth = 0;
    g_psx_dispatch_depth = 0;
    total_checks = 0;
    post_exception_cooldown_until = 0;
    exception_entries_total = 0;
    exception_reentry_blocks = 0;
    s_defer_switch_pending = 0;
    s_defer_switch_from = s_defer_switch_target = 0;
    psx_irq_clear_resume_latches();
    g_exception_real_epc = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_pending_exception_longjmp = 0;
    s_fast_maintenance = 0;
    g_dirty_safe_resume_pc = 0;
}

void psx_exceptions_resync_after_restore(void) {
    post_exception_cooldown_until = 0;
    in_exception = 0;
    exception_nest_depth = 0;
    s_defer_switch_pending = 0;
    s_defer_switch_from = s_defer_switch_target = 0;
    g_dirty_safe_resume_pc = 0;
    g_ls_suppress_record = 0;
    g_exception_real_epc = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_pending_exception_longjmp = 0;
    psx_irq_clear_resume_latches();
    s_fast_maintenance = 0;
    total_checks = 0;
}
}
