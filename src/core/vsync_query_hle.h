// High-level replacement of the game's VSync-query routine.
#pragma once
#include <cstdint>

struct CPUState;

extern "C" {
// Runs the replacement when `addr` is its configured entry; returns nonzero when it did.
int psx_vsync_query_hle_try(CPUState* ctx, uint32_t addr);
}
