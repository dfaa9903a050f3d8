// Whether the display's vsync owns the frame cadence, asked by the OpenGL presenter before it
// skips a present whose picture did not change (a vsync-paced swap must still happen). The host
// decides it from its pacing; it installs its table at start-up, before the presenter comes up.
// Until then the off table answers 0: no host pacing, so nothing but the picture decides. The
// table follows the rules of core/machine_hooks.h: never null, installed whole, null puts the off
// table back. Main thread only.
#pragma once

#include "core/machine_hooks.h"

struct psx_present_cadence_ops {
    // 1 when the display's vsync owns the cadence.
    psx_op<int()> vsync_owns_cadence;
};

extern "C" {
extern const psx_present_cadence_ops* g_psx_present_cadence;
void psx_present_cadence_install(const psx_present_cadence_ops* ops);
}
