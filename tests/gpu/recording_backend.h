// A renderer backend test double that logs every operation it receives as one text line, e.g.
// "flat_rect(10,20,30,40,0x7FFF)". VRAM reads and writes work on the adopted array so that the
// GPU core's read-back paths behave; they are logged only when `log_vram` is set.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "gpu/gpu_render.h"
#include "renderer_gl/widescreen.h"

namespace rec {

// Stands in for a renderer by turning the calls it gets into text lines in one shared log, which a
// test compares with what it expects. A test calls install(), drives the GPU core, then reads the
// log whole or through only(). The variables are inline, so all sources of a test program share
// one log, one VRAM pointer and one draw area. The table binds functions to slots by position, and
// several share a signature, so two swapped entries could compile and still log the wrong name.
inline std::vector<std::string> log;
inline bool log_vram = false;
// Null until init() hands over an array; until then writes are dropped and reads give 0.
inline uint16_t* vram = nullptr;
inline int draw_area[4] = {0, 0, 0, 0};

// Formats one line and appends it. vsnprintf cuts anything beyond 511 characters and still
// terminates it, so a long line is shortened and does not overrun the buffer. The arguments are
// variadic: each must match its conversion in type and order.
inline void put(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    log.emplace_back(buf);
}

// Lines of the log that start with one of the given prefixes (all lines when none is given).
inline std::vector<std::string> only(std::initializer_list<const char*> prefixes) {
    std::vector<std::string> out;
    // Walks the log on the outside, so the result keeps the order of the calls and not that of the
    // prefixes. The match is on plain text: "tex_rect" also picks up "tex_rect_scaled(...)", while
    // "tex_rect(" does not.
    for (const auto& l : log)
        for (const char* p : prefixes)
            if (l.rfind(p, 0) == 0) {
                out.push_back(l);
                // A line that fits two of the prefixes is still taken once.
                break;
            }
    return out;
}

// Keeps the caller's pointer without copying or owning it. The array needs 1024 x 512 halfwords,
// since the highest index used is 511 * 1024 + 1023 = 524287, and it must outlive the accesses.
inline void init(uint16_t* v) {
    vram = v;
    put("init");
}
inline void set_scale(int s) { put("set_scale(%d)", s); }
// Stays 1 whatever set_scale() was given; the request shows up only in the log.
inline int scale() { return 1; }
inline void set_texture_filter(int on) { put("set_texture_filter(%d)", on); }
inline int texture_filter() { return 0; }
inline void set_semi_transparency(int e, int m) { put("semi(%d,%d)", e, m); }
inline void set_mask_bits(int s, int c) { put("mask(%d,%d)", s, c); }
inline void set_texture_window(uint32_t w) { put("texwin(0x%05X)", w); }
inline void set_color_modulation(int r, int g, int b, int raw) { put("mod(%d,%d,%d,%d)", r, g, b, raw); }
// All six coordinates are printed whatever v is, so an exact comparison has to account for them
// even when v is 0.
inline void set_precise_triangle(int v, int x0, int y0, int x1, int y1, int x2, int y2) {
    put("precise(%d,%d,%d,%d,%d,%d,%d)", v, x0, y0, x1, y1, x2, y2);
}
// %g prints up to six significant digits and drops trailing zeros: 1.0f appears as 1, and a third
// as 0.333333.
inline void set_perspective_triangle(int v, float a, float b, float c) {
    put("persp(%d,%g,%g,%g)", v, a, b, c);
}
inline void fill_rect(int x, int y, int w, int h, uint16_t c) { put("fill(%d,%d,%d,%d,0x%04X)", x, y, w, h, c); }
inline void copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    put("copy(%d,%d,%d,%d,%d,%d)", sx, sy, dx, dy, w, h);
}
inline void draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    put("flat_tri(%d,%d,%d,%d,%d,%d,0x%04X)", x0, y0, x1, y1, x2, y2, c);
}
inline void draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                                  int y2, uint16_t c2) {
    put("gouraud_tri(%d,%d,0x%04X,%d,%d,0x%04X,%d,%d,0x%04X)", x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
inline void draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                                   int x2, int y2, int u2, int v2, uint16_t cx, uint16_t cy,
                                   uint16_t tp) {
    put("tex_tri(%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,0x%03X)", x0, y0, u0, v0, x1, y1, u1, v1, x2,
        y2, u2, v2, cx, cy, tp);
}
inline void draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1,
                                          int y1, int u1, int v1, uint32_t c1, int x2, int y2,
                                          int u2, int v2, uint32_t c2, uint16_t cx, uint16_t cy,
                                          uint16_t tp, int raw) {
    // The width in 0x%06X is a minimum and not a mask, so a colour word with its top byte set
    // prints in full: 0x24808080 gives eight digits.
    put("shaded_tex_tri(%d,%d,%d,%d,0x%06X,%d,%d,%d,%d,0x%06X,%d,%d,%d,%d,0x%06X,%d,%d,0x%03X,%d)", x0,
        y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp, raw);
}
inline void draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
    put("flat_rect(%d,%d,%d,%d,0x%04X)", x, y, w, h, c);
}
inline void draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy,
                               uint16_t tp) {
    put("tex_rect(%d,%d,%d,%d,%d,%d,%d,%d,0x%03X)", x, y, w, h, u, v, cx, cy, tp);
}
inline void draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                      uint16_t cx, uint16_t cy, uint16_t tp) {
    put("tex_rect_scaled(%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,0x%03X)", x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
}
inline void draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
    put("line(%d,%d,%d,%d,0x%04X)", x0, y0, x1, y1, c);
}
inline void draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    put("shaded_line(%d,%d,0x%04X,%d,%d,0x%04X)", x0, y0, c0, x1, y1, c1);
}
// Leaves the destination buffer unwritten and returns the pixel count, 76800 for 320 x 240.
inline int render_display(uint32_t*, int pitch, int x, int y, int w, int h) {
    put("render_display(%d,%d,%d,%d,%d)", pitch, x, y, w, h);
    return w * h;
}
inline int render_display_hires(uint32_t*, int pitch, int x, int y, int w, int h) {
    put("render_display_hires(%d,%d,%d,%d,%d)", pitch, x, y, w, h);
    return w * h;
}
inline void vram_write(int x, int y, uint16_t v) {
    if (log_vram) put("vram_write(%d,%d,0x%04X)", x, y, v);
    // The masks wrap coordinates at the edges of VRAM: x = 1030, y = 513 lands on column 6 of row
    // 1, index 1030, and x = -1 lands on column 1023.
    if (vram) vram[(y & 511) * 1024 + (x & 1023)] = v;
}
inline uint16_t vram_read(int x, int y) {
    if (log_vram) put("vram_read(%d,%d)", x, y);
    return vram ? vram[(y & 511) * 1024 + (x & 1023)] : 0;
}
inline void vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    // Logs the first halfword alone as a sample of the data, or 0x0000 for a null source. The
    // pixels are not copied into the adopted array, so a later vram_read() does not see them.
    put("transfer_in(%d,%d,%d,%d,0x%04X)", x, y, w, h, src ? src[0] : 0);
}
inline void vram_transfer_out(int x, int y, int w, int h, uint16_t*) {
    // Nothing is stored in the caller's buffer, which keeps its earlier contents.
    put("transfer_out(%d,%d,%d,%d)", x, y, w, h);
}
inline void set_draw_area(int x1, int y1, int x2, int y2) {
    // Remembered as well as logged, because get_draw_area() must return the same four values.
    draw_area[0] = x1, draw_area[1] = y1, draw_area[2] = x2, draw_area[3] = y2;
    put("draw_area(%d,%d,%d,%d)", x1, y1, x2, y2);
}
inline void get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    *x1 = draw_area[0], *y1 = draw_area[1], *x2 = draw_area[2], *y2 = draw_area[3];
}
inline void set_draw_offset(int x, int y) { put("offset(%d,%d)", x, y); }
inline void wide_configure(int w, int o) { put("wide_configure(%d,%d)", w, o); }
inline uint16_t* wide_set_target(int b) {
    put("wide_set_target(%d)", b);
    // There is no wide surface here, so the caller gets null after the request is logged.
    return nullptr;
}
inline void wide_disable_target() { put("wide_disable_target"); }
inline int wide_clear(int b, int y, int h, uint16_t c) {
    put("wide_clear(%d,%d,%d,0x%04X)", b, y, h, c);
    return 1;
}
inline void wide_clear_margins(int b, int y, int h, uint16_t c, int f) {
    put("wide_clear_margins(%d,%d,%d,0x%04X,%d)", b, y, h, c, f);
}
inline int render_wide_display(uint32_t*, int pitch, int b, int y, int h) {
    put("render_wide_display(%d,%d,%d,%d)", pitch, b, y, h);
    // The height alone, unlike the w * h returned by the two render_display functions.
    return h;
}
inline int wide_dump_full(uint32_t*, int cap, int* w, int* h, int b) {
    put("wide_dump_full(%d,%d)", cap, b);
    *w = 1, *h = 1;
    // Reports a 1 x 1 image without writing a pixel; w and h are stored through unchecked and must
    // not be null.
    return 1;
}

// Every slot filled.
inline const GpuBackend table = {
    "recording", init, set_scale, scale, set_texture_filter, texture_filter, set_semi_transparency,
    set_mask_bits, set_texture_window, set_color_modulation, set_precise_triangle,
    set_perspective_triangle, fill_rect, copy_rect, draw_flat_triangle, draw_gouraud_triangle,
    draw_textured_triangle, draw_shaded_textured_triangle, draw_flat_rect, draw_textured_rect,
    draw_textured_rect_scaled, draw_line, draw_shaded_line, render_display, render_display_hires,
    vram_write, vram_read, vram_transfer_in, vram_transfer_out, set_draw_area, get_draw_area,
    set_draw_offset, wide_configure, wide_set_target, wide_disable_target, wide_clear,
    wide_clear_margins, render_wide_display, wide_dump_full,
};

// Makes the recording table current (as a selection would) and empties the log.
// Installs the recording table, with the widescreen layer's hooks set as start-up sets them (the
// GPU core then reports its wide-target calls, which the logs show).
inline void install() {
    ws_register_machine_hooks();
    g_b = &table;
    // Only the log is emptied: log_vram, the VRAM pointer and the draw area keep what an earlier
    // test left in them.
    log.clear();
}

}  // namespace rec
