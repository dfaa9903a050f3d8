// Host time standing in for the Win32 calls the frontend's pacing uses: the millisecond tick
// (GetTickCount64) and a high-resolution waitable timer (CreateWaitableTimerEx with the
// high-resolution flag, SetWaitableTimer with a relative due time, WaitForSingleObject). Both sit
// on the monotonic clock (clock_gettime, clock_nanosleep), which wall-clock changes never move.
#pragma once
#include <cstdint>

namespace vx::platform {
// Milliseconds since an unspecified start, monotonic, never failing.
uint64_t host_tick_ms();

// Sleeps `ns` nanoseconds on the monotonic clock, resuming after signals until the whole time has
// passed. Returns false, having slept nothing, when the clock cannot be used (the caller then
// falls back to a coarse sleep); 0 returns true at once.
bool host_timer_sleep_ns(uint64_t ns);

// Coarse sleep of `ms` milliseconds (the Win32 Sleep), for when no timer is available.
void host_coarse_sleep_ms(uint32_t ms);
}  // namespace vx::platform
