// Host audio output: the pump that turns elapsed guest time into SPU frames and hands them to the
// host sound device, in ring mode (the default: a resampling bridge that SDL's audio thread pulls
// from at the device's own rate) or legacy mode (VANTRELIX_AUDIO_LEGACY: frames queued on a
// 44,100 Hz device with SDL_QueueAudio). The pump runs on the emulation thread, once per vblank
// from the frontend and between vblanks from the interrupt layer's SPU sample event.
#pragma once
#include <cstdint>

extern "C" {

// Pump state that the frontend sets (see also s_audio_gate and g_audio_cycle_resync).
extern int sdl_audio_fadein_left;     // fade-in frames still to apply (1,764 after an unmute)
extern int g_audio_unmute_resync;     // the next ring-mode pump rebases its underrun count
extern uint64_t g_turbo_audio_sink_frames;  // frames rendered and discarded by forced pumps
extern uint64_t g_legacy_underruns;   // legacy mode: times the queue ran dry after audio
extern int g_audio_freq;              // requested device rate, 44,100
extern int g_audio_host_rate;         // obtained device rate (44,100 until the device opens)

// One pump. `force` renders the elapsed frames without output (the turbo sink). Without a device
// the SPU still advances with guest time and the frames are discarded.
// The elapsed time runs to psx_audio_pump_target_cycle; a pump finds none when an earlier one went
// past that.
void sdl_audio_pump(int force);
// Shapes stereo frames on their way to the device: the unmute fade-in, which goes linearly from
// silence to full level over 1,764 frames and continues across calls through
// sdl_audio_fadein_left, then the host volume (0..100). Both truncate toward zero.
void sdl_audio_apply_fade_and_volume(int16_t* frames, int count);
// Hands `count` already shaped stereo frames to the device as they are (no fade, no volume): onto
// the queue in legacy mode, into the resampling ring once it exists otherwise. Nothing without a
// device. The frontend's movie-skip fade-out uses it.
void sdl_audio_queue_block(const int16_t* frames, int count);
// The interrupt layer's pump: nothing while muted (gate 1), forced in the turbo sink (gate 2).
void sdl_audio_pump_midframe(void);
// The SDL audio callback in ring mode: pulls resampled frames, or silence before the ring exists.
void sdl_drc_callback(void* userdata, uint8_t* stream, int len);
// True when VANTRELIX_AUDIO_LEGACY is set, not empty and does not start with '0' (read once).
int audio_legacy_mode(void);
// Output statistics; each pointer may be null. Returns 1 while output is active (ring mode with
// its ring, or an open legacy device).
int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflow_drops,
                        double* correction, int* legacy, int* host_rate);

// Opens the host device as the start-up does (after spu_init): resets the audio trace, starts
// SDL's audio subsystem, requests 44,100 Hz 16-bit stereo with 1,024-sample buffers (ring mode:
// with the pull callback and any device rate), builds the resampling ring, resumes the device
// and registers the mid-frame pump. Returns 1 with a device open; 0 (saying why on standard
// error) when there is none, in which case the pumps still render.
int sdl_audio_open_device(void);
// Clears the queue, closes the device and frees the ring. Safe without a device.
void sdl_audio_close_device(void);
// The open device's id, 0 when none.
uint32_t sdl_audio_device_id(void);

// Thin SDL wrappers.
typedef void (*psx_audio_callback)(void* userdata, uint8_t* stream, int len);
struct PsxAudioRequest {
    int freq;
    uint16_t format;
    uint8_t channels;
    uint16_t samples;
    int allow_freq_change;
    psx_audio_callback callback;  // null: queued output
    void* userdata;
};
struct PsxAudioObtained {
    int freq;
    uint16_t format;
    uint8_t channels;
    uint16_t samples;
};
// Opens the default device; returns its id, 0 on failure.
uint32_t psx_sdl_audio_open(const PsxAudioRequest* want, PsxAudioObtained* got);
void psx_sdl_audio_resume(uint32_t dev);
void psx_sdl_audio_close(uint32_t dev);
void psx_sdl_audio_clear(uint32_t dev);
uint32_t psx_sdl_audio_queued_size(uint32_t dev);
int psx_sdl_audio_queue(uint32_t dev, const void* data, uint32_t len);
void psx_sdl_audio_lock(uint32_t dev);
void psx_sdl_audio_unlock(uint32_t dev);
}
