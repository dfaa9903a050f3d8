// Stand-in timed loads: one cycle and the read. The load-latency model replaces them.
#include "core/psx_loads.h"

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_cycles.h"

extern "C" {
int g_psx_load_delay = -1;
int psx_load_delay_enabled(void) { return 1; }
uint32_t psx_cyc_load_word_slow(CPUState* ctx, uint32_t a, uint32_t, uint32_t m) {
    psx_cyc_step(ctx, m);
    return psx_read_word(a);
}
uint32_t psx_cyc_load_half_slow(CPUState* ctx, uint32_t a, uint32_t, uint32_t m) {
    psx_cyc_step(ctx, m);
    return psx_read_half(a);
}
uint32_t psx_cyc_load_byte(CPUState* ctx, uint32_t a, uint32_t, uint32_t m) {
    psx_cyc_step(ctx, m);
    return psx_read_byte(a);
}
uint32_t psx_cyc_load_word_timing_only(CPUState* ctx, uint32_t, uint32_t, uint32_t m) {
    psx_cyc_step(ctx, m);
    return 0;
}
uint32_t psx_cyc_lwc2_read(CPUState*, uint32_t a) { return psx_read_word(a); }
uint32_t psx_cyc_load_word(CPUState* ctx, uint32_t a, uint32_t rt, uint32_t m) { return psx_cyc_load_word_slow(ctx, a, rt, m); }
uint32_t psx_cyc_load_half(CPUState* ctx, uint32_t a, uint32_t rt, uint32_t m) { return psx_cyc_load_half_slow(ctx, a, rt, m); }
uint32_t psx_lwl(CPUState* ctx, uint32_t a, uint32_t cur, uint32_t rt, uint32_t m) {
    const uint32_t w = psx_cyc_load_word_slow(ctx, a & ~3u, rt, m);
    switch (a & 3) {
        case 0: return (cur & 0x00FFFFFFu) | (w << 24);
        case 1: return (cur & 0x0000FFFFu) | (w << 16);
        case 2: return (cur & 0x000000FFu) | (w << 8);
        default: return w;
    }
}
uint32_t psx_lwr(CPUState* ctx, uint32_t a, uint32_t cur, uint32_t rt, uint32_t m) {
    const uint32_t w = psx_cyc_load_word_slow(ctx, a & ~3u, rt, m);
    switch (a & 3) {
        case 0: return w;
        case 1: return (cur & 0xFF000000u) | (w >> 8);
        case 2: return (cur & 0xFFFF0000u) | (w >> 16);
        default: return (cur & 0xFFFFFF00u) | (w >> 24);
    }
}
void psx_swl(CPUState* ctx, uint32_t a, uint32_t r) {
    const uint32_t al = a & ~3u, m = ctx->read_word(al);
    uint32_t v;
    switch (a & 3) {
        case 0: v = (m & 0xFFFFFF00u) | (r >> 24); break;
        case 1: v = (m & 0xFFFF0000u) | (r >> 16); break;
        case 2: v = (m & 0xFF000000u) | (r >> 8); break;
        default: v = r; break;
    }
    ctx->write_word(al, v);
}
void psx_swr(CPUState* ctx, uint32_t a, uint32_t r) {
    const uint32_t al = a & ~3u, m = ctx->read_word(al);
    uint32_t v;
    switch (a & 3) {
        case 0: v = r; break;
        case 1: v = (m & 0x000000FFu) | (r << 8); break;
        case 2: v = (m & 0x0000FFFFu) | (r << 16); break;
        default: v = (m & 0x00FFFFFFu) | (r << 24); break;
    }
    ctx->write_word(al, v);
}
}
