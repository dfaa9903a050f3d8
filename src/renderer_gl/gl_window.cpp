// Window and context start-up for the OpenGL presenter (see gl_window.h).
#include "renderer_gl/gl_window.h"

#include <SDL2/SDL.h>

#include "gpu/gpu_render.h"
#include "renderer_gl/gpu_gl_renderer.h"

extern "C" {

SDL_Window* gl_window_create(const char* title, int x, int y, int w, int h, uint32_t flags) {
    // SDL reads these attributes when it creates the window and later its context, so they must be
    // set before SDL_CreateWindow.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    return SDL_CreateWindow(title, x, y, w, h, flags | SDL_WINDOW_OPENGL);
}

int gl_presenter_start(SDL_Window* window, int swap_interval) {
    // This can precede the context because the renderer holds the interval until one exists.
    gl_renderer_set_swap_interval(swap_interval);
    if (gl_renderer_init_context(window)) return 1;
    // Reached only when start-up failed, while the GPU core still has OpenGL selected.
    gr_set_backend(GPU_BACKEND_SOFTWARE);
    gl_renderer_set_cpu_auth_dual(0);
    return 0;
}
}
