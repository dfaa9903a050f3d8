// Who owns the frame cadence: the frontend's pacer or the display's vsync. The OpenGL renderer asks
// before skipping an unchanged present.
#pragma once

extern "C" {
// 1 when the display's vsync paces frames, so every tick must swap even without changes.
int psx_present_vsync_owns_cadence(void);
}
