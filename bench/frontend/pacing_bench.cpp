// Frame pacing on a whole machine: the state demo program (a new picture every vblank, forever)
// run for 600 frames after a short warm-up, once windowed (SDL's offscreen video driver, the
// software presenter) and once headless, each in a child process. The windowed run is paced to the
// guest's 59.94 Hz, so 600 frames take 10.010 s; the figure printed is the measured time and its
// difference from that target (within 2 % is the goal). The headless run is not paced and shows
// how far above real time the machine runs without a window.
#include <SDL.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixture_machine.h"
#include "frontend/frontend_settings.h"
#include "frontend/host_window.h"
#include "frontend/present_frame.h"

namespace {

constexpr uint64_t kWarmup = 30;
constexpr uint64_t kFrames = 600;

CPUState g_ctx;
uint64_t g_ticks = 0, g_t0 = 0;
const char* g_what = "";

double seconds_since(uint64_t t0) { return double(SDL_GetPerformanceCounter() - t0) / double(SDL_GetPerformanceFrequency()); }

void timed_vblank() {
    ++g_ticks;
    if (g_ticks == kWarmup) g_t0 = SDL_GetPerformanceCounter();
    if (g_ticks == kWarmup + kFrames) {
        const double s = seconds_since(g_t0), target = kFrames * g_frame_period_ms / 1000.0;
        if (g_frame_period_ms > 0.0 && !g_headless)
            std::printf("pacing/%s: %llu frames in %.3f s (target %.3f s at %.4f ms/frame, %+.2f %%)\n", g_what,
                        (unsigned long long)kFrames, s, target, g_frame_period_ms, 100.0 * (s - target) / target);
        else
            std::printf("pacing/%s: %llu frames in %.3f s (unpaced, %.1fx real time)\n", g_what,
                        (unsigned long long)kFrames, s, target / s);
        std::fflush(stdout);
        std::_Exit(0);
    }
    sdl_vblank_present();
}

[[noreturn]] void run(bool windowed) {
    g_what = windowed ? "windowed" : "headless";
    std::string error;
    if (!vxtest::boot_fixture_machine(g_ctx, std::string(VX_FIXTURE_DIR) + "/state_demo_bios.rom", error)) {
        std::fprintf(stderr, "boot failed: %s\n", error.c_str());
        std::_Exit(1);
    }
    if (windowed) {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            std::fprintf(stderr, "pacing/windowed: no video: %s\n", SDL_GetError());
            std::_Exit(1);
        }
        g_headless = 0;
        sdl_window = SDL_CreateWindow("pacing", 0, 0, 640, 480, 0);
        if (!sdl_window || ensure_sw_sdl_present() != 0) std::_Exit(1);
    } else {
        SDL_InitSubSystem(SDL_INIT_TIMER);
    }
    gpu_set_vblank_callback(timed_vblank);
    vxtest::run_fixture_guest(g_ctx);
    std::fprintf(stderr, "pacing/%s: the program ended early\n", g_what);
    std::_Exit(1);
}

int run_child(bool windowed) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) run(windowed);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main() { return run_child(false) | run_child(true); }
