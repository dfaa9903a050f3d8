// Frontend side of the savestate notifications: on-screen messages, the input guard window and
// the audio, pacing and presentation state a restored machine invalidates. A savestate load
// restarts everything that measures time across frames (the pacer, the FPS readout) and makes the
// next tick present; a rollback snapshot reload keeps them, since the self-check replays frames
// the user already saw, and forces a present only when a movie was involved.
#include "frontend/frontend_notify.h"

#include <SDL.h>

#include <cstdio>

#include "disc/cdrom.h"
#include "frontend/fps_readout.h"
#include "frontend/frame_filters.h"
#include "frontend/frame_pacing.h"
#include "core/host_state.h"
#include "frontend/post_load_probe.h"
#include "frontend/present_frame.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "mod_runtime/mod_runtime.h"
#include "renderer_gl/gpu_gl_renderer.h"
#include "sound_input/host_players.h"
#include "state/host_osd.h"

namespace {

constexpr int kNoticeMs = 2000;
constexpr int kMovieRecentFrames = 8;
constexpr int kKeep = -1;

// What the OpenGL renderer holds of the old VRAM is stale after any load.
void renderer_after_restore() {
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
    host_osd_push(text, kNoticeMs);
}

void psx_frontend_on_savestate_loaded(void) {
    mod_runtime_on_savestate_loaded();  // first: the restored RAM may lack the mod's writes
    smooth_60_present(nullptr, 0, 0, false);
    present_force_after_load();
    frontend_frame_pacer()->deadline = 0;
    fps_readout_restart();
    g_audio_cycle_resync = 1;
    gpu_depth24_on_savestate_loaded();
    depth24_cutover_set(0, 0, gpu_display_is_depth24());
    renderer_after_restore();
    post_load_probe_arm();
}

void psx_frontend_on_rb_snap_loaded(void) {
    const bool depth24 = gpu_display_is_depth24() != 0;
    const bool movie_decoding = mdec_recently_active(kMovieRecentFrames) != 0;
    g_audio_cycle_resync = 1;
    gpu_depth24_on_savestate_loaded();
    if (depth24 || movie_decoding || cdrom_fmv_stream_pending() || cdrom_xa_stream_active()) {
        depth24_cutover_set(0, 0, depth24 || movie_decoding);
        present_force_after_load();
    } else {
        depth24_cutover_set(0, kKeep, kKeep);
    }
    renderer_after_restore();
}
}
