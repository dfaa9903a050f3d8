// Installs the renderer's and the widescreen layer's tables in the machine. The layer calls this
// when it is configured or arms an interpreter site, and start-up calls it once, so any machine
// that the layer has touched reaches it; installing the same tables again changes nothing.
#include "core/machine_hooks.h"
#include "core/ws_hooks.h"
#include "renderer_gl/gpu_gl_renderer.h"
#include "renderer_gl/widescreen.h"
#include "renderer_gl/ws_gpu_hooks.h"
#include "renderer_gl/ws_gte_hooks.h"
#include "renderer_gl/ws_interp_hooks.h"
#include "renderer_gl/ws_sw_hooks.h"
#include "gpu/gpu.h"

namespace {

constexpr psx_renderer_ops k_renderer = {gl_backend_get};

constexpr psx_ws_ops k_widescreen = {
    psx_ws_note_gte_project,
    gpu_ws_present_native_43,
    gpu_ws_precise_nclip_enabled,
    ws_gp0_prim,
    ws_nw_sync_target,
    gpu_ws_prepass_linked_list,
    psx_ws_prim_in_backdrop,
    psx_ws_is_cull_bias_site,
    psx_ws_is_cull_slti_site,
    psx_ws_is_cull_slti_lower_site,
    psx_ws_is_cull_negsub_site,
    psx_ws_is_cull_vxrange_site,
    psx_ws_is_cull_depth_site,
    psx_ws_is_cull_range_site,
    psx_ws_is_cull_plane_nx_site,
    psx_ws_is_cull_xclip_load_site,
    psx_ws_is_signed_x_bound_site,
    psx_ws_is_backdrop_site,
    psx_ws_is_cull_w_imm,
    psx_ws_auto_cull_on,
    psx_ws_angle_site,
    psx_ws_aspect_cone_site,
    psx_ws_cull_keep_site,
    psx_ws_x_margin,
    psx_ws_activation_margin,
    psx_ws_depth_bound,
    psx_ws_cull_slti,
    psx_ws_cull_slti_lower,
    psx_ws_cull_sltiu,
    psx_ws_cull_vxrange,
    psx_ws_cull_bltz,
    psx_ws_player_x_bound,
    psx_ws_plane_nx,
    psx_ws_xclip_bound,
    psx_ws_func_has_screen_cull,
    psx_ws_cull_bltz_at,
    psx_ws_backdrop_preload,
    psx_ws_backdrop_value,
    psx_ws_backdrop_ring_note,
    psx_ws_backdrop_x,
};

}  // namespace

extern "C" void ws_register_machine_hooks(void) {
    psx_renderer_install(&k_renderer);
    psx_ws_install(&k_widescreen);
}
