// Audio trace: four PCM taps and an event ring, all static so that recording stays on in every
// build. Each tap's ring index is its running total masked to the ring size; the totals, the event
// head and the noted frame are atomics so that readers on other threads (the host audio thread
// writes tap 2) see whole values. The level statistics and the rings themselves are plain memory.
#include "sound_input/audio_trace.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/host_memory.h"
#include "platform/host_paths.h"

namespace {

constexpr uint32_t k_tap_mask = AUDIO_TRACE_TAP_FRAMES - 1;
constexpr uint32_t k_default_rate = 44100;
constexpr int32_t k_audible_level = 256;
constexpr uint32_t k_no_lowater = 0xFFFFFFFFu;
static_assert((AUDIO_TRACE_TAP_FRAMES & k_tap_mask) == 0, "tap rings index by mask");

struct Tap {
    int16_t pcm[AUDIO_TRACE_TAP_FRAMES * 2];  // interleaved left, right
    std::atomic<uint64_t> total;              // frames ever written
    uint64_t nonzero;
    uint64_t audible;
    int32_t peak;
};

Tap s_taps[AUDIO_TAP_COUNT];
uint32_t s_tap_rate[AUDIO_TAP_COUNT] = {k_default_rate, k_default_rate, k_default_rate, k_default_rate};

AudioEvent s_events[AUDIO_TRACE_EVENTS];
std::atomic<uint64_t> s_event_head{0};  // events ever recorded
std::atomic<uint32_t> s_noted_frame{0};
uint32_t s_spu_out_held = 0;  // see audio_trace_set_spu_out_held

uint64_t s_pump_calls = 0, s_pump_skips = 0, s_underruns = 0, s_mute_events = 0, s_unmute_events = 0;
uint32_t s_queue_hiwater = 0, s_queue_lowater = k_no_lowater;

bool valid_tap(int tap) { return tap >= 0 && tap < AUDIO_TAP_COUNT; }

int32_t magnitude(int16_t s) { return s < 0 ? -int32_t(s) : int32_t(s); }

// Counts the levels of the first frames, four at a time where the host has vector instructions
// (every tap append passes here, a frame at a time was most of its cost); returns how many frames
// it counted, the rest are left to the caller.
int count_levels_wide(const int16_t* frames, int count, uint64_t& nonzero, uint64_t& audible, int32_t& peak) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), low_half = _mm_set1_epi32(0xFFFF);
    const __m128i audible_level = _mm_set1_epi32(k_audible_level);
    __m128i nz = zero, au = zero, pk = _mm_set1_epi32(peak);
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        // Each 32-bit lane is one frame: left in the low half, right in the high half.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(frames + 2 * k));
        const __m128i sign = _mm_srai_epi16(v, 15);
        const __m128i mag = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);  // -32768 gives 0x8000: 32768 unsigned
        const __m128i l = _mm_and_si128(mag, low_half), r = _mm_srli_epi32(mag, 16);
        const __m128i l_wins = _mm_cmpgt_epi32(l, r);
        const __m128i level = _mm_or_si128(_mm_and_si128(l_wins, l), _mm_andnot_si128(l_wins, r));
        nz = _mm_sub_epi32(nz, _mm_cmpgt_epi32(level, zero));  // a true lane is -1
        au = _mm_sub_epi32(au, _mm_cmpgt_epi32(level, audible_level));
        const __m128i up = _mm_cmpgt_epi32(level, pk);
        pk = _mm_or_si128(_mm_and_si128(up, level), _mm_andnot_si128(up, pk));
    }
    alignas(16) uint32_t lanes_nz[4], lanes_au[4];
    alignas(16) int32_t lanes_pk[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes_nz), nz);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes_au), au);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes_pk), pk);
    for (int lane = 0; lane < 4; ++lane) {
        nonzero += lanes_nz[lane];
        audible += lanes_au[lane];
        peak = std::max(peak, lanes_pk[lane]);
    }
    return k;
#else
    (void)frames, (void)count, (void)nonzero, (void)audible, (void)peak;
    return 0;
#endif
}

void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put_u16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// The 44-byte RIFF header of 16-bit stereo PCM.
void wav_header(uint8_t h[44], uint32_t frames, uint32_t rate) {
    std::memcpy(h, "RIFF", 4);
    put_u32(h + 4, frames * 4 + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);  // PCM
    put_u16(h + 22, 2);  // channels
    put_u32(h + 24, rate);
    put_u32(h + 28, rate * 4);
    put_u16(h + 32, 4);   // block align
    put_u16(h + 34, 16);  // bits
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, frames * 4);
}

// The tap rings are written to the file as they are held: WAV wants little-endian samples.
static_assert(std::endian::native == std::endian::little, "tap rings are stored little-endian");

}  // namespace

extern "C" {

void audio_trace_init(void) {
    // The event ring fills within seconds of sound and then stays whole, so huge pages cost it no
    // memory, and its first touches fault once per 2 MiB. (The taps fill far more slowly, and would
    // hold up to a huge page each beyond what they recorded.)
    vx::platform::advise_huge_pages(s_events, sizeof s_events);
    for (Tap& t : s_taps) {
        t.total.exchange(0);
        t.nonzero = 0;
        t.audible = 0;
        t.peak = 0;
    }
    s_event_head.exchange(0);
    s_noted_frame.exchange(0);
    s_pump_calls = s_pump_skips = s_underruns = s_mute_events = s_unmute_events = 0;
    s_queue_hiwater = 0;
    s_queue_lowater = k_no_lowater;
}

void audio_trace_set_tap_rate(int tap, uint32_t rate) {
    if (valid_tap(tap) && rate != 0) s_tap_rate[tap] = rate;
}

uint32_t audio_trace_tap_rate(int tap) { return valid_tap(tap) ? s_tap_rate[tap] : k_default_rate; }

void audio_trace_note_frame(uint32_t frame) { s_noted_frame.store(frame, std::memory_order_relaxed); }

void audio_trace_pcm(int tap, const int16_t* frames, int count) {
    if (!frames || count <= 0 || !valid_tap(tap)) return;
    Tap& t = s_taps[tap];
    const uint64_t base = t.total.load(std::memory_order_relaxed);
    // Copied in runs up to the ring's end; the levels are counted apart, in registers.
    for (int done = 0; done < count;) {
        const uint32_t at = uint32_t((base + uint64_t(done)) & k_tap_mask);
        const int run = int(std::min<uint64_t>(uint64_t(count - done), AUDIO_TRACE_TAP_FRAMES - at));
        std::memcpy(&t.pcm[2 * size_t(at)], frames + 2 * size_t(done), size_t(run) * 4);
        done += run;
    }
    uint64_t nonzero = 0, audible = 0;
    int32_t peak = t.peak;
    int k = count_levels_wide(frames, count, nonzero, audible, peak);
    for (; k < count; ++k) {
        const int32_t level = std::max(magnitude(frames[2 * k]), magnitude(frames[2 * k + 1]));
        nonzero += level > 0;
        audible += level > k_audible_level;
        peak = std::max(peak, level);
    }
    t.nonzero += nonzero;
    t.audible += audible;
    t.peak = peak;
    t.total.store(base + uint64_t(count), std::memory_order_release);
}

void audio_trace_event(int kind, uint32_t a, uint32_t b) {
    const uint64_t seq = s_event_head.load(std::memory_order_relaxed);
    AudioEvent& e = s_events[seq % AUDIO_TRACE_EVENTS];
    e.seq = seq;
    e.smp = s_taps[AUDIO_TAP_SPU_OUT].total.load(std::memory_order_relaxed) + s_spu_out_held;
    e.frame = s_noted_frame.load(std::memory_order_relaxed);
    e.kind = uint16_t(kind);
    e.a = a;
    e.b = b;
    s_event_head.store(seq + 1, std::memory_order_release);
    // The ring outgrows the caches: the next slot is fetched now rather than stalled on then.
    __builtin_prefetch(&s_events[(seq + 1) % AUDIO_TRACE_EVENTS], 1);
    switch (kind) {
    case AUDIO_EV_RENDER:
        ++s_pump_calls;
        s_queue_hiwater = std::max(s_queue_hiwater, b);
        s_queue_lowater = std::min(s_queue_lowater, b);
        break;
    case AUDIO_EV_SKIP: ++s_pump_skips; break;
    case AUDIO_EV_UNDERRUN: ++s_underruns; break;
    case AUDIO_EV_MUTE: ++s_mute_events; break;
    case AUDIO_EV_UNMUTE: ++s_unmute_events; break;
    default: break;
    }
}

void audio_trace_set_spu_out_held(uint32_t frames) { s_spu_out_held = frames; }

void audio_trace_get_stats(AudioTraceStats* out) {
    if (!out) return;
    for (int i = 0; i < AUDIO_TAP_COUNT; ++i) {
        out->frames[i] = s_taps[i].total.load(std::memory_order_acquire);
        out->nonzero[i] = s_taps[i].nonzero;
        out->audible[i] = s_taps[i].audible;
        out->peak[i] = s_taps[i].peak;
    }
    out->pump_calls = s_pump_calls;
    out->pump_skips = s_pump_skips;
    out->underruns = s_underruns;
    out->queue_hiwater = s_queue_hiwater;
    out->queue_lowater = s_queue_lowater == k_no_lowater ? 0 : s_queue_lowater;
    out->mutes = s_mute_events;
    out->unmutes = s_unmute_events;
    out->events_total = s_event_head.load(std::memory_order_acquire);
}

uint64_t audio_trace_tap_total(int tap) {
    return valid_tap(tap) ? s_taps[tap].total.load(std::memory_order_acquire) : 0;
}

uint64_t audio_trace_events_total(void) { return s_event_head.load(std::memory_order_acquire); }

int audio_trace_events_get(AudioEvent* dst, int capacity) {
    if (!dst || capacity <= 0) return 0;
    const uint64_t total = s_event_head.load(std::memory_order_acquire);
    const uint64_t n = std::min<uint64_t>({uint64_t(capacity), total, AUDIO_TRACE_EVENTS});
    for (uint64_t k = 0; k < n; ++k) dst[k] = s_events[(total - n + k) % AUDIO_TRACE_EVENTS];
    return int(n);
}

int64_t audio_trace_dump_wav(int tap, vx::platform::FileTarget target, int64_t start, int64_t count) {
    if (!valid_tap(tap) || !target.path || !target.path[0]) return -1;
    const Tap& t = s_taps[tap];
    const uint64_t total = t.total.load(std::memory_order_acquire);
    if (total == 0) return -1;
    const uint64_t avail = std::min<uint64_t>(total, AUDIO_TRACE_TAP_FRAMES);
    const uint64_t oldest = total - avail;
    uint64_t from, frames;
    if (start < 0) {
        from = oldest;
        frames = (count >= 1 && uint64_t(count) <= avail) ? uint64_t(count) : avail;
    } else {
        from = std::max(uint64_t(start), oldest);
        if (from >= total) return -1;
        const uint64_t left = total - from;
        frames = (count >= 1 && uint64_t(count) <= left) ? uint64_t(count) : left;
    }
    frames = std::min<uint64_t>(frames, AUDIO_TRACE_TAP_FRAMES);

    // Replaced whole: a link at the name is replaced, never written through.
    vx::platform::AtomicFile f;
    if (!f.open(target)) return -1;
    uint8_t header[44];
    wav_header(header, uint32_t(frames), s_tap_rate[tap]);
    bool ok = f.write(header, sizeof header);
    // Runs up to the end of the ring, then from its start.
    for (uint64_t done = 0; ok && done < frames;) {
        const uint32_t at = uint32_t((from + done) & k_tap_mask);
        const uint64_t run = std::min<uint64_t>(frames - done, AUDIO_TRACE_TAP_FRAMES - at);
        ok = f.write(&t.pcm[2 * at], size_t(run) * 4);
        done += run;
    }
    return ok && f.commit() ? int64_t(frames) : -1;
}

const char* audio_trace_event_name(int kind) {
    static const char* const names[] = {"?",        "REG",      "RENDER", "SKIP",    "UNDERRUN", "MUTE",
                                        "UNMUTE",   "CD_PUSH",  "DMA",    "XA_ZERO", "SINK_DROP"};
    return (kind >= 0 && kind <= AUDIO_EV_SINK_DROP) ? names[kind] : "?";
}
}
