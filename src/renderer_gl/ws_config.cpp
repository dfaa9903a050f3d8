// Widescreen modes and the numbers every other widescreen file derives from: the configured
// aspect, the squash ratio, the displayed width, the x margin, and the per-frame decision whether
// the current frame is shown at native 4:3 after all (menus, movies and other screens that must
// not be widened). The decision is a cascade over activity stamps that the GTE, the GPU core and
// the sprite tags leave behind; it is asked many times per primitive, so its movie test is cached
// per frame. The start-up setters of the general switches and the debug record live here too.
#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "core/psx_switch.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "renderer_gl/widescreen.h"
#include "renderer_gl/ws_gte_hooks.h"
#include "renderer_gl/ws_internal.h"
#include "renderer_gl/ws_interp_hooks.h"

extern "C" {
int ws_xnum = 1, ws_xden = 1;
uint32_t ws_anchor_addr = 0;
int ws_nw_backdrop = 0;
int ws_hud_sprt = 0;
int ws_cfg_num = 4, ws_cfg_den = 3;
static int ws_full_2d = 0;
int ws_gte_game_mode_cfg = 0;
static uint32_t ws_gameplay_state_addr = 0;
static uint32_t ws_gameplay_state_values[16] = {};
static int ws_gameplay_state_value_count = 0;
static int32_t ws_last_gte_stamp = -1000;
int32_t ws_last_tag_stamp = -1000;
}

namespace {

// Every stamp starts far in the past.
constexpr int32_t k_stamp_past = -1000;
// Frames a sign of gameplay keeps counting: GTE projections, sprite tags, sustained overhangs.
constexpr uint32_t k_gte_recent = 45, k_tag_recent = 2, k_ovh_recent = 6;
// Vertices per frame that make a 3-D world frame; projections that count as GTE gameplay.
constexpr uint32_t k_world3d_verts = 48, k_gte_game_verts = 3;
// Frames of MDEC output that make a frame a movie.
constexpr int k_movie_frames = 30;
// Guard pixels are bounded so a bad value cannot widen culling without limit.
constexpr int k_guard_max = 256;

int s_cull_guard = 0;
int s_activation_guard = 0;
int s_margin_override = -1;
int s_auto_ui_squash = 0;

int32_t s_gte_frame = k_stamp_past;
uint32_t s_gte_count = 0, s_gte_prev_verts = 0;
int32_t s_last_world3d_stamp = k_stamp_past, s_sust_world3d_stamp = k_stamp_past;

int s_force_2d = -1;  // PSX_WS_FORCE_2D, read once

int gcd(int a, int b) {
    while (b != 0) {
        const int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

bool force_2d() {
    if (s_force_2d < 0) s_force_2d = psx_switch_begins_1("PSX_WS_FORCE_2D");
    return s_force_2d != 0;
}

bool gate_configured() { return ws_gameplay_state_addr != 0 && ws_gameplay_state_value_count > 0; }

bool gate_word_matches() {
    const uint32_t v = psx_read_word(ws_gameplay_state_addr);
    for (int i = 0; i < ws_gameplay_state_value_count; ++i)
        if (ws_gameplay_state_values[i] == v) return true;
    return false;
}

// A 24-bit display or recent MDEC colour output; computed once per frame.
bool movie_frame() {
    const int32_t frame = int32_t(ws::now());
    if (s_ws_fmv_frame_cache != frame) {
        s_ws_fmv_frame_cache = frame;
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        s_ws_fmv_cached = (info.depth24 || mdec_recently_active(k_movie_frames)) ? 1 : 0;
    }
    return s_ws_fmv_cached != 0;
}

bool gte_gameplay_recent() { return ws_gte_game_mode_cfg && ws::frames_since(ws_last_gte_stamp) <= k_gte_recent; }

// (den*4 + (num*3 - den*4) * W) / (den*8): width * (num*3 - den*4) / (den*8) rounded half up.
int nw_formula() {
    const int n3 = ws_cfg_num * 3, d4 = ws_cfg_den * 4;
    return (d4 + (n3 - d4) * ws_disp_w()) / (ws_cfg_den * 8);
}

int clamp_guard(int px) { return std::clamp(px, 0, k_guard_max); }

}  // namespace

namespace ws {

bool wider_than_43() { return ws_cfg_num * 3 > ws_cfg_den * 4; }

bool local_viewport(LocalViewport* out) {
    if (!ws_local_viewport_cfg || ws_mode != 2 || !wider_than_43() || !gpu_last_frame_vertical_split_screen())
        return false;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.depth24 || info.width <= 1 || (info.width & 1) || info.height == 0) return false;
    LocalViewport v;
    const int wide = (ws_cfg_num * info.height + ws_cfg_den / 2) / ws_cfg_den;
    v.half = info.width / 2;
    v.extra = std::max(wide, v.half) - v.half;
    v.margin = v.extra / 2;
    v.width = v.half + 2 * v.margin;
    v.base = info.display_x + (ws::local_viewport_right() ? v.half : 0);
    if (v.extra <= 1 || v.half >= v.width) return false;
    if (out) *out = v;
    return true;
}

int nw_margin_raw() {
    LocalViewport v;
    if (local_viewport(&v)) return v.margin;
    return nw_formula();
}

bool auto_ui_squash_on() { return s_auto_ui_squash != 0; }
int activation_guard_pixels() { return s_activation_guard; }
int cull_guard_pixels() { return s_cull_guard; }

}  // namespace ws

extern "C" {

void gpu_ws_configure(int num, int den, uint32_t anchor_addr, uint8_t hud_sprt, int mode) {
    ws_register_machine_hooks();
    ws_mode = mode;
    ws_cfg_num = num > 0 ? num : 4;
    ws_cfg_den = den > 0 ? den : 3;
    ws_xnum = ws_xden = 1;
    if (mode == 1) {
        const int a = ws_cfg_den * 4, b = ws_cfg_num * 3, g = gcd(a, b);
        ws_xnum = a / g;
        ws_xden = b / g;
    }
    ws_anchor_addr = anchor_addr;
    ws_hud_sprt = hud_sprt != 0;
    ws_nw_sync_target();
}

int ws_disp_w(void) {
    ws::LocalViewport v;
    if (ws::local_viewport(&v)) return v.half;
    return gpu_display_width(nullptr);
}

int ws_local_viewport_layout(int* base_x, int* half, int* width, int* margin) {
    ws::LocalViewport v;
    if (!ws::local_viewport(&v)) return 0;
    if (base_x) *base_x = v.base;
    if (half) *half = v.half;
    if (width) *width = v.width;
    if (margin) *margin = v.margin;
    return 1;
}

int psx_ws_x_margin(void) {
    if (s_margin_override >= 0) return s_margin_override;
    // Native wide keeps guest culling widened on native 4:3 frames too.
    if (ws_mode == 2 && ws::wider_than_43()) return ws::nw_margin_raw() + s_cull_guard;
    if (!ws::squash_configured() || gpu_ws_present_native_43()) return 0;
    // 160 is half of the 320-pixel reference width.
    return ((ws_xden - ws_xnum) * 160 + ws_xnum / 2) / ws_xnum + s_cull_guard;
}

int ws_nw_offset(void) {
    if (ws_mode != 2 || !ws::wider_than_43() || gpu_ws_present_native_43()) return 0;
    return ws::nw_margin_raw();
}

int ws_nw_extra(void) { return 2 * ws_nw_offset(); }

int ws_native_wide_active(void) { return ws::native_wide_active(); }

void psx_ws_note_gte_project(int count) {
    const uint32_t frame = ws::now();
    if (frame != uint32_t(s_gte_frame)) {
        s_gte_prev_verts = uint32_t(s_gte_frame) == frame - 1 ? s_gte_count : 0;
        s_gte_frame = int32_t(frame);
        s_gte_count = 0;
    }
    s_gte_count += uint32_t(count);
    if (ws_gte_game_mode_cfg) {
        if (s_gte_count < k_gte_game_verts) return;
        ws_last_gte_stamp = int32_t(frame);
    }
    if (s_gte_count >= k_world3d_verts && uint32_t(s_last_world3d_stamp) != frame) {
        if (uint32_t(s_last_world3d_stamp) == frame - 1) s_sust_world3d_stamp = int32_t(frame);
        s_last_world3d_stamp = int32_t(frame);
    }
}

int gpu_ws_present_native_43(void) {
    if (ws_mode == 0) return 0;
    const bool overhang_stale = ws::frames_since(ws_sust_ovh_stamp) > k_ovh_recent;
    if (gate_configured()) {
        if (!gate_word_matches()) return 1;
        if (!(ws_full_2d || force_2d() || ws_gte_game_mode_cfg) && overhang_stale) return 1;
        return movie_frame();
    }
    if (ws_full_2d || force_2d() || gte_gameplay_recent()) return movie_frame();
    if (ws::frames_since(ws_last_tag_stamp) <= k_tag_recent) {
        if (!ws_gte_game_mode_cfg && overhang_stale) return 1;
        return movie_frame();
    }
    return 1;
}

int gpu_ws_precise_nclip_enabled(void) {
    return ws_precise_nclip_cfg && ws::squash_configured() && !gpu_ws_present_native_43();
}

// ---- Setters ----

void gpu_ws_set_auto_ui_squash(int on) {
    s_auto_ui_squash = on != 0;
    ws::ui_prepass_reset(true);
}
void gpu_ws_set_full_2d(int on) { ws_full_2d = on != 0; }
void gpu_ws_set_gte_game_mode(int on) { ws_gte_game_mode_cfg = on != 0; }

void gpu_ws_set_precise_nclip(int on) {
    ws_precise_nclip_cfg = on != 0;
    gpu_pgxp_rederive_enable();
}

void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int count) {
    ws_gameplay_state_addr = addr;
    ws_gameplay_state_value_count = values ? std::clamp(count, 0, 16) : 0;
    for (int i = 0; i < ws_gameplay_state_value_count; ++i) ws_gameplay_state_values[i] = values[i];
}

void gpu_ws_set_cull_guard_pixels(int px) { s_cull_guard = clamp_guard(px); }
void gpu_ws_set_activation_guard_pixels(int px) { s_activation_guard = clamp_guard(px); }
void gpu_ws_set_margin_override(int px) { s_margin_override = px; }

// ---- Debug record ----

void gpu_ws_get_debug(gpu_ws_debug* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    const int native43 = gpu_ws_present_native_43();
    out->configured = ws::squash_configured();
    out->active = ws::squash_configured() && !native43;
    if (gate_configured()) out->game_mode = gate_word_matches();
    else
        out->game_mode = force_2d() || ws_full_2d || gte_gameplay_recent() ||
                         ws::frames_since(ws_last_tag_stamp) <= k_tag_recent;
    out->present_native_43 = native43;
    out->x_margin = psx_ws_x_margin();
    out->activation_margin = out->x_margin > 0 ? out->x_margin + s_activation_guard : 0;
    out->xnum = ws_xnum;
    out->xden = ws_xden;
    out->mode = ws_mode;
    out->nw_extra = ws_nw_extra();
    out->cur_frame = ws::now();
    out->last_tag_stamp = uint32_t(ws_last_tag_stamp);
    out->last_3d_stamp = uint32_t(ws_last_3d_stamp);
    out->gte_prev_verts = s_gte_prev_verts;
    out->sust_world3d_stamp = uint32_t(s_sust_world3d_stamp);
    out->ovh_prev = uint32_t(ws_ovh_prev);
    out->sust_ovh_stamp = uint32_t(ws_sust_ovh_stamp);
    out->auto_ui_squash = uint32_t(s_auto_ui_squash);
    const ws::UiDebug ui = ws::ui_debug();
    out->auto_ui_dense = ui.dense;
    out->ui_prepass_rank = ui.rank;
    out->auto_ui_candidate_count = ui.candidates;
    out->auto_ui_transform_count = ui.transforms;
    const ws::ConeDebug c = ws::cone_debug();
    out->cone_calls = c.calls;
    out->cone_identity_43 = c.identity_43;
    out->cone_vanilla_keep = c.vanilla_keep;
    out->cone_visible_keep = c.visible_keep;
    out->cone_guard_keep = c.guard_keep;
    out->cone_hysteresis_keep = c.hysteresis_keep;
    out->cone_outside_reject = c.outside_reject;
    out->cone_queue_reject = c.queue_reject;
    std::memcpy(out->cone_queue_highwater, c.highwater, sizeof c.highwater);
    const ws::AngleDebug a = ws::angle_debug();
    out->angle_calls = a.calls;
    out->angle_identity = a.identity;
    out->angle_max_vanilla = a.max_vanilla;
    out->angle_max_widened = a.max_widened;
}

}  // extern "C"
