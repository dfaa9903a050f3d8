/*
 * Builds colour lookup tables through the C interface of color_lut and checks what they return for
 * chosen 15-bit pixels. Tables come from make(), which ties their lifetime to a smart pointer, and
 * are read through entry(), which turns one pixel into three comparable channels. Exact values pin
 * the screen models, while strength, output and the mask bit are checked by comparing lookups or
 * whole tables. The name parser and the matrix helpers are tested on their own, without a table.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

#include "gpu/color_lut.h"

namespace {

struct LutDeleter {
    void operator()(ColorLut* l) const { color_lut_destroy(l); }
};
using LutPtr = std::unique_ptr<ColorLut, LutDeleter>;

// A strength of -1.0 asks for the kind's own default; for composite that equals passing 0.25, as a
// test below checks.
LutPtr make(int kind, double strength = -1.0, int output = 0) {
    const ColorLutConfig cfg{kind, strength, output};
    return LutPtr(color_lut_create(&cfg));
}

// Widening the bytes to int makes a failed comparison print numbers instead of characters.
std::array<int, 3> entry(const ColorLut* lut, uint16_t c) {
    uint8_t r, g, b;
    color_lut_map555(lut, c, &r, &g, &b);
    return {r, g, b};
}

struct KindCase {
    int kind;
    std::array<int, 3> black, white, red;
};

TEST(ColorLut, ScreenModelsAtDefaultStrength) {
    const KindCase cases[] = {
        {SCREEN_KIND_CRT, {13, 13, 13}, {246, 246, 246}, {239, 39, 13}},
        {SCREEN_KIND_COMPOSITE, {29, 29, 29}, {244, 244, 244}, {237, 46, 29}},
        {SCREEN_KIND_TRINITRON, {7, 7, 7}, {249, 249, 249}, {255, 44, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        auto lut = make(c.kind);
        ASSERT_TRUE(lut);
        EXPECT_EQ(entry(lut.get(), 0x0000), c.black);
        EXPECT_EQ(entry(lut.get(), 0x7FFF), c.white);
        // Red sits in the low five bits, green in the next five and blue above them, so 0x001F is
        // full red.
        EXPECT_EQ(entry(lut.get(), 0x001F), c.red);
        EXPECT_EQ(color_lut_is_passthrough(lut.get()), 0);
    }
}

TEST(ColorLut, StrengthAndOutputChangeTheTable) {
    // Full strength raises the CRT gamma from 2.4 to 2.8: mid greys get darker.
    auto base = make(SCREEN_KIND_CRT), strong = make(SCREEN_KIND_CRT, 1.0), over = make(SCREEN_KIND_CRT, 5.0);
    const uint16_t grey = 16 | 16 << 5 | 16 << 10;
    EXPECT_LT(entry(strong.get(), grey)[0], entry(base.get(), grey)[0]);
    EXPECT_EQ(entry(over.get(), grey), entry(strong.get(), grey));  // strength is capped at 1
    // A composite strength of 0.25 is its default.
    EXPECT_EQ(std::memcmp(make(SCREEN_KIND_COMPOSITE, 0.25)->rgb, make(SCREEN_KIND_COMPOSITE)->rgb, 98304), 0);
    // Display-P3's wider gamut encodes the tube's red differently; white stays white (both D65).
    auto p3 = make(SCREEN_KIND_CRT, -1.0, 1);
    EXPECT_NE(entry(p3.get(), 0x001F), entry(base.get(), 0x001F));
    EXPECT_EQ(entry(p3.get(), 0x7FFF), entry(base.get(), 0x7FFF));
}

TEST(ColorLut, RawIsPassthrough) {
    // Bound by reference because a unique_ptr cannot be copied out of the list. The second table
    // has a null config and must act like raw.
    for (auto& lut : {make(SCREEN_KIND_RAW), LutPtr(color_lut_create(nullptr))}) {
        ASSERT_TRUE(lut);
        EXPECT_EQ(color_lut_is_passthrough(lut.get()), 1);
        EXPECT_EQ(entry(lut.get(), 0x7FFF), (std::array<int, 3>{255, 255, 255}));
        EXPECT_EQ(entry(lut.get(), 0x0421), (std::array<int, 3>{8, 8, 8}));
        // Five bits widen to eight as c << 3 | c >> 2: red 31 gives 255, green 3 gives 24, blue 16
        // gives 128 + 4 = 132.
        EXPECT_EQ(entry(lut.get(), 0x001F | 3 << 5 | 0x4000), (std::array<int, 3>{255, 24, 132}));
    }
    EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);
}

TEST(ColorLut, MapIgnoresMaskBit) {
    auto lut = make(SCREEN_KIND_CRT);
    EXPECT_EQ(entry(lut.get(), 0x8000), entry(lut.get(), 0x0000));
    EXPECT_EQ(entry(lut.get(), 0x801F), entry(lut.get(), 0x001F));
}

TEST(ColorLut, ScreenKindNames) {
    const std::pair<const char*, int> ok[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
    for (auto [name, kind] : ok) {
        int k = -1;
        EXPECT_TRUE(screen_kind_from_name(name, &k)) << name;
        EXPECT_EQ(k, kind);
    }
    for (const char* bad : {"CRT", "", "crt ", "lcd"}) {
        // The 42 must survive, since a rejected name leaves the output untouched.
        int k = 42;
        EXPECT_FALSE(screen_kind_from_name(bad, &k)) << bad;
        EXPECT_EQ(k, 42);
    }
    int k = 42;
    EXPECT_FALSE(screen_kind_from_name(nullptr, &k));
    EXPECT_FALSE(screen_kind_from_name("crt", nullptr));
}

TEST(ColorLut, MatrixHelpers) {
    // sRGB primaries give the well-known sRGB to XYZ matrix; its inverse undoes it.
    double m[9], inv[9];
    rgb_to_xyz(m, &kSrgb);
    const double expect[9] = {0.4124, 0.3576, 0.1805, 0.2126, 0.7152, 0.0722, 0.0193, 0.1192, 0.9505};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], expect[i], 2e-4) << i;
    mat_inverse(inv, m);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double s = 0;
            // Both matrices are row-major, so this is row r of m times column c of inv.
            for (int k = 0; k < 3; ++k) s += m[r * 3 + k] * inv[k * 3 + c];
            EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 1e-12);
        }
}

}  // namespace
