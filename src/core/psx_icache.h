// Instruction-cache timing model.
#pragma once
#include <cstdint>

struct CPUState;

extern "C" {
void psx_icache_fetch(CPUState* ctx, uint32_t addr);
void psx_icache_reset(void);
}
