// Frontend state that the guest execution core and devices read.
#pragma once
#include <cstdint>

extern "C" {
// Vblank frames handled by the frontend; stamps trace records and windows.
extern uint64_t s_frame_count;
// Physical bounds of the game's code as the configuration places it.
extern uint32_t g_overlay_region_floor;
extern uint32_t g_text_image_lo;
extern int g_plp_cycle_diag;
}
