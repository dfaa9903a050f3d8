// Intro ordering-table hints. One game's intro builds its picture from several ordering tables in
// a fixed RAM window, and its widescreen handling needs to know which table holds which batch of
// primitives. Compiled guest code of that game notes the table addresses here (optionally with a
// four-character tag) and reads them back; nothing in this runtime calls these hooks itself.
#include <initializer_list>

#include "renderer_gl/widescreen.h"

namespace {

// The intro's ordering tables lie in 0x800F0000..0x800F7FFF, word-aligned.
constexpr uint32_t k_window_lo = 0x800F0000u, k_window_len = 0x8000u;
// Tags are four characters whose bytes in memory order spell the name.
constexpr uint32_t k_tag_code = 0x45444F43u;  // "CODE"
constexpr uint32_t k_tag_glow = 0x574F4C47u;  // "GLOW"
constexpr uint32_t k_tag_box = 0x5F584F42u;   // "BOX_"

uint32_t s_wood_batch_ot = 0, s_wood_batch_ot_code = 0, s_wood_batch_ot_glow = 0, s_wood_batch_ot_box = 0;
uint32_t s_sibling_ot_hint = 0;

bool acceptable(uint32_t addr) { return addr - k_window_lo < k_window_len && (addr & 3) == 0; }

}  // namespace

extern "C" {

void psx_zq_note_wood_batch_ot(uint32_t addr) {
    if (acceptable(addr)) s_wood_batch_ot = addr;
}

void psx_zq_note_wood_batch_ot_tagged(uint32_t addr, uint32_t tag) {
    if (!acceptable(addr)) return;
    s_wood_batch_ot = addr;
    if (tag == k_tag_code) s_wood_batch_ot_code = addr;
    else if (tag == k_tag_glow) s_wood_batch_ot_glow = addr;
    else if (tag == k_tag_box) s_wood_batch_ot_box = addr;
}

uint32_t psx_zq_wood_batch_ot(void) {
    for (uint32_t v : {s_wood_batch_ot_code, s_wood_batch_ot_glow, s_wood_batch_ot_box})
        if (v) return v;
    return s_wood_batch_ot;
}

void psx_zq_note_sibling_ot_hint(uint32_t addr) {
    if (acceptable(addr)) s_sibling_ot_hint = addr;
}

uint32_t psx_zq_sibling_ot_hint(void) { return s_sibling_ot_hint; }

}  // extern "C"
