// Software renderer: the CPU rasteriser behind the software backend table. It draws into the GPU
// core's VRAM array (handed over by sw_renderer_init), into an optional copy of VRAM at an integer
// internal scale, and into the current wide surface of native widescreen. The OpenGL backend calls
// these operations directly too, always at scale 1.
#pragma once
#include <cstdint>

// A surface a rasteriser draws into. A pixel (x, y) may be written only when it lies inside
// both the surface and the inclusive clip rectangle; rasterisers never wrap around the edges.
struct RasterTarget {
    uint16_t* pixels;  // row-major, `width` pixels a row
    int width;
    int height;
    int scale;  // relative to VRAM; 1 for VRAM itself
    int clip_x1, clip_y1, clip_x2, clip_y2;
};

struct SwFlatVertex {
    int x, y;
};
struct SwGouraudVertex {
    int x, y;
    uint16_t colour;  // colour15
};
struct SwTexVertex {
    int x, y, u, v;
};
struct SwShadedTexVertex {
    int x, y, u, v;
    int r, g, b;  // 5-bit channels
};

extern "C" {

// --- State (backend slots 1 to 11, 29 to 31) ---
void sw_renderer_init(uint16_t* vram);
void sw_renderer_set_scale(int scale);
int sw_renderer_scale(void);
void sw_set_texture_filter(int on);
int sw_texture_filter(void);
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set_bit, int check_bit);
void sw_set_texture_window(uint32_t window);
void sw_set_color_modulation(int r, int g, int b, int raw);
// 16.16 VRAM positions of the next triangle's vertices, used by its scaled and wide passes.
void sw_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2);
// Perspective weights of the next textured triangle; taken only when all three are positive.
void sw_set_perspective_triangle(int valid, float q0, float q1, float q2);
int sw_perspective_triangle_count(void);
void sw_set_draw_area(int x1, int y1, int x2, int y2);
void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void sw_set_draw_offset(int x, int y);

// --- VRAM operations (slots 12, 13, 25 to 28) ---
void sw_fill_rect(int x, int y, int w, int h, uint16_t colour15);
void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void sw_vram_write(int x, int y, uint16_t value);
uint16_t sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);

// --- Primitives (slots 14 to 22); coordinates already include the drawing offset ---
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour15);
void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t tpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, uint16_t clut_x, uint16_t clut_y,
                                      uint16_t tpage, int raw);
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t colour15);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x,
                           uint16_t clut_y, uint16_t tpage);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u_start, int v_start, int u_end,
                                  int v_end, uint16_t clut_x, uint16_t clut_y, uint16_t tpage);
void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t colour15);
void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);

// --- Frames and wide surfaces (slots 23, 24, 32 to 38) ---
// 0xAARRGGBB output, rows pitch_bytes apart; the result is the number of pixels written.
int sw_render_display(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);
int sw_render_display_hires(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);
void sw_wide_configure(int width, int offset);
uint16_t* sw_wide_set_target(int base_x);
void sw_wide_disable_target(void);
int sw_wide_clear(int base_x, int y, int h, uint16_t colour15);
void sw_wide_clear_margins(int base_x, int y, int h, uint16_t colour15, int flags);
int sw_render_wide_display(uint32_t* out, int pitch_bytes, int base_x, int y, int h);
int sw_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int base_x);
int sw_wide_width(void);
void sw_wide_emit_tile(int display_y, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y,
                       uint16_t tpage, uint32_t colour24, int semi, int semi_mode, int raw);

// --- Rasterisers for one target, and texel fetches (reading VRAM at 1x) ---
void raster_flat_triangle(const RasterTarget* t, const SwFlatVertex v[3], uint16_t colour15);
void raster_gouraud_triangle(const RasterTarget* t, const SwGouraudVertex v[3]);
void raster_textured_triangle(const RasterTarget* t, const SwTexVertex v[3], uint16_t clut_x,
                              uint16_t clut_y, uint16_t tpage, int perspective_valid, float q0,
                              float q1, float q2);
void raster_shaded_textured_triangle(const RasterTarget* t, const SwShadedTexVertex v[3],
                                     uint16_t clut_x, uint16_t clut_y, uint16_t tpage, int raw,
                                     int perspective_valid, float q0, float q1, float q2);
void raster_flat_rect(const RasterTarget* t, int x, int y, int w, int h, uint16_t colour15);
void raster_textured_rect(const RasterTarget* t, int x, int y, int w, int h, int u, int v,
                          uint16_t clut_x, uint16_t clut_y, uint16_t tpage);
void raster_textured_rect_scaled(const RasterTarget* t, int x, int y, int w, int h, int u_start,
                                 int v_start, int u_end, int v_end, uint16_t clut_x,
                                 uint16_t clut_y, uint16_t tpage);
uint16_t texel_fetch(int u, int v, uint16_t tpage, uint16_t clut_x, uint16_t clut_y);
uint16_t texel_fetch_bilinear(float u, float v, uint16_t tpage, uint16_t clut_x, uint16_t clut_y);
}
