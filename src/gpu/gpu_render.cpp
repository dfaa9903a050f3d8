// The renderer backend interface: the current backend table and the gr_ forwarders through which
// the GPU core, the present path, savestates and debug commands reach it. The GPU core never
// draws itself, so that backends can be exchanged while it runs; a missing backend falls back to
// software.
#include "gpu/gpu_render.h"

#include <cstddef>
#include <cstdio>

#include "core/machine_hooks.h"
#include "gpu/gpu_vk_renderer.h"

// The table layout is shared with backends built elsewhere: slot k sits at k pointers.
static_assert(sizeof(GpuBackend) == 39 * sizeof(void*));
// The size check alone still passes when two slots trade places, so these four offsets pin slots
// 10, 23, 31 and 38 as well. A slot inserted before one of them moves it and stops the build.
static_assert(offsetof(GpuBackend, set_precise_triangle) == 10 * sizeof(void*));
static_assert(offsetof(GpuBackend, render_display) == 23 * sizeof(void*));
static_assert(offsetof(GpuBackend, set_draw_offset) == 31 * sizeof(void*));
static_assert(offsetof(GpuBackend, wide_dump_full) == 38 * sizeof(void*));

extern "C" {
// Starts on the software table, and gr_set_backend stores only non-null tables, which lets the
// forwarders dereference it without a test.
const GpuBackend* g_b = &SW_BACKEND;
// The kind actually in force, not the one requested; it changes together with g_b.
static GpuBackendKind g_effective = GPU_BACKEND_SOFTWARE;

// Only switches the pointer: the newly chosen table is not handed the VRAM array, scale or drawing
// state here. A kind outside 0-2, such as 7, matches neither branch and selects software without a
// message.
void gr_set_backend(GpuBackendKind kind) {
    const GpuBackend* table = nullptr;
    if (kind == GPU_BACKEND_OPENGL) {
        // The OpenGL table comes through the g_psx_renderer hook, which must be set before this
        // kind is requested.
        table = g_psx_renderer->gl_backend();
        if (table) std::printf("vantrelix: renderer = opengl (%s)\n", table->name);
        else std::printf("vantrelix: renderer = opengl requested but unavailable — falling back to software\n");
    } else if (kind == GPU_BACKEND_VULKAN) {
        table = vk_backend_get();
        if (table) std::printf("vantrelix: renderer = vulkan (%s)\n", table->name);
        else std::printf("vantrelix: renderer = vulkan requested but unavailable — falling back to software\n");
    }
    // Table and kind are stored as a pair, so gr_backend cannot report a renderer whose table was
    // not obtained.
    if (table) {
        g_b = table;
        g_effective = kind;
    } else {
        // Also the path of a plain software request. A failed request does not keep the previous
        // renderer: asking for an unavailable Vulkan while OpenGL is current ends on software.
        g_b = &SW_BACKEND;
        g_effective = GPU_BACKEND_SOFTWARE;
    }
    // Pushes the message out at once even when stdout is a buffered pipe or file.
    std::fflush(stdout);
}

// Comparing this with the requested kind after gr_set_backend reveals a fallback.
GpuBackendKind gr_backend(void) { return g_effective; }
// Tests slot 37 alone; the other wide slots are optional one by one, so their forwarders keep
// their own tests.
int gr_wide_supported(void) { return g_b->render_wide_display ? 1 : 0; }

void gr_init(uint16_t* vram) { g_b->init(vram); }
void gr_set_scale(int scale) { g_b->set_scale(scale); }
// Asks the backend instead of remembering the request, because the request is clamped: 8 on
// software reads back as 4.
int gr_scale(void) { return g_b->scale(); }
void gr_set_texture_filter(int on) { g_b->set_texture_filter(on); }
int gr_texture_filter(void) { return g_b->texture_filter(); }
void gr_set_semi_transparency(int enabled, int mode) { g_b->set_semi_transparency(enabled, mode); }
void gr_set_mask_bits(int set_bit, int check_bit) { g_b->set_mask_bits(set_bit, check_bit); }
void gr_set_texture_window(uint32_t window) { g_b->set_texture_window(window); }
void gr_set_color_modulation(int r, int g, int b, int raw) { g_b->set_color_modulation(r, g, b, raw); }

// Must directly precede the triangle it refines, as it holds for one only. Positions are 16.16, so
// x = 10.5 is passed as 688128. Without the slot the hint is dropped and the integer vertices
// stand.
void gr_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2) {
    if (auto fn = g_b->set_precise_triangle) fn(valid, x0, y0, x1, y1, x2, y2);
}
void gr_set_perspective_triangle(int valid, float w0, float w1, float w2) {
    if (auto fn = g_b->set_perspective_triangle) fn(valid, w0, w1, w2);
}

void gr_fill_rect(int x, int y, int w, int h, uint16_t colour15) { g_b->fill_rect(x, y, w, h, colour15); }
void gr_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    g_b->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
}
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour15) {
    g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour15);
}
void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2) {
    g_b->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t tpage) {
    g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, tpage);
}
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, uint16_t clut_x, uint16_t clut_y, uint16_t tpage,
                                      int raw) {
    g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2,
                                       clut_x, clut_y, tpage, raw);
}
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour15) {
    g_b->draw_flat_rect(x, y, w, h, colour15);
}
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x,
                           uint16_t clut_y, uint16_t tpage) {
    g_b->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, tpage);
}
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t tpage) {
    g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage);
}
void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t colour15) {
    g_b->draw_line(x0, y0, x1, y1, colour15);
}
void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    g_b->draw_shaded_line(x0, y0, c0, x1, y1, c1);
}
// The pitch counts bytes, not pixels: a 320-pixel row needs at least 1280.
int gr_render_display(uint32_t* out, int pitch_bytes, int x, int y, int w, int h) {
    return g_b->render_display(out, pitch_bytes, x, y, w, h);
}
// Size the buffer by gr_scale(): at scale 2 a 320x240 area yields 640x480, or 307200 pixels, with
// a pitch of at least 2560.
int gr_render_display_hires(uint32_t* out, int pitch_bytes, int x, int y, int w, int h) {
    return g_b->render_display_hires(out, pitch_bytes, x, y, w, h);
}
void gr_vram_write(int x, int y, uint16_t value) { g_b->vram_write(x, y, value); }
uint16_t gr_vram_read(int x, int y) { return g_b->vram_read(x, y); }
// src must hold w * h values with no gap between rows; 64x32 takes 2048 values, or 4096 bytes.
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    g_b->vram_transfer_in(x, y, w, h, src);
}
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    g_b->vram_transfer_out(x, y, w, h, dst);
}
// Both corners are inside, so (0, 0)-(319, 239) covers 320x240. gpu_snapshot_read calls this after
// committing a restored state.
void gr_set_draw_area(int x1, int y1, int x2, int y2) { g_b->set_draw_area(x1, y1, x2, y2); }
void gr_get_draw_area(int* x1, int* y1, int* x2, int* y2) { g_b->get_draw_area(x1, y1, x2, y2); }
void gr_set_draw_offset(int x, int y) { g_b->set_draw_offset(x, y); }

// With width 426 and offset 53, a 320-pixel frame has 53 pixels of margin on each side.
void gr_wide_configure(int width, int offset) {
    if (auto fn = g_b->wide_configure) fn(width, offset);
}
// Null means either an empty slot or no surface, so the result needs a test before use.
uint16_t* gr_wide_set_target(int base_x) {
    auto fn = g_b->wide_set_target;
    return fn ? fn(base_x) : nullptr;
}
void gr_wide_disable_target(void) {
    if (auto fn = g_b->wide_disable_target) fn();
}
int gr_wide_clear(int base_x, int y, int h, uint16_t colour15) {
    auto fn = g_b->wide_clear;
    return fn ? fn(base_x, y, h, colour15) : 0;
}
void gr_wide_clear_margins(int base_x, int y, int h, uint16_t colour15, int flags) {
    if (auto fn = g_b->wide_clear_margins) fn(base_x, y, h, colour15, flags);
}
// 0 covers both an empty slot and a missing surface; gr_wide_supported tells them apart.
int gr_render_wide_display(uint32_t* out, int pitch_bytes, int base_x, int y, int h) {
    auto fn = g_b->render_wide_display;
    return fn ? fn(out, pitch_bytes, base_x, y, h) : 0;
}
// With the slot empty, out_w and out_h are left untouched, so check for a non-zero result before
// reading them.
int gr_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int base_x) {
    auto fn = g_b->wide_dump_full;
    return fn ? fn(out, capacity, out_w, out_h, base_x) : 0;
}
}
