// The FPS readout (see fps_readout.h). The window's own title is kept the first time the readout
// writes into it, so that switching the readout off can give it back unchanged.
#include "frontend/fps_readout.h"

#include <SDL.h>

#include <cstdio>

#include "core/psx_switch.h"
#include "frontend/frontend_settings.h"
#include "core/host_state.h"
#include "frontend/host_window.h"
#include "frontend/present_cadence.h"
#include "state/host_osd.h"
#include "state/psx_netplay.h"

namespace {

constexpr double kConsoleHz = 59.94;
constexpr int kNoticeMs = 1500;

// Holds 0 or 1 once read or toggled; the hotkey overrides the environment's choice until the next
// reset.
int s_fps_telemetry_enabled = -1;  // -1 until PSX_FPS_TELEMETRY is read
uint64_t s_fps_last_time = 0;      // counter at the measuring point, 0 = restart
uint64_t s_fps_last_frame = 0;
std::string s_fps_base_title;      // the window's title before the readout changed it

bool enabled() {
    if (s_fps_telemetry_enabled < 0) s_fps_telemetry_enabled = psx_switch_on("PSX_FPS_TELEMETRY", 0);
    return s_fps_telemetry_enabled == 1;
}

// The rate the display shows frames at, when frame interpolation presents through OpenGL.
double display_rate() {
    // 0 tells fps_readout_texts to leave the display part out. A configured rate below 1 falls
    // back to the host's refresh rate.
    if (!g_frame_interpolation || !g_gl_active) return 0;
    return g_frame_interpolation_fps >= 1 ? double(g_frame_interpolation_fps) : g_host_refresh_hz;
}

// A format with two conversions ignores `c`. Text beyond 511 characters is cut, so the base title,
// whose length is unknown, is joined on outside.
std::string format(const char* fmt, double a, double b, double c = 0) {
    char text[512];
    std::snprintf(text, sizeof text, fmt, a, b, c);
    return text;
}

}  // namespace

// At 30 game fps the ratio is 30 / 59.94, shown as 0.50x; without a display rate the title gains "
// [Game 30 fps 0.50x]".
FpsTexts fps_readout_texts(const std::string& base_title, double game_fps, double display_fps,
                           unsigned long long frames) {
    const double ratio = game_fps / kConsoleHz;
    FpsTexts t;
    if (display_fps > 0) {
        t.title = base_title + format("  [Game %.0f fps %.2fx | Display %.0f fps]", game_fps, ratio, display_fps);
        t.status = format("Game %.0f FPS  %.2fx | Display %.0f FPS", game_fps, ratio, display_fps);
    } else {
        t.title = base_title + format("  [Game %.0f fps %.2fx]", game_fps, ratio);
        t.status = format("Game %.0f FPS  %.2fx", game_fps, ratio);
    }
    char line[128];
    std::snprintf(line, sizeof line, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", game_fps, ratio, frames);
    t.line = line;
    return t;
}

void fps_readout_tick() {
    if (!enabled() || psx_netplay_in_load_barrier()) return;
    const uint64_t now = SDL_GetPerformanceCounter();
    // The first tick after a restart only sets the measuring point; a reading needs two points.
    if (s_fps_last_time == 0) {
        s_fps_last_time = now;
        s_fps_last_frame = host_frame_count();
        // Taken only while empty: after a restart the window may already show readout text, which
        // must not become the base title.
        if (sdl_window && s_fps_base_title.empty()) s_fps_base_title = SDL_GetWindowTitle(sdl_window);
        return;
    }
    const uint64_t freq = SDL_GetPerformanceFrequency();
    if (freq == 0 || now - s_fps_last_time < freq) return;
    // Divides by the time really elapsed, as ticks rarely land on a full second: 61 frames in 1.02
    // s give 59.8 fps.
    const double seconds = double(now - s_fps_last_time) / double(freq);
    const uint64_t frames = host_frame_count() - s_fps_last_frame;
    const FpsTexts t = fps_readout_texts(s_fps_base_title, double(frames) / seconds, display_rate(), frames);
    if (!g_headless) {
        if (sdl_window) SDL_SetWindowTitle(sdl_window, t.title.c_str());
        host_osd_set_status(t.status.c_str());
    }
    std::fputs(t.line.c_str(), stderr);
    std::fflush(stderr);
    s_fps_last_time = now;
    s_fps_last_frame = host_frame_count();
}

// Calling enabled() first settles an unread switch, so the first press inverts the environment's
// setting.
void fps_readout_toggle() {
    const bool on = !enabled();
    if (!on) {
        if (sdl_window && !s_fps_base_title.empty()) SDL_SetWindowTitle(sdl_window, s_fps_base_title.c_str());
        host_osd_set_status("");
    }
    s_fps_telemetry_enabled = on;
    s_fps_last_time = 0;
    host_osd_push(on ? "FPS readout on" : "FPS readout off", kNoticeMs);
    // Cleared only after the title was given back above; switching on again then picks up whatever
    // title the window has by that time.
    s_fps_base_title.clear();
}

// Drops the interval under way but keeps the base title, which is still needed for switching off.
void fps_readout_restart() { s_fps_last_time = 0; }

void fps_readout_reset() {
    s_fps_telemetry_enabled = -1;
    s_fps_last_time = s_fps_last_frame = 0;
    s_fps_base_title.clear();
}
