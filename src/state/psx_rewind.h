// The rewind browser's interface. This build has no rewind buffer: the browser never opens, the
// settings start-up passes are accepted and dropped, and the safe-point poll returns at once. The
// browser's image and slide position are on-screen display sources (host_osd.h).
#pragma once
#include <cstdint>

struct CPUState;

extern "C" {
int psx_rewind_enabled(void);
int psx_rewind_is_open(void);
int psx_rewind_needs_present(void);
void psx_rewind_toggle(void);
int psx_rewind_cancel(void);
int psx_rewind_accept(void);
void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int interval);
void psx_rewind_set_enabled(int enabled);
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
void psx_rewind_shutdown(void);
void psx_rewind_note_frame(void);
// At the interrupt check's safe point, after the savestate and self-check polls.
void psx_rewind_poll(CPUState* ctx, uint32_t pc);
void psx_rewind_move(int direction);
// The browser's navigation keys and buttons held this frame.
void psx_rewind_nav_held(int left, int right, int confirm, int cancel);
void psx_rewind_present_tick(void);
}
