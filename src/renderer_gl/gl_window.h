// Window and context start-up for the OpenGL presenter, kept apart so the frontend's start-up
// can call it in one place: the window with the attributes the renderer needs, then the context
// and pipeline, with the software fallback when they do not come up.
#pragma once
#include <cstdint>

struct SDL_Window;

extern "C" {
// Creates an SDL window for the OpenGL renderer: core profile 3.3, double buffered, 8-bit stencil;
// flags are added to SDL_WINDOW_OPENGL. Null when SDL refuses (SDL_GetError tells why). SDL's
// video subsystem must be initialised.
SDL_Window* gl_window_create(const char* title, int x, int y, int w, int h, uint32_t flags);
// Applies the swap interval and brings the OpenGL context and pipeline up on the window. Returns 1
// when the OpenGL presenter is active. Otherwise (its reason already printed) the software backend
// is made current, dual raster is off, and 0 is returned; the window stays usable for the SDL 2D
// presenter. Call after the GPU core was initialised with the OpenGL backend selected.
int gl_presenter_start(SDL_Window* window, int swap_interval);
}
