// What the GTE needs of the widescreen layer: the per-frame projection census and the native-4:3
// presentation gate.
#pragma once

extern "C" {
// Called before every RTPS (1) and RTPT (3) outside the GTE replay sandbox.
void psx_ws_note_gte_project(int count);
// Non-zero when the current frame is shown at native 4:3 (the projected x term stays unscaled);
// 0 when widescreen is not configured.
int gpu_ws_present_native_43(void);
}
