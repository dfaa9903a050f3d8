// VRAM dirty-row mask: one bit per VRAM row, so that a snapshot writer can store only the rows
// changed since its last snapshot. While tracking is off every query answers "all rows dirty".
#pragma once
#include <cstdint>

extern "C" {
// Non-zero while tracking is on; writers test it before marking a row.
extern int g_psx_vram_dirty_tracking;

void gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking(void);
// Sets the bit of row & 511 unconditionally (callers test g_psx_vram_dirty_tracking first).
void gpu_vram_dirty_mark_row_impl(uint32_t row);
void gpu_vram_dirty_mark_rows(uint32_t y, uint32_t count);
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_mark_all(void);
void gpu_vram_dirty_clear(void);
int gpu_vram_dirty_any(void);
uint32_t gpu_vram_dirty_row_count(void);
const uint64_t* gpu_vram_dirty_mask(void);
// PSX_NET_VRAM_DIRTY_VERIFY set, non-empty and not starting with "0"; read once.
int gpu_vram_dirty_verify_enabled(void);
}

// Marks a row when tracking is on: the one test writers make per row.
inline void gpu_vram_dirty_mark_row(uint32_t row) {
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(row);
}
