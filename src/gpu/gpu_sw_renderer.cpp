// Software renderer: drawing state, the three drawing surfaces, fills, copies, single-pixel
// access, rectangle transfers and the backend table. Triangles, rectangles and lines live in
// gpu_sw_triangle.cpp and gpu_sw_rect_line.cpp, frames and wide surfaces in gpu_sw_display.cpp.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_internal.h"
#include "gpu/gpu_vram_dirty.h"

// Holds the renderer's global drawing state and carries out the VRAM operations that are not
// primitives. The setters only store values, which the drawing code reads when it runs, so they
// must be called before the primitive they are meant for. While g_hr is set, fills, copies,
// single-pixel writes and uploads repeat their change there, one s x s block per VRAM pixel, so
// both surfaces stay in step. The same operations report the rows they touch to the dirty
// tracking, whereas reads and downloads use VRAM alone. Coordinates wrap around the edges of VRAM
// here, while the draw area limits primitives only.
uint16_t* g_vram = nullptr;
int g_scale = 1;
// Owned here: allocated and freed by sw_renderer_set_scale, and null at scale 1. Code tests this
// pointer, not g_scale, to learn whether a scaled copy exists.
uint16_t* g_hr = nullptr;
int g_hr_w = 1024, g_hr_h = 512;
int g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = 1023, g_clip_y2 = 511;
int g_semi_trans_enabled = 0, g_semi_trans_mode = 0;
int g_mask_set_bit = 0, g_mask_check_bit = 0;
uint8_t g_tw_mask_x = 0, g_tw_mask_y = 0, g_tw_off_x = 0, g_tw_off_y = 0;
uint8_t g_mod_r = 16, g_mod_g = 16, g_mod_b = 16;
int g_raw_texture = 0;
int g_texture_filter = 0;
int g_uv_lim[4] = {0, 0, 255, 255};
int g_precise_valid = 0, g_precise_x16[3] = {}, g_precise_y16[3] = {};
int g_perspective_valid = 0;
float g_perspective_q[3] = {};
static int g_perspective_triangles = 0;

namespace swr {

// When false, sw_draw_flat_rect sends every rectangle through the general passes instead of its
// plain fill.
bool g_shortcuts = true;

bool scaled_target(RasterTarget* t) {
    if (!g_hr) return false;
    // The clip is inclusive, so its far edge must reach the last scaled pixel of the last column:
    // with s = 2, clip_x2 = 319 becomes 2 * 320 - 1 = 639. Plain multiplication would give 638 and
    // lose a column.
    const int s = g_scale;
    *t = {g_hr, g_hr_w, g_hr_h, s, s * g_clip_x1, s * g_clip_y1, s * (g_clip_x2 + 1) - 1,
          s * (g_clip_y2 + 1) - 1};
    return true;
}

// One table is shared by all callers and rebuilt in place when the factors change, so a returned
// reference holds the caller's factors only until a call with different ones.
const ModulationTable& modulation_table(int mr, int mg, int mb) {
    static ModulationTable table;
    const int key = (mr & 0xFF) | (mg & 0xFF) << 8 | (mb & 0xFF) << 16;
    if (table.key != key) {
        uint16_t g[32], b[32];
        for (int k = 0; k < 32; ++k) {
            table.r[k] = modulate(uint16_t(k), mr, 0, 0);
            g[k] = modulate(uint16_t(k << 5), 0, mg, 0);
            b[k] = modulate(uint16_t(k << 10), 0, 0, mb);
        }
        // Green and blue share one lookup, indexed by the ten colour bits above red: k = 35 is
        // green 3 and blue 1. The channels occupy separate bits, so their modulated values can
        // simply be ORed.
        for (int k = 0; k < 1024; ++k) table.gb[k] = uint16_t(g[k & 31] | b[k >> 5]);
        table.key = key;
    }
    return table;
}

void note_row_written(const RasterTarget& t, int row) {
    // Rows of the scaled and wide surfaces are not tracked; comparing the pixel pointer tells them
    // from VRAM.
    if (g_psx_vram_dirty_tracking && t.pixels == g_vram) gpu_vram_dirty_mark_row_impl(uint32_t(row));
}

}  // namespace swr

using namespace swr;

namespace {

// Fills w pixels of a row of `width` pixels from column x on, wrapping at the row's end.
void fill_row_wrapped(uint16_t* row, int width, int x, int64_t w, uint16_t colour) {
    // A width of a full turn or more covers the row whatever x is. This also keeps the second fill
    // below from running past the row.
    if (w >= width) {
        fill_pixels(row, width, colour);
        return;
    }
    // With width 1024, x = 1000 and w = 100, the first fill takes 24 pixels up to the row's end
    // and the second puts the other 76 at column 0. Needs 0 <= x < width; without a wrap the
    // second fill has length 0.
    const int first = int(std::min<int64_t>(w, width - x));
    fill_pixels(row + x, first, colour);
    fill_pixels(row, w - first, colour);
}

// Fills the s x s block of the scaled copy that shows VRAM pixel (x, y), both already wrapped.
inline void fill_scaled_block(int x, int y, uint16_t value) {
    const int s = g_scale;
    for (int k = 0; k < s; ++k) {
        uint16_t* row = g_hr + size_t((y * s + k) % g_hr_h) * g_hr_w;
        for (int j = 0; j < s; ++j) row[(x * s + j) % g_hr_w] = value;
    }
}

// Rebuilds the whole scaled copy from VRAM, each pixel filling its block.
void rebuild_scaled_copy() {
    const int s = g_scale;
    for (int y = 0; y < 512; ++y) {
        const uint16_t* src = g_vram + y * 1024;
        // Only the first row of each band is expanded pixel by pixel; the s - 1 rows below it are
        // copies of it. Callers make sure that both g_vram and g_hr are set.
        uint16_t* dst = g_hr + size_t(y) * s * g_hr_w;
        for (int x = 0; x < 1024; ++x) std::fill_n(dst + x * s, s, src[x]);
        for (int k = 1; k < s; ++k) std::memcpy(dst + size_t(k) * g_hr_w, dst, size_t(g_hr_w) * 2);
    }
}

// Scratch of sw_copy_rect: one source row and its scaled blocks (at most 4 x 4 per pixel).
uint16_t s_copy_row[1024];
// The size relies on sw_renderer_set_scale capping the scale at 4 and on sw_copy_rect capping the
// width at 1024; raising either limit means enlarging this.
uint16_t s_copy_blocks[4 * 4 * 1024];

}  // namespace

extern "C" {

// Stores the pointer without taking ownership; the array must hold 1024 x 512 pixels. The scale
// and the scaled copy are left as they are.
void sw_renderer_init(uint16_t* vram) {
    g_vram = vram;
    g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = 1023, g_clip_y2 = 511;
    g_semi_trans_enabled = 0, g_semi_trans_mode = 0;
    g_mask_set_bit = 0, g_mask_check_bit = 0;
    g_tw_mask_x = g_tw_mask_y = g_tw_off_x = g_tw_off_y = 0;
    g_mod_r = g_mod_g = g_mod_b = 16;
    g_raw_texture = 0;
    g_texture_filter = 0;
}

void sw_renderer_set_scale(int scale) {
    const int s = scale > 4 ? 4 : scale <= 0 ? 1 : scale;
    std::free(g_hr);
    g_hr = nullptr;
    wide_free_all();
    g_scale = s;
    g_hr_w = 1024 * s;
    g_hr_h = 512 * s;
    if (s > 1) {
        // The new copy starts zeroed; blocks take on content as later operations write them.
        g_hr = static_cast<uint16_t*>(std::calloc(size_t(g_hr_w) * g_hr_h, sizeof(uint16_t)));
        // Without memory the renderer falls back to scale 1, and sw_renderer_scale then reports
        // the scale really in use.
        if (!g_hr) g_scale = 1, g_hr_w = 1024, g_hr_h = 512;
    }
}

int sw_renderer_scale(void) { return g_scale; }

void sw_set_texture_filter(int on) { g_texture_filter = on ? 1 : 0; }
int sw_texture_filter(void) { return g_texture_filter; }

void sw_set_semi_transparency(int enabled, int mode) {
    g_semi_trans_enabled = enabled;
    g_semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int set_bit, int check_bit) {
    g_mask_set_bit = set_bit;
    g_mask_check_bit = check_bit;
}

void sw_set_texture_window(uint32_t window) {
    // Four 5-bit fields, lowest first: x mask, y mask, x offset, y offset. For example, 0x0C21
    // gives masks 1 and 1, x offset 3 and y offset 0.
    g_tw_mask_x = uint8_t(window & 0x1F);
    g_tw_mask_y = uint8_t((window >> 5) & 0x1F);
    g_tw_off_x = uint8_t((window >> 10) & 0x1F);
    g_tw_off_y = uint8_t((window >> 15) & 0x1F);
}

void sw_set_color_modulation(int r, int g, int b, int raw) {
    // Reduces 8-bit factors to 5 bits: 128 becomes 16, the value set at init, and 255 becomes 31.
    g_mod_r = uint8_t(r >> 3);
    g_mod_g = uint8_t(g >> 3);
    g_mod_b = uint8_t(b >> 3);
    g_raw_texture = raw;
}

void sw_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2) {
    g_precise_valid = valid ? 1 : 0;
    g_precise_x16[0] = x0, g_precise_y16[0] = y0;
    g_precise_x16[1] = x1, g_precise_y16[1] = y1;
    g_precise_x16[2] = x2, g_precise_y16[2] = y2;
}

void sw_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    // A single weight that is zero, negative or NaN turns perspective off for the triangle. The
    // weights are stored even then, so g_perspective_valid must be checked before using them.
    if (valid && q0 > 0 && q1 > 0 && q2 > 0) {
        ++g_perspective_triangles;
        g_perspective_valid = 1;
    } else {
        g_perspective_valid = 0;
    }
    g_perspective_q[0] = q0, g_perspective_q[1] = q1, g_perspective_q[2] = q2;
}

int sw_perspective_triangle_count(void) { return g_perspective_triangles; }

void sw_set_draw_area(int x1, int y1, int x2, int y2) {
    // Corners are clamped into VRAM, so 1100 becomes 1023, but not sorted: x1 > x2 stays an empty
    // range, for which clip_range returns false.
    g_clip_x1 = std::clamp(x1, 0, 1023);
    g_clip_y1 = std::clamp(y1, 0, 511);
    g_clip_x2 = std::clamp(x2, 0, 1023);
    g_clip_y2 = std::clamp(y2, 0, 511);
}

void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    if (x1) *x1 = g_clip_x1;
    if (y1) *y1 = g_clip_y1;
    if (x2) *x2 = g_clip_x2;
    if (y2) *y2 = g_clip_y2;
}

// The GPU core adds the drawing offset to every vertex before calling.
void sw_set_draw_offset(int, int) {}

// Ignores the draw area and the mask bits, unlike the primitives and sw_copy_rect.
void sw_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    x &= 0x3FF;
    y &= 0x1FF;
    if (g_vram && w > 0 && h > 0) {
        // Rows and columns beyond one turn around VRAM repeat the same writes.
        for (int n = 0, rows = std::min(h, 512); n < rows; ++n)
            fill_row_wrapped(g_vram + ((y + n) & 0x1FF) * 1024, 1024, x, w, colour);
    }
    gpu_vram_dirty_mark_rect(x, y, w, h);
    const int s = g_scale;
    if (g_hr && w > 0 && h > 0) {
        // The product is taken in 64 bits so a large h cannot overflow, then limited to one turn:
        // h = 600 at s = 2 gives 1200, cut to 1024 rows.
        const int64_t rows = std::min<int64_t>(int64_t(h) * s, g_hr_h);
        for (int64_t k = 0; k < rows; ++k)
            fill_row_wrapped(g_hr + size_t((y * s + k) % g_hr_h) * g_hr_w, g_hr_w, x * s,
                             int64_t(w) * s, colour);
    }
}

void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    if (!g_vram) return;
    // Columns beyond one turn around VRAM would repeat the same pixels with the same values.
    w = std::min(w, 1024);
    const MaskBits mb = MaskBits::current();
    const int s = g_scale;
    const int block = s * s;
    // Rows go top to bottom, and each is read whole before any of it is written. Overlap within a
    // row is therefore harmless, but a copy one row down reads rows it has just written and, with
    // no pixels masked, repeats the first row.
    for (int n = 0; n < h; ++n) {
        const int dst_row = (dst_y + n) & 0x1FF;
        if (w > 0) {
            const int src_row = (src_y + n) & 0x1FF;
            const uint16_t* src = g_vram + src_row * 1024;
            for (int i = 0; i < w; ++i) s_copy_row[i] = src[(src_x + i) & 0x3FF];
            if (g_hr) {
                for (int i = 0; i < w; ++i) {
                    const int sx = ((src_x + i) & 0x3FF) * s;
                    for (int k = 0; k < s; ++k) {
                        const uint16_t* hr = g_hr + size_t((src_row * s + k) % g_hr_h) * g_hr_w;
                        // Blocks lie one after another, s * s values per pixel: at s = 2, pixel 3
                        // starts at 12 and its lower left value is at 14.
                        for (int j = 0; j < s; ++j) s_copy_blocks[i * block + k * s + j] = hr[(sx + j) % g_hr_w];
                    }
                }
            }
            uint16_t* dst = g_vram + dst_row * 1024;
            for (int i = 0; i < w; ++i) {
                uint16_t& d = dst[(dst_x + i) & 0x3FF];
                // Skips both writes, so a protected pixel keeps its VRAM value and its scaled
                // block alike. With a check mask of 0 nothing is skipped.
                if (d & mb.check) continue;
                d = uint16_t(s_copy_row[i] | mb.set);
                if (!g_hr) continue;
                // The VRAM pixel's mask bit decides for its whole block.
                const int dx = ((dst_x + i) & 0x3FF) * s;
                for (int k = 0; k < s; ++k) {
                    uint16_t* hr = g_hr + size_t((dst_row * s + k) % g_hr_h) * g_hr_w;
                    for (int j = 0; j < s; ++j)
                        hr[(dx + j) % g_hr_w] = uint16_t(s_copy_blocks[i * block + k * s + j] | mb.set);
                }
            }
        }
        // The row is marked even if masking left every pixel unchanged.
        gpu_vram_dirty_mark_row(uint32_t(dst_row));
    }
}

void sw_vram_write(int x, int y, uint16_t value) {
    if (!g_vram) return;
    x &= 0x3FF;
    y &= 0x1FF;
    // Stored as given: neither the mask bits nor the draw area apply.
    g_vram[y * 1024 + x] = value;
    gpu_vram_dirty_mark_row(uint32_t(y));
    if (g_hr) fill_scaled_block(x, y, value);
}

// Coordinates wrap, so x = 1025 reads column 1; without VRAM the result is 0.
uint16_t sw_vram_read(int x, int y) { return g_vram ? g_vram[(y & 0x1FF) * 1024 + (x & 0x3FF)] : 0; }

void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    if (!src || !g_vram || w <= 0 || h <= 0) return;
    // A full upload is one copy, after which the scaled copy is rebuilt a row at a time rather
    // than block by block.
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(g_vram, src, 1024 * 512 * sizeof(uint16_t));
        gpu_vram_dirty_mark_all();
        if (g_hr) rebuild_scaled_copy();
        return;
    }
    const int x0 = x & 0x3FF, y0 = y & 0x1FF;
    // Whole-row copies need a rectangle that does not wrap and no scaled copy to update. From
    // column 1000, w = 24 still fits, while w = 25 takes the loop below.
    if (!g_hr && x0 + w <= 1024 && y0 + h <= 512) {
        for (int i = 0; i < h; ++i)
            std::memcpy(g_vram + (y0 + i) * 1024 + x0, src + size_t(i) * w, size_t(w) * sizeof(uint16_t));
        gpu_vram_dirty_mark_rect(x0, y0, w, h);
        return;
    }
    for (int i = 0; i < h; ++i) {
        const int row = (y + i) & 0x1FF;
        const uint16_t* line = src + size_t(i) * w;
        for (int j = 0; j < w; ++j) {
            const int col = (x + j) & 0x3FF;
            g_vram[row * 1024 + col] = line[j];
            if (g_hr) fill_scaled_block(col, row, line[j]);
        }
        gpu_vram_dirty_mark_row(uint32_t(row));
    }
}

void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    if (!dst || !g_vram || w <= 0 || h <= 0) return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(dst, g_vram, 1024 * 512 * sizeof(uint16_t));
        return;
    }
    const int x0 = x & 0x3FF, y0 = y & 0x1FF;
    // No test of g_hr is needed here, because downloads read only VRAM.
    if (x0 + w <= 1024 && y0 + h <= 512) {
        for (int i = 0; i < h; ++i)
            std::memcpy(dst + size_t(i) * w, g_vram + (y0 + i) * 1024 + x0, size_t(w) * sizeof(uint16_t));
        return;
    }
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j)
            dst[size_t(i) * w + j] = g_vram[((y + i) & 0x1FF) * 1024 + ((x + j) & 0x3FF)];
}

// Entries are matched to GpuBackend's fields by position, so the order must follow that struct.
// Swapping two functions of the same signature, such as the scale and texture filter setters,
// would still compile.
const GpuBackend SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
};

}  // extern "C"
