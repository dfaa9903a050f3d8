// The indirect-jump dispatcher: runs guest code from a PC until it runs out (ret = 0) or, for a
// call, until the guest returns to `ret` at the stack depth it had on entry. The BIOS-specific
// windows and table come from the active BIOS backend's constants record.
#pragma once
#include <cstdint>

struct CPUState;

extern "C" {
void psx_dispatch_impl(CPUState* ctx, uint32_t pc, uint32_t ret);
}
