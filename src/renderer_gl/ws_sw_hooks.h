// Widescreen-layer services used by the software renderer's wide pass.
#pragma once

#include "core/ws_hooks.h"

extern "C" {
// Non-zero when the GP0 primitive being executed belongs to the 2-D backdrop. It updates the
// widescreen layer's per-frame bookkeeping, so the wide pass asks it at most once per primitive.
int psx_ws_prim_in_backdrop(void);
// The backdrop stretch switch and factor are in core/ws_hooks.h.
}
