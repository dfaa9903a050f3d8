// The netplay, rollback, rewind and self-check interfaces. They are inert in this build: netplay
// and the self-check answer as off, and the polls return at once.
#include "state/psx_netplay.h"

extern "C" {
int psx_netplay_active(void) { return 0; }
int psx_netplay_is_resimulating(void) { return 0; }
uint32_t psx_netplay_sim_tick(void) { return 0; }
int psx_netplay_cd_bisect_active(void) { return 0; }
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
void psx_rewind_poll(CPUState*, uint32_t) {}
int psx_rewind_is_open(void) { return 0; }
void psx_rewind_toggle(void) {}
void psx_rewind_nav_held(int, int, int, int) {}
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }
uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }
int psx_start_consumer_enabled(void) { return 0; }
uint32_t psx_start_consumer_offline_frame(void) { return 0; }
void psx_start_consumer_note(int, uint32_t, uint16_t) {}
int psx_start_bisect_enabled(void) { return 0; }
void psx_start_bisect_log(const char*, uint32_t, int, int, int, int, int, int, int) {}
}
