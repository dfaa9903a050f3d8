// OpenGL renderer: native-wide render targets. In native widescreen the game keeps drawing its
// 4:3 frame into VRAM while every drawing batch is drawn a second time into a wider target that
// holds the 4:3 frame in the middle and margin columns on both sides, which the widened guest
// geometry fills. Up to four targets exist, one per frame-buffer base x. With the fast switch on
// (the default), batches lying wholly inside the 4:3 span are not drawn twice; the centre is
// copied from the VRAM target once before a wide target is presented or read back. The ablation
// switch takes the wide passes apart for diagnosis.
//
// A wide target is VRAM-oriented like the scaled VRAM target: row 0 is VRAM row 0, and VRAM x =
// base + i lands at target column offset + i. The drawing programs map x through u_xoff and
// u_xhalf, so the same vertices serve both passes.
#include <algorithm>
#include <cmath>

#include "gpu/gpu_render.h"
#include "renderer_gl/gl_backend_ops.h"
#include "renderer_gl/gl_internal.h"
#include "renderer_gl/gpu_gl_renderer.h"
#include "renderer_gl/widescreen.h"
#include "renderer_gl/ws_gpu_hooks.h"
#include "renderer_gl/ws_interp_hooks.h"
#include "renderer_gl/ws_sw_hooks.h"

extern "C" {
// Backdrop diagnostics published once per present (read by the debug server).
uint64_t g_bdg_applied = 0, g_bdg_prims = 0;
int g_bdg_cur = 0, g_bdg_base = 0, g_bdg_w = 0, g_bdg_off = 0;
static int g_bdg_clearx = -999999;
}

namespace {

using namespace glr;

constexpr int kSlots = 4;
// Distance beyond the 4:3 span within which a primitive still counts as backdrop. No game this
// build carries sets it, so a backdrop must lie within the span.
constexpr int kPhaseThreshold = 0;
constexpr int kClearXNone = -999999;

struct Slot {
    GLuint fbo = 0, tex = 0, rb = 0;
    int base = -1;
};

struct Wide {
    int w = 0, off = 0;  // g_wide_w, g_wide_off
    Slot slot[kSlots];
    GLuint cur = 0;  // g_wide_cur
    int cur_base = 0;
    int fast = 1;
    int ablate = 0;
    bool suppress = false;
    uint64_t bdg_applied = 0, bdg_prims = 0;
    int clearx = kClearXNone;
};
Wide s_wide;

int inner() { return s_wide.w - 2 * s_wide.off; }

void delete_slot(Slot& s) {
    if (s.fbo) glDeleteFramebuffers(1, &s.fbo);
    if (s.tex) glDeleteTextures(1, &s.tex);
    if (s.rb) glDeleteRenderbuffers(1, &s.rb);
    s = Slot{};
}

void free_all() {
    if (pipe().ctx)
        for (Slot& s : s_wide.slot) delete_slot(s);
    for (Slot& s : s_wide.slot) s = Slot{};
    s_wide.cur = 0;
}

int find_slot(int base) {
    if (s_wide.w <= 0) return -1;
    for (int i = 0; i < kSlots; ++i)
        if (s_wide.slot[i].fbo && s_wide.slot[i].base == base) return i;
    return -1;
}

// Finds the target of base or creates it in the first free slot; -1 when none can be had.
int find_or_create(int base) {
    const int found = find_slot(base);
    if (found >= 0 || s_wide.w <= 0) return found;
    const int S = pipe().scale;
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = s_wide.slot[i];
        if (s.fbo) continue;
        s.tex = make_texture(GL_RGBA8, S * s_wide.w, S * 512, GL_RGBA, GL_UNSIGNED_BYTE);
        glGenRenderbuffers(1, &s.rb);
        glBindRenderbuffer(GL_RENDERBUFFER, s.rb);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, S * s_wide.w, S * 512);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        s.fbo = make_framebuffer(s.tex, s.rb);
        if (!s.fbo) {
            delete_slot(s);
            return -1;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 0);
        glStencilMask(0xFF);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        s.base = base;
        return i;
    }
    return -1;
}

// Clears columns [x0, x1) of scaled rows y*S .. min((y + h)*S, 512*S) of a target.
void clear_rows(const Slot& s, int y, int h, uint16_t colour, int x0, int x1) {
    const int S = pipe().scale;
    const int r0 = std::max(y, 0) * S, r1 = std::min((y + h) * S, 512 * S);
    if (r1 <= r0 || x1 <= x0) return;
    glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, r0, x1 - x0, r1 - r0);
    glClearColor(float(colour & 31) / 31.0f, float((colour >> 5) & 31) / 31.0f, float((colour >> 10) & 31) / 31.0f,
                 (colour & 0x8000) ? 1.0f : 0.0f);
    glStencilMask(0xFF);
    glClearStencil((colour & 0x8000) ? 1 : 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Backdrop stretching is asked for by the widescreen layer and not switched off for diagnosis.
bool backdrop_stretching() { return ws_nw_backdrop && g_ws_bd_stretch_on; }

bool inside_span(float xmin, float xmax) {
    const int in = inner();
    return in > 0 && std::floor(xmin) >= float(s_wide.cur_base) && std::ceil(xmax) < float(s_wide.cur_base + in);
}

void set_xmap(const DrawProgram& prog, float xoff, float xhalf, float xscale, float xcenter) {
    set1f(prog.xoff, xoff);
    set1f(prog.xhalf, xhalf);
    set1f(prog.xscale, xscale);
    set1f(prog.xcenter, xcenter);
}

// Preparation of every read of a wide target: pending drawing, uploads and the copied centre.
void prepare_read(int slot) {
    flush_batches();
    apply_uploads_if_any();
    wide_copy_centre(slot);
}

void read_rows(const Slot& s, int y0, int rows, uint32_t* dst, int pitch_bytes) {
    const int W = pipe().scale * s_wide.w;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s.fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, pitch_bytes / 4);
    glReadPixels(0, y0, W, rows, GL_BGRA, GL_UNSIGNED_BYTE, dst);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    for (int r = 0; r < rows; ++r) {
        uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(r) * size_t(pitch_bytes));
        for (int i = 0; i < W; ++i) row[i] |= 0xFF000000u;
    }
}

}  // namespace

namespace glr {

void wide_reset_state() {
    // The switches are set before any context exists and survive it.
    const int fast = s_wide.fast, ablate = s_wide.ablate;
    s_wide = Wide{};
    s_wide.fast = fast;
    s_wide.ablate = ablate;
}

bool wide_pass_wanted() { return s_wide.cur != 0 && !s_wide.suppress && s_wide.ablate != 1; }

bool wide_pass_begin(const DrawProgram& prog, int gate, float xmin, float xmax, bool flat) {
    if (!wide_pass_wanted()) return false;
    const bool stretch_off = flat ? !backdrop_stretching() : true;
    if (s_wide.fast && gate == 0 && stretch_off && inside_span(xmin, xmax)) return false;
    const Pipeline& p = pipe();
    const DrawState& ds = draw_state();
    const int S = p.scale;
    if (s_wide.ablate != 3) {
        glBindFramebuffer(GL_FRAMEBUFFER, s_wide.cur);
        glViewport(0, 0, S * s_wide.w, S * 512);
    }
    const int top = std::max(ds.area_y1, 0), bottom = ds.area_y2 >= 512 ? 512 : ds.area_y2 + 1;
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, top * S, S * s_wide.w, std::max(0, bottom - top) * S);
    float scale = 1.0f, centre = 0.0f;
    const int in = inner();
    if (!(gate == 0 || !backdrop_stretching() || s_wide.w <= 0 || in <= 0)) {
        const float s = g_ws_bd_stretch_pct > 0 ? float(g_ws_bd_stretch_pct) / 100.0f : float(s_wide.w) / float(in);
        centre = float(s_wide.cur_base) + float(in) / 2.0f;
        if (gate == 2) {
            scale = -(g_ws_tex_edge_pct > 0 ? float(g_ws_tex_edge_pct) / 100.0f : s);
            ++s_wide.bdg_applied;
        } else {
            scale = s;
            if (s != 1.0f) ++s_wide.bdg_applied;
        }
    }
    set_xmap(prog, float(s_wide.off - s_wide.cur_base), float(s_wide.w) / 2.0f, scale, centre);
    if (s_wide.ablate == 2) {
        wide_pass_end(prog);
        return false;
    }
    return true;
}

void wide_pass_end(const DrawProgram& prog) {
    set_xmap(prog, 0.0f, 512.0f, 1.0f, 0.0f);
    if (s_wide.ablate != 3) {
        const int S = pipe().scale;
        glBindFramebuffer(GL_FRAMEBUFFER, pipe().hr_fbo);
        glViewport(0, 0, S * 1024, S * 512);
    }
}

int wide_backdrop_gate(const int* xs, int n, bool line) {
    if (!backdrop_stretching() || s_wide.w < 1) return 0;
    if (line && gpu_ws_nw_flat_backdrop_enabled()) return 1;
    if (gpu_ws_nw_phase_backdrop_enabled()) return psx_ws_prim_in_backdrop();
    const int in = inner();
    if (in <= 0 || psx_ws_prim_is_tagged()) return 0;
    for (int i = 0; i < n; ++i)
        if (xs[i] < s_wide.cur_base - kPhaseThreshold || xs[i] > s_wide.cur_base + in + kPhaseThreshold) return 0;
    return 1;
}

bool wide_whole_width(int x, int w) {
    const int in = inner();
    return s_wide.cur != 0 && in > 0 && x <= s_wide.cur_base && x + w - s_wide.cur_base >= in;
}

void wide_set_suppress(bool on) { s_wide.suppress = on; }

bool wide_full_begin(const DrawProgram& prog) {
    if (s_wide.cur == 0 || s_wide.ablate == 1) return false;
    const int S = pipe().scale;
    glBindFramebuffer(GL_FRAMEBUFFER, s_wide.cur);
    glViewport(0, 0, S * s_wide.w, S * 512);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, S * s_wide.w, S * 512);
    set_xmap(prog, 0.0f, float(s_wide.w) / 2.0f, 1.0f, 0.0f);
    return true;
}

int wide_width() { return s_wide.w; }

void wide_count_prim() { ++s_wide.bdg_prims; }

void wide_rebuild_stencils() {
    const int S = pipe().scale;
    for (const Slot& s : s_wide.slot)
        if (s.fbo) rebuild_stencil_of(s.fbo, S * s_wide.w, S * 512);
}

void wide_copy_centre(int slot) {
    const int in = inner();
    if (!s_wide.fast || s_wide.w <= 0 || in <= 0 || slot < 0) return;
    const Slot& s = s_wide.slot[slot];
    const int S = pipe().scale;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, pipe().hr_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.fbo);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(s.base * S, 0, (s.base + in) * S, 512 * S, s_wide.off * S, 0, (s_wide.off + in) * S, 512 * S,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

bool wide_present_source(int base, GLuint* fbo, GLuint* tex, int* w, int* slot) {
    const int i = find_slot(base);
    if (i < 0) return false;
    *fbo = s_wide.slot[i].fbo;
    *tex = s_wide.slot[i].tex;
    *w = s_wide.w;
    *slot = i;
    return true;
}

void publish_backdrop_diag() {
    g_bdg_applied = s_wide.bdg_applied;
    g_bdg_prims = s_wide.bdg_prims;
    s_wide.bdg_applied = s_wide.bdg_prims = 0;
    g_bdg_clearx = s_wide.clearx;
    s_wide.clearx = kClearXNone;
    g_bdg_cur = s_wide.cur != 0;
    g_bdg_base = s_wide.cur_base;
    g_bdg_w = s_wide.w;
    g_bdg_off = s_wide.off;
    psx_ws_dbg_gate_frame_snapshot();
}

// ---- Backend slots 32 to 38 ----

void glb_wide_configure(int width, int offset) {
    if (!pipe().raster_ok) return;
    flush_batches();
    if (width <= 0) {
        free_all();
        s_wide.w = s_wide.off = 0;
        return;
    }
    if (width != s_wide.w) free_all();
    s_wide.w = width;
    s_wide.off = offset;
}

uint16_t* glb_wide_set_target(int base) {
    if (!pipe().raster_ok) {
        s_wide.cur = 0;
        return nullptr;
    }
    flush_batches();
    const int i = find_or_create(base);
    s_wide.cur_base = base;
    s_wide.cur = i >= 0 ? s_wide.slot[i].fbo : 0;
    // The surface lives on the card: there is no CPU surface to hand out.
    return nullptr;
}

void glb_wide_disable_target() {
    if (pipe().raster_ok) flush_batches();
    s_wide.cur = 0;
}

int glb_wide_clear(int base, int y, int h, uint16_t colour) {
    if (!pipe().raster_ok || s_wide.ablate == 1) return 0;
    flush_batches();
    const int i = find_or_create(base);
    if (i < 0) return 0;
    clear_rows(s_wide.slot[i], y, h, colour, 0, pipe().scale * s_wide.w);
    return 1;
}

void glb_wide_clear_margins(int base, int y, int h, uint16_t colour, int flags) {
    if (!pipe().raster_ok || s_wide.ablate == 1 || s_wide.off <= 0 || 2 * s_wide.off >= s_wide.w) return;
    flush_batches();
    const int i = find_or_create(base);
    if (i < 0) return;
    const int S = pipe().scale, m = S * s_wide.off, W = S * s_wide.w;
    if (flags & 1) clear_rows(s_wide.slot[i], y, h, colour, 0, m);
    if (flags & 2) clear_rows(s_wide.slot[i], y, h, colour, W - m, W);
}

int glb_render_wide_display(uint32_t* dst, int pitch_bytes, int base, int y, int h) {
    if (!live() || s_wide.w <= 0 || !dst) return 0;
    const int i = find_slot(base);
    if (i < 0) return 0;
    prepare_read(i);
    glFinish();
    const int S = pipe().scale;
    const int y0 = std::max(y * S, 0), rows = std::min(h * S, 512 * S - y0);
    if (rows <= 0) return 0;
    read_rows(s_wide.slot[i], y0, rows, dst, pitch_bytes);
    return S * s_wide.w * rows;
}

int glb_wide_dump_full(uint32_t* dst, int max_pixels, int* out_w, int* out_h, int base) {
    if (!live() || s_wide.w <= 0 || !dst) return 0;
    const int i = find_slot(base);
    if (i < 0) return 0;
    const int S = pipe().scale, W = S * s_wide.w;
    int rows = 512 * S;
    if (max_pixels > 0 && max_pixels < W * rows) rows = max_pixels / W;
    if (rows < 1) return 0;
    prepare_read(i);
    glFinish();
    read_rows(s_wide.slot[i], 0, rows, dst, W * 4);
    if (out_w) *out_w = W;
    if (out_h) *out_h = rows;
    return W * rows;
}

}  // namespace glr

extern "C" {

void gl_renderer_set_wide_fast(int on) { s_wide.fast = on != 0; }
int gl_renderer_get_wide_fast(void) { return s_wide.fast; }

int gl_renderer_set_ws_ablate(int mode) {
    s_wide.ablate = (mode >= 0 && mode <= 3) ? mode : 0;
    return 0;
}
int gl_renderer_get_ws_ablate(void) { return s_wide.ablate; }

}  // extern "C"
