// The frontend's setting functions for mods and built-in plugins (display aspect, pacing, frame
// interpolation, movie skipping, bezel artwork, load acceleration, disc speed, pad modes), its
// presentation switches for the debug server, and the mod frame hooks the vblank tick runs. Each
// setter checks its arguments and stores the value among the frontend's settings
// (frontend_settings.h), which start-up applies after the plugins have run. Setters answer int 1
// accepted or 0 refused; a refusal prints one line on standard error and keeps the old value, and
// most choices are confirmed by one line on standard output. Main thread only.
//
// The controller-presentation policy setter lives with pad sampling (sound_input/host_players.h).
#pragma once
#include <cstdint>

extern "C" {
// A speed divisor 1..1024 (instant reads off), or divisor 0 with an instant budget of 1..256
// sectors per frame. Silent on accept.
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget);
// A load multiplier of at most 1024 (0 uncapped) and at most 60 release frames. Silent on accept.
int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);
// A non-empty image path; selects the OpenGL renderer and says so on standard output.
int psx_mod_set_bezel_artwork(const char* path);
// num:den, each 1..99, between 4:3 and 32:9 inclusive; the adaptive view is switched off.
int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den);
// The window's aspect is followed up to max_num:max_den (same bounds).
int psx_mod_set_adaptive_display_aspect(uint32_t max_num, uint32_t max_den);
// 0: uncapped (no pacing, vsync off); 60..1000: both frame periods 1000/fps ms, vsync off unless
// fps is 60.
int psx_mod_set_native_vblank_rate(uint32_t fps);
// 0 (the display's rate) or 60..1000 presents a second; selects OpenGL, vsync off, interpolation on.
int psx_mod_set_frame_interpolation(uint32_t fps);
// 0 linear crossfade, 1 motion-adaptive clarity.
int psx_mod_set_frame_interpolation_blend(uint32_t mode);
// 0 or 1.
int psx_mod_set_auto_skip_fmv(int on);
// player 0..1, mode 1 (analog) or 2 (digital). Silent when accepted.
int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode);

// Appends a function the vblank tick calls every presenting frame, in registration order, just
// before the presentation; null is ignored. A hook registered by a hook runs from the next tick.
void mod_register_frame_hook(void (*fn)(void));

// ---- presentation switches (debug server, settings) ----
// The 60 FPS smoothing; returns the new state (on != 0).
int psx_smooth_60fps_set(int on);
// Scanlines on or off; the strength is kept when outside 0..1. Pushed to the OpenGL renderer.
void psx_video_set_scanlines(int on, float strength);
// The scanline state; writes the strength when `strength` is not null.
int psx_video_get_scanlines(float* strength);
// The native-wide widescreen mode; the projection is recomputed.
void psx_ws_set_native_wide(int on);
int psx_ws_get_native_wide(void);
// The movie-skip settings and the active game.toml path ("(null)" when none); null pointers skipped.
void debug_get_fmv_config(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold,
                          const char** config_path);
}

// The vblank tick's step: runs every hook registered before this call, in order.
void mod_frame_hooks_run();

// Hands the built-in plugins their setters (psx_mod_set_disc_speed, _load_acceleration,
// _bezel_artwork; mod_runtime/mod_host_settings.h) and the debug server the presentation switches
// above (debug/presentation_switches.h). Start-up, before any plugin runs or the server serves.
void mod_settings_install_hooks();
