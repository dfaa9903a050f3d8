// Renderer backend interface: one table of operations through which the GPU core, the present
// path, savestates and the debug commands reach whichever renderer is current.
//
// Conventions for every backend:
// - colour15 is a VRAM pixel: red bits 0-4, green 5-9, blue 10-14, bit 15 the mask bit.
// - colour24 is a command word: red bits 0-7, green 8-15, blue 16-23.
// - clut_x is the palette x in VRAM pixels (CLUT field x * 16), clut_y its row.
// - tpage is the 16-bit texture page attribute: page x bits 0-3 (units of 64 pixels), page y
//   bit 4 (units of 256 rows), semi-transparency mode bits 5-6, texture depth bits 7-8
//   (0 4-bit, 1 8-bit, 2 and 3 15-bit).
// - Coordinates are VRAM pixels with the drawing offset already added by the GPU core.
#pragma once
#include <cstdint>

extern "C" {

// 0 software, 1 opengl, 2 vulkan; any other value selects software.
typedef int GpuBackendKind;
enum : int { GPU_BACKEND_SOFTWARE = 0, GPU_BACKEND_OPENGL = 1, GPU_BACKEND_VULKAN = 2 };

// The slot order is fixed (slot 0 `name`, slots 1-38 the operations). Slots 10, 11 and 32-38 are
// optional and may be null; every other slot is mandatory and called without a test.
struct GpuBackend {
    const char* name;  // "software", "opengl"
    // 1: adopt the GPU core's 1024x512 VRAM array and reset the drawing state to its defaults
    // (draw area, semi-transparency, mask bits, texture window, modulation, raw and filter
    // switches); scale and wide surfaces are kept.
    void (*init)(uint16_t* vram);
    void (*set_scale)(int scale);  // 2: clamped to the backend's range (software 1-4)
    int (*scale)(void);            // 3
    void (*set_texture_filter)(int on);  // 4: bilinear filtering for later textured primitives
    int (*texture_filter)(void);         // 5: 1 when filtering is on
    // 6: enabled is the command's semi-transparency bit, mode the blend mode (low two bits count).
    void (*set_semi_transparency)(int enabled, int mode);
    // 7: set_bit forces bit 15 on written pixels; check_bit leaves pixels with bit 15 untouched.
    void (*set_mask_bits)(int set_bit, int check_bit);
    // 8: low 20 bits of GP0 0xE2: mask x 0-4, mask y 5-9, offset x 10-14, offset y 15-19 (8 texels).
    void (*set_texture_window)(uint32_t window);
    // 9: the primitive colour (0-255 each) modulating texels; raw non-zero draws texels unmodulated.
    void (*set_color_modulation)(int r, int g, int b, int raw);
    // 10 (optional): 16.16 sub-pixel vertex positions for the next triangle only; valid 0 clears.
    void (*set_precise_triangle)(int valid, int x0, int y0, int x1, int y1, int x2, int y2);
    // 11 (optional): perspective weights for the next textured triangle only; taken only when
    // valid is non-zero and all three weights are above 0.
    void (*set_perspective_triangle)(int valid, float w0, float w1, float w2);
    // 12: fill with the colour unchanged, wrapping at 1024 x 512; no draw area, no mask bits.
    void (*fill_rect)(int x, int y, int w, int h, uint16_t colour15);
    // 13: VRAM-to-VRAM copy row by row, wrapping, honouring the mask bits.
    void (*copy_rect)(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
    void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour15);  // 14
    void (*draw_gouraud_triangle)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1,
                                  int x2, int y2, uint16_t c2);  // 15
    // 16: modulated by slot 9.
    void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                                   int x2, int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                                   uint16_t tpage);
    // 17: modulated by the interpolated colour24 vertex colours unless raw is non-zero.
    void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, uint32_t c0,
                                          int x1, int y1, int u1, int v1, uint32_t c1,
                                          int x2, int y2, int u2, int v2, uint32_t c2,
                                          uint16_t clut_x, uint16_t clut_y, uint16_t tpage, int raw);
    void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t colour15);  // 18: inside the draw area
    // 19: texel (u + i, v + j) at pixel (x + i, y + j).
    void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, uint16_t clut_x,
                               uint16_t clut_y, uint16_t tpage);
    // 20: texture rectangle (u0, v0)-(u1, v1) stretched onto w x h (also mirrored sprites).
    void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t tpage);
    void (*draw_line)(int x0, int y0, int x1, int y1, uint16_t colour15);  // 21: both ends drawn
    void (*draw_shaded_line)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);  // 22
    // 23: the VRAM rectangle at 1x as 0xAARRGGBB (alpha 0xFF), rows pitch_bytes apart; returns
    // the pixels written.
    int (*render_display)(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);
    // 24: the same at the internal scale (w*scale x h*scale); without a scaled copy as slot 23.
    int (*render_display_hires)(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);
    void (*vram_write)(int x, int y, uint16_t value);  // 25: coordinates wrapped, no mask bits
    uint16_t (*vram_read)(int x, int y);               // 26: coordinates wrapped
    // 27: w x h pixels stored row after row, wrapping, no mask bits.
    void (*vram_transfer_in)(int x, int y, int w, int h, const uint16_t* src);
    void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t* dst);  // 28: wrapping
    void (*set_draw_area)(int x1, int y1, int x2, int y2);                 // 29: inclusive
    void (*get_draw_area)(int* x1, int* y1, int* x2, int* y2);             // 30
    // 31: informational; vertices already carry the offset.
    void (*set_draw_offset)(int x, int y);
    // 32 (optional): width of the wide surfaces and the x of the 4:3 frame inside them; width
    // 0 or less turns wide rendering off.
    void (*wide_configure)(int width, int offset);
    // 33 (optional): target the wide surface of the frame buffer at base_x (created if needed);
    // returns the surface, null when none.
    uint16_t* (*wide_set_target)(int base_x);
    void (*wide_disable_target)(void);  // 34 (optional)
    // 35 (optional): fill rows y..y+h-1 of the wide surface for base_x over its full width
    // (created if needed); non-zero when a surface was filled.
    int (*wide_clear)(int base_x, int y, int h, uint16_t colour15);
    // 36 (optional): fill the left (flags bit 0) and right (bit 1) margins over rows y..y+h-1.
    void (*wide_clear_margins)(int base_x, int y, int h, uint16_t colour15, int flags);
    // 37 (optional): rows y..y+h-1 of the wide surface for base_x as 32-bit pixels; returns the
    // pixels written, 0 when no such surface exists.
    int (*render_wide_display)(uint32_t* out, int pitch_bytes, int base_x, int y, int h);
    // 38 (optional): the whole wide surface when capacity (pixels) suffices; returns the pixels
    // written, else 0.
    int (*wide_dump_full)(uint32_t* out, int capacity, int* out_w, int* out_h, int base_x);
};

// The software rasteriser's table; current before any selection.
extern const GpuBackend SW_BACKEND;
// The current table and the kind in force.
extern const GpuBackend* g_b;

// Selects the table for a kind; an unavailable renderer falls back to software with a message.
// Calls no backend operation.
void gr_set_backend(GpuBackendKind kind);
GpuBackendKind gr_backend(void);
// 1 when the current backend can convert wide surfaces for presentation (slot 37 filled).
int gr_wide_supported(void);

// Forwarders: each loads the current table at the call and passes its arguments unchanged.
void gr_init(uint16_t* vram);
void gr_set_scale(int scale);
int gr_scale(void);
void gr_set_texture_filter(int on);
int gr_texture_filter(void);
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set_bit, int check_bit);
void gr_set_texture_window(uint32_t window);
void gr_set_color_modulation(int r, int g, int b, int raw);
void gr_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2);
void gr_set_perspective_triangle(int valid, float w0, float w1, float w2);
void gr_fill_rect(int x, int y, int w, int h, uint16_t colour15);
void gr_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour15);
void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t tpage);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1,
                                      int u1, int v1, uint32_t c1, int x2, int y2, int u2, int v2,
                                      uint32_t c2, uint16_t clut_x, uint16_t clut_y, uint16_t tpage,
                                      int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t colour15);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x,
                           uint16_t clut_y, uint16_t tpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t tpage);
void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t colour15);
void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
int gr_render_display(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);
int gr_render_display_hires(uint32_t* out, int pitch_bytes, int x, int y, int w, int h);
void gr_vram_write(int x, int y, uint16_t value);
uint16_t gr_vram_read(int x, int y);
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
void gr_set_draw_area(int x1, int y1, int x2, int y2);
void gr_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void gr_set_draw_offset(int x, int y);
// Optional slots: no-ops returning 0 or null when the current backend leaves them empty.
void gr_wide_configure(int width, int offset);
uint16_t* gr_wide_set_target(int base_x);
void gr_wide_disable_target(void);
int gr_wide_clear(int base_x, int y, int h, uint16_t colour15);
void gr_wide_clear_margins(int base_x, int y, int h, uint16_t colour15, int flags);
int gr_render_wide_display(uint32_t* out, int pitch_bytes, int base_x, int y, int h);
int gr_wide_dump_full(uint32_t* out, int capacity, int* out_w, int* out_h, int base_x);
}
