// Software renderer: frame conversion for presentation and the wide surfaces of native
// widescreen (canvases wider than the 4:3 frame buffer that every primitive is drawn into a
// third time, one per frame-buffer position).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "core/ws_hooks.h"
#include "gpu/gpu_sw_internal.h"

// Turns 15-bit pixels into 32-bit ARGB rows for presentation and keeps up to four surfaces, each
// tied to a frame-buffer x position. sw_wide_configure has to set a width first, because no
// surface is allocated while it is 0; sw_wide_set_target then picks the surface that wide_target
// hands to the drawing passes. The clears allocate a surface on demand, while the display and dump
// functions only look one up and return 0 without it.
int g_wide_w = 0;
// Margin left of the 4:3 picture inside a surface, in unscaled pixels.
static int g_wide_off = 0;
static int g_wide_base[4] = {-1, -1, -1, -1};
// A slot is in use exactly when its pointer here is non-null; the base alone does not decide it.
static uint16_t* g_wide_surf[4] = {};
uint16_t* g_wide_cur = nullptr;
int g_wide_cur_base = 0;

namespace swr {

void wide_free_all() {
    for (int i = 0; i < 4; ++i) {
        std::free(g_wide_surf[i]);
        g_wide_surf[i] = nullptr;
        g_wide_base[i] = -1;
    }
    // The current target points into one of the surfaces just freed, so it must go with them.
    g_wide_cur = nullptr;
}

// Rows follow the drawing area, but columns span the whole surface so that primitives can reach
// the margins. Clip bounds are inclusive: at scale 2, rows 0..239 become 0..479.
bool wide_target(RasterTarget* t) {
    if (!g_wide_cur) return false;
    const int s = g_scale;
    *t = {g_wide_cur, s * g_wide_w, 512 * s, s, 0, s * g_clip_y1, s * g_wide_w - 1,
          s * (g_clip_y2 + 1) - 1};
    return true;
}

// Scales x about the centre m, still in unscaled frame-buffer coordinates; adding d afterwards
// gives the surface column.
int WidePass::stretch_x(int x) const { return int(std::lround((float(x) - m) * h + m)); }

void wide_pass_setup(WidePass* wp, bool backdrop) {
    wp->s = g_scale;
    wp->d = g_wide_off - g_wide_cur_base;
    wp->disp = g_wide_w - 2 * g_wide_off;
    wp->stretch = backdrop && wp->disp > 0;
    wp->h = 1.0f;
    wp->m = 0.0f;
    if (wp->stretch) {
        // Without a set percentage the picture is stretched to fill the surface. Width 428 and
        // offset 54 give disp 320 and h 1.3375; with base 0, m is 160, so x 0 maps to -54 and x
        // 320 to 374, which d (54) moves to 0 and 428.
        wp->h = g_ws_bd_stretch_pct > 0 ? float(g_ws_bd_stretch_pct) / 100.0f
                                        : float(g_wide_w) / float(wp->disp);
        wp->m = float(g_wide_cur_base) + float(wp->disp) * 0.5f;
    }
}

// On false, wp is left untouched. The widescreen layer is asked about the primitive only when the
// kind takes part and stretching is on.
bool wide_pass_begin(WidePass* wp, bool ask_backdrop) {
    if (!wide_target(&wp->t)) return false;
    const bool backdrop =
        ask_backdrop && g_ws_bd_stretch_on && g_wide_w > 0 && g_psx_ws->prim_in_backdrop();
    wide_pass_setup(wp, backdrop);
    return true;
}

}  // namespace swr

using namespace swr;

namespace {

// Repeats each channel's top three bits in the low bits so that the full range is reached: 31
// becomes 255, 16 becomes 132. Bit 15 is dropped and alpha is always opaque.
inline uint32_t to_argb(uint16_t p) {
    const uint32_t r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
    return 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
}

// The pitch is in bytes, hence the step through uint8_t; widening k first keeps the product out of
// int range limits.
inline uint32_t* out_row(uint32_t* out, int pitch_bytes, int k) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + std::ptrdiff_t(k) * pitch_bytes);
}

// Converts w pixels of a row starting at column x, wrapping at the row's width.
void convert_row(uint32_t* dst, const uint16_t* row, int width, int x, int w) {
    // Runs that stay inside the row skip the modulo per pixel.
    if (x >= 0 && x + w <= width) {
        for (int i = 0; i < w; ++i) dst[i] = to_argb(row[x + i]);
        return;
    }
    for (int i = 0; i < w; ++i) {
        // % keeps the sign of its left operand, so column -1 of 1024 gives -1 and needs the width
        // added to become 1023.
        int c = (x + i) % width;
        dst[i] = to_argb(row[c < 0 ? c + width : c]);
    }
}

inline int wrap(int v, int n) {
    v %= n;
    return v < 0 ? v + n : v;
}

// The surface slot for base, allocating one in the first free slot; -1 when none.
int wide_slot_for(int base) {
    if (g_wide_w <= 0) return -1;
    for (int i = 0; i < 4; ++i)
        if (g_wide_surf[i] && g_wide_base[i] == base) return i;
    // Reached only after all four slots failed to match, so one base never gets two surfaces.
    for (int i = 0; i < 4; ++i) {
        if (g_wide_surf[i]) continue;
        // The size depends on the scale and width of this moment and is not stored with the slot.
        // Changing either requires wide_free_all before a surface is used again.
        const size_t n = size_t(g_scale) * g_wide_w * 512 * g_scale;
        g_wide_surf[i] = static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t)));
        if (!g_wide_surf[i]) return -1;
        g_wide_base[i] = base;
        return i;
    }
    return -1;
}

// The existing surface for base, without allocating.
uint16_t* wide_find(int base) {
    if (g_wide_w <= 0) return nullptr;
    for (int i = 0; i < 4; ++i)
        if (g_wide_surf[i] && g_wide_base[i] == base) return g_wide_surf[i];
    return nullptr;
}

// Surface rows y * s .. (y + h) * s - 1 limited to the surface.
void wide_rows(int y, int h, int* r0, int* r1) {
    const int s = g_scale;
    *r0 = std::max(y * s, 0);
    *r1 = std::min((y + h) * s, 512 * s);
}

}  // namespace

// The slot keeps ownership; the pointer is valid until wide_free_all.
uint16_t* swr::wide_surf_for(int base) {
    const int i = wide_slot_for(base);
    return i < 0 ? nullptr : g_wide_surf[i];
}

extern "C" {

// Rows wrap at 512 and columns at 1024, as VRAM addresses do. Returns the number of pixels
// written, 0 for an empty size or missing buffer.
int sw_render_display(uint32_t* out, int pitch_bytes, int x, int y, int w, int h) {
    if (h <= 0 || w <= 0 || !out || !g_vram) return 0;
    for (int k = 0; k < h; ++k)
        convert_row(out_row(out, pitch_bytes, k), g_vram + ((y + k) & 0x1FF) * 1024, 1024, x & 0x3FF, w);
    return w * h;
}

// Position and size are in unscaled pixels, but out receives w * s by h * s pixels. Without a
// scaled copy it falls back to the unscaled picture, and the returned count shows which size was
// written.
int sw_render_display_hires(uint32_t* out, int pitch_bytes, int x, int y, int w, int h) {
    const int s = g_scale;
    if (!g_hr || s <= 1) return sw_render_display(out, pitch_bytes, x, y, w, h);
    if (h * s <= 0 || w * s <= 0 || !out) return 0;
    for (int k = 0; k < h * s; ++k)
        convert_row(out_row(out, pitch_bytes, k), g_hr + size_t(wrap(y * s + k, g_hr_h)) * g_hr_w,
                    g_hr_w, wrap(x * s, g_hr_w), w * s);
    return w * s * h * s;
}

void sw_wide_configure(int width, int offset) {
    if (width <= 0) {
        wide_free_all();
        g_wide_w = 0;
        g_wide_off = 0;
        return;
    }
    // Surfaces are laid out for one width, so a new width discards them and the current target. A
    // change of offset alone keeps both, with their pixels.
    if (width != g_wide_w) wide_free_all();
    g_wide_w = width;
    g_wide_off = offset;
}

// The base is recorded even when no surface could be had; the null target then makes wide_target
// skip the wide passes.
uint16_t* sw_wide_set_target(int base_x) {
    g_wide_cur = wide_surf_for(base_x);
    g_wide_cur_base = base_x;
    return g_wide_cur;
}

// Only stops drawing: the surfaces keep their pixels and can still be presented.
void sw_wide_disable_target(void) { g_wide_cur = nullptr; }

// Ignores the drawing area and mask bits. Returns 1 whenever the surface exists, even if no row
// was in range.
int sw_wide_clear(int base_x, int y, int h, uint16_t colour15) {
    uint16_t* surf = wide_surf_for(base_x);
    if (!surf) return 0;
    const size_t w = size_t(g_scale) * g_wide_w;
    int r0, r1;
    wide_rows(y, h, &r0, &r1);
    for (int r = r0; r < r1; ++r) fill_pixels(surf + r * w, ptrdiff_t(w), colour15);
    return 1;
}

void sw_wide_clear_margins(int base_x, int y, int h, uint16_t colour15, int flags) {
    uint16_t* surf = wide_surf_for(base_x);
    if (!surf) return;
    const int m = g_scale * g_wide_off, w = g_scale * g_wide_w;
    // Nothing to clear without margins, or when the two would meet and leave no picture between
    // them.
    if (m <= 0 || 2 * m >= w) return;
    int r0, r1;
    wide_rows(y, h, &r0, &r1);
    for (int r = r0; r < r1; ++r) {
        uint16_t* row = surf + size_t(r) * w;
        // Flag bit 0 selects the left margin, bit 1 the right. At scale 2 with width 428 and
        // offset 54, these are columns 0..107 and 748..855.
        if (flags & 1) fill_pixels(row, m, colour15);
        if (flags & 2) fill_pixels(row + w - m, m, colour15);
    }
}

int sw_render_wide_display(uint32_t* out, int pitch_bytes, int base_x, int y, int h) {
    const uint16_t* surf = wide_find(base_x);
    const int s = g_scale;
    if (!surf || h * s <= 0 || !out) return 0;
    const int w = s * g_wide_w, rows = 512 * s;
    for (int k = 0; k < h * s; ++k) {
        // Unlike the VRAM paths, rows do not wrap: those past either end repeat the edge row.
        const int r = std::clamp(y * s + k, 0, rows - 1);
        convert_row(out_row(out, pitch_bytes, k), surf + size_t(r) * w, w, 0, w);
    }
    return w * h * s;
}

int sw_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int base_x) {
    const uint16_t* surf = wide_find(base_x);
    if (!surf || !out) return 0;
    const int w = g_scale * g_wide_w, h = 512 * g_scale;
    // capacity counts pixels. On this or an earlier failure out_w and out_h are not written.
    if (int64_t(capacity) < int64_t(w) * h) return 0;
    for (int r = 0; r < h; ++r) convert_row(out + size_t(r) * w, surf + size_t(r) * w, w, 0, w);
    if (out_w) *out_w = w;
    if (out_h) *out_h = h;
    return w * h;
}

int sw_wide_width(void) { return g_wide_w; }

// Draws a 16 x 16 tile at frame-buffer position x, y, where x may lie in the margins. The
// modulation and semi-transparency set here are not put back afterwards.
void sw_wide_emit_tile(int display_y, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y,
                       uint16_t tpage, uint32_t colour24, int semi, int semi_mode, int raw) {
    RasterTarget t;
    if (!wide_target(&t)) return;
    sw_set_color_modulation(int(colour24 & 0xFF), int((colour24 >> 8) & 0xFF), int((colour24 >> 16) & 0xFF),
                            raw != 0);
    sw_set_semi_transparency(semi != 0, semi_mode);
    const int s = g_scale;
    // Replaces the drawing area's rows with the 240 rows from display_y on, so the tile does not
    // depend on the current clip.
    t.clip_y1 = s * display_y;
    t.clip_y2 = s * (display_y + 240) - 1;
    raster_textured_rect(&t, s * (x + g_wide_off - g_wide_cur_base), s * y, 16 * s, 16 * s, u, v,
                         clut_x, clut_y, tpage);
}

}  // extern "C"
