// Registers the renderer's and the widescreen layer's services with the machine. The layer calls
// this when it is configured or arms an interpreter site, and start-up calls it once, so any
// machine that the layer has touched reaches it; setting the same pointers again changes nothing.
#include "core/machine_hooks.h"
#include "renderer_gl/gpu_gl_renderer.h"
#include "renderer_gl/widescreen.h"
#include "renderer_gl/ws_gpu_hooks.h"
#include "renderer_gl/ws_gte_hooks.h"
#include "renderer_gl/ws_sw_hooks.h"

extern "C" void ws_register_machine_hooks(void) {
    psx_machine_hooks& h = g_machine_hooks;
    h.gl_backend_get = gl_backend_get;
    h.psx_ws_note_gte_project = psx_ws_note_gte_project;
    h.gpu_ws_present_native_43 = gpu_ws_present_native_43;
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
}
