// Exception delivery and interrupt checks: the safe point at which pending interrupts enter the
// guest's handler (in a nested dispatch left by a long jump), polls run and deferred thread
// switches are carried out.
#pragma once
#include <csetjmp>
#include <cstdint>

#include "core/machine_hooks.h"
#include "core/psx_cycles.h"

struct CPUState;

namespace vx_exceptions {
// Nonzero while a delivered handler runs. Read through psx_get_in_exception, inline because every
// idle note asks.
extern int in_exception;
}  // namespace vx_exceptions

extern "C" {

// One record of the interrupt-context ring, filled at delivery and after the handler.
struct psx_irqctx_rec {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame, istat, imask, sr, probe, cd_dma, vblank, dma_depth;
    uint32_t resume_candidate, epc, exit_pc, reason, same_thr, restored;
    uint32_t v0_exit, v0_saved, v1_exit, v1_saved, ra_exit, ra_saved;
    uint32_t reruns, sp, pump_site;
};
extern psx_irqctx_rec g_irqctx_ring[4096];
extern uint64_t g_irqctx_seq;

extern int g_exc_escape_reason;  // 0 none, 1 RFE/exception escape, 2 state restore, 3 sentinel EPC
extern int g_rfe_escape_pending;
extern int g_pending_exception_longjmp;
extern void* g_exception_owner_fiber;
extern uint64_t g_exc_setjmp_epoch;
extern jmp_buf exception_jmpbuf;
extern uint64_t g_irq_deliver_count, g_vblank_deliver_count, g_cdrom_deliver_count;
extern uint64_t g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;

// The check: delivers a pending enabled interrupt (or software interrupt) now when allowed. May
// not return when a thread switch escapes to the scheduler.
void psx_check_interrupts(CPUState* ctx);
// Block-end interrupt check of translated code; `pc` is where execution resumes.
void psx_check_interrupts_at(CPUState* ctx, uint32_t pc);
// Interrupt check at a dispatch into compiled code, skipped when one was made at this cycle and PC.
void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t pc);
// 1 when the last counted check was at the current cycle and this PC (low 29 bits).
int psx_interrupts_checked_at_current_cycle(uint32_t pc);
// The poll of a caller that can skip its own setup when nothing can be delivered: nonzero when a
// check was already made at this cycle and PC, or when the check at pc found nothing to do and made
// its state changes (batch flush, counters, suppression, and with the idle skip on the resume latch
// and the idle note's bookkeeping) itself; 0 when the caller must make the full check now (the
// batch may have been flushed already).
// A result of 1 + k after a check that found nothing: the next k checks find nothing as well, and
// change nothing but the batch (flushed), counters and, with the idle skip on, the resume latch and
// the idle note's counts (psx_quiet_run), as long as nothing they read changes: no device runs, no
// I/O access, no exception or COP0 write, no code outside the caller's own runs. The caller may
// then take them (psx_quiet_run), flushing the batch itself, and count them with
// psx_count_quiet_polls before anything else polls.
int psx_check_interrupts_quiet_at(CPUState* ctx, uint32_t pc);
// 1 when the last psx_check_interrupts made, with the idle skip on, nothing but its bookkeeping and
// the idle skip's: no handler, no thread switch, no safe-point polls, no maintenance. (A skip
// runs the devices: g_psx_device_runs tells.)
int psx_last_check_plain(void);
// The delivery decision without side effects on the guest.
int psx_interrupt_delivery_needed(CPUState* ctx);
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
void psx_irq_clear_resume_latches(void);

// RFE inside a handler asks to leave it; returns whether a handler runs.
int psx_rfe_mark_escape(void);
// Called after each dispatch: leaves the handler by a long jump when an RFE asked for it.
void psx_rfe_escape_check(CPUState* ctx);
// Leaves the running exception handler unconditionally.
[[noreturn]] void psx_exception_longjmp(void);
// After a state restore made by translated code: 0 when no handler runs, else never returns.
int psx_restore_state_escape(void);
// 1 while a guest exception handler runs.
inline int psx_get_in_exception(void) { return vx_exceptions::in_exception; }

int psx_irq_resume_context_snapshot_safe_at(uint32_t pc);
int psx_irq_resume_context_snapshot_safe(void);

// Delivery state: reset at start-up (interrupts_init) and after a state restore
// (interrupts_resync_after_restore).
void psx_exceptions_reset_for_boot(void);
void psx_exceptions_resync_after_restore(void);

// Diagnostics.
uint32_t psx_last_irq_check_pc(void);
uint32_t psx_compiled_irq_resume_pc(void);
uint64_t psx_last_irq_check_cycle(void);
uint64_t psx_interrupt_total_checks(void);
uint32_t psx_interrupt_fast_maintenance(void);
uint64_t psx_exception_setjmp_epoch(void);
int psx_irq_resume_context_snapshot_site(void);
uint32_t psx_irq_resume_context_snapshot_pc(void);
void psx_get_freeze_diag(uint64_t* checks, int* dispatch_count, int* in_exc, uint64_t* cooldown_left,
                         uint64_t* entries, uint64_t* reentry_blocks);
void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested);
void psx_interrupt_check_path_diag(uint64_t* entry, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* checks,
                                   uint64_t* eval, uint64_t* delivered);
void interrupts_log_last_vblank_irqctx(const char* label);
}

// The status register's mode stack, three KU/IE pairs in bits 0-5. Exception entry (and a thread's
// save) pushes it, the current pair becoming 0. This pop, for a thread's restore and a handler left
// without RFE, also clears the oldest pair, which RFE itself keeps.
constexpr uint32_t psx_sr_push_mode(uint32_t sr) { return (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu); }
constexpr uint32_t psx_sr_pop_mode(uint32_t sr) { return (sr & ~0x3Fu) | ((sr >> 2) & 0x0Fu); }

// Polls counted in bulk after a quiet poll that answered 1 + k: what each changes beyond the
// counters. With the idle skip off, nothing; with it on, each latches its PC and cycle and makes
// its idle note, which may then not be counted (take).
struct psx_quiet_run {
    bool noted = false;  // the idle skip is on
    bool begun = false;  // `note` was taken from the idle note (at the first poll taken)
    psx_idle_bulk note;
    uint64_t stores = 0;      // g_guest_store_count at the poll that opened the run
    uint32_t last_pc = 0;     // the latch of the last poll (noted)
    uint64_t last_cycle = 0;

    // Right after the quiet poll at pc that answered more than 1. (Kept short: most runs end
    // before a second poll.)
    void open(uint32_t pc) {
        noted = g_idle_skip_enabled != 0;
        if (!noted) return;
        begun = false;
        stores = g_guest_store_count;
        last_pc = pc;  // as the poll latched
        last_cycle = psx_cycle_count;
    }
    // The poll at pc, made when the batch and `pending` more cycles are flushed, counted as far as
    // the note goes; false (nothing changed) when it must be made: its note looks again, a safe
    // point waits, or a check at its cycle would find itself made already.
    bool take(uint32_t pc, uint32_t pending) {
        if (!noted) return true;
        const uint64_t now = psx_inl_cycle_count() + pending;
        if (psx_safe_point_pending() || now == last_cycle) return false;
        if (!begun) {
            note = psx_idle_note_bulk_begin(stores);
            begun = true;
        }
        if (!note.take(pc, now)) return false;
        last_pc = pc;
        return true;
    }
    // After the batch of a poll taken was flushed.
    void flushed() { last_cycle = psx_cycle_count; }
};
// Counts n polls taken in `run` as made (before anything else polls).
void psx_count_quiet_polls(uint32_t n, const psx_quiet_run& run);
