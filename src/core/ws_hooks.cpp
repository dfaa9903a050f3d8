// The widescreen settings the machine reads, defined where the GPU core and the widescreen layer
// both reach them; every one starts as widescreen off.
#include "core/ws_hooks.h"

extern "C" {
int ws_mode = 0;
int ws_xnum = 1, ws_xden = 1;
uint32_t ws_anchor_addr = 0;
int ws_nw_backdrop = 0;
int ws_hud_sprt = 0;
int ws_clear_reveal = 0;
int ws_precise_nclip_cfg = 0;
int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;
int g_ws_interp_sites_armed = 0;
int g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0, g_ws_backdrop_hi = 0;
}
