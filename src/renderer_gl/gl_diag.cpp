// OpenGL renderer diagnostics: the present ring and the coherence ring, the present-skip probe,
// the batch and primitive counters, and read-outs of the card's native VRAM (peek and a diff
// against the CPU array). Nothing here changes what is drawn, except that peek and diff pack the
// scaled target first.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/psx_switch.h"
#include "core/host_state.h"
#include "renderer_gl/gl_internal.h"
#include "renderer_gl/gpu_gl_renderer.h"

using namespace glr;

namespace {

// Both rings are indexed by a running event number modulo their size, so a new event overwrites
// the oldest: present number 4096 lands in slot 0 again.
constexpr uint64_t kPresRing = 4096;
constexpr uint64_t kCohRing = 65536;
// The difference read-out keeps at most 8 samples, one in every 977 mismatches, so they spread
// beyond the first bad run.
constexpr int kDiffSamples = 8;
constexpr int kDiffSampleStep = 977;

gl_present_event s_pres_ring[kPresRing];
uint64_t s_pres_seq = 0;
gl_coherence_event s_coh_ring[kCohRing];
uint64_t s_coh_seq = 0;
uint64_t s_scene_prims = 0;
uint64_t s_probe_skips = 0, s_probe_swaps = 0, s_probe_marks = 0;

// Kinds that only read, such as COH_PEEK, COH_DIFF and COH_COPY_SRC, are logged without marking
// tiles.
bool marks_tiles(CohKind k) { return k == COH_FLUSH || k == COH_FILL || k == COH_COPY || k == COH_DRAW; }

// Saturates instead of wrapping when narrowed: 40000 is stored as 32767, not as -25536.
int16_t clamp16(int v) { return int16_t(std::clamp(v, -32768, 32767)); }

// The switch is read once, on the first call; changing it later in the run has no effect.
bool present_probe_on() {
    static const bool on = psx_switch_begins_1("PSX_GL_PRESENT_PROBE");
    return on;
}

}  // namespace

namespace glr {

void record_coherence(CohKind kind, int x0, int y0, int x1, int y1) {
    gl_coherence_event& e = s_coh_ring[s_coh_seq % kCohRing];
    ++s_coh_seq;
    e = {uint32_t(host_frame_count()), uint8_t(kind), clamp16(x0), clamp16(y0), clamp16(x1), clamp16(y1)};
    if (marks_tiles(kind)) {
        // The event keeps the unclipped corners, while the tiles get them cut to VRAM. This does
        // not wrap: glb_fill_rect() marks the wrapped pieces of a fill itself.
        mark_present_tiles({std::max(x0, 0), std::max(y0, 0), std::min(x1, 1023), std::min(y1, 511)});
        ++s_probe_marks;
    }
}

void record_present(int path, int sx, int sy, int sw, int sh, int vx, int vy, int vw, int vh) {
    const bool probe = present_probe_on();
    gl_present_event& e = s_pres_ring[s_pres_seq % kPresRing];
    // The slot may hold an older event; clearing it keeps that event's pixels, error and src_valid
    // from showing when the probe is off.
    e = {};
    e.frame = uint32_t(host_frame_count());
    e.ms = SDL_GetTicks();
    e.path = uint8_t(path);
    e.src_x = clamp16(sx), e.src_y = clamp16(sy), e.src_w = clamp16(sw), e.src_h = clamp16(sh);
    e.vp_x = clamp16(vx), e.vp_y = clamp16(vy), e.vp_w = clamp16(vw), e.vp_h = clamp16(vh);
    if (probe) {
        // Read before the probe's own GL calls, so an error found here was raised earlier.
        // glGetError also clears the flag it returns.
        e.gl_error = int16_t(glGetError());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (vw >= 1 && vh >= 1) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            glReadPixels(vx + vw / 2, vy + vh / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, e.pixel);
        }
        // Only path 0 samples the scaled target. The centre is found in native pixels and then
        // scaled: sx = 0, sw = 320 and S = 4 read column 640.
        if (path == 0 && sw > 0 && sh > 0) {
            const int S = pipe().scale;
            glBindFramebuffer(GL_READ_FRAMEBUFFER, pipe().hr_fbo);
            glReadPixels(S * (sx + sw / 2), S * (sy + sh / 2), 1, 1, GL_RGB, GL_UNSIGNED_BYTE, e.src_pixel);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            e.src_valid = 1;
        }
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
    }
    ++s_pres_seq;
}

// note_primitive() calls this once per primitive, so a flat rectangle, appended as two triangles,
// counts as 2. The argument is ignored.
void count_scene_primitive(bool) { ++s_scene_prims; }
void count_present_skip() { ++s_probe_skips; }
void count_swap() { ++s_probe_swaps; }

}  // namespace glr

extern "C" {

uint64_t gl_renderer_pres_total(void) { return s_pres_seq; }

int gl_renderer_pres_get(uint64_t seq, gl_present_event* out) {
    // Testing seq against the total first keeps the unsigned subtraction from wrapping. With 5000
    // events recorded, 904 is the oldest still held and 903 is refused.
    if (!out || seq >= s_pres_seq || s_pres_seq - seq > kPresRing) return 0;
    *out = s_pres_ring[seq % kPresRing];
    return 1;
}

uint64_t gl_renderer_coh_total(void) { return s_coh_seq; }

int gl_renderer_coh_get(uint64_t seq, gl_coherence_event* out) {
    if (!out || seq >= s_coh_seq || s_coh_seq - seq > kCohRing) return 0;
    *out = s_coh_ring[seq % kCohRing];
    return 1;
}

void gl_renderer_present_probe_reset(void) { s_probe_skips = s_probe_swaps = s_probe_marks = 0; }

// Each counter is cleared only if its pointer is given, since the comma keeps both assignments
// under the if; a null pointer leaves that count running.
void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* marks, int* forced) {
    if (skips) *skips = s_probe_skips, s_probe_skips = 0;
    if (swaps) *swaps = s_probe_swaps, s_probe_swaps = 0;
    if (marks) *marks = s_probe_marks, s_probe_marks = 0;
    if (forced) *forced = forced_presents();
}

void gl_renderer_batch_diag(uint64_t out[8]) {
    if (out) batch_diag(out);
}

// The count is never reset, so the fraction covers the whole run; it is 0.0 before the first
// primitive.
uint64_t gl_renderer_perf_prim_split(double* textured_fraction) {
    if (textured_fraction)
        *textured_fraction = s_scene_prims ? double(tex_scene_prims()) / double(s_scene_prims) : 0.0;
    return s_scene_prims;
}

int gl_renderer_perf_aggregate(int, void* record144) {
    // No frame performance is gathered in this system.
    if (record144) std::memset(record144, 0, 144);
    return 0;
}

int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out) {
    // A rectangle leaving VRAM is refused, not clipped or wrapped: x = 1020 with w = 8 returns 0.
    if (!live() || !out || x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1024 || y + h > 512) return 0;
    apply_uploads();
    // Rect corners are inclusive, hence the - 1. The pack must run before the read, which takes
    // its texels from raw_fbo.
    extend_pack({x, y, x + w - 1, y + h - 1});
    run_pack();
    record_coherence(COH_PEEK, x, y, x + w - 1, y + h - 1);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, pipe().raw_fbo);
    // Rows in out are tightly packed 16-bit texels. At alignment 4, a width of 3 would pad each
    // 6-byte row to 8 and shift the rows after it.
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return 1;
}

// Returns 0 on failure, otherwise the number of samples plus one, so 1 means the two copies match.
// Sample entries beyond that number are left untouched.
int gl_renderer_vram_diff(int* mismatches, int box[4], int sample_xy[16], uint32_t sample_value[8]) {
    if (!live()) return 0;
    uint16_t* card = static_cast<uint16_t*>(std::malloc(size_t(1024) * 512 * 2));
    if (!card) return 0;
    apply_uploads();
    extend_pack({0, 0, 1023, 511});
    run_pack();
    record_coherence(COH_DIFF, 0, 0, 1023, 511);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, pipe().raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, card);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    const uint16_t* cpu = pipe().vram;
    int count = 0, samples = 0;
    // Starts inverted, so the first mismatch sets all four sides; with none, box receives 1024,
    // 512, -1, -1.
    int bx0 = 1024, by0 = 512, bx1 = -1, by1 = -1;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const size_t i = size_t(y) * 1024 + x;
            if (cpu[i] == card[i]) continue;
            if (count % kDiffSampleStep == 0 && samples < kDiffSamples) {
                if (sample_xy) sample_xy[2 * samples] = x, sample_xy[2 * samples + 1] = y;
                // The CPU texel goes in the high half and the card's in the low: 0x7FFF against 0
                // gives 0x7FFF0000.
                if (sample_value) sample_value[samples] = uint32_t(cpu[i]) << 16 | card[i];
                ++samples;
            }
            ++count;
            bx0 = std::min(bx0, x), by0 = std::min(by0, y), bx1 = std::max(bx1, x), by1 = std::max(by1, y);
        }
    std::free(card);
    if (mismatches) *mismatches = count;
    if (box) box[0] = bx0, box[1] = by0, box[2] = bx1, box[3] = by1;
    return samples + 1;
}

}  // extern "C"
