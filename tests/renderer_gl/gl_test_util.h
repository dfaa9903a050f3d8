// Test harness for the OpenGL renderer: SDL video (the offscreen driver, Mesa's llvmpipe through
// EGL, unless SDL_VIDEODRIVER names another), a window and the OpenGL backend at an internal scale.
// Machines without any OpenGL 3.3 context skip these tests with the reason.
#pragma once
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "renderer_gl/gl_window.h"
#include "renderer_gl/gpu_gl_renderer.h"
#include "renderer_gl/widescreen.h"

namespace gltest {

inline SDL_Window*& window() {
    static SDL_Window* w = nullptr;
    return w;
}

// The OpenGL backend current and live at `scale` on a w x h window; false with *why when no
// context can be had. Any earlier context is shut down first.
inline bool start(int scale, std::string* why, int w = 640, int h = 480) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        *why = std::string("SDL video: ") + SDL_GetError();
        return false;
    }
    gl_renderer_shutdown();
    if (window()) SDL_DestroyWindow(window());
    gl_renderer_set_cpu_auth_dual(0);
    ws_register_machine_hooks();  // as start-up does, so the GPU reaches the renderer
    gr_set_backend(GPU_BACKEND_OPENGL);
    gr_set_scale(scale);
    gpu_init();
    window() = gl_window_create("vantrelix test", 0, 0, w, h, SDL_WINDOW_HIDDEN);
    if (!window()) {
        *why = std::string("window: ") + SDL_GetError();
        return false;
    }
    if (!gl_renderer_init_context(window())) {
        *why = "no OpenGL 3.3 core context (see the renderer's message above)";
        return false;
    }
    return true;
}

}  // namespace gltest

#define GL_START_OR_SKIP(scale, ...)                                                            \
    do {                                                                                        \
        std::string why_;                                                                       \
        if (!gltest::start(scale, &why_, ##__VA_ARGS__)) GTEST_SKIP() << "OpenGL unavailable: " << why_; \
    } while (0)
