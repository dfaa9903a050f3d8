// Widescreen is not configured in this build yet: no frame is stamped from GTE activity and
// presentation is never switched to the widened picture by the gate.
#include "renderer_gl/ws_gte_hooks.h"

extern "C" {
void psx_ws_note_gte_project(int) {}
int gpu_ws_present_native_43(void) { return 0; }
}
