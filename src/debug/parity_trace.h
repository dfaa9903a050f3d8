#pragma once
#include <cstdint>

extern "C" {
int parity_trace_is_armed(void);
void parity_trace_note_write(uint32_t off, uint32_t size, uint32_t initiator_pc);
}
