// The hooks through which the parts above the machine take part in it (see machine_hooks.h).
#include "core/machine_hooks.h"

extern "C" {
psx_machine_hooks g_machine_hooks = {};
int g_psx_safe_point_waiting = 0;
int g_psx_selfcheck_on = 0;

void (*g_overlay_flush_pending_cycles)(void) = nullptr;
int g_call_unit_depth = 0;
int g_shadow_mmio_watch = 0;
int g_idle_note_suppress = 0;

void psx_safe_point_polls(CPUState* ctx, uint32_t resume_pc) {
    const psx_machine_hooks& h = g_machine_hooks;
    if (h.savestate_poll) h.savestate_poll(ctx, resume_pc);
    if (h.netplay_poll_snap) h.netplay_poll_snap(ctx, resume_pc);
    if (h.selfcheck_poll) h.selfcheck_poll(ctx, resume_pc);
    if (h.rewind_poll) h.rewind_poll(ctx, resume_pc);
}

int psx_netplay_running(void) { return psx_hook_or(g_machine_hooks.netplay_active, 0); }

int psx_session_recover_null_pc(CPUState* ctx, uint32_t* pc) {
    return psx_hook_or(g_machine_hooks.netplay_recover_null_pc, 0, ctx, pc);
}
int psx_session_resimulating(void) {
    return psx_hook_or(g_machine_hooks.netplay_resimulating, 0);
}
uint32_t psx_session_sim_tick(void) { return psx_hook_or(g_machine_hooks.netplay_sim_tick, 0); }
int psx_session_cd_bisect(void) { return psx_hook_or(g_machine_hooks.netplay_cd_bisect, 0); }
}
