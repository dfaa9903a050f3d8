// The frontend's settings functions that the built-in plugins call when they activate: the disc
// speed, load acceleration and bezel artwork a mod chooses. Each validates its arguments, stores
// the value among the frontend's mod-owned settings (frontend_settings.h), which start-up applies
// after the plugins have run, and answers int 1 accepted or 0 refused; a refusal prints one line on
// standard error.
#pragma once
#include <cstdint>

extern "C" {
// A speed divisor 1..1024 (instant reads off), or divisor 0 with an instant budget of 1..256
// sectors per frame. Silent on accept.
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget);
// A load multiplier of at most 1024 (0 uncapped) and at most 60 release frames. Silent on accept.
int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);
// A non-empty image path; selects the OpenGL renderer and says so on standard output.
int psx_mod_set_bezel_artwork(const char* path);
}
