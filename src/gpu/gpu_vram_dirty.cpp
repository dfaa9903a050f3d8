// The VRAM dirty-row mask: one bit per VRAM row, so that a snapshot writer can store only the
// rows changed since its last snapshot. While tracking is off every query answers "all rows
// dirty", so a writer that does not track still stores everything.
#include "gpu/gpu_vram_dirty.h"

#include <bit>
#include <cstring>

#include "core/psx_switch.h"

namespace {
uint64_t s_mask[8];
int s_all = 1;
int s_verify = -1;

void set_all() {
    s_all = 1;
    std::memset(s_mask, 0xFF, sizeof s_mask);
}
}  // namespace

extern "C" {
int g_psx_vram_dirty_tracking = 0;

void gpu_vram_dirty_set_tracking(int on) {
    if (on) {
        g_psx_vram_dirty_tracking = 1;
        set_all();
    } else {
        s_all = 0;
        g_psx_vram_dirty_tracking = 0;
        std::memset(s_mask, 0, sizeof s_mask);
    }
}

int gpu_vram_dirty_tracking(void) { return g_psx_vram_dirty_tracking ? 1 : 0; }

void gpu_vram_dirty_mark_row_impl(uint32_t row) {
    row &= 511;
    s_mask[row >> 6] |= uint64_t(1) << (row & 63);
}

void gpu_vram_dirty_mark_rows(uint32_t y, uint32_t count) {
    if (!g_psx_vram_dirty_tracking || count == 0) return;
    if (count >= 512) return set_all();
    for (uint32_t i = 0; i < count; ++i) gpu_vram_dirty_mark_row_impl(y + i);
}

void gpu_vram_dirty_mark_rect(int /*x*/, int y, int w, int h) {
    if (w > 0 && h > 0) gpu_vram_dirty_mark_rows(uint32_t(y), uint32_t(h));
}

void gpu_vram_dirty_mark_all(void) {
    if (g_psx_vram_dirty_tracking) set_all();
}

void gpu_vram_dirty_clear(void) {
    if (!g_psx_vram_dirty_tracking) return;
    s_all = 0;
    std::memset(s_mask, 0, sizeof s_mask);
}

int gpu_vram_dirty_any(void) {
    if (!g_psx_vram_dirty_tracking || s_all) return 1;
    for (uint64_t w : s_mask)
        if (w) return 1;
    return 0;
}

uint32_t gpu_vram_dirty_row_count(void) {
    if (!g_psx_vram_dirty_tracking || s_all) return 512;
    uint32_t n = 0;
    for (uint64_t w : s_mask) n += uint32_t(std::popcount(w));
    return n;
}

const uint64_t* gpu_vram_dirty_mask(void) { return s_mask; }

int gpu_vram_dirty_verify_enabled(void) {
    if (s_verify < 0) s_verify = psx_switch_on_nonempty("PSX_NET_VRAM_DIRTY_VERIFY", 0);
    return s_verify;
}
}
