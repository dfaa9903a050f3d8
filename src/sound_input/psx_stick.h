// A game controller's analog stick turned into DualShock stick bytes, with a radial dead zone
// (a small push reads as the centre) and an anti-dead zone (the first step past the dead zone
// already reaches a given deflection, for games with a dead zone of their own).
#pragma once
#include <cstdint>

extern "C" {
// Converts stick axes x, y (SDL's signed 16-bit range) into two bytes, 0x80 the centre.
// `deadzone` and `anti_deadzone` are in the same units as the axes: a push whose length does not
// exceed the dead zone reads as the centre, as does every push when the dead zone is above 32,766;
// past it the length is rescaled to run from the anti-dead zone (limited to 0..32,767) to full
// deflection. A negative dead zone counts as 0. Null outputs are skipped.
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y);
}
