// SDL2 opened on first use (see sdl_library.h).
//
// Each forwarded function is a two-instruction stub: load the address of its slot, jump through
// it. A slot starts out pointing at one shared binder stub, which keeps every register a call can
// pass arguments in (the six integer registers, %al's vector count for variadic calls, %xmm0-7),
// opens the library once, fills every slot with the real function and jumps on to it. From then on
// a call costs what a call through the dynamic loader's own tables costs. The stubs carry no
// signatures: they never look at the arguments, so the SDL headers stay the one description of
// the functions, and the callers are compiled against those headers exactly as before.
//
// Only the x86-64 System V calling convention is handled (the one host the runtime builds for;
// the build links SDL2 directly elsewhere and this file is empty there).
#include "platform/sdl_library.h"

#if defined(__x86_64__) && defined(__ELF__)

#include <SDL.h>
#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>

// Every SDL function the runtime calls. Add a name here when code starts calling a new one (the
// link fails until it is added).
#define VX_SDL_FUNCTIONS(X)                                                                        \
    X(SDL_ClearQueuedAudio) X(SDL_CloseAudioDevice) X(SDL_CreateRGBSurfaceFrom)                    \
    X(SDL_CreateRenderer) X(SDL_CreateTexture) X(SDL_CreateWindow) X(SDL_Delay)                    \
    X(SDL_DestroyRenderer) X(SDL_DestroyTexture) X(SDL_DestroyWindow) X(SDL_FreeSurface)           \
    X(SDL_GL_CreateContext) X(SDL_GL_DeleteContext) X(SDL_GL_GetDrawableSize)                      \
    X(SDL_GL_GetProcAddress) X(SDL_GL_MakeCurrent) X(SDL_GL_SetAttribute)                          \
    X(SDL_GL_SetSwapInterval) X(SDL_GL_SwapWindow) X(SDL_GameControllerClose)                      \
    X(SDL_GameControllerFromInstanceID) X(SDL_GameControllerGetAxis)                               \
    X(SDL_GameControllerGetAxisFromString) X(SDL_GameControllerGetButton)                          \
    X(SDL_GameControllerGetButtonFromString) X(SDL_GameControllerGetJoystick)                      \
    X(SDL_GameControllerName) X(SDL_GameControllerOpen) X(SDL_GameControllerRumble)                \
    X(SDL_GameControllerUpdate) X(SDL_GetBasePath) X(SDL_GetCurrentDisplayMode)                    \
    X(SDL_GetDisplayUsableBounds) X(SDL_GetError) X(SDL_GetKeyFromName) X(SDL_GetKeyName)          \
    X(SDL_GetKeyboardState) X(SDL_GetModState) X(SDL_GetMouseState) X(SDL_GetQueuedAudioSize)      \
    X(SDL_GetRendererOutputSize) X(SDL_GetScancodeFromName) X(SDL_GetScancodeName)                 \
    X(SDL_GetWindowDisplayIndex) X(SDL_GetWindowFlags)           \
    X(SDL_GetWindowSize) X(SDL_GetWindowTitle) X(SDL_Init) X(SDL_InitSubSystem)                    \
    X(SDL_IsGameController) X(SDL_JoystickGetDeviceGUID) X(SDL_JoystickGetDeviceInstanceID)        \
    X(SDL_JoystickGetGUIDString) X(SDL_JoystickInstanceID) X(SDL_LockAudioDevice)                  \
    X(SDL_LockTexture) X(SDL_MaximizeWindow) X(SDL_NumJoysticks) X(SDL_OpenAudioDevice)            \
    X(SDL_PauseAudioDevice) X(SDL_PollEvent) X(SDL_PumpEvents) X(SDL_QueueAudio)                \
    X(SDL_RenderClear) X(SDL_RenderCopy) X(SDL_RenderGetLogicalSize) X(SDL_RenderGetScale)         \
    X(SDL_RenderGetViewport) X(SDL_RenderPresent) X(SDL_RenderReadPixels)                          \
    X(SDL_RenderSetLogicalSize) X(SDL_RenderSetVSync) X(SDL_SetHint) X(SDL_SetHintWithPriority)    \
    X(SDL_SetRenderDrawColor) X(SDL_SetTextureBlendMode) X(SDL_SetTextureScaleMode)                \
    X(SDL_SetWindowFullscreen) X(SDL_SetWindowIcon) X(SDL_SetWindowTitle)                          \
    X(SDL_ShowSimpleMessageBox) X(SDL_UnlockAudioDevice) X(SDL_UnlockTexture)                      \
    X(SDL_UpdateTexture) X(SDL_free)

// Functions whose answer is known while the library is not open (nothing of SDL has been set up):
// their slots start at these answers instead of the binder, so that shutting down a headless run
// opens nothing. Once the library is open they are forwarded like the others.
#define VX_SDL_FUNCTIONS_ANSWERED_UNOPENED(X) X(SDL_Quit, quit_unopened) X(SDL_WasInit, was_init_unopened)

// A slot: where a stub jumps (first, the stub reads it at offset 0) and the name to bind it to.
struct VxSdlSlot {
    void* target;
    const char* name;
};
static_assert(offsetof(VxSdlSlot, target) == 0, "the stubs jump through the slot's first word");

extern "C" {
// The shared binder stub (below); every slot points here until the library is open.
__attribute__((visibility("hidden"))) void vx_sdl_bind_stub();
// Called by the binder stub with the slot that was jumped through; returns once every slot holds
// its real function (or ends the process).
__attribute__((visibility("hidden"))) void vx_sdl_bind(VxSdlSlot* caller);

__attribute__((visibility("hidden"))) void vx_sdl_quit_unopened(void) {}
__attribute__((visibility("hidden"))) Uint32 vx_sdl_was_init_unopened(Uint32) { return 0; }

// File-local: only the forwarders below, assembled into this same object, name the slots (by the
// assembler name given here, as a file-local C++ name would otherwise be mangled).
#define VX_SDL_SLOT(name) \
    static VxSdlSlot vx_sdl_slot_##name asm("vx_sdl_slot_" #name) = {reinterpret_cast<void*>(&vx_sdl_bind_stub), #name};
VX_SDL_FUNCTIONS(VX_SDL_SLOT)
#undef VX_SDL_SLOT
#define VX_SDL_SLOT_ANSWERED(name, answer) \
    static VxSdlSlot vx_sdl_slot_##name asm("vx_sdl_slot_" #name) = {reinterpret_cast<void*>(&vx_sdl_##answer), #name};
VX_SDL_FUNCTIONS_ANSWERED_UNOPENED(VX_SDL_SLOT_ANSWERED)
#undef VX_SDL_SLOT_ANSWERED
}

// The forwarders, one per name: %r11 is free at a call (neither an argument nor kept by the
// callee), so it carries the slot to the binder.
#define VX_SDL_STUB(name)                          \
    ".globl " #name "\n"                           \
    ".type " #name ", @function\n"                 \
    #name ":\n"                                    \
    "  leaq vx_sdl_slot_" #name "(%rip), %r11\n"   \
    "  jmp *(%r11)\n"                              \
    ".size " #name ", .-" #name "\n"
#define VX_SDL_STUB_ANSWERED(name, answer) VX_SDL_STUB(name)
asm(".text\n" VX_SDL_FUNCTIONS(VX_SDL_STUB) VX_SDL_FUNCTIONS_ANSWERED_UNOPENED(VX_SDL_STUB_ANSWERED));
#undef VX_SDL_STUB_ANSWERED
#undef VX_SDL_STUB

// Entered with the stack as at a function's entry and the slot in %r11. Keeps the argument
// registers (and %r11) in an aligned frame across the call into C++, then jumps through the slot,
// which now holds the real function: the caller's return address is still on top of the stack, so
// the real function returns straight to the caller.
asm(R"(
.text
.globl vx_sdl_bind_stub
.hidden vx_sdl_bind_stub
.type vx_sdl_bind_stub, @function
vx_sdl_bind_stub:
  pushq %rbp
  movq %rsp, %rbp
  subq $208, %rsp
  movq %rdi, 0(%rsp)
  movq %rsi, 8(%rsp)
  movq %rdx, 16(%rsp)
  movq %rcx, 24(%rsp)
  movq %r8, 32(%rsp)
  movq %r9, 40(%rsp)
  movq %rax, 48(%rsp)
  movq %r11, 56(%rsp)
  movdqu %xmm0, 64(%rsp)
  movdqu %xmm1, 80(%rsp)
  movdqu %xmm2, 96(%rsp)
  movdqu %xmm3, 112(%rsp)
  movdqu %xmm4, 128(%rsp)
  movdqu %xmm5, 144(%rsp)
  movdqu %xmm6, 160(%rsp)
  movdqu %xmm7, 176(%rsp)
  movq %r11, %rdi
  call vx_sdl_bind
  movq 0(%rsp), %rdi
  movq 8(%rsp), %rsi
  movq 16(%rsp), %rdx
  movq 24(%rsp), %rcx
  movq 32(%rsp), %r8
  movq 40(%rsp), %r9
  movq 48(%rsp), %rax
  movq 56(%rsp), %r11
  movdqu 64(%rsp), %xmm0
  movdqu 80(%rsp), %xmm1
  movdqu 96(%rsp), %xmm2
  movdqu 112(%rsp), %xmm3
  movdqu 128(%rsp), %xmm4
  movdqu 144(%rsp), %xmm5
  movdqu 160(%rsp), %xmm6
  movdqu 176(%rsp), %xmm7
  movq %rbp, %rsp
  popq %rbp
  jmp *(%r11)
.size vx_sdl_bind_stub, .-vx_sdl_bind_stub
)");

namespace {

#define VX_SDL_SLOT_ADDRESS(name) &vx_sdl_slot_##name,
#define VX_SDL_SLOT_ADDRESS_ANSWERED(name, answer) &vx_sdl_slot_##name,
VxSdlSlot* const k_slots[] = {VX_SDL_FUNCTIONS(VX_SDL_SLOT_ADDRESS)
                                  VX_SDL_FUNCTIONS_ANSWERED_UNOPENED(VX_SDL_SLOT_ADDRESS_ANSWERED)};
#undef VX_SDL_SLOT_ADDRESS_ANSWERED
#undef VX_SDL_SLOT_ADDRESS

constexpr Uint64 k_ns_per_second = 1000000000u;
constexpr Uint64 k_ns_per_ms = 1000000u;

std::once_flag s_bind_once;
std::atomic<bool> s_loaded{false};

[[noreturn]] void fail_to_bind(const char* why) {
    std::fprintf(stderr, "vantrelix: cannot use SDL: %s\n", why);
    std::fflush(stderr);
    // Not exit(): the exit handlers may call SDL again, and this thread is inside the binder.
    std::_Exit(1);
}

void bind_all() {
    // RTLD_NOW: every symbol SDL needs is resolved here, once, not at some later call.
    void* lib = dlopen(vx::platform::k_sdl_library_name, RTLD_NOW | RTLD_LOCAL);
    if (!lib) fail_to_bind(dlerror());
    for (VxSdlSlot* slot : k_slots) {
        void* fn = dlsym(lib, slot->name);
        if (!fn) fail_to_bind(dlerror());
        // A stub on another thread reads the slot without a lock; x86-64 stores are not torn.
        __atomic_store_n(&slot->target, fn, __ATOMIC_RELEASE);
    }
    s_loaded.store(true, std::memory_order_release);
}

}  // namespace

extern "C" void vx_sdl_bind(VxSdlSlot* caller) {
    std::call_once(s_bind_once, bind_all);
    assert(caller->target != reinterpret_cast<void*>(&vx_sdl_bind_stub));
}

namespace vx::platform {
bool sdl_library_loaded() { return s_loaded.load(std::memory_order_acquire); }
}  // namespace vx::platform

// SDL's clocks are read here rather than forwarded: the frontend stamps every vblank with them,
// headless runs included. SDL reads the raw monotonic clock for both, the performance counter in
// nanoseconds, so that one gives SDL's own values. The millisecond ticks count from the first
// tick read (SDL's from its initialisation, when that comes first); the runtime only ever compares
// them with each other, never with the times SDL stamps on its events.
extern "C" Uint64 SDL_GetPerformanceCounter(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC_RAW, &t);
    return Uint64(t.tv_sec) * k_ns_per_second + Uint64(t.tv_nsec);
}
extern "C" Uint64 SDL_GetPerformanceFrequency(void) { return k_ns_per_second; }
extern "C" Uint64 SDL_GetTicks64(void) {
    static const Uint64 start = SDL_GetPerformanceCounter();  // thread-safe once
    return (SDL_GetPerformanceCounter() - start) / k_ns_per_ms;
}
extern "C" Uint32 SDL_GetTicks(void) { return Uint32(SDL_GetTicks64()); }  // wraps after 49 days, as SDL's does

#else

namespace vx::platform {
bool sdl_library_loaded() { return true; }  // linked at build time
}  // namespace vx::platform

#endif
