// On-screen display: the save-state menu and the images the presenters
// draw over the game picture just before each buffer swap (the OSD message, the volume indicator,
// the rewind bar and the save-state menu). Each image source gives 32-bit pixels (bytes B, G, R,
// A; rows top first) with their size, or nothing (result 0).
//
// The menu is a 640 x 480 image listing three of the twelve slots with their thumbnails and
// dates, redrawn only when something it shows changed. The frontend opens and closes it and its
// modal loop moves the selection and submits the choice. On-screen messages are accepted and not
// shown in this system.
#pragma once
#include <cstdint>

#include "sound_input/host_volume.h"  // the volume the display shows

struct SDL_Renderer;

enum : int { SAVESTATE_MENU_W = 640, SAVESTATE_MENU_H = 480 };

extern "C" {
int host_osd_image(const uint32_t** pixels, int* w, int* h);
int host_osd_volume_image(const uint32_t** pixels, int* w, int* h);
int psx_rewind_overlay_image(const uint32_t** pixels, int* w, int* h);
float psx_rewind_slide(void);  // 0..1: how far the rewind bar has slid in
// Closed: null, 0, 0 and 0. Open: redraws when dirty and gives the 640 x 480 image and 1.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* w, int* h);
// 1 while an overlay needs presenting even when the game picture did not change.
int host_osd_needs_present(void);
// Told after the images of one swap were drawn.
void host_osd_present_done(void);
// Draws the overlays through an SDL renderer (the software presentation), stretched over its
// logical size (else its output size).
void host_osd_draw_sdl(SDL_Renderer* renderer);
// Messages and the status line: accepted, not shown in this system.
void host_osd_push(const char* text, int duration_ms);
// The text of the last message pushed ("" before any): what would be on screen.
const char* host_osd_last_message(void);
void host_osd_set_status(const char* text);
void host_osd_show_volume(void);

// Clamps the slot to 0..11; marks the image dirty when the open state or the slot changes.
void psx_savestate_menu_set_state(int open, int slot);
void psx_savestate_menu_note_slots_changed(void);
// After every finished save or load (is_load 0/1, ok 0/1): a message on screen for two seconds;
// a good save refreshes the menu's slots, a good load opens the input guard window.
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
int psx_savestate_menu_needs_present(void);
// Carries out the menu's choice on the selected slot: save (flag 1) or load (0).
void savestate_menu_submit(int save);
}
