// The two rings of the frontend that the debug server reads: one record per presentation decision
// (what kind of frame the tick meant to show, with the widescreen layer's view of that frame) and
// one per change of the loading state (CD data read, game loading, load acceleration). Records are
// numbered from 0 in the order written; the newest 4,096 presents and 512 transitions are kept.
// Writers and readers run on the emulation thread (the debug server's handlers run there too).
#pragma once
#include <cstdint>

#include "debug/debug_frontend.h"  // the record types

extern "C" {
uint64_t present_ring_total(void);
// 1 and a copy of record `seq` while it is still held (seq < total, total - seq <= 4096), else 0.
int present_ring_get(uint64_t seq, PresentRingRecord* out);
uint64_t load_transition_total(void);
// 1 and a copy of record `seq` while it is still held (seq < total, total - seq <= 512), else 0.
int load_transition_get(uint64_t seq, LoadTransitionRecord* out);
}

// Writes the next present record with the widescreen layer's values as they are now (no wide
// fallback) and returns it; the presentation step may still patch it.
PresentRingRecord* present_ring_commit(int kind, int width, int height, int out_width);
// The wide render of the last committed record failed: it becomes canonical at `width`.
void present_ring_mark_wide_fallback(int width);
// Tick step 14: records a change of (read, load, turbo) since the previous tick.
void load_transition_note(int read, int load, int turbo);
// Forgets both rings (start-up and tests).
void frontend_rings_reset();
