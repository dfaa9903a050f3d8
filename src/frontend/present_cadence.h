// Who owns the frame cadence: the frontend's wall-clock pacer, or the display's vsync. Vsync may
// own it only when the window's display refreshes within 2 % of the guest's frame rate (a 60 Hz
// panel for the 59.94 Hz guest); the pacer then uses the panel's period so the two never fight,
// and it stays on as a cap. Any other panel keeps the guest's period and a swap interval of 0.
// The display's rate is probed at start-up and at most once a second by presenting ticks (at once
// when the window moves to another display). The SDL presenter's switch that turns vsync off
// after slow presents (g_present_vsync_disabled) is in core/host_state.h. Main thread only.
#pragma once
#include <cstdint>

extern "C" {
extern double g_host_refresh_hz;               // the window's display rate; 0 unknown
extern int g_host_refresh_display_idx;         // display the rate was read from (-2: none yet)
extern uint64_t g_host_refresh_last_probe_ms;  // SDL_GetTicks64 of the last probe (never 0 once set)
extern int g_netplay_vsync_forced_off;         // netplay start-up's override (never set in this build)

// 1 when the display's vsync owns the cadence (the OpenGL renderer then swaps every tick).
int psx_present_vsync_owns_cadence(void);
}

// The cadence rule: vsync is on, pacing is on, nothing has switched vsync off (slow presents,
// frame interpolation, netplay), the display rate and the guest period are known, and the display
// rate lies within 2 % of the guest's rate.
bool present_vsync_owns_cadence();
// g_video_vsync when the rule holds, else 0.
int present_effective_swap_interval();
// Pushes the effective swap interval to the OpenGL renderer or the SDL renderer (whichever is
// active) and to the latency ring.
void apply_present_cadence();

// Probes the window's display and re-derives g_frame_period_ms (below). force: re-derive even when
// the rate did not change; always: probe even within a second of the last probe on the same
// display. Nothing without a window.
void refresh_host_display_cadence(int force, int always);
// The same decision on a given probe: `now_ms` and the display index `idx` stand for
// SDL_GetTicks64 and SDL_GetWindowDisplayIndex; `read_rate` (the current display mode's rate, 0
// when unknown) is called only when the probe is not skipped. Prints the pacing line of a changed
// rate on standard output.
void host_display_cadence_probe(int force, int always, uint64_t now_ms, int idx, double (*read_rate)(int idx));

// The start-up line that says who paces the frames (standard output).
void announce_present_cadence();

// Hands the OpenGL presenter the cadence rule (renderer_gl/present_cadence_hook.h). Start-up,
// before the presenter comes up.
void present_cadence_install_hook();
