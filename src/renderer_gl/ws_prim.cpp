// The widescreen layer's one entry per GP0 drawing command. The GPU core decodes a command, hands
// it here once before adding the drawing offset (psx_ws_ops::prim), then draws what comes back.
// This file makes the layer's notes of the command (the frame's drawing phase, polygons that
// overhang the display), answers whether it carries a sprite tag, and applies every transform in
// the order each kind of primitive takes them: sprite-tag and UI squashes, backdrop stretches, the
// widening of full-screen primitives, the HUD shift, and last the horizontal drawing bounds widened
// over the native-wide margins. A primitive the size limits dropped is only noted and tagged.
//
// The transforms ask the layer's own services (ws_nw_hud_shift, ws_tagged_anchor, ...) exactly
// where and as often as the GPU core used to, so their bookkeeping (the UI pre-pass counters, the
// per-frame movie cache) sees what it always saw.
#include <algorithm>
#include <cstdlib>

#include "core/ws_hooks.h"
#include "renderer_gl/widescreen.h"
#include "renderer_gl/ws_gpu_hooks.h"
#include "renderer_gl/ws_internal.h"

extern "C" {
int32_t ws_last_3d_stamp = -1000;
int32_t ws_ovh_frame = -1;
int32_t ws_ovh_count = 0;
int32_t ws_ovh_prev = 0;
int32_t ws_last_ovh_stamp = -1000;
int32_t ws_sust_ovh_stamp = -1000;
int32_t s_bg_phase_frame = -1000;
int32_t s_bg_phase_over = 0;
}

namespace {

// A polygon overhangs when it reaches more than this many pixels past a side of the display; a
// frame with at least k_overhang_count such polygons draws a wide 3-D scene.
constexpr int k_overhang_px = 24;
constexpr int32_t k_overhang_count = 4;

bool native_wide() { return ws::native_wide_active(); }

void note_overhang(const psx_ws_prim& p, int vertices) {
    const auto [xmin, xmax] = std::minmax_element(p.xs, p.xs + vertices);
    if (*xmin >= -k_overhang_px && *xmax <= ws_disp_w() + k_overhang_px) return;
    const int32_t frame = gpu_frame_now();
    if (ws_ovh_frame == frame) {
        if (++ws_ovh_count >= k_overhang_count && ws_last_ovh_stamp != frame) {
            if (ws_last_ovh_stamp == frame - 1) ws_sust_ovh_stamp = frame;
            ws_last_ovh_stamp = frame;
        }
    } else {
        ws_ovh_prev = ws_ovh_frame == frame - 1 ? ws_ovh_count : 0;
        ws_ovh_frame = frame;
        ws_ovh_count = 1;
    }
}

// x scaled by the squash ratio about the anchor a.
int squash_towards(int x, int a) { return ws::scale_about(x, a, ws_xnum, ws_xden); }

// The bounds of the drawing area the primitive is culled against, widened in native wide.
void widen_bounds(psx_ws_prim& p) { draw_area_host_x_bounds(&p.left, &p.right); }

void fill(psx_ws_prim& p) {
    if (!native_wide()) return;
    int base = -1;
    const int x = p.xs[0];
    if (ws_fb_registered(x) || (ws_local_viewport_draw_target(&base) && base == x)) p.flags |= PSX_WS_PRIM_WIDE_CLEAR;
}

void triangle(psx_ws_prim& p) {
    if (!ws_anchor_addr) ws_nw_hud_shift_vertices(p.xs);
    widen_bounds(p);
}

// A mono quad covering the whole display is drawn as one rectangle, without culling, widened over
// the native-wide margins.
bool full_screen_mono_quad(psx_ws_prim& p) {
    const int* xs = p.xs;
    const int* ys = p.ys;
    if (!(xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3] && xs[0] < xs[1] && ys[0] < ys[2]))
        return false;
    if (!(xs[0] <= 0 && xs[1] >= ws_disp_w() && ys[0] <= 0 && ys[2] >= ws::display_height())) return false;
    int x0 = xs[0], width = xs[1] - xs[0];
    if (native_wide()) {
        const int o = ws_nw_offset();
        int base = 0;
        const bool viewport = ws_local_viewport_layout(&base, nullptr, nullptr, nullptr);
        if (o > 0 && (!viewport || (base >= x0 && xs[1] >= base + ws_disp_w()))) {
            x0 -= o;
            width += 2 * o;
        }
    }
    p.xs[0] = x0;
    p.w = width;
    p.h = ys[2] - ys[0];
    p.flags |= PSX_WS_PRIM_AS_RECT;
    return true;
}

// Polygon opcodes 0x20-0x3F: bit 4 shaded, bit 2 textured, bit 3 quad.
void quad(psx_ws_prim& p) {
    const uint32_t op = p.opcode;
    const bool textured = op & 0x04, shaded = op & 0x10;
    if (!textured && !shaded && full_screen_mono_quad(p)) return;
    if (textured && !shaded) {
        int a = 0;
        if (ws_tagged_anchor(&a))
            for (int& x : p.xs) x = squash_towards(x, a);
    }
    if (textured) ws_auto_ui_transform_quad(p.xs, p.ys);
    if (!(textured && shaded) && ws_nw_backdrop && native_wide()) ws_nw_backdrop_stretch_quad(p.xs, p.ys);
    if (!ws_anchor_addr && native_wide()) {
        const auto [xmin, xmax] = std::minmax({p.xs[0], p.xs[1], p.xs[2], p.xs[3]});
        if (const int s = ws_nw_hud_shift(xmin, xmax - xmin))
            for (int& x : p.xs) x += s;
    }
    widen_bounds(p);
}

void line(psx_ws_prim& p) {
    if (!ws_anchor_addr && native_wide()) {
        const int s = ws_nw_hud_shift(std::min(p.xs[0], p.xs[1]), std::abs(p.xs[1] - p.xs[0]));
        p.xs[0] += s, p.xs[1] += s;
    }
    widen_bounds(p);
}

void mono_rect(psx_ws_prim& p) {
    int x = p.xs[0], width = p.w;
    const int y = p.ys[0], height = p.h;
    if (native_wide()) {
        const int dx = ws_disp_x();
        if (x <= dx && x + width >= dx + ws_disp_w() && y <= 0 && y + height >= ws::display_height()) {
            const int o = ws_nw_offset();
            x -= o;
            width += 2 * o;
        }
    }
    if (ws::squash_active() && width > 0) {
        int nx = x, nw = width;
        if (ws_auto_ui_transform_rect(&nx, y, &nw, height)) x = nx, width = nw;
    }
    if (native_wide()) x += ws_nw_hud_shift(x, width);
    p.xs[0] = x;
    p.w = width;
    widen_bounds(p);
}

// Squashes a HUD sprite towards the left, centre or right third of the display.
void hud_sprite_squash(int& x, int& width) {
    int base = 0, vw = 0;
    int d;
    if (ws_local_viewport_layout(&base, &vw, nullptr, nullptr)) {
        d = vw;
    } else {
        base = 0;
        d = ws_disp_w();
        if (d == 0) d = 320;
    }
    const int sum = 6 * (x - base) + 3 * width;
    const int anchor = sum < 2 * d ? base : sum <= 4 * d ? base + d / 2 : base + d;
    x = squash_towards(x, anchor);
    width = ws::squash_width(width);
}

void textured_rect(psx_ws_prim& p) {
    int x = p.xs[0], width = p.w;
    const int y = p.ys[0], height = p.h, old_width = p.w;
    if (ws::squash_active() && old_width) {
        int a = 0, nx = x, nw = width;
        if (ws_tagged_anchor(&a)) {
            x = squash_towards(x, a);
            width = ws::squash_width(old_width);
        } else if (ws_auto_ui_transform_rect(&nx, y, &nw, height)) {
            x = nx;
            if (nw) width = nw;
        } else if (ws_hud_sprt) {
            hud_sprite_squash(x, width);
        }
    }
    if (native_wide()) x += ws_nw_hud_shift(x, old_width);
    p.xs[0] = x;
    p.w = width;
    widen_bounds(p);
}

// Dots (1 x 1) and the 8 x 8 and 16 x 16 sprites, mono and textured: p.w holds the size.
void fixed_sprite(psx_ws_prim& p) {
    const bool textured_dot = (p.opcode & 4) && p.w == 1;
    const int size = p.w;
    int x = p.xs[0];
    if (ws::squash_active()) {
        const int r = ws_sprt_fixed_transform(&x, p.ys[0], size);
        if (size > 1 && r != 0 && r != size) p.w = r;
    }
    if (native_wide() && !textured_dot) x += ws_nw_hud_shift(x, size);
    p.xs[0] = x;
    widen_bounds(p);
}

}  // namespace

extern "C" {

void ws_gp0_prim(psx_ws_prim* p) {
    const uint32_t op = p->opcode;
    ws_bg_phase_note(int(op));
    if (op == 0x02) return fill(*p);
    p->tagged = psx_ws_prim_is_tagged();
    if (op <= 0x3F && !p->tagged) note_overhang(*p, (op & 8) ? 4 : 3);
    if (p->dropped) return;
    if (op <= 0x3F) return (op & 8) ? quad(*p) : triangle(*p);
    if (op <= 0x5F) return line(*p);
    if (op <= 0x63) return mono_rect(*p);
    if (op <= 0x67) return textured_rect(*p);
    fixed_sprite(*p);
}

void ws_nw_hud_shift_vertices(int xs[3]) {
    if (!native_wide()) return;
    const auto [xmin, xmax] = std::minmax({xs[0], xs[1], xs[2]});
    const int s = ws_nw_hud_shift(xmin, xmax - xmin);
    for (int k = 0; k < 3; ++k) xs[k] += s;
}

}  // extern "C"
