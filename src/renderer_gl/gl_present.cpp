// OpenGL renderer: presentation. Four paths put a frame in the window: straight from the scaled
// VRAM target (the normal path), from a 32-bit CPU frame (24-bit movies and software output), a
// black frame for a disabled display, and the held frame shown again while emulation pauses. Each
// ends in one buffer swap, just before which the on-screen images are drawn and a requested
// screenshot of the finished picture is written. With temporal blending on, the VRAM path hands
// the frame to the blend schedule (gl_interp.cpp), which makes the presents itself.
//
// A present-dirty mask of 16 x 16 VRAM tiles lets an unchanged VRAM present be skipped without a
// swap; invalidation forces the next eight presents.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/latency_ring.h"
#include "platform/png_writer.h"
#include "platform/present_shot.h"
#include "renderer_gl/gl_internal.h"
#include "renderer_gl/gpu_gl_renderer.h"
#include "renderer_gl/present_cadence_hook.h"
#include "state/host_osd.h"

using namespace glr;

namespace {

// A frame reaches the window in fixed steps: fitted places the picture, a draw fills the back
// buffer, hold_back_buffer copies it, and swap_with_osd adds the overlays and swaps. The copy has
// to come before the overlays, so that a held frame carries none of them, and before the swap,
// which leaves the back buffer undefined. The last-present fields and the tile mask together
// decide whether a VRAM or wide present may be skipped, so both of those paths update them once
// the frame has been handed over.
constexpr int kForcedAfterInvalidate = 8;

// Present settings.
int s_aspect_num = 4, s_aspect_den = 3;
// 0 samples movies with nearest; 1 is plain linear; 2 and 3 are linear with the shader's sharp
// uniform set to 1 and 2. It applies only when the caller also asks for filtering.
int s_fmv_filter_cfg = 0;
int s_scanline_on = 0;
float s_scanline_strength = 0.5f;
// 0 means no bezel. The pixels are not kept on the CPU side, so a lost context means the bezel has
// to be set again.
GLuint s_bezel_tex = 0;

// Bit (x >> 4) of word (y >> 4): the 16 x 16 tile holding pixel (x, y) may have changed since it
// was last presented.
uint64_t s_present_dirty[32];
// Path and rectangle of the last present; a skip needs all of them to match. kPathNone matches no
// path, which is how a reset rules out a skip.
int s_last_path = kPathNone;
// For the wide path x holds the base argument and w the width of the wide surface.
int s_last_x = 0, s_last_y = 0, s_last_w = 0, s_last_h = 0;
// Presents still to be made even if unchanged; counted down by each guest present, but not by a
// held-frame present.
int s_force_present_remaining = 0;

// One texture serves every OSD image in turn; the size below is that of the last upload, so a
// different size reallocates it.
GLuint s_osd_tex = 0;
int s_osd_w = 0, s_osd_h = 0;

// The held frame: kind 0 none, 1 a copy of the back buffer as presented (rows bottom-up), 2 the
// native display rectangle of a VRAM-oriented target, with the fit and filter it was shown with.
enum HoldKind { kHoldNone = 0, kHoldBackBuffer = 1, kHoldNative = 2 };
// The size is in texture pixels: the drawable's for kind 1, the native rectangle times the
// internal scale for kind 2.
GLuint s_hold_tex = 0, s_hold_fbo = 0;
int s_hold_w = 0, s_hold_h = 0, s_hold_kind = kHoldNone;
bool s_hold_force_4_3 = false, s_hold_linear = false;

// Bits x0 >> 4 .. x1 >> 4 of a tile word.
uint64_t tile_bits(int x0, int x1) {
    // Columns 16 to 47 give a = 1 and b = 2, so 0b111 & ~0b001 = 0b110.
    const int a = x0 >> 4, b = x1 >> 4;
    // Bit 63 needs its own case, because a 64-bit value shifted by 64 is undefined.
    return (b >= 63 ? ~uint64_t(0) : (uint64_t(1) << (b + 1)) - 1) & ~((uint64_t(1) << a) - 1);
}

// Turns a position and size into inclusive corners cut to the 1024 x 512 VRAM. False means nothing
// is left, as with a zero size or a rectangle wholly outside; the corners must then not be used to
// index tiles.
bool clamp_rect(int x, int y, int w, int h, Rect* r) {
    *r = {std::max(x, 0), std::max(y, 0), std::min(x + w - 1, 1023), std::min(y + h - 1, 511)};
    return r->x0 <= r->x1 && r->y0 <= r->y1;
}

// any_column: the wide path tests whole tile rows.
bool tiles_marked(const Rect& r, bool any_column) {
    // Wide surfaces have their own columns, so a mark in any of the 64 tile columns counts for
    // them.
    const uint64_t bits = any_column ? ~uint64_t(0) : tile_bits(r.x0, r.x1);
    for (int wy = r.y0 >> 4; wy <= r.y1 >> 4; ++wy)
        if (s_present_dirty[wy] & bits) return true;
    return false;
}

// Clears whole tiles even where the rectangle covers only part of one. The skip test still holds,
// since a present of any other rectangle fails the geometry comparison and is made anyway.
void clear_tiles(const Rect& r) {
    const uint64_t bits = tile_bits(r.x0, r.x1);
    for (int wy = r.y0 >> 4; wy <= r.y1 >> 4; ++wy) s_present_dirty[wy] &= ~bits;
}

// Draws (sx, sy, sw, sh) of a tw x th texture into the viewport of the window. VRAM-oriented
// textures (row 0 = VRAM row 0) take the scanline effect; window captures are stored bottom-up.
// scan_rows (when not 0) counts the scanlines in native rows, for textures held at the internal
// scale.
void draw_texture(GLuint tex, int tw, int th, int sx, int sy, int sw, int sh, bool vram_oriented, bool linear,
                  const Viewport& vp, int scan_rows = 0) {
    const Pipeline& p = pipe();
    const PresentProgram& pr = p.present;
    // Draw state is set in full here, as rendering into VRAM may have left a scissor, blending or
    // stencil test on that would cut or mix the picture.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(vp.x, vp.y, vp.w, vp.h);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glUseProgram(pr.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    set1i(pr.tex, 0);
    set1i(pr.sharp, 0);
    // Sampling runs from the centre of the first texel to the centre of the last, so linear
    // filtering does not pull in neighbours outside the rectangle. For 320 columns at sx 0 of
    // 1024, u goes from 0.5/1024 to 319.5/1024.
    float top = (float(sy) + 0.5f) / float(th), bottom = (float(sy + sh) - 0.5f) / float(th);
    if (vram_oriented) {
        set_scanlines(pr.scanline, pr.scanline_strength, pr.scanline_lines, pr.scanline_scale, scan_rows ? scan_rows : th,
                      scan_rows ? scan_rows : sh, vp.h);
    } else {
        // The first v is the one shown at the top of the window, so a bottom-up capture needs its
        // ends exchanged. A capture already contains the scanlines it was shown with, hence none
        // are added below.
        std::swap(top, bottom);
        set1i(pr.scanline, 0);
    }
    set4f(pr.uv_rect, (float(sx) + 0.5f) / float(tw), top, (float(sx + sw) - 0.5f) / float(tw), bottom);
    glBindVertexArray(p.present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The bezel over the whole drawable, behind a boxed picture.
void draw_bezel(int W, int H) {
    const PresentProgram& pr = pipe().present;
    // Has to be drawn before the picture, which then covers its middle. The scissor test is not
    // touched here; the VRAM path has just turned it off through clear_black.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, W, H);
    glDisable(GL_BLEND);
    glUseProgram(pr.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    set1i(pr.tex, 0);
    set1i(pr.sharp, 0);
    set1i(pr.scanline, 0);
    set4f(pr.uv_rect, 0, 0, 1, 1);
    glBindVertexArray(pipe().present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The held-frame texture and framebuffer, created or resized to W x H on demand.
bool ensure_hold_target(int W, int H) {
    // A minimised or missing window gives a zero size; the caller then returns early and the frame
    // held before stays as it was.
    if (W <= 0 || H <= 0) return false;
    // A new size reallocates storage under the same texture name and loses the contents, so
    // callers fill it and set the kind straight afterwards.
    if (!s_hold_tex || s_hold_w != W || s_hold_h != H) {
        if (!s_hold_tex) glGenTextures(1, &s_hold_tex);
        glBindTexture(GL_TEXTURE_2D, s_hold_tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (!s_hold_fbo) glGenFramebuffers(1, &s_hold_fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, s_hold_fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_hold_tex, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        s_hold_w = W, s_hold_h = H;
    }
    return true;
}

// The back buffer as presented becomes the held frame.
void hold_back_buffer() {
    int W, H;
    drawable_size(&W, &H);
    if (!ensure_hold_target(W, H)) return;
    // Source and destination have the same size, so this is an exact copy, with the rows left
    // bottom-up as OpenGL stores them.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
    glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_hold_kind = kHoldBackBuffer;
    // The fit and filter are already part of the captured picture.
    s_hold_force_4_3 = s_hold_linear = false;
}

// One OSD image (B, G, R, A bytes, rows top first) scaled into dw x dh at (x, y) from the
// top-left, squeezed into what remains of the drawable; opaque.
void draw_osd_image(const uint32_t* px, int w, int h, int dw, int dh, int x, int y, int W, int H) {
    const Pipeline& p = pipe();
    if (!px || w <= 0 || h <= 0 || dw <= 0 || dh <= 0 || W <= 0 || H <= 0 || !p.present.id) return;
    if (!s_osd_tex) {
        glGenTextures(1, &s_osd_tex);
        glBindTexture(GL_TEXTURE_2D, s_osd_tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        s_osd_w = s_osd_h = 0;
    }
    glBindTexture(GL_TEXTURE_2D, s_osd_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Same-sized images reuse the storage; only a size change allocates.
    if (w == s_osd_w && h == s_osd_h) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, px);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, px);
        s_osd_w = w, s_osd_h = h;
    }
    // Only the viewport shrinks while the whole image is still sampled, so an image that overruns
    // the right or bottom edge is squeezed, not cropped. One starting at or past the edge ends
    // with a size below 1 and is dropped.
    if (x + dw > W) dw = W - x;
    if (y + dh > H) dh = H - y;
    if (dw < 1 || dh < 1) return;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    // OpenGL counts viewport rows from the bottom: with H = 1080, y = 16 and dh = 32 the viewport
    // starts at row 1032.
    glViewport(x, H - y - dh, dw, dh);
    const PresentProgram& pr = p.present;
    glUseProgram(pr.id);
    glActiveTexture(GL_TEXTURE0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    set1i(pr.tex, 0);
    set1i(pr.sharp, 0);
    set1i(pr.scanline, 0);
    set4f(pr.uv_rect, 0, 0, 1, 1);
    glBindVertexArray(p.present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// A pending screenshot of the finished back buffer, OSD images included.
void take_screenshot(int W, int H) {
    char path[512];
    int root = -1;
    // Taking the request also hands over root, a descriptor when it is not negative, which is
    // closed below. Once taken, the request is answered through present_shot_done on every path,
    // with 0 if memory or the write failed.
    if (!present_shot_take(path, sizeof path, &root)) return;
    int ok = 0;
    uint8_t* rgb = W > 0 && H > 0 ? static_cast<uint8_t*>(std::malloc(size_t(W) * H * 3)) : nullptr;
    uint8_t* flipped = rgb ? static_cast<uint8_t*>(std::malloc(size_t(W) * H * 3)) : nullptr;
    if (rgb && flipped) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
        // Rows are packed tightly, W * 3 bytes each. At W = 853 a row is 2559 bytes; the default
        // alignment of 4 would pad it to 2560 and run past the buffer.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, rgb);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        const size_t row = size_t(W) * 3;
        // glReadPixels delivers the bottom row first, while the PNG is written top row first.
        for (int y = 0; y < H; ++y) std::memcpy(flipped + size_t(y) * row, rgb + size_t(H - 1 - y) * row, row);
        const vx::platform::FileTarget target = root >= 0 ? vx::platform::FileTarget(root, path) : path;
        ok = vx::platform::png_save_rgb(target, flipped, W, H) == vx::platform::PngSave::ok;
    }
    std::free(flipped);
    std::free(rgb);
    if (root >= 0) close(root);
    present_shot_done(ok);
}

// Presents that may be skipped when nothing they show changed.
bool unchanged_needs_no_present() {
    // Even an unchanged picture has to be presented when an OSD image wants drawing, when presents
    // set the pace through vsync, or when the blend schedule is running.
    return !host_osd_needs_present() && !g_psx_present_cadence->vsync_owns_cadence() && !interp_active();
}

// Bookkeeping after a present that made its own swap. The blending branches repeat it without
// count_swap, because the schedule does the swapping there.
void finish_present(int path) {
    count_swap();
    if (s_force_present_remaining > 0) --s_force_present_remaining;
    s_last_path = path;
}

}  // namespace

namespace glr {

// Size in pixels, which on a high-density display can exceed the window size; 0 x 0 without a
// window.
void drawable_size(int* W, int* H) {
    *W = *H = 0;
    if (pipe().window) SDL_GL_GetDrawableSize(pipe().window, W, H);
}

void clear_black() {
    int W, H;
    drawable_size(&W, &H);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // glClear obeys the scissor box, so a leftover one would leave part of the old picture in the
    // bars.
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, W, H);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

// lines is the row count of the whole texture, src_h the rows actually shown. 240 shown rows in a
// viewport 960 high give a scale of 4 window rows per source row. A zero height switches the
// effect off, which also avoids dividing by zero. Callers here put the program in use first.
void set_scanlines(GLint on, GLint strength, GLint lines_loc, GLint scale, int lines, int src_h, int vp_h) {
    if (s_scanline_on && lines > 0 && src_h > 0 && vp_h > 0) {
        set1i(on, 1);
        set1f(strength, s_scanline_strength);
        set1f(lines_loc, float(lines));
        set1f(scale, float(vp_h) / float(src_h));
    } else {
        set1i(on, 0);
    }
}

// boxed comes back true when the picture leaves part of the window uncovered, which tells the VRAM
// and wide paths that bars must be cleared.
Viewport fitted(bool force_4_3, int W, int H, bool* boxed) {
    Viewport vp;
    *boxed = fit_viewport(W, H, force_4_3 ? 4 : s_aspect_num, force_4_3 ? 3 : s_aspect_den, &vp.x, &vp.y, &vp.w,
                          &vp.h);
    return vp;
}

void draw_bezel_if_loaded(int W, int H) {
    if (s_bezel_tex) draw_bezel(W, H);
}

// The overlays go into the back buffer in painter's order, each opaque: the savestate menu is
// drawn last because it fills the window and hides the rest. The screenshot is read after them and
// before the swap. Without a usable program or drawable size the overlays are left out, but the
// swap still happens.
void swap_with_osd(bool latency_marks) {
    int W, H;
    drawable_size(&W, &H);
    if (pipe().present.id && pipe().ctx && W > 0 && H > 0) {
        // Overlay scale is one step per 480 rows, held between 1 and 8: 1080 rows give k = 2 and a
        // margin of 16, 2160 give 4 and 32.
        const int k = H < 480 ? 1 : H > 4319 ? 8 : H / 480;
        const int margin = H < 480 ? 8 : H > 4319 ? 64 : 8 * k;
        const uint32_t* px;
        int w, h;
        if (host_osd_image(&px, &w, &h)) draw_osd_image(px, w, h, k * w, k * h, margin, margin, W, H);
        if (host_osd_volume_image(&px, &w, &h)) {
            // Against the right edge and centred vertically; an image too large for either falls
            // back to the margin on that axis.
            const int x = k * w + margin < W ? W - k * w - margin : margin;
            const int y = k * h < H ? (H - k * h) / 2 : margin;
            draw_osd_image(px, w, h, k * w, k * h, x, y, W, H);
        }
        if (psx_rewind_overlay_image(&px, &w, &h)) {
            // The bar grows with the window from a 480-row design, so h = 32 becomes 72 at H =
            // 1080. Where the result would be under 8 rows it keeps its own height.
            const int bar_h = H * h >= 3840 ? H * h / 480 : h;
            // The slide value raises the bar from the bottom edge. With bar_h = 72 and a slide of
            // 0.5, top is 1080 - 36 = 1044, and draw_osd_image squeezes the bar into those 36
            // rows. At 0, top equals H and nothing is drawn.
            const int top = H - int(std::trunc(float(bar_h) * psx_rewind_slide() + 0.5f));
            draw_osd_image(px, w, h, W, bar_h, 0, top, W, H);
        }
        if (psx_savestate_menu_overlay_image(&px, &w, &h)) draw_osd_image(px, w, h, W, H, 0, 0, W, H);
        host_osd_present_done();
    }
    take_screenshot(W, H);
    if (latency_marks) latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
    SDL_GL_SwapWindow(pipe().window);
    if (latency_marks) latency_ring_mark(LATENCY_MARK_SWAP_END);
}

// Used when blending, where this code has no finished back buffer to copy. Keeping the unfitted
// rectangle with its fit and filter lets gl_renderer_present_hold_last fit it to whatever size the
// window has by then.
void hold_native_rect(GLuint src_fbo, int x, int y, int w, int h, bool force_4_3, bool linear) {
    const int S = pipe().scale;
    if (!ensure_hold_target(w * S, h * S)) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, src_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
    // Native coordinates are multiplied by the internal scale on both sides, so the copy is one to
    // one and keeps VRAM row order.
    glBlitFramebuffer(x * S, y * S, (x + w) * S, (y + h) * S, 0, 0, w * S, h * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_hold_kind = kHoldNative;
    s_hold_force_4_3 = force_4_3;
    s_hold_linear = linear;
}

// Largest num:den rectangle centred in W x H; true if it leaves bars. num and den must not be 0.
// At 4:3, 1920 x 1080 would need 1440 rows, so the width becomes 1440 at x = 240; 1280 x 1024
// needs only 960, so the picture sits at y = 32. The 64-bit products keep large sizes from
// overflowing.
bool fit_viewport(int W, int H, int num, int den, int* x, int* y, int* w, int* h) {
    const int h_fit = int(int64_t(W) * den / num);
    if (H < h_fit) {
        *w = int(int64_t(H) * num / den), *h = H;
        *x = (W - *w) / 2, *y = 0;
    } else {
        *w = W, *h = h_fit;
        *x = 0, *y = (H - h_fit) >> 1;
    }
    return !(*x == 0 && *y == 0 && *w == W && *h == H);
}

// An empty rectangle is ignored. Any other must already lie within VRAM, since its rows index the
// 32 words directly.
void mark_present_tiles(const Rect& r) {
    if (r.x0 > r.x1 || r.y0 > r.y1) return;
    const uint64_t bits = tile_bits(r.x0, r.x1);
    for (int wy = r.y0 >> 4; wy <= r.y1 >> 4; ++wy) s_present_dirty[wy] |= bits;
}

void mark_all_present_tiles() { std::fill(s_present_dirty, s_present_dirty + 32, ~uint64_t(0)); }

int forced_presents() { return s_force_present_remaining; }

// Makes the next VRAM or wide present go through, without the run of forced presents that
// gl_renderer_invalidate_present asks for.
void reset_present_state() {
    s_last_path = kPathNone;
    mark_all_present_tiles();
}

// Drops the texture and framebuffer names without deleting them, which suits a context that is
// already gone: its names mean nothing in a new one. Aspect, filter and scanline settings survive.
void forget_present() {
    s_osd_tex = 0;
    s_osd_w = s_osd_h = 0;
    s_hold_tex = s_hold_fbo = 0;
    s_hold_w = s_hold_h = 0;
    s_hold_kind = kHoldNone;
    s_bezel_tex = 0;
    interp_forget();
}

}  // namespace glr

extern "C" {

void gl_renderer_present_vram(int x, int y, int w, int h, int linear, int force_4_3) {
    if (!live()) return;
    // Pending draws and uploads have to land in the VRAM target before it is judged unchanged or
    // read.
    flush_batches();
    apply_uploads_if_any();
    Rect r;
    const bool has_rect = clamp_rect(x, y, w, h, &r);
    // A skip needs no forced presents left, the same path and rectangle as last time, no marked
    // tile under it, and no other reason to present. A rectangle outside VRAM has no tiles and
    // counts as unmarked.
    if (s_force_present_remaining == 0 && s_last_path == kPathVram && x == s_last_x && y == s_last_y &&
        w == s_last_w && h == s_last_h && !(has_rect && tiles_marked(r, false)) && unchanged_needs_no_present()) {
        count_present_skip();
        publish_backdrop_diag();
        return;
    }
    publish_backdrop_diag();
    int W, H;
    drawable_size(&W, &H);
    bool boxed;
    const Viewport vp = fitted(force_4_3 != 0, W, H, &boxed);
    if (boxed) clear_black();
    if (interp_active() && w > 0 && h > 0) {
        // The blend schedule presents (and swaps) between now and the next guest frame.
        interp_capture(pipe().hr_fbo, x, y, w, h, linear != 0, force_4_3 != 0, kPathVram);
        hold_native_rect(pipe().hr_fbo, x, y, w, h, force_4_3 != 0, linear != 0);
        interp_present_interval();
        if (has_rect) clear_tiles(r);
        if (s_force_present_remaining > 0) --s_force_present_remaining;
        s_last_path = kPathVram;
        s_last_x = x, s_last_y = y, s_last_w = w, s_last_h = h;
        return;
    }
    if (boxed && s_bezel_tex) draw_bezel(W, H);
    draw_texture(pipe().hr_tex, 1024, 512, x, y, w, h, true, linear != 0, vp);
    record_present(kPathVram, x, y, w, h, vp.x, vp.y, vp.w, vp.h);
    hold_back_buffer();
    swap_with_osd();
    // Marks are cleared only once the frame has been shown; those outside the rectangle stay for a
    // later present.
    if (has_rect) clear_tiles(r);
    finish_present(kPathVram);
    s_last_x = x, s_last_y = y, s_last_w = w, s_last_h = h;
    record_coherence(COH_PRESENT, x, y, x + w - 1, y + h - 1);
}

// Returns 1 when the wide surface was shown or needed no new present, and 0 when there is none for
// this base, so that the caller can present another way.
int gl_renderer_present_wide_fbo(int base, int y, int h, int linear) {
    if (!live()) return 0;
    GLuint fbo = 0, tex = 0;
    int ww = 0, slot = -1;
    if (wide_width() <= 0 || !wide_present_source(base, &fbo, &tex, &ww, &slot)) return 0;
    flush_batches();
    apply_uploads_if_any();
    // The wide path tests whole tile rows: its columns are not VRAM columns.
    Rect r;
    const bool has_rows = clamp_rect(0, y, 1024, h, &r);
    if (s_force_present_remaining == 0 && s_last_path == kPathWide && base == s_last_x && y == s_last_y &&
        ww == s_last_w && h == s_last_h && !(has_rows && tiles_marked(r, true)) && unchanged_needs_no_present()) {
        count_present_skip();
        publish_backdrop_diag();
        return 1;
    }
    publish_backdrop_diag();
    int W, H;
    drawable_size(&W, &H);
    bool boxed;
    const Viewport vp = fitted(false, W, H, &boxed);
    // Runs only when a present is really made, and ahead of both the blend capture and the direct
    // draw, so that either one reads the finished surface.
    wide_copy_centre(slot);
    if (boxed) clear_black();
    if (interp_active() && h > 0) {
        interp_capture(fbo, 0, y, ww, h, linear != 0, false, kPathWide);
        hold_native_rect(fbo, 0, y, ww, h, false, linear != 0);
        interp_present_interval();
        if (has_rows) clear_tiles(r);
        if (s_force_present_remaining > 0) --s_force_present_remaining;
        s_last_path = kPathWide;
        s_last_x = base, s_last_y = y, s_last_w = ww, s_last_h = h;
        return 1;
    }
    draw_texture(tex, ww, 512, 0, y, ww, h, true, linear != 0, vp);
    record_present(kPathWide, 0, y, ww, h, vp.x, vp.y, vp.w, vp.h);
    hold_back_buffer();
    swap_with_osd();
    if (has_rows) clear_tiles(r);
    finish_present(kPathWide);
    s_last_x = base, s_last_y = y, s_last_w = ww, s_last_h = h;
    record_coherence(COH_PRESENT, 0, y, ww - 1, y + h - 1);
    return 1;
}

// Has no skip test: each valid call uploads and swaps. It records its own path, so the next VRAM
// present cannot be mistaken for a repeat. The blend schedule is reset because its captures do not
// lead into this frame.
void gl_renderer_present(const uint32_t* pixels, int w, int h, int filtered, int force_4_3, int content_w) {
    Pipeline& p = pipe();
    if (!p.ctx || !pixels || w <= 0 || h <= 0) return;
    interp_reset();
    // Cleared even without bars, because the height and width adjustments below can leave more of
    // the window uncovered.
    clear_black();
    int W, H;
    drawable_size(&W, &H);
    bool boxed;
    Viewport vp = fitted(force_4_3 != 0, W, H, &boxed);
    if (h >= 1 && h <= 191) {
        // A short movie keeps its proportion to a 240-line frame.
        const int nh = std::max(1, h * vp.h / 240);
        vp.y += (vp.h - nh) / 2;
        vp.h = nh;
    }
    float right = 1.0f;
    if (content_w > 0 && content_w < w) {
        // Columns past content_w are cut off in both the viewport and the texture range, so the
        // pixels keep their width: 256 of 320 in a viewport 1280 wide gives 1024 and right = 0.8.
        // The left edge stays put.
        vp.w = std::max(1, content_w * vp.w / w);
        right = float(content_w) / float(w);
    }
    const bool filter_on = filtered && s_fmv_filter_cfg >= 1;
    const int sharp = filter_on ? s_fmv_filter_cfg - 1 : 0;

    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, p.present_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (w == p.present_w && h == p.present_h) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        p.present_w = w, p.present_h = h;
    }
    const GLint filter = filter_on ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);

    const PresentProgram& pr = p.present;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(vp.x, vp.y, vp.w, vp.h);
    glDisable(GL_BLEND);
    glUseProgram(pr.id);
    set1i(pr.tex, 0);
    set1i(pr.sharp, sharp);
    if (sharp) {
        set2f(pr.tex_size, float(w), float(h));
        set2f(pr.sharp_scale, float(vp.w) / float(w), float(vp.h) / float(h));
    }
    set_scanlines(pr.scanline, pr.scanline_strength, pr.scanline_lines, pr.scanline_scale, h, h, vp.h);
    set4f(pr.uv_rect, 0.5f / float(w), 0.5f / float(h), right - 0.5f / float(w), 1.0f - 0.5f / float(h));
    glBindVertexArray(p.present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    record_present(kPathCpu, 0, 0, w, h, vp.x, vp.y, vp.w, vp.h);
    hold_back_buffer();
    swap_with_osd();
    finish_present(kPathCpu);
}

void gl_renderer_present_blank(void) {
    if (!pipe().ctx) return;
    interp_reset();
    clear_black();
    int W, H;
    drawable_size(&W, &H);
    record_present(kPathBlank, 0, 0, 0, 0, 0, 0, W, H);
    // The black picture becomes the held frame too, so a pause on a disabled display stays black.
    hold_back_buffer();
    swap_with_osd();
    finish_present(kPathBlank);
}

// Returns 0 if there is nothing to show. The overlays are drawn afresh each time, so they can
// change while the picture stands still. Tile marks, last path and forced count are left alone for
// the next guest frame.
int gl_renderer_present_hold_last(void) {
    if (!pipe().ctx || !pipe().window || s_hold_kind == kHoldNone) return 0;
    int W, H;
    drawable_size(&W, &H);
    if (W <= 0 || H <= 0) return 0;
    clear_black();
    const int tw = s_hold_w, th = s_hold_h;
    if (s_hold_kind == kHoldNative) {
        // Shown as the present that held it, then kept as the window's picture from here on.
        bool boxed;
        const Viewport vp = fitted(s_hold_force_4_3, W, H, &boxed);
        // The texture is stored at the internal scale, so its height is divided back: 960 rows at
        // scale 4 give 240 scanlines.
        draw_texture(s_hold_tex, tw, th, 0, 0, tw, th, true, s_hold_linear, vp, std::max(1, th / pipe().scale));
        // Turns the hold into kind 1 at the window's size, so later calls just copy the picture.
        hold_back_buffer();
    } else {
        Viewport vp{0, 0, W, H};
        // Cross-multiplying compares the two aspects without rounding; equal ones fill the window.
        if (int64_t(tw) * H != int64_t(th) * W) {
            // Shown with its own aspect.
            if (int64_t(tw) * H < int64_t(th) * W) {
                // A 1440 x 1080 capture in a 1920 x 1080 window stays 1440 wide at x = 240. The
                // capture is not taken again, so repeated resizing does not degrade it.
                vp.w = std::max(1, int(int64_t(tw) * H / th));
                vp.x = (W - vp.w) / 2;
            } else {
                vp.h = std::max(1, int(int64_t(th) * W / tw));
                vp.y = (H - vp.h) / 2;
            }
        }
        draw_texture(s_hold_tex, tw, th, 0, 0, tw, th, false, false, vp);
    }
    swap_with_osd();
    count_swap();
    return 1;
}

void gl_renderer_invalidate_present(void) {
    s_last_path = kPathNone;
    s_force_present_remaining = kForcedAfterInvalidate;
    // Until another present is held, gl_renderer_present_hold_last returns 0.
    s_hold_kind = kHoldNone;
    interp_reset();
    mark_all_present_tiles();
}

// Only a query: it clears no marks and does not flush pending work, so it reports what has been
// marked so far.
int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
    Rect r;
    if (!pipe().raster_ok || w <= 0 || h <= 0 || !clamp_rect(x, y, w, h, &r)) return 0;
    return tiles_marked(r, false) ? 1 : 0;
}

void gl_renderer_set_display_aspect(int num, int den) {
    // One bad value replaces both, which also keeps a zero divisor out of fit_viewport.
    if (num <= 0 || den <= 0) num = 4, den = 3;
    s_aspect_num = num, s_aspect_den = den;
}

void gl_renderer_set_fmv_filter(int filter) {
    // Values out of range are ignored and the earlier setting stays.
    if (filter >= 0 && filter <= 3) s_fmv_filter_cfg = filter;
}

int gl_renderer_set_scanlines(int on, float strength) {
    s_scanline_on = on != 0;
    // NaN is caught first because std::clamp would pass it through, its comparisons all being
    // false.
    s_scanline_strength = std::isnan(strength) ? 0.0f : std::clamp(strength, 0.0f, 1.0f);
    return s_scanline_on;
}

int gl_renderer_get_scanlines(float* strength) {
    if (strength) *strength = s_scanline_strength;
    return s_scanline_on;
}

// Replaces or removes the bezel. The old texture goes first, so a return of 0, when the renderer
// is not live, leaves no bezel at all. Empty input is a plain removal and returns 1.
int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h) {
    if (s_bezel_tex && pipe().ctx) glDeleteTextures(1, &s_bezel_tex);
    s_bezel_tex = 0;
    if (w <= 0 || h <= 0 || !rgba) return 1;
    if (!live()) return 0;
    glGenTextures(1, &s_bezel_tex);
    glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return 1;
}

int gl_renderer_has_bezel(void) { return s_bezel_tex != 0; }

}  // extern "C"
