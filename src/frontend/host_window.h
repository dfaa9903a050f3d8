// The host side of a windowed start-up: SDL with video and game controllers, the players'
// devices, the audio device, the window sized to the display, the OpenGL presenter (or the SDL 2D
// presenter when OpenGL is not chosen or does not come up), the staging buffer, and the line that
// says who paces the frames. Headless runs create none of it. The objects live until the normal
// stop path tears them down (host_window_teardown); window close and fatal halts leave them to
// the operating system.
#pragma once
#include <cstdint>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct StartupValues;

extern "C" {
extern SDL_Window* sdl_window;
extern SDL_Renderer* sdl_renderer;  // software presentation only
extern SDL_Texture* sdl_texture;    // software presentation only
extern uint32_t* sdl_pixel_buf;     // staging buffer: factor^2 x 640 x 576 pixels
}

// Window size for a display whose usable area is `usable_w` x `usable_h` (0 x 0: unknown), the
// configured width `configured_w` (0: none) and the aspect `num`:`den`.
void host_window_size(int usable_w, int usable_h, int configured_w, int num, int den, int* w, int* h);

// Opens everything for a windowed run. `sim_factor_one` (netplay simulation) keeps the software
// presentation at factor 1. Returns false after printing the failure line on standard error
// ("SDL_Init failed: ...", "SDL_CreateWindow failed: ...", "SDL_CreateRenderer failed: ...",
// "failed to allocate ...", "SDL_CreateTexture failed: ..."); an audio device or OpenGL context
// that does not come up is not a failure.
bool host_window_open(const char* argv0, StartupValues& v, bool sim_factor_one);

// The normal stop path's teardown: the OpenGL presenter when it was active, the texture, renderer
// and window (each may be absent), the staging buffer, then SDL itself.
void host_window_teardown();
