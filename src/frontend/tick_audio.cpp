// Audio step of the vblank tick (see tick_audio.h). The fade-out block is rendered ahead of guest
// time on purpose: it is the last sound of a movie being skipped, and the pump's own cycle
// bookkeeping stays untouched by it.
#include "frontend/tick_audio.h"

#include "frontend/frontend_settings.h"
#include "core/host_state.h"
#include "sound_input/audio_trace.h"
#include "sound_input/psx_sdl_audio.h"
#include "sound_input/spu.h"
#include "state/host_osd.h"

extern "C" {
int g_turbo_audio_sink_active = 0;
}

namespace {

constexpr int kFadeFrames = 1764;       // 40 ms at 44,100 Hz
constexpr int kUnmuteHangover = 8;      // ticks of silence after the last movie-skip tick
constexpr int kGateOpen = 0, kGateMuted = 1, kGateSink = 2;
constexpr uint32_t kTraceSinkTag = 2;   // trace events of the sink carry 2, the movie mute 0

bool s_muted = false;
int s_unmute_hangover = 0;
bool s_in_sink = false;
int16_t s_fade_block[2 * kFadeFrames];

// The last block before the mute, faded from the current gain (what a running fade-in had
// reached, times the volume) down to silence.
void fade_out_and_mute() {
    spu_render(s_fade_block, kFadeFrames);
    const double start = (1.0 - double(sdl_audio_fadein_left) / kFadeFrames) * host_volume_get() / 100.0;
    for (int k = 0; k < kFadeFrames; ++k) {
        const double gain = start * double(kFadeFrames - 1 - k) / (kFadeFrames - 1);
        s_fade_block[2 * k] = int16_t(s_fade_block[2 * k] * gain);
        s_fade_block[2 * k + 1] = int16_t(s_fade_block[2 * k + 1] * gain);
    }
    sdl_audio_fadein_left = 0;
    audio_trace_event(AUDIO_EV_MUTE, kFadeFrames, 0);
    sdl_audio_queue_block(s_fade_block, kFadeFrames);
    s_muted = true;
}

// Audio comes back fading in; the ring's underrun baseline is taken again.
void resume_after(uint32_t tag) {
    sdl_audio_fadein_left = kFadeFrames;
    audio_trace_event(AUDIO_EV_UNMUTE, kFadeFrames, tag);
    g_audio_unmute_resync = 1;
}

}  // namespace

void sdl_audio_update(bool turbo, bool movie_skip) {
    audio_trace_note_frame(uint32_t(host_frame_count()));
    if (movie_skip) {
        if (!s_muted) fade_out_and_mute();
        host_audio_gate_set(kGateMuted);
        s_unmute_hangover = kUnmuteHangover;
        return;
    }
    if (s_muted) {
        if (s_unmute_hangover > 0) {
            --s_unmute_hangover;
            return;
        }
        s_muted = false;
        resume_after(0);
    }
    if (turbo && g_turbo_audio_sink_enabled) {
        if (!s_in_sink) audio_trace_event(AUDIO_EV_MUTE, 0, kTraceSinkTag);
        s_in_sink = true;
        g_turbo_audio_sink_active = 1;
        host_audio_gate_set(kGateSink);
        sdl_audio_pump(1);
        return;
    }
    g_turbo_audio_sink_active = 0;
    if (s_in_sink) resume_after(kTraceSinkTag);
    s_in_sink = false;
    host_audio_gate_set(kGateOpen);
    sdl_audio_pump(0);
}

void sdl_audio_update_reset() {
    s_muted = s_in_sink = false;
    s_unmute_hangover = 0;
    g_turbo_audio_sink_active = 0;
    sdl_audio_fadein_left = 0;
}
