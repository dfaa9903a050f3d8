// Native-wide targets, HUD shift and backdrops. In native-wide mode the game still draws its 4:3
// frame into VRAM while the renderer draws every primitive a second time into a wide target that
// holds the frame buffer's 4:3 area in the middle and M guest pixels of margin on each side. This
// file decides which wide target is being drawn (one per frame-buffer base the display has
// shown), widens the drawing area so primitives in the margins are not clipped, pushes HUD
// elements from the 4:3 edges out to the wide edges, stretches full-screen backdrops across the
// whole width and answers the renderers' per-primitive backdrop gate. It also serves the netplay
// local viewport, where each half of a vertical split screen is widened on its own.
#include <algorithm>

#include "renderer_gl/widescreen.h"
#include "renderer_gl/ws_gpu_hooks.h"
#include "renderer_gl/ws_internal.h"
#include "renderer_gl/ws_sw_hooks.h"

extern "C" {
int ws_local_viewport_cfg = 0;
int g_ws_tex_edge_pct = 0;
int g_dbg_mode = 0;
uint32_t g_dbg_lo = 0, g_dbg_hi = 0, g_dbg_clut = 0;
uint32_t g_dbg_match_n = 0, g_dbg_match_tagged = 0;
// Source range of the frame's gated primitives (diagnostics).
uint32_t g_bdg_src_lo = 0, g_bdg_src_hi = 0;
int g_ws_bd_phase_thresh = 0, g_ws_bd_phase_mode = 0;
}

namespace {

constexpr uint32_t k_phys_mask = 0x1FFFFFFFu;
constexpr uint32_t k_no_source = 0xFFFFFFFFu;
// A backdrop quad reaches within this many pixels of both display edges, and is at least
// k_backdrop_min_h tall.
constexpr int k_backdrop_edge = 24, k_backdrop_min_h = 64;

int s_hud_corners = 0;
uint32_t s_hud_packet_lo = 0, s_hud_packet_hi = 0;
int s_hud_tag_rects = 0;
int s_flat_backdrop = 0;
int s_phase_backdrop = 0;
int s_textured_edges = 0;
int s_local_viewport_right = 0;
int32_t s_bdg_src_frame = -1;
// The frame of the backdrop phase, and whether a shaded polygon ended it in that frame.
int32_t s_bg_phase_frame = -1000;
int32_t s_bg_phase_over = 0;
uint32_t s_dbg_match_n = 0, s_dbg_match_tagged = 0;

struct DrawArea {
    int left, top, right, bottom;
};
DrawArea draw_area() {
    int a[6];
    gpu_get_draw_area(a);
    return {a[0], a[1], a[2], a[3]};
}

bool overlaps_area(const DrawArea& d, int x, int y, int w, int h) {
    return d.right >= x && d.left < x + w && d.bottom >= y && d.top < y + h;
}

int display_width_or_320() {
    const int w = ws_disp_w();
    return w ? w : 320;
}

// The drawing area feeds a wide target.
bool drawing_to_wide_target() {
    int base;
    return ws_local_viewport_draw_target(&base) || ws_display_viewport_draw_target(&base) ||
           ws_fb_registered(draw_area().left);
}

bool textured_command(uint32_t op) { return (op >= 0x20 && op <= 0x3F && (op & 4)) || (op >= 0x64 && op <= 0x67); }

// The diagnostic gate's answer for the current command.
bool dbg_match(uint32_t op, uint32_t src, bool tagged) {
    const uint32_t* w = gpu_gp0_cmd_words();
    const bool tex = textured_command(op);
    switch (g_dbg_mode) {
    case 1: return src != k_no_source && g_dbg_lo < g_dbg_hi && (src & k_phys_mask) >= g_dbg_lo && (src & k_phys_mask) <= g_dbg_hi;
    case 2: return tex && (w[2] >> 16) == g_dbg_clut;
    case 3: return tex && ((w[4] >> 16) & 0x1FF) == (g_dbg_clut & 0x1FF);
    case 4: return tagged;
    case 5: return tex && !tagged;
    case 6: return tex;
    case 7: return true;
    case 8: return !tex;
    default: return false;
    }
}

}  // namespace

namespace ws {
bool local_viewport_right() { return s_local_viewport_right != 0; }
}  // namespace ws

extern "C" {

// ---- Setters ----
void gpu_ws_set_nw_hud_corners(int on) { s_hud_corners = on != 0; }
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) {
    s_hud_packet_lo = lo & k_phys_mask;
    s_hud_packet_hi = hi & k_phys_mask;
}
int gpu_ws_set_nw_hud_tag_rects(int on) { return s_hud_tag_rects = on != 0; }
void gpu_ws_set_nw_backdrop(int on) { ws_nw_backdrop = on != 0; }
void gpu_ws_set_nw_flat_backdrop(int on) { s_flat_backdrop = on != 0; }
int gpu_ws_nw_flat_backdrop_enabled(void) { return s_flat_backdrop; }
void gpu_ws_set_nw_phase_backdrop(int on) { s_phase_backdrop = on != 0; }
int gpu_ws_nw_phase_backdrop_enabled(void) { return s_phase_backdrop; }
void gpu_ws_set_nw_textured_edges(int on, int percent) {
    s_textured_edges = on != 0;
    g_ws_tex_edge_pct = percent;
}
void gpu_ws_set_clear_reveal(int on) { ws_clear_reveal = on != 0; }

void gpu_ws_set_netplay_local_viewport(int on, int slot) {
    ws_local_viewport_cfg = on != 0;
    s_local_viewport_right = slot == 1;
    ws_nw_sync_target();
}

// ---- Targets ----

void ws_nw_sync_target(void) {
    if (!ws_native_wide_active()) {
        gr_wide_disable_target();
        return;
    }
    ws::LocalViewport lv;
    const int offset = ws_nw_offset();
    gr_wide_configure(ws::local_viewport(&lv) ? lv.width : ws_disp_w() + 2 * offset, offset);
    int base = 0;
    if (ws_local_viewport_draw_target(&base)) {
        gr_wide_set_target(base);
        return;
    }
    if (!ws_local_viewport_cfg) {
        if (ws_display_viewport_draw_target(&base)) {
            gr_wide_set_target(base);
            return;
        }
        const int left = draw_area().left;
        if (ws_fb_registered(left)) {
            gr_wide_set_target(left);
            return;
        }
    }
    gr_wide_disable_target();
}

int ws_display_viewport_draw_target(int* base_x) {
    if (!ws_native_wide_active()) return 0;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.depth24 || info.width <= 0 || info.height <= 0) return 0;
    if (!overlaps_area(draw_area(), info.display_x, info.display_y, info.width, info.height)) return 0;
    if (base_x) *base_x = info.display_x;
    return 1;
}

int ws_local_viewport_draw_target(int* base_x) {
    ws::LocalViewport lv;
    if (!ws::local_viewport(&lv)) return 0;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (!overlaps_area(draw_area(), lv.base, info.display_y, lv.half, info.height)) return 0;
    if (base_x) *base_x = lv.base;
    return 1;
}

int draw_area_host_x_bounds(int* left, int* right) {
    const DrawArea d = draw_area();
    int l = d.left, r = d.right;
    const int m = ws_nw_offset();
    if (ws_native_wide_active() && m > 0 && drawing_to_wide_target()) {
        r = std::max(d.right, d.left + m + display_width_or_320() - 1);
        l = d.left - m;
    }
    if (left) *left = l;
    if (right) *right = r;
    return r;
}

// ---- HUD shift and backdrops ----

int ws_nw_hud_shift(int x, int width) {
    if (!ws_native_wide_active() || !ws::wider_than_43()) return 0;
    const int g = ws_nw_offset();
    if (g <= 0) return 0;
    const uint32_t src = gpu_gp0_cmd_source_addr();
    const uint32_t p = src & k_phys_mask;
    const bool in_packets = src != k_no_source && s_hud_packet_lo < s_hud_packet_hi && p >= s_hud_packet_lo &&
                            p < s_hud_packet_hi;
    if (!s_hud_corners && !in_packets) return 0;
    if (ws_anchor_addr && !s_hud_tag_rects && psx_ws_prim_is_tagged()) return 0;
    int w = display_width_or_320();
    ws::LocalViewport lv;
    if (ws::local_viewport(&lv)) {
        x -= lv.base;
        w = lv.half;
    }
    const int s = 6 * x + 3 * width;
    if (s < 2 * w) return -g;
    if (s > 4 * w) return g;
    return 0;
}

void ws_nw_backdrop_stretch_quad(int xs[4], int ys[4]) {
    const int m = ws_nw_offset();
    if (m < 1) return;
    ws::LocalViewport lv;
    const bool split = ws::local_viewport(&lv);
    const int base = split ? lv.base : 0, w = split ? lv.half : display_width_or_320();
    const auto [xmin, xmax] = std::minmax({xs[0], xs[1], xs[2], xs[3]});
    const auto [ymin, ymax] = std::minmax({ys[0], ys[1], ys[2], ys[3]});
    if (xmin > base + k_backdrop_edge || xmax < base + w - k_backdrop_edge || ymax - ymin < k_backdrop_min_h) return;
    for (int k = 0; k < 4; ++k) {
        const bool near_x = xs[k] - xmin <= k_backdrop_edge || xmax - xs[k] <= k_backdrop_edge;
        const bool near_y = ys[k] - ymin <= k_backdrop_edge || ymax - ys[k] <= k_backdrop_edge;
        if (!near_x || !near_y) return;
    }
    const int c = base + w / 2;
    for (int k = 0; k < 4; ++k) xs[k] = ws::scale_about(xs[k], c, w + 2 * m, w);
}

void ws_bg_phase_note(int opcode) {
    const int32_t frame = int32_t(ws::now());
    if (s_bg_phase_frame != frame) {
        s_bg_phase_frame = frame;
        s_bg_phase_over = 0;
    }
    if (opcode >= 0x30 && opcode <= 0x3F) {
        s_bg_phase_over = 1;
        ws_last_3d_stamp = frame;
    }
}

int psx_ws_prim_in_backdrop(void) {
    const int32_t frame = int32_t(ws::now());
    const uint32_t src = gpu_gp0_cmd_source_addr();
    const bool from_list = src != k_no_source;
    const uint32_t op = gpu_gp0_cmd_words()[0] >> 24;
    if (from_list) {
        if (s_bdg_src_frame != frame) {
            s_bdg_src_frame = frame;
            g_bdg_src_lo = g_bdg_src_hi = src;
        }
        g_bdg_src_lo = std::min(g_bdg_src_lo, src);
        g_bdg_src_hi = std::max(g_bdg_src_hi, src);
    }
    if (g_dbg_mode) {
        const bool tagged = psx_ws_prim_is_tagged() != 0;
        if (!dbg_match(op, src, tagged)) return 0;
        ++s_dbg_match_n;
        if (tagged) ++s_dbg_match_tagged;
        return 1;
    }
    if (s_textured_edges && op >= 0x20 && op <= 0x3F && (op & 4)) return 2;
    const bool new_frame = s_bg_phase_frame != frame;
    if (new_frame) {
        s_bg_phase_frame = frame;
        s_bg_phase_over = 0;
    }
    if (s_phase_backdrop) return (new_frame || !s_bg_phase_over) ? 1 : 0;
    if (s_bg_phase_over || ws_mode == 0 || !from_list) return 0;
    return psx_ws_prim_is_tagged() ? 1 : 0;
}

void psx_ws_dbg_gate_frame_snapshot(void) {
    g_dbg_match_n = s_dbg_match_n;
    g_dbg_match_tagged = s_dbg_match_tagged;
    s_dbg_match_n = s_dbg_match_tagged = 0;
}

// ---- Local viewport queries ----

int gpu_ws_netplay_local_viewport_width(void) {
    ws::LocalViewport lv;
    return ws::local_viewport(&lv) ? lv.width : 0;
}

int gpu_ws_netplay_local_viewport_base_x(void) {
    ws::LocalViewport lv;
    return ws::local_viewport(&lv) ? lv.base : 0;
}

int ws_disp_x(void) { return gpu_ws_netplay_local_viewport_base_x(); }

int ws_nw_present_width(void) {
    ws::LocalViewport lv;
    if (ws::local_viewport(&lv)) return lv.width;
    return display_width_or_320() + ((ws_native_wide_active() && ws::wider_than_43()) ? ws_nw_extra() : 0);
}

}  // extern "C"
