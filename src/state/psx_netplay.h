// Netplay, rollback, rewind and self-check interfaces; inert in this build.
#pragma once
#include <cstdint>

struct CPUState;

extern "C" {
int psx_netplay_active(void);
int psx_netplay_is_resimulating(void);
// The netplay simulation tick and whether the rollback CD-ROM command log is wanted (0 here).
uint32_t psx_netplay_sim_tick(void);
int psx_netplay_cd_bisect_active(void);
void psx_netplay_poll_snap(CPUState* ctx, uint32_t pc);
void psx_rewind_poll(CPUState* ctx, uint32_t pc);
int psx_netplay_rb_recover_null_pc(CPUState* ctx, uint32_t* out_pc);
uint32_t psx_netplay_rb_sticky_bb_pc(void);
int psx_selfcheck_enabled(void);
void psx_selfcheck_poll(CPUState* ctx, uint32_t resume_pc);
}
