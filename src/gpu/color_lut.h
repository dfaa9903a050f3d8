// Screen colour models: how a consumer CRT, a composite-video set or a Trinitron tube would show
// the console's 15-bit colours, as a look-up table of all 32,768 colours in sRGB or Display-P3.
#pragma once
#include <cstdint>

// Screen kinds; any other value is treated as raw by the table's user.
enum ScreenKind : int {
    SCREEN_KIND_RAW = 0,
    SCREEN_KIND_CRT = 1,
    SCREEN_KIND_COMPOSITE = 2,
    SCREEN_KIND_TRINITRON = 3,
};

// A table request. A negative strength selects the kind's default; output 1 is Display-P3,
// anything else sRGB.
struct ColorLutConfig {
    int kind;
    double strength;
    int output;
};

// CIE xy chromaticities of the red, green and blue primaries and of the white point.
struct ColorPrimaries {
    double rx, ry, gx, gy, bx, by, wx, wy;
};

extern const ColorPrimaries kSrgb;
extern const ColorPrimaries kDisplayP3;

// 32,768 RGB byte triples indexed by the 15-bit colour, then the passthrough flag.
struct ColorLut {
    uint8_t rgb[32768 * 3];
    uint8_t passthrough;
};
static_assert(sizeof(ColorLut) == 98305, "the table is one 98,305-byte block");

extern "C" {
// True for exactly "raw", "crt", "composite" or "trinitron" (stored in *kind_out).
bool screen_kind_from_name(const char* name, int* kind_out);

// Builds the table for a request (a null request builds the passthrough table); null when the
// block cannot be allocated. The creator releases it with color_lut_destroy.
ColorLut* color_lut_create(const ColorLutConfig* config);
void color_lut_destroy(ColorLut* lut);
int color_lut_is_passthrough(const ColorLut* lut);
// Bit 15 of the colour is ignored.
void color_lut_map555(const ColorLut* lut, uint16_t colour, uint8_t* r_out, uint8_t* g_out,
                      uint8_t* b_out);

// 3 x 3 row-major matrix helpers.
void rgb_to_xyz(double matrix_out[9], const ColorPrimaries* primaries);
void mat_inverse(double matrix_out[9], const double matrix[9]);
}
