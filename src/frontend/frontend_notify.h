// The frontend's part after a restore: the audio, pacing and presentation state that a savestate
// load or the self-check's snapshot reload invalidates. (The message after a save or load is
// state/host_osd.h's, the input guard window sound_input/host_players.h's.)
#pragma once
#include <cstdint>

extern "C" {
// The frontend's steps of the list after a restore (state/after_restore.h), for a good savestate
// load and for the self-check's reload of its snapshot (the restores run them with the rest).
void psx_frontend_on_savestate_loaded(void);
void psx_frontend_on_rb_snap_loaded(void);
}

// Fills the frontend's places in the list of steps after a restore; made at start-up (and again,
// harmlessly, by the two functions above).
void frontend_register_after_restore();
