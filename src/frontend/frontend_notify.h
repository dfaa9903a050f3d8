// Notifications from the savestate and self-check modules to the frontend, and the input guard
// window (sound_input/host_players.h) they open after a load or a save-state menu.
#pragma once
#include <cstdint>

extern "C" {
// Sets the guard window to now + 90 ms / now + 700 ms.
void psx_frontend_arm_input_guard(void);
// After every finished save or load (is_load 0/1, ok 0/1): an on-screen message.
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
// The frontend's steps of the list after a restore (state/after_restore.h), for a good savestate
// load and for the self-check's reload of its snapshot (the restores run them with the rest).
void psx_frontend_on_savestate_loaded(void);
void psx_frontend_on_rb_snap_loaded(void);
}

// Fills the frontend's places in the list of steps after a restore; made at start-up (and again,
// harmlessly, by the two functions above).
void frontend_register_after_restore();
