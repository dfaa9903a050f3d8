// The vblank tick's speed decisions, each a small state machine over counters the tick keeps:
// fast forward (the "Turbo" hotkey held: pace at a fraction of the period and present only one
// tick in r), load acceleration (run unpaced or faster while the game loads, presenting one tick
// in 30) and the automatic movie skip (while a movie plays, mute it and press its way out).
// They decide; the tick acts (pacing, presenting, pressing). Main thread only.
#pragma once
#include <cstdint>

// ---- fast forward ----
// The speed multiplier from PSX_FAST_FORWARD_SPEED's text: null or empty 4; "max", "MAX" or "0"
// unlimited (0); a whole number 2..16 itself; anything else 4.
int fast_forward_multiplier_parse(const char* text);
// PSX_FAST_FORWARD_SPEED read once.
int manual_fast_forward_multiplier();
// Ticks per presented tick: 2 up to 4x, 4 above 4x and unlimited (0).
int fast_forward_thinning(int multiplier);
// One held tick: advances the thinning counter; true when this tick presents (1 of `ratio`).
bool fast_forward_presents(int& turbo_skip, int ratio);

// ---- load acceleration ----
struct LoadAccel {
    int load_run;     // consecutive loading ticks (stops counting above 0xFFFFF)
    int release_run;  // ticks of acceleration left after loading stops
};
// One tick. `allowed`: the switch is on and no netplay or self-check re-simulation runs (else both
// counters drop to 0). Engages on the fourth consecutive loading tick and stays engaged for
// `release_frames` ticks after loading stops. Returns whether this tick is accelerated.
bool load_accel_step(LoadAccel& s, bool allowed, bool loading, int release_frames);

// ---- automatic movie skip ----
struct MovieSkip {
    int hold;            // ticks the skip stays engaged without new decodes
    uint32_t last_mdec;  // the MDEC decode count seen last tick
};
// One tick with the MDEC decode count and whether XA audio streams. New decodes with XA engage for
// 4 ticks; new decodes without XA engage for `no_xa_hold` ticks only with `no_xa` on (else the hold
// runs down); without new decodes a hold above 1 keeps the skip while XA plays or `no_xa` is on,
// and a hold of 1 ends it. Returns whether this tick skips.
bool movie_skip_step(MovieSkip& s, uint32_t decodes, bool xa, bool no_xa, int no_xa_hold);
