// What a pass of a candidate idle loop can read from RAM, worked out from its code as RAM holds it
// (core/psx_cycles.cpp asks when a DMA transfer writing RAM would cut its skip short).
#pragma once
#include <cstdint>
#include "core/cpu_state.h"

struct IdleLoopRam {
    static constexpr int k_max_ranges = 8;
    bool known = false;  // false: the code could not be followed; nothing below holds
    int count = 0;
    uint32_t lo[k_max_ranges] = {}, hi[k_max_ranges] = {};  // RAM byte offsets, [lo, hi)
};

// The code a pass at `pc` runs when it polls nowhere else: every taken transfer polls at its
// target, so such a pass runs the words from pc on through branches not taken, up to a taken
// transfer back to pc. Walks that code (through every branch's delay slot, to the first jump)
// and gives its words' RAM and the RAM each load reads, the address taken from the registers at
// pc. Not known when a load's base register is written on the way, a word is not in RAM, an
// address is outside RAM, the scratchpad, the I/O window and the BIOS, or the walk is too long.
IdleLoopRam idle_loop_ram_reads(const CPUState* ctx, uint32_t pc);
