// The OpenGL backend's operations, one per slot of the backend table (gl_backend.cpp builds the
// table from them). Each has the contract of its slot in gpu/gpu_render.h; every one first runs
// the software operation of the same slot when the pipeline is down or dual raster is on.
#pragma once
#include <cstdint>

namespace glr {

// gl_backend.cpp
void glb_init(uint16_t* vram);
// Takes values outside 1 to 4 and clamps them. The software renderer stays at 1x whatever is asked
// for here.
void glb_set_scale(int scale);
// The scale field of the pipeline, not the last request made through glb_set_scale.
int glb_scale();
// Call it after glb_init, which puts the pipeline's filter setting back to 0.
void glb_set_texture_filter(int on);
// Reads back 1 for whatever non-zero value was set.
int glb_texture_filter();

// gl_draw.cpp
void glb_set_semi_transparency(int enabled, int mode);
void glb_set_mask_bits(int set, int check);
void glb_set_texture_window(uint32_t word);
void glb_set_color_modulation(int r, int g, int b, int raw);
void glb_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2);
void glb_set_perspective_triangle(int valid, float q0, float q1, float q2);
void glb_fill_rect(int x, int y, int w, int h, uint16_t colour);
void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                               uint16_t c2);
void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
void glb_set_draw_area(int x1, int y1, int x2, int y2);
void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void glb_set_draw_offset(int x, int y);

// gl_textured.cpp
void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t tpage);
void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t tpage, int raw);
void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t tpage);
void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t tpage);

// gl_coherence.cpp
int glb_render_display(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);
// Like glb_render_display, makes the CPU array current and then lets the software renderer produce
// the picture from it, so it can cost a whole-VRAM read-back when the card holds newer drawing.
int glb_render_display_hires(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);
// Coordinates wrap when the pixel is queued for the card, so x = 1030 queues column 6.
// Neighbouring writes merge: columns 10 and 11 of one row become a single queued rectangle, which
// keeps runs of single pixels from filling the list.
void glb_vram_write(int x, int y, uint16_t pixel);
// The first read after drawing may fetch all of VRAM; that clears the dirty flag, so further reads
// cost no transfer until something is drawn again.
uint16_t glb_vram_read(int x, int y);
// The queued area wraps at the VRAM edges: x = 1000 with w = 100 is queued as columns 1000 to 1023
// and 0 to 75. A 24-bit movie frame smaller than the whole VRAM is not queued; its display band is
// remembered instead and cleared on the card when the movie mode ends.
void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
// Brings the CPU array up to date before copying from it. With dual raster or netplay active the
// dirty flag is merely dropped, since the array is then already current.
void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);

// gl_wide.cpp
void glb_wide_configure(int width, int offset);
uint16_t* glb_wide_set_target(int base);
void glb_wide_disable_target();
int glb_wide_clear(int base, int y, int h, uint16_t colour);
void glb_wide_clear_margins(int base, int y, int h, uint16_t colour, int flags);
int glb_render_wide_display(uint32_t* dst, int pitch_bytes, int base, int y, int h);
int glb_wide_dump_full(uint32_t* dst, int max_pixels, int* out_w, int* out_h, int base);

}  // namespace glr
