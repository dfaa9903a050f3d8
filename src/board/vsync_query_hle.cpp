// The native VSync-query routine: the game's routine that reads GPUSTAT and root counter 1 is
// replaced by code that charges what its translation would and returns the same answer, and,
// while the CD-ROM loads, may skip the cycles to the next interrupt-raising event. It falls back
// to the translated routine whenever the call or the routine's pointers are not the expected ones.
#include "board/vsync_query_hle.h"

#include <cstdio>

#include "core/cpu_state.h"
#include "core/exceptions.h"
#include "core/exec_state.h"
#include "core/interrupts.h"
#include "core/io_map.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_loads.h"
#include "diagnostics/debug_hooks.h"
#include "disc/cdrom.h"

namespace {

// Addresses for psx_vsync_query_hle_try; while s_cfg_func is 0 it declines every PC.
uint32_t s_cfg_func = 0, s_cfg_counter = 0, s_cfg_gpustat_ptr = 0, s_cfg_timer1_ptr = 0, s_cfg_timer1_cache = 0;
int s_enabled = 1, s_horizon_enabled = 1, s_extra_horizon_enabled = 1, s_horizon_any = 0;

// A small set of return addresses. Zero, duplicates and anything past the 48th entry are dropped
// silently.
struct SiteList {
    uint32_t pcs[48];
    uint32_t count = 0;
    bool contains(uint32_t pc) const {
        for (uint32_t i = 0; i < count; ++i)
            if (pcs[i] == pc) return true;
        return false;
    }
    void add(uint32_t pc) {
        if (pc && !contains(pc) && count < 48) pcs[count++] = pc;
    }
};
SiteList s_horizon_sites, s_extra_horizon_sites;

// Each call ends in exactly one of s_handled and the three fallback counts, so those four add up
// to s_calls.
uint64_t s_calls, s_handled, s_fallback_mode, s_fallback_diagnostic, s_fallback_layout;
uint64_t s_horizon_hits, s_horizon_cycles, s_extra_horizon_hits, s_extra_horizon_cycles;

enum : uint32_t { V0 = 2, V1 = 3, A0 = 4, S0 = 16, S1 = 17, SP = 29, RA = 31 };
// Register masks for the cycle charging: bit(SP) | bit(RA) is 0xA0000000.
constexpr uint32_t bit(uint32_t r) { return 1u << r; }
constexpr uint32_t k_timer1_count = io_window(IoDevice::Timers).first + 0x10;

// The store's PC is noted before the write, because a port reached by the write may look at it, as
// the GP0 port does.
void store(CPUState* ctx, uint32_t site, uint32_t addr, uint32_t value) {
    psx_cyc_step(ctx, bit(SP) | bit(RA));
    g_debug_last_store_pc = site;
    ctx->write_word(addr, value);
}

// Answers 0 before changing any guest register or memory, so the translated routine can still run
// from the start; answers 1 once the whole call is done and the PC is at the return address.
int handle(CPUState* ctx, uint32_t fn, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr, uint32_t timer1_cache) {
    uint32_t* r = ctx->gpr;
    if (!s_enabled || r[A0] != 0xFFFFFFFFu) {
        ++s_fallback_mode;
        return 0;
    }
    if (g_precise_mode) {
        ++s_fallback_diagnostic;
        return 0;
    }
    // The routine's pointers must name GPUSTAT and root counter 1's count, as the game's do.
    if (ctx->read_word(gpustat_ptr) != k_io_gp1 || ctx->read_word(timer1_ptr) != k_timer1_count) {
        ++s_fallback_layout;
        return 0;
    }
    ++s_handled;
    const uint32_t caller = r[RA];
    // The ordinary list wins when a return address is in both.
    const int kind = s_horizon_sites.contains(caller) ? 1 : s_extra_horizon_sites.contains(caller) ? 2 : 0;
    if (s_horizon_enabled && cdrom_load_in_progress() &&
        (s_horizon_any || kind == 1 || (kind == 2 && s_extra_horizon_enabled))) {
        // An event nearer than 65 cycles is not worth a skip, so the CD-ROM's own interrupt is
        // tried instead. The unsigned range check then admits 65 to 1,200,000 cycles: 5,000 gives
        // 4,935 and passes, while 0xFFFFFFFF, the answer for no event, is refused.
        uint32_t n = cycles_to_next_event();
        if (n < 65) n = cdrom_cycles_to_irq(0xFFFFFFFFu);
        if (n >= 65 && n - 65 < 0x124F40u) {
            psx_advance_cycles(n);
            if (kind == 2) {
                ++s_extra_horizon_hits;
                s_extra_horizon_cycles += n;
            } else {
                ++s_horizon_hits;
                s_horizon_cycles += n;
            }
        }
    }
    // The routine's query path, charged instruction by instruction as its translation would.
    psx_icache_fetch(ctx, fn);
    r[V0] = psx_cyc_load_word(ctx, gpustat_ptr, V0, 0);
    r[V1] = psx_cyc_load_word(ctx, timer1_ptr, V1, 0);
    psx_cyc_step(ctx, bit(SP));
    // Builds the routine's real 32-byte frame in guest memory, with RA at +24, S1 at +20 and S0 at
    // +16, since the registers are loaded back from there at the end.
    r[SP] -= 32;
    store(ctx, fn + 0x0C, r[SP] + 24, r[RA]);
    psx_icache_fetch(ctx, fn + 0x10);
    store(ctx, fn + 0x10, r[SP] + 20, r[S1]);
    store(ctx, fn + 0x14, r[SP] + 16, r[S0]);
    psx_cyc_load_word_timing_only(ctx, r[V0], S0, bit(V0));
    // Zero can stand in for the loaded value: S0 and S1 are restored from the frame and V0 is
    // overwritten by the counter, so none of the three reaches the caller.
    r[S0] = 0;
    psx_cyc_load_word_timing_only(ctx, r[V1], V0, bit(V1));
    r[V0] = 0;
    psx_icache_fetch(ctx, fn + 0x20);
    r[V1] = psx_cyc_load_word(ctx, timer1_cache, V1, 0);
    psx_cyc_step(ctx, bit(V0) | bit(V1));
    r[V0] -= r[V1];
    psx_cyc_step(ctx, bit(S1) | bit(V0));
    r[S1] = r[V0] & 0xFFFFu;
    psx_cyc_batch_flush();
    // Comes before the counter is loaded, so an interrupt handler that runs here and changes the
    // counter is seen in the answer.
    psx_check_interrupts_at(ctx, fn + 0x40);
    psx_icache_fetch(ctx, fn + 0x40);
    r[V0] = psx_cyc_load_word(ctx, counter, V0, 0);
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, fn + 0x130);
    psx_icache_fetch(ctx, fn + 0x130);
    // SP is still lowered here; it must not be raised until all three registers are back.
    r[RA] = psx_cyc_load_word(ctx, r[SP] + 24, RA, bit(SP));
    r[S1] = psx_cyc_load_word(ctx, r[SP] + 20, S1, bit(SP));
    r[S0] = psx_cyc_load_word(ctx, r[SP] + 16, S0, bit(SP));
    psx_icache_fetch(ctx, fn + 0x140);
    psx_cyc_step(ctx, bit(RA));
    psx_cyc_step(ctx, bit(SP));
    r[SP] += 32;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(ctx, r[RA]);
    ctx->pc = r[RA];
    return 1;
}

}  // namespace

extern "C" {

// Replaces all five addresses at once; a routine of 0 turns the PC match off.
void psx_vsync_query_hle_configure(uint32_t routine, uint32_t counter, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                                   uint32_t timer1_cache) {
    s_cfg_func = routine;
    s_cfg_counter = counter;
    s_cfg_gpustat_ptr = gpustat_ptr;
    s_cfg_timer1_ptr = timer1_ptr;
    s_cfg_timer1_cache = timer1_cache;
}

int psx_vsync_query_hle_try(CPUState* ctx, uint32_t pc) {
    // Compares the full address, so the same routine reached through another segment, 0x00012340
    // instead of 0x80012340, is not matched.
    if (!s_cfg_func || s_cfg_func != pc) return 0;
    ++s_calls;
    return handle(ctx, s_cfg_func, s_cfg_counter, s_cfg_gpustat_ptr, s_cfg_timer1_ptr, s_cfg_timer1_cache);
}

// For a caller that already knows the routine: the addresses come as arguments, and the configured
// ones are neither used nor changed.
int psx_vsync_query_hle_enter(CPUState* ctx, uint32_t routine, uint32_t counter, uint32_t gpustat_ptr,
                              uint32_t timer1_ptr, uint32_t timer1_cache) {
    ++s_calls;
    return handle(ctx, routine, counter, gpustat_ptr, timer1_ptr, timer1_cache);
}

int psx_vsync_query_hle_set_enabled(int flag) { return s_enabled = flag != 0; }
int psx_vsync_query_hle_set_horizon_enabled(int flag) { return s_horizon_enabled = flag != 0; }
int psx_vsync_query_hle_set_extra_horizon_enabled(int flag) { return s_extra_horizon_enabled = flag != 0; }
// Lifts the site lists only; the skip still needs s_horizon_enabled and a CD-ROM load in progress.
int psx_vsync_query_hle_set_horizon_any(int flag) { return s_horizon_any = flag != 0; }
// Takes the address the call returns to, which for a MIPS jal is the call's own address plus 8.
void psx_vsync_query_hle_add_event_horizon_site(uint32_t pc) { s_horizon_sites.add(pc); }
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t pc) { s_extra_horizon_sites.add(pc); }

// Writes bare members without braces, for the caller to enclose. The result is the full length
// needed, so a value of size or more means the text was cut.
int psx_vsync_query_hle_stats_json(char* buf, size_t size) {
    return std::snprintf(
        buf, size,
        "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,\"calls\":%llu,"
        "\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,\"fallback_layout\":%llu,"
        "\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,"
        "\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
        s_enabled, s_horizon_enabled, s_extra_horizon_enabled, s_horizon_any, (unsigned long long)s_calls,
        (unsigned long long)s_handled, (unsigned long long)s_fallback_mode, (unsigned long long)s_fallback_diagnostic,
        (unsigned long long)s_fallback_layout, s_horizon_sites.count, (unsigned long long)s_horizon_hits,
        (unsigned long long)s_horizon_cycles, s_extra_horizon_sites.count, (unsigned long long)s_extra_horizon_hits,
        (unsigned long long)s_extra_horizon_cycles);
}

// Sums both kinds of site; either pointer may be null.
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles) {
    if (hits) *hits = s_horizon_hits + s_extra_horizon_hits;
    if (cycles) *cycles = s_horizon_cycles + s_extra_horizon_cycles;
}
}
