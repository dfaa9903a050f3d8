// Frontend side of the savestate notifications: the audio, pacing and presentation state a
// restored machine invalidates. A savestate load restarts everything that measures time across
// frames (the pacer, the FPS readout) and makes the next tick present; a rollback snapshot reload
// keeps them, since the self-check replays frames the user already saw, and forces a present only
// when a movie was involved.
#include "frontend/frontend_notify.h"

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
#include "state/after_restore.h"

namespace {

constexpr int kMovieRecentFrames = 8;
constexpr int kKeep = -1;

// The frontend's steps after a restore, in their places of the one list (state/after_restore.h).
void restore_frame_count(const AfterRestore& r) { host_frame_count_set(r.host_frame); }

void restore_mods(const AfterRestore&) { mod_runtime_on_savestate_loaded(); }

void restore_presentation(const AfterRestore&) {
    smooth_60_present(nullptr, 0, 0, false);
    present_force_after_load();
}

void restore_pacing(const AfterRestore&) {
    frontend_frame_pacer()->deadline = 0;
    fps_readout_restart();
}

void restore_audio(const AfterRestore&) { g_audio_cycle_resync = 1; }

// A savestate load starts the cut-over afresh; a self-check reload does so only while a movie
// plays (a 24-bit display, or movie data on its way), and otherwise keeps it, since it replays
// frames the user already saw.
void restore_depth24(const AfterRestore& r) {
    if (r.path == AFTER_SAVESTATE_LOAD) {
        gpu_depth24_on_savestate_loaded();
        depth24_cutover_set(0, 0, gpu_display_is_depth24());
        return;
    }
    const bool depth24 = gpu_display_is_depth24() != 0;
    const bool movie_decoding = mdec_recently_active(kMovieRecentFrames) != 0;
    gpu_depth24_on_savestate_loaded();
    if (depth24 || movie_decoding || cdrom_fmv_stream_pending() || cdrom_xa_stream_active()) {
        depth24_cutover_set(0, 0, depth24 || movie_decoding);
        present_force_after_load();
    } else {
        depth24_cutover_set(0, kKeep, kKeep);
    }
}

// What the OpenGL renderer holds of the old VRAM is stale after any load.
void restore_renderer(const AfterRestore&) {
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
}

void restore_post_load_probe(const AfterRestore&) { post_load_probe_arm(); }

}  // namespace

extern "C" {

void psx_frontend_on_savestate_loaded(void) {
    frontend_register_after_restore();
    after_restore_run({.path = AFTER_SAVESTATE_LOAD}, true);
}

void psx_frontend_on_rb_snap_loaded(void) {
    frontend_register_after_restore();
    after_restore_run({.path = AFTER_SELFCHECK_RELOAD, .host_frame = host_frame_count()}, true);  // the count stays
}
}

void frontend_register_after_restore() {
    using S = FrontendRestoreStep;
    after_restore_set_frontend_step(S::FrameCount, restore_frame_count);
    after_restore_set_frontend_step(S::Mods, restore_mods);
    after_restore_set_frontend_step(S::Presentation, restore_presentation);
    after_restore_set_frontend_step(S::Pacing, restore_pacing);
    after_restore_set_frontend_step(S::Audio, restore_audio);
    after_restore_set_frontend_step(S::Depth24, restore_depth24);
    after_restore_set_frontend_step(S::Renderer, restore_renderer);
    after_restore_set_frontend_step(S::PostLoadProbe, restore_post_load_probe);
}
