// The execution state's storage (core/exec_state.h): defined on the ground, where the bus, the
// clock and the interrupt check read it, and set by the interpreter and the parts that run code.
#include "core/exec_state.h"

extern "C" {
int g_dirty_interp_active = 0;
int g_exec_phase = EXEC_PHASE_NONE;
int g_precise_mode = 0;
uint32_t g_dirty_safe_resume_pc = 0;
int g_cosim_dirty_pump_site = PUMP_SITE_NONE;
int g_insn_log_frozen = 0;

uint32_t g_async_rfe_resume_pc = 0;
uint64_t g_async_rfe_set_count = 0;
uint64_t g_async_rfe_fire_count = 0;
uint32_t g_sentinel_reach_dirty = 0, g_sentinel_reach_traps = 0, g_sentinel_reach_async = 0;

int g_ls_mode = 0;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;

int dirty_ram_interp_is_active(void) { return g_dirty_interp_active; }
int psx_exec_phase(void) { return g_exec_phase; }
}
