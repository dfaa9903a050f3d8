// Host audio output: pump, device and the SDL callback.
//
// The pump renders exactly as many SPU frames as the guest cycles since its last call are worth
// (768 cycles a frame: 33,868,800 / 44,100), carrying the remainder, so the SPU stays in step with
// guest time whether or not anything is heard. It then applies the unmute fade-in and the host
// volume and hands the frames over: into the resampling bridge under the device lock (ring mode),
// or onto SDL's queue (legacy mode, which skips a pump while more than 200 ms are queued). After a
// long stall at most 2,048 frames (46 ms) are rendered at once; the rest of the time is dropped.
#include "sound_input/psx_sdl_audio.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/psx_cycles.h"
#include "core/psx_switch.h"
#include "core/host_state.h"
#include "sound_input/audio_bridge.h"
#include "sound_input/audio_trace.h"
#include "sound_input/host_volume.h"
#include "sound_input/spu.h"

extern "C" {
int sdl_audio_fadein_left = 0;
int g_audio_unmute_resync = 0;
uint64_t g_turbo_audio_sink_frames = 0;
uint64_t g_legacy_underruns = 0;
int g_audio_freq = 44100;
int g_audio_host_rate = 44100;
}

namespace {

constexpr uint32_t k_cycles_per_frame = 768;
constexpr int k_buf_frames = 2048;
constexpr int k_fade_frames = 1764;                    // 40 ms
constexpr uint32_t k_legacy_skip_bytes = 35280;        // 200 ms of 16-bit stereo at 44,100 Hz
constexpr double k_legacy_bytes_per_s = 176400.0;
constexpr uint16_t k_device_samples = 1024;

uint32_t sdl_audio_device = 0;
std::atomic<bool> s_drc_ready{false};  // read by SDL's audio thread
rab_ring s_drc;
int16_t sdl_audio_buf[2 * k_buf_frames];
uint64_t last_cycles = 0;  // 0: no pump yet
uint64_t cycle_carry = 0;
bool had_audio = false;
uint64_t prev_underruns = 0;

// VANTRELIX_AUDIO_LEGACY, read once.
int legacy_switch() { return psx_switch_on_nonempty("VANTRELIX_AUDIO_LEGACY", 0); }

// Scales the first frames from silence back to full level, continuing across pumps.
void apply_fade_in(int16_t* buf, int frames) {
    const int f = sdl_audio_fadein_left;
    if (f <= 0) return;
    const int m = f < frames ? f : frames;
    for (int k = 0; k < m; ++k) {
        const int32_t num = k_fade_frames - (f - k);
        buf[2 * k] = int16_t(buf[2 * k] * num / k_fade_frames);
        buf[2 * k + 1] = int16_t(buf[2 * k + 1] * num / k_fade_frames);
    }
    sdl_audio_fadein_left = f - m;
}

void apply_volume(int16_t* buf, int frames) {
    const int v = host_volume_get();
    if (v >= 100) return;
    for (int i = 0; i < 2 * frames; ++i) buf[i] = int16_t(buf[i] * v / 100);
}

// Hands shaped frames to the device: its queue (legacy) or the resampling ring under the lock.
void hand_over(const int16_t* buf, int frames, bool legacy) {
    if (legacy) {
        audio_trace_pcm(AUDIO_TAP_HOST, buf, frames);
        psx_sdl_audio_queue(sdl_audio_device, buf, uint32_t(frames) * 4);
        had_audio = true;
        return;
    }
    psx_sdl_audio_lock(sdl_audio_device);
    rab_push(&s_drc, buf, frames);
    psx_sdl_audio_unlock(sdl_audio_device);
}

void output(int16_t* buf, int frames, bool legacy) {
    sdl_audio_apply_fade_and_volume(buf, frames);
    hand_over(buf, frames, legacy);
}

// Decides whether this pump's frames reach the device, noting host underruns; `level` is the
// queue level for the RENDER event (0 when output is suppressed before it is known).
bool output_allowed(bool force, bool legacy, uint32_t& level) {
    level = 0;
    if (force || !sdl_audio_device) return false;
    if (legacy) {
        const uint32_t q = psx_sdl_audio_queued_size(sdl_audio_device);
        if (q == 0 && had_audio) {
            ++g_legacy_underruns;
            audio_trace_event(AUDIO_EV_UNDERRUN, 0, 0);
        }
        level = q;
        if (q > k_legacy_skip_bytes) {
            audio_trace_event(AUDIO_EV_SKIP, q, 0);
            return false;
        }
        return true;
    }
    if (!s_drc_ready.load()) return false;
    rab_stats st{};
    rab_get_stats(&s_drc, &st);
    if (g_audio_unmute_resync) {
        prev_underruns = st.underruns;
        g_audio_unmute_resync = 0;
    } else if (st.underruns > prev_underruns) {
        audio_trace_event(AUDIO_EV_UNDERRUN, uint32_t(st.underruns - prev_underruns), 1);
        prev_underruns = st.underruns;
    }
    level = uint32_t(st.fill_ms);
    return true;
}

}  // namespace

extern "C" {

void sdl_audio_apply_fade_and_volume(int16_t* frames, int count) {
    if (!frames || count <= 0) return;
    apply_fade_in(frames, count);
    apply_volume(frames, count);
}

int audio_legacy_mode(void) {
    static const int legacy = legacy_switch();
    return legacy;
}

void sdl_audio_pump(int force) {
    const bool legacy = audio_legacy_mode() != 0;
    const bool netplay = g_psx_netplay_on != 0;
    uint32_t level = 0;
    const bool allowed = output_allowed(force != 0, legacy, level);

    if (g_audio_cycle_resync) {  // after a state load: only a new baseline
        last_cycles = psx_cycle_count;
        cycle_carry = 0;
        g_audio_cycle_resync = 0;
        if (legacy && sdl_audio_device) psx_sdl_audio_clear(sdl_audio_device);
        else g_audio_unmute_resync = 1;
        return;
    }
    const uint64_t now = psx_audio_pump_target_cycle();
    if (last_cycles == 0) last_cycles = now;
    if (now < last_cycles) return;  // a catch-up to a boundary an earlier pump has passed
    const uint64_t elapsed = cycle_carry + (now - last_cycles);
    last_cycles = now;
    uint64_t frames = elapsed / k_cycles_per_frame;
    cycle_carry = elapsed % k_cycles_per_frame;
    if (frames == 0) return;
    if (frames > uint64_t(k_buf_frames) && !netplay) {
        cycle_carry = 0;
        frames = k_buf_frames;
    }
    audio_trace_event(AUDIO_EV_RENDER, uint32_t(frames), level);
    for (uint64_t left = frames; left > 0;) {
        const int chunk = left < uint64_t(k_buf_frames) ? int(left) : k_buf_frames;
        left -= uint64_t(chunk);
        // Frames that go nowhere need not be mixed now: the SPU mixes them when it can be seen.
        if (allowed || force) spu_render(sdl_audio_buf, chunk);
        else spu_render_unheard(chunk);
        if (force) {
            g_turbo_audio_sink_frames += uint64_t(chunk);
            audio_trace_event(AUDIO_EV_SINK_DROP, uint32_t(chunk), 0);
        }
        if (allowed) output(sdl_audio_buf, chunk, legacy);
    }
}

void sdl_audio_queue_block(const int16_t* frames, int count) {
    if (!frames || count <= 0 || !sdl_audio_device) return;
    const bool legacy = audio_legacy_mode() != 0;
    if (!legacy && !s_drc_ready.load()) return;
    hand_over(frames, count, legacy);
}

void sdl_audio_pump_midframe(void) {
    if (host_audio_gate() == 1) return;
    sdl_audio_pump(host_audio_gate() == 2);
}

void sdl_drc_callback(void*, uint8_t* stream, int len) {
    if (!stream || len <= 0) return;
    const int frames = len / 4;
    if (!s_drc_ready.load()) {
        std::memset(stream, 0, size_t(len));
        return;
    }
    int16_t* out = reinterpret_cast<int16_t*>(stream);
    rab_pull(&s_drc, out, frames);
    std::memset(stream + 4 * frames, 0, size_t(len - 4 * frames));
    audio_trace_pcm(AUDIO_TAP_HOST, out, frames);
}

int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_drops,
                        double* correction, int* legacy, int* host_rate) {
    const bool ring = !audio_legacy_mode() && s_drc_ready.load();
    double fill = 0, target = 0, corr = 0;
    uint64_t under = 0, over = 0;
    if (ring) {
        rab_stats st{};
        rab_get_stats(&s_drc, &st);
        fill = st.fill_ms;
        target = s_drc.cfg.target_ms;
        under = st.underruns;
        over = st.overflow_drops;
        corr = st.correction_out;
    } else {
        if (sdl_audio_device) fill = psx_sdl_audio_queued_size(sdl_audio_device) / k_legacy_bytes_per_s * 1000.0;
        under = g_legacy_underruns;
    }
    if (fill_ms) *fill_ms = fill;
    if (target_ms) *target_ms = target;
    if (underruns) *underruns = under;
    if (overflow_drops) *overflow_drops = over;
    if (correction) *correction = corr;
    if (legacy) *legacy = audio_legacy_mode();
    if (host_rate) *host_rate = g_audio_host_rate;
    return ring || sdl_audio_device != 0;
}

int sdl_audio_open_device(void) {
    audio_trace_init();
    const bool legacy = audio_legacy_mode() != 0;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "vantrelix: no audio (%s); running without sound\n", SDL_GetError());
    } else {
        const PsxAudioRequest want{g_audio_freq, AUDIO_S16LSB, 2, k_device_samples, !legacy,
                                   legacy ? nullptr : sdl_drc_callback, nullptr};
        PsxAudioObtained got{};
        sdl_audio_device = psx_sdl_audio_open(&want, &got);
        if (!sdl_audio_device) {
            std::fprintf(stderr, "vantrelix: cannot open the audio device (%s); running without sound\n", SDL_GetError());
        } else {
            if (!legacy) {
                rab_config cfg;
                rab_config_defaults(&cfg);
                cfg.in_rate = 44100.0;
                cfg.out_rate = got.freq;
                s_drc_ready.store(rab_init(&s_drc, &cfg) == 0);
            }
            g_audio_host_rate = got.freq;
            audio_trace_set_tap_rate(AUDIO_TAP_HOST, uint32_t(got.freq));
            psx_sdl_audio_resume(sdl_audio_device);
        }
    }
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    return sdl_audio_device != 0;
}

void sdl_audio_close_device(void) {
    if (sdl_audio_device) {
        psx_sdl_audio_clear(sdl_audio_device);
        psx_sdl_audio_close(sdl_audio_device);  // stops the callback before the ring goes
        sdl_audio_device = 0;
    }
    s_drc_ready.store(false);
    rab_free(&s_drc);
}

uint32_t sdl_audio_device_id(void) { return sdl_audio_device; }

uint32_t psx_sdl_audio_open(const PsxAudioRequest* want, PsxAudioObtained* got) {
    if (!want) return 0;
    SDL_AudioSpec w{}, g{};
    w.freq = want->freq;
    w.format = want->format;
    w.channels = want->channels;
    w.samples = want->samples;
    w.callback = want->callback;
    w.userdata = want->userdata;
    const SDL_AudioDeviceID dev =
        SDL_OpenAudioDevice(nullptr, 0, &w, &g, want->allow_freq_change ? SDL_AUDIO_ALLOW_FREQUENCY_CHANGE : 0);
    if (dev && got) *got = PsxAudioObtained{g.freq, g.format, g.channels, g.samples};
    return dev;
}

void psx_sdl_audio_resume(uint32_t dev) { SDL_PauseAudioDevice(dev, 0); }
void psx_sdl_audio_close(uint32_t dev) { SDL_CloseAudioDevice(dev); }
void psx_sdl_audio_clear(uint32_t dev) { SDL_ClearQueuedAudio(dev); }
uint32_t psx_sdl_audio_queued_size(uint32_t dev) { return SDL_GetQueuedAudioSize(dev); }
int psx_sdl_audio_queue(uint32_t dev, const void* data, uint32_t len) { return SDL_QueueAudio(dev, data, len); }
void psx_sdl_audio_lock(uint32_t dev) { SDL_LockAudioDevice(dev); }
void psx_sdl_audio_unlock(uint32_t dev) { SDL_UnlockAudioDevice(dev); }
}
