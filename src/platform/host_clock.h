// The host millisecond clock, standing in for Win32 GetTickCount64: milliseconds since an
// unspecified start, monotonic, never failing.
#pragma once
#include <cstdint>

namespace vx::platform {
uint64_t host_tick_ms();
}  // namespace vx::platform
