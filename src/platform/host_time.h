// Host time for the frontend's pacing and the OpenGL renderer's interpolated present: monotonic
// milliseconds and sleeps on one precise timer, with a coarse sleep when the timer cannot be used.
// Main thread only.
#pragma once
#include <cstdint>

extern "C" {
// Monotonic milliseconds since an unspecified start.
uint64_t psx_host_mono_ms(void);
// Sleeps `ms` milliseconds, at most 1,000,000 (longer requests sleep that long); 0 returns at once.
void psx_host_sleep_ms(uint32_t ms);
// Sleeps `us` microseconds; 0 returns at once. Without the precise timer a request below 1,000 us
// sleeps 1 ms and a longer one us / 1,000 ms.
void psx_host_sleep_micros(uint32_t us);
}
