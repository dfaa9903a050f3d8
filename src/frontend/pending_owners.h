// Start-up and shutdown steps whose owners are not part of this build yet (the overlay pipeline,
// the widescreen layer, and the presentation side of the frontend tick). Each stand-in holds its
// step's place in the sequence, with the arguments the step passes, and does nothing or answers
// "nothing to do"; its comment names the owner's operation that takes its place. Nothing here
// prints.
#pragma once
#include <cstdint>
#include <filesystem>

struct SDL_Window;
namespace VantrelixV4 {
struct GameConfig;
}  // namespace VantrelixV4

// ---- overlay pipeline ----
// The overlay start-up body run on its own thread when [runtime] overlay_cache is true; may throw.
void pending_overlay_startup(const VantrelixV4::GameConfig& game, const char* argv0);
// arm_text_image_guard: the guard over the game's code image.
void pending_arm_text_image_guard(const std::filesystem::path& exe, uint32_t load_address,
                                  const std::filesystem::path& disc);
// autocompile_shutdown, overlay_autocapture_shutdown, overlay_capture_wait_pending,
// overlay_capture_write_json, in that order.
void pending_overlay_shutdown(void);

// ---- widescreen layer ----
void pending_widescreen_configure(const VantrelixV4::GameConfig& game);  // the gpu_ws_set_* pushes
void pending_widescreen_set_netplay_local_viewport(int on, int slot);    // gpu_ws_set_netplay_local_viewport

// ---- presentation (the frontend tick's side) ----
void pending_presentation_reset(void);                     // the tick's presentation statics
void pending_apply_window_icon(SDL_Window* window);        // psx_apply_window_icon
double pending_refresh_host_display_cadence(SDL_Window* window);  // refresh rate in Hz; 0 unknown
int pending_present_effective_swap_interval(void);         // present_effective_swap_interval
// gl_renderer_set_interpolation (on, host refresh, target fps, guest fps, blend).
void pending_gl_renderer_set_interpolation(int on, double host_hz, int target_fps, double guest_fps, int blend);
