// Start-up and shutdown steps whose owners are not part of this build yet (the widescreen layer
// and the neighbours of the vblank tick: runtime diagnostics, CPU frame filters, frame
// interpolation). Each stand-in holds its step's place in the sequence, with the arguments the
// step passes, and does nothing or answers "nothing to do"; its comment names the owner's
// operation that takes its place. Nothing here prints.
#pragma once
#include <cstdint>
#include <filesystem>

struct GpuDisplayInfo;
namespace VantrelixV4 {
struct GameConfig;
}  // namespace VantrelixV4

// ---- widescreen layer ----
void pending_widescreen_configure(const VantrelixV4::GameConfig& game);  // the gpu_ws_set_* pushes
void pending_widescreen_set_netplay_local_viewport(int on, int slot);    // gpu_ws_set_netplay_local_viewport

// ---- the vblank tick's neighbours ----
// Runtime diagnostics: performance accounting, the cadence line, the FPS readout and the stack
// sample at the start of a tick; the accounting's stamp at its end.
void pending_runtime_diag_tick_begin(void);
void pending_runtime_diag_tick_end(void);
void pending_fps_readout_toggle(void);    // the "DisplayPerf" hotkey
void pending_fps_readout_restart(void);   // a new measuring point after a savestate load
void pending_present_ring_commit(int kind, int width, int height, int out_width);  // present_ring_commit
void pending_present_ring_mark_wide_fallback(int width);  // the committed record becomes kind 3, fallback 1
void pending_load_transition_note(int read, int load, int turbo);  // load_transition_note
void pending_post_load_probe_on_vblank(int turbo, int presented);  // post_load_probe_on_vblank
void pending_post_load_probe_arm(void);   // arms the probe after a savestate load when switched on
// CPU frame filters: smooth_60_present (a null frame forgets the stored one), the frame blend of
// the SDL present, the 24-bit cut-over tracking with its reset after a load (-1 keeps a value),
// and depth24_stage_scanout.
void pending_smooth_60_present(uint32_t* frame, int width, int height, int eligible);
void pending_frame_blend(uint32_t* frame, int width, int height);
void pending_depth24_track(int depth24);
void pending_depth24_cutover_set(int cutover_blank, int saw_gap, int prev_mdec);
// depth24_stage_scanout: stands in with the picture rows at their output rows on black.
void pending_depth24_stage_scanout(const GpuDisplayInfo& info, uint32_t* out, int stride);
// Widescreen projection and native-wide targets.
void pending_refresh_widescreen_projection(void);  // refresh_widescreen_projection
int pending_ws_native_wide_active(void);           // ws_native_wide_active: 0
int pending_ws_nw_extra(void);                     // ws_nw_extra: 0
// OpenGL frame interpolation.
// gl_renderer_set_interpolation (on, host refresh, target fps, guest fps, blend).
void pending_gl_renderer_set_interpolation(int on, double host_hz, int target_fps, double guest_fps, int blend);
int pending_gl_renderer_interpolation_owns_cadence(void);       // gl_renderer_interpolation_owns_cadence: 0
void pending_gl_renderer_set_interpolation_suspended(int on);   // gl_renderer_set_interpolation_suspended
