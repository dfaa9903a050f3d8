// Software rasteriser fill rate: pixels per second for triangles and sprites, and the ratio to
// the console GPU's fill rate (counter x_console).
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/gpu_sw_renderer.h"

namespace {

// Pixel fill rate of the console's GPU as commonly quoted in hardware documentation (about one
// pixel per CPU clock, 33.8688 MHz); the ratio shows how many consoles' worth of drawing the
// renderer sustains.
constexpr double kConsoleFillRate = 33.8688e6;

std::vector<uint16_t>& vram() {
    static std::vector<uint16_t> v(1024 * 512);
    return v;
}

// Fresh renderer state with textures: a 4-bit page at x 640 (CLUT at row 500) and a 15-bit page
// at x 768, filled with a non-transparent pattern.
void setup(int scale = 1) {
    auto& v = vram();
    sw_renderer_set_scale(scale);
    sw_wide_configure(0, 0);
    sw_renderer_init(v.data());
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) v[size_t(y) * 1024 + 768 + x] = uint16_t((x * 33 + y * 7) | 0x8001);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 64; ++x) v[size_t(y) * 1024 + 640 + x] = uint16_t(0x1357 * (x + y) | 0x1111);
    for (int i = 0; i < 16; ++i) v[size_t(500) * 1024 + i] = uint16_t(0x0421 * (i + 1) | 0x8000);
}

constexpr uint16_t kPage4 = 10, kPage15 = 12 | 2 << 7;

// Counts the pixels one call of draw changes when drawn over a cleared VRAM.
template <class Draw>
int64_t pixels_of(Draw&& draw) {
    auto& v = vram();
    for (int y = 0; y < 480; ++y) std::fill_n(v.begin() + y * 1024, 640, 0);
    draw();
    int64_t n = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) n += v[size_t(y) * 1024 + x] != 0;
    return n;
}

template <class Draw>
void run(benchmark::State& st, Draw&& draw) {
    const int64_t px = pixels_of(draw);
    for (auto _ : st) draw();
    st.counters["px_per_s"] = benchmark::Counter(double(px), benchmark::Counter::kIsIterationInvariantRate);
    st.counters["x_console"] =
        benchmark::Counter(double(px) / kConsoleFillRate, benchmark::Counter::kIsIterationInvariantRate);
}

// A 200 x 200 right triangle (about 20,000 pixels), the size of a large polygon on screen.
void BM_FlatTriangle(benchmark::State& st) {
    setup();
    run(st, [] { sw_draw_flat_triangle(10, 10, 210, 10, 10, 210, 0x1234); });
}
BENCHMARK(BM_FlatTriangle);

void BM_FlatTriangleBlended(benchmark::State& st) {
    setup();
    sw_set_semi_transparency(1, 1);
    run(st, [] { sw_draw_flat_triangle(10, 10, 210, 10, 10, 210, 0x1234); });
}
BENCHMARK(BM_FlatTriangleBlended);

void BM_ShadedTriangle(benchmark::State& st) {
    setup();
    run(st, [] { sw_draw_gouraud_triangle(10, 10, 0x001F, 210, 10, 0x03E0, 10, 210, 0x7C00); });
}
BENCHMARK(BM_ShadedTriangle);

// A 200 x 200 textured triangle from the page, modulated by (200, 100, 50), at a scale.
void modulated_triangle(benchmark::State& st, uint16_t page, int scale = 1) {
    setup(scale);
    sw_set_color_modulation(200, 100, 50, 0);
    run(st, [page] { sw_draw_textured_triangle(10, 10, 0, 0, 210, 10, 200, 0, 10, 210, 0, 200, 0, 500, page); });
    sw_renderer_set_scale(1);
}

void BM_TexturedTriangle4Bit(benchmark::State& st) { modulated_triangle(st, kPage4); }
BENCHMARK(BM_TexturedTriangle4Bit);

void BM_TexturedTriangle15BitRaw(benchmark::State& st) {
    setup();
    sw_set_color_modulation(128, 128, 128, 1);
    run(st, [] {
        sw_draw_textured_triangle(10, 10, 0, 0, 210, 10, 200, 0, 10, 210, 0, 200, 0, 0, kPage15);
    });
}
BENCHMARK(BM_TexturedTriangle15BitRaw);

// The demo's commonest textured triangle: 15-bit texels, global modulation, no blending.
void BM_TexturedTriangle15BitModulated(benchmark::State& st) { modulated_triangle(st, kPage15); }
BENCHMARK(BM_TexturedTriangle15BitModulated);

void BM_ShadedTexturedTriangleBlended(benchmark::State& st) {
    setup();
    sw_set_semi_transparency(1, 0);
    run(st, [] {
        sw_draw_shaded_textured_triangle(10, 10, 0, 0, 0x808080, 210, 10, 200, 0, 0x4080FF, 10, 210, 0, 200,
                                         0xFF8040, 0, 500, kPage4, 0);
    });
}
BENCHMARK(BM_ShadedTexturedTriangleBlended);

void BM_TexturedTriangleScale2(benchmark::State& st) { modulated_triangle(st, kPage4, 2); }
BENCHMARK(BM_TexturedTriangleScale2);

// Sprites: a screen of 16 x 16 tiles, and one large 256 x 240 backdrop.
void BM_Sprites16(benchmark::State& st) {
    setup();
    sw_set_color_modulation(128, 128, 128, 0);
    run(st, [] {
        for (int y = 0; y < 240; y += 16)
            for (int x = 0; x < 320; x += 16) sw_draw_textured_rect(x, y, 16, 16, x & 0xF0, y & 0xF0, 0, 500, kPage4);
    });
}
BENCHMARK(BM_Sprites16);

void BM_SpriteLarge(benchmark::State& st) {
    setup();
    sw_set_color_modulation(100, 128, 160, 0);
    run(st, [] { sw_draw_textured_rect(0, 0, 256, 240, 0, 0, 0, 0, kPage15); });
}
BENCHMARK(BM_SpriteLarge);

void BM_FlatRect(benchmark::State& st) {
    setup();
    run(st, [] { sw_draw_flat_rect(0, 0, 320, 240, 0x4210); });
}
BENCHMARK(BM_FlatRect);

// The demo's commonest primitive: a field of 1 x 1 and 2 x 2 dots, a thousand a call.
void BM_Dots(benchmark::State& st) {
    setup();
    run(st, [] {
        for (int i = 0; i < 1000; ++i) {
            const int size = 1 + (i & 1);
            sw_draw_flat_rect((i * 37) % 318, (i * 53) % 238, size, size, 0x7FFF);
        }
    });
}
BENCHMARK(BM_Dots);

}  // namespace

BENCHMARK_MAIN();
