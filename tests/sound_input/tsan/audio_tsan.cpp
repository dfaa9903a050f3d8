// The audio producer/consumer pair under ThreadSanitizer: the real pump and SDL callback over the
// real resampling bridge, with SDL's disk driver pulling on its own thread as fast as it can. The
// emulation side is reduced to what the pump calls (a tone instead of the SPU). Built with clang
// and -fsanitize=thread beside the normal build; any report fails the run (halt_on_error).
#include <SDL.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sound_input/psx_sdl_audio.h"

extern "C" {
// What the pump reads and calls on the emulation side.
uint64_t psx_cycle_count = 1;
int host_audio_gate(void) { return 0; }
int g_audio_cycle_resync = 0;
int host_volume_get(void) { return 80; }
void psx_set_midframe_audio_pump(void (*)(void)) {}
uint64_t psx_audio_pump_target_cycle(void) { return psx_cycle_count; }
void audio_trace_event(int, uint32_t, uint32_t) {}
void audio_trace_set_tap_rate(int, uint32_t) {}
void audio_trace_init(void) {}
std::atomic<uint64_t> g_device_frames{0};
void audio_trace_pcm(int tap, const int16_t*, int count) {
    if (tap == 2) g_device_frames += uint64_t(count);  // the callback's tap: SDL's thread
}
void spu_render(int16_t* out, int count) {
    static uint32_t phase = 0;
    for (int i = 0; i < count; ++i, ++phase) out[2 * i] = out[2 * i + 1] = int16_t(8000 * std::sin(phase * 0.1));
}
void spu_render_unheard(int) {}
}

int main() {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    unsetenv("VANTRELIX_AUDIO_LEGACY");
    if (sdl_audio_open_device() != 1) {
        std::fprintf(stderr, "audio_tsan: no device: %s\n", SDL_GetError());
        return 1;
    }
    sdl_audio_fadein_left = 1764;
    double fill = 0, target = 0, corr = 0;
    uint64_t under = 0, over = 0;
    int legacy = 0, rate = 0;
    for (int i = 0; i < 400; ++i) {
        psx_cycle_count += 768 * 441;  // 10 ms a pump
        sdl_audio_pump(0);
        psx_audio_out_stats(&fill, &target, &under, &over, &corr, &legacy, &rate);
        if (i % 50 == 0) g_audio_unmute_resync = 1;
        SDL_Delay(1);
    }
    sdl_audio_close_device();
    std::printf("audio_tsan: device pulled %llu frames; underruns %llu, overflow drops %llu\n",
                (unsigned long long)g_device_frames.load(), (unsigned long long)under, (unsigned long long)over);
    return g_device_frames.load() > 0 ? 0 : 1;
}
