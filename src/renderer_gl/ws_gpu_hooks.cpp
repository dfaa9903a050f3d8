// Widescreen is not configured in this build yet: every setting is off, so the GPU core's
// primitives pass through unchanged and the drawing bounds are the plain drawing area.
#include "renderer_gl/ws_gpu_hooks.h"

#include <algorithm>

#include "gpu/gpu.h"

extern "C" {
int ws_mode = 0;
// Equal terms keep squash_configured() false. The denominator must stay non-zero because
// squash_width() divides by it.
int ws_xnum = 1, ws_xden = 1;
uint32_t ws_anchor_addr = 0;
int ws_nw_backdrop = 0;
int ws_hud_sprt = 0;
int ws_clear_reveal = 0;
int ws_cfg_num = 4, ws_cfg_den = 3;
int ws_local_viewport_cfg = 0;
int ws_precise_nclip_cfg = 0;
int ws_full_2d = 0;
int ws_gte_game_mode_cfg = 0;
uint32_t ws_gameplay_state_addr = 0;
uint32_t ws_gameplay_state_values[16] = {};
int ws_gameplay_state_value_count = 0;
// Ages are unsigned 32-bit differences, so at frame 0 a stamp of -1000 reads as 1000 frames old,
// not as fresh activity.
int32_t ws_last_gte_stamp = -1000;
int32_t ws_last_tag_stamp = -1000;

int ws_nw_offset(void) { return 0; }

int ws_disp_w(void) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.width;
}

int ws_disp_x(void) { return 0; }
int ws_nw_hud_shift(int, int) { return 0; }
// A 0 return leaves the output unwritten, so the caller must test the result before reading it.
int ws_local_viewport_draw_target(int*) { return 0; }
int ws_display_viewport_draw_target(int*) { return 0; }
int ws_local_viewport_layout(int*, int*, int*, int*) { return 0; }
void ws_nw_backdrop_stretch_quad(int*, int*) {}
void ws_nw_sync_target(void) { gr_wide_disable_target(); }
int ws_tagged_anchor(int*) { return 0; }
void ws_auto_ui_transform_quad(int*, int*) {}
int ws_auto_ui_transform_rect(int*, int, int*, int) { return 0; }
int ws_sprt_fixed_transform(int*, int, int) { return 0; }
int psx_ws_prim_is_tagged(void) { return 0; }

// Either pointer may be null; the right bound is returned regardless.
int draw_area_host_x_bounds(int* left, int* right) {
    int a[6];
    gpu_get_draw_area(a);
    if (left) *left = a[0];
    if (right) *right = a[2];
    return a[2];
}

// Compares the triangle's bounding box with the drawing area, whose edges count as inside. With a
// right edge of 319, a leftmost x of 320 returns 1 and 319 returns 0. A box that overlaps returns
// 0 even if the triangle itself misses the area.
int draw_area_out_bbox(const int xs[3], const int ys[3]) {
    int a[6];
    gpu_get_draw_area(a);
    const int xmin = std::min({xs[0], xs[1], xs[2]}), xmax = std::max({xs[0], xs[1], xs[2]});
    const int ymin = std::min({ys[0], ys[1], ys[2]}), ymax = std::max({ys[0], ys[1], ys[2]});
    return (xmax < a[0] || xmin > a[2] || ymax < a[1] || ymin > a[3]) ? 1 : 0;
}

void gpu_ws_prepass_linked_list(uint32_t) {}
}
