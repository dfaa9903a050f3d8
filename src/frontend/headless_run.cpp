// A bounded headless run (see headless_run.h). The figures are host time: they say how fast this
// machine runs the guest, and nothing the guest sees depends on them.
#include "frontend/headless_run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/psx_switch.h"
#include "diagnostics/crash_trace.h"
#include "frontend/shutdown.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kProgressFrames = 60;  // one line per second of guest time at 60 Hz
constexpr double kConsoleHz = 60.0;

uint64_t s_limit = 0;
Clock::time_point s_start;

double seconds_since_start() { return std::chrono::duration<double>(Clock::now() - s_start).count(); }

}  // namespace

void headless_run_configure(int headless) {
    s_limit = 0;
    s_start = Clock::now();
    if (!headless) return;
    const int n = psx_switch_count("PSX_HEADLESS_FRAMES", "running with no frame limit");
    if (n == 0) return;
    s_limit = uint64_t(n);
    std::printf("vantrelix: headless run of %llu frames (PSX_HEADLESS_FRAMES)\n", (unsigned long long)s_limit);
}

uint64_t headless_run_frame_limit() { return s_limit; }

void headless_run_tick(uint64_t frame) {
    if (s_limit == 0) return;
    if (frame % kProgressFrames == 0 && frame < s_limit) {
        const double t = seconds_since_start();
        std::printf("vantrelix: frame %llu/%llu, %.1f fps\n", (unsigned long long)frame,
                    (unsigned long long)s_limit, t > 0 ? double(frame) / t : 0.0);
        std::fflush(stdout);
    }
    if (frame < s_limit) return;
    const double t = seconds_since_start();
    const double fps = t > 0 ? double(frame) / t : 0.0;
    std::printf("vantrelix: headless run done: %llu frames in %.2f s, %.1f fps (%.1fx the console's 60 Hz)\n",
                (unsigned long long)frame, t, fps, fps / kConsoleHz);
    std::fflush(stdout);
    psx_crash_trace_set_exit_origin("headless_frame_limit");
    shutdown_runtime();
    std::exit(0);
}
