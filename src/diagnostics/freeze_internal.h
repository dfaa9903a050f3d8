// What the watchdog's beat (freeze_heartbeat.cpp) and the dump writer (freeze_dump.cpp) share.
#pragma once
#include <cstddef>
#include <cstdint>

#include "diagnostics/freeze_heartbeat.h"

namespace vx::debug {
class FixedText;
}

namespace vx::debug::freeze {

// Backend name that names the dumps.
const char* backend();
// Thread id of the emulation thread, 0 before the watchdog was started.
long main_thread_id();
// Copies the filled samples, oldest first; returns how many.
uint32_t ring_copy(heartbeat_sample out[k_freeze_ring_size]);

// Lines `  "key": value,` for the listed keys of the gathered values, in the list's order.
void put_value_lines(FixedText& t, const freeze_values& v, const char* const* keys, size_t n);
template <size_t N> void put_value_lines(FixedText& t, const freeze_values& v, const char* const (&keys)[N]) {
    put_value_lines(t, v, keys, N);
}

// One sample as the ring's inline object.
void put_sample(FixedText& t, const heartbeat_sample& s);
// The lines "cpu", "scratchpad" and "ram_peeks", each indented two blanks, separated by ",\n",
// without a newline after the last.
void put_cpu_block(FixedText& t);
// Room the CPU block needs, at most.
constexpr size_t kCpuBlockCap = 6144;

}  // namespace vx::debug::freeze
