// Least cadence decision until the frontend's pacer is built: the pacer owns the cadence, never
// the display's vsync.
#include "frontend/present_cadence.h"

extern "C" int psx_present_vsync_owns_cadence(void) { return 0; }
