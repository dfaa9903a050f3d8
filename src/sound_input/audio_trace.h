// Audio trace: an always-on recorder of the audio path. Four PCM taps keep the newest 4,194,304
// stereo frames of four points of the path with level statistics; an event ring keeps the newest
// 524,288 audio events, from which a few counters are derived as they are recorded. Everything is
// static storage: recording never allocates. Each tap has one writer thread; readers on other
// threads see whole totals but may see a frame being overwritten.
#pragma once
#include <cstdint>

#include "platform/file_target.h"

// Tap numbers.
enum : int {
    AUDIO_TAP_SPU_OUT = 0,  // the SPU's final output of every render
    AUDIO_TAP_CD_IN = 1,    // CD audio as pushed into the SPU's input ring
    AUDIO_TAP_HOST = 2,     // what the host audio device receives
    AUDIO_TAP_VOICES = 3,   // the SPU's voice-only mix
    AUDIO_TAP_COUNT = 4,
};

// Event kinds (the debug server prints them by `audio_trace_event_name`).
enum : int {
    AUDIO_EV_REG = 1, AUDIO_EV_RENDER = 2, AUDIO_EV_SKIP = 3, AUDIO_EV_UNDERRUN = 4, AUDIO_EV_MUTE = 5,
    AUDIO_EV_UNMUTE = 6, AUDIO_EV_CD_PUSH = 7, AUDIO_EV_DMA = 8, AUDIO_EV_XA_ZERO = 9, AUDIO_EV_SINK_DROP = 10,
};

constexpr uint32_t AUDIO_TRACE_TAP_FRAMES = 4194304;  // per tap, about 95 s at 44,100 Hz
constexpr uint32_t AUDIO_TRACE_EVENTS = 524288;

struct AudioEvent {
    uint64_t seq;    // event number
    uint64_t smp;    // tap 0's total when recorded (the SPU output position)
    uint32_t frame;  // the frame number last noted with audio_trace_note_frame
    uint16_t kind;
    uint32_t a, b;   // kind-dependent values
};

struct AudioTraceStats {
    uint64_t frames[4];   // frames ever written per tap
    uint64_t nonzero[4];  // frames whose larger magnitude is not 0
    uint64_t audible[4];  // frames whose larger magnitude exceeds 256
    int32_t peak[4];      // largest magnitude seen (32,768 for -32,768)
    uint64_t pump_calls, pump_skips, underruns;
    uint32_t queue_hiwater;
    uint32_t queue_lowater;  // 0 while no RENDER event was recorded
    uint64_t mutes, unmutes, events_total;
};

extern "C" {
// Zeroes every tap's statistics, the event head, the noted frame and the counters.
void audio_trace_init(void);
// Ignored for a tap above 3 or a rate of 0.
void audio_trace_set_tap_rate(int tap, uint32_t rate);
// The tap's sample rate; 44,100 for a tap above 3.
uint32_t audio_trace_tap_rate(int tap);
void audio_trace_note_frame(uint32_t frame);
// Appends `count` interleaved stereo frames; ignored for a null pointer, count <= 0 or a bad tap.
void audio_trace_pcm(int tap, const int16_t* frames, int count);
void audio_trace_event(int kind, uint32_t a, uint32_t b);
// SPU output frames already accounted for but not yet written to tap 0 (the SPU holds frames
// nobody hears and mixes them later, spu.h). An event's `smp` counts them, so that it gives the
// SPU output position as if they were written. Taps 0 and 3 lag by as many frames meanwhile.
// Not reset by audio_trace_init: the SPU owns the count.
void audio_trace_set_spu_out_held(uint32_t frames);
void audio_trace_get_stats(AudioTraceStats* out);
uint64_t audio_trace_tap_total(int tap);
uint64_t audio_trace_events_total(void);
// Copies the newest min(capacity, total, 524,288) events, oldest of them first; returns how many.
int audio_trace_events_get(AudioEvent* dst, int capacity);
// Writes frames of a tap as a 16-bit stereo WAV file. A negative start means the oldest frame
// still held; a count outside 1..available means all of them. Returns the frames written, or -1
// for a bad tap, an empty path, a tap with nothing written, a start at or past the newest frame,
// or a file that cannot be written (a short write leaves the partial file).
int64_t audio_trace_dump_wav(int tap, vx::platform::FileTarget target, int64_t start, int64_t count);
// "REG", "RENDER", ... for kinds 1..10; "?" for anything else.
const char* audio_trace_event_name(int kind);
}
