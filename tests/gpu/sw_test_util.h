// Shared set-up of the software renderer tests: a VRAM array handed to the renderer in its
// default state, and small helpers to read pixels and build colours.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/gpu_sw_renderer.h"

namespace swtest {

inline uint16_t rgb15(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }
inline int red(uint16_t p) { return p & 31; }
inline int green(uint16_t p) { return (p >> 5) & 31; }
inline int blue(uint16_t p) { return (p >> 10) & 31; }

// tpage attribute: page at (px * 64, py * 256), depth 0 4-bit, 1 8-bit, 2 15-bit.
inline uint16_t tpage(int px, int py, int depth) { return uint16_t(px | py << 4 | depth << 7); }

class SwRenderer : public ::testing::Test {
protected:
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);

    void SetUp() override {
        sw_renderer_set_scale(1);
        sw_wide_configure(0, 0);
        sw_renderer_init(vram.data());
    }
    void TearDown() override {
        sw_renderer_set_scale(1);
        sw_wide_configure(0, 0);
    }
    uint16_t& at(int x, int y) { return vram[size_t(y) * 1024 + x]; }

    // The columns of row y, from x0 to x1, whose pixel is not `background`, as a string of '#'
    // and '.', for coverage tables.
    std::string row_mask(int y, int x0, int x1, uint16_t background = 0) {
        std::string s;
        for (int x = x0; x <= x1; ++x) s += at(x, y) != background ? '#' : '.';
        return s;
    }
    int count_nonzero(int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) n += at(x, y) != 0;
        return n;
    }
};

}  // namespace swtest
