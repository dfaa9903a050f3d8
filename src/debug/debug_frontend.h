// What the debug server reads and sets in the frontend: its present and load-transition rings and
// the load-acceleration switches. The frontend installs its table at start-up (the pattern of
// core/machine_hooks.h); until then the "off" table answers as a runtime without a frontend: empty
// rings, switches off and settings ignored. Main thread only, like the handlers that call it.
#pragma once
#include <cstdint>

#include "core/machine_hooks.h"

// One record per presentation decision: what kind of frame the tick meant to show, with the
// widescreen layer's view of that frame.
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

// One record per change of the loading state (CD data read, game loading, load acceleration).
struct LoadTransitionRecord {
    uint32_t frame;    // s_frame_count
    uint32_t host_ms;  // SDL_GetTicks
    uint16_t load_run; // consecutive loading ticks, saturating
    uint8_t read;      // CD data read active
    uint8_t load;      // game started and loading
    uint8_t turbo;     // load acceleration or boot turbo
};

struct debug_frontend_ops {
    // The rings' totals, and 1 with a copy of record `seq` while it is still held (else 0).
    psx_op<uint64_t()> present_total;
    psx_op<int(uint64_t seq, PresentRingRecord* out)> present_get;
    psx_op<uint64_t()> load_transition_total;
    psx_op<int(uint64_t seq, LoadTransitionRecord* out)> load_transition_get;
    // The turbo-loads switch (0 or 1) and the ticks run with load acceleration engaged.
    psx_op<int()> turbo_loads;
    psx_op<void(int on)> set_turbo_loads;
    psx_op<uint64_t()> turbo_loads_frames;
    // The audio-sink switch (0 or 1) and whether load acceleration routes audio to the sink now.
    psx_op<int()> turbo_audio_sink;
    psx_op<void(int on)> set_turbo_audio_sink;
    psx_op<int()> turbo_audio_sink_active;
};

// Never null: the off table until the frontend installs its own.
extern const debug_frontend_ops* g_debug_frontend;
// `ops` (a static table) becomes the current table; null puts the off table back.
void debug_frontend_install(const debug_frontend_ops* ops);
