// SDL opened on first use: the clocks, SDL_WasInit and SDL_Quit answer without the library, the
// first other call opens it, and the calls made through the forwarders reach SDL with their
// arguments and results intact.
#include "platform/sdl_library.h"

#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using CounterFn = Uint64 (*)(void);

// One test, in order: whether the library is open is process state.
TEST(SdlLibrary, ClocksAndQuitNeedNoLibraryAndTheFirstOtherCallOpensIt) {
    ASSERT_FALSE(vx::platform::sdl_library_loaded());
    EXPECT_EQ(SDL_GetPerformanceFrequency(), 1000000000u);
    const Uint64 a = SDL_GetPerformanceCounter();
    const Uint64 b = SDL_GetPerformanceCounter();
    EXPECT_LE(a, b);
    EXPECT_LE(SDL_GetTicks64(), (b + 1000000u) / 1000000u);
    EXPECT_EQ(SDL_GetTicks(), Uint32(SDL_GetTicks64()));
    // Nothing of SDL was set up: nothing is initialised, and quitting has nothing to undo.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_EVERYTHING), 0u);
    SDL_Quit();
    // (Tests link SDL themselves, so the library may be mapped already: what is checked here is
    // that nothing was bound. That a headless run never maps it is the startup test's.)
    EXPECT_FALSE(vx::platform::sdl_library_loaded());

    // Pointer and integer arguments, pointer and integer results, through the binder and after it.
    EXPECT_EQ(SDL_GetKeyFromName("A"), SDLK_a);
    EXPECT_TRUE(vx::platform::sdl_library_loaded());
    EXPECT_EQ(std::string(SDL_GetScancodeName(SDL_SCANCODE_A)), "A");
    EXPECT_EQ(SDL_GetScancodeFromName("Return"), SDL_SCANCODE_RETURN);
    EXPECT_EQ(std::string(SDL_GetKeyName(SDLK_RETURN)), "Return");
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);

    // The counter read here is the one SDL itself reads.
    void* lib = dlopen(vx::platform::k_sdl_library_name, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    const auto sdl_counter = reinterpret_cast<CounterFn>(dlsym(lib, "SDL_GetPerformanceCounter"));
    const auto sdl_frequency = reinterpret_cast<CounterFn>(dlsym(lib, "SDL_GetPerformanceFrequency"));
    ASSERT_NE(sdl_counter, nullptr);
    ASSERT_NE(sdl_frequency, nullptr);
    EXPECT_EQ(sdl_frequency(), SDL_GetPerformanceFrequency());
    const Uint64 before = SDL_GetPerformanceCounter();
    const Uint64 theirs = sdl_counter();
    const Uint64 after = SDL_GetPerformanceCounter();
    EXPECT_LE(before, theirs);
    EXPECT_LE(theirs, after);
    dlclose(lib);
}

}  // namespace
