// Least behaviour until the widescreen layer is built: widescreen is inactive, no site is
// configured, every margin is 0 and every replacement is the plain result.
#include "renderer_gl/ws_interp_hooks.h"

extern "C" {
// Raised by rearm_interp_sites() once a site list or automatic detection is configured.
int g_ws_interp_sites_armed = 0;
int g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0, g_ws_backdrop_hi = 0;

int psx_ws_is_cull_bias_site(uint32_t) { return 0; }
int psx_ws_is_cull_slti_site(uint32_t) { return 0; }
int psx_ws_is_cull_slti_lower_site(uint32_t) { return 0; }
int psx_ws_is_cull_negsub_site(uint32_t) { return 0; }
int psx_ws_is_cull_vxrange_site(uint32_t) { return 0; }
int psx_ws_is_cull_depth_site(uint32_t) { return 0; }
int psx_ws_is_cull_range_site(uint32_t) { return 0; }
int psx_ws_is_cull_plane_nx_site(uint32_t) { return 0; }
int psx_ws_is_cull_xclip_load_site(uint32_t) { return 0; }
int psx_ws_is_signed_x_bound_site(uint32_t, uint32_t) { return 0; }
int psx_ws_is_backdrop_site(uint32_t) { return 0; }
int psx_ws_is_cull_w_imm(uint32_t) { return 0; }
int psx_ws_auto_cull_on(void) { return 0; }
// Returning 0 leaves the output untouched, so the caller has to keep the instruction's own result.
int psx_ws_angle_site(uint32_t, uint32_t, int32_t*) { return 0; }
int psx_ws_aspect_cone_site(CPUState*, uint32_t, uint32_t, int32_t, int32_t*) { return 0; }
int psx_ws_cull_keep_site(uint32_t, uint32_t, int32_t, int32_t*) { return 0; }

int psx_ws_x_margin(void) { return 0; }
uint32_t psx_ws_activation_margin(void) { return 0; }
int psx_ws_depth_bound(int32_t imm) { return imm; }
// The immediate arrives zero-extended, and the int16_t cast restores its sign: 0xFFFF becomes -1,
// so -2 passes and 0 fails.
int psx_ws_cull_slti(int32_t value, uint32_t imm) { return value < int32_t(int16_t(imm)); }
int psx_ws_cull_slti_lower(int32_t value, uint32_t imm) { return value < int32_t(int16_t(imm)); }
// Sign-extends first, then compares unsigned. A bound of 320 accepts 0 to 319 and rejects negative
// x, which wraps to a huge value; 0xFFFF becomes 0xFFFFFFFF, which only that same value fails.
int psx_ws_cull_sltiu(uint32_t value, uint32_t imm) { return value < uint32_t(int32_t(int16_t(imm))); }
// Only the value is cut to 16 bits: x = -1 becomes 65535 and fails a bound of 320. A bound with
// bit 15 set extends to at least 0xFFFF8000, so every masked value passes.
int psx_ws_cull_vxrange(uint32_t value, uint32_t imm) { return (value & 0xFFFF) < uint32_t(int32_t(int16_t(imm))); }
int psx_ws_cull_bltz(int32_t value) { return value < 0; }
int psx_ws_player_x_bound(int32_t value) { return value; }
int psx_ws_plane_nx(int32_t value) { return value; }
int psx_ws_xclip_bound(int32_t value) { return value; }

int psx_ws_func_has_screen_cull(const uint32_t*, int) { return 0; }
int psx_ws_cull_bltz_at(const uint32_t*, int, int) { return 0; }

int psx_ws_backdrop_preload(void) { return 0; }
// The flag covers a single call, so it is cleared even though the value passes through; left at 1,
// it would mark a later overlay call as the interpreter's.
int psx_ws_backdrop_value(int32_t value, int, int) {
    g_ws_bd_from_interp = 0;
    return value;
}
void psx_ws_backdrop_ring_note(uint32_t, int, int, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, uint32_t) {}
int psx_ws_backdrop_x(int32_t x) { return x; }
void psx_ws_sprite_tag(CPUState*) {}
// Without a margin the guest's own result stands and the configured one is ignored.
int psx_ws_cull_keep_result(int32_t own, int32_t) { return own; }
int psx_ws_aspect_cone_result(uint32_t, int32_t own, uint32_t, int32_t, int32_t, int32_t) { return own; }
int psx_ws_angle_widen(int32_t angle) { return angle; }
}
