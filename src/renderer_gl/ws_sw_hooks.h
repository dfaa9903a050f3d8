// Widescreen-layer services used by the software renderer's wide pass.
#pragma once

extern "C" {
// Non-zero when the GP0 primitive being executed belongs to the 2-D backdrop. It updates the
// widescreen layer's per-frame bookkeeping, so the wide pass asks it at most once per primitive.
int psx_ws_prim_in_backdrop(void);

// Backdrop stretch switch of the wide pass (initially 1) and its factor in percent (0 or less:
// wide width over the 4:3 width). Only the debug server changes them.
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;
}
