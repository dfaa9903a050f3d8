// The inert rewind browser: fixed answers only (see psx_rewind.h).
#include "state/psx_rewind.h"

extern "C" {
// Answers every question of the rewind browser with 0 and drops each setting, key and frame note,
// so no state exists and the calls may come in any order, before psx_rewind_configure or after
// psx_rewind_shutdown.
int psx_rewind_enabled(void) { return 0; }
int psx_rewind_is_open(void) { return 0; }
int psx_rewind_needs_present(void) { return 0; }
void psx_rewind_toggle(void) {}
int psx_rewind_cancel(void) { return 0; }
int psx_rewind_accept(void) { return 0; }
void psx_rewind_set_depth(int) {}
void psx_rewind_set_interval(int) {}
void psx_rewind_set_enabled(int) {}
void psx_rewind_configure(uint32_t, uint32_t) {}
void psx_rewind_shutdown(void) {}
void psx_rewind_note_frame(void) {}
void psx_rewind_poll(CPUState*, uint32_t) {}
void psx_rewind_move(int) {}
void psx_rewind_nav_held(int, int, int, int) {}
void psx_rewind_present_tick(void) {}
}
