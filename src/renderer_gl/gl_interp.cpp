// OpenGL renderer: temporal blending of presented frames. When the display refreshes faster than
// the guest draws (120 Hz against 59.94 Hz), the VRAM present path captures each guest frame into
// one of two textures instead of presenting it, and the frame interpolation schedule decides when,
// until the next guest frame is due, to present a mix of the previous and the newest capture, and
// with which weight. There is no motion estimation: a present between two frames is a crossfade,
// or in change-adaptive mode shows whichever frame is nearer in time where pixels change strongly,
// to avoid double images. The waiting happens here, on the thread that runs the guest, so while
// blending is active the renderer, not the frontend's pacer, owns the frame cadence.
//
// Three textures exist for the captures; two are used alternately (slot `cur` holds the newest,
// `prev` the one before). Main thread only.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/psx_switch.h"
#include "diagnostics/latency_ring.h"
#include "platform/host_time.h"
#include "renderer_gl/frame_interp_schedule.h"
#include "renderer_gl/gl_internal.h"
#include "renderer_gl/gpu_gl_renderer.h"

using namespace glr;

namespace {

constexpr double kMaxRate = 1000.0, kMinSourceRate = 1.0;
constexpr uint64_t kDiagSeconds = 5;

struct InterpState {
    int enabled;             // configured and accepted
    int suspended;           // held off by the frontend (movies, rewind pause, netplay hold)
    double host_hz, target_hz, source_hz;
    int blend_mode;          // 1 change-adaptive, 0 linear
    int valid;               // captures held: 0, 1 or 2
    int cur, prev;           // slots of the newest and the previous capture
    int w, h;                // capture size, scaled pixels
    int native_h;            // capture height in native rows (for the scanline effect)
    int source_path;         // kPathVram, kPathWide, or kPathNone
    int force_4_3, linear;
    FrameInterpolationSchedule schedule;
    uint64_t captures, swaps;
};
InterpState s{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kPathNone, 0, 0, {}, 0, 0};

int s_diag_on = 0;            // PSX_GL_INTERP_DIAG
bool s_diag_started = false;  // the first interval's baseline was taken
uint64_t s_diag_t0 = 0, s_diag_swaps0 = 0, s_diag_captures0 = 0;

// Waits until `deadline` on the performance counter: sleeps all but the last millisecond, then
// polls, so the deadline is met without oversleeping.
void wait_until(uint64_t deadline, uint64_t freq) {
    if (deadline == 0 || freq == 0) return;
    for (uint64_t now = SDL_GetPerformanceCounter(); now < deadline; now = SDL_GetPerformanceCounter()) {
        const uint64_t ms = (deadline - now) * 1000 / freq;
        if (ms > 1) psx_host_sleep_ms(uint32_t(ms - 1));
    }
}

void allocate_captures(int w, int h) {
    for (GLuint t : pipe().interp_tex) {
        glBindTexture(GL_TEXTURE_2D, t);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

void bind_capture(GLenum unit, int slot) {
    const GLint filter = s.linear ? GL_LINEAR : GL_NEAREST;
    glActiveTexture(unit);
    glBindTexture(GL_TEXTURE_2D, pipe().interp_tex[slot]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

// One blended present of the two newest captures at weight `alpha` (0 previous, 1 newest).
void present_blend(float alpha) {
    const Pipeline& p = pipe();
    int W, H;
    drawable_size(&W, &H);
    bool boxed;
    const Viewport vp = fitted(s.force_4_3 != 0, W, H, &boxed);
    if (boxed) {
        clear_black();
        draw_bezel_if_loaded(W, H);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(vp.x, vp.y, vp.w, vp.h);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    const BlendProgram& bl = p.blend;
    glUseProgram(bl.id);
    bind_capture(GL_TEXTURE0, s.prev);
    bind_capture(GL_TEXTURE1, s.cur);
    set1i(bl.prev, 0);
    set1i(bl.curr, 1);
    set1f(bl.alpha, alpha);
    set1i(bl.blend_mode, s.blend_mode);
    set4f(bl.uv_rect, 0, 0, 1, 1);
    set_scanlines(bl.scanline, bl.scanline_strength, bl.scanline_lines, bl.scanline_scale, s.native_h, s.native_h, vp.h);
    glBindVertexArray(p.present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    record_present(kPathBlended, 0, 0, s.w, s.h, vp.x, vp.y, vp.w, vp.h);
    swap_with_osd(false);
    count_swap();
    ++s.swaps;
}

void cadence_diag(uint64_t freq) {
    const uint64_t now = SDL_GetPerformanceCounter();
    if (!s_diag_started) {
        s_diag_started = true;
        s_diag_t0 = now, s_diag_swaps0 = s.swaps, s_diag_captures0 = s.captures;
        return;
    }
    if (!s_diag_on || now - s_diag_t0 < kDiagSeconds * freq) return;
    const double t = double(now - s_diag_t0) / double(freq);
    std::printf("vantrelix: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                double(s.captures - s_diag_captures0) / t, double(s.swaps - s_diag_swaps0) / t);
    std::fflush(stdout);
    s_diag_t0 = now, s_diag_swaps0 = s.swaps, s_diag_captures0 = s.captures;
}

}  // namespace

namespace glr {

bool interp_active() { return pipe().ctx && s.enabled && !s.suspended; }

void interp_reset() {
    s.valid = 0;
    s.w = s.h = s.native_h = 0;
    s.source_path = kPathNone;
    frame_interpolation_schedule_reset(&s.schedule);
}

void interp_capture(GLuint src_fbo, int x, int y, int w, int h, bool linear, bool force_4_3, int path) {
    const int S = pipe().scale, W = w * S, H = h * S;
    if (W != s.w || H != s.h || path != s.source_path || int(force_4_3) != s.force_4_3) {
        s.w = W, s.h = H, s.source_path = path, s.force_4_3 = force_4_3;
        s.valid = s.cur = s.prev = 0;
        allocate_captures(W, H);
    }
    const int slot = s.valid == 0 ? 0 : s.valid == 1 ? 1 - s.cur : s.prev;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, src_fbo);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, pipe().interp_tex[slot]);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x * S, y * S, W, H);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (s.valid) {
        s.prev = s.cur;
        s.valid = 2;
    } else {
        s.valid = 1;
    }
    s.cur = slot;
    ++s.captures;
    s.linear = linear, s.native_h = h;
}

void interp_present_interval() {
    const uint64_t freq = SDL_GetPerformanceFrequency();
    if (!frame_interpolation_schedule_begin(&s.schedule, SDL_GetPerformanceCounter(), freq, s.source_hz, s.target_hz))
        return;
    uint64_t deadline = 0;
    float alpha = 0;
    while (frame_interpolation_schedule_next(&s.schedule, SDL_GetPerformanceCounter(), &deadline, &alpha)) {
        wait_until(deadline, freq);
        latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
        if (interp_active() && s.valid > 0) present_blend(alpha);
        latency_ring_mark(LATENCY_MARK_SWAP_END);
    }
    wait_until(frame_interpolation_schedule_end(&s.schedule), freq);
    cadence_diag(freq);
}

void interp_forget() {
    interp_reset();
    std::fill(std::begin(pipe().interp_tex), std::end(pipe().interp_tex), 0u);
}

}  // namespace glr

extern "C" {

void gl_renderer_set_interpolation(int enabled, double host_hz, double target_fps, double source_hz, int blend) {
    double target = target_fps > 0 ? target_fps : host_hz;
    target = std::max(target, source_hz);
    const int accepted = enabled && source_hz >= kMinSourceRate && source_hz <= kMaxRate && target <= kMaxRate;
    s_diag_on = psx_switch_on_nonempty("PSX_GL_INTERP_DIAG", 0);
    if (accepted != s.enabled || source_hz != s.source_hz || target != s.target_hz) interp_reset();
    s.enabled = accepted;
    s.host_hz = host_hz;
    s.blend_mode = blend == 1 ? 1 : 0;
    if (accepted) {
        s.target_hz = target, s.source_hz = source_hz;
        std::printf("vantrelix: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the "
                    "render thread (%s blend; no motion vectors)\n",
                    target, source_hz, s.blend_mode ? "change-adaptive" : "linear");
    } else {
        s.target_hz = s.source_hz = 0;
        std::printf("vantrelix: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
    }
}

void gl_renderer_set_interpolation_suspended(int suspended) {
    suspended = suspended != 0;
    if (suspended != s.suspended) interp_reset();
    s.suspended = suspended;
}

int gl_renderer_interpolation_owns_cadence(void) { return interp_active() ? 1 : 0; }

void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* valid, uint64_t* host_hz_bits,
                                    uint64_t* target_hz_bits, uint64_t* swaps) {
    if (enabled) *enabled = s.enabled;
    if (suspended) *suspended = s.suspended;
    if (valid) *valid = s.valid;
    if (host_hz_bits) std::memcpy(host_hz_bits, &s.host_hz, sizeof(double));
    if (target_hz_bits) std::memcpy(target_hz_bits, &s.target_hz, sizeof(double));
    if (swaps) *swaps = s.swaps;
}
}
