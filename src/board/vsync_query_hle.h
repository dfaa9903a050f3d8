// Native replacement of the game's VSync-query routine (called with a0 = -1), with an optional
// fast-forward to the next interrupt-raising event while the CD-ROM is loading.
#pragma once
#include <cstddef>
#include <cstdint>

struct CPUState;

extern "C" {
void psx_vsync_query_hle_configure(uint32_t routine, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                                   uint32_t timer1_cache);
// Runs the replacement when `pc` is the configured routine; 1 when it did (ctx->pc = return address).
int psx_vsync_query_hle_try(CPUState* ctx, uint32_t pc);
int psx_vsync_query_hle_enter(CPUState* ctx, uint32_t routine, uint32_t counter, uint32_t gpustat_ptr,
                              uint32_t timer1_ptr, uint32_t timer1_cache);
int psx_vsync_query_hle_set_enabled(int flag);
int psx_vsync_query_hle_set_horizon_enabled(int flag);
int psx_vsync_query_hle_set_extra_horizon_enabled(int flag);
int psx_vsync_query_hle_set_horizon_any(int flag);
void psx_vsync_query_hle_add_event_horizon_site(uint32_t pc);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t pc);
int psx_vsync_query_hle_stats_json(char* buf, size_t size);
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles);
}
