// State the frontend sets and the execution core and the devices read (defined in host_state.cpp).
#pragma once
#include <cstdint>

extern "C" {
// Vblank frames handled by the frontend; stamps trace records and windows. The present body
// advances it (returning the new count); a restore or a fresh start sets it.
uint64_t host_frame_count(void);
void host_frame_count_set(uint64_t frames);
uint64_t host_frame_count_advance(void);
// Physical bounds of the game's code as the configuration places it.
extern uint32_t g_overlay_region_floor;
extern uint32_t g_text_image_lo;
extern int g_plp_cycle_diag;
// Audio gate, set every vblank before the audio pump: 0 normal, 1 muted, 2 turbo sink (frames
// rendered and discarded).
int host_audio_gate(void);
void host_audio_gate_set(int gate);
// Set after a savestate or rollback snapshot is loaded: the next audio pump restarts its cycle
// baseline instead of rendering the time the load jumped over.
extern int g_audio_cycle_resync;
// 1 for runs without window, audio device, presentation or pacing.
extern int g_headless;
// Presents that blocked too long, and 1 once vsync was switched off because of them (the freeze
// dumps show both).
extern uint32_t g_present_slow_count;
extern int g_present_vsync_disabled;
}
