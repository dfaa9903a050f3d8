// The frontend's settings values: read once at start-up from the built-in defaults, game.toml,
// settings.toml, the environment and the command line (in that order of precedence), then read by
// the start-up steps, the per-vblank tick and the settings API for mods. No module keeps a
// configuration record; these values and the owners' own setters are where the settings live.
// The pad count and the stick deadzones are the host input module's (g_offline_pad_count,
// controller_deadzone, controller_anti_deadzone), as is the controller policy a plugin sets
// (g_mod_controller_policy).
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "disc/disc_identity.h"

extern "C" {

// ---- video ----
extern int g_video_renderer;               // 0 software, 1 OpenGL, 2 Vulkan (1)
extern int g_video_scale;                  // supersampling, clamped to 1..4 when the GPU starts (1)
extern int g_video_win_w;                  // configured window width, 0 none
extern int g_video_win_w_explicit;         // a width was configured: the window is not maximised
extern int g_video_aa;                     // antialiasing, also the SDL scale-quality hint (1)
extern int g_video_texfilter;              // 0 nearest, 1 bilinear
extern int g_video_fmv_filter;             // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
extern int g_video_geometry_correction;    // precise geometry (GTE)
extern int g_video_perspective_texturing;
extern int g_video_pgxp_cpu_mode;
extern float g_video_pgxp_tolerance;       // 0.5
extern int g_video_screen;                 // ScreenKind: 0 raw, 1 crt, 2 composite, 3 trinitron
extern int g_video_scanlines;
extern float g_video_scanline_strength;    // 0..1 (0.5)
extern int g_video_aspect_num, g_video_aspect_den;  // display aspect (4:3)
extern int g_ws_adaptive_view;             // the aspect follows the window's, up to the maximum (0)
extern int g_ws_adaptive_max_num, g_ws_adaptive_max_den;  // that maximum (16:9)
extern int g_low_latency_input;            // 1
extern int g_video_vsync;                  // 1 on, 0 off, -1 adaptive (1)
extern int g_frame_interpolation;
extern int g_frame_interpolation_fps;      // 0 = the display's rate, else at least 90
extern int g_frame_interpolation_blend;    // chosen by a plugin
extern int g_smooth_60fps;
extern uint32_t g_fmv_skip_total_table, g_fmv_skip_movie_id;  // movie-skip guest addresses
extern int g_fmv_skip_end_total;           // 3
extern int g_fmv_skip_no_xa;
extern int g_fmv_skip_no_xa_hold;          // vblanks, 4..3600 (4)
extern int g_auto_skip_fmv;                // always forced off at start-up (mod-owned)
extern int g_fullscreen;                   // 0 windowed, 1 desktop, 2 exclusive
extern int g_audio_spu_hq;                 // SPU float shadow
extern int g_rewind_enabled, g_rewind_depth, g_rewind_interval;  // 0, 50, 15
extern int g_hotkey_pad_rewind;            // controller binding code (1272)
extern int g_hotkey_pad_save_state_menu;   // (2040)
extern uint32_t g_ws_anchor_addr;          // widescreen sprite anchor
extern int g_ws_hud_sprt;                  // widescreen HUD sprite squash
extern int g_ws_native_wide;               // native-wide mode wanted (1)
extern int g_gl_fbo_present;               // GL presentation from the framebuffer object (1)
extern int g_netplay_local_viewport;       // 1 = "vertical_split"
extern int g_netplay_local_viewport_aspect;  // 1 "16:9", 2 "21:9", 3 "adaptive"
extern int g_turbo_loads_enabled, g_turbo_load_wall_multiplier, g_turbo_load_release_frames;  // 0, 0, 6
extern int g_turbo_audio_sink_config_enabled, g_turbo_audio_sink_enabled;
extern int g_mod_controller_mode_override[2];  // pad modes a plugin forces (negative: none)
extern int g_mod_load_wall_multiplier, g_mod_load_release_frames;  // negative: none
extern int g_mod_disc_speed_divisor, g_mod_disc_instant_rate;

// ---- process-wide values of the start-up ----
extern const char* g_active_config_path;   // the game.toml in use, or null
extern double g_frame_period_ms;           // the pacer's period (1000/59.94; 20.0 for PAL)
extern double g_guest_frame_period_ms;     // the guest's frame period
extern uint32_t vblank_cycles;             // guest cycles per vblank (564,480; 677,376 for PAL)
extern int g_gl_active;                    // the OpenGL presenter came up
}

// Per-disc serial and netplay fingerprint, keyed by the upper-case (ASCII) file stem of the disc
// image as game.toml lists it.
extern std::map<std::string, std::string> g_disc_serials;
extern std::map<std::string, std::string> g_disc_netplay_fps;
// Netplay disc requirements from game.toml [netplay].
extern VantrelixV4::NetplayDiscExpect g_netplay_disc_expect;
// TOC fingerprint of the disc a netplay session would use (empty: none).
extern std::string g_session_disc_fp;
// Bezel artwork a mod chose (empty: none).
extern std::string g_bezel_path;
