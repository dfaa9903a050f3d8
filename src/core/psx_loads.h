// Timed loads (load-latency scoreboard and region access times).
#pragma once
#include <cstdint>

struct CPUState;

extern "C" {
extern int g_psx_load_delay;  // load-latency model switch; negative = not read yet
int psx_load_delay_enabled(void);
uint32_t psx_cyc_load_word_slow(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_load_half_slow(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_load_byte(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_load_word_timing_only(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_lwc2_read(CPUState* ctx, uint32_t addr);
// Out-of-line copies of translated code's inline loads and the unaligned load/store merges.
uint32_t psx_cyc_load_word(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_load_half(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t psx_lwl(CPUState* ctx, uint32_t addr, uint32_t cur, uint32_t rt, uint32_t mask);
uint32_t psx_lwr(CPUState* ctx, uint32_t addr, uint32_t cur, uint32_t rt, uint32_t mask);
void psx_swl(CPUState* ctx, uint32_t addr, uint32_t value);
void psx_swr(CPUState* ctx, uint32_t addr, uint32_t value);
}
