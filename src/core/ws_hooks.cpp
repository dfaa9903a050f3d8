// The widescreen settings the machine reads, defined where the GPU core and the widescreen layer
// both reach them (every one starts as widescreen off), and the layer's off table.
#include "core/ws_hooks.h"

extern "C" {
int ws_mode = 0;
int ws_clear_reveal = 0;
int ws_precise_nclip_cfg = 0;
int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;
int g_ws_interp_sites_armed = 0;
int g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0, g_ws_backdrop_hi = 0;
}

namespace {

// ---- Widescreen off: nothing noted, moved, widened or replaced ----
void no_note(int) {}
int no() { return 0; }
void prim_unchanged(psx_ws_prim*) {}
void nothing() {}
void no_prepass(uint32_t) {}

int not_a_site(uint32_t) { return 0; }
int not_a_word_site(uint32_t, uint32_t) { return 0; }
int no_angle_site(uint32_t, uint32_t, int32_t*) { return 0; }
int no_cone_site(CPUState*, uint32_t, uint32_t, int32_t, int32_t*) { return 0; }
int no_keep_site(uint32_t, uint32_t, int32_t, int32_t*) { return 0; }
uint32_t no_margin() { return 0; }
int same_value(int32_t v) { return v; }
// The guest's own comparisons, with the immediate sign-extended as SLTI and SLTIU take it.
int own_slti(int32_t v, uint32_t imm) { return v < int32_t(int16_t(imm & 0xFFFF)); }
int own_sltiu(uint32_t v, uint32_t imm) { return uint32_t(int32_t(int16_t(v & 0xFFFF))) < imm; }
int own_vxrange(uint32_t v, uint32_t imm) { return (v & 0xFFFF) < uint32_t(int32_t(int16_t(imm & 0xFFFF))); }
int own_bltz(int32_t v) { return v < 0; }
int no_screen_cull(const uint32_t*, int) { return 0; }
int no_bltz_at(const uint32_t*, int, int) { return 0; }
int own_backdrop_value(int32_t value, int, int) {
    g_ws_bd_from_interp = 0;  // the flag belongs to this one call
    return value;
}
void no_ring_note(uint32_t, int, int, int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t, uint32_t) {}
int own_backdrop_x(int32_t x) { return int16_t(x); }

}  // namespace

extern "C" {

constexpr psx_ws_ops psx_ws_off = {
    no_note, no, no,
    // GPU core, DMA and the wide pass
    prim_unchanged, nothing, no_prepass, no,
    // interpreter sites
    not_a_site, not_a_site, not_a_site, not_a_site, not_a_site, not_a_site, not_a_site, not_a_site, not_a_site,
    not_a_word_site, not_a_site, not_a_site, no, no_angle_site, no_cone_site, no_keep_site, no, no_margin,
    same_value, own_slti, own_slti, own_sltiu, own_vxrange, own_bltz, same_value, same_value, same_value,
    no_screen_cull, no_bltz_at, no, own_backdrop_value, no_ring_note, own_backdrop_x,
};

const psx_ws_ops* g_psx_ws = &psx_ws_off;

void psx_ws_install(const psx_ws_ops* ops) { g_psx_ws = ops ? ops : &psx_ws_off; }
}
