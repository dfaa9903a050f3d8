// Software renderer: flat and textured rectangles (sprites, also stretched) and lines.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "gpu/gpu_sw_internal.h"
#include "gpu/gpu_vram_dirty.h"

using namespace swr;

namespace {

// The rows or columns [first, last] of a rectangle starting at pos with size n that lie inside
// the clip range [lo, hi] and the surface [0, size); offsets relative to pos.
inline bool clip_range(int64_t pos, int64_t n, int lo, int hi, int size, int* first, int* last) {
    const int64_t a = std::max(pos, int64_t(std::max(lo, 0)));
    const int64_t b = std::min(pos + n - 1, int64_t(std::min(hi, size - 1)));
    if (a > b) return false;
    *first = int(a - pos);
    *last = int(b - pos);
    return true;
}

// The part of a w x h rectangle at (x, y) inside a target's clip and bounds: rows i0..i1 and
// columns k0..k1, relative to (x, y). False when nothing is left.
[[gnu::always_inline]] inline bool clip_rect(const RasterTarget& t, int x, int y, int w, int h, int* i0, int* i1,
                                             int* k0, int* k1) {
    return h > 0 && w > 0 && clip_range(y, h, t.clip_y1, t.clip_y2, t.height, i0, i1) &&
           clip_range(x, w, t.clip_x1, t.clip_x2, t.width, k0, k1);
}

template <int BM>
void flat_rect_impl(const RasterTarget& t, int x, int y, int w, int h, uint16_t colour) {
    int i0, i1, k0, k1;
    if (!clip_rect(t, x, y, w, h, &i0, &i1, &k0, &k1)) return;
    const MaskBits mb = MaskBits::current();
    for (int i = i0; i <= i1; ++i) {
        uint16_t* row = t.pixels + size_t(y + i) * t.width + x;
        bool wrote = false;
        if (BM == kBlendNone && !mb.check) {
            fill_pixels(row + k0, k1 - k0 + 1, uint16_t(colour | mb.set));
            wrote = true;
        } else {
            for (int k = k0; k <= k1; ++k) wrote |= put_pixel<BM>(row + k, colour, mb);
        }
        if (wrote) note_row_written(t, y + i);
    }
}

// A textured rectangle: texel (u + k / s, v + i / s) at pixel (x + k, y + i), or with `stretch`
// the texture rectangle (u, v)-(u_end, v_end) spread over w x h pixels.
struct TexRect {
    int x, y, w, h;
    int u, v, u_end, v_end;
    uint16_t clut_x, clut_y, tpage;
};

// Steps trunc(k * num / den) for consecutive k (den > 0) without a division per pixel.
struct StepDiv {
    int64_t q, rem, step_q, step_rem, den;
    int sign;
    StepDiv(int64_t k, int64_t num, int64_t den_) : den(den_) {
        sign = num < 0 ? -1 : 1;
        const int64_t a = num < 0 ? -num : num;
        q = k * a / den, rem = k * a % den;
        step_q = a / den, step_rem = a % den;
    }
    int64_t value() const { return sign * q; }
    void next() {
        q += step_q;
        rem += step_rem;
        if (rem >= den) rem -= den, ++q;
    }
};

template <int Kind, int BM, int Depth, bool Stretch>
void tex_rect_impl(const RasterTarget& t, const TexRect& r) {
    int i0, i1, k0, k1;
    if (r.h <= 0 || r.w <= 0 || !clip_range(r.y, r.h, t.clip_y1, t.clip_y2, t.height, &i0, &i1) ||
        !clip_range(r.x, r.w, t.clip_x1, t.clip_x2, t.width, &k0, &k1))
        return;
    const TexSource src(r.tpage, r.clut_x, r.clut_y);
    const MaskBits mb = MaskBits::current();
    const int s = t.scale;
    const float d = bilinear_centre(s);
    const int du = r.u_end - r.u, dv = r.v_end - r.v;
    const bool in_vram = t.pixels == g_vram;
    const TexColour tc = TexColour::global(g_mod_r, g_mod_g, g_mod_b, Kind == kTexModulated && BM != kBlendNone);
    const StepDiv first_col(k0, Stretch ? du : 1, Stretch ? r.w : s);
    for (int i = i0; i <= i1; ++i) {
        uint16_t* row = t.pixels + size_t(r.y + i) * t.width + r.x;
        bool wrote = false;
        // Texture row of this pixel row.
        int tv = 0;
        float fv = 0;
        if constexpr (Depth == kDepthBilinear) {
            fv = Stretch ? float(dv) * float(i) / float(r.h) + float(r.v) + d : float(i) / float(s) + float(r.v) + d;
        } else {
            tv = (Stretch ? int(r.v + int64_t(i) * dv / r.h) : r.v + i / s) & 0xFF;
        }
        // Texture column: nearest sampling steps it without dividing per pixel. Texels are
        // fetched in order of k.
        StepDiv col = first_col;
        auto fetch_next = [&](int k) {
            uint16_t tx;
            if constexpr (Depth == kDepthBilinear) {
                const float fu = Stretch ? float(du) * float(k) / float(r.w) + float(r.u) + d
                                         : float(k) / float(s) + float(r.u) + d;
                tx = src.fetch_bilinear(fu, fv);
            } else {
                tx = src.template fetch<Depth>(int(r.u + col.value()) & 0xFF, tv);
                col.next();
            }
            return tx;
        };
        if (in_vram && src.overlaps_row(r.y + i, r.x + k0, r.x + k1)) {
            for (int k = k0; k <= k1; ++k) {
                const uint16_t tx = fetch_next(k);
                if (tx) wrote |= put_texel<BM>(row + k, tx, texel_colour<Kind>(tx, tc, k), mb);
            }
        } else {
            // Nothing drawn in this row is a texel of the sprite: fetch runs ahead of writing.
            uint16_t texel[kChunk];
            for (int k = k0, n; k <= k1; k += n) {
                n = chunk_columns(k1 - k + 1);
                for (int j = 0; j < n; ++j) texel[j] = fetch_next(k + j);
                wrote |= put_texel_run<Kind, BM>(row + k, texel, n, tc, mb);
            }
        }
        if (wrote) note_row_written(t, r.y + i);
    }
}

using TexRectFn = void (*)(const RasterTarget&, const TexRect&);

template <size_t... I>
constexpr std::array<TexRectFn, sizeof...(I)> make_tex_rect_table(std::index_sequence<I...>) {
    return {&tex_rect_impl<int(I / 40), int((I / 8) % 5) - 1, int((I / 2) % 4), (I % 2) != 0>...};
}
// Indexed by [kind (raw, modulated)][blend index][depth index][stretch].
constexpr auto k_tex_rect = make_tex_rect_table(std::make_index_sequence<2 * 5 * 4 * 2>());

void tex_rect(const RasterTarget& t, const TexRect& r, bool stretch) {
    const size_t i = size_t(global_tex_kind()) * 40 + size_t(blend_index()) * 8 +
                     size_t(depth_index(r.tpage)) * 2 + (stretch ? 1 : 0);
    k_tex_rect[i](t, r);
}

// Bilinear tap bounds of a rectangle whose texture runs from a to b.
void rect_uv_limits(int axis, int a, int b) { set_uv_limits(axis, std::min(a, b), std::max(a, b), b - a); }

// --- Lines ---

// Writes the s x s block at (bx, by) of a target, each pixel inside its clip and bounds.
template <int BM>
void plot_block(const RasterTarget& t, int64_t bx, int64_t by, int s, uint16_t colour, MaskBits mb) {
    for (int64_t yy = by; yy < by + s; ++yy) {
        if (yy < t.clip_y1 || yy > t.clip_y2 || yy < 0 || yy >= t.height) continue;
        uint16_t* row = t.pixels + size_t(yy) * t.width;
        bool wrote = false;
        for (int64_t xx = bx; xx < bx + s; ++xx) {
            if (xx < t.clip_x1 || xx > t.clip_x2 || xx < 0 || xx >= t.width) continue;
            wrote |= put_pixel<BM>(row + xx, colour, mb);
        }
        if (wrote) note_row_written(t, int(yy));
    }
}

template <int BM, bool Shaded>
void line_impl(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    const MaskBits mb = MaskBits::current();
    const RasterTarget vt = vram_target();
    RasterTarget st;
    const bool scaled = scaled_target(&st);
    WidePass wp;
    const bool wide = wide_pass_begin(&wp, false);

    const int64_t dx = std::abs(int64_t(x0) - x1), dy = std::abs(int64_t(y0) - y1);
    const int step_x = x0 < x1 ? 1 : -1, step_y = y0 < y1 ? 1 : -1;
    int64_t err = dx - dy;
    // Shaded lines: channel0 + k * (channel1 - channel0) / n at the k-th point.
    const int64_t n = std::max<int64_t>({dx, dy, 1});
    const int r0 = c0 & 31, g0 = (c0 >> 5) & 31, b0 = (c0 >> 10) & 31;
    const int dr = (c1 & 31) - r0, dg = ((c1 >> 5) & 31) - g0, db = ((c1 >> 10) & 31) - b0;
    int64_t ar = 0, ag = 0, ab = 0;

    int x = x0, y = y0;
    for (;;) {
        uint16_t colour = c0;
        if constexpr (Shaded)
            colour = uint16_t((r0 + ar / n) | (g0 + ag / n) << 5 | (b0 + ab / n) << 10);
        if (x >= vt.clip_x1 && x <= vt.clip_x2 && y >= vt.clip_y1 && y <= vt.clip_y2 && vt.pixels) {
            if (put_pixel<BM>(vt.pixels + y * 1024 + x, colour, mb)) note_row_written(vt, y);
        }
        if (scaled) plot_block<BM>(st, int64_t(x) * st.scale, int64_t(y) * st.scale, st.scale, colour, mb);
        if (wide) plot_block<BM>(wp.t, int64_t(wp.s) * (int64_t(x) + wp.d), int64_t(wp.s) * y, wp.s, colour, mb);
        if (x == x1 && y == y1) break;
        const int64_t e2 = 2 * err;
        if (e2 >= -dy) err -= dy, x += step_x;
        if (e2 <= dx) err += dx, y += step_y;
        ar += dr, ag += dg, ab += db;
    }
}

// The three passes of a flat rectangle by the general path (out of line: sw_draw_flat_rect's
// shortcut for dots then needs no frame for it).
[[gnu::noinline]] void flat_rect_passes(int x, int y, int w, int h, uint16_t colour15) {
    if (g_vram) {
        const RasterTarget vt = vram_target();
        raster_flat_rect(&vt, x, y, w, h, colour15);
    }
    RasterTarget st;
    if (scaled_target(&st)) {
        const int s = st.scale;
        raster_flat_rect(&st, x * s, y * s, w * s, h * s, colour15);
    }
    WidePass wp;
    if (wide_pass_begin(&wp, true)) {
        const int s = wp.s;
        // A rectangle that covers the whole 4:3 width also covers the margins.
        if (wp.disp >= 1 && x <= g_wide_cur_base && x + w - g_wide_cur_base >= wp.disp) {
            raster_flat_rect(&wp.t, 0, s * y, s * g_wide_w, s * h, colour15);
        } else if (wp.stretch) {
            const int xl = wp.stretch_x(x), xr = wp.stretch_x(x + w);
            raster_flat_rect(&wp.t, s * (wp.d + xl), s * y, s * (xr - xl), s * h, colour15);
        } else {
            raster_flat_rect(&wp.t, s * (x + wp.d), s * y, s * w, s * h, colour15);
        }
    }
}

}  // namespace

extern "C" {

void raster_flat_rect(const RasterTarget* t, int x, int y, int w, int h, uint16_t colour15) {
    with_blend_mode([&]<int BM>() { flat_rect_impl<BM>(*t, x, y, w, h, colour15); });
}

void raster_textured_rect(const RasterTarget* t, int x, int y, int w, int h, int u, int v,
                          uint16_t clut_x, uint16_t clut_y, uint16_t tpage) {
    tex_rect(*t, {x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, tpage}, false);
}

void raster_textured_rect_scaled(const RasterTarget* t, int x, int y, int w, int h, int u_start,
                                 int v_start, int u_end, int v_end, uint16_t clut_x,
                                 uint16_t clut_y, uint16_t tpage) {
    if (w < 1 || h < 1) return;
    tex_rect(*t, {x, y, w, h, u_start, v_start, u_end, v_end, clut_x, clut_y, tpage}, true);
}

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour15) {
    // Dots and small tiles come by the thousand a frame: drawn opaquely into VRAM alone (no
    // scaled copy, no wide surface), they are plain fills of the clipped rows.
    if (g_shortcuts && g_vram && !g_hr && !g_wide_cur && !g_semi_trans_enabled && !g_mask_check_bit) {
        const RasterTarget vt = vram_target();
        int i0, i1, k0, k1;
        if (!clip_rect(vt, x, y, w, h, &i0, &i1, &k0, &k1)) return;
        const uint16_t c = uint16_t(colour15 | MaskBits::current().set);
        uint16_t* row = vt.pixels + size_t(y + i0) * vt.width + x + k0;
        for (int i = i0; i <= i1; ++i, row += vt.width) fill_pixels(row, k1 - k0 + 1, c);
        gpu_vram_dirty_mark_rows(uint32_t(y + i0), uint32_t(i1 - i0 + 1));
        return;
    }
    flat_rect_passes(x, y, w, h, colour15);
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x,
                           uint16_t clut_y, uint16_t tpage) {
    if (g_texture_filter) {
        rect_uv_limits(0, u, u + w);
        rect_uv_limits(1, v, v + h);
    }
    if (g_vram) {
        const RasterTarget vt = vram_target();
        raster_textured_rect(&vt, x, y, w, h, u, v, clut_x, clut_y, tpage);
    }
    RasterTarget st;
    if (scaled_target(&st)) {
        const int s = st.scale;
        raster_textured_rect(&st, x * s, y * s, w * s, h * s, u, v, clut_x, clut_y, tpage);
    }
    WidePass wp;
    if (wide_pass_begin(&wp, true)) {
        const int s = wp.s;
        if (wp.stretch) {
            const int xl = wp.stretch_x(x), xr = wp.stretch_x(x + w);
            const int len = (xr - xl) * s;
            if (len > 0 && h * s > 0)
                raster_textured_rect_scaled(&wp.t, s * (wp.d + xl), s * y, len, h * s, u, v, u + w, v + h,
                                            clut_x, clut_y, tpage);
        } else {
            raster_textured_rect(&wp.t, s * (x + wp.d), s * y, s * w, s * h, u, v, clut_x, clut_y, tpage);
        }
    }
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u_start, int v_start, int u_end,
                                  int v_end, uint16_t clut_x, uint16_t clut_y, uint16_t tpage) {
    if (w < 1 || h < 1) return;
    if (g_texture_filter) {
        rect_uv_limits(0, u_start, u_end);
        rect_uv_limits(1, v_start, v_end);
    }
    if (g_vram) {
        const RasterTarget vt = vram_target();
        raster_textured_rect_scaled(&vt, x, y, w, h, u_start, v_start, u_end, v_end, clut_x, clut_y, tpage);
    }
    RasterTarget st;
    if (scaled_target(&st)) {
        const int s = st.scale;
        raster_textured_rect_scaled(&st, x * s, y * s, w * s, h * s, u_start, v_start, u_end, v_end,
                                    clut_x, clut_y, tpage);
    }
    WidePass wp;
    if (wide_pass_begin(&wp, true)) {
        const int s = wp.s;
        if (wp.stretch) {
            const int xl = wp.stretch_x(x);
            w = wp.stretch_x(x + w) - xl;
            x = xl;
        }
        raster_textured_rect_scaled(&wp.t, s * (x + wp.d), s * y, s * w, s * h, u_start, v_start, u_end,
                                    v_end, clut_x, clut_y, tpage);
    }
}

void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour15) {
    with_blend_mode([&]<int BM>() { line_impl<BM, false>(x0, y0, colour15, x1, y1, colour15); });
}

void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    with_blend_mode([&]<int BM>() { line_impl<BM, true>(x0, y0, c0, x1, y1, c1); });
}

}  // extern "C"
