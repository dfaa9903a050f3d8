#include "interp/ls_shadow.h"

extern "C" {
int g_ls_mode = 0;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;
// Nothing records or replays in this build.
uint32_t ls_read_hook(uint32_t, uint32_t, uint32_t value) { return value; }
void ls_write_hook(uint32_t, uint32_t, uint32_t) {}
void ls_func_enter(uint32_t, CPUState*) {}
void ls_func_exit(uint32_t, CPUState*, int) {}
void ls_note_exception_entry(void) {}
}
