// Stand-ins for start-up and shutdown steps whose owners are not in this build (see
// pending_owners.h). They keep each step in its place; none has an effect beyond its answer,
// except the 24-bit staging, which puts the picture where the frame shows it.
#include "frontend/pending_owners.h"

#include <algorithm>

#include "config/game_config.h"
#include "gpu/gpu.h"

void pending_widescreen_configure(const VantrelixV4::GameConfig&) {}
void pending_widescreen_set_netplay_local_viewport(int, int) {}

void pending_runtime_diag_tick_begin(void) {}
void pending_runtime_diag_tick_end(void) {}
void pending_fps_readout_toggle(void) {}
void pending_fps_readout_restart(void) {}
void pending_present_ring_commit(int, int, int, int) {}
void pending_present_ring_mark_wide_fallback(int) {}
void pending_load_transition_note(int, int, int) {}
void pending_post_load_probe_on_vblank(int, int) {}
void pending_post_load_probe_arm(void) {}
void pending_smooth_60_present(uint32_t*, int, int, int) {}
void pending_frame_blend(uint32_t*, int, int) {}
void pending_depth24_track(int) {}
void pending_depth24_cutover_set(int, int, int) {}

void pending_depth24_stage_scanout(const GpuDisplayInfo& info, uint32_t* out, int stride) {
    if (!out || stride <= 0 || info.frame_height <= 0) return;
    std::fill(out, out + size_t(stride) * size_t(info.frame_height), 0xFF000000u);
    const int rows = info.frame_y < info.frame_height ? std::min(info.height, info.frame_height - info.frame_y) : 0;
    for (int i = 0; i < rows; ++i)
        gpu_depth24_present_row(&info, i + info.source_y_skip, out + size_t(info.frame_y + i) * size_t(stride), stride);
}

void pending_refresh_widescreen_projection(void) {}
int pending_ws_native_wide_active(void) { return 0; }
int pending_ws_nw_extra(void) { return 0; }
void pending_gl_renderer_set_interpolation(int, double, int, double, int) {}
int pending_gl_renderer_interpolation_owns_cadence(void) { return 0; }
void pending_gl_renderer_set_interpolation_suspended(int) {}
