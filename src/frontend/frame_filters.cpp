// The CPU frame filters (see frame_filters.h). The smoothing hashes and measures about 4,096
// sampled pixels rather than the frame, so its cost does not grow with the resolution; only an
// exact repeat is confirmed over every pixel, since a false "repeat" would show a stale frame.
#include "frontend/frame_filters.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/psx_switch.h"
#include "frontend/frontend_settings.h"
#include "gpu/mdec.h"

Smooth60State g_smooth_60_state{};

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;
constexpr uint32_t kHalfMask = 0x7F7F7Fu;
constexpr uint64_t kFnvOffset = 0x14650FB0739D0383ull;  // this hash's own start value
constexpr uint64_t kFnvPrime = 0x100000001B3ull;        // the 64-bit FNV prime
constexpr uint32_t kSampleShift = 12;                   // about 4,096 samples a frame
// A change is a cut (no blend) when more than 3/4 of the samples move by more than kBigDelta and
// the mean move exceeds kCutMeanDelta (sums of the three channel differences).
constexpr int kBigDelta = 320;
constexpr uint64_t kCutMeanDelta = 360;
constexpr size_t kBlendPixels = 0x50000;  // 327,680: the largest frame the blend keeps
constexpr int kMarginColumns = 8;         // a 24-bit row always ends in 8 black columns
constexpr int kCutoverBlankPresents = 2;
constexpr int kMdecRecentFrames = 3, kMdecGapFrames = 30;

// Frame blend.
int s_blend_cfg = -1;  // -1 until PSX_FRAME_BLEND is read
std::vector<uint32_t> s_blend_prev;
size_t s_blend_prev_px = 0;

// 24-bit cut-over.
int s_d24_prev_mdec = 0;     // MDEC output within 3 frames on the previous tick
int s_d24_saw_gap = 1;       // 30 frames without MDEC output were seen
int s_d24_cutover_blank = 0; // presents still to blank

size_t sample_step(size_t n) { return n < (size_t(1) << kSampleShift) ? 1 : n >> kSampleShift; }

uint64_t sampled_hash(const uint32_t* px, size_t n, size_t step) {
    uint64_t h = kFnvOffset;
    for (size_t i = 0; i < n; i += step) h = (h ^ px[i]) * kFnvPrime;
    return (h ^ uint64_t(n)) * kFnvPrime;
}

int channel_delta(uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift = 0; shift <= 16; shift += 8) d += std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
    return d;
}

// True when the sampled pixels changed so much and so widely that averaging would show a double
// image of two unrelated scenes.
bool is_cut(const uint32_t* now, const uint32_t* stored, size_t n, size_t step) {
    uint64_t sum = 0, big = 0, m = 0;
    for (size_t i = 0; i < n; i += step, ++m) {
        const int d = channel_delta(now[i], stored[i]);
        sum += uint64_t(d);
        if (d > kBigDelta) ++big;
    }
    return big * 4 > 3 * m && sum > kCutMeanDelta * m;
}

void smooth_store(Smooth60State& s, const uint32_t* frame, size_t n, uint64_t hash) {
    if (s.prev.size() < n) s.prev.resize(n);
    std::memcpy(s.prev.data(), frame, n * sizeof(uint32_t));
    s.hash = hash;
    s.repeat_pending = 0;
}

void smooth_forget(Smooth60State& s) {
    if (!s.valid) return;
    s.valid = s.repeat_pending = 0;
    s.hash = 0;
    s.width = s.height = 0;
}

}  // namespace

uint32_t frame_filter_avg(uint32_t a, uint32_t b) { return kOpaque | (((a >> 1) & kHalfMask) + ((b >> 1) & kHalfMask)); }

void smooth_60_present(uint32_t* frame, int width, int height, bool eligible) {
    Smooth60State& s = g_smooth_60_state;
    if (!eligible || !frame || !g_smooth_60fps || width <= 0 || height <= 0) {
        smooth_forget(s);
        return;
    }
    const size_t n = size_t(width) * size_t(height), step = sample_step(n);
    const uint64_t hash = sampled_hash(frame, n, step);
    if (!s.valid || s.width != uint32_t(width) || s.height != uint32_t(height)) {
        smooth_store(s, frame, n, hash);
        s.width = uint32_t(width), s.height = uint32_t(height);
        s.valid = 1;
        return;
    }
    if (hash == s.hash && std::memcmp(frame, s.prev.data(), n * sizeof(uint32_t)) == 0) {
        s.repeat_pending = 1;
        return;
    }
    if (!s.repeat_pending || is_cut(frame, s.prev.data(), n, step)) {
        smooth_store(s, frame, n, hash);
        return;
    }
    // A new picture after a repeat: show the average, remember the new picture.
    s.repeat_pending = 0;
    s.hash = hash;
    if (!s.announced) {
        std::printf("vantrelix: 60 FPS smoothing active (guest timing preserved)\n");
        s.announced = 1;
    }
    uint32_t* stored = s.prev.data();
    for (size_t i = 0; i < n; ++i) {
        const uint32_t now = frame[i];
        frame[i] = frame_filter_avg(stored[i], now);
        stored[i] = now;
    }
}

void frame_blend_apply(uint32_t* frame, int width, int height) {
    if (s_blend_cfg < 0) s_blend_cfg = psx_switch_begins_1("PSX_FRAME_BLEND");
    if (s_blend_cfg != 1 || !frame || width <= 0 || height <= 0) return;
    const size_t p = size_t(width) * size_t(height);
    if (p > kBlendPixels) return;
    if (s_blend_prev.size() < kBlendPixels) s_blend_prev.resize(kBlendPixels);
    uint32_t* prev = s_blend_prev.data();
    if (p != s_blend_prev_px) {
        std::memcpy(prev, frame, p * sizeof(uint32_t));
        s_blend_prev_px = p;
        return;
    }
    for (size_t i = 0; i < p; ++i) {
        const uint32_t now = frame[i];
        frame[i] = frame_filter_avg(now, prev[i]);
        prev[i] = now;
    }
}

void frame_blend_reset(void) {
    s_blend_cfg = -1;
    s_blend_prev_px = 0;
}

void depth24_track(int depth24) {
    if (!depth24) {
        s_d24_prev_mdec = 0;
        s_d24_cutover_blank = 0;
        s_d24_saw_gap = 1;
        return;
    }
    const bool a3 = mdec_recently_active(kMdecRecentFrames) != 0;
    const bool a30 = mdec_recently_active(kMdecGapFrames) != 0;
    if (!a30) s_d24_saw_gap = 1;
    // A movie starts when MDEC output appears after a gap; the first frames then still show what
    // the display held before the movie's first picture was decoded.
    const bool start = a3 && s_d24_saw_gap;
    if (start && !s_d24_prev_mdec) {
        s_d24_cutover_blank = kCutoverBlankPresents;
        s_d24_saw_gap = 0;
    }
    s_d24_prev_mdec = a3;
}

void depth24_cutover_set(int cutover_blank, int saw_gap, int prev_mdec) {
    if (cutover_blank >= 0) s_d24_cutover_blank = cutover_blank;
    if (saw_gap >= 0) s_d24_saw_gap = saw_gap != 0;
    if (prev_mdec >= 0) s_d24_prev_mdec = prev_mdec != 0;
}

int depth24_cutover_blank(void) { return s_d24_cutover_blank; }

extern "C" void depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* out, int stride) {
    if (!info || !out || stride <= 0 || info->frame_height <= 0) return;
    const size_t w = size_t(stride);
    std::fill(out, out + w * size_t(info->frame_height), kOpaque);
    const int first = std::max(info->frame_y, 0);
    const int rows = first < info->frame_height ? std::min(info->height, info->frame_height - first) : 0;
    for (int i = 0; i < rows; ++i)
        gpu_depth24_present_row(info, i + info->source_y_skip, out + size_t(first + i) * w, stride);
    if (stride < kMarginColumns) return;
    uint32_t* picture = out + size_t(first) * w;
    if (s_d24_cutover_blank > 0) {
        --s_d24_cutover_blank;
        std::fill(picture, picture + size_t(rows) * w, kOpaque);
        return;
    }
    int m = stride - kMarginColumns;
    const int limit = gpu_depth24_rgb_limit(info->display_x, stride);
    if (limit != 0 && limit < stride) m = std::min(m, limit);
    for (int i = 0; i < rows; ++i) std::fill(picture + size_t(i) * w + m, picture + size_t(i + 1) * w, kOpaque);
}
