// The FPS readout (PSX_FPS_TELEMETRY, or the "DisplayPerf" hotkey): once a second, the game's
// frame rate and its ratio to the console's 59.94 Hz, with the display's rate while frame
// interpolation presents through OpenGL, in the window title, the on-screen status line and on
// standard error. Main thread only.
#pragma once
#include <string>

// Tick step 4: measures while the readout is on (the switch is read at the first call).
void fps_readout_tick();
// The hotkey: turns the readout on or off, says so on screen; switching off gives the window its
// title back and clears the status.
void fps_readout_toggle();
// A new measuring point (after a savestate load).
void fps_readout_restart();
// Start-up's per-run reset: switch unread, no measuring point, no kept title.
void fps_readout_reset();

// The three texts of one reading; display <= 0 means no display rate is shown.
struct FpsTexts {
    std::string title, status, line;
};
FpsTexts fps_readout_texts(const std::string& base_title, double game_fps, double display_fps,
                           unsigned long long frames);
