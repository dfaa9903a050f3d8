// OpenGL renderer: the context on the SDL window, the entry points, the seven programs, the render
// targets and vertex buffers, the internal scale, the swap interval and shutdown.
//
// Entry points come from the loader generated for OpenGL 3.3 core, resolved through
// SDL_GL_GetProcAddress; the renderer then checks every function it needs, so a driver missing one
// ends in the software fallback instead of a call through a null pointer. Any failure after the
// context exists deletes it and leaves the backend in software behaviour; nothing is retried.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "gpu/gpu_sw_renderer.h"
#include "renderer_gl/gl_internal.h"
#include "renderer_gl/gpu_gl_renderer.h"

namespace glr {

// The instance is built on the first call and lives for the rest of the process. Context creation
// does not replace it, so settings stored earlier, such as req_scale and swap_interval, are still
// there when the pipeline is built.
Pipeline& pipe() {
    static Pipeline p;
    return p;
}

// With w or h at 0 the result is a name with its sampling state but no storage, which the user of
// the texture allocates later, as allocate_captures does. Nearest minification matters even then:
// GL's default expects mipmaps, and a texture with only level 0 would be incomplete. The active
// unit's 2D binding ends at 0.
GLuint make_texture(GLenum internal, int w, int h, GLenum format, GLenum type) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Passing no pixels leaves the contents undefined, so a texture has to be written or cleared
    // before anything depends on what it holds.
    if (w > 0 && h > 0) glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal), w, h, 0, format, type, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// 0 when incomplete (after printing the status).
GLuint make_framebuffer(GLuint tex, GLuint rb) {
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    // rb is optional. Only the scaled VRAM target passes one; the raw and scratch targets pass 0
    // and therefore have no stencil.
    if (rb) glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
    // The check concerns the framebuffer bound at this moment, so it has to come before the
    // unbind. The unbind then happens on both outcomes.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("vantrelix: GL FBO incomplete (0x%X)\n", unsigned(status));
        glDeleteFramebuffers(1, &fbo);
        return 0;
    }
    return fbo;
}

}  // namespace glr

using namespace glr;

namespace {

constexpr int kLogMax = 1024;

// The functions the pipeline needs beyond GL 1.1; a driver without any of them is not used.
bool required_entry_points_present() {
    // The glad_ names are function pointer variables, so listing them calls nothing. The loader
    // leaves a pointer null when the driver does not offer that function. A renderer change that
    // uses a further GL function should add it here, or its absence goes unnoticed until the call.
    const void* const required[] = {
        (void*)glad_glCreateShader, (void*)glad_glShaderSource, (void*)glad_glCompileShader,
        (void*)glad_glGetShaderiv, (void*)glad_glGetShaderInfoLog, (void*)glad_glDeleteShader,
        (void*)glad_glCreateProgram, (void*)glad_glAttachShader, (void*)glad_glLinkProgram,
        (void*)glad_glGetProgramiv, (void*)glad_glGetProgramInfoLog, (void*)glad_glUseProgram,
        (void*)glad_glGetUniformLocation, (void*)glad_glUniform1i, (void*)glad_glUniform1f,
        (void*)glad_glUniform2i, (void*)glad_glUniform4i, (void*)glad_glUniform2f, (void*)glad_glUniform4f,
        (void*)glad_glBlendColor, (void*)glad_glBlendFuncSeparate, (void*)glad_glBlendEquationSeparate,
        (void*)glad_glGenVertexArrays, (void*)glad_glBindVertexArray, (void*)glad_glActiveTexture,
        (void*)glad_glGenBuffers, (void*)glad_glBindBuffer, (void*)glad_glBufferData,
        (void*)glad_glVertexAttribPointer, (void*)glad_glEnableVertexAttribArray,
        (void*)glad_glBindFragDataLocationIndexed, (void*)glad_glGenFramebuffers,
        (void*)glad_glBindFramebuffer, (void*)glad_glDeleteFramebuffers, (void*)glad_glFramebufferTexture2D,
        (void*)glad_glCheckFramebufferStatus, (void*)glad_glBlitFramebuffer, (void*)glad_glGenRenderbuffers,
        (void*)glad_glDeleteRenderbuffers, (void*)glad_glBindRenderbuffer, (void*)glad_glRenderbufferStorage,
        (void*)glad_glFramebufferRenderbuffer,
        // GL 1.1: textures, viewport, scissor, stencil, clear, draw, read-back, pixel store.
        (void*)glad_glGenTextures, (void*)glad_glBindTexture, (void*)glad_glTexImage2D,
        (void*)glad_glTexSubImage2D, (void*)glad_glTexParameteri, (void*)glad_glViewport,
        (void*)glad_glScissor, (void*)glad_glStencilFunc, (void*)glad_glStencilOp, (void*)glad_glStencilMask,
        (void*)glad_glClear, (void*)glad_glClearColor, (void*)glad_glDrawArrays, (void*)glad_glReadPixels,
        (void*)glad_glPixelStorei, (void*)glad_glEnable, (void*)glad_glDisable, (void*)glad_glGetString,
        (void*)glad_glColorMask, (void*)glad_glFinish, (void*)glad_glCopyTexSubImage2D,
        (void*)glad_glBufferSubData, (void*)glad_glPointSize, (void*)glad_glClearBufferuiv, (void*)glad_glDeleteTextures,
    };
    for (const void* f : required)
        if (!f) return false;
    return true;
}

// Returns a shader object owned by the caller, or 0 after printing the driver's log. A failed
// shader is deleted here, so the caller has nothing to release.
GLuint compile(GLenum kind, const char* source) {
    const GLuint sh = glCreateShader(kind);
    glShaderSource(sh, 1, &source, nullptr);
    glCompileShader(sh);
    GLint ok = 0;
    glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // Zero-filled so that the print below gets a valid empty string even if the driver writes
        // no log. GL cuts longer logs to fit kLogMax, terminator included.
        char log[kLogMax] = {};
        glGetShaderInfoLog(sh, kLogMax, nullptr, log);
        std::printf("vantrelix: GL shader compile failed: %s\n", log);
        glDeleteShader(sh);
        return 0;
    }
    return sh;
}

// 0 on failure (after printing why). dual_source binds the textured program's two outputs.
GLuint build_program(const char* vs_src, const char* fs_src, bool dual_source = false) {
    const GLuint vs = compile(GL_VERTEX_SHADER, vs_src);
    if (!vs) return 0;
    const GLuint fs = compile(GL_FRAGMENT_SHADER, fs_src);
    if (!fs) {
        glDeleteShader(vs);
        return 0;
    }
    const GLuint prog = glCreateProgram();
    glAttachShader(prog, vs);
    glAttachShader(prog, fs);
    // Output bindings take effect at link time, so they must be set before glLinkProgram. Both
    // outputs go to colour buffer 0: index 0 is the source colour and index 1 the second source
    // that the SRC1 blend factors read.
    if (dual_source) {
        glBindFragDataLocationIndexed(prog, 0, 0, "frag");
        glBindFragDataLocationIndexed(prog, 0, 1, "blend_factor");
    }
    glLinkProgram(prog);
    // Deleting an attached shader only marks it; GL keeps it until the program itself goes. The
    // program is thus the one object left to track.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[kLogMax] = {};
        glGetProgramInfoLog(prog, kLogMax, nullptr, log);
        std::printf("vantrelix: GL program link failed: %s\n", log);
        return 0;
    }
    return prog;
}


// Takes references to the fields because the present and blend programs hold the same four
// locations in unrelated struct types.
void lookup_scanline(GLuint id, GLint& on, GLint& strength, GLint& lines, GLint& scale) {
    on = glGetUniformLocation(id, "u_scanline");
    strength = glGetUniformLocation(id, "u_scanline_strength");
    lines = glGetUniformLocation(id, "u_scanline_lines");
    scale = glGetUniformLocation(id, "u_scanline_scale");
}

// Serves both drawing programs; for the geometry program the textured-only names resolve to -1.
// pipe().shift must already be computed for the current scale, because it is copied into the
// program here.
void lookup_draw_uniforms(DrawProgram& d) {
    d.shift = glGetUniformLocation(d.id, "u_shift");
    d.xoff = glGetUniformLocation(d.id, "u_xoff");
    d.xhalf = glGetUniformLocation(d.id, "u_xhalf");
    d.xscale = glGetUniformLocation(d.id, "u_xscale");
    d.xcenter = glGetUniformLocation(d.id, "u_xcenter");
    d.vram = glGetUniformLocation(d.id, "u_vram");
    d.twin = glGetUniformLocation(d.id, "u_twin");
    d.maskset = glGetUniformLocation(d.id, "u_maskset");
    d.filter = glGetUniformLocation(d.id, "u_filter");
    d.semipass = glGetUniformLocation(d.id, "u_semipass");
    d.semimode = glGetUniformLocation(d.id, "u_semimode");
    // glUniform calls write to the program in use, hence the bind around the defaults. The values
    // stay with the program until they are set again, so code that changes the x mapping for a
    // special pass has to put them back. 512 is half the 1024-pixel VRAM width.
    glUseProgram(d.id);
    set1f(d.xscale, 1.0f);
    set1f(d.xcenter, 0.0f);
    set1f(d.shift, pipe().shift);
    set1f(d.xoff, 0.0f);
    set1f(d.xhalf, 512.0f);
    glUseProgram(0);
}

// One vertex array with its streaming buffer; attrs lists (location, floats, byte offset).
struct Attr {
    GLuint location;
    GLint floats;
    int offset;
};
// glVertexAttribPointer records the buffer bound to GL_ARRAY_BUFFER at the time of the call, so
// vbo must be bound before the loop; unbinding it afterwards does not disturb the vertex array.
// The buffer gets no storage here. Its last pointer argument is read as a byte offset into that
// buffer.
void make_vertex_array(GLuint& vao, GLuint& vbo, int stride, const Attr* attrs, int n) {
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    for (int i = 0; i < n; ++i) {
        glVertexAttribPointer(attrs[i].location, attrs[i].floats, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(intptr_t(attrs[i].offset)));
        glEnableVertexAttribArray(attrs[i].location);
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Steps 6 to 13 of the context creation; false on the first failure.
bool build_pipeline() {
    // A failure returns at once and leaves the objects made so far. The caller then drops the
    // context, which takes the GL objects with it, while p.conv stays allocated until shutdown
    // frees it.
    Pipeline& p = pipe();
    p.present_tex = make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);
    p.present.id = build_program(shader::kFullscreenPresentVs, shader::kPresentFs);
    p.blend.id = build_program(shader::kFullscreenPresentVs, shader::kBlendFs);
    if (!p.present.id || !p.blend.id) return false;
    // The full-screen triangle has no vertex attributes, but a core profile refuses to draw
    // without a vertex array bound, so an empty one is needed.
    glGenVertexArrays(1, &p.present_vao);
    PresentProgram& pr = p.present;
    pr.tex = glGetUniformLocation(pr.id, "u_tex");
    pr.uv_rect = glGetUniformLocation(pr.id, "u_uv_rect");
    pr.sharp = glGetUniformLocation(pr.id, "u_sharp");
    pr.tex_size = glGetUniformLocation(pr.id, "u_tex_size");
    pr.sharp_scale = glGetUniformLocation(pr.id, "u_sharp_scale");
    lookup_scanline(pr.id, pr.scanline, pr.scanline_strength, pr.scanline_lines, pr.scanline_scale);
    BlendProgram& bl = p.blend;
    bl.prev = glGetUniformLocation(bl.id, "u_prev");
    bl.curr = glGetUniformLocation(bl.id, "u_curr");
    bl.alpha = glGetUniformLocation(bl.id, "u_alpha");
    bl.blend_mode = glGetUniformLocation(bl.id, "u_blend_mode");
    bl.uv_rect = glGetUniformLocation(bl.id, "u_uv_rect");
    lookup_scanline(bl.id, bl.scanline, bl.scanline_strength, bl.scanline_lines, bl.scanline_scale);
    // No storage yet: interp_capture allocates it when the first capture arrives and again
    // whenever the capture size changes.
    for (GLuint& t : p.interp_tex) t = make_texture(GL_RGBA8, 0, 0, GL_RGBA, GL_UNSIGNED_BYTE);

    // The requested scale is taken over only here. A later change of req_scale leaves the existing
    // targets, and the S used with them, untouched until a context is created again.
    p.scale = p.req_scale;
    // Half a scaled pixel, measured in native pixels, less 1/64. S = 1 gives 0.5 - 0.015625 =
    // 0.484375, S = 2 gives 0.234375 and S = 4 gives 0.109375. It must be set before the uniform
    // defaults below are written.
    p.shift = 0.5f / float(p.scale) - 1.0f / 64.0f;
    const int S = p.scale;

    p.geo.id = build_program(shader::kGeoVs, shader::kGeoFs);
    p.tex.id = build_program(shader::kTexVs, shader::kTexFs, true);
    p.blit.id = build_program(shader::kBlitVs, shader::kBlitFs);
    p.pack.id = build_program(shader::kFullscreenVs, shader::kPackFs);
    p.stencil.id = build_program(shader::kFullscreenVs, shader::kStencilFs);
    // Checked after all five builds, so a single start prints the log of every program that fails
    // rather than just the first.
    if (!p.geo.id || !p.tex.id || !p.blit.id || !p.pack.id || !p.stencil.id) return false;

    p.conv = static_cast<uint8_t*>(std::malloc(size_t(1024) * 512 * 4));
    if (!p.conv) return false;
    // Memory grows with the square of the scale: at S = 4 this texture is 4096 x 2048, or 32 MiB
    // at four bytes a pixel, and the scratch texture is the same size again.
    p.hr_tex = make_texture(GL_RGBA8, S * 1024, S * 512, GL_RGBA, GL_UNSIGNED_BYTE);
    p.scratch_tex = make_texture(GL_RGBA8, S * 1024, S * 512, GL_RGBA, GL_UNSIGNED_BYTE);
    p.up_tex = make_texture(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    // An integer format: the upload format must be an _INTEGER one, and sampling must stay
    // nearest, since integer textures cannot be filtered.
    p.raw_tex = make_texture(GL_R16UI, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    // Four zero bytes cover one texel of either texture: RGBA8 reads all four, the 16-bit format
    // the first two. The unpack alignment is put back to GL's default of 4 afterwards, and
    // glFinish waits until both uploads are done.
    const uint32_t zero = 0;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, p.up_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &zero);
    glBindTexture(GL_TEXTURE_2D, p.raw_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero);
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glFinish();

    glGenRenderbuffers(1, &p.hr_rb);
    glBindRenderbuffer(GL_RENDERBUFFER, p.hr_rb);
    // Same size as hr_tex, so every colour pixel has its stencil value. make_framebuffer attaches
    // it at the combined depth-stencil point, which calls for a packed format; depth testing
    // itself is disabled at context creation.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, S * 1024, S * 512);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    p.hr_fbo = make_framebuffer(p.hr_tex, p.hr_rb);
    if (!p.hr_fbo) return false;
    p.raw_fbo = make_framebuffer(p.raw_tex, 0);
    if (!p.raw_fbo) return false;
    p.scratch_fbo = make_framebuffer(p.scratch_tex, 0);
    if (!p.scratch_fbo) return false;

    lookup_draw_uniforms(p.geo);
    lookup_draw_uniforms(p.tex);
    // Asked of the textured program too, which has none of these; the answers are not used.
    for (const char* name : {"u_tpage", "u_clut", "u_depth", "u_raw", "u_limits"})
        (void)glGetUniformLocation(p.tex.id, name);
    BlitProgram& b = p.blit;
    b.shift = glGetUniformLocation(b.id, "u_shift");
    b.src = glGetUniformLocation(b.id, "u_src");
    b.src_div = glGetUniformLocation(b.id, "u_src_div");
    b.src_off = glGetUniformLocation(b.id, "u_src_off");
    b.stp_pass = glGetUniformLocation(b.id, "u_stp_pass");
    b.maskset = glGetUniformLocation(b.id, "u_maskset");
    // The shift is fixed for the life of the context, so it is written once here and draws need
    // not set it.
    glUseProgram(b.id);
    set1f(b.shift, p.shift);
    glUseProgram(0);
    p.pack.hr = glGetUniformLocation(p.pack.id, "u_hr");
    p.pack.scale = glGetUniformLocation(p.pack.id, "u_scale");
    p.stencil.src = glGetUniformLocation(p.stencil.id, "u_src");

    // Offsets follow GeoVertex: two position floats fill bytes 0 to 7, so the colour starts at
    // byte 8 and ends at 24, the stride.
    const Attr geo[] = {{0, 2, 0}, {1, 4, 8}};
    make_vertex_array(p.geo_vao, p.geo_vbo, sizeof(GeoVertex), geo, 2);
    // Offsets follow the field order of TexVertex, with the four u/v limits as one attribute at
    // byte 56 and q as the last float, 76 + 4 = 80. The static_assert on the struct catches a
    // changed size but not reordered fields, so any edit there has to be repeated here and in the
    // vertex shader's locations.
    const Attr tex[] = {{0, 2, 0},  {1, 2, 8},  {2, 4, 16}, {3, 2, 32}, {4, 2, 40},
                        {5, 1, 48}, {6, 1, 52}, {7, 4, 56}, {8, 1, 72}, {9, 1, 76}};
    make_vertex_array(p.tex_vao, p.tex_vbo, sizeof(TexVertex), tex, 10);
    const Attr blit[] = {{0, 2, 0}};
    make_vertex_array(p.blit_vao, p.blit_vbo, 8, blit, 1);
    glGenVertexArrays(1, &p.fullscreen_vao);

    glBindFramebuffer(GL_FRAMEBUFFER, p.hr_fbo);
    // Scissor and stencil write mask both restrict glClear, so they are opened first; otherwise
    // part of the target could keep undefined contents. Stencil 0 means that no pixel has its mask
    // bit set.
    glDisable(GL_SCISSOR_TEST);
    glStencilMask(0xFF);
    glClearColor(0, 0, 0, 0);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

void apply_swap_interval() {
    Pipeline& p = pipe();
    // Negative intervals ask for adaptive sync, which not every driver supports. If -1 is refused,
    // ordinary sync is set and 1 is stored, so the field shows what was requested last. A refused
    // 0 or 1 is left alone. The context must be current.
    if (SDL_GL_SetSwapInterval(p.swap_interval) != 0 && p.swap_interval < 0) {
        SDL_GL_SetSwapInterval(1);
        p.swap_interval = 1;
    }
}

// Clearing both fields makes live() false and sends software_first to the software renderer. Other
// pipeline fields keep their values.
void drop_context() {
    Pipeline& p = pipe();
    if (p.ctx) SDL_GL_DeleteContext(p.ctx);
    p.ctx = nullptr;
    p.raster_ok = 0;
}

}  // namespace

extern "C" {

// Returns 1 with the GL pipeline ready, or 0 with no context, in which case drawing stays with the
// software renderer.
int gl_renderer_init_context(SDL_Window* window) {
    Pipeline& p = pipe();
    p.present_w = p.present_h = 0;
    p.window = window;
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    p.ctx = SDL_GL_CreateContext(window);
    if (!p.ctx) {
        std::printf("vantrelix: GL context creation failed (%s)\n", SDL_GetError());
        std::fflush(stdout);
        return 0;
    }
    if (SDL_GL_MakeCurrent(window, p.ctx) != 0) {
        std::printf("vantrelix: MakeCurrent failed (%s)\n", SDL_GetError());
        std::fflush(stdout);
        drop_context();
        return 0;
    }
    apply_swap_interval();
    // Entry points can be resolved only with a context current, hence after MakeCurrent. If
    // loading fails, the GL pointers may be null, so the calls below depend on the result.
    const bool loaded = gladLoadGL(reinterpret_cast<GLADloadfunc>(SDL_GL_GetProcAddress)) != 0;
    if (loaded) {
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
    }
    const GLubyte* version = loaded ? glGetString(GL_VERSION) : nullptr;
    std::printf("vantrelix: OpenGL context created (%s)\n", version ? reinterpret_cast<const char*>(version) : "?");
    // The order of the tests matters: build_pipeline calls the checked functions, and
    // short-circuiting keeps it from running unless all of them are present.
    if (!loaded || !required_entry_points_present() || !build_pipeline()) {
        std::printf("vantrelix: GL pipeline init failed — falling back to software renderer\n");
        std::fflush(stdout);
        drop_context();
        return 0;
    }
    // Set only once every object exists, because other files take it as leave to use them. The
    // resets that follow bring each file's own state in line with the new, empty targets; the
    // coherence reset queues the whole VRAM for upload.
    p.raster_ok = 1;
    reset_draw_state();
    reset_tex_batch();
    reset_coherence();
    reset_present_state();
    wide_reset_state();
    if (p.cpu_auth_dual)
        std::printf("vantrelix: GL GPU pipeline ready (dual-raster, internal scale %dx, SW@1x authority, no FBO "
                    "readback)\n", p.scale);
    else
        std::printf("vantrelix: GL GPU pipeline ready (internal scale %dx, mask-bit stencil, texture window, GPU "
                    "copy/upload)\n", p.scale);
    std::fflush(stdout);
    return 1;
}

void gl_renderer_shutdown(void) {
    Pipeline& p = pipe();
    if (p.ctx) {
        // Drawing that exists only on the card is brought back to the CPU array first, which needs
        // the context still alive; after the deletion it would be lost.
        if (p.raster_ok) make_cpu_current();
        SDL_GL_DeleteContext(p.ctx);
        p.ctx = nullptr;
    }
    // Outside the context check because a failed pipeline build can leave this buffer allocated
    // with ctx already null. Freeing a null pointer does nothing, so a repeated shutdown is
    // harmless here.
    std::free(p.conv);
    p.conv = nullptr;
    p.raster_ok = 0;
    p.present_w = p.present_h = 0;
    p.present_tex = 0;
    forget_depth24();
    forget_present();
    wide_reset_state();
}

// May be called before the context exists: the value is then just stored, and
// gl_renderer_init_context applies it.
void gl_renderer_set_swap_interval(int interval) {
    pipe().swap_interval = interval;
    if (pipe().ctx) apply_swap_interval();
}

}  // extern "C"
