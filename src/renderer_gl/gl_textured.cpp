// OpenGL renderer: textured triangles and rectangles.
//
// Texels are fetched in the fragment program from the native VRAM words (`raw`), with the
// console's CLUT modes and texture window, so the scaled target only has to be packed back into
// native words where drawing since the last pack overlaps a page or CLUT about to be sampled.
// Texture-coordinate limits computed from each triangle's geometry keep interpolation at the edges
// from reaching one texel too far; a mirrored axis is shifted by one texel so that the sample
// points, which sit just before the pixel centres, floor to the console's stepped values.
//
// Opaque triangles with unchanged state share one batch; each semi-transparent triangle is drawn
// on its own, in passes that split opaque and semi-transparent texels (bit 15) so each gets its
// blend and its stencil treatment.
#include <algorithm>
#include <climits>

#include "gpu/gpu_sw_renderer.h"
#include "renderer_gl/gl_backend_ops.h"
#include "renderer_gl/gl_internal.h"
#include "renderer_gl/gl_tex_limits.h"

using namespace glr;

namespace {

constexpr int kBatchMax = 8190;
constexpr int kNoState = INT_MIN;
// Batch semi value for per-texel dual-source blending.
constexpr int kDualSource = 4;

enum Reason { kSemiArrives, kOpaqueAfterSemi, kMaskChanged, kFilterChanged, kGateChanged, kWindowChanged, kFull };

struct BatchState {
    int semi = kNoState;
    int gate = 0;
    int mask = 0;
    int window[4] = {};
    int filter = 0;
};

TexVertex s_tb[kBatchMax];
int s_tb_n = 0;
BatchState s_tb_state;
float s_tb_xmin = 0.0f, s_tb_xmax = 0.0f;  // x extent of the batch, for the wide pass
uint64_t s_batch_reason[7] = {};
uint64_t s_batch_total = 0;
uint64_t s_tex_scene_prims = 0;

// One textured triangle as the batch takes it.
struct TexTri {
    int x[3], y[3];
    int u[3], v[3];
    float col[3][3];  // per-vertex 5-bit modulation channels (16 is neutral)
    int raw;
    uint16_t clut_x, clut_y, tpage;
    TexLimits lim;
    bool precise;  // the vertices may take the precise positions (triangles, not rectangles)
};

int page_depth(uint16_t tpage) {
    const int d = (tpage >> 7) & 3;
    return d == 3 ? 2 : d;
}

bool overlaps(const Rect& a, int x0, int y0, int x1, int y1) {
    return a.x0 < x1 + 1 && a.x1 >= x0 && a.y0 < y1 + 1 && a.y1 >= y0;
}

// Packs the drawing since the last pack first when it overlaps the texels or CLUT to be sampled.
void pack_texture_source(const TexTri& t) {
    Rect pk;
    if (!pack_pending(&pk)) return;
    const int depth = page_depth(t.tpage);
    const int px = (t.tpage & 15) * 64, py = ((t.tpage >> 4) & 1) * 256;
    static constexpr int kPageWidth[3] = {64, 128, 256};
    bool hit = overlaps(pk, px, py, px + kPageWidth[depth] - 1, py + 255);
    if (depth < 2) hit = hit || overlaps(pk, t.clut_x, t.clut_y, t.clut_x + (depth == 0 ? 15 : 255), t.clut_y);
    if (hit) {
        flush_batches();
        run_pack();
    }
}

void draw_passes(int n, int semi, int mask) {
    const Pipeline& p = pipe();
    DrawState& ds = draw_state();
    auto draw = [&](int semipass) {
        set1i(p.tex.semipass, semipass);
        glDrawArrays(GL_TRIANGLES, 0, n);
    };
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (semi < 0) {
        glDisable(GL_BLEND);
        apply_stencil(mask);
        draw(0);
        if (ds.mask_check) {
            // Texels carrying bit 15 mark the stencil too.
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            glStencilFunc(GL_EQUAL, 0, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
            draw(2);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        } else if (!mask) {
            ds.stencil_valid = 0;  // bit 15 from texels is not in the stencil
        }
    } else if (semi < kDualSource) {
        glDisable(GL_BLEND);
        apply_stencil(mask);
        draw(1);
        apply_blend(semi);
        if (ds.mask_check) {
            glStencilFunc(GL_EQUAL, 0, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
        } else {
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        }
        draw(2);
    } else {
        glEnable(GL_BLEND);
        glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        if (mask) {
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        } else {
            glDisable(GL_STENCIL_TEST);
        }
        draw(0);
        if (!mask) ds.stencil_valid = 0;
    }
}

void flush_for(Reason r) {
    ++s_batch_reason[r];
    flush_tex_batch();
}

void draw_tex_triangle(const TexTri& t) {
    DrawState& ds = draw_state();
    ++s_tex_scene_prims;
    apply_uploads_if_any();
    pack_texture_source(t);
    const bool use_pc = t.precise && ds.pc_valid;
    note_primitive(t.x, t.y, 3, use_pc);
    flush_flat_batch();

    const int gate = wide_backdrop_gate(t.x, 3, false);
    const int window[4] = {ds.tw_mask_x, ds.tw_mask_y, ds.tw_off_x, ds.tw_off_y};
    const int filter = pipe().tex_filter;
    const int semi_prim = current_semi();
    int semi = -1;
    if (semi_prim < 0) {
        const BatchState& b = s_tb_state;
        if (s_tb_n == 0) {
        } else if (b.semi != -1) {
            flush_for(kOpaqueAfterSemi);
        } else if (b.mask != ds.mask_set) {
            flush_for(kMaskChanged);
        } else if (b.filter != filter) {
            flush_for(kFilterChanged);
        } else if (b.gate != gate) {
            flush_for(kGateChanged);
        } else if (!std::equal(window, window + 4, b.window)) {
            flush_for(kWindowChanged);
        } else if (s_tb_n > kBatchMax - 3) {
            flush_for(kFull);
        }
    } else {
        semi = (ds.mask_check || semi_prim == 2) ? semi_prim : kDualSource;
        if (s_tb_n > 0) flush_for(kSemiArrives);
    }
    if (s_tb_n == 0) {
        s_tb_state.semi = semi;
        s_tb_state.gate = gate;
        s_tb_state.mask = ds.mask_set;
        std::copy(window, window + 4, s_tb_state.window);
        s_tb_state.filter = filter;
    }

    const float page_x = float((t.tpage & 15) * 64), page_y = float(((t.tpage >> 4) & 1) * 256);
    for (int i = 0; i < 3; ++i) {
        TexVertex& v = s_tb[s_tb_n++];
        v.x = use_pc ? ds.pc_x[i] : float(t.x[i]);
        v.y = use_pc ? ds.pc_y[i] : float(t.y[i]);
        v.u = float(t.lim.u[i]);
        v.v = float(t.lim.v[i]);
        v.r = t.col[i][0], v.g = t.col[i][1], v.b = t.col[i][2], v.a = 1.0f;
        v.page_x = page_x, v.page_y = page_y;
        v.clut_x = float(t.clut_x), v.clut_y = float(t.clut_y);
        v.depth = float(page_depth(t.tpage));
        v.raw = float(t.raw ? 1 : 0);
        v.u_min = float(t.lim.u_min), v.v_min = float(t.lim.v_min);
        v.u_max = float(t.lim.u_max), v.v_max = float(t.lim.v_max);
        v.semi = float(semi_prim < 0 ? 0 : semi_prim + 1);
        v.q = t.precise && ds.pq_valid ? ds.pq[i] : 0.0f;
        s_tb_xmin = s_tb_n == 1 ? v.x : std::min(s_tb_xmin, v.x);
        s_tb_xmax = s_tb_n == 1 ? v.x : std::max(s_tb_xmax, v.x);
    }
    if (semi_prim >= 0) flush_tex_batch();
}

void set_modulation_colour(TexTri& t) {
    const DrawState& ds = draw_state();
    for (auto& c : t.col) c[0] = float(ds.mod_r >> 3), c[1] = float(ds.mod_g >> 3), c[2] = float(ds.mod_b >> 3);
    t.raw = ds.mod_raw;
}

// A rectangle as two triangles sharing its texture limits.
void draw_tex_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x, uint16_t clut_y,
                   uint16_t tpage) {
    TexTri t{};
    set_modulation_colour(t);
    t.clut_x = clut_x, t.clut_y = clut_y, t.tpage = tpage;
    t.precise = false;
    const RectLimits rl = rect_tex_limits(u0, v0, u1, v1);
    const int xs[2][3] = {{x, x + w, x}, {x + w, x, x + w}}, ys[2][3] = {{y, y, y + h}, {y, y + h, y + h}};
    const int us[2][3] = {{rl.u0, rl.u1, rl.u0}, {rl.u1, rl.u0, rl.u1}};
    const int vs[2][3] = {{rl.v0, rl.v0, rl.v1}, {rl.v0, rl.v1, rl.v1}};
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < 3; ++i) {
            t.x[i] = xs[k][i], t.y[i] = ys[k][i];
            t.lim.u[i] = us[k][i], t.lim.v[i] = vs[k][i];
        }
        t.lim.u_min = rl.u_min, t.lim.u_max = rl.u_max, t.lim.v_min = rl.v_min, t.lim.v_max = rl.v_max;
        draw_tex_triangle(t);
    }
}

}  // namespace

namespace glr {

void reset_tex_batch() {
    s_tb_n = 0;
    s_tb_state = BatchState{};
}

uint64_t tex_scene_prims() { return s_tex_scene_prims; }

void batch_diag(uint64_t out[8]) {
    out[0] = s_batch_total;
    std::copy(s_batch_reason, s_batch_reason + 7, out + 1);
}

void flush_tex_batch() {
    if (s_tb_n == 0) return;
    const Pipeline& p = pipe();
    const int n = s_tb_n;
    s_tb_n = 0;
    ++s_batch_total;
    const BatchState& b = s_tb_state;
    begin_hr_draw();
    glUseProgram(p.tex.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, p.raw_tex);
    set1i(p.tex.vram, 0);
    set4i(p.tex.twin, b.window[0], b.window[1], b.window[2], b.window[3]);
    set1i(p.tex.maskset, b.mask);
    set1i(p.tex.filter, b.filter);
    set1i(p.tex.semimode, std::max(b.semi, 0));
    glBindVertexArray(p.tex_vao);
    glBindBuffer(GL_ARRAY_BUFFER, p.tex_vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(TexVertex)) * n, s_tb, GL_STREAM_DRAW);
    draw_passes(n, b.semi, b.mask);
    if (wide_pass_begin(p.tex, b.gate, s_tb_xmin, s_tb_xmax, false)) {
        draw_passes(n, b.semi, b.mask);
        wide_pass_end(p.tex);
    }
    end_draw();
}

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t tpage) {
    if (software_first([&] { sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, tpage); })) {
        TexTri t{{x0, x1, x2}, {y0, y1, y2}, {u0, u1, u2}, {v0, v1, v2}, {}, 0, clut_x, clut_y, tpage, {}, true};
        set_modulation_colour(t);
        t.lim = triangle_tex_limits(t.x, t.y, t.u, t.v);
        draw_tex_triangle(t);
    }
    consume_triangle_sets();
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t tpage, int raw) {
    if (software_first([&] {
            sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                             clut_y, tpage, raw);
        })) {
        TexTri t{{x0, x1, x2}, {y0, y1, y2}, {u0, u1, u2}, {v0, v1, v2}, {}, raw, clut_x, clut_y, tpage, {}, true};
        const uint32_t c[3] = {c0, c1, c2};
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) t.col[i][k] = float((c[i] >> (8 * k + 3)) & 0x1F);
        t.lim = triangle_tex_limits(t.x, t.y, t.u, t.v);
        draw_tex_triangle(t);
    }
    consume_triangle_sets();
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t tpage) {
    if (!software_first([&] { sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, tpage); })) return;
    if (w < 1 || h < 1) return;
    draw_tex_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, tpage);
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t tpage) {
    if (!software_first([&] { sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage); }))
        return;
    if (w < 1 || h < 1) return;
    draw_tex_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage);
}

}  // namespace glr
