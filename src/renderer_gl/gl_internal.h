// What the OpenGL renderer's source files share (not for other modules): the pipeline objects
// made at context creation, the drawing state, and the entry points each file offers the others.
//
// The renderer keeps a scaled copy of the console's 1024 x 512 VRAM on the card (`hr`, RGBA8
// with a depth-stencil renderbuffer whose stencil bit 0 mirrors the mask bit) and the native
// 16-bit words beside it (`raw`, R16UI), which textured drawing samples. Row 0 of every
// VRAM-oriented target is VRAM row 0. Everything runs on the main thread.
#pragma once
#include <SDL2/SDL.h>
#include <glad/gl.h>

#include <cstdint>

namespace glr {

// ---- Programs (built in gl_pipeline.cpp from the sources in gl_shaders.cpp) ----

// Uniform locations are looked up once after linking; -1 (absent) makes the setters skip them.
struct PresentProgram {
    GLuint id = 0;
    GLint tex = -1, uv_rect = -1, sharp = -1, tex_size = -1, sharp_scale = -1;
    GLint scanline = -1, scanline_strength = -1, scanline_lines = -1, scanline_scale = -1;
};
struct BlendProgram {
    GLuint id = 0;
    GLint prev = -1, curr = -1, alpha = -1, blend_mode = -1, uv_rect = -1;
    GLint scanline = -1, scanline_strength = -1, scanline_lines = -1, scanline_scale = -1;
};
// The geometry and textured programs share the vertex x mapping and its uniforms.
struct DrawProgram {
    GLuint id = 0;
    GLint shift = -1, xoff = -1, xhalf = -1, xscale = -1, xcenter = -1;
    GLint vram = -1, twin = -1, maskset = -1, filter = -1, semipass = -1, semimode = -1;  // textured only
};
struct BlitProgram {
    GLuint id = 0;
    GLint shift = -1, src = -1, src_div = -1, src_off = -1, stp_pass = -1, maskset = -1;
};
struct PackProgram {
    GLuint id = 0;
    GLint hr = -1, scale = -1;
};
struct StencilProgram {
    GLuint id = 0;
    GLint src = -1;
};

// Vertex layouts of the streaming buffers (all floats).
struct GeoVertex {
    float x, y;
    float r, g, b, a;
};
static_assert(sizeof(GeoVertex) == 24);
struct TexVertex {
    float x, y;
    float u, v;
    float r, g, b, a;
    float page_x, page_y;
    float clut_x, clut_y;
    float depth;  // 0 4-bit, 1 8-bit, 2 15-bit
    float raw;    // 1: no colour modulation
    float u_min, v_min, u_max, v_max;
    float semi;  // 0 opaque, 1..4 semi mode + 1
    float q;     // perspective weight, 0 affine
};
static_assert(sizeof(TexVertex) == 80);

// Everything gl_renderer_init_context builds. Names are GL object names (0 = none).
struct Pipeline {
    SDL_Window* window = nullptr;
    SDL_GLContext ctx = nullptr;
    int raster_ok = 0;       // the whole pipeline is up; else every operation is the software one
    int cpu_auth_dual = 0;   // dual raster: the software renderer draws everything too
    int scale = 1;           // S, copied from the request at context creation
    int req_scale = 1;
    int tex_filter = 0;      // 1 bilinear
    int swap_interval = 1;
    uint16_t* vram = nullptr;  // the GPU core's CPU-side VRAM
    float shift = 0.484375f;   // 0.5 / S - 1/64

    GLuint hr_tex = 0, hr_rb = 0, hr_fbo = 0;
    GLuint raw_tex = 0, raw_fbo = 0;
    GLuint scratch_tex = 0, scratch_fbo = 0;
    GLuint up_tex = 0;
    GLuint present_tex = 0;
    int present_w = 0, present_h = 0;  // size of the CPU-frame texture's storage
    GLuint interp_tex[3] = {};
    uint8_t* conv = nullptr;  // 1024 x 512 x 4 conversion buffer for uploads

    GLuint geo_vao = 0, geo_vbo = 0, tex_vao = 0, tex_vbo = 0, blit_vao = 0, blit_vbo = 0;
    GLuint present_vao = 0, fullscreen_vao = 0;  // attribute-less full-screen triangles

    PresentProgram present;
    BlendProgram blend;
    DrawProgram geo, tex;
    BlitProgram blit;
    PackProgram pack;
    StencilProgram stencil;
};
Pipeline& pipe();

// Context and pipeline both up: what the present and diagnostic paths require.
inline bool live() { return pipe().ctx && pipe().raster_ok; }

// Uniform setters that skip absent uniforms.
inline void set1i(GLint loc, int v) { if (loc >= 0) glUniform1i(loc, v); }
inline void set1f(GLint loc, float v) { if (loc >= 0) glUniform1f(loc, v); }
inline void set2f(GLint loc, float a, float b) { if (loc >= 0) glUniform2f(loc, a, b); }
inline void set4f(GLint loc, float a, float b, float c, float d) { if (loc >= 0) glUniform4f(loc, a, b, c, d); }
inline void set4i(GLint loc, int a, int b, int c, int d) { if (loc >= 0) glUniform4i(loc, a, b, c, d); }

// Inclusive VRAM rectangle.
struct Rect {
    int x0, y0, x1, y1;
};

// Texture (nearest, clamped; storage when w and h are positive) and framebuffer (0 when
// incomplete) makers of gl_pipeline.cpp.
GLuint make_texture(GLenum internal, int w, int h, GLenum format, GLenum type);
GLuint make_framebuffer(GLuint tex, GLuint rb);

// ---- Shaders (gl_shaders.cpp) ----
namespace shader {
extern const char* const kFullscreenPresentVs;  // present and blend programs
extern const char* const kPresentFs;
extern const char* const kBlendFs;
extern const char* const kGeoVs;
extern const char* const kGeoFs;
extern const char* const kTexVs;
extern const char* const kTexFs;
extern const char* const kBlitVs;
extern const char* const kBlitFs;
extern const char* const kFullscreenVs;  // pack and stencil programs
extern const char* const kPackFs;
extern const char* const kStencilFs;
}  // namespace shader

// ---- Drawing state and untextured drawing (gl_draw.cpp) ----
struct DrawState {
    int semi_en = 0, semi_mode = 0;
    int mask_set = 0, mask_check = 0;
    int tw_mask_x = 0, tw_mask_y = 0, tw_off_x = 0, tw_off_y = 0;
    int mod_r = 128, mod_g = 128, mod_b = 128, mod_raw = 0;
    int area_x1 = 0, area_y1 = 0, area_x2 = 1023, area_y2 = 511;
    int pc_valid = 0;
    float pc_x[3] = {}, pc_y[3] = {};
    int pq_valid = 0;
    float pq[3] = {};
    int stencil_valid = 1;
};
DrawState& draw_state();
// Runs the software twin when it owns (pipeline down) or mirrors (dual raster) drawing; false when
// the pipeline is down and the operation ends there.
template <class F>
bool software_first(F&& sw) {
    const Pipeline& p = pipe();
    if (p.cpu_auth_dual || !p.raster_ok) sw();
    return p.raster_ok != 0;
}
// The precise and perspective vertex sets belong to one triangle operation.
void consume_triangle_sets();
void reset_draw_state();
// The semi mode of the next primitive: 0..3, or -1 when opaque.
int current_semi();
// Both pending batches drawn (flat here, textured in gl_textured.cpp).
void flush_batches();
void flush_flat_batch();
// Binds the scaled target with the drawing-area scissor.
void begin_hr_draw();
// Blending and stencil for a semi mode (-1 opaque) and a mask-set value under the current check.
void apply_blend(int semi);
void apply_stencil(int mask_set);
// Back to the neutral state after a draw: blending, stencil and scissor off, nothing bound.
void end_draw();
// Bounding-box bookkeeping of one drawn triangle or line (scene count, pack, dirty, event).
void note_primitive(const int* xs, const int* ys, int n, bool widen);
// Rebuilds stencil bit 0 of the scaled target from the mask bits it holds; _of: of any
// VRAM-oriented target of W x H pixels (at most the scaled VRAM's size).
void rebuild_stencil();
void rebuild_stencil_of(GLuint fbo, int W, int H);

// ---- Textured drawing (gl_textured.cpp) ----
void flush_tex_batch();
void reset_tex_batch();
uint64_t tex_scene_prims();
void batch_diag(uint64_t out[8]);

// ---- Coherence of the two VRAM copies (gl_coherence.cpp) ----
// The card now holds drawing the CPU array has not seen (nothing in dual-raster mode).
void note_gpu_drawn();
void extend_pack(const Rect& r);
bool pack_pending(Rect* r);
void run_pack();
void apply_uploads();
void apply_uploads_if_any();
void queue_rect(int x0, int y0, int x1, int y1);
void queue_transfer(int x, int y, int w, int h);
int upload_count(Rect* bbox);
void make_cpu_current();
void reset_coherence();  // context creation: the whole VRAM queued, nothing pending
void forget_depth24();   // shutdown

// ---- Presentation, swap and held frames (gl_present.cpp) ----
enum PresentPath { kPathNone = -1, kPathVram = 0, kPathWide = 1, kPathCpu = 2, kPathBlank = 3, kPathBlended = 4 };
struct Viewport {
    int x, y, w, h;
};
void drawable_size(int* W, int* H);
// The picture's place in a W x H drawable at 4:3 (force_4_3) or the display aspect; *boxed when it
// does not cover the whole drawable.
Viewport fitted(bool force_4_3, int W, int H, bool* boxed);
void clear_black();
// The bezel over the whole drawable, when one is loaded.
void draw_bezel_if_loaded(int W, int H);
// The scanline uniforms of the present and blend programs.
void set_scanlines(GLint on, GLint strength, GLint lines_loc, GLint scale, int lines, int src_h, int vp_h);
// OSD images, a pending screenshot, then the swap; latency_marks brackets the swap with the
// latency ring's swap marks (callers that bracket more than the swap pass false).
void swap_with_osd(bool latency_marks = true);
// The held frame becomes the native rectangle (x, y, w, h) of `src_fbo`, a VRAM-oriented target at
// the internal scale (kind 2).
void hold_native_rect(GLuint src_fbo, int x, int y, int w, int h, bool force_4_3, bool linear);
void mark_present_tiles(const Rect& r);
void mark_all_present_tiles();
void reset_present_state();  // context creation
void forget_present();        // shutdown: held frame and texture sizes
// Fits a picture of aspect num:den into a W x H drawable; 1 when it does not cover it all.
bool fit_viewport(int W, int H, int num, int den, int* x, int* y, int* w, int* h);
int forced_presents();  // presents that may not be skipped

// ---- Temporal blending (gl_interp.cpp) ----
// Blending is configured, accepted and not suspended, and a context exists.
bool interp_active();
// Forgets the captures and the schedule.
void interp_reset();
// Captures the native rectangle (x, y, w, h) of `src_fbo` (VRAM-oriented, internal scale) as the
// newest guest frame.
void interp_capture(GLuint src_fbo, int x, int y, int w, int h, bool linear, bool force_4_3, int path);
// Presents the blends of the interval up to the next guest frame, waiting for each present's time.
void interp_present_interval();
// Shutdown: the textures are gone with the context.
void interp_forget();

// ---- Native-wide targets (gl_wide.cpp) ----
void wide_reset_state();  // context creation and shutdown: no targets, width 0
// A second pass is due: a wide target is current, wide drawing is not suppressed or ablated.
bool wide_pass_wanted();
// Sets up the second pass of a drawing with `prog` bound (gate 0, 1 or 2; the x extent of the
// vertices; flat batches follow the flat-batch fast-skip rule). false when the pass is skipped;
// otherwise draw again and call wide_pass_end.
bool wide_pass_begin(const DrawProgram& prog, int gate, float xmin, float xmax, bool flat);
void wide_pass_end(const DrawProgram& prog);
// The backdrop gate of a textured primitive or a line (x of its vertices).
int wide_backdrop_gate(const int* xs, int n, bool line);
// A flat rectangle from x, w wide covers the current wide target's whole 4:3 span.
bool wide_whole_width(int x, int w);
// Prepares drawing vertices given in wide-target pixels into the current wide target, scissored
// to the whole target; false when not drawn. wide_pass_end restores.
bool wide_full_begin(const DrawProgram& prog);
void wide_set_suppress(bool on);
int wide_width();
void wide_count_prim();
void wide_rebuild_stencils();
// Copies the 4:3 centre from the VRAM target into a slot (fast switch).
void wide_copy_centre(int slot);
// The framebuffer, texture, width and slot of the wide target of base; false when none.
bool wide_present_source(int base, GLuint* fbo, GLuint* tex, int* w, int* slot);
void publish_backdrop_diag();

// ---- Diagnostics (gl_diag.cpp) ----
enum CohKind : uint8_t {
    COH_FLUSH = 1, COH_FILL = 2, COH_COPY_SRC = 3, COH_COPY = 4, COH_DRAW = 5, COH_PACK = 6,
    COH_ENSURE = 7, COH_PRESENT = 8, COH_UPLOAD = 9, COH_PEEK = 10, COH_DIFF = 11,
};
void record_coherence(CohKind kind, int x0, int y0, int x1, int y1);
void record_present(int path, int sx, int sy, int sw, int sh, int vx, int vy, int vw, int vh);
void count_scene_primitive(bool textured);
void count_present_skip();
void count_swap();

}  // namespace glr
