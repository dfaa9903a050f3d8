// Present cadence (see present_cadence.h). The rule is written once, in vsync_owns(), and every
// entry point that asks it (the frontend, the OpenGL renderer, the swap interval pushed to the
// presenters) goes through it, so they cannot disagree.
#include "frontend/present_cadence.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>

#include "diagnostics/latency_ring.h"
#include "frontend/frontend_settings.h"
#include "core/host_state.h"
#include "frontend/host_window.h"
#include "renderer_gl/gpu_gl_renderer.h"
#include "renderer_gl/present_cadence_hook.h"
#include "state/psx_netplay.h"

extern "C" {
double g_host_refresh_hz = 0.0;
int g_host_refresh_display_idx = -2;
uint64_t g_host_refresh_last_probe_ms = 0;
int g_netplay_vsync_forced_off = 0;
}

namespace {

constexpr double kCadenceTolerance = 0.02;  // display rate within 2 % of the guest's
constexpr double kRateJitterHz = 0.05;      // a re-read rate this close counts as unchanged
constexpr uint64_t kProbeIntervalMs = 1000;

// Turns the guest's frame period into a rate; 0 stands for an unknown period and makes
// panel_matches_guest() answer false.
double guest_hz() { return g_guest_frame_period_ms > 0.0 ? 1000.0 / g_guest_frame_period_ms : 0.0; }

// For a 59.94 Hz guest the allowed difference is about 1.2 Hz: a 60 Hz panel matches, a 75 Hz one
// does not.
bool panel_matches_guest(double panel_hz) {
    const double g = guest_hz();
    return panel_hz > 0.0 && g > 0.0 && std::fabs(panel_hz - g) <= kCadenceTolerance * g;
}

// Evaluated from the live globals on each call. A changed switch therefore shows in the next
// answer, but the presenters keep their old swap interval until apply_present_cadence() runs.
bool vsync_owns() {
    return g_video_vsync != 0 && g_frame_period_ms > 0.0 && !g_present_vsync_disabled && !g_frame_interpolation &&
           !g_netplay_vsync_forced_off && !psx_netplay_active() && panel_matches_guest(g_host_refresh_hz);
}

// Gives 0 for a negative index, a failed query or a mode with no stated rate. SDL2 reports whole
// hertz, so a 59.94 Hz mode may read as 59 or 60; both lie within the tolerance.
double current_display_rate(int idx) {
    SDL_DisplayMode mode{};
    if (idx < 0 || SDL_GetCurrentDisplayMode(idx, &mode) != 0 || mode.refresh_rate <= 0) return 0.0;
    return double(mode.refresh_rate);
}

}  // namespace

extern "C" int psx_present_vsync_owns_cadence(void) { return vsync_owns() ? 1 : 0; }

bool present_vsync_owns_cadence() { return vsync_owns(); }

int present_effective_swap_interval() { return vsync_owns() ? g_video_vsync : 0; }

// Call this after anything vsync_owns() reads has changed. SDL only takes on or off here, while
// OpenGL and the latency ring get the interval itself.
void apply_present_cadence() {
    const int interval = present_effective_swap_interval();
    if (g_gl_active) gl_renderer_set_swap_interval(interval);
    if (sdl_renderer) SDL_RenderSetVSync(sdl_renderer, interval != 0);
    latency_ring_set_present_mode(interval);
}

void host_display_cadence_probe(int force, int always, uint64_t now_ms, int idx, double (*read_rate)(int idx)) {
    // After a probe at 5000 ms, a call at 5900 on the same display returns here and one at 6000
    // goes on. A different display index skips the wait.
    if (!always && idx == g_host_refresh_display_idx && now_ms - g_host_refresh_last_probe_ms < kProbeIntervalMs)
        return;
    // Stamped before the rate is compared, so a probe that finds nothing new also starts the
    // one-second wait.
    g_host_refresh_last_probe_ms = now_ms ? now_ms : 1;
    const double rate = read_rate(idx);
    // Only bit 0 of force counts. Without it, an unchanged rate leaves the pacing alone and prints
    // nothing.
    if (!(force & 1) && idx == g_host_refresh_display_idx && std::fabs(rate - g_host_refresh_hz) <= kRateJitterHz)
        return;
    g_host_refresh_display_idx = idx;
    g_host_refresh_hz = rate;
    // Goes back to the guest's period first, so that leaving a matching panel for an unknown or
    // unsuitable one does not keep the old panel's period.
    g_frame_period_ms = g_guest_frame_period_ms;
    if (rate <= 0.0) {
        std::printf("vantrelix: host refresh unknown; keeping %.2f Hz pacing\n", guest_hz());
    } else if (panel_matches_guest(rate)) {
        // A 60 Hz panel gives 16.6667 ms in place of the 59.94 Hz guest's 16.6833 ms.
        g_frame_period_ms = 1000.0 / rate;
        std::printf("vantrelix: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", rate, 1000.0 / rate);
    } else {
        std::printf("vantrelix: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n", rate,
                    guest_hz());
    }
    // Comes last because the rule reads both the display rate and the frame period set above.
    apply_present_cadence();
}

void refresh_host_display_cadence(int force, int always) {
    if (!sdl_window) return;
    host_display_cadence_probe(force, always, SDL_GetTicks64(), SDL_GetWindowDisplayIndex(sdl_window),
                               current_display_rate);
}

// The branches run from the rule itself to the more particular reasons; the display rate is blamed
// only after the uncapped case and the switches tested before it are ruled out.
void announce_present_cadence() {
    if (present_vsync_owns_cadence()) {
        std::printf("vantrelix: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                    g_host_refresh_hz, g_frame_period_ms);
    } else if (g_frame_period_ms <= 0.0) {
        std::printf("vantrelix: present cadence: uncapped (no pacer, no vsync)\n");
    } else if (g_video_vsync == 0 || g_frame_interpolation || g_netplay_vsync_forced_off) {
        std::printf("vantrelix: present cadence: wall-clock pacer (%.4f ms/frame)\n", g_frame_period_ms);
    } else if (g_host_refresh_hz <= 0.0) {
        std::printf("vantrelix: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh "
                    "unknown)\n",
                    g_frame_period_ms);
    } else {
        std::printf("vantrelix: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                    g_frame_period_ms, g_host_refresh_hz);
    }
}

void present_cadence_install_hook() {
    // Static storage keeps the table valid after this function returns, since only its address is
    // handed over.
    static constexpr psx_present_cadence_ops kCadence = {psx_present_vsync_owns_cadence};
    psx_present_cadence_install(&kCadence);
}
