// The frontend's side of debug/debug_frontend.h: the rings' readers and the turbo switches.
#include "frontend/frontend_debug_ops.h"

#include "debug/debug_frontend.h"
#include "frontend/frontend_rings.h"
#include "frontend/frontend_settings.h"
#include "frontend/frontend_tick.h"
#include "frontend/tick_audio.h"

namespace {

int turbo_loads() { return g_turbo_loads_enabled; }
// Stores the value as given, without reducing it to 0 or 1, so the matching getter returns exactly
// what was set.
void set_turbo_loads(int on) { g_turbo_loads_enabled = on; }
uint64_t turbo_loads_frames() { return g_turbo_loads_frames; }
int turbo_audio_sink() { return g_turbo_audio_sink_enabled; }
void set_turbo_audio_sink(int on) { g_turbo_audio_sink_enabled = on; }
int turbo_audio_sink_active() { return g_turbo_audio_sink_active; }

// Filled by position, so the order must match the members of debug_frontend_ops. Entries with the
// same signature, such as turbo_loads and turbo_audio_sink, could be swapped without a compile
// error.
constexpr debug_frontend_ops k_ops = {
    present_ring_total, present_ring_get,   load_transition_total,   load_transition_get,
    turbo_loads,        set_turbo_loads,    turbo_loads_frames,      turbo_audio_sink,
    set_turbo_audio_sink, turbo_audio_sink_active,
};

}  // namespace

// The table has static storage, so its address holds for the whole run.
void frontend_debug_ops_install() { debug_frontend_install(&k_ops); }
