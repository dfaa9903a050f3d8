// The vblank tick's audio step: one pump of host audio per tick, with the gates around it. A
// movie skip fades the sound out over one final block and mutes it; the sound comes back eight
// ticks after the skip ends, fading in. Load acceleration with the sink switch on renders the
// frames without playing them (the turbo sink), and leaving the sink fades the sound back in.
// The gate it leaves in s_audio_gate tells the mid-frame pump what to do until the next tick.
// Main thread only.
#pragma once
#include <cstdint>

extern "C" {
extern int g_turbo_audio_sink_active;  // 1 while load acceleration routes audio to the sink
}

// One tick's step (the tick skips it while netplay or the self-check re-simulates). `turbo`: load
// acceleration is engaged; `movie_skip`: the automatic movie skip acts this tick.
void sdl_audio_update(bool turbo, bool movie_skip);
// Start-up's per-run reset: unmuted, out of the sink, no fade owed.
void sdl_audio_update_reset();
