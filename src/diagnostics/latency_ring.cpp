// The latency ring: host counter stamps per presented frame, from input sampling to the buffer
// swap, turned into statistics and a timeline on request. Frames are kept in a fixed ring, and a
// frame's sample is valid only while no newer frame has taken its slot.
#include "diagnostics/latency_ring.h"

#include <SDL.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diagnostics/report_text.h"

namespace {

constexpr uint64_t kSize = 4096;

// Frame i uses slot i % 4096, and the seq stored there tells which frame still owns it. Once frame
// 4096 begins, slot 0 carries seq 4096 and a lookup of frame 0 gives null.
latency_sample s_ring[kSize];
uint64_t s_head = 0;  // frames begun; the current one is s_head - 1
char s_backend[16] = "?";
int s_present_mode = 1;
// Shared work space: collect() fills it and write_stats() sorts it in place, so each interval has
// to be written out before the next one is collected.
double s_scratch[kSize];

latency_sample* current() { return s_head ? &s_ring[(s_head - 1) % kSize] : nullptr; }

// A frame's sample is valid while its slot has not been taken by a newer frame.
const latency_sample* sample(uint64_t i) {
    const latency_sample& s = s_ring[i % kSize];
    return s.seq == i ? &s : nullptr;
}

double us_per_tick() {
    // A 10 MHz counter gives 0.1 microseconds per tick. A frequency of 0 would divide by zero, so
    // ticks then pass through unscaled.
    const uint64_t f = SDL_GetPerformanceFrequency();
    return f ? 1e6 / double(f) : 1.0;
}

void appendf(vx::debug::FixedText& t, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(vx::debug::FixedText& t, const char* fmt, ...) {
    char tmp[256];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(tmp, sizeof(tmp), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have had, so a longer text is clamped to
    // the 255 bytes that tmp really holds.
    if (n > 0) t.put(tmp, size_t(n) < sizeof(tmp) ? size_t(n) : sizeof(tmp) - 1);
}

enum class Interval { frame_period, input_to_swap, swap_block, input_to_paced };

// Collects one interval over frames [lo, s_head) into s_scratch; returns how many.
int collect(Interval what, uint64_t lo, double scale) {
    int n = 0;
    // The bound on n keeps s_scratch from overrunning. A window wider than the ring does no harm,
    // because frames whose slots were taken again fail sample() and are skipped.
    for (uint64_t i = lo; i < s_head && n < int(kSize); ++i) {
        const latency_sample* s = sample(i);
        if (!s) continue;
        uint64_t from = 0, to = 0;
        switch (what) {
        case Interval::frame_period: {
            // A period needs the frame before it. Frame 0 has none, and the oldest frame still in
            // the ring has lost its predecessor; both are left out, as is a pair whose inputs run
            // backwards.
            const latency_sample* prev = i ? sample(i - 1) : nullptr;
            if (!prev || prev->input == 0 || prev->input > s->input) continue;
            from = prev->input, to = s->input;
            break;
        }
        case Interval::input_to_swap: from = s->input, to = s->swap_begin; break;
        case Interval::swap_block: from = s->swap_begin, to = s->swap_end; break;
        case Interval::input_to_paced: from = s->input, to = s->paced; break;
        }
        // A stamp of 0 means the frame has not reached that mark, as with the frame still in
        // progress. An end before its start would wrap to a huge unsigned difference. The frame
        // period made its own checks above.
        if (what != Interval::frame_period && (from == 0 || to == 0 || to < from)) continue;
        s_scratch[n++] = double(to - from) * scale;
    }
    return n;
}

void write_stats(vx::debug::FixedText& t, const char* name, int n) {
    double mean = 0, mn = 0, mx = 0, p50 = 0, p95 = 0;
    if (n > 0) {
        std::sort(s_scratch, s_scratch + n);
        double sum = 0;
        for (int i = 0; i < n; ++i) sum += s_scratch[i];
        mean = sum / n;
        mn = s_scratch[0];
        mx = s_scratch[n - 1];
        // The index is truncated and stays below n. With n = 10, p50 reads index 5 and p95 reads
        // index 9 (from 9.5), which is the largest sample.
        p50 = s_scratch[int(0.5 * n)];
        p95 = s_scratch[int(0.95 * n)];
    }
    appendf(t, "\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}",
            name, mean, mn, mx, p50, p95, n);
}

}  // namespace

extern "C" {

void latency_ring_frame_begin_at(uint64_t counter) {
    latency_sample& s = s_ring[s_head % kSize];
    // Zeroing the three marks keeps stamps of the slot's former frame from being read as this
    // one's. The seq is s_head before the increment, so frames count from 0.
    s = {counter, 0, 0, 0, s_head};
    ++s_head;
}

uint64_t latency_ring_frame_begin(void) {
    const uint64_t now = SDL_GetPerformanceCounter();
    latency_ring_frame_begin_at(now);
    return now;
}

void latency_ring_mark_at(int mark, uint64_t counter) {
    latency_sample* s = current();
    // Marks that arrive before the first frame, or between a reset and the next frame, are
    // dropped.
    if (!s) return;
    switch (mark) {
    case LATENCY_MARK_PACED: s->paced = counter; break;
    case LATENCY_MARK_SWAP_BEGIN: s->swap_begin = counter; break;
    case LATENCY_MARK_SWAP_END: s->swap_end = counter; break;
    default: break;
    }
}

void latency_ring_mark(int mark) { latency_ring_mark_at(mark, SDL_GetPerformanceCounter()); }

void latency_ring_restamp_input_at(uint64_t counter) {
    // Moves only the start point: marks already set stay, and the intervals of this frame are
    // measured from the new stamp.
    if (latency_sample* s = current()) s->input = counter;
}

void latency_ring_restamp_input(void) { latency_ring_restamp_input_at(SDL_GetPerformanceCounter()); }

void latency_ring_set_backend(const char* name) {
    if (!name) return;
    std::strncpy(s_backend, name, sizeof(s_backend) - 1);
    // strncpy writes no terminator when the name fills all 15 bytes.
    s_backend[sizeof(s_backend) - 1] = 0;
}

void latency_ring_set_present_mode(int mode) { s_present_mode = mode; }

void latency_ring_reset(void) {
    std::memset(s_ring, 0, sizeof(s_ring));
    // Frame numbers start again at 0. The backend name and the present mode survive a reset.
    s_head = 0;
}

uint64_t latency_ring_frames(void) { return s_head; }

int latency_ring_summary_json(char* buf, int size, int window) {
    if (!buf || size <= 0) return 0;
    if (window <= 0) window = 240;
    // Avoids unsigned wrap early on: with 100 frames and a window of 240, the walk starts at frame
    // 0.
    const uint64_t lo = s_head > uint64_t(window) ? s_head - uint64_t(window) : 0;
    const double scale = us_per_tick();
    vx::debug::FixedText t(buf, size_t(size));
    t.put("{\"backend\":").str(s_backend, 60);
    appendf(t, ",\"present_mode\":%d,\"frames\":%llu,", s_present_mode, (unsigned long long)s_head);
    write_stats(t, "frame_period", collect(Interval::frame_period, lo, scale));
    t.ch(',');
    write_stats(t, "input_to_swap", collect(Interval::input_to_swap, lo, scale));
    t.ch(',');
    write_stats(t, "swap_block", collect(Interval::swap_block, lo, scale));
    t.ch(',');
    write_stats(t, "input_to_paced", collect(Interval::input_to_paced, lo, scale));
    t.ch('}');
    return int(t.size());
}

int latency_ring_dump_json(char* buf, int size, int count) {
    if (!buf || size <= 0) return 0;
    if (count <= 0) count = 120;
    const uint64_t lo = s_head > uint64_t(count) ? s_head - uint64_t(count) : 0;
    const double scale = us_per_tick();
    // Constructing the text stores a NUL at once, so the early return below leaves buf as an empty
    // string.
    vx::debug::FixedText t(buf, size_t(size));
    if (size < 3) return 0;  // not even "[]" fits: an empty text
    t.ch('[');
    bool first = true;
    uint64_t t0 = 0;
    for (uint64_t i = lo; i < s_head; ++i) {
        const latency_sample* s = sample(i);
        if (!s) continue;
        // Times are relative to the input of the first frame listed. With t0 = 1000 and 0.1
        // microseconds per tick, a stamp of 1500 prints as 50.0. A mark not reached prints as
        // -1.0.
        if (first) t0 = s->input;
        auto rel = [&](uint64_t v) { return v ? double(int64_t(v - t0)) * scale : -1.0; };
        char entry[512];
        const int n = std::snprintf(entry, sizeof(entry),
                                    "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
                                    first ? "" : ",", (unsigned long long)i, rel(s->input), rel(s->paced),
                                    rel(s->swap_begin), rel(s->swap_end));
        // Only whole entries, with room left for the closing bracket and the NUL.
        if (n <= 0 || size_t(n) >= sizeof(entry) || t.size() + size_t(n) + 2 > size_t(size)) break;
        // The two spare bytes are for "]" and the NUL: after "[", a 60-byte entry needs a buffer
        // of at least 63 bytes.
        t.put(entry, size_t(n));
        first = false;
    }
    t.ch(']');
    return int(t.size());
}
}
