// Two-dimensional background refill. Scrolling 2-D games keep their background as tile layers: a
// map in RAM says which 16 x 16 tile goes where, and a ring of tile entries covering a little
// more than the screen is refilled column by column as the camera scrolls. In native wide the
// visible width grows by the margin on each side, so these hooks widen the game's own streaming
// arithmetic (start column and x, stream edges, column count, packet cap) and a refill writes the
// widened ring columns straight from the game's map. The generic family (psx_ws_bg2d_*) is set by
// game.toml's [widescreen.bg2d]; the tolv family is the same arithmetic with one game's constants.
// Compiled guest code is meant to call the hooks; this runtime offers them without calling them.
#include <algorithm>

#include "core/memory.h"
#include "renderer_gl/widescreen.h"
#include "renderer_gl/ws_internal.h"

extern "C" {
static uint32_t g_tolv_void_generation = 1;
}

namespace {

// Scratchpad words holding the map base and the tile base.
constexpr uint32_t k_map_base_ptr = 0x1F800004u, k_tile_base_ptr = 0x1F800008u;
// Layer record offsets (little-endian): scroll x, scroll y, first and last map page column,
// parent layer index (bit 7: none).
constexpr uint32_t k_off_scroll_x = 10, k_off_scroll_y = 14, k_off_first_col = 77, k_off_last_col = 78,
                   k_off_parent = 82;
constexpr int k_tile = 16, k_page = 256, k_block_bytes = 512, k_ring_rows = 32;
// The widened background is only managed up to this displayed width.
constexpr int k_max_disp_w = 384;
constexpr int k_tolv_cap = 1000;
constexpr int k_tolv_col_mask = 0x3F;

struct Config {
    uint32_t layer_base = 0x800971F8u;
    uint32_t ring_base = 0x800A21B8u;
    uint32_t map_size_addr = 0x800CD338u;
    uint32_t layer_stride_addr = 0x8008EC10u;
    uint32_t ring_cols = 64;
    uint32_t layer_count = 3;
    uint32_t layer_struct_stride = 84;
    uint32_t packet_cap = 1000;
};
Config s_cfg;
int s_parent_links = 1;
int s_native_cols = 21;
int s_freshfix = 1;
int s_refill_cols = 0;
int32_t s_refill_frame = -1;
int32_t s_stage_frame = -1;

// Native wide engaged on a display this layer manages: the margin M in s_margin.
bool active(int* margin) {
    if (!ws_native_wide_active() || ws_disp_w() > k_max_disp_w || !ws::wider_than_43()) return false;
    const int m = ws::nw_margin_raw();
    if (m <= 0) return false;
    if (margin) *margin = m;
    return true;
}

int extra_cols() {
    int m = 0;
    return active(&m) ? (m + 15) >> 4 : 0;
}

int extra_px() {
    int m = 0;
    return active(&m) ? (m + 15) & ~15 : 0;
}

int32_t read_s16(uint32_t a) { return int16_t(psx_read_half(a) & 0xFFFF); }

struct Layer {
    int x, y, first, last;
};

Layer layer(uint32_t i) {
    const uint32_t rec = s_cfg.layer_base + i * s_cfg.layer_struct_stride;
    Layer l{read_s16(rec + k_off_scroll_x), read_s16(rec + k_off_scroll_y), int(psx_read_byte(rec + k_off_first_col)),
            int(psx_read_byte(rec + k_off_last_col))};
    const uint32_t parent = psx_read_byte(rec + k_off_parent);
    if (s_parent_links && parent < 0x80 && parent < s_cfg.layer_count) {
        const uint32_t prec = s_cfg.layer_base + parent * s_cfg.layer_struct_stride;
        l.x += read_s16(prec + k_off_scroll_x);
        l.y += read_s16(prec + k_off_scroll_y);
    }
    return l;
}

uint32_t ring_entry_addr(uint32_t layer_index, int col, int row) {
    const uint32_t cols = s_cfg.ring_cols;
    return s_cfg.ring_base + layer_index * cols * 64 + uint32_t((row % k_ring_rows) * int(cols) + col) * 2;
}

// Walks columns j in [j0, j1) of every layer: `fill` true writes the ring, false compares it.
// Returns the entries compared; counts differing ones in *bad and handled columns in *cols.
int walk_columns(int j0, int j1, bool fill, int* bad, int* cols) {
    int compared = 0;
    for (uint32_t i = 0; i < s_cfg.layer_count; ++i) {
        const Layer l = layer(i);
        const int r = std::max(l.y - 16, 0);
        const int n = l.y - 16 < 0 ? 17 : 18;
        const int t = (r & 0x1FF) >> 4;
        for (int j = j0; j < j1; ++j) {
            const int off = l.x + k_tile * j;
            if (off < 0) {
                if (!fill) continue;
                const int c = (l.x / k_tile + j) & int(s_cfg.ring_cols - 1);
                for (int k = 0; k < n; ++k) psx_write_half(ring_entry_addr(i, c, t + k), 0);
                continue;
            }
            if (off < l.first * k_page) {
                if (cols) ++*cols;
                continue;
            }
            int g = off >> 8;
            if (g > l.last) {
                if (l.x >= (l.last + 1) * k_page) {
                    if (cols) ++*cols;
                    continue;
                }
                g -= l.last - l.first + 1;
            }
            const uint32_t row_bytes = psx_read_byte(s_cfg.map_size_addr);
            const uint32_t map_base = psx_read_word(k_map_base_ptr), tile_base = psx_read_word(k_tile_base_ptr);
            if (row_bytes == 0 || map_base == 0 || tile_base == 0) continue;
            const uint32_t layer_bytes = psx_read_half(s_cfg.layer_stride_addr) & 0xFFFF;
            const int c = (off % int(s_cfg.ring_cols * k_tile)) >> 4;
            int page_row = (r & ~0xFF) >> 8, tile_row = t & 0xF;
            auto block = [&] {
                return psx_read_byte(map_base + uint32_t(page_row) * row_bytes + i * layer_bytes + uint32_t(g));
            };
            uint32_t blk = block();
            for (int k = 0; k < n; ++k) {
                const uint32_t src = tile_base + blk * k_block_bytes + uint32_t(tile_row) * 32 + uint32_t(c & 0xF) * 2;
                const uint32_t dst = ring_entry_addr(i, c & int(s_cfg.ring_cols - 1), t + k);
                const uint32_t entry = psx_read_half(src) & 0xFFFF;
                if (fill) psx_write_half(dst, entry);
                else {
                    ++compared;
                    if (bad && (psx_read_half(dst) & 0xFFFF) != entry) ++*bad;
                }
                if (++tile_row == 16) {
                    tile_row = 0;
                    ++page_row;
                    blk = block();
                }
            }
            if (cols) ++*cols;
        }
    }
    return compared;
}

void refill() {
    const int c = extra_cols();
    if (c <= 0) return;
    s_refill_cols = 0;
    walk_columns(-c, c + s_native_cols, true, nullptr, &s_refill_cols);
}

// At most one refill per frame, and only while the switch is on and the frame is widened.
void refill_first() {
    const int32_t frame = int32_t(ws::now());
    if (frame == s_refill_frame) return;
    s_refill_frame = frame;
    if (s_freshfix && ws_mode == 2 && !gpu_ws_present_native_43() && ws_disp_w() <= k_max_disp_w) refill();
}

}  // namespace

extern "C" {

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                           uint32_t layer_struct_stride, uint32_t packet_cap) {
    s_cfg = {layer_base, ring_base, map_size_addr, layer_stride_addr, ring_cols, layer_count, layer_struct_stride,
             packet_cap};
}

int gpu_ws_bg2d_set_parent_links(int on) { return s_parent_links = on != 0; }

int psx_ws_bg2d_startx(int x) { return x - extra_px(); }
int psx_ws_bg2d_stream_left(int x) { return x - extra_px(); }
int psx_ws_bg2d_stream_right(int x) { return x + extra_px(); }
int psx_ws_bg2d_undercap(int count, int cap) { return count < (active(nullptr) ? int(s_cfg.packet_cap) : cap); }

int psx_ws_bg2d_startcol(int col, int mask) {
    refill_first();
    return mask & (col - extra_cols());
}

int psx_ws_bg2d_cols(int native_cols) {
    s_native_cols = native_cols;
    refill_first();
    return native_cols + 2 * extra_cols();
}

int psx_ws_tolv_bg_startx(int x) { return psx_ws_bg2d_startx(x); }
int psx_ws_tolv_bg_stream_left(int x) { return psx_ws_bg2d_stream_left(x); }
int psx_ws_tolv_bg_stream_right(int x) { return psx_ws_bg2d_stream_right(x); }
int psx_ws_tolv_bg_undercap(int count) { return psx_ws_bg2d_undercap(count, k_tolv_cap); }
int psx_ws_tolv_bg_startcol(int col) { return psx_ws_bg2d_startcol(col, k_tolv_col_mask); }
int psx_ws_tolv_bg_cols(int native_cols) { return psx_ws_bg2d_cols(native_cols); }
uint32_t psx_ws_tolv_bg_bufbase(uint32_t base) { return base; }

void psx_ws_tolv_bg_refill_all(void) {
    if (s_freshfix && ws_native_wide_active() && ws_disp_w() <= k_max_disp_w) refill();
}

void psx_ws_tolv_bg_stage_init(void) {
    const int32_t frame = int32_t(ws::now());
    if (!ws_clear_reveal || ws_mode != 2 || frame == s_stage_frame) return;
    s_stage_frame = frame;
    ++g_tolv_void_generation;
    for (int i = 0; i < ws_fb_n; ++i) gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
}

int gpu_ws_tolv_set_freshfix(int on) { return s_freshfix = on != 0; }
int gpu_ws_tolv_freshfix_get(void) { return s_freshfix; }
int gpu_ws_tolv_refill_cols(void) { return s_refill_cols; }

int gpu_ws_tolv_validate(int* mismatches) {
    int bad = 0;
    const int total = walk_columns(0, s_native_cols, false, &bad, nullptr);
    if (mismatches) *mismatches = bad;
    return total;
}

}  // extern "C"
