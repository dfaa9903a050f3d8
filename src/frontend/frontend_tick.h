// The frontend's per-vblank tick. The frontend has no loop of its own: the guest owns the main
// thread and hands it back here once per emulated vblank (the GPU's vblank callback), inside the
// device service, so every device, savestate and renderer operation may be called directly. One
// tick serves host events and hotkeys, samples the pads, plays rumble, runs load acceleration and
// the movie skip, pumps audio, paces to the frame period and presents the frame, in that order.
// Ticks thinned out (headless, fast forward, load or movie thinning) neither pace nor run the mod
// frame hooks nor present; headless runs never do, and a bounded headless run ends in its tick
// (headless_run.h).
#pragma once
#include <cstdint>

struct PacerClock;

// What one tick decided, for the callback around it.
struct TickResult {
    int netplay;       // netplay was active at the end of the input step (never in this build)
    int skip_present;  // the tick did not present (headless, or thinned out)
    int admit_arg;     // the netplay admit step's argument (-1)
};

extern "C" {
extern uint64_t g_turbo_loads_frames;  // ticks run with load acceleration engaged

// The registered vblank callback: one tick, then a pending self-check reload (which does not
// return). A window close inside the tick ends the process with status 0.
void sdl_vblank_present(void);
}

// One tick (see the file comment); never fails, its steps report their own errors.
void sdl_vblank_present_body(TickResult* result);
// Start-up's per-run reset of the tick's state and the presentation statics.
void frontend_tick_reset();

// What the tick asks of the host around the machine: whether fast forward is held and how fast,
// the clock the pacer waits on, and the presentation. The host's own table is in force unless
// another is installed; tests install one to run whole ticks without a window or a real clock.
struct TickHost {
    bool (*turbo_held)();              // "Turbo" held while the window has focus (or there is none)
    int (*fast_forward_multiplier)();  // 2..16, or 0 for "max" (tick_speed.h)
    const PacerClock* clock;           // what the frame pacer reads and sleeps with
    int (*present)();                  // the mod frame hooks, then the frame; 1 when something showed
};
// Installs `host` (every member set; it must outlive its use), or for null the host's own: the
// keyboard, PSX_FAST_FORWARD_SPEED, the SDL performance counter and the presenters.
void frontend_tick_set_host(const TickHost* host);
