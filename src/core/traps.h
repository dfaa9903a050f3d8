// System calls and traps: SYSCALL, BREAK, overflow, unaligned access, unknown dispatch.
#pragma once
#include <cstdint>

struct CPUState;

extern "C" {
extern int g_psx_call_bail;
// Writes the text to "psx_crash.txt" and stops through the common fatal halt.
void trap_crash(const char* text);
// Guest word reader handed to the parity trace.
uint32_t traps_parity_rw(CPUState* ctx, uint32_t addr);
}
