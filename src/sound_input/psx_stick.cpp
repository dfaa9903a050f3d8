// Stick conversion: the push is measured as a length (so the dead zone is a circle, not a square)
// and only that length is rescaled, so the direction of the push is kept exactly.
#include "sound_input/psx_stick.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int k_axis_max = 32767;
constexpr uint8_t k_centre = 0x80;

// One rescaled axis as a stick byte: the axis back on 0..65,535, high byte.
uint8_t axis_byte(double v) {
    const long r = std::clamp(std::lround(v), -32768L, 32767L);
    return uint8_t((r + 0x8000) >> 8);
}

}  // namespace

extern "C" void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t* out_x, uint8_t* out_y) {
    uint8_t bx = k_centre, by = k_centre;
    const int dz = std::max(deadzone, 0);
    const double m = std::sqrt(double(x) * x + double(y) * y);
    if (dz <= k_axis_max - 1 && m > dz) {
        const double t = std::clamp((std::min(m, double(k_axis_max)) - dz) / double(k_axis_max - dz), 0.0, 1.0);
        const double a = std::clamp(anti_deadzone, 0, k_axis_max);
        const double s = (a + (k_axis_max - a) * t) / m;
        bx = axis_byte(x * s);
        by = axis_byte(y * s);
    }
    if (out_x) *out_x = bx;
    if (out_y) *out_y = by;
}
