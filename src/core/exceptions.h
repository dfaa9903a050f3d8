// Exception delivery and interrupt checks.
//
// The bodies in exceptions.cpp are the least behaviour the rest of the runtime needs until
// exception delivery is built: nothing is ever delivered, no handler is ever running. The
// declarations are the final interface.
#pragma once
#include <csetjmp>
#include <cstdint>

struct CPUState;

extern "C" {
// 1 while a guest exception handler runs.
int psx_get_in_exception(void);
// Delivery state of an interrupted handler: reset at start-up (interrupts_init) and after a state
// restore (interrupts_resync_after_restore).
void psx_exceptions_reset_for_boot(void);
void psx_exceptions_resync_after_restore(void);

extern int g_exc_escape_reason;
extern int g_rfe_escape_pending;
extern int g_pending_exception_longjmp;
extern void* g_exception_owner_fiber;
extern uint64_t g_exc_setjmp_epoch;
extern jmp_buf exception_jmpbuf;
// Leaves the running exception handler unconditionally.
[[noreturn]] void psx_exception_longjmp(void);
void psx_irq_arm_compiled_resume_pc(uint32_t pc);

// Block-end interrupt check of translated code; `pc` is where execution resumes.
void psx_check_interrupts_at(CPUState* ctx, uint32_t pc);
// Interrupt check with the context's own PC as the resume point (the interpreter names the exact
// resume PC through g_dirty_safe_resume_pc while it calls this).
void psx_check_interrupts(CPUState* ctx);
// Interrupt check at a dispatch into compiled code, skipped when one was made at this cycle and PC.
void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t pc);
// 1 when an interrupt check was made at the current cycle for this PC (low 29 bits).
int psx_interrupts_checked_at_current_cycle(uint32_t pc);

// RFE marks a pending escape; the dispatcher and the interpreter call the check, which leaves a
// running handler by a long jump when the RFE asked for it.
void psx_rfe_mark_escape(void);
void psx_rfe_escape_check(CPUState* ctx);
void psx_restore_state_escape(void);
}
