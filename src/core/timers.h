// Root counters 0x1F801100-0x1F80112F.
#pragma once
#include <cstdint>

extern "C" {
uint32_t timers_read(uint32_t addr);
void timers_write(uint32_t addr, uint32_t value);
}
