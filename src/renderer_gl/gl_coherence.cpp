// OpenGL renderer: coherence of the card's VRAM (scaled image and native words) with the GPU
// core's CPU-side VRAM array.
//
// Drawing makes the card the newer copy (the GPU-dirty flag); CPU writes make the CPU array the
// newer copy for the rectangles they touch (the upload list, merged into at most 16 rectangles
// and applied in one batch before anything that could read them). Reading one side first makes it
// current: a whole-VRAM read-back for the CPU, an upload for the card. The pack pass turns the
// scaled image back into native words where drawing made them stale. Dual-raster mode (netplay)
// has the software renderer draw everything too, so the CPU array is always current and no
// read-back ever happens. While the display shows 24-bit movie frames, uploads into the scanned-out
// band are not sent to the card at all: the movie is presented from the CPU array. Uploads queued
// before the movie began are applied on entry.
#include <algorithm>
#include <cstring>

#include "core/psx_switch.h"
#include "gpu/gpu.h"
#include "gpu/gpu_sw_renderer.h"
#include "renderer_gl/gl_backend_ops.h"
#include "renderer_gl/gl_internal.h"
#include "renderer_gl/gpu_gl_renderer.h"
#include "state/psx_netplay.h"

using namespace glr;

namespace {

constexpr int kMaxUploads = 16;

struct UploadRect {
    int x0, y0, x1, y1;
    int flag;  // 1 once added
};

int s_gpu_dirty = 0;
Rect s_pack_dirty{};
int s_pack_pending = 0;
UploadRect s_up_rects[kMaxUploads];
int s_up_nrects = 0;
int s_depth24_skip_up = 0;
Rect s_d24_skip_fb{};
int s_d24_skip_valid = 0;
// Applications, rectangles, pixels, then performance-counter ticks converting, uploading to
// textures and drawing into the scaled target.
uint64_t s_rt_up_diag[6] = {};

bool perf_diag_on() {
    static const bool on = psx_switch_on_nonempty("PSX_RUNTIME_PERF_DIAG", 0);
    return on;
}

Rect clamp_to_vram(Rect r) {
    return {std::max(r.x0, 0), std::max(r.y0, 0), std::min(r.x1, 1023), std::min(r.y1, 511)};
}

void read_back() {
    Pipeline& p = pipe();
    flush_batches();
    apply_uploads_if_any();
    Rect r;
    if (pack_pending(&r)) run_pack();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, p.raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, p.vram);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    s_gpu_dirty = 0;
    record_coherence(COH_ENSURE, 0, 0, 1023, 511);
}

// The two triangles covering VRAM pixels x0..x1 by y0..y1, in blit-buffer form.
void rect_quad(float* v, const Rect& r) {
    const float x0 = float(r.x0), y0 = float(r.y0), x1 = float(r.x1 + 1), y1 = float(r.y1 + 1);
    const float q[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
    std::memcpy(v, q, sizeof q);
}

// The CPU words of a rectangle converted to RGBA8 (mask bit in alpha) into the conversion buffer.
void convert_rect(const Rect& r) {
    Pipeline& p = pipe();
    const int w = r.x1 - r.x0 + 1;
    for (int y = r.y0; y <= r.y1; ++y) {
        const uint16_t* src = p.vram + size_t(y) * 1024 + r.x0;
        uint8_t* dst = p.conv + size_t(y - r.y0) * w * 4;
        for (int i = 0; i < w; ++i) {
            const uint16_t px = src[i];
            dst[4 * i + 0] = uint8_t((px & 31) << 3);
            dst[4 * i + 1] = uint8_t(((px >> 5) & 31) << 3);
            dst[4 * i + 2] = uint8_t(((px >> 10) & 31) << 3);
            dst[4 * i + 3] = (px & 0x8000) ? 255 : 0;
        }
    }
}

// Clears a band of both card images (colour, mask bit and stencil 0).
void clear_band(const Rect& band) {
    Pipeline& p = pipe();
    const int S = p.scale;
    glEnable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, p.hr_fbo);
    glViewport(0, 0, S * 1024, S * 512);
    glScissor(band.x0 * S, band.y0 * S, (band.x1 - band.x0 + 1) * S, (band.y1 - band.y0 + 1) * S);
    glStencilMask(0xFF);
    glClearColor(0, 0, 0, 0);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, p.raw_fbo);
    glViewport(0, 0, 1024, 512);
    glScissor(band.x0, band.y0, band.x1 - band.x0 + 1, band.y1 - band.y0 + 1);
    const GLuint zero[4] = {0, 0, 0, 0};
    glClearBufferuiv(GL_COLOR, 0, zero);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The scan-out band of the 24-bit display: the 16-bit words its lines occupy.
Rect display_band() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int bx = info.display_x & 1023, by = info.display_y & 511;
    const int bw = std::max(8, (info.width * 3 + 1) >> 1), bh = std::max(1, info.height);
    return {bx, by, bx + bw - 1, by + bh - 1};
}

// Run at the start of every CPU write: follows the display's 24-bit flag into and out of skip
// mode. It runs before the write lands in the CPU array, so a read-back on entry cannot overwrite
// the pixels being written.
void depth24_policy() {
    const bool d24 = gpu_display_is_depth24() != 0;
    if (d24 && !s_depth24_skip_up) {
        // What was queued before the movie is not part of it (this write is not queued yet): a
        // texture uploaded at boot or after a read-back must still reach the card.
        if (pipe().raster_ok) apply_uploads_if_any();
        make_cpu_current();
        s_d24_skip_valid = 0;
        s_depth24_skip_up = 1;
    } else if (!d24 && s_depth24_skip_up) {
        if (pipe().raster_ok) {
            if (s_d24_skip_valid) {
                flush_batches();
                const Rect band = clamp_to_vram(s_d24_skip_fb);
                clear_band(band);
                extend_pack(band);
                mark_present_tiles(band);
                s_d24_skip_valid = 0;
            }
            apply_uploads_if_any();
        }
        gpu_depth24_upload_span_reset();
        gl_renderer_invalidate_present();
        s_depth24_skip_up = 0;
    }
}

// Whether a transfer in skip mode is a frame of the movie being shown from the CPU array.
bool is_movie_frame(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0 || (w <= 256 && h <= 256)) return false;
    const Rect b = display_band();
    const int bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
    const int xx = x & 1023, yy = y & 511;
    if (!(xx < b.x0 + bw && b.x0 < xx + w && yy < b.y0 + bh && b.y0 < yy + h)) return false;
    return (bh - 8 <= h && h <= bh + 16 && w >= (bw * 3) >> 2) || w * h >= (bw * bh) >> 1;
}

void record_skipped_band() {
    const Rect b = display_band();
    if (!s_d24_skip_valid) {
        s_d24_skip_fb = b;
        s_d24_skip_valid = 1;
    } else {
        s_d24_skip_fb = {std::min(s_d24_skip_fb.x0, b.x0), std::min(s_d24_skip_fb.y0, b.y0),
                         std::max(s_d24_skip_fb.x1, b.x1), std::max(s_d24_skip_fb.y1, b.y1)};
    }
}

}  // namespace

namespace glr {

void note_gpu_drawn() {
    if (!pipe().cpu_auth_dual) s_gpu_dirty = 1;
}

void extend_pack(const Rect& r) {
    if (!s_pack_pending) {
        s_pack_dirty = r;
        s_pack_pending = 1;
    } else {
        s_pack_dirty = {std::min(s_pack_dirty.x0, r.x0), std::min(s_pack_dirty.y0, r.y0),
                        std::max(s_pack_dirty.x1, r.x1), std::max(s_pack_dirty.y1, r.y1)};
    }
}

bool pack_pending(Rect* r) {
    if (r) *r = s_pack_dirty;
    return s_pack_pending != 0;
}

void run_pack() {
    Pipeline& p = pipe();
    const Rect r = s_pack_dirty;
    s_pack_pending = 0;
    record_coherence(COH_PACK, r.x0, r.y0, r.x1, r.y1);
    glBindFramebuffer(GL_FRAMEBUFFER, p.raw_fbo);
    glViewport(0, 0, 1024, 512);
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glUseProgram(p.pack.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, p.hr_tex);
    set1i(p.pack.hr, 0);
    set1i(p.pack.scale, p.scale);
    glBindVertexArray(p.fullscreen_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void queue_rect(int x0, int y0, int x1, int y1) {
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x0 > x1 || y0 > y1) return;
    for (int i = 0; i < s_up_nrects; ++i) {
        UploadRect& e = s_up_rects[i];
        if (e.x0 <= x0 && e.y0 <= y0 && e.x1 >= x1 && e.y1 >= y1) return;
        if (x0 <= e.x0 && y0 <= e.y0 && x1 >= e.x1 && y1 >= e.y1) {
            e = {x0, y0, x1, y1, 1};
            return;
        }
        if (y0 == e.y0 && y1 == e.y1 && x0 <= e.x1 + 1 && x1 >= e.x0 - 1) {
            e.x0 = std::min(e.x0, x0), e.x1 = std::max(e.x1, x1);
            return;
        }
        if (x0 == e.x0 && x1 == e.x1 && y0 <= e.y1 + 1 && y1 >= e.y0 - 1) {
            e.y0 = std::min(e.y0, y0), e.y1 = std::max(e.y1, y1);
            return;
        }
    }
    if (s_up_nrects == kMaxUploads) {
        if (pipe().raster_ok) {
            apply_uploads();
        } else {
            // Without a card to apply them to, the list collapses into its bounding box.
            UploadRect box{x0, y0, x1, y1, 1};
            for (int i = 0; i < s_up_nrects; ++i) {
                const UploadRect& e = s_up_rects[i];
                box.x0 = std::min(box.x0, e.x0), box.y0 = std::min(box.y0, e.y0);
                box.x1 = std::max(box.x1, e.x1), box.y1 = std::max(box.y1, e.y1);
            }
            s_up_rects[0] = box;
            s_up_nrects = 1;
            return;
        }
    }
    s_up_rects[s_up_nrects++] = {x0, y0, x1, y1, 1};
}

void queue_transfer(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    const int xx = x & 1023, yy = y & 511, ww = std::min(w, 1024), hh = std::min(h, 512);
    const int cols[2][2] = {{xx, std::min(xx + ww, 1024) - 1}, {0, xx + ww - 1025}};
    const int rows[2][2] = {{yy, std::min(yy + hh, 512) - 1}, {0, yy + hh - 513}};
    const int ncols = xx + ww > 1024 ? 2 : 1, nrows = yy + hh > 512 ? 2 : 1;
    for (int r = 0; r < nrows; ++r)
        for (int c = 0; c < ncols; ++c) queue_rect(cols[c][0], rows[r][0], cols[c][1], rows[r][1]);
}

int upload_count(Rect* bbox) {
    if (bbox) {
        *bbox = {0, 0, 0, 0};
        for (int i = 0; i < s_up_nrects; ++i) {
            const UploadRect& e = s_up_rects[i];
            *bbox = i == 0 ? Rect{e.x0, e.y0, e.x1, e.y1}
                           : Rect{std::min(bbox->x0, e.x0), std::min(bbox->y0, e.y0), std::max(bbox->x1, e.x1),
                                  std::max(bbox->y1, e.y1)};
        }
    }
    return s_up_nrects;
}

void apply_uploads() {
    Pipeline& p = pipe();
    const bool perf = perf_diag_on();
    flush_batches();
    UploadRect list[kMaxUploads];
    const int n = s_up_nrects;
    std::copy(s_up_rects, s_up_rects + n, list);
    s_up_nrects = 0;
    if (perf) {
        ++s_rt_up_diag[0];
        s_rt_up_diag[1] += uint64_t(n);
    }
    uint64_t t0 = perf ? SDL_GetPerformanceCounter() : 0;
    uint64_t convert_ticks = 0;
    for (int i = 0; i < n; ++i) {
        const Rect r{list[i].x0, list[i].y0, list[i].x1, list[i].y1};
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        record_coherence(COH_FLUSH, r.x0, r.y0, r.x1, r.y1);
        const uint64_t c0 = perf ? SDL_GetPerformanceCounter() : 0;
        convert_rect(r);
        if (perf) {
            convert_ticks += SDL_GetPerformanceCounter() - c0;
            s_rt_up_diag[2] += uint64_t(w) * uint64_t(h);
        }
        glBindTexture(GL_TEXTURE_2D, p.up_tex);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, p.conv);
        glBindTexture(GL_TEXTURE_2D, p.raw_tex);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                        p.vram + size_t(r.y0) * 1024 + r.x0);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    const uint64_t t1 = perf ? SDL_GetPerformanceCounter() : 0;

    // Each scaled pixel takes its native pixel; both passes set the stencil to the mask bit,
    // whatever the mask-check state.
    const int S = p.scale;
    glBindFramebuffer(GL_FRAMEBUFFER, p.hr_fbo);
    glViewport(0, 0, S * 1024, S * 512);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glUseProgram(p.blit.id);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, p.up_tex);
    set1i(p.blit.src, 0);
    set1i(p.blit.maskset, 0);
    set1f(p.blit.src_div, float(S));
    set2f(p.blit.src_off, 0.0f, 0.0f);
    glBindVertexArray(p.blit_vao);
    glBindBuffer(GL_ARRAY_BUFFER, p.blit_vbo);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    for (int i = 0; i < n; ++i) {
        const Rect r{list[i].x0, list[i].y0, list[i].x1, list[i].y1};
        glScissor(r.x0 * S, r.y0 * S, (r.x1 - r.x0 + 1) * S, (r.y1 - r.y0 + 1) * S);
        float v[12];
        rect_quad(v, r);
        glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
        glStencilFunc(GL_ALWAYS, 0, 1);
        set1i(p.blit.stp_pass, 1);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glStencilFunc(GL_ALWAYS, 1, 1);
        set1i(p.blit.stp_pass, 2);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    end_draw();
    if (perf) {
        const uint64_t t2 = SDL_GetPerformanceCounter();
        s_rt_up_diag[3] += convert_ticks;
        s_rt_up_diag[4] += (t1 - t0) - convert_ticks;
        s_rt_up_diag[5] += t2 - t1;
    }
}

void apply_uploads_if_any() {
    if (s_up_nrects > 0) apply_uploads();
}

void make_cpu_current() {
    if (!pipe().raster_ok || !s_gpu_dirty) return;
    if (pipe().cpu_auth_dual || psx_netplay_active()) {
        s_gpu_dirty = 0;
        return;
    }
    read_back();
}

void reset_coherence() {
    s_pack_pending = 0;
    s_up_nrects = 0;
    queue_rect(0, 0, 1023, 511);
    s_gpu_dirty = 0;
}

void forget_depth24() {
    s_depth24_skip_up = 0;
    s_d24_skip_valid = 0;
}

// ---- Backend operations ----

void glb_vram_write(int x, int y, uint16_t pixel) {
    depth24_policy();
    sw_vram_write(x, y, pixel);
    queue_rect(x & 1023, y & 511, x & 1023, y & 511);
}

uint16_t glb_vram_read(int x, int y) {
    make_cpu_current();
    return sw_vram_read(x, y);
}

void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    depth24_policy();
    sw_vram_transfer_in(x, y, w, h, src);
    if (s_depth24_skip_up && gpu_display_is_depth24() && is_movie_frame(x, y, w, h)) {
        if (w >= 1024 && h >= 512) {
            queue_transfer(x, y, w, h);
            s_d24_skip_valid = 0;
        } else {
            record_skipped_band();
        }
    } else {
        queue_transfer(x, y, w, h);
    }
    record_coherence(COH_UPLOAD, x, y, x + w - 1, y + h - 1);
}

void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    make_cpu_current();
    sw_vram_transfer_out(x, y, w, h, dst);
}

int glb_render_display(uint32_t* out, int pitch_bytes, int x, int y, int w, int h) {
    make_cpu_current();
    return sw_render_display(out, pitch_bytes, x, y, w, h);
}

int glb_render_display_hires(uint32_t* out, int pitch_bytes, int x, int y, int w, int h) {
    make_cpu_current();
    return sw_render_display_hires(out, pitch_bytes, x, y, w, h);
}

}  // namespace glr

extern "C" {

void gl_renderer_sync_cpu(void) { make_cpu_current(); }

void gl_renderer_flush_cpu_uploads(void) {
    if (!pipe().raster_ok) return;
    flush_batches();
    apply_uploads_if_any();
}

void gl_renderer_restage_vram_after_savestate(void) {
    if (!pipe().raster_ok || !pipe().vram) return;
    s_up_nrects = 0;
    s_d24_skip_valid = 0;
    s_depth24_skip_up = 0;
    queue_rect(0, 0, 1023, 511);
    apply_uploads();
    if (gpu_display_is_depth24()) {
        s_depth24_skip_up = 1;
        record_skipped_band();
    }
    if (pipe().cpu_auth_dual) s_gpu_dirty = 0;
}

void gl_renderer_set_cpu_auth_dual(int on) {
    pipe().cpu_auth_dual = on != 0;
    if (on) s_gpu_dirty = 0;
}

int gl_renderer_cpu_auth_dual(void) { return pipe().cpu_auth_dual; }

void gl_renderer_runtime_diag(uint64_t out[6]) {
    if (out) std::copy(s_rt_up_diag, s_rt_up_diag + 6, out);
}

void gl_renderer_diag(int* gpu_dirty, int pending[5], int pack[5]) {
    if (gpu_dirty) *gpu_dirty = s_gpu_dirty;
    if (pending) {
        Rect box;
        pending[0] = upload_count(&box);
        pending[1] = box.x0, pending[2] = box.y0, pending[3] = box.x1, pending[4] = box.y1;
    }
    if (pack) {
        pack[0] = s_pack_pending;
        pack[1] = s_pack_dirty.x0, pack[2] = s_pack_dirty.y0, pack[3] = s_pack_dirty.x1, pack[4] = s_pack_dirty.y1;
    }
}

}  // extern "C"
