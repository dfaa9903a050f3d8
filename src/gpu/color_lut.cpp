// Screen colour models: a look-up table of all 32,768 console colours as a consumer CRT, a
// composite set or a Trinitron tube would show them. Each model is a phosphor set with the D65
// white point and a response curve, worked out in double precision when the table is built, so
// that presentation is one look-up per pixel.
#include "gpu/color_lut.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Both output spaces share the D65 white of the tube models below, so the conversion matrix maps
// full white to full white and shifts only the coloured primaries.
const ColorPrimaries kSrgb = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.329};
const ColorPrimaries kDisplayP3 = {0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.329};

namespace {

// gain scales a channel's linear level after the gamma curve; lift is the linear light that black
// still gives, with the rest of the range squeezed above it.
struct ScreenModel {
    ColorPrimaries primaries;
    double gain;
    double lift;
};

// Phosphor sets of the emulated tubes, all with the D65 white point.
const ScreenModel k_models[4] = {
    {},
    {{0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329}, 0.92, 0.004},
    {{0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329}, 0.90, 0.012},
    {{0.625, 0.34, 0.28, 0.595, 0.155, 0.07, 0.3127, 0.329}, 0.95, 0.002},
};

// Trinitron ignores strength. For the other kinds 0 to 1 spans gamma 2.4 to 2.8, larger values are
// capped, and a negative one takes the default: composite 0.25 gives 2.5, CRT 0 gives 2.4.
double model_gamma(int kind, double strength) {
    if (kind == SCREEN_KIND_TRINITRON) return 2.35;
    if (strength < 0) strength = kind == SCREEN_KIND_COMPOSITE ? 0.25 : 0.0;
    return 2.4 + 0.4 * std::min(strength, 1.0);
}

// out must not overlap a or b, which are still being read while it is written.
void mat_mul(double out[9], const double a[9], const double b[9]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = a[r * 3 + 0] * b[0 * 3 + c] + a[r * 3 + 1] * b[1 * 3 + c] +
                             a[r * 3 + 2] * b[2 * 3 + c];
}

// Takes linear light and rounds to the nearest byte; input above 1 ends at 255 and negative input
// at 0.
uint8_t encode_srgb(double v) {
    v = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    if (v < 0) return 0;
    return uint8_t(std::min(v, 1.0) * 255.0 + 0.5);
}

}  // namespace

extern "C" {

// *kind_out is written on a match alone, so a caller's default survives an unknown name.
bool screen_kind_from_name(const char* name, int* kind_out) {
    static const char* const names[4] = {"raw", "crt", "composite", "trinitron"};
    if (!name || !kind_out) return false;
    for (int k = 0; k < 4; ++k) {
        if (std::strcmp(name, names[k]) == 0) {
            *kind_out = k;
            return true;
        }
    }
    return false;
}

// The columns of P are the primaries' XYZ at luminance 1. Solving P * S = W gives the amount of
// each that adds up to the white point, and scaling the columns by S makes RGB (1, 1, 1) land on
// it.
void rgb_to_xyz(double m[9], const ColorPrimaries* p) {
    const double xy[3][2] = {{p->rx, p->ry}, {p->gx, p->gy}, {p->bx, p->by}};
    double P[9];
    for (int c = 0; c < 3; ++c) {
        P[0 * 3 + c] = xy[c][0] / xy[c][1];
        P[1 * 3 + c] = 1.0;
        P[2 * 3 + c] = (1.0 - xy[c][0] - xy[c][1]) / xy[c][1];
    }
    const double W[3] = {p->wx / p->wy, 1.0, (1.0 - p->wx - p->wy) / p->wy};
    double Pi[9];
    mat_inverse(Pi, P);
    double S[3];
    for (int r = 0; r < 3; ++r) S[r] = Pi[r * 3 + 0] * W[0] + Pi[r * 3 + 1] * W[1] + Pi[r * 3 + 2] * W[2];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r * 3 + c] = P[r * 3 + c] * S[c];
}

// Cofactors over the determinant, which must not be zero. The input is copied to locals first, so
// out may be the same array as m.
void mat_inverse(double out[9], const double m[9]) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7],
                 i = m[8];
    const double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const double det = a * A + b * B + c * C;
    out[0] = A / det;
    out[1] = -(b * i - c * h) / det;
    out[2] = (b * f - c * e) / det;
    out[3] = B / det;
    out[4] = (a * i - c * g) / det;
    out[5] = -(a * f - c * d) / det;
    out[6] = C / det;
    out[7] = -(a * h - b * g) / det;
    out[8] = (a * e - b * d) / det;
}

ColorLut* color_lut_create(const ColorLutConfig* config) {
    auto* lut = static_cast<ColorLut*>(std::calloc(1, sizeof(ColorLut)));
    if (!lut) return nullptr;

    if (!config || config->kind <= SCREEN_KIND_RAW || config->kind > SCREEN_KIND_TRINITRON) {
        for (int i = 0; i < 32768; ++i) {
            const int ch[3] = {i & 31, (i >> 5) & 31, i >> 10};
            // Repeating the top three bits below the five makes the range reach both ends: 31
            // becomes 248 | 7 = 255, 16 becomes 132.
            for (int k = 0; k < 3; ++k) lut->rgb[i * 3 + k] = uint8_t((ch[k] << 3) | (ch[k] >> 2));
        }
        lut->passthrough = 1;
        return lut;
    }

    const ScreenModel& model = k_models[config->kind];
    const double gamma = model_gamma(config->kind, config->strength);
    const ColorPrimaries& out_primaries = config->output == 1 ? kDisplayP3 : kSrgb;

    double to_xyz[9], out_to_xyz[9], from_xyz[9], M[9];
    rgb_to_xyz(to_xyz, &model.primaries);
    rgb_to_xyz(out_to_xyz, &out_primaries);
    mat_inverse(from_xyz, out_to_xyz);
    // Read right to left: tube RGB to XYZ, then XYZ to output RGB.
    mat_mul(M, from_xyz, to_xyz);

    // The tube's response depends only on the 5-bit level, so it is evaluated 32 times.
    double level[32];
    for (int k = 0; k < 32; ++k) level[k] = std::min(std::pow(k / 31.0, gamma) * model.gain, 1.0);

    for (int i = 0; i < 32768; ++i) {
        const double rgb[3] = {level[i & 31], level[(i >> 5) & 31], level[i >> 10]};
        for (int r = 0; r < 3; ++r) {
            double v = M[r * 3 + 0] * rgb[0] + M[r * 3 + 1] * rgb[1] + M[r * 3 + 2] * rgb[2];
            // Colours outside the output gamut are clipped before the lift is added. For the CRT,
            // black becomes 0.004 and encodes to 13 rather than 0.
            v = std::clamp(v, 0.0, 1.0) * (1.0 - model.lift) + model.lift;
            lut->rgb[i * 3 + r] = encode_srgb(v);
        }
    }
    return lut;
}

void color_lut_destroy(ColorLut* lut) { std::free(lut); }

int color_lut_is_passthrough(const ColorLut* lut) { return lut ? lut->passthrough : 0; }

void color_lut_map555(const ColorLut* lut, uint16_t colour, uint8_t* r_out, uint8_t* g_out,
                      uint8_t* b_out) {
    // lut must not be null here, unlike in color_lut_is_passthrough.
    const uint8_t* e = lut->rgb + size_t(colour & 0x7FFF) * 3;
    *r_out = e[0];
    *g_out = e[1];
    *b_out = e[2];
}

}  // extern "C"
