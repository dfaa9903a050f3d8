#include "core/exceptions.h"

extern "C" {
int psx_get_in_exception(void) { return 0; }
// Nothing is delivered yet, so there is no delivery state to reset.
void psx_exceptions_reset_for_boot(void) {}
void psx_exceptions_resync_after_restore(void) {}
}

extern "C" {
void psx_check_interrupts_dispatch_entry(CPUState*, uint32_t) {}
void psx_check_interrupts_at(CPUState*, uint32_t) {}
}

#include <cstdlib>
extern "C" {
int g_exc_escape_reason = 0;
int g_rfe_escape_pending = 0;
int g_pending_exception_longjmp = 0;
void* g_exception_owner_fiber = nullptr;
uint64_t g_exc_setjmp_epoch = 0;
jmp_buf exception_jmpbuf;
void psx_exception_longjmp(void) { std::abort(); }
void psx_irq_arm_compiled_resume_pc(uint32_t) {}
}
