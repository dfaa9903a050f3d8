// On-screen display: the host audio volume, and the images the presenters draw over the game
// picture just before each buffer swap (the OSD message, the volume indicator, the rewind bar and
// the save-state menu). Each image source gives 32-bit pixels (bytes B, G, R, A; rows top first)
// with their size, or nothing (result 0).
#pragma once
#include <cstdint>

extern "C" {
// The host audio volume, 0..100 (100 at start); the audio pump scales its output by it.
int host_volume_get(void);
// Stores the volume clamped to 0..100; returns 0.
int host_volume_set(int value);

int host_osd_image(const uint32_t** pixels, int* w, int* h);
int host_osd_volume_image(const uint32_t** pixels, int* w, int* h);
int psx_rewind_overlay_image(const uint32_t** pixels, int* w, int* h);
float psx_rewind_slide(void);  // 0..1: how far the rewind bar has slid in
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* w, int* h);
// 1 while an overlay needs presenting even when the game picture did not change.
int host_osd_needs_present(void);
// Told after the images of one swap were drawn.
void host_osd_present_done(void);
}
