// Built-in defaults of the frontend's settings values (see frontend_settings.h).
#include "frontend/frontend_settings.h"

extern "C" {
int g_video_renderer = 1;
int g_video_scale = 1;
int g_video_win_w = 0;
int g_video_win_w_explicit = 0;
int g_video_aa = 1;
int g_video_texfilter = 0;
int g_video_fmv_filter = 0;
int g_video_geometry_correction = 0;
int g_video_perspective_texturing = 0;
int g_video_pgxp_cpu_mode = 0;
float g_video_pgxp_tolerance = 0.5f;
int g_video_screen = 0;
int g_video_scanlines = 0;
float g_video_scanline_strength = 0.5f;
int g_video_aspect_num = 4, g_video_aspect_den = 3;
int g_ws_adaptive_view = 0;
int g_ws_adaptive_max_num = 16, g_ws_adaptive_max_den = 9;
int g_low_latency_input = 1;
int g_video_vsync = 1;
int g_frame_interpolation = 0;
int g_frame_interpolation_fps = 0;
int g_frame_interpolation_blend = 0;
int g_smooth_60fps = 0;
uint32_t g_fmv_skip_total_table = 0, g_fmv_skip_movie_id = 0;
int g_fmv_skip_end_total = 3;
int g_fmv_skip_no_xa = 0;
int g_fmv_skip_no_xa_hold = 4;
int g_auto_skip_fmv = 0;
int g_fullscreen = 0;
int g_audio_spu_hq = 0;
int g_rewind_enabled = 0, g_rewind_depth = 50, g_rewind_interval = 15;
int g_hotkey_pad_rewind = 1272;
int g_hotkey_pad_save_state_menu = 2040;
uint32_t g_ws_anchor_addr = 0;
int g_ws_hud_sprt = 0;
int g_ws_native_wide = 1;
int g_gl_fbo_present = 1;
int g_netplay_local_viewport = 0;
int g_netplay_local_viewport_aspect = 0;
int g_turbo_loads_enabled = 0, g_turbo_load_wall_multiplier = 0, g_turbo_load_release_frames = 6;
int g_turbo_audio_sink_config_enabled = 0, g_turbo_audio_sink_enabled = 0;
int g_mod_controller_mode_override[2] = {-1, -1};
int g_mod_load_wall_multiplier = -1, g_mod_load_release_frames = -1;
int g_mod_disc_speed_divisor = -1, g_mod_disc_instant_rate = -1;

const char* g_active_config_path = nullptr;
double g_frame_period_ms = 1000.0 / 59.94;
double g_guest_frame_period_ms = 1000.0 / 59.94;
uint32_t vblank_cycles = 564480;
int g_gl_active = 0;
}

std::map<std::string, std::string> g_disc_serials;
std::map<std::string, std::string> g_disc_netplay_fps;
VantrelixV4::NetplayDiscExpect g_netplay_disc_expect;
std::string g_session_disc_fp;
std::string g_bezel_path;
