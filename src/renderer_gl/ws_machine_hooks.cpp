// Registers the renderer's and the widescreen layer's services with the machine. The layer calls
// this when it is configured or arms an interpreter site, and start-up calls it once, so any
// machine that the layer has touched reaches it; setting the same pointers again changes nothing.
#include "core/machine_hooks.h"
#include "renderer_gl/gpu_gl_renderer.h"
#include "renderer_gl/widescreen.h"
#include "renderer_gl/ws_gpu_hooks.h"
#include "renderer_gl/ws_gte_hooks.h"
#include "renderer_gl/ws_interp_hooks.h"
#include "renderer_gl/ws_sw_hooks.h"
#include "gpu/gpu.h"

extern "C" void ws_register_machine_hooks(void) {
    psx_machine_hooks& h = g_machine_hooks;
    h.gl_backend_get = gl_backend_get;
    h.psx_ws_note_gte_project = psx_ws_note_gte_project;
    h.gpu_ws_present_native_43 = gpu_ws_present_native_43;
    h.gpu_ws_precise_nclip_enabled = gpu_ws_precise_nclip_enabled;
    h.gpu_ws_prepass_linked_list = gpu_ws_prepass_linked_list;
    h.ws_nw_sync_target = ws_nw_sync_target;
    h.ws_nw_offset = ws_nw_offset;
    h.ws_disp_w = ws_disp_w;
    h.ws_disp_x = ws_disp_x;
    h.ws_nw_hud_shift = ws_nw_hud_shift;
    h.ws_local_viewport_draw_target = ws_local_viewport_draw_target;
    h.ws_local_viewport_layout = ws_local_viewport_layout;
    h.ws_nw_backdrop_stretch_quad = ws_nw_backdrop_stretch_quad;
    h.ws_tagged_anchor = ws_tagged_anchor;
    h.ws_auto_ui_transform_quad = ws_auto_ui_transform_quad;
    h.ws_auto_ui_transform_rect = ws_auto_ui_transform_rect;
    h.ws_sprt_fixed_transform = ws_sprt_fixed_transform;
    h.psx_ws_prim_is_tagged = psx_ws_prim_is_tagged;
    h.draw_area_host_x_bounds = draw_area_host_x_bounds;
    h.ws_bg_phase_note = ws_bg_phase_note;
    h.psx_ws_prim_in_backdrop = psx_ws_prim_in_backdrop;
    h.psx_ws_activation_margin = psx_ws_activation_margin;
    h.psx_ws_angle_site = psx_ws_angle_site;
    h.psx_ws_aspect_cone_site = psx_ws_aspect_cone_site;
    h.psx_ws_auto_cull_on = psx_ws_auto_cull_on;
    h.psx_ws_backdrop_preload = psx_ws_backdrop_preload;
    h.psx_ws_backdrop_ring_note = psx_ws_backdrop_ring_note;
    h.psx_ws_backdrop_value = psx_ws_backdrop_value;
    h.psx_ws_backdrop_x = psx_ws_backdrop_x;
    h.psx_ws_cull_bltz = psx_ws_cull_bltz;
    h.psx_ws_cull_bltz_at = psx_ws_cull_bltz_at;
    h.psx_ws_cull_keep_site = psx_ws_cull_keep_site;
    h.psx_ws_cull_slti = psx_ws_cull_slti;
    h.psx_ws_cull_slti_lower = psx_ws_cull_slti_lower;
    h.psx_ws_cull_sltiu = psx_ws_cull_sltiu;
    h.psx_ws_cull_vxrange = psx_ws_cull_vxrange;
    h.psx_ws_depth_bound = psx_ws_depth_bound;
    h.psx_ws_func_has_screen_cull = psx_ws_func_has_screen_cull;
    h.psx_ws_is_backdrop_site = psx_ws_is_backdrop_site;
    h.psx_ws_is_cull_bias_site = psx_ws_is_cull_bias_site;
    h.psx_ws_is_cull_depth_site = psx_ws_is_cull_depth_site;
    h.psx_ws_is_cull_negsub_site = psx_ws_is_cull_negsub_site;
    h.psx_ws_is_cull_plane_nx_site = psx_ws_is_cull_plane_nx_site;
    h.psx_ws_is_cull_range_site = psx_ws_is_cull_range_site;
    h.psx_ws_is_cull_slti_lower_site = psx_ws_is_cull_slti_lower_site;
    h.psx_ws_is_cull_slti_site = psx_ws_is_cull_slti_site;
    h.psx_ws_is_cull_vxrange_site = psx_ws_is_cull_vxrange_site;
    h.psx_ws_is_cull_w_imm = psx_ws_is_cull_w_imm;
    h.psx_ws_is_cull_xclip_load_site = psx_ws_is_cull_xclip_load_site;
    h.psx_ws_is_signed_x_bound_site = psx_ws_is_signed_x_bound_site;
    h.psx_ws_plane_nx = psx_ws_plane_nx;
    h.psx_ws_player_x_bound = psx_ws_player_x_bound;
    h.psx_ws_x_margin = psx_ws_x_margin;
    h.psx_ws_xclip_bound = psx_ws_xclip_bound;
}
