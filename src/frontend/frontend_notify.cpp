// Frontend side of the savestate notifications: on-screen messages, the input guard window and
// the audio and presentation state a restored machine invalidates. Only the parts whose owners
// exist in this build are reset here (no pacer or CPU frame filters yet); the tick adds its own
// when it arrives.
#include "frontend/frontend_notify.h"

#include <SDL.h>

#include <cstdio>

#include "frontend/frontend_state.h"
#include "gpu/gpu.h"
#include "mod_runtime/mod_runtime.h"
#include "renderer_gl/gpu_gl_renderer.h"
#include "sound_input/host_players.h"
#include "state/host_osd.h"

namespace {

// What both kinds of load invalidate: the audio pump's cycle baseline, the 24-bit present hold
// and whatever the OpenGL renderer holds of the old VRAM.
void after_restore() {
    g_audio_cycle_resync = 1;
    gpu_depth24_on_savestate_loaded();
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
}

}  // namespace

extern "C" {

void psx_frontend_arm_input_guard(void) {
    const uint32_t now = SDL_GetTicks();
    g_savestate_input_guard_min_until = now + 90;
    g_savestate_input_guard_max_until = now + 700;
}

void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
    char text[64];
    if (!is_load && ok) psx_savestate_menu_note_slots_changed();
    if (is_load && ok) psx_frontend_arm_input_guard();
    const char* fmt = is_load ? (ok ? "Loaded slot %d" : "Load failed slot %d") : (ok ? "Saved slot %d" : "Save failed slot %d");
    std::snprintf(text, sizeof text, fmt, slot + 1);
    host_osd_push(text, 2000);
}

void psx_frontend_on_savestate_loaded(void) {
    mod_runtime_on_savestate_loaded();  // first: the restored RAM may lack the mod's writes
    after_restore();
}

void psx_frontend_on_rb_snap_loaded(void) { after_restore(); }
}
