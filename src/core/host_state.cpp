// State the frontend sets and the execution core and the devices read: the frame counter, the
// headless flag, where the configuration places the game's code, and the audio and present gates.
// It lives here so that the machine reads it without reaching up into the frontend.
#include "core/host_state.h"

extern "C" {
uint32_t g_overlay_region_floor = 0x98000;
uint32_t g_text_image_lo = 0x10000;
int g_plp_cycle_diag = 0;
int g_audio_cycle_resync = 0;
int g_headless = 0;
uint32_t g_present_slow_count = 0;
int g_present_vsync_disabled = 0;
}

namespace {
uint64_t s_frame_count = 0;
int s_audio_gate = 0;
}  // namespace

uint64_t host_frame_count(void) { return s_frame_count; }
void host_frame_count_set(uint64_t frames) { s_frame_count = frames; }
uint64_t host_frame_count_advance(void) { return ++s_frame_count; }
int host_audio_gate(void) { return s_audio_gate; }
void host_audio_gate_set(int gate) { s_audio_gate = gate; }
