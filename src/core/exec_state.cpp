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

namespace {
uint32_t no_shadow_read(uint32_t, uint32_t, uint32_t) { return 0; }
void no_shadow_write(uint32_t, uint32_t, uint32_t) {}
void nothing() {}
int no_hold() { return 0; }
void no_imask_note(uint32_t, uint32_t) {}
constexpr psx_exec_callbacks k_no_exec = {
    .shadow_read = no_shadow_read,
    .shadow_write = no_shadow_write,
    .shadow_exception_entry = nothing,
    .interp_reset_for_boot = nothing,
    .precise_slice_escape_reset = nothing,
    .card_holds_imask_bit7 = no_hold,
    .imask_written = no_imask_note,
    .card_unstick_pump = nothing,
    .game_started = nothing,
};
}  // namespace

psx_exec_callbacks g_psx_exec = k_no_exec;

void psx_exec_attach(const psx_exec_callbacks* callbacks) { g_psx_exec = callbacks ? *callbacks : k_no_exec; }
