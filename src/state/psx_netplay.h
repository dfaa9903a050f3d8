// Netplay, rollback and rewind interfaces; inert in this build. The self-check lives in psx_selfcheck.h.
#pragma once
#include <cstdint>

#include "state/psx_selfcheck.h"

struct CPUState;

extern "C" {
int psx_netplay_active(void);
int psx_netplay_is_resimulating(void);
// The netplay simulation tick and whether the rollback CD-ROM command log is wanted (0 here).
uint32_t psx_netplay_sim_tick(void);
int psx_netplay_cd_bisect_active(void);
void psx_netplay_poll_snap(CPUState* ctx, uint32_t pc);
void psx_rewind_poll(CPUState* ctx, uint32_t pc);
// The rewind browser: never open in this build; toggling and navigating do nothing.
int psx_rewind_is_open(void);
void psx_rewind_toggle(void);
void psx_rewind_nav_held(int left, int right, int confirm, int cancel);
int psx_netplay_rb_recover_null_pc(CPUState* ctx, uint32_t* out_pc);
uint32_t psx_netplay_rb_sticky_bb_pc(void);
// Start-button diagnostics of the pad sampling (off in this build).
int psx_start_consumer_enabled(void);
uint32_t psx_start_consumer_offline_frame(void);
void psx_start_consumer_note(int pad, uint32_t sim_tick, uint16_t buttons);
int psx_start_bisect_enabled(void);
// Start states are 1 held, 0 released, negative not known.
void psx_start_bisect_log(const char* path, uint32_t sim_tick, int sdl, int cap, int deb, int sio, int latch,
                          int tip_hold, int resim);
}
