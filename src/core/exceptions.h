// Exception delivery and interrupt checks.
#pragma once

extern "C" {
// 1 while a guest exception handler runs.
int psx_get_in_exception(void);
}

#include <cstdint>
struct CPUState;
extern "C" {
// Interrupt check at a dispatch into compiled code, skipped when one was made at this cycle and PC.
void psx_check_interrupts_dispatch_entry(CPUState* ctx, uint32_t pc);
// Block-end interrupt check of translated code; `pc` is where execution resumes.
void psx_check_interrupts_at(CPUState* ctx, uint32_t pc);
}
