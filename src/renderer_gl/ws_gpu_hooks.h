// The widescreen layer's side of the GPU core: the one entry every fill and drawing command passes
// through (psx_ws_ops::prim, core/ws_hooks.h) and the services behind it that move, squash or
// stretch primitives, with the settings and activity stamps they read. Frame stamps are frame
// numbers of the frontend's frame counter; differences are taken as unsigned 32-bit values.
#pragma once
#include <cstdint>

#include "core/ws_hooks.h"

extern "C" {

// ---- Settings (set from the game configuration) ----
// (the mode, the clear-reveal switch and precise NCLIP are in core/ws_hooks.h, where the machine
// reads them)
extern int ws_xnum, ws_xden;     // squash ratio; 1:1 means no squash
extern uint32_t ws_anchor_addr;  // sprite anchor address; non-zero disables the HUD shift of polygons and lines
extern int ws_nw_backdrop;       // stretch full-screen backdrop quads in native wide
extern int ws_hud_sprt;          // squash HUD sprites towards the thirds of the display
extern int ws_cfg_num, ws_cfg_den;  // configured display aspect (4:3 at start)
extern int ws_local_viewport_cfg;
extern int ws_gte_game_mode_cfg;
// Stamps kept by the widescreen layer (-1000 at start).
extern int32_t ws_last_tag_stamp;
// Noted from the GPU core's commands (ws_prim.cpp): the last shaded polygon, the frame's drawing
// phase (over once a shaded polygon was drawn), and polygons overhanging the display (the frame
// counted, -1 at start, its count, the previous frame's, and the last frame with at least 4, also
// the previous frame's, in the sustained stamp).
extern int32_t ws_last_3d_stamp;
extern int32_t s_bg_phase_frame;
extern int32_t s_bg_phase_over;
extern int32_t ws_ovh_frame;
extern int32_t ws_ovh_count;
extern int32_t ws_ovh_prev;
extern int32_t ws_last_ovh_stamp;
extern int32_t ws_sust_ovh_stamp;

// ---- The GPU core's entry ----
// Notes the command (drawing phase, overhang of an untagged polygon), answers its tag and, unless
// the size limits dropped it, applies its transforms and widens its horizontal bounds.
void ws_gp0_prim(psx_ws_prim* p);
// In native wide outside native 4:3 frames, shifts a HUD triangle as ws_nw_hud_shift asks.
void ws_nw_hud_shift_vertices(int xs[3]);

// ---- Geometry of the native-wide target ----
int ws_nw_offset(void);  // left margin of the native-wide target in VRAM pixels; 0 when none
int ws_disp_w(void);     // displayed width as the widescreen layer sees it
int ws_disp_x(void);     // left x of the displayed picture (local half in a split viewport)
// Horizontal shift for a HUD primitive with left edge x and width w (before the drawing offset).
int ws_nw_hud_shift(int x, int w);
int ws_local_viewport_draw_target(int* base_x);
int ws_display_viewport_draw_target(int* base_x);
int ws_local_viewport_layout(int* base_x, int* width, int* target_width, int* margin);
void ws_nw_backdrop_stretch_quad(int xs[4], int ys[4]);
// Re-targets the wide surface after a drawing-area change.
void ws_nw_sync_target(void);

// ---- Primitive transforms ----
int ws_tagged_anchor(int* anchor_x);
void ws_auto_ui_transform_quad(int xs[4], int ys[4]);
int ws_auto_ui_transform_rect(int* x, int y, int* w, int h);
int ws_sprt_fixed_transform(int* x, int y, int size);
int psx_ws_prim_is_tagged(void);

// ---- Drawing bounds (widened in native wide) ----
// Writes the horizontal bounds; returns the right one.
int draw_area_host_x_bounds(int* left, int* right);

// Walks a GPU DMA linked list ahead of the transfer to group user-interface primitives; sends
// nothing and changes no DMA state.
void gpu_ws_prepass_linked_list(uint32_t addr);
}
