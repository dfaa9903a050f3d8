// The two rings of the frontend that the debug server reads: one record per presentation decision
// (what kind of frame the tick meant to show, with the widescreen layer's view of that frame) and
// one per change of the loading state (CD data read, game loading, load acceleration). Records are
// numbered from 0 in the order written; the newest 4,096 presents and 512 transitions are kept.
// Writers and readers run on the emulation thread (the debug server's handlers run there too).
#pragma once
#include <cstdint>

struct PresentRingRecord {
    uint32_t frame;            // the widescreen layer's current frame
    uint16_t width, height;
    uint16_t out_width;
    uint16_t nw_extra;         // columns a native-wide target adds (negative stored as 0)
    uint8_t kind;              // PresentKind (frontend/present_gl.h)
    uint8_t wide_fallback;     // the wide render failed; the record was rewritten to canonical
    uint8_t game_mode;
    uint8_t present_native_43;
    int32_t tag_age;           // cur_frame - last_tag_frame, clamped to int32
    uint16_t gte_verts, ovh_prims;  // saturating
};

struct LoadTransitionRecord {
    uint32_t frame;    // s_frame_count
    uint32_t host_ms;  // SDL_GetTicks
    uint16_t load_run; // consecutive loading ticks, saturating
    uint8_t read;      // CD data read active
    uint8_t load;      // game started and loading
    uint8_t turbo;     // load acceleration or boot turbo
};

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
