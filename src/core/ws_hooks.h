// The machine's view of the widescreen layer: the settings the machine reads on its own paths,
// and the one table of operations through which the GTE, the GPU core, GPU DMA, the software
// renderer's wide pass and the interpreter reach the layer. The settings live down here so the
// machine reads them as plain globals; the layer above writes them when it is configured. The
// table starts at the off table, which answers as widescreen off does (a machine without the
// layer draws 4:3 unchanged), until the layer installs its own whole (see core/machine_hooks.h).
#pragma once
#include <cstdint>

#include "core/machine_hooks.h"

extern "C" {
// ---- Settings (written by the widescreen layer from the game configuration) ----
extern int ws_mode;              // 0 off, 1 squash, 2 native wide
extern int ws_xnum, ws_xden;     // squash ratio; 1:1 means no squash
extern uint32_t ws_anchor_addr;  // sprite anchor address; non-zero disables the HUD shift of polygons and lines
extern int ws_nw_backdrop;       // stretch full-screen backdrop quads in native wide
extern int ws_hud_sprt;          // squash HUD sprites towards the thirds of the display
extern int ws_clear_reveal;      // clear the wide margins when the display is switched off
extern int ws_precise_nclip_cfg;
// Backdrop stretch switch of the software wide pass (initially 1) and its factor in percent (0 or
// less: wide width over the 4:3 width). Only the debug server changes them.
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;
// Nonzero while any interpreter site is configured or automatic detection or backdrop handling is
// on; the interpreter skips every site query while it is 0.
extern int g_ws_interp_sites_armed;
// Set by the interpreter just before the table's backdrop_value, which reads and clears it.
extern int g_ws_bd_from_interp;
// Guest address range written by the interpreter's backdrop diagnostics.
extern uint32_t g_ws_backdrop_lo, g_ws_backdrop_hi;
}

// The widescreen layer's operations. Off, each answers as widescreen off: no note, no native-4:3
// frame, nothing moved or widened, no site configured, and every replacement value the guest's own.
struct psx_ws_ops {
    // ---- GTE ----
    psx_op<void(int count)> note_gte_project;  // before every RTPS (1) and RTPT (3)
    psx_op<int()> present_native_43;           // this frame is shown at native 4:3
    psx_op<int()> precise_nclip_enabled;       // the squash applies now (asked while configured)
    // ---- GPU core, GPU DMA and the software renderer's wide pass ----
    psx_op<void(uint32_t addr)> prepass_linked_list;
    psx_op<void()> nw_sync_target;
    psx_op<int()> nw_offset;
    psx_op<int()> disp_w;
    psx_op<int()> disp_x;
    psx_op<int(int x, int w)> nw_hud_shift;
    psx_op<int(int* base_x)> local_viewport_draw_target;
    psx_op<int(int* base_x, int* width, int* target_width, int* margin)> local_viewport_layout;
    psx_op<void(int* xs, int* ys)> nw_backdrop_stretch_quad;
    psx_op<int(int* anchor_x)> tagged_anchor;
    psx_op<void(int* xs, int* ys)> auto_ui_transform_quad;
    psx_op<int(int* x, int y, int* w, int h)> auto_ui_transform_rect;
    psx_op<int(int* x, int y, int size)> sprt_fixed_transform;
    psx_op<int()> prim_is_tagged;
    psx_op<int(int* left, int* right)> host_x_bounds;  // off: the bounds passed in stay
    psx_op<void(int opcode)> bg_phase_note;
    psx_op<int()> prim_in_backdrop;
    // ---- Interpreter sites: PC-keyed queries (off: not a site) and the replacement values ----
    psx_op<int(uint32_t pc)> is_cull_bias_site;
    psx_op<int(uint32_t pc)> is_cull_slti_site;
    psx_op<int(uint32_t pc)> is_cull_slti_lower_site;
    psx_op<int(uint32_t pc)> is_cull_negsub_site;
    psx_op<int(uint32_t pc)> is_cull_vxrange_site;
    psx_op<int(uint32_t pc)> is_cull_depth_site;
    psx_op<int(uint32_t pc)> is_cull_range_site;
    psx_op<int(uint32_t pc)> is_cull_plane_nx_site;
    psx_op<int(uint32_t pc)> is_cull_xclip_load_site;
    psx_op<int(uint32_t pc, uint32_t word)> is_signed_x_bound_site;
    psx_op<int(uint32_t pc)> is_backdrop_site;
    psx_op<int(uint32_t imm)> is_cull_w_imm;
    psx_op<int()> auto_cull_on;
    psx_op<int(uint32_t pc, uint32_t word, int32_t* out)> angle_site;
    psx_op<int(CPUState* ctx, uint32_t pc, uint32_t word, int32_t plain, int32_t* out)> aspect_cone_site;
    psx_op<int(uint32_t pc, uint32_t word, int32_t plain, int32_t* out)> cull_keep_site;
    psx_op<int()> x_margin;
    psx_op<uint32_t()> activation_margin;
    psx_op<int(int32_t imm)> depth_bound;
    psx_op<int(int32_t value, uint32_t imm)> cull_slti;
    psx_op<int(int32_t value, uint32_t imm)> cull_slti_lower;
    psx_op<int(uint32_t value, uint32_t imm)> cull_sltiu;
    psx_op<int(uint32_t value, uint32_t imm)> cull_vxrange;
    psx_op<int(int32_t value)> cull_bltz;
    psx_op<int(int32_t value)> player_x_bound;
    psx_op<int(int32_t value)> plane_nx;
    psx_op<int(int32_t value)> xclip_bound;
    // Automatic detection over a window of guest code words.
    psx_op<int(const uint32_t* words, int count)> func_has_screen_cull;
    psx_op<int(const uint32_t* words, int count, int index)> cull_bltz_at;
    // Backdrop edges: whether the automatic handling is live, the replacement value (reads and
    // clears g_ws_bd_from_interp), its diagnostics ring, and a stored backdrop x.
    psx_op<int()> backdrop_preload;
    psx_op<int(int32_t value, int right_edge, int margin)> backdrop_value;
    psx_op<void(uint32_t pc, int kind, int margin, int32_t source, int32_t result, int32_t s7, int32_t h, uint32_t b,
                uint32_t r20, uint32_t r16)>
        backdrop_ring_note;
    psx_op<int(int32_t x)> backdrop_x;
};

extern "C" {
extern const psx_ws_ops* g_psx_ws;  // never null
extern const psx_ws_ops psx_ws_off;
// The widescreen layer installs its table whole; null puts the off table back.
void psx_ws_install(const psx_ws_ops* ops);
}

// ---- Services as the machine calls them ----
inline void ws_hook_note_gte_project(int count) { g_psx_ws->note_gte_project(count); }
// The GTE's precise NCLIP: configured, and the layer says its squash applies now.
inline int ws_hook_precise_nclip_enabled() { return ws_precise_nclip_cfg && g_psx_ws->precise_nclip_enabled(); }
inline int ws_hook_present_native_43() { return g_psx_ws->present_native_43(); }
inline void ws_hook_prepass_linked_list(uint32_t addr) { g_psx_ws->prepass_linked_list(addr); }
inline void ws_hook_nw_sync_target() { g_psx_ws->nw_sync_target(); }
inline int ws_hook_nw_offset() { return g_psx_ws->nw_offset(); }
inline int ws_hook_disp_w() { return g_psx_ws->disp_w(); }
inline int ws_hook_disp_x() { return g_psx_ws->disp_x(); }
inline int ws_hook_nw_hud_shift(int x, int w) { return g_psx_ws->nw_hud_shift(x, w); }
inline int ws_hook_local_viewport_draw_target(int* base_x) { return g_psx_ws->local_viewport_draw_target(base_x); }
inline int ws_hook_local_viewport_layout(int* base_x, int* width, int* target_width, int* margin) {
    return g_psx_ws->local_viewport_layout(base_x, width, target_width, margin);
}
inline void ws_hook_nw_backdrop_stretch_quad(int xs[4], int ys[4]) { g_psx_ws->nw_backdrop_stretch_quad(xs, ys); }
inline int ws_hook_tagged_anchor(int* anchor_x) { return g_psx_ws->tagged_anchor(anchor_x); }
inline void ws_hook_auto_ui_transform_quad(int xs[4], int ys[4]) { g_psx_ws->auto_ui_transform_quad(xs, ys); }
inline int ws_hook_auto_ui_transform_rect(int* x, int y, int* w, int h) {
    return g_psx_ws->auto_ui_transform_rect(x, y, w, h);
}
inline int ws_hook_sprt_fixed_transform(int* x, int y, int size) { return g_psx_ws->sprt_fixed_transform(x, y, size); }
inline int ws_hook_prim_is_tagged() { return g_psx_ws->prim_is_tagged(); }
inline void ws_hook_host_x_bounds(int* left, int* right) { g_psx_ws->host_x_bounds(left, right); }
inline void ws_hook_bg_phase_note(int opcode) { g_psx_ws->bg_phase_note(opcode); }
inline int ws_hook_prim_in_backdrop() { return g_psx_ws->prim_in_backdrop(); }

inline uint32_t ws_hook_activation_margin() { return g_psx_ws->activation_margin(); }
inline int ws_hook_angle_site(uint32_t pc, uint32_t word, int32_t* out) { return g_psx_ws->angle_site(pc, word, out); }
inline int ws_hook_aspect_cone_site(CPUState* ctx, uint32_t pc, uint32_t word, int32_t plain, int32_t* out) {
    return g_psx_ws->aspect_cone_site(ctx, pc, word, plain, out);
}
inline int ws_hook_auto_cull_on() { return g_psx_ws->auto_cull_on(); }
inline int ws_hook_backdrop_preload() { return g_psx_ws->backdrop_preload(); }
inline void ws_hook_backdrop_ring_note(uint32_t pc, int kind, int margin, int32_t source, int32_t result, int32_t s7,
                                       int32_t h, uint32_t b, uint32_t r20, uint32_t r16) {
    g_psx_ws->backdrop_ring_note(pc, kind, margin, source, result, s7, h, b, r20, r16);
}
inline int ws_hook_backdrop_value(int32_t value, int right_edge, int margin) {
    return g_psx_ws->backdrop_value(value, right_edge, margin);
}
inline int ws_hook_backdrop_x(int32_t x) { return g_psx_ws->backdrop_x(x); }
inline int ws_hook_cull_bltz(int32_t value) { return g_psx_ws->cull_bltz(value); }
inline int ws_hook_cull_bltz_at(const uint32_t* words, int count, int index) {
    return g_psx_ws->cull_bltz_at(words, count, index);
}
inline int ws_hook_cull_keep_site(uint32_t pc, uint32_t word, int32_t plain, int32_t* out) {
    return g_psx_ws->cull_keep_site(pc, word, plain, out);
}
inline int ws_hook_cull_slti(int32_t value, uint32_t imm) { return g_psx_ws->cull_slti(value, imm); }
inline int ws_hook_cull_slti_lower(int32_t value, uint32_t imm) { return g_psx_ws->cull_slti_lower(value, imm); }
inline int ws_hook_cull_sltiu(uint32_t value, uint32_t imm) { return g_psx_ws->cull_sltiu(value, imm); }
inline int ws_hook_cull_vxrange(uint32_t value, uint32_t imm) { return g_psx_ws->cull_vxrange(value, imm); }
inline int ws_hook_depth_bound(int32_t imm) { return g_psx_ws->depth_bound(imm); }
inline int ws_hook_func_has_screen_cull(const uint32_t* words, int count) {
    return g_psx_ws->func_has_screen_cull(words, count);
}
inline int ws_hook_is_backdrop_site(uint32_t pc) { return g_psx_ws->is_backdrop_site(pc); }
inline int ws_hook_is_cull_bias_site(uint32_t pc) { return g_psx_ws->is_cull_bias_site(pc); }
inline int ws_hook_is_cull_depth_site(uint32_t pc) { return g_psx_ws->is_cull_depth_site(pc); }
inline int ws_hook_is_cull_negsub_site(uint32_t pc) { return g_psx_ws->is_cull_negsub_site(pc); }
inline int ws_hook_is_cull_plane_nx_site(uint32_t pc) { return g_psx_ws->is_cull_plane_nx_site(pc); }
inline int ws_hook_is_cull_range_site(uint32_t pc) { return g_psx_ws->is_cull_range_site(pc); }
inline int ws_hook_is_cull_slti_lower_site(uint32_t pc) { return g_psx_ws->is_cull_slti_lower_site(pc); }
inline int ws_hook_is_cull_slti_site(uint32_t pc) { return g_psx_ws->is_cull_slti_site(pc); }
inline int ws_hook_is_cull_vxrange_site(uint32_t pc) { return g_psx_ws->is_cull_vxrange_site(pc); }
inline int ws_hook_is_cull_w_imm(uint32_t imm) { return g_psx_ws->is_cull_w_imm(imm); }
inline int ws_hook_is_cull_xclip_load_site(uint32_t pc) { return g_psx_ws->is_cull_xclip_load_site(pc); }
inline int ws_hook_is_signed_x_bound_site(uint32_t pc, uint32_t word) {
    return g_psx_ws->is_signed_x_bound_site(pc, word);
}
inline int ws_hook_plane_nx(int32_t value) { return g_psx_ws->plane_nx(value); }
inline int ws_hook_player_x_bound(int32_t value) { return g_psx_ws->player_x_bound(value); }
inline int ws_hook_x_margin() { return g_psx_ws->x_margin(); }
inline int ws_hook_xclip_bound(int32_t value) { return g_psx_ws->xclip_bound(value); }
