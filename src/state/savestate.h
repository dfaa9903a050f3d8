#pragma once
#include <cstdint>

struct CPUState;

extern "C" {
// Performs a queued save or load at a safe point; returns at once when nothing is queued.
void savestate_poll(CPUState* ctx, uint32_t resume_pc);
void boot_state_trigger_capture(CPUState* ctx);
}
