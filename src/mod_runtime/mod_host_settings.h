// The settings a built-in plugin hands to the host: the disc speed, the load acceleration and the
// bezel artwork. The host owns and checks them (its setters answer 1 accepted, 0 refused, and
// speak for themselves); it installs its table of setters at start-up, before any plugin runs.
// Until then the off table refuses each silently: there are no host settings to hold the value.
// The table follows the rules of core/machine_hooks.h: never null, installed whole, null puts
// the off table back. Main thread only.
#pragma once
#include <cstdint>

#include "core/machine_hooks.h"

struct psx_mod_settings_ops {
    // A speed divisor, or divisor 0 with an instant budget of sectors per frame.
    psx_op<int(uint32_t divisor, uint32_t instant_budget)> set_disc_speed;
    // A load multiplier (0 uncapped) and its release frames.
    psx_op<int(uint32_t multiplier, uint32_t release_frames)> set_load_acceleration;
    // The image shown around the game.
    psx_op<int(const char* path)> set_bezel_artwork;
};

extern "C" {
extern const psx_mod_settings_ops* g_psx_mod_settings;
void psx_mod_settings_install(const psx_mod_settings_ops* ops);
}
