// The frontend's side of the widescreen layer: the start-up pushes of game.toml's [widescreen]
// table and the per-vblank choice of the widescreen mode. Main thread only.
#pragma once

namespace VantrelixV4 {
struct GameConfig;
}  // namespace VantrelixV4

extern "C" {
// The last applied aspect (g_ws_projection_mode, in present_frame.h, holds the mode).
}

// Chooses the mode from the display aspect, the native-wide flag and the netplay local viewport,
// and configures the GTE projection and the widescreen layer when the mode or aspect changed.
// Does nothing until widescreen is engaged.
void refresh_widescreen_projection(void);

// Pushes every [widescreen] value of the game configuration into the widescreen layer, in the
// order the layer's setters expect (some setters re-derive state from earlier ones).
void push_widescreen_config(const VantrelixV4::GameConfig& game);
