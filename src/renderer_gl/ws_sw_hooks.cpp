// Stand-ins until the widescreen layer is built: no primitive is a backdrop.
#include "renderer_gl/ws_sw_hooks.h"

extern "C" {
int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;

int psx_ws_prim_in_backdrop(void) { return 0; }
}
