// Stand-ins for start-up and shutdown steps whose owners are not in this build (see
// pending_owners.h). They keep each step in its place; none has an effect beyond its answer.
#include "frontend/pending_owners.h"

#include "config/game_config.h"
#include "frontend/frontend_settings.h"

void pending_overlay_startup(const VantrelixV4::GameConfig&, const char*) {}
void pending_arm_text_image_guard(const std::filesystem::path&, uint32_t, const std::filesystem::path&) {}
void pending_overlay_shutdown(void) {}

void pending_widescreen_configure(const VantrelixV4::GameConfig&) {}
void pending_widescreen_set_netplay_local_viewport(int, int) {}

void pending_presentation_reset(void) {}
void pending_apply_window_icon(SDL_Window*) {}
double pending_refresh_host_display_cadence(SDL_Window*) { return 0.0; }
int pending_present_effective_swap_interval(void) { return g_video_vsync; }
void pending_gl_renderer_set_interpolation(int, double, int, double, int) {}
