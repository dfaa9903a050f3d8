// System calls, traps, unknown dispatch and the call-bail ledger.
#pragma once
#include <cstdint>

struct CPUState;

extern "C" {
// The guest address that stands for "no valid resume PC"; never dispatchable.
constexpr uint32_t PSX_EXC_RETURN_SENTINEL = 0x80000048u;

// Call bail: a call made through the dispatcher that returned in an unexpected way is unwound.
extern int g_psx_call_bail;
extern uint64_t g_psx_bail_first, g_psx_bail_resolved, g_psx_bail_flattened, g_psx_bail_anomaly;
extern uint32_t g_bail_first_frame, g_bail_first_wild_pc, g_bail_first_site_ra, g_bail_first_in_exc;

int psx_syscall(CPUState* ctx, uint32_t code);
void psx_break(CPUState* ctx, uint32_t code, uint32_t pc);
void psx_arith_overflow(CPUState* ctx);
void psx_unaligned_access(CPUState* ctx, uint32_t addr, uint32_t pc);
// Writes "psx_crash.txt" anew with the text and a newline, then halts through psx_fatal_halt.
void trap_crash(const char* text);
// Guest word reader handed to the parity trace.
uint32_t traps_parity_rw(CPUState* ctx, uint32_t addr);
// 1 unless the PC is 0 or the exception-return sentinel.
int psx_is_dispatchable(uint32_t pc);
// Syscall exceptions whose handler dispatch has not returned yet, with the a0 and PC of the
// outermost one.
int psx_syscall_nesting(uint32_t* first_code, uint32_t* first_pc);
// A jump or call whose target has no code: leaves in ctx->pc where execution continues (a decoded
// jump stub's target, or 0), or ends the program with a report.
void psx_unknown_dispatch(CPUState* ctx, uint32_t target, uint32_t phys);
// Re-reads PSX_FAIL_FAST_UNKNOWN_DISPATCH on next use (tests).
void psx_unknown_dispatch_reset_switch(void);

// The return-address trip wire: the first time r31 becomes 1 (a return address no call leaves)
// while the previous return address was not 1, the site, the previous return address, the PC, the
// frame, the in-exception flag and r29 are latched. Nothing calls it in this build; the freeze
// heartbeat shows the record.
extern uint32_t g_ra_tw_latched, g_ra_tw_site, g_ra_tw_prev_ra, g_ra_tw_pc, g_ra_tw_frame, g_ra_tw_in_exc,
    g_ra_tw_sp;
void psx_ra_tripwire(CPUState* ctx, uint32_t prev_ra, uint32_t pc, uint32_t site);

void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);
void psx_bail_ledger_top(uint32_t* ra, uint32_t* wild, uint32_t* site_sp, uint32_t* guest_sp, uint64_t* count,
                         int* unique);
}
