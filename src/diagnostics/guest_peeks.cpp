// The peeks are formatted straight into a caller's FixedText so that crash handlers and the
// watchdog thread can use them without allocating. Reads of guest memory from the watchdog thread
// race the emulation thread; a peek may show bytes mid-update, which a diagnostic tolerates.
#include "diagnostics/guest_peeks.h"

#include "core/cpu_state.h"
#include "core/memory.h"
#include "diagnostics/report_text.h"

namespace vx::debug {

namespace {

// Start of the carried game's overlay area: its first bytes tell which overlay is loaded.
constexpr uint32_t kOverlayPeekAddr = 0x80165000u;

// The call before a return point: a J or JAL there names the function that was called.
bool call_target(uint32_t ra, uint32_t* target) {
    const uint8_t* w = nullptr;
    if (ra < 8 || guest_span(ra - 8, 4, &w) != 4) return false;
    const uint32_t word = uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
    if ((word >> 26) != 2 && (word >> 26) != 3) return false;
    *target = ((word << 2) & 0x0FFFFFFCu) | ((ra - 8) & 0xF0000000u);
    return true;
}

}  // namespace

size_t guest_span(uint32_t addr, size_t want, const uint8_t** out) {
    const uint32_t sp_off = (addr & 0x1FFFFFFFu) - 0x1F800000u;
    if (sp_off <= PSX_SCRATCH_SIZE - 1) {
        const uint8_t* p = memory_get_scratchpad_ptr();
        if (!p) return 0;
        *out = p + sp_off;
        return want < PSX_SCRATCH_SIZE - sp_off ? want : PSX_SCRATCH_SIZE - sp_off;
    }
    if ((addr & 0x1F800000u) == 0) {
        const uint8_t* p = memory_get_ram_ptr();
        if (!p) return 0;
        const uint32_t off = addr & (PSX_RAM_SIZE - 1);
        *out = p + off;
        return want < PSX_RAM_SIZE - off ? want : PSX_RAM_SIZE - off;
    }
    return 0;
}

void put_peek(FixedText& t, const char* name, uint32_t addr, size_t len) {
    const uint8_t* p = nullptr;
    const size_t n = guest_span(addr, len, &p);
    t.ch('"').put(name).put("\":{\"addr\":\"").hex32(addr).put("\",\"len\":").dec(n).put(",\"hex\":\"");
    if (n) t.bytes_hex(p, n);
    t.put("\"}");
}

void put_context_peeks(FixedText& t, const CPUState* cpu) {
    const uint32_t ra = cpu ? cpu->gpr[PSX_REG_RA] & ~3u : 0;
    const uint32_t s0 = cpu ? cpu->gpr[16] & ~3u : 0;
    uint32_t target = 0;
    const bool has_target = call_target(ra, &target);
    put_peek(t, "ra", ra >= 32 ? ra - 32 : ra, 64);
    t.ch(',');
    put_peek(t, "s0", s0 >= 16 ? s0 - 16 : s0, 48);
    t.ch(',');
    if (has_target) put_peek(t, "jal_target", target, 64);
    else t.put("\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    t.ch(',');
    put_peek(t, "overlay_80165000", kOverlayPeekAddr, 64);
}

}  // namespace vx::debug
