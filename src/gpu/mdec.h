// MDEC registers 0x1F801820 (command/data, response) and 0x1F801824 (control, status).
#pragma once
#include <cstdint>

extern "C" {
uint32_t mdec_read(uint32_t addr);
void mdec_write(uint32_t addr, uint32_t value);
}
