// Least behaviour until exception delivery is built: no interrupt is ever delivered, so every
// check returns with the context untouched and no handler is ever running.
#include "core/exceptions.h"

#include <cstdlib>

extern "C" {
int g_exc_escape_reason = 0;
int g_rfe_escape_pending = 0;
int g_pending_exception_longjmp = 0;
void* g_exception_owner_fiber = nullptr;
uint64_t g_exc_setjmp_epoch = 0;
jmp_buf exception_jmpbuf;

int psx_get_in_exception(void) { return 0; }
void psx_exceptions_reset_for_boot(void) {}
void psx_exceptions_resync_after_restore(void) {}
void psx_exception_longjmp(void) { std::abort(); }
void psx_irq_arm_compiled_resume_pc(uint32_t) {}

void psx_check_interrupts_at(CPUState*, uint32_t) {}
void psx_check_interrupts(CPUState*) {}
void psx_check_interrupts_dispatch_entry(CPUState*, uint32_t) {}
int psx_interrupts_checked_at_current_cycle(uint32_t) { return 0; }
void psx_rfe_mark_escape(void) {}
void psx_rfe_escape_check(CPUState*) { g_rfe_escape_pending = 0; }
void psx_restore_state_escape(void) {}
}
