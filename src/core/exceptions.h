// Exception delivery and interrupt checks.
#pragma once

extern "C" {
// 1 while a guest exception handler runs.
int psx_get_in_exception(void);
// Delivery state of an interrupted handler: reset at start-up (interrupts_init) and after a state
// restore (interrupts_resync_after_restore).
void psx_exceptions_reset_for_boot(void);
void psx_exceptions_resync_after_restore(void);
}

#include <csetjmp>
#include <cstdint>
struct CPUState;
extern "C" {
extern int g_exc_escape_reason;
extern int g_rfe_escape_pending;
extern int g_pending_exception_longjmp;
extern void* g_exception_owner_fiber;
extern uint64_t g_exc_setjmp_epoch;
extern jmp_buf exception_jmpbuf;
// Leaves the running exception handler unconditionally.
[[noreturn]] void psx_exception_longjmp(void);
void psx_irq_arm_compiled_resume_pc(uint32_t pc);
// Interrupt check at a dispatch into compiled code, skipped when one was made at this cycle and PC.
void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t pc);
// Block-end interrupt check of translated code; `pc` is where execution resumes.
void psx_check_interrupts_at(CPUState* ctx, uint32_t pc);
}
