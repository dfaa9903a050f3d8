// Host time (see host_time.h). The precise timer is tried once per process: a host where it fails
// keeps the coarse sleep for the rest of the run instead of failing the same call every frame.
#include "platform/host_time.h"

#include <algorithm>

#include "platform/host_clock.h"

namespace {

constexpr uint32_t kMaxSleepMs = 1000000;
constexpr uint64_t kNsPerMs = 1000000, kNsPerUs = 1000;

bool s_timer_failed = false;

// True when the precise timer slept; false (nothing slept) when the caller must sleep coarsely.
bool timer_sleep(uint64_t ns) {
    if (s_timer_failed) return false;
    if (vx::platform::host_timer_sleep_ns(ns)) return true;
    s_timer_failed = true;
    return false;
}

}  // namespace

extern "C" {

uint64_t psx_host_mono_ms(void) { return vx::platform::host_tick_ms(); }

void psx_host_sleep_ms(uint32_t ms) {
    ms = std::min(ms, kMaxSleepMs);
    if (ms == 0) return;
    if (!timer_sleep(ms * kNsPerMs)) vx::platform::host_coarse_sleep_ms(ms);
}

void psx_host_sleep_micros(uint32_t us) {
    if (us == 0) return;
    if (!timer_sleep(us * kNsPerUs)) vx::platform::host_coarse_sleep_ms(us < 1000 ? 1 : us / 1000);
}
}
