// GPU core internals shared by its source files (intake and ports, command execution, display
// description). Not for other modules: they use the accessors in gpu/gpu.h.
#pragma once
#include <cstdint>

#include "gpu/gpu.h"

// The GPU register state. Field names are the ones the snapshot text dump prints.
struct GpuRegisters {
    uint32_t texpage_x, texpage_y, semi_transparency, texpage_colors;
    uint32_t dither_enabled, draw_to_display, texture_disable;
    uint32_t texture_window_value;
    uint32_t set_mask_bit, check_mask_bit;
    uint32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
    int32_t draw_offset_x, draw_offset_y;
    uint32_t hres1, hres2, vres, video_mode, display_depth, vertical_interlace, reverse_flag;
    uint32_t display_disabled;
    uint32_t irq1_flag;
    uint32_t dma_direction;
    uint32_t lcf;
    uint32_t interlace_field;
    uint32_t display_area_x, display_area_y;
    uint32_t h_display_x1, h_display_x2;
    uint32_t v_display_y1, v_display_y2;
    uint32_t gpuread_latch;
    int gp0_state;  // Gp0State
    uint32_t gp0_cmd_buf[16];
    uint32_t gp0_words_collected, gp0_words_needed;
    uint32_t gp0_next_source_addr;  // 0xFFFFFFFF when there is none
    uint32_t gp0_cmd_source_addr;   // guest address of word 0 of the current command
    uint16_t polyline_color;
    int32_t polyline_prev_x, polyline_prev_y;
    uint16_t polyline_prev_c;
    uint32_t polyline_semi_trans;
    uint32_t polyline_has_prev;
    uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
    uint32_t vram_write_remaining;
    uint32_t vram_read_active;
    uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
    // 24-bit picture streaming: right edge uploaded so far, presents still held, last display height.
    int32_t s_d24_upload_x1, s_d24_present_hold, s_d24_prev_disp_h;
};

extern GpuRegisters g_gpu;
// 1024 x 512 pixels, row after row: the array every backend is handed through gr_init.
extern uint16_t g_gpu_vram[1024 * 512];

struct Gp0Counters {
    uint64_t gp0_write_count;
    uint32_t gp0_opcode_count[256];
    uint64_t gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_copy_count, gp0_env_count;
};
extern Gp0Counters g_gp0_counters;

// Split-screen trace and colour-table state (gpu_display.cpp).
void gpu_display_reset(void);
void gpu_split_trace_roll(void);

// Diagnostic captures (gpu_diag.cpp): transfer headers open a history entry, then every stream
// word or GPUREAD word is offered to it; shaded quads are offered after culling.
void gpu_diag_a0_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void gpu_diag_a0_word(uint32_t word);
void gpu_diag_c0_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void gpu_diag_c0_word(uint32_t word, bool transfer_ended);
void gpu_diag_shaded_quad(const int xs[4], const int ys[4], const uint32_t colours[4]);

// A command word's 24-bit colour as a VRAM pixel (mask bit 0).
inline uint16_t gpu_colour15(uint32_t w) {
    return uint16_t(((w >> 3) & 0x1F) | (((w >> 11) & 0x1F) << 5) | (((w >> 19) & 0x1F) << 10));
}
