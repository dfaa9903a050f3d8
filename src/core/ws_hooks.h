// The machine's side of the widescreen layer: the settings the GPU core reads on its command
// paths, and one wrapper per widescreen service it calls. The settings live down here so the GPU
// reads them as plain globals; the widescreen layer above writes them when it is configured. Each
// wrapper calls the service through g_machine_hooks while it is set and otherwise answers as
// widescreen off does, so a machine without the layer draws 4:3 unchanged.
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
// Set by the interpreter just before psx_ws_backdrop_value, which reads and clears it.
extern int g_ws_bd_from_interp;
// Guest address range written by the interpreter's backdrop diagnostics.
extern uint32_t g_ws_backdrop_lo, g_ws_backdrop_hi;
}

// ---- Services, each answering as widescreen off while its hook is unset ----
inline void ws_hook_note_gte_project(int count) {
    if (g_machine_hooks.psx_ws_note_gte_project) g_machine_hooks.psx_ws_note_gte_project(count);
}
// The GTE's precise NCLIP: configured, and the layer says its squash applies now.
inline int ws_hook_precise_nclip_enabled() {
    return ws_precise_nclip_cfg && g_machine_hooks.gpu_ws_precise_nclip_enabled &&
           g_machine_hooks.gpu_ws_precise_nclip_enabled();
}
inline int ws_hook_present_native_43() {
    return psx_hook_or(g_machine_hooks.gpu_ws_present_native_43, 0);
}
inline void ws_hook_prepass_linked_list(uint32_t addr) {
    if (g_machine_hooks.gpu_ws_prepass_linked_list) g_machine_hooks.gpu_ws_prepass_linked_list(addr);
}
inline void ws_hook_nw_sync_target() {
    if (g_machine_hooks.ws_nw_sync_target) g_machine_hooks.ws_nw_sync_target();
}
inline int ws_hook_nw_offset() { return psx_hook_or(g_machine_hooks.ws_nw_offset, 0); }
inline int ws_hook_disp_w() { return psx_hook_or(g_machine_hooks.ws_disp_w, 0); }
inline int ws_hook_disp_x() { return psx_hook_or(g_machine_hooks.ws_disp_x, 0); }
inline int ws_hook_nw_hud_shift(int x, int w) {
    return psx_hook_or(g_machine_hooks.ws_nw_hud_shift, 0, x, w);
}
inline int ws_hook_local_viewport_draw_target(int* base_x) {
    return psx_hook_or(g_machine_hooks.ws_local_viewport_draw_target, 0, base_x);
}
inline int ws_hook_local_viewport_layout(int* base_x, int* width, int* target_width, int* margin) {
    return psx_hook_or(g_machine_hooks.ws_local_viewport_layout, 0, base_x, width, target_width, margin);
}
inline void ws_hook_nw_backdrop_stretch_quad(int xs[4], int ys[4]) {
    if (g_machine_hooks.ws_nw_backdrop_stretch_quad) g_machine_hooks.ws_nw_backdrop_stretch_quad(xs, ys);
}
inline int ws_hook_tagged_anchor(int* anchor_x) {
    return psx_hook_or(g_machine_hooks.ws_tagged_anchor, 0, anchor_x);
}
inline void ws_hook_auto_ui_transform_quad(int xs[4], int ys[4]) {
    if (g_machine_hooks.ws_auto_ui_transform_quad) g_machine_hooks.ws_auto_ui_transform_quad(xs, ys);
}
inline int ws_hook_auto_ui_transform_rect(int* x, int y, int* w, int h) {
    return psx_hook_or(g_machine_hooks.ws_auto_ui_transform_rect, 0, x, y, w, h);
}
inline int ws_hook_sprt_fixed_transform(int* x, int y, int size) {
    return psx_hook_or(g_machine_hooks.ws_sprt_fixed_transform, 0, x, y, size);
}
inline int ws_hook_prim_is_tagged() {
    return psx_hook_or(g_machine_hooks.psx_ws_prim_is_tagged, 0);
}
// Unset, the bounds are the drawing area's own (the caller passes them in).
inline void ws_hook_host_x_bounds(int* left, int* right) {
    if (g_machine_hooks.draw_area_host_x_bounds) g_machine_hooks.draw_area_host_x_bounds(left, right);
}
inline void ws_hook_bg_phase_note(int opcode) {
    if (g_machine_hooks.ws_bg_phase_note) g_machine_hooks.ws_bg_phase_note(opcode);
}
inline int ws_hook_prim_in_backdrop() {
    return psx_hook_or(g_machine_hooks.psx_ws_prim_in_backdrop, 0);
}

// ---- Interpreter sites: a query answers 0 while unset; the replacement values are asked only
// after a query of the layer answered yes, so their hooks are set whenever they are called ----
inline uint32_t ws_hook_activation_margin() { return g_machine_hooks.psx_ws_activation_margin(); }
inline int ws_hook_angle_site(uint32_t pc, uint32_t word, int32_t* out) {
    return psx_hook_or(g_machine_hooks.psx_ws_angle_site, 0, pc, word, out);
}
inline int ws_hook_aspect_cone_site(CPUState* ctx, uint32_t pc, uint32_t word, int32_t plain, int32_t* out) {
    return psx_hook_or(g_machine_hooks.psx_ws_aspect_cone_site, 0, ctx, pc, word, plain, out);
}
inline int ws_hook_auto_cull_on() {
    return psx_hook_or(g_machine_hooks.psx_ws_auto_cull_on, 0);
}
inline int ws_hook_backdrop_preload() {
    return psx_hook_or(g_machine_hooks.psx_ws_backdrop_preload, 0);
}
inline void ws_hook_backdrop_ring_note(uint32_t pc, int kind, int margin, int32_t source, int32_t result, int32_t s7,
                                       int32_t h, uint32_t b, uint32_t r20, uint32_t r16) {
    g_machine_hooks.psx_ws_backdrop_ring_note(pc, kind, margin, source, result, s7, h, b, r20, r16);
}
inline int ws_hook_backdrop_value(int32_t value, int right_edge, int margin) {
    return g_machine_hooks.psx_ws_backdrop_value(value, right_edge, margin);
}
inline int ws_hook_backdrop_x(int32_t x) { return g_machine_hooks.psx_ws_backdrop_x(x); }
inline int ws_hook_cull_bltz(int32_t value) { return g_machine_hooks.psx_ws_cull_bltz(value); }
inline int ws_hook_cull_bltz_at(const uint32_t* words, int count, int index) {
    return psx_hook_or(g_machine_hooks.psx_ws_cull_bltz_at, 0, words, count, index);
}
inline int ws_hook_cull_keep_site(uint32_t pc, uint32_t word, int32_t plain, int32_t* out) {
    return psx_hook_or(g_machine_hooks.psx_ws_cull_keep_site, 0, pc, word, plain, out);
}
inline int ws_hook_cull_slti(int32_t value, uint32_t imm) { return g_machine_hooks.psx_ws_cull_slti(value, imm); }
inline int ws_hook_cull_slti_lower(int32_t value, uint32_t imm) {
    return g_machine_hooks.psx_ws_cull_slti_lower(value, imm);
}
inline int ws_hook_cull_sltiu(uint32_t value, uint32_t imm) { return g_machine_hooks.psx_ws_cull_sltiu(value, imm); }
inline int ws_hook_cull_vxrange(uint32_t value, uint32_t imm) {
    return g_machine_hooks.psx_ws_cull_vxrange(value, imm);
}
inline int ws_hook_depth_bound(int32_t imm) { return g_machine_hooks.psx_ws_depth_bound(imm); }
inline int ws_hook_func_has_screen_cull(const uint32_t* words, int count) {
    return psx_hook_or(g_machine_hooks.psx_ws_func_has_screen_cull, 0, words, count);
}
inline int ws_hook_is_backdrop_site(uint32_t pc) {
    return psx_hook_or(g_machine_hooks.psx_ws_is_backdrop_site, 0, pc);
}
inline int ws_hook_is_cull_bias_site(uint32_t pc) {
    return psx_hook_or(g_machine_hooks.psx_ws_is_cull_bias_site, 0, pc);
}
inline int ws_hook_is_cull_depth_site(uint32_t pc) {
    return psx_hook_or(g_machine_hooks.psx_ws_is_cull_depth_site, 0, pc);
}
inline int ws_hook_is_cull_negsub_site(uint32_t pc) {
    return psx_hook_or(g_machine_hooks.psx_ws_is_cull_negsub_site, 0, pc);
}
inline int ws_hook_is_cull_plane_nx_site(uint32_t pc) {
    return psx_hook_or(g_machine_hooks.psx_ws_is_cull_plane_nx_site, 0, pc);
}
inline int ws_hook_is_cull_range_site(uint32_t pc) {
    return psx_hook_or(g_machine_hooks.psx_ws_is_cull_range_site, 0, pc);
}
inline int ws_hook_is_cull_slti_lower_site(uint32_t pc) {
    return psx_hook_or(g_machine_hooks.psx_ws_is_cull_slti_lower_site, 0, pc);
}
inline int ws_hook_is_cull_slti_site(uint32_t pc) {
    return psx_hook_or(g_machine_hooks.psx_ws_is_cull_slti_site, 0, pc);
}
inline int ws_hook_is_cull_vxrange_site(uint32_t pc) {
    return psx_hook_or(g_machine_hooks.psx_ws_is_cull_vxrange_site, 0, pc);
}
inline int ws_hook_is_cull_w_imm(uint32_t imm) {
    return psx_hook_or(g_machine_hooks.psx_ws_is_cull_w_imm, 0, imm);
}
inline int ws_hook_is_cull_xclip_load_site(uint32_t pc) {
    return psx_hook_or(g_machine_hooks.psx_ws_is_cull_xclip_load_site, 0, pc);
}
inline int ws_hook_is_signed_x_bound_site(uint32_t pc, uint32_t word) {
    return psx_hook_or(g_machine_hooks.psx_ws_is_signed_x_bound_site, 0, pc, word);
}
inline int ws_hook_plane_nx(int32_t value) { return g_machine_hooks.psx_ws_plane_nx(value); }
inline int ws_hook_player_x_bound(int32_t value) { return g_machine_hooks.psx_ws_player_x_bound(value); }
inline int ws_hook_x_margin() { return g_machine_hooks.psx_ws_x_margin(); }
inline int ws_hook_xclip_bound(int32_t value) { return g_machine_hooks.psx_ws_xclip_bound(value); }
