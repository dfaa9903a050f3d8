// The indirect-jump dispatcher.
#include "board/psx_dispatch.h"

#include "core/bios_hle.h"
#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_tables.h"
#include "core/traps.h"
#include "diagnostics/debug_hooks.h"
#include "interp/dirty_ram_interp.h"

namespace {

inline bool in_window(uint32_t p, uint32_t lo, uint32_t hi) { return p >= lo && p < hi; }
inline bool in_scratchpad(uint32_t sp) { return sp >= 0x1F800000u && sp < 0x1F800400u; }
inline uint32_t sext16(uint32_t w) { return uint32_t(int32_t(int16_t(w & 0xFFFF))); }

// The BIOS vectors 0xA0/0xB0/0xC0 hold LUI t0, hi / ADDIU t0, t0, lo / JR t0 / NOP; running the
// stub here saves a dispatch of its own. Answers false when RAM holds something else.
bool run_vector_stub(CPUState* ctx, uint32_t a, uint32_t p) {
    const uint32_t w0 = ctx->read_word(p), w1 = ctx->read_word(p + 4);
    const uint32_t w2 = ctx->read_word(p + 8), w3 = ctx->read_word(p + 12);
    if ((w0 >> 16) != 0x3C08 || (w1 >> 16) != 0x2508 || w2 != 0x01000008u || w3 != 0) return false;
    psx_icache_fetch(ctx, a);
    psx_cyc_step(ctx, 0x100);
    psx_cyc_step(ctx, 0x100);
    psx_cyc_step(ctx, 0x100);
    psx_cyc_step(ctx, 0);
    ctx->gpr[PSX_REG_T0] = (w0 << 16) + sext16(w1);
    ctx->pc = ctx->gpr[PSX_REG_T0];
    return true;
}

// The BIOS dispatch key of a guest address: RAM offsets (the shell copy keyed by its ROM
// address), the RAM kernel address of the ROM kernel copy, otherwise the physical address.
uint32_t dispatch_key(const psx_bios_constants* bc, uint32_t a, uint32_t p) {
    if ((a & 0x1F800000u) == 0) {
        const uint32_t k = a & 0x1FFFFFu;
        return in_window(k, bc->shell_lo, bc->shell_hi) ? k + bc->shell_rom_delta : k;
    }
    if (in_window(p, bc->rom_kernel_lo, bc->rom_kernel_hi)) return p - bc->rom_kernel_ram_delta;
    return p;
}

// Runs the BIOS table's function for the key; false when there is none or the RAM kernel copy of
// it is not blessed.
bool run_bios_row(CPUState* ctx, const psx_bios_constants* bc, uint32_t k) {
    const psx_dispatch_entry* row = psx_bios_dispatch_find(bc->dispatch_table, bc->dispatch_count, k);
    if (!row) return false;
    if (in_window(k, psx_bios_image.kbless_ram_lo, psx_bios_image.kbless_ram_hi) && !psx_kernel_bless_dispatchable(k))
        return false;
    g_debug_current_func_addr = k;
    debug_server_trace_dispatch(k);
    row->fn(ctx);
    ++g_dispatch_static_hits;
    return true;
}

}  // namespace

extern "C" {

void psx_dispatch_impl(CPUState* ctx, uint32_t pc, uint32_t ret) {
    const int32_t d0 = g_psx_dispatch_depth++;
    const uint32_t sp0 = ctx->gpr[PSX_REG_SP];
    uint32_t a = pc;
    for (;;) {
        const psx_bios_constants* bc = psx_bios_constants_active();
        const uint32_t p = a & 0x1FFFFFFFu;
        fntrace_record(ctx, a);
        ctx->pc = 0;
        bool done = false;
        bool fallback_first = false;
        if (g_psx_bios_hle_hook && g_psx_bios_hle_hook(ctx, p)) {
            ctx->pc = ctx->gpr[PSX_REG_RA];
            if (in_window(p, bc->shell_lo, bc->shell_hi)) dirty_ram_text_native_ok(p);
            done = true;
        } else if (((a & 0x1FFFFFEFu) == 0xA0 || p == 0xC0) && run_vector_stub(ctx, a, p)) {
            done = true;
        } else if (in_window(p, bc->shell_lo, bc->shell_hi)) {
            if (fntrace_is_game_started()) {
                dirty_ram_text_native_ok(p);
                fallback_first = true;
            } else {
                fallback_first = dirty_ram_text_native_ok(p) || (psx_game_address_in_text(a) && dirty_ram_is_dirty(p));
            }
        } else {
            fallback_first = psx_game_address_in_text(a) && dirty_ram_is_dirty(p);
        }
        if (!done && fallback_first) done = dirty_ram_dispatch(ctx, a, ret) != 0;
        if (!done) {
            const uint32_t k = dispatch_key(bc, a, p);
            if (!run_bios_row(ctx, bc, k) && !dirty_ram_dispatch(ctx, a, ret)) psx_unknown_dispatch(ctx, a, k);
        }

        psx_rfe_escape_check(ctx);

        const uint32_t sp = ctx->gpr[PSX_REG_SP], ra = ctx->gpr[PSX_REG_RA];
        bool finish = false;
        if (g_psx_call_bail) {
            if (ret && ((ctx->pc ^ ret) & 0x1FFFFFFFu) == 0 && sp == sp0) {
                ctx->pc = 0;
                g_psx_call_bail = 0;
                ++g_psx_bail_resolved;
                finish = true;
            } else if (d0) {
                --g_psx_dispatch_depth;
                return;
            } else {
                g_psx_call_bail = 0;
                ++g_psx_bail_flattened;
                a = ctx->pc;
                continue;
            }
        } else {
            a = ctx->pc;
            if (a) {
                if (!ret || a != ret) continue;
                const bool stack_switched = in_scratchpad(sp0) != in_scratchpad(sp);
                if (!((stack_switched && ((ra ^ ret) & 0x1FFFFFFFu) == 0) || sp == sp0)) continue;
                ctx->pc = 0;
                finish = true;
            } else if (!ret) {
                --g_psx_dispatch_depth;
                if (d0 == 0) psx_check_interrupts(ctx);
                return;
            } else if (sp == sp0 && ((ret ^ ra) & 0x1FFFFFFFu) == 0) {
                finish = true;
            } else {
                // The code ended without a next address while the call has not returned: the
                // guest's ra is where it goes on, and the dispatchers unwind to the call it belongs to.
                ctx->pc = ra;
                g_psx_call_bail = 1;
                ++g_psx_bail_first;
                if (d0) {
                    --g_psx_dispatch_depth;
                    return;
                }
                g_psx_call_bail = 0;
                ++g_psx_bail_flattened;
                a = ra;
                continue;
            }
        }
        if (finish) {
            --g_psx_dispatch_depth;
            if (d0) return;
            psx_check_interrupts_at(ctx, ret);
            if (((ctx->pc ^ ret) & 0x1FFFFFFFu) == 0) ctx->pc = 0;
            return;
        }
    }
}
}
