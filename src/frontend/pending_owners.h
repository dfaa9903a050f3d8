// Start-up and shutdown steps whose owners are not part of this build yet (the widescreen
// layer). Each stand-in holds its step's place in the sequence, with the arguments the step
// passes, and does nothing or answers "nothing to do"; its comment names the owner's operation
// that takes its place. Nothing here prints.
#pragma once
#include <cstdint>
#include <filesystem>

namespace VantrelixV4 {
struct GameConfig;
}  // namespace VantrelixV4

// ---- widescreen layer ----
void pending_widescreen_configure(const VantrelixV4::GameConfig& game);  // the gpu_ws_set_* pushes
void pending_widescreen_set_netplay_local_viewport(int on, int slot);    // gpu_ws_set_netplay_local_viewport

// ---- the vblank tick's neighbours: widescreen projection and native-wide targets ----
void pending_refresh_widescreen_projection(void);  // refresh_widescreen_projection
int pending_ws_native_wide_active(void);           // ws_native_wide_active: 0
int pending_ws_nw_extra(void);                     // ws_nw_extra: 0
