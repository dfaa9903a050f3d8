// The widescreen layer's configuration and diagnostics side: the mode and its numbers, the
// start-up setters fed from game.toml's [widescreen] table, the debug record, the
// two-dimensional background hooks and the intro ordering-table hints. The per-primitive and
// per-instruction hooks are in ws_gpu_hooks.h, ws_gte_hooks.h, ws_interp_hooks.h and
// ws_sw_hooks.h. Main thread only; no setter can fail (out-of-range values are clamped).
#pragma once
#include <cstdint>

extern "C" {

// Installs the renderer's table (core/machine_hooks.h) and this layer's (core/ws_hooks.h), through
// which the GPU core, the GTE, GPU DMA and the interpreter reach them. Start-up calls it; so do
// gpu_ws_configure and every setter that arms an interpreter site. Idempotent.
void ws_register_machine_hooks(void);

// ---- Mode and numbers ----
// Stores the mode (0 off, 1 squash, 2 native wide) and the display aspect (non-positive terms
// fall back to 4:3), derives the squash ratio (mode 1 only), stores the sprite anchor address and
// the HUD sprite switch, then re-targets the renderer's wide surface.
void gpu_ws_configure(int num, int den, uint32_t anchor_addr, uint8_t hud_sprt, int mode);
int ws_native_wide_active(void);  // mode 2 and this frame not shown at native 4:3
int ws_nw_extra(void);            // twice ws_nw_offset()

// ---- Start-up setters (each stores its switch as 0 or 1 unless said otherwise) ----
void gpu_ws_set_auto_ui_squash(int on);  // also resets the UI pre-pass and its counters
void gpu_ws_set_full_2d(int on);
void gpu_ws_set_gte_game_mode(int on);
void gpu_ws_set_precise_nclip(int on);  // then re-derives whether precise geometry runs
// The gate word's address as given; count clamped to 0..16.
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int count);
void gpu_ws_set_cull_guard_pixels(int px);        // clamped to 0..256
void gpu_ws_set_activation_guard_pixels(int px);  // clamped to 0..256
void gpu_ws_set_margin_override(int px);          // >= 0 replaces the margin; -1 clears
void gpu_ws_set_nw_hud_corners(int on);
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
int gpu_ws_set_nw_hud_tag_rects(int on);  // returns the new value
void gpu_ws_set_nw_backdrop(int on);
void gpu_ws_set_nw_flat_backdrop(int on);
int gpu_ws_nw_flat_backdrop_enabled(void);
void gpu_ws_set_nw_phase_backdrop(int on);
int gpu_ws_nw_phase_backdrop_enabled(void);
void gpu_ws_set_nw_textured_edges(int on, int percent);
void gpu_ws_set_clear_reveal(int on);
void gpu_ws_set_netplay_local_viewport(int on, int slot);

// Guest-code sites; addresses are stored physical (AND 0x1FFFFFFF), counts clamped to 0..64.
void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int nbias, const uint32_t* slti, int nslti,
                                   const uint32_t* range, int nrange);
void gpu_ws_set_slti_lower_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_negsub_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_vxrange_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_depth_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_plane_nx_sites(const uint32_t* sites, int count);
void gpu_ws_set_xclip_load_sites(const uint32_t* sites, int count);
void gpu_ws_set_cull_keep_sites(const uint32_t* sites, const uint32_t* expected, const int32_t* results, int count);
void gpu_ws_set_angle_sites(const uint32_t* sites, const uint32_t* expected, int count);  // resets statistics
void gpu_ws_set_signed_x_bound_sites(const uint32_t* sites, const uint32_t* expected, int count);
void psx_ws_set_backdrop_sites(const uint32_t* sites, int count);  // at most 16 kept
// A list is replaced only when given with a count above 0; at most 8 kept.
void gpu_ws_set_cull_imms(const uint32_t* w_imms, int nw, const uint32_t* h_imms, int nh);
void gpu_ws_set_auto_hooks(int auto_screen_x, int auto_backdrop);
// Replaces the whole aspect-cone configuration (any site array may be null: its default is used).
void gpu_ws_set_aspect_cone(const uint32_t* sites, const uint32_t* expected, const int32_t* cos_thresholds,
                            const int32_t* object_regs, const int32_t* x_regs, const int32_t* z_regs,
                            const int32_t* y_regs, const int32_t* queue_guards, int count, uint32_t forward_addr,
                            int type_offset, int hysteresis, int reserve, const uint32_t* queue_count_addrs,
                            const int32_t* queue_capacities, const uint32_t* queue_type_masks);

// ---- Routines offered to compiled code and the debug server ----
int psx_ws_widen_angle_q12(int32_t angle, int margin);
int psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t f0, int32_t f1, int32_t f2,
                                int32_t cos_threshold, int margin);
int ws_ui_anchor_for_bounds(int x, int width, int ref_w);
// Group work entry of ws_ui_group_assign: anchor and group are outputs.
struct WsUiGroupEntry {
    int32_t key, x, width, y, height, anchor, group;
};
void ws_ui_group_assign(WsUiGroupEntry* entries, int count, int ref_w, int dense);
int psx_ws_ui_groups_json(char* buf, int size);
int psx_ws_backdrop_ring_json(char* buf, int size);
int ws_nw_present_width(void);
void ws_bg_phase_note(int opcode);
int gpu_ws_netplay_local_viewport_width(void);
int gpu_ws_netplay_local_viewport_base_x(void);
void psx_ws_dbg_gate_frame_snapshot(void);
extern int g_ws_bd_margin;
// Diagnostic backdrop gate: mode 0 off, 1..8; window, CLUT/page value, published match counts.
extern int g_dbg_mode;
extern uint32_t g_dbg_lo, g_dbg_hi, g_dbg_clut;
extern uint32_t g_dbg_match_n, g_dbg_match_tagged;
// Backdrop diagnostics published once per present (gl_wide.cpp, ws_native_wide.cpp), read only.
extern uint64_t g_bdg_applied, g_bdg_prims;
extern int g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;
extern uint32_t g_bdg_src_lo, g_bdg_src_hi;
// Backdrop phase threshold and mode, set by the debug server's backdrop-stretch command.
extern int g_ws_bd_phase_thresh, g_ws_bd_phase_mode;
extern int g_ws_tex_edge_pct;

// ---- Debug record ----
struct gpu_ws_debug {
    int32_t configured, active, game_mode, present_native_43, x_margin, activation_margin, xnum, xden, mode,
        nw_extra;
    uint64_t cur_frame;
    uint32_t last_tag_stamp, last_3d_stamp, gte_prev_verts, sust_world3d_stamp, ovh_prev, sust_ovh_stamp,
        auto_ui_squash, auto_ui_dense;
    int32_t ui_prepass_rank;  // -1 when none
    uint64_t auto_ui_candidate_count, auto_ui_transform_count;
    uint64_t cone_calls, cone_identity_43, cone_vanilla_keep, cone_visible_keep, cone_guard_keep,
        cone_hysteresis_keep, cone_outside_reject, cone_queue_reject;
    uint32_t cone_queue_highwater[3];
    uint64_t angle_calls, angle_identity;
    uint32_t angle_max_vanilla, angle_max_widened;
};
void gpu_ws_get_debug(gpu_ws_debug* out);  // null is ignored

// Aspect-cone per-site debug copy.
struct gpu_ws_aspect_cone_site_debug {
    uint32_t address;  // bit 31 set
    uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
        queue_reject;
};
int gpu_ws_get_aspect_cone_site_debug(uint32_t pc, gpu_ws_aspect_cone_site_debug* out);

// ---- Two-dimensional background refill (offered to compiled guest code) ----
void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                           uint32_t layer_struct_stride, uint32_t packet_cap);
int gpu_ws_bg2d_set_parent_links(int on);
int psx_ws_bg2d_startx(int x);
int psx_ws_bg2d_stream_left(int x);
int psx_ws_bg2d_stream_right(int x);
int psx_ws_bg2d_undercap(int count, int cap);
int psx_ws_bg2d_startcol(int col, int mask);
int psx_ws_bg2d_cols(int native_cols);
int psx_ws_tolv_bg_startx(int x);
int psx_ws_tolv_bg_stream_left(int x);
int psx_ws_tolv_bg_stream_right(int x);
int psx_ws_tolv_bg_undercap(int count);
int psx_ws_tolv_bg_startcol(int col);
int psx_ws_tolv_bg_cols(int native_cols);
uint32_t psx_ws_tolv_bg_bufbase(uint32_t base);
void psx_ws_tolv_bg_refill_all(void);
void psx_ws_tolv_bg_stage_init(void);
int gpu_ws_tolv_set_freshfix(int on);
int gpu_ws_tolv_freshfix_get(void);
int gpu_ws_tolv_refill_cols(void);
int gpu_ws_tolv_validate(int* mismatches);

// ---- Intro ordering-table hints (offered to compiled guest code) ----
void psx_zq_note_wood_batch_ot(uint32_t addr);
void psx_zq_note_wood_batch_ot_tagged(uint32_t addr, uint32_t tag);
uint32_t psx_zq_wood_batch_ot(void);
void psx_zq_note_sibling_ot_hint(uint32_t addr);
uint32_t psx_zq_sibling_ot_hint(void);
}
