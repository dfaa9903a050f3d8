// SDL2 opened on first use. The runtime's SDL calls are the ordinary SDL functions, but the
// executable is not linked against libSDL2: this module defines every SDL function the runtime
// calls as a small forwarder, and the first call of any of them opens the library and binds them
// all. SDL's clocks (SDL_GetPerformanceCounter, SDL_GetPerformanceFrequency, SDL_GetTicks,
// SDL_GetTicks64) are answered here from the same host clock SDL reads, without the library: the
// frontend stamps every vblank with them. A headless run calls nothing else, so it never maps SDL
// and the few dozen libraries SDL pulls in (sound servers, X11, Wayland, codecs), which at exec
// cost more than the rest of start-up.
//
// The list of forwarded functions is in sdl_library.cpp; a function missing from it fails to
// link, so the list cannot silently fall behind the code.
#pragma once

namespace vx::platform {

// The library file opened on the first SDL call (the name its package installs).
inline constexpr const char* k_sdl_library_name = "libSDL2-2.0.so.0";

// True once an SDL function has been called and the library is open. When the library cannot be
// opened, or lacks a function, the first SDL call prints one line to standard error and ends the
// process with status 1 (as a missing library at exec did), so this never sees a half-bound state.
bool sdl_library_loaded();

}  // namespace vx::platform
