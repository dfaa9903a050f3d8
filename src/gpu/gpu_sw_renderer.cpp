// Software renderer stand-in: adopts the GPU core's VRAM and gives pixel access to it; drawing
// and presentation do nothing until the rasteriser is built.

#include "gpu/gpu_render.h"

namespace {
uint16_t* s_vram = nullptr;

void sw_init(uint16_t* vram) { s_vram = vram; }
void sw_set_scale(int) {}
int sw_scale(void) { return 1; }
void sw_set_texture_filter(int) {}
int sw_texture_filter(void) { return 0; }
void sw_set_semi_transparency(int, int) {}
void sw_set_mask_bits(int, int) {}
void sw_set_texture_window(uint32_t) {}
void sw_set_color_modulation(int, int, int, int) {}
void sw_fill_rect(int, int, int, int, uint16_t) {}
void sw_copy_rect(int, int, int, int, int, int) {}
void sw_draw_flat_triangle(int, int, int, int, int, int, uint16_t) {}
void sw_draw_gouraud_triangle(int, int, uint16_t, int, int, uint16_t, int, int, uint16_t) {}
void sw_draw_textured_triangle(int, int, int, int, int, int, int, int, int, int, int, int, uint16_t,
                               uint16_t, uint16_t) {}
void sw_draw_shaded_textured_triangle(int, int, int, int, uint32_t, int, int, int, int, uint32_t,
                                      int, int, int, int, uint32_t, uint16_t, uint16_t, uint16_t, int) {}
void sw_draw_flat_rect(int, int, int, int, uint16_t) {}
void sw_draw_textured_rect(int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {}
void sw_draw_textured_rect_scaled(int, int, int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {}
void sw_draw_line(int, int, int, int, uint16_t) {}
void sw_draw_shaded_line(int, int, uint16_t, int, int, uint16_t) {}
int sw_render_display(uint32_t*, int, int, int, int, int) { return 0; }
void sw_vram_write(int x, int y, uint16_t v) {
    if (s_vram) s_vram[(y & 511) * 1024 + (x & 1023)] = v;
}
uint16_t sw_vram_read(int x, int y) { return s_vram ? s_vram[(y & 511) * 1024 + (x & 1023)] : 0; }
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) sw_vram_write(x + i, y + j, *src++);
}
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) *dst++ = sw_vram_read(x + i, y + j);
}
void sw_set_draw_area(int, int, int, int) {}
void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    if (x1) *x1 = 0;
    if (y1) *y1 = 0;
    if (x2) *x2 = 0;
    if (y2) *y2 = 0;
}
void sw_set_draw_offset(int, int) {}
}  // namespace

extern "C" const GpuBackend SW_BACKEND = {
    "software",
    sw_init, sw_set_scale, sw_scale, sw_set_texture_filter, sw_texture_filter,
    sw_set_semi_transparency, sw_set_mask_bits, sw_set_texture_window, sw_set_color_modulation,
    nullptr, nullptr,
    sw_fill_rect, sw_copy_rect, sw_draw_flat_triangle, sw_draw_gouraud_triangle,
    sw_draw_textured_triangle, sw_draw_shaded_textured_triangle, sw_draw_flat_rect,
    sw_draw_textured_rect, sw_draw_textured_rect_scaled, sw_draw_line, sw_draw_shaded_line,
    sw_render_display, sw_render_display, sw_vram_write, sw_vram_read, sw_vram_transfer_in,
    sw_vram_transfer_out, sw_set_draw_area, sw_get_draw_area, sw_set_draw_offset,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};
