// The frontend's side of the widescreen layer: pushing game.toml's [widescreen] values into the
// layer at start-up, and choosing the mode from the display aspect and the native-wide flag at
// every vblank once widescreen is engaged. The mode is re-applied only when the mode or the aspect
// changes, since configuring re-targets the renderer's wide surfaces.
#include "frontend/widescreen_setup.h"

#include <vector>

#include "config/game_config.h"
#include "frontend/frontend_settings.h"
#include "frontend/present_frame.h"
#include "gpu/gpu.h"
#include "gte/gte_ext.h"
#include "renderer_gl/gpu_gl_renderer.h"
#include "renderer_gl/widescreen.h"
#include "state/psx_netplay.h"

extern "C" {
// The aspect applied last, which refresh_widescreen_projection compares with the wanted one; it
// starts at 4:3.
static int g_ws_projection_num = 4;
static int g_ws_projection_den = 3;
}

namespace {

int count_of(const auto& v) { return int(v.size()); }

}  // namespace

void refresh_widescreen_projection(void) {
    if (!g_ws_engaged) return;
    const int num = g_video_aspect_num, den = g_video_aspect_den;
    // Mode 1 squashes the projection, 0 is plain 4:3 and 2 is native wide. A 4:3 display wins over
    // both native-wide conditions, and the split-screen condition gives mode 2 even when the
    // game's native-wide flag is off.
    int mode = 1;
    // Cross-multiplying avoids division and accepts unreduced ratios: 8:6 gives 24 and 24, hence
    // mode 0, while 16:9 gives 48 and 36 and goes on to the tests below.
    if (num * 3 == den * 4) mode = 0;
    else if (g_netplay_local_viewport == 1 && psx_netplay_active() && gpu_last_frame_vertical_split_screen()) mode = 2;
    else if (g_ws_native_wide) mode = 2;
    // All three values must match to skip the work, so going from 16:9 to 21:9 within mode 1 still
    // reconfigures.
    if (mode == g_ws_projection_mode && num == g_ws_projection_num && den == g_ws_projection_den) return;
    g_ws_projection_mode = mode;
    g_ws_projection_num = num;
    g_ws_projection_den = den;
    // Only squash projects at the display aspect; native wide keeps the 4:3 projection and widens
    // the target instead.
    if (mode == 1) gte_set_display_aspect(num, den);
    else gte_set_display_aspect(4, 3);
    // The layer receives the real display aspect in every mode, even where the GTE was just set to
    // 4:3.
    gpu_ws_configure(num, den, g_ws_anchor_addr, uint8_t(g_ws_hud_sprt), mode);
}

// Passes the values on without checking them. Lists travel as a pointer and a count, and most are
// passed even when empty, with a count of 0.
void push_widescreen_config(const VantrelixV4::GameConfig& g) {
    gpu_ws_set_auto_ui_squash(g.auto_ui_squash);
    gpu_ws_set_full_2d(g.full_2d);
    const VantrelixV4::WidescreenBg2d& b = g.bg2d;
    gpu_ws_bg2d_configure(b.layer_base, b.ring_base, b.map_size_addr, b.layer_stride_addr, b.ring_cols,
                          b.layer_count, b.layer_struct_stride, b.packet_cap);
    gpu_ws_set_gte_game_mode(g.gte_game_mode);
    gpu_ws_set_precise_nclip(g.precise_nclip);
    gpu_ws_set_gameplay_state_gate(g.gameplay_state_addr, g.gameplay_state_values.data(),
                                   count_of(g.gameplay_state_values));
    // This only stores the flag; refresh_widescreen_projection turns it into a mode once
    // widescreen is engaged.
    g_ws_native_wide = g.native_wide;
    gpu_ws_set_nw_hud_corners(g.nw_hud_corners);
    gpu_ws_set_nw_left_hud_packet_range(g.nw_left_hud_packet_lo, g.nw_left_hud_packet_hi);
    gpu_ws_set_nw_backdrop(g.nw_backdrop);
    gpu_ws_set_nw_flat_backdrop(g.nw_flat_backdrop);
    gpu_ws_set_nw_phase_backdrop(g.nw_phase_backdrop);
    gpu_ws_set_nw_textured_edges(g.nw_textured_edges, g.nw_textured_edge_scale);
    // The sense is inverted: a game that asks for the full mirror turns the fast path off.
    gl_renderer_set_wide_fast(!g.nw_full_mirror);
    // Scratch columns for setters that take parallel arrays instead of structs: entry i of each
    // array describes the same site. They are locals and get refilled further down, so their
    // pointers are good only until the next clear or the return.
    std::vector<uint32_t> addrs, words;
    for (const auto& s : g.signed_x_bound_sites) addrs.push_back(s.address), words.push_back(s.expected);
    gpu_ws_set_signed_x_bound_sites(addrs.data(), words.data(), count_of(addrs));
    gpu_ws_set_clear_reveal(g.clear_reveal);
    gpu_ws_set_cull_guard_pixels(g.cull_guard_pixels);
    gpu_ws_set_activation_guard_pixels(g.cull_activation_guard_pixels);
    gpu_ws_set_explicit_cull_sites(g.cull_bias.data(), count_of(g.cull_bias), g.cull_slti.data(),
                                   count_of(g.cull_slti), g.cull_range.data(), count_of(g.cull_range));
    gpu_ws_set_slti_lower_cull_sites(g.cull_slti_lower.data(), count_of(g.cull_slti_lower));
    gpu_ws_set_negsub_cull_sites(g.cull_negsub.data(), count_of(g.cull_negsub));
    gpu_ws_set_vxrange_cull_sites(g.cull_vxrange.data(), count_of(g.cull_vxrange));
    gpu_ws_set_depth_cull_sites(g.cull_depth.data(), count_of(g.cull_depth));
    gpu_ws_set_plane_nx_sites(g.cull_plane_nx.data(), count_of(g.cull_plane_nx));
    gpu_ws_set_xclip_load_sites(g.cull_xclip_load.data(), count_of(g.cull_xclip_load));
    // Without this clear the signed-x sites would stay at the front and be passed again as
    // cull-keep sites, out of step with `results`.
    addrs.clear(), words.clear();
    std::vector<int32_t> results;
    for (const auto& s : g.cull_keep) addrs.push_back(s.address), words.push_back(s.expected), results.push_back(s.result);
    gpu_ws_set_cull_keep_sites(addrs.data(), words.data(), results.data(), count_of(addrs));
    addrs.clear(), words.clear();
    for (const auto& s : g.cull_angle) addrs.push_back(s.address), words.push_back(s.expected);
    gpu_ws_set_angle_sites(addrs.data(), words.data(), count_of(addrs));
    const VantrelixV4::WidescreenAspectCone& c = g.aspect_cone;
    addrs.clear(), words.clear();
    std::vector<int32_t> cos, oreg, xreg, zreg, yreg, guard;
    // Each site adds one entry to all eight columns, so they stay equally long and the single
    // count taken from `addrs` holds for every one of them.
    for (const auto& s : c.sites) {
        addrs.push_back(s.address), words.push_back(s.expected), cos.push_back(s.cosine_threshold);
        oreg.push_back(s.object_reg), xreg.push_back(s.x_reg), zreg.push_back(s.z_reg), yreg.push_back(s.y_reg);
        guard.push_back(s.queue_guard);
    }
    // The site columns come first, then the values shared by the whole cone. The three queue
    // arrays at the end are passed without a count.
    gpu_ws_set_aspect_cone(addrs.data(), words.data(), cos.data(), oreg.data(), xreg.data(), zreg.data(), yreg.data(),
                           guard.data(), count_of(addrs), c.forward_addr, c.object_type_offset, c.hysteresis_pixels,
                           c.queue_reserve, c.queue_count_addrs.data(), c.queue_capacities.data(),
                           c.queue_type_masks.data());
    gte_ws_configure_dome_sites(g.dome_call_sites.data(), count_of(g.dome_call_sites));
    gpu_ws_set_auto_hooks(g.cull_auto_screen_x, g.cull_auto_backdrop);
    // One call carries both lists, so it is made when either has entries and the other may go
    // along with a count of 0. With both empty the layer keeps the values it already has.
    if (!g.cull_w_imms.empty() || !g.cull_h_imms.empty())
        gpu_ws_set_cull_imms(g.cull_w_imms.data(), count_of(g.cull_w_imms), g.cull_h_imms.data(),
                             count_of(g.cull_h_imms));
    // Likewise left out when empty, so the backdrop sites already in place are not replaced by an
    // empty list.
    if (!g.backdrop_x.empty()) psx_ws_set_backdrop_sites(g.backdrop_x.data(), count_of(g.backdrop_x));
}
