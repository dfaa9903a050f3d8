// OpenGL renderer: drawing state, the four blend modes, the mask bit kept in stencil bit 0, and
// the untextured primitives (flat and Gouraud triangles, flat rectangles, lines), the VRAM fill
// and the VRAM-to-VRAM copy.
//
// The mask bit lives twice on the card: in the alpha of the scaled target (what the pack pass turns
// into bit 15) and in stencil bit 0, which the stencil test reads to honour mask checking. Flat and
// Gouraud triangles collect in one batch, drawn with one buffer upload and one draw call whenever
// the state it was started with changes or anything else needs the target; lines, fills and
// copies are drawn at once. Every operation is first carried out by the software renderer when
// the pipeline is down (then it ends there) or dual raster is on.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "gpu/gpu_sw_renderer.h"
#include "renderer_gl/gl_backend_ops.h"
#include "renderer_gl/gl_internal.h"

using namespace glr;

namespace {

constexpr int kBatchMax = 8190;
// Semi and mask values of an empty batch: no primitive uses them.
constexpr int kNoState = INT_MIN;

DrawState s_state;
GeoVertex s_flat[kBatchMax];
int s_flat_n = 0;
int s_flat_semi = kNoState;
int s_flat_mask = kNoState;
float s_flat_xmin = 0.0f, s_flat_xmax = 0.0f;  // x extent of the batch, for the wide pass

// A 15-bit colour as the target stores it; alpha is the written mask bit.
void colour_of(uint16_t c, float out[4]) {
    out[0] = float((c & 31) << 3) / 255.0f;
    out[1] = float(((c >> 5) & 31) << 3) / 255.0f;
    out[2] = float(((c >> 10) & 31) << 3) / 255.0f;
    out[3] = s_state.mask_set ? 1.0f : 0.0f;
}

GeoVertex geo_vertex(float x, float y, uint16_t c) {
    float col[4];
    colour_of(c, col);
    return {x, y, col[0], col[1], col[2], col[3]};
}

// One triangle into the flat batch. precise: the vertices may take the precise positions.
void append_flat(const int xs[3], const int ys[3], const uint16_t cols[3], bool precise) {
    flush_tex_batch();
    apply_uploads_if_any();
    const bool use_pc = precise && s_state.pc_valid;
    note_primitive(xs, ys, 3, use_pc);
    const int semi = current_semi();
    if (s_flat_n > 0 && (semi != s_flat_semi || s_state.mask_set != s_flat_mask)) flush_flat_batch();
    if (s_flat_n > kBatchMax - 3) flush_flat_batch();
    s_flat_semi = semi;
    s_flat_mask = s_state.mask_set;
    for (int i = 0; i < 3; ++i) {
        const GeoVertex v = use_pc ? geo_vertex(s_state.pc_x[i], s_state.pc_y[i], cols[i])
                                   : geo_vertex(float(xs[i]), float(ys[i]), cols[i]);
        s_flat_xmin = s_flat_n == 0 ? v.x : std::min(s_flat_xmin, v.x);
        s_flat_xmax = s_flat_n == 0 ? v.x : std::max(s_flat_xmax, v.x);
        s_flat[s_flat_n++] = v;
    }
}

// Lines are drawn as the console steps them: every point of the walk, both end points included,
// as one S x S point each (a GL line would leave out its last pixel and break ties its own way).
void draw_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    flush_tex_batch();
    apply_uploads_if_any();
    const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
    note_primitive(xs, ys, 2, false);
    flush_flat_batch();
    static std::vector<GeoVertex> points;
    points.clear();
    const int dx = std::abs(x0 - x1), dy = std::abs(y0 - y1);
    const int step_x = x0 < x1 ? 1 : -1, step_y = y0 < y1 ? 1 : -1;
    const int n = std::max({dx, dy, 1});
    const int ch0[3] = {c0 & 31, (c0 >> 5) & 31, (c0 >> 10) & 31};
    const int dch[3] = {(c1 & 31) - ch0[0], ((c1 >> 5) & 31) - ch0[1], ((c1 >> 10) & 31) - ch0[2]};
    int x = x0, y = y0, error = dx - dy;
    for (int k = 0;; ++k) {
        const uint16_t c = c0 == c1 ? c0
                                    : uint16_t((ch0[0] + k * dch[0] / n) | (ch0[1] + k * dch[1] / n) << 5 |
                                               (ch0[2] + k * dch[2] / n) << 10);
        points.push_back(geo_vertex(float(x), float(y), c));
        if (x == x1 && y == y1) break;
        const int e2 = 2 * error;
        if (e2 >= -dy) error -= dy, x += step_x;
        if (e2 <= dx) error += dx, y += step_y;
    }
    Pipeline& p = pipe();
    begin_hr_draw();
    apply_blend(current_semi());
    apply_stencil(s_state.mask_set);
    glPointSize(float(p.scale));
    glUseProgram(p.geo.id);
    glBindVertexArray(p.geo_vao);
    glBindBuffer(GL_ARRAY_BUFFER, p.geo_vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(GeoVertex) * points.size()), points.data(), GL_STREAM_DRAW);
    glDrawArrays(GL_POINTS, 0, GLsizei(points.size()));
    if (wide_pass_wanted()) {
        const int lx[2] = {x0, x1};
        if (wide_pass_begin(p.geo, wide_backdrop_gate(lx, 2, true), float(std::min(x0, x1)), float(std::max(x0, x1)),
                            false)) {
            glDrawArrays(GL_POINTS, 0, GLsizei(points.size()));
            wide_pass_end(p.geo);
        }
    }
    end_draw();
}

// The wide part of a whole-width flat rectangle: the full width of the current wide target over
// rows y .. y + h, with the rectangle's colour, blend and stencil.
void draw_wide_span_rect(int y, int h, uint16_t colour) {
    const Pipeline& p = pipe();
    glUseProgram(p.geo.id);
    if (!wide_full_begin(p.geo)) {
        glUseProgram(0);
        return;
    }
    apply_blend(current_semi());
    apply_stencil(s_state.mask_set);
    const float x0 = 0.0f, x1 = float(wide_width()), y0 = float(y), y1 = float(y + h);
    const GeoVertex v[6] = {geo_vertex(x0, y0, colour), geo_vertex(x1, y0, colour), geo_vertex(x0, y1, colour),
                            geo_vertex(x1, y0, colour), geo_vertex(x0, y1, colour), geo_vertex(x1, y1, colour)};
    glBindVertexArray(p.geo_vao);
    glBindBuffer(GL_ARRAY_BUFFER, p.geo_vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    wide_pass_end(p.geo);
    end_draw();
}

// Splits [start, start + n) of a wrapping axis of size `size` where either of two starts wraps;
// returns the number of segments as offsets from the starts.
int wrap_segments(int a, int b, int n, int size, int seg[3][2]) {
    int c1 = size - a, c2 = size - b;
    if (c1 > c2) std::swap(c1, c2);
    const int bounds[4] = {0, std::clamp(c1, 0, n), std::clamp(c2, 0, n), n};
    int m = 0;
    for (int i = 0; i < 3; ++i)
        if (bounds[i + 1] > bounds[i]) seg[m][0] = bounds[i], seg[m][1] = bounds[i + 1], ++m;
    return m;
}

// The blit program's stencil for the pass of texels whose mask bit is set: with checking,
// protected pixels stay and written ones get the bit; without, the bit is always written.
void stencil_for_set_texels() {
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (s_state.mask_check) {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
    } else {
        glStencilFunc(GL_ALWAYS, 1, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

}  // namespace

namespace glr {

DrawState& draw_state() { return s_state; }

void consume_triangle_sets() {
    s_state.pc_valid = 0;
    s_state.pq_valid = 0;
}

void reset_draw_state() {
    s_state.stencil_valid = 1;
    s_flat_n = 0;
    s_flat_semi = s_flat_mask = kNoState;
}

int current_semi() { return s_state.semi_en ? s_state.semi_mode : -1; }

void flush_batches() {
    flush_flat_batch();
    flush_tex_batch();
}

void begin_hr_draw() {
    const Pipeline& p = pipe();
    const int S = p.scale;
    glBindFramebuffer(GL_FRAMEBUFFER, p.hr_fbo);
    glViewport(0, 0, S * 1024, S * 512);
    glEnable(GL_SCISSOR_TEST);
    glScissor(s_state.area_x1 * S, s_state.area_y1 * S, std::max(0, s_state.area_x2 - s_state.area_x1 + 1) * S,
              std::max(0, s_state.area_y2 - s_state.area_y1 + 1) * S);
}

void apply_blend(int semi) {
    if (semi < 0) {
        glDisable(GL_BLEND);
        return;
    }
    glEnable(GL_BLEND);
    // Alpha always takes the source: it carries the written mask bit.
    switch (semi) {
        case 0:  // B/2 + F/2
            glBlendColor(0.5f, 0.5f, 0.5f, 0.5f);
            glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
            break;
        case 1:  // B + F
            glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
            break;
        case 2:  // B - F
            glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
            glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
            break;
        default:  // B + F/4
            glBlendColor(0.25f, 0.25f, 0.25f, 0.25f);
            glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
            break;
    }
}

void apply_stencil(int mask_set) {
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (!s_state.mask_check) {
        glStencilFunc(GL_ALWAYS, mask_set ? 1 : 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    } else {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, mask_set ? GL_INVERT : GL_KEEP);
    }
}

void end_draw() {
    glDisable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void note_primitive(const int* xs, const int* ys, int n, bool widen) {
    count_scene_primitive(false);
    wide_count_prim();
    int x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int i = 1; i < n; ++i) {
        x0 = std::min(x0, xs[i]), x1 = std::max(x1, xs[i]);
        y0 = std::min(y0, ys[i]), y1 = std::max(y1, ys[i]);
    }
    if (widen) ++x1, ++y1;
    x0 = std::max(x0, s_state.area_x1), y0 = std::max(y0, s_state.area_y1);
    x1 = std::min(x1, s_state.area_x2), y1 = std::min(y1, s_state.area_y2);
    const Rect box{std::max(x0, 0), std::max(y0, 0), std::min(x1, 1023), std::min(y1, 511)};
    if (box.x0 <= box.x1 && box.y0 <= box.y1) extend_pack(box);
    note_gpu_drawn();
    record_coherence(COH_DRAW, x0, y0, x1, y1);
}

void flush_flat_batch() {
    if (s_flat_n == 0) return;
    Pipeline& p = pipe();
    const int n = s_flat_n;
    s_flat_n = 0;
    begin_hr_draw();
    apply_blend(s_flat_semi);
    apply_stencil(s_flat_mask);
    glUseProgram(p.geo.id);
    glBindVertexArray(p.geo_vao);
    glBindBuffer(GL_ARRAY_BUFFER, p.geo_vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(GeoVertex)) * n, s_flat, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, n);
    if (wide_pass_begin(p.geo, 0, s_flat_xmin, s_flat_xmax, true)) {
        glDrawArrays(GL_TRIANGLES, 0, n);
        wide_pass_end(p.geo);
    }
    end_draw();
}

void rebuild_stencil() {
    const Pipeline& p = pipe();
    rebuild_stencil_of(p.hr_fbo, p.scale * 1024, p.scale * 512);
    wide_rebuild_stencils();
}

void rebuild_stencil_of(GLuint fbo, int W, int H) {
    const Pipeline& p = pipe();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, p.scratch_fbo);
    glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, W, H);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glStencilMask(0xFF);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 1, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glStencilMask(1);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glUseProgram(p.stencil.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, p.scratch_tex);
    set1i(p.stencil.src, 0);
    glBindVertexArray(p.fullscreen_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    end_draw();
}

// ---- State operations ----

void glb_set_semi_transparency(int enabled, int mode) {
    sw_set_semi_transparency(enabled, mode);
    s_state.semi_en = enabled;
    s_state.semi_mode = mode & 3;
}

void glb_set_mask_bits(int set, int check) {
    sw_set_mask_bits(set, check);
    const bool check_changes = (check != 0) != (s_state.mask_check != 0);
    if (check_changes && pipe().raster_ok) {
        // Pending primitives are drawn under the check they were issued with (batches read the
        // check when drawn, so turning it off must draw them first too).
        flush_batches();
        if (check) {
            // Drawn without checking so far; the stencil must now mirror bit 15.
            apply_uploads_if_any();
            if (!s_state.stencil_valid) rebuild_stencil();
            s_state.stencil_valid = 1;
        }
    }
    s_state.mask_check = check != 0;
    s_state.mask_set = set != 0;
}

void glb_set_texture_window(uint32_t word) {
    sw_set_texture_window(word);
    s_state.tw_mask_x = int(word & 31);
    s_state.tw_mask_y = int((word >> 5) & 31);
    s_state.tw_off_x = int((word >> 10) & 31);
    s_state.tw_off_y = int((word >> 15) & 31);
}

void glb_set_color_modulation(int r, int g, int b, int raw) {
    sw_set_color_modulation(r, g, b, raw);
    s_state.mod_r = r, s_state.mod_g = g, s_state.mod_b = b, s_state.mod_raw = raw;
}

void glb_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2) {
    sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
    s_state.pc_valid = valid != 0;
    if (!valid) return;
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    for (int i = 0; i < 3; ++i) {
        s_state.pc_x[i] = float(xs[i]) / 65536.0f;
        s_state.pc_y[i] = float(ys[i]) / 65536.0f;
    }
}

void glb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    sw_set_perspective_triangle(valid, q0, q1, q2);
    s_state.pq[0] = q0, s_state.pq[1] = q1, s_state.pq[2] = q2;
    s_state.pq_valid = valid && q0 > 0 && q1 > 0 && q2 > 0;
}

void glb_set_draw_area(int x1, int y1, int x2, int y2) {
    sw_set_draw_area(x1, y1, x2, y2);
    if (pipe().raster_ok) flush_batches();
    // Clamped as the software renderer clamps, so both draw inside the same area.
    s_state.area_x1 = std::clamp(x1, 0, 1023), s_state.area_y1 = std::clamp(y1, 0, 511);
    s_state.area_x2 = std::clamp(x2, 0, 1023), s_state.area_y2 = std::clamp(y2, 0, 511);
}

void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2) { sw_get_draw_area(x1, y1, x2, y2); }

void glb_set_draw_offset(int x, int y) {
    if (pipe().raster_ok) flush_batches();
    sw_set_draw_offset(x, y);
}

// ---- Drawing operations ----

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    if (software_first([&] { sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, colour); })) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const uint16_t cols[3] = {colour, colour, colour};
        append_flat(xs, ys, cols, true);
    }
    consume_triangle_sets();
}

void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                               uint16_t c2) {
    if (software_first([&] { sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); })) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const uint16_t cols[3] = {c0, c1, c2};
        append_flat(xs, ys, cols, true);
    }
    consume_triangle_sets();
}

void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    if (!software_first([&] { sw_draw_flat_rect(x, y, w, h, colour); })) return;
    if (w < 1 || h < 1) return;
    const uint16_t cols[3] = {colour, colour, colour};
    const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
    const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
    // A fill across the whole 4:3 span is a backdrop fill: the wide target gets it over its whole
    // width instead of a second pass of the rectangle itself.
    const bool whole_width = wide_whole_width(x, w);
    if (whole_width) {
        flush_flat_batch();
        wide_set_suppress(true);
    }
    append_flat(xa, ya, cols, false);
    append_flat(xb, yb, cols, false);
    if (!whole_width) return;
    flush_flat_batch();
    wide_set_suppress(false);
    draw_wide_span_rect(y, h, colour);
}

void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) {
    if (software_first([&] { sw_draw_line(x0, y0, x1, y1, colour); })) draw_line(x0, y0, colour, x1, y1, colour);
}

void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    if (software_first([&] { sw_draw_shaded_line(x0, y0, c0, x1, y1, c1); })) draw_line(x0, y0, c0, x1, y1, c1);
}

void glb_fill_rect(int x, int y, int w, int h, uint16_t colour) {
    if (!software_first([&] { sw_fill_rect(x, y, w, h, colour); })) return;
    if (w <= 0 || h <= 0) return;
    flush_batches();
    apply_uploads_if_any();
    const Pipeline& p = pipe();
    const int S = p.scale;
    const int xx = x & 1023, yy = y & 511, ww = std::min(w, 1024), hh = std::min(h, 512);
    const int cols[2][2] = {{xx, std::min(xx + ww, 1024)}, {0, xx + ww - 1024}};
    const int rows[2][2] = {{yy, std::min(yy + hh, 512)}, {0, yy + hh - 512}};
    glBindFramebuffer(GL_FRAMEBUFFER, p.hr_fbo);
    glViewport(0, 0, S * 1024, S * 512);
    glEnable(GL_SCISSOR_TEST);
    glStencilMask(0xFF);
    // Stored as every other write stores 5-bit channels (k << 3), so later blending sees the
    // console's values.
    glClearColor(float((colour & 31) << 3) / 255.0f, float(((colour >> 5) & 31) << 3) / 255.0f,
                 float(((colour >> 10) & 31) << 3) / 255.0f, 0.0f);
    glClearStencil(0);
    for (int r = 0; r < (yy + hh > 512 ? 2 : 1); ++r)
        for (int c = 0; c < (xx + ww > 1024 ? 2 : 1); ++c) {
            const Rect piece{cols[c][0], rows[r][0], cols[c][1] - 1, rows[r][1] - 1};
            glScissor(piece.x0 * S, piece.y0 * S, (piece.x1 - piece.x0 + 1) * S, (piece.y1 - piece.y0 + 1) * S);
            glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            extend_pack(piece);
            mark_present_tiles(piece);
        }
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    note_gpu_drawn();
    record_coherence(COH_FILL, xx, yy, xx + ww - 1, yy + hh - 1);
}

void copy_block(int sx, int sy, int dx, int dy, int w, int h);

// The copy wraps at the VRAM edges like the software renderer's (and the console's): the source
// and destination are split where either crosses x = 1024 or y = 512. Every source piece is staged
// before any destination pixel is written.
void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (!software_first([&] { sw_copy_rect(sx, sy, dx, dy, w, h); })) return;
    if (w < 1 || h < 1) return;
    flush_batches();
    apply_uploads_if_any();
    sx &= 1023, sy &= 511, dx &= 1023, dy &= 511;
    w = std::min(w, 1024), h = std::min(h, 512);
    // Rows are copied top to bottom, each read whole before it is written, so a copy moving down
    // over its own source reads rows it has already written: bands as high as the move keep that.
    const int band = dy - sy;
    if (band > 0 && band < h) {
        for (int r = 0; r < h; r += band) copy_block(sx, sy + r, dx, dy + r, w, std::min(band, h - r));
    } else {
        copy_block(sx, sy, dx, dy, w, h);
    }
}

void copy_block(int sx, int sy, int dx, int dy, int w, int h) {
    const Pipeline& p = pipe();
    const int S = p.scale;
    sx &= 1023, sy &= 511, dx &= 1023, dy &= 511;
    int cs[3][2], rs[3][2];
    const int nc = wrap_segments(sx, dx, w, 1024, cs), nr = wrap_segments(sy, dy, h, 512, rs);
    struct Piece {
        Rect src, dst;
    };
    Piece pieces[9];
    int n = 0;
    for (int r = 0; r < nr; ++r)
        for (int c = 0; c < nc; ++c) {
            const int pw = cs[c][1] - cs[c][0], ph = rs[r][1] - rs[r][0];
            const int px = (sx + cs[c][0]) & 1023, py = (sy + rs[r][0]) & 511;
            const int qx = (dx + cs[c][0]) & 1023, qy = (dy + rs[r][0]) & 511;
            pieces[n++] = {{px, py, px + pw - 1, py + ph - 1}, {qx, qy, qx + pw - 1, qy + ph - 1}};
        }

    glBindFramebuffer(GL_READ_FRAMEBUFFER, p.hr_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, p.scratch_fbo);
    for (int i = 0; i < n; ++i) {
        const Rect& s = pieces[i].src;
        glBlitFramebuffer(s.x0 * S, s.y0 * S, (s.x1 + 1) * S, (s.y1 + 1) * S, s.x0 * S, s.y0 * S, (s.x1 + 1) * S,
                          (s.y1 + 1) * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, p.hr_fbo);
    glViewport(0, 0, S * 1024, S * 512);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glUseProgram(p.blit.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, p.scratch_tex);
    set1i(p.blit.src, 0);
    set1i(p.blit.maskset, s_state.mask_set);
    set1f(p.blit.src_div, 1.0f);
    glBindVertexArray(p.blit_vao);
    glBindBuffer(GL_ARRAY_BUFFER, p.blit_vbo);
    for (int i = 0; i < n; ++i) {
        const Rect& s = pieces[i].src;
        const Rect& d = pieces[i].dst;
        glScissor(d.x0 * S, d.y0 * S, (d.x1 - d.x0 + 1) * S, (d.y1 - d.y0 + 1) * S);
        set2f(p.blit.src_off, float(S * (s.x0 - d.x0)), float(S * (s.y0 - d.y0)));
        const float x0 = float(d.x0), y0 = float(d.y0), x1 = float(d.x1 + 1), y1 = float(d.y1 + 1);
        const float v[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
        glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
        apply_stencil(s_state.mask_set);
        set1i(p.blit.stp_pass, 1);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        stencil_for_set_texels();
        set1i(p.blit.stp_pass, 2);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    end_draw();
    for (int i = 0; i < n; ++i) {
        const Rect& s = pieces[i].src;
        const Rect& d = pieces[i].dst;
        extend_pack(d);
        record_coherence(COH_COPY_SRC, s.x0, s.y0, s.x1, s.y1);
        record_coherence(COH_COPY, d.x0, d.y0, d.x1, d.y1);
    }
    note_gpu_drawn();
}

}  // namespace glr
