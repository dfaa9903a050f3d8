// The per-instruction routines every guest instruction runs through: the cycle step and charge,
// the batch flush, the function epilogue, the timed RAM loads, the unaligned loads and stores, and
// the instruction-cache hit test.
//
// There is exactly one definition of each routine, here, as `psx_inl_*`. The interpreter and the
// runtime call those names; the runtime's out-of-line copies (psx_cycles.cpp, psx_loads.cpp) are
// thin wrappers around them, so inline and out-of-line callers always compute the same thing.
// A translated unit that includes nothing but this header may define PSX_INLINE_CONTRACT_NAMES
// first to get static copies under the contract names (`psx_cyc_step`, `psx_cyc_load_word`...);
// such a unit must not include psx_cycles.h or psx_loads.h, which declare the out-of-line ones.
//
// Only the common case lives here: a charge into the batch, a RAM load with the scoreboard
// update, a cache hit. Everything else leaves through an out-of-line call.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/cpu_state.h"
#include "core/exec_state.h"
#include "diagnostics/debug_hooks.h"

#if defined(__GNUC__)
#define PSX_INL static inline __attribute__((always_inline))
#define PSX_INL_LAMBDA __attribute__((always_inline))
#define PSX_LIKELY(x) __builtin_expect(!!(x), 1)
#define PSX_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define PSX_INL static inline
#define PSX_INL_LAMBDA
#define PSX_LIKELY(x) (x)
#define PSX_UNLIKELY(x) (x)
#endif

extern "C" {
// Cycle accounting state (owned by psx_cycles.cpp).
extern uint64_t psx_cycle_count;        // guest cycles elapsed, excluding the batch
extern uint32_t g_psx_cyc_batch;        // charged but not yet added to the counter
extern uint32_t g_psx_cyc_batch_limit;  // bound of the batch outside translated functions
extern int32_t g_psx_cyc_bb_defer;      // nesting depth of translated functions
extern uint32_t* g_psx_cyc_local_acc;   // optional accumulator that takes charges while attached
extern uint64_t psx_next_service_cycle;
extern int psx_in_device_service;
extern int g_event_step_conservative;   // exact mode: every charge steps the devices cycle by cycle

// Load-latency model switch (owned by psx_loads.cpp): -1 not read yet, 0 off, 1 on.
extern int g_psx_load_delay;
extern uint8_t* const g_psx_ram;
// Instruction-cache tags (owned by psx_icache.cpp).
extern uint32_t g_psx_icache_tv[1024];

// Out-of-line paths the inline routines leave through.
void psx_cyc_charge_slow(uint32_t n);
void psx_advance_cycles_rare(uint32_t n);
void psx_cyc_batch_flush_slow(void);
void psx_devices_service_to_now(void);
int psx_load_delay_enabled(void);
uint32_t psx_cyc_load_word_slow(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask);
uint32_t psx_cyc_load_half_slow(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask);
void psx_icache_fetch_miss(CPUState* ctx, uint32_t addr);
}

// ---- cycles -------------------------------------------------------------------------------------

constexpr uint32_t PSX_BATCH_CAP = 64;  // bound of the batch outside translated functions

// Anything that takes charges off the plain batch: exact mode, shadow replay, a running device
// service, an attached accumulator.
PSX_INL bool psx_inl_cyc_special(void) {
    return (g_event_step_conservative | g_ls_replay_active | psx_in_device_service) != 0 ||
           g_psx_cyc_local_acc != nullptr;
}

// The time every subsystem reads: the counter, the open batch and an attached accumulator.
PSX_INL uint64_t psx_inl_cycle_count(void) {
    return psx_cycle_count + g_psx_cyc_batch + (g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0u);
}

// Adds the batch and n to the counter now, servicing the devices when the next service point is
// reached. kPlain: the caller knows that no special mode takes charges (psx_inl_cyc_special).
template <bool kPlain = false>
PSX_INL void psx_inl_advance_cycles(uint32_t n) {
    const uint32_t sum = g_psx_cyc_batch + n;
    if (PSX_UNLIKELY((!kPlain && (g_event_step_conservative | g_ls_replay_active | psx_in_device_service) != 0) ||
                     sum < n)) {
        psx_advance_cycles_rare(n);
        return;
    }
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cycle_count += sum;
    if (PSX_UNLIKELY(psx_cycle_count >= psx_next_service_cycle)) psx_devices_service_to_now();
}

// Charges n cycles into the batch. Inside a translated function the batch is unbounded (the
// block end flushes it); outside one it stays below its limit so devices are serviced on time.
PSX_INL void psx_inl_cyc_charge(uint32_t n) {
    const uint32_t d = g_psx_cyc_batch + n;
    if (PSX_LIKELY(!psx_inl_cyc_special() && d >= n &&
                   (g_psx_cyc_bb_defer > 0 || (g_psx_cyc_batch != 0 && d < g_psx_cyc_batch_limit)))) {
        g_psx_cyc_batch = d;
        return;
    }
    psx_cyc_charge_slow(n);
}

// A charge into an empty batch outside translated functions, when no special mode and no accumulator
// is in the way: it sets the batch's bound from the distance to the next service (min(64, gap), 1
// when the service is already due) and moves the charge to the counter at once if it reaches it.
PSX_INL void psx_inl_cyc_charge_into_empty(uint32_t n) {
    const uint64_t now = psx_cycle_count, next = psx_next_service_cycle;
    if (now >= next) {
        g_psx_cyc_batch_limit = 1;
        psx_inl_advance_cycles(n);
        return;
    }
    const uint64_t gap = next - now;
    if (gap < PSX_BATCH_CAP) {
        g_psx_cyc_batch_limit = uint32_t(gap);
        if (n >= gap) {
            psx_inl_advance_cycles(n);
            return;
        }
    } else {
        g_psx_cyc_batch_limit = PSX_BATCH_CAP;  // taken whole, whatever its size
    }
    g_psx_cyc_batch = n;
}

// How many one-cycle charges in a row psx_inl_cyc_charge would take without reaching the counter
// from the present state: plain batch increments, the first of them into an empty batch also
// setting the batch's bound (0: the next one needs the full routine). A caller may count charges
// against this room and make them together with psx_inl_cyc_take_charges, as long as nothing else
// touches the cycle state meanwhile. kPlain as for psx_inl_advance_cycles.
template <bool kPlain = false>
PSX_INL uint32_t psx_inl_cyc_charge_room(void) {
    if (!kPlain && psx_inl_cyc_special()) return 0;
    const uint32_t b = g_psx_cyc_batch;
    if (g_psx_cyc_bb_defer > 0) return 0xFFFFFFFFu - b;
    if (b == 0) {
        // The first charge sets the bound from the distance to the next service; when that is 1 or
        // less the charge itself reaches the counter.
        const uint64_t now = psx_cycle_count, next = psx_next_service_cycle;
        if (now >= next) return 0;
        const uint64_t gap = next - now;
        return uint32_t(gap < PSX_BATCH_CAP ? gap : PSX_BATCH_CAP) - 1;
    }
    const uint32_t lim = g_psx_cyc_batch_limit;
    return lim > b ? lim - b - 1 : 0;
}

// Makes n one-cycle charges counted against psx_inl_cyc_charge_room (n no more than it).
PSX_INL void psx_inl_cyc_take_charges(uint32_t n) {
    if (n == 0) return;
    if (g_psx_cyc_batch == 0 && g_psx_cyc_bb_defer <= 0) {
        const uint64_t gap = psx_next_service_cycle - psx_cycle_count;
        g_psx_cyc_batch_limit = uint32_t(gap < PSX_BATCH_CAP ? gap : PSX_BATCH_CAP);
    }
    g_psx_cyc_batch += n;
}

// psx_inl_cyc_charge with its charge into an empty batch inline as well (the slow routine's own
// case), for callers that often find the batch just flushed.
PSX_INL void psx_inl_cyc_charge_after_flush(uint32_t n) {
    if (!psx_inl_cyc_special() && g_psx_cyc_batch == 0 && g_psx_cyc_bb_defer <= 0) psx_inl_cyc_charge_into_empty(n);
    else psx_inl_cyc_charge(n);
}

// A one-cycle charge for a caller that counts `room` down: a plain increment while there is room,
// else the full routine (inline for an empty batch), after which the room is counted again.
PSX_INL void psx_inl_cyc_charge1_counted(uint32_t& room) {
    if (PSX_LIKELY(room != 0)) {
        --room;
        psx_inl_cyc_take_charges(1);
        return;
    }
    psx_inl_cyc_charge_after_flush(1);
    room = psx_inl_cyc_charge_room();
}

// Moves the batch into the counter at a block end, servicing the devices when due.
PSX_INL void psx_inl_cyc_batch_flush(void) {
    const uint32_t b = g_psx_cyc_batch;
    if (PSX_UNLIKELY(g_psx_cyc_local_acc != nullptr ||
                     (g_event_step_conservative | g_ls_replay_active | psx_in_device_service) != 0)) {
        psx_cyc_batch_flush_slow();
        return;
    }
    if (b == 0) return;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_cycle_count += b;
    if (PSX_UNLIKELY(psx_cycle_count >= psx_next_service_cycle)) psx_devices_service_to_now();
}

// Epilogue of a translated function: leave one nesting level and flush at level 0.
PSX_INL void psx_inl_cyc_bb_defer_end(void) {
    const int32_t d = g_psx_cyc_bb_defer;
    if (d < 0) return;
    if (d > 0) g_psx_cyc_bb_defer = d - 1;
    if (d <= 1) psx_inl_cyc_batch_flush();
}

// A GTE command issued: it waits for the one before (the batch goes to the counter with the
// wait), then notes when it is done. (psx_gte_set out of line.)
PSX_INL void psx_inl_gte_set(CPUState* ctx, uint32_t cycles) {
    if (psx_cycle_count < ctx->gte_ready_cycle) psx_inl_advance_cycles(uint32_t(ctx->gte_ready_cycle - psx_cycle_count));
    ctx->gte_ready_cycle = psx_cycle_count + cycles;
}

// The registers the instruction touches (mask, r0 aside) end their hiding windows.
PSX_INL void psx_inl_touch_regs(CPUState* ctx, uint32_t mask) {
    for (uint32_t m = mask & ~1u; m != 0; m &= m - 1) ctx->load_stall[__builtin_ctz(m)] = 0;
}

// The instruction's own cycle: hidden under an outstanding load when the open window has cycles
// left, else charged. Touching a register ends its hiding window. kAfterFlush: the charge as
// psx_inl_cyc_charge_after_flush makes it.
template <bool kAfterFlush = false>
PSX_INL void psx_inl_scoreboard_step(CPUState* ctx, uint32_t mask) {
    uint8_t& slot = ctx->load_stall[ctx->stall_slot];
    if (slot > 0) --slot;
    else if (kAfterFlush) psx_inl_cyc_charge_after_flush(1);
    else psx_inl_cyc_charge(1);
    psx_inl_touch_regs(ctx, mask);
}

// One plain instruction: the step, then the commit of the pending load. Returns the committed
// register & 31.
PSX_INL uint32_t psx_inl_cyc_step(CPUState* ctx, uint32_t mask) {
    psx_inl_scoreboard_step(ctx, mask);
    const uint32_t p = ctx->pending_load_reg;
    ctx->load_stall[p] = uint8_t(ctx->pending_load_latency);
    ctx->stall_slot = uint8_t(ctx->stall_slot | (p & 31));
    ctx->last_load_reg = uint8_t(p);
    ctx->pending_load_reg = 32;
    return p & 31;
}

// ---- loads --------------------------------------------------------------------------------------

constexpr uint32_t PSX_RAM_LOAD_CYCLES = 5;  // RAM access time of a word, half or byte load
constexpr uint32_t PSX_RAM_LWC2_CYCLES = 4;  // RAM access time of LWC2
constexpr uint32_t PSX_LOAD_NOTHING_PENDING_CYCLES = 2;

// Commit of the previous load by a new load into rt: closes any open window (a load right after a
// load cancels the earlier load's window). Returns the register that was pending (32 = none).
PSX_INL uint32_t psx_inl_load_commit(CPUState* ctx, uint32_t rt) {
    const uint32_t p = ctx->pending_load_reg;
    const uint32_t q = p == rt ? 0 : p;
    ctx->load_stall[q] = uint8_t(ctx->pending_load_latency);
    ctx->last_load_reg = uint8_t(q);
    ctx->pending_load_reg = 32;
    ctx->load_stall[p == rt ? ctx->stall_slot : (ctx->stall_slot | (p & 31))] = 0;
    ctx->stall_slot = 0;
    return p;
}

// A timed load into rt from a region with access time `wait`, after its instruction step: the
// commit of the previous load, then the access (2 more cycles when no load was pending). rt
// becomes the pending load. kPlain as for psx_inl_advance_cycles.
// `carried` cycles charged before it go to the counter with the access.
template <bool kPlain = false>
PSX_INL void psx_inl_load_access(CPUState* ctx, uint32_t rt, uint32_t wait, uint32_t carried = 0) {
    const uint32_t p = psx_inl_load_commit(ctx, rt);
    ctx->pending_load_latency = int32_t(wait);
    psx_inl_advance_cycles<kPlain>((p == 32 ? wait + PSX_LOAD_NOTHING_PENDING_CYCLES : wait) + carried);
    ctx->pending_load_reg = uint8_t(rt);
}

// Scoreboard and cycles of a timed load: the instruction step, then the access. kAfterFlush as
// for psx_inl_scoreboard_step.
template <bool kAfterFlush = false>
PSX_INL void psx_inl_load_timing(CPUState* ctx, uint32_t rt, uint32_t mask, uint32_t wait) {
    psx_inl_scoreboard_step<kAfterFlush>(ctx, mask);
    psx_inl_load_access(ctx, rt, wait);
}

// psx_inl_load_timing<true> with the common case cut short: when the step's cycle would only open
// an empty batch (no special mode, nothing deferred, the next service more than a cycle away) that
// the access moves to the counter at once, the cycle goes with the access; the counter, batch and
// services end exactly as in the long way.
PSX_INL void psx_inl_load_timing_after_flush(CPUState* ctx, uint32_t rt, uint32_t mask, uint32_t wait) {
    if (ctx->load_stall[ctx->stall_slot] != 0 || psx_inl_cyc_special() || g_psx_cyc_batch != 0 ||
        g_psx_cyc_bb_defer > 0 || psx_cycle_count + 1 >= psx_next_service_cycle) {
        psx_inl_load_timing<true>(ctx, rt, mask, wait);
        return;
    }
    psx_inl_touch_regs(ctx, mask);
    psx_inl_load_access(ctx, rt, wait, 1);
}

// The gate of the inline RAM path: no shadow check, no shard recording, and a RAM address.
PSX_INL bool psx_inl_ram_path(uint32_t addr) {
    return ((uint32_t(g_ls_mode) | uint32_t(g_ds_recording)) | (addr & 0x1F800000u)) == 0;
}

PSX_INL bool psx_inl_load_delay_on(void) {
    int on = g_psx_load_delay;
    if (PSX_UNLIKELY(on < 0)) on = psx_load_delay_enabled();
    return on != 0;
}

// Timed word load (LW), with the instruction step `step` (a callable; the shared one below). A
// misaligned address reads the aligned word, as the bus does.
template <class Step>
PSX_INL uint32_t psx_inl_cyc_load_word_by(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask, Step&& step) {
    if (PSX_UNLIKELY(!psx_inl_ram_path(addr))) return psx_cyc_load_word_slow(ctx, addr, rt, mask);
    if (PSX_LIKELY(psx_inl_load_delay_on())) {
        step();
        psx_inl_load_access(ctx, rt, PSX_RAM_LOAD_CYCLES);
    }
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFCu), 4);
    return v;
}

// Timed halfword load (LH, LHU): the halfword in the low 16 bits.
template <class Step>
PSX_INL uint32_t psx_inl_cyc_load_half_by(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask, Step&& step) {
    if (PSX_UNLIKELY(!psx_inl_ram_path(addr))) return psx_cyc_load_half_slow(ctx, addr, rt, mask);
    if (PSX_LIKELY(psx_inl_load_delay_on())) {
        step();
        psx_inl_load_access(ctx, rt, PSX_RAM_LOAD_CYCLES);
    }
    uint16_t v;
    std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFEu), 2);
    return v;
}

PSX_INL uint32_t psx_inl_cyc_load_word(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask) {
    return psx_inl_cyc_load_word_by(ctx, addr, rt, mask, [&]() PSX_INL_LAMBDA { psx_inl_scoreboard_step(ctx, mask); });
}
PSX_INL uint32_t psx_inl_cyc_load_half(CPUState* ctx, uint32_t addr, uint32_t rt, uint32_t mask) {
    return psx_inl_cyc_load_half_by(ctx, addr, rt, mask, [&]() PSX_INL_LAMBDA { psx_inl_scoreboard_step(ctx, mask); });
}

// LWL and LWR merge the aligned word w into the register's value cur.
PSX_INL uint32_t psx_inl_lwl_merge(uint32_t addr, uint32_t cur, uint32_t w) {
    switch (addr & 3) {
        case 0: return (cur & 0x00FFFFFFu) | (w << 24);
        case 1: return (cur & 0x0000FFFFu) | (w << 16);
        case 2: return (cur & 0x000000FFu) | (w << 8);
        default: return w;
    }
}
PSX_INL uint32_t psx_inl_lwr_merge(uint32_t addr, uint32_t cur, uint32_t w) {
    switch (addr & 3) {
        case 0: return w;
        case 1: return (cur & 0xFF000000u) | (w >> 8);
        case 2: return (cur & 0xFFFF0000u) | (w >> 16);
        default: return (cur & 0xFFFFFF00u) | (w >> 24);
    }
}

PSX_INL uint32_t psx_inl_lwl(CPUState* ctx, uint32_t addr, uint32_t cur, uint32_t rt, uint32_t mask) {
    return psx_inl_lwl_merge(addr, cur, psx_inl_cyc_load_word(ctx, addr & ~3u, rt, mask));
}
PSX_INL uint32_t psx_inl_lwr(CPUState* ctx, uint32_t addr, uint32_t cur, uint32_t rt, uint32_t mask) {
    return psx_inl_lwr_merge(addr, cur, psx_inl_cyc_load_word(ctx, addr & ~3u, rt, mask));
}

// SWL and SWR merge into the aligned word through the context's slots (no timing of their own).
PSX_INL void psx_inl_swl(CPUState* ctx, uint32_t addr, uint32_t reg) {
    const uint32_t al = addr & ~3u, mem = ctx->read_word(al);
    uint32_t v;
    switch (addr & 3) {
        case 0: v = (mem & 0xFFFFFF00u) | (reg >> 24); break;
        case 1: v = (mem & 0xFFFF0000u) | (reg >> 16); break;
        case 2: v = (mem & 0xFF000000u) | (reg >> 8); break;
        default: v = reg; break;
    }
    ctx->write_word(al, v);
}

PSX_INL void psx_inl_swr(CPUState* ctx, uint32_t addr, uint32_t reg) {
    const uint32_t al = addr & ~3u, mem = ctx->read_word(al);
    uint32_t v;
    switch (addr & 3) {
        case 0: v = reg; break;
        case 1: v = (mem & 0x000000FFu) | (reg << 8); break;
        case 2: v = (mem & 0x0000FFFFu) | (reg << 16); break;
        default: v = (mem & 0x00FFFFFFu) | (reg << 24); break;
    }
    ctx->write_word(al, v);
}

// ---- instruction cache --------------------------------------------------------------------------

// A hit costs one lookup and one comparison; everything else is the out-of-line fetch.
PSX_INL void psx_inl_icache_fetch(CPUState* ctx, uint32_t addr) {
    if (PSX_LIKELY(g_psx_icache_tv[(addr >> 2) & 0x3FFu] == addr)) return;
    psx_icache_fetch_miss(ctx, addr);
}

#ifdef PSX_INLINE_CONTRACT_NAMES
PSX_INL void psx_cyc_charge(uint32_t n) { psx_inl_cyc_charge(n); }
PSX_INL void psx_advance_cycles(uint32_t n) { psx_inl_advance_cycles(n); }
PSX_INL uint32_t psx_cyc_step(CPUState* ctx, uint32_t mask) { return psx_inl_cyc_step(ctx, mask); }
PSX_INL void psx_cyc_batch_flush(void) { psx_inl_cyc_batch_flush(); }
PSX_INL void psx_cyc_bb_defer_end(void) { psx_inl_cyc_bb_defer_end(); }
PSX_INL uint32_t psx_cyc_load_word(CPUState* ctx, uint32_t a, uint32_t rt, uint32_t m) { return psx_inl_cyc_load_word(ctx, a, rt, m); }
PSX_INL uint32_t psx_cyc_load_half(CPUState* ctx, uint32_t a, uint32_t rt, uint32_t m) { return psx_inl_cyc_load_half(ctx, a, rt, m); }
PSX_INL uint32_t psx_lwl(CPUState* ctx, uint32_t a, uint32_t cur, uint32_t rt, uint32_t m) { return psx_inl_lwl(ctx, a, cur, rt, m); }
PSX_INL uint32_t psx_lwr(CPUState* ctx, uint32_t a, uint32_t cur, uint32_t rt, uint32_t m) { return psx_inl_lwr(ctx, a, cur, rt, m); }
PSX_INL void psx_swl(CPUState* ctx, uint32_t a, uint32_t reg) { psx_inl_swl(ctx, a, reg); }
PSX_INL void psx_swr(CPUState* ctx, uint32_t a, uint32_t reg) { psx_inl_swr(ctx, a, reg); }
#endif
