// Frames per second of one heavy GP0 frame (counter fps) on the software renderer and on the
// OpenGL renderer at internal scales 1 and 4 (Mesa's llvmpipe through SDL's offscreen driver on a
// machine without a GPU). The frame: a background fill, 1,500 opaque textured triangles from the
// three texture depths, 400 semi-transparent textured sprites in the four blend modes and 200
// semi-transparent Gouraud triangles. The OpenGL figures include waiting for the card to finish.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "gp0_scene.h"
#include "gpu/gpu.h"
#include "renderer_gl/gl_internal.h"
#include "renderer_gl/gl_window.h"
#include "renderer_gl/gpu_gl_renderer.h"

namespace {

using namespace gp0_scene;

Scene heavy_frame() {
    Scene s;
    s.frame(rgb(20, 30, 40));
    const uint32_t pages[3] = {kPage4, kPage8, kPage15}, cluts[3] = {kClut4, kClut8, 0};
    for (int i = 0; i < 750; ++i) {
        const int x = (i * 37) % 280, y = (i * 53) % 200, d = i % 3;
        s.put({cmd(0x2C, rgb(128, 128, 128)), xy(x, y), uv(0, 0, cluts[d]), xy(x + 40, y + 3), uv(63, 0, pages[d]),
               xy(x + 2, y + 38), uv(0, 63), xy(x + 41, y + 40), uv(63, 63)});
    }
    for (int i = 0; i < 400; ++i) {
        const int x = (i * 29) % 290, y = (i * 41) % 210;
        s.texpage(12, 0, i & 3, 2);
        s.put({cmd(0x66, rgb(128, 128, 128)), xy(x, y), uv(0, 20), xy(32, 32)});
    }
    for (int i = 0; i < 200; ++i) {
        const int x = (i * 31) % 260, y = (i * 17) % 180;
        s.put({cmd(0x32, rgb(255, 0, 0)), xy(x, y), rgb(0, 255, 0), xy(x + 60, y + 10), rgb(0, 0, 255), xy(x + 20, y + 60)});
    }
    return s;
}

// The renderer to measure: 0 software, else OpenGL at that scale. False when no context.
bool select_renderer(int gl_scale) {
    static SDL_Window* window = nullptr;
    gl_renderer_shutdown();
    if (gl_scale == 0) {
        gr_set_backend(GPU_BACKEND_SOFTWARE);
        gpu_init();
        return true;
    }
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    if (!window) window = gl_window_create("bench", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
    gr_set_backend(GPU_BACKEND_OPENGL);
    gr_set_scale(gl_scale);
    gpu_init();
    return window && gl_renderer_init_context(window);
}

void BM_HeavyFrame(benchmark::State& state) {
    const int scale = int(state.range(0));
    if (!select_renderer(scale)) {
        state.SkipWithError("no OpenGL 3.3 context");
        return;
    }
    Scene textures;
    upload_textures(textures);
    for (uint32_t w : textures.w) gpu_write_gp0(w);
    const Scene frame = heavy_frame();
    for (auto _ : state) {
        for (uint32_t w : frame.w) gpu_write_gp0(w);
        if (scale) {
            gl_renderer_flush_cpu_uploads();
            glFinish();
        }
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(scale ? "opengl " + std::to_string(scale) + "x" : "software 1x");
}
BENCHMARK(BM_HeavyFrame)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
