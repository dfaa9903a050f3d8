// Timed loads: the load-latency scoreboard and the access time of each region.
//
// The switches, the slow loads and the out-of-line copies of the inline RAM loads are declared in
// core/psx_inline.h, which this header includes; the rest is here.
#pragma once
#include <cstdint>

#include "core/psx_inline.h"

struct CPUState;

// Columns of the region access-time table.
enum psx_load_kind : int { PSX_LOAD_WORD = 0, PSX_LOAD_HALF = 1, PSX_LOAD_BYTE = 2, PSX_LOAD_LWC2 = 3 };

extern "C" {
uint32_t psx_cyc_load_byte(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask);
// Charges and moves the scoreboard exactly as the word load does, but reads nothing.
uint32_t psx_cyc_load_word_timing_only(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask);
// The timed word read of LWC2 (its own cycle is charged by the caller).
uint32_t psx_cyc_lwc2_read(CPUState* ctx, uint32_t addr);
// Access time of a load of the given kind from guest address addr; 0 for the scratchpad, whose
// loads charge nothing at all.
uint32_t psx_load_region_wait(uint32_t addr, int kind);
// The extra cycles every RAM load made through these routines pays (PSX_POLL_PROOF; 0 when off).
uint32_t psx_poll_proof_cycles(void);

// Out-of-line copies of translated code's inline loads and the unaligned load/store merges.
uint32_t psx_cyc_load_word(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_load_half(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t psx_lwl(CPUState* ctx, uint32_t addr, uint32_t cur, uint32_t rt, uint32_t mask);
uint32_t psx_lwr(CPUState* ctx, uint32_t addr, uint32_t cur, uint32_t rt, uint32_t mask);
void psx_swl(CPUState* ctx, uint32_t addr, uint32_t value);
void psx_swr(CPUState* ctx, uint32_t addr, uint32_t value);

// Drops the cached switches so the next load reads the environment again (tests).
void psx_loads_reset_switches(void);
}
