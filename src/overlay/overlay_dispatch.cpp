// Dispatch into overlay code: the decision whether a guest address runs natively, the native call
// sequence with its cycle flushes, the negative-result cache, and the routines native code calls
// back (guest calls, interrupt checks, bad entries), plus the interrupt-check controls and the
// blacklisting of functions that overwrite their own code.
//
// The interpreter's dispatch fallback asks overlay_loader_dispatch before it interprets an
// address; a repeated miss in overlay territory costs one compare against the miss cache, whose
// key holds the three generations that change when the answer could: the memory bus's code
// generation, the watched-code generation and the loader's generation (new shards).
//
// Frames here can be skipped by a guest exception's long jump (native code may enter the guest's
// exception path), so they hold no objects with destructors, and what must be balanced around a
// native call (the active stack, the in-progress address) is restored by the escape fixups.
#include <algorithm>
#include <cstdio>

#include "core/dirty_ram.h"
#include "core/exceptions.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_switch.h"
#include "diagnostics/debug_hooks.h"
#include "core/host_state.h"
#include "interp/dirty_ram_interp.h"
#include "interp/interp_probes.h"
#include "overlay/overlay_loader_internal.h"
#include "state/psx_netplay.h"

extern "C" {
int g_native_bad_entry = 0;
}

namespace vx_overlay {

namespace {

constexpr uint32_t IRQ_CDROM_BIT = 1u << 2;
constexpr uint32_t SR_IEC = 1u << 0;
constexpr uint32_t SR_IM2 = 1u << 10;

// Probe outcomes.
enum : int { PROBE_NONE = 0, PROBE_STALE = 1, PROBE_NATIVE = 2, PROBE_INTERP_ONLY = 3, PROBE_OFF = 4, PROBE_GATED = 5 };

inline bool overlay_territory(uint32_t b) {
    return b < KERNEL_AREA_END || b >= g_overlay_region_floor || dirty_ram_is_dirty(b);
}

inline MissSlot& miss_slot(uint32_t b) { return g_loader.miss[(b >> 2) & (MISS_CACHE_SLOTS - 1)]; }

inline bool lazy_load_allowed() { return !g_loader.load_freeze && !psx_netplay_is_resimulating(); }

void set_probe_outcome(uint32_t b, int outcome) {
    if (g_loader.probe_addr && b == g_loader.probe_addr) g_loader.probe_outcome = outcome;
}

// The interior path's probe record: the candidate found and how many candidates cover b.
void record_probe(uint32_t b, int32_t k) {
    Loader& L = g_loader;
    if (!L.probe_addr || b != L.probe_addr) return;
    ++L.probe_hits;
    L.probe_index = k;
    L.probe_found_addr = k >= 0 ? L.cand[size_t(k)].addr : 0;
    L.probe_nranges = k >= 0 ? L.cand[size_t(k)].nranges : 0;
    L.probe_match = -1;
    int covering = 0;
    for (const Candidate& c : L.cand) {
        for (int r = 0; r < c.nranges; ++r) {
            if (b >= c.start[r] && b - c.start[r] < c.len[r]) {
                ++covering;
                break;
            }
        }
    }
    L.probe_in_range = covering;
}

// Step 7 of the decision: a valid candidate k for guest address a.
int run_valid(CPUState* ctx, int32_t k, uint32_t a, uint32_t b, bool interior) {
    Loader& L = g_loader;
    const Candidate& c = L.cand[size_t(k)];
    if (c.interp_only) {
        ++L.interp_answers;
        set_probe_outcome(b, PROBE_INTERP_ONLY);
        return 0;
    }
    if (interior && L.in_shadow && L.shadow_cand == k) return run_native(ctx, k, a, true);
    if (L.diff_mode && b > 0xFFFF && !L.in_shadow && (L.diff_addr || c.passes < DIFF_PASS_LIMIT) &&
        cand_selected_for_diff(k)) {
        set_probe_outcome(b, PROBE_GATED);
        if (interior || psx_get_in_exception()) {
            ++L.diff_gated;
            if (interior) ++L.interior_gated;
            ++L.interp_answers;
            return 0;
        }
        run_shadow_diff(ctx, k, a);
        return 1;
    }
    if (!L.native_exec) {
        ++L.would_run;
        ++L.interp_answers;
        set_probe_outcome(b, PROBE_OFF);
        return 0;
    }
    if (native_block_contains(c.addr) || (interior && native_block_contains(b))) {
        ++L.native_block_hits;
        ++L.would_run;
        ++L.interp_answers;
        set_probe_outcome(b, PROBE_OFF);
        return 0;
    }
    set_probe_outcome(b, PROBE_NATIVE);
    return run_native(ctx, k, a, interior);
}

// The interrupt check inside native code (slots 1 and 2); at_pc is the guest PC for slot 2.
void native_interrupt_check(CPUState* ctx, bool with_pc, uint32_t at_pc) {
    Loader& L = g_loader;
    if (g_call_unit_depth > 0) {
        ++L.ci_unit;
        return;
    }
    const bool suppressed = L.in_shadow ||
                            (L.irq_suppress && (L.irq_rate_limit == 0 || ++L.irq_call_count % L.irq_rate_limit != 0)) ||
                            (L.irq_no_cdrom && (i_stat & i_mask) == IRQ_CDROM_BIT);
    if (suppressed) {
        ++L.ci_suppressed;
        ++L.irq_suppressed;
        return;
    }
    if (L.irq_budget) {
        const int64_t now = int64_t(psx_get_cycle_count());
        if (L.last_check_cycle >= 0 && now - L.last_check_cycle < int64_t(L.irq_budget)) {
            ++L.ci_suppressed;
            ++L.irq_suppressed;
            return;
        }
        L.last_check_cycle = now;
    }
    if ((i_stat & i_mask) == 0) {
        ++L.ci_none;
        return;
    }
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    if (!(sr & SR_IEC) || !(sr & SR_IM2)) {
        ++L.ci_sr;
        return;
    }
    if (!psx_interrupt_delivery_needed(ctx)) {
        ++L.ci_delivery;
        return;
    }
    ++L.ci_entered;
    const bool defer = L.irq_defer_cdrom && (i_stat & IRQ_CDROM_BIT);
    if (defer) i_stat &= ~IRQ_CDROM_BIT;
    if (with_pc) {
        // At the function's own return address or inside its code, the idle-loop detector must not
        // take the native function's interrupt checks for a guest loop.
        bool quiet = at_pc == ctx->gpr[PSX_REG_RA];
        if (!quiet && L.active_depth > 0 && L.active_depth <= ACTIVE_STACK_CAP) {
            const Candidate& c = L.cand[size_t(L.active_stack[L.active_depth - 1])];
            const uint32_t p = at_pc & PHYS_MASK;
            for (int r = 0; r < c.nranges && !quiet; ++r) quiet = p >= c.start[r] && p - c.start[r] < c.len[r];
        }
        if (quiet) ++g_idle_note_suppress;
        psx_check_interrupts_at(ctx, at_pc);
        if (quiet) --g_idle_note_suppress;
    } else {
        psx_check_interrupts(ctx);
    }
    if (defer) i_stat |= IRQ_CDROM_BIT;
}

}  // namespace

int native_block_contains(uint32_t phys) {
    const Loader& L = g_loader;
    for (uint32_t i = 0; i < L.native_block_count; ++i)
        if (L.native_block[i] == phys) return 1;
    return 0;
}

int run_native(CPUState* ctx, int32_t k, uint32_t a, bool interior) {
    Loader& L = g_loader;
    // Copies: a nested load may add candidates while this one runs.
    const Candidate& c = L.cand[size_t(k)];
    const psx_translated_fn fn = c.fn;
    const uint32_t addr = c.addr;
    overlay_flush_cycles_fn const flush = c.owner <= 0xFFF ? L.owner_flush[c.owner] : nullptr;
    uint64_t seq = 0;
    native_ring_record(interior ? a : addr, c.crc, &seq);
    ++L.calls_total;
    const uint32_t prev_in_progress = L.in_progress;
    L.in_progress = addr;
    if (L.hot_table_on) hot_note(addr);
    if (L.active_depth < ACTIVE_STACK_CAP) L.active_stack[L.active_depth] = k;
    ++L.active_depth;
    ++L.native_runs;
    if (interior) ctx->pc = a;

    const int saved_phase = g_exec_phase;
    void (*const saved_flush)(void) = g_overlay_flush_pending_cycles;
    if (saved_flush) saved_flush();  // the outer function's cycles go first
    g_overlay_flush_pending_cycles = flush;
    g_exec_phase = EXEC_PHASE_NATIVE;
    fn(ctx);
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = saved_flush;
    g_exec_phase = saved_phase;

    overlay_post_dispatch_irq_pump(ctx);
    if (L.active_depth > 0) --L.active_depth;
    L.in_progress = prev_in_progress;
    native_ring_returned(seq);
    if (g_native_bad_entry) {
        g_native_bad_entry = 0;
        --L.native_runs;
        ++L.interp_answers;
        return 0;
    }
    return 1;
}

}  // namespace vx_overlay

using namespace vx_overlay;

extern "C" {

int overlay_loader_dispatch(CPUState* ctx, uint32_t a) {
    Loader& L = g_loader;
    if (!L.active) return 0;
    const uint32_t b = a & PHYS_MASK;
    const bool overlay = overlay_territory(b);
    if (overlay) {
        const MissSlot& m = miss_slot(b);
        if (m.addr == b && m.code_gen == g_dirty_ram_code_gen && m.watch_gen == L.watch_gen &&
            m.loader_gen == L.loader_gen) {
            ++L.interp_answers;
            return 0;
        }
    }
    bool tried = false;
    // A lazy load at most once per dispatch; true when it loaded a shard (the search restarts).
    const auto lazy_load = [&]() {
        if (tried || !overlay || !lazy_load_allowed()) return false;
        tried = true;
        return try_load_region(b) != 0;
    };
    for (;;) {
        const int32_t head = addr_index_head(b);
        if (head >= 0) {
            for (int32_t k = head; k >= 0; k = L.cand[size_t(k)].next)
                if (cand_validate(k)) return run_valid(ctx, k, a, b, false);
            set_probe_outcome(b, PROBE_STALE);
            if (lazy_load()) continue;
            break;
        }
        if (!g_psx_cps_mode) {
            if (!overlay) {
                ++L.interp_answers;
                return 0;
            }
            if (lazy_load()) continue;
            break;
        }
        // Interior entry (compiled-code mode): a function whose ranges cover b.
        const int32_t k = overlay_find_by_range(b);
        record_probe(b, k);
        if (k < 0) {
            set_probe_outcome(b, PROBE_NONE);
            if (lazy_load()) continue;
            if (!overlay) {
                ++L.interp_answers;
                return 0;
            }
            break;
        }
        if (L.cand[size_t(k)].interp_only) {
            if (lazy_has_exact(b) && lazy_load()) continue;
            ++L.interp_answers;
            set_probe_outcome(b, PROBE_INTERP_ONLY);
            return 0;
        }
        const int matched = cand_validate(k);
        if (L.probe_addr && b == L.probe_addr) L.probe_match = matched;
        if (matched) return run_valid(ctx, k, a, b, true);
        set_probe_outcome(b, PROBE_STALE);
        if (lazy_load()) continue;
        break;
    }
    if (!overlay) return 0;
    MissSlot& m = miss_slot(b);
    m = {b, g_dirty_ram_code_gen, L.watch_gen, L.loader_gen};
    ++L.interp_answers;
    return 0;
}

int overlay_loader_call_native(CPUState* ctx, uint32_t target) {
    const Loader& L = g_loader;
    if (!L.active || !L.native_exec) return 0;
    const uint32_t b = target & PHYS_MASK;
    if (addr_index_head(b) < 0 && !lazy_has_exact(b)) return 0;
    const bool fp = overlay_fp_enabled() != 0;
    psx_reg_snapshot snap;
    if (fp) overlay_regs_snap(&snap, ctx);
    const bool units = overlay_unit_defer_enabled() != 0;
    const int saved_depth = g_call_unit_depth;
    if (units) g_call_unit_depth = saved_depth + 1;
    const int ran = overlay_loader_dispatch(ctx, target);
    if (units) g_call_unit_depth = saved_depth;
    if (ran && fp) overlay_fp_log(target, &snap, ctx, 1);
    return ran;
}

int overlay_loader_is_candidate(uint32_t phys) {
    const Loader& L = g_loader;
    if (!L.active || (phys & 3) || phys >= RAM_SIZE) return 0;
    const uint32_t w = phys >> 2;
    return (L.exact_bits[w >> 5] >> (w & 31)) & 1;
}

int overlay_loader_has_candidates(void) { return g_loader.active && g_loader.exact_count != 0; }

void overlay_dispatch_call_probed(CPUState* ctx, uint32_t target, uint32_t ret) {
    dirty_ram_xprobe_call_note(ctx, target, ret, 0);
    const int saved = g_exec_phase;
    g_exec_phase = EXEC_PHASE_CALL;
    psx_dispatch_call(ctx, target, ret);
    g_exec_phase = saved;
    dirty_ram_xprobe_call_note(ctx, target, ret, 1);
}

void overlay_ci_wrapper(CPUState* ctx) { native_interrupt_check(ctx, false, 0); }

void overlay_ci_at_wrapper(CPUState* ctx, uint32_t pc) { native_interrupt_check(ctx, true, pc); }

void psx_native_bad_entry(CPUState*, uint32_t owner, uint32_t pc) {
    Loader& L = g_loader;
    ++L.bad_entry_count;
    L.bad_entry_owner = owner;
    L.bad_entry_pc = pc;
    g_native_bad_entry = 1;
}

void overlay_post_dispatch_irq_pump(CPUState* ctx) {
    Loader& L = g_loader;
    if (!L.irq_post_pump || L.in_shadow) return;
    if (L.irq_budget) {
        const int64_t now = int64_t(psx_get_cycle_count());
        if (L.last_check_cycle >= 0 && now - L.last_check_cycle < int64_t(L.irq_budget)) {
            ++L.irq_suppressed;
            return;
        }
        L.last_check_cycle = now;
    }
    if (ctx->pc) psx_check_interrupts_at(ctx, ctx->pc);
    else psx_check_interrupts(ctx);
}

void overlay_loader_active_write_check(uint32_t addr, uint32_t size) {
    Loader& L = g_loader;
    const uint32_t lo = addr & PHYS_MASK;
    const int depth = std::min(L.active_depth, ACTIVE_STACK_CAP);
    for (int i = 0; i < depth; ++i) {
        Candidate& c = L.cand[size_t(L.active_stack[i])];
        if (c.state == CAND_BLACKLISTED) continue;
        bool overlaps = false;
        for (int r = 0; r < c.nranges && !overlaps; ++r) overlaps = lo < c.start[r] + c.len[r] && c.start[r] < lo + size;
        if (!overlaps) continue;
        if (c.state == CAND_VALID && L.valid_count > 0) --L.valid_count;
        c.state = CAND_BLACKLISTED;
        ++L.selfmod_blacklists;
        L.last_write_addr = addr;
        L.last_write_size = size;
        L.last_write_pc = g_debug_last_store_pc;
        loader_log("blacklist self-mod entry 0x%08X (write 0x%08X)", c.addr, addr);
    }
}

void overlay_loader_note_code_write(void) {
    Loader& L = g_loader;
    if (++L.watch_gen == 0) {
        std::fill(L.miss.begin(), L.miss.end(), MissSlot{});
        L.watch_gen = 1;
    }
}

void overlay_loader_clear_lazy_miss(void) {
    advance_loader_gen();
    g_loader.tried_count = 0;
}

int overlay_loader_set_native_exec(int on) { return g_loader.native_exec = on ? 1 : 0; }
int overlay_loader_get_native_exec(void) { return g_loader.native_exec ? 1 : 0; }

int overlay_loader_set_irq_suppress(int suppress, uint32_t rate_limit) {
    Loader& L = g_loader;
    L.irq_call_count = 0;
    L.irq_suppressed = 0;
    L.irq_rate_limit = rate_limit;
    return L.irq_suppress = suppress ? 1 : 0;
}

void overlay_loader_get_irq_suppress(int* suppress, uint32_t* rate_limit, uint64_t* suppressed) {
    const Loader& L = g_loader;
    if (suppress) *suppress = L.irq_suppress;
    if (rate_limit) *rate_limit = L.irq_rate_limit;
    if (suppressed) *suppressed = L.irq_suppressed;
}

void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* suppressed, uint64_t* none, uint64_t* sr,
                                     uint64_t* delivery, uint64_t* entered) {
    const Loader& L = g_loader;
    if (unit) *unit = L.ci_unit;
    if (suppressed) *suppressed = L.ci_suppressed;
    if (none) *none = L.ci_none;
    if (sr) *sr = L.ci_sr;
    if (delivery) *delivery = L.ci_delivery;
    if (entered) *entered = L.ci_entered;
}

int overlay_loader_call_unit_depth(void) { return g_call_unit_depth; }

int overlay_unit_defer_enabled(void) {
    static int s_on = -1;
    if (s_on < 0) s_on = psx_switch_not_0_or_n("PSX_OVERLAY_UNIT_DEFER");
    return s_on;
}

uint32_t overlay_loader_native_block_add(uint32_t addr) {
    Loader& L = g_loader;
    const uint32_t phys = addr & PHYS_MASK;
    if (native_block_contains(phys)) return L.native_block_count;
    if (L.native_block_count >= uint32_t(NATIVE_BLOCK_CAP)) return UINT32_MAX;
    L.native_block[L.native_block_count++] = phys;
    return L.native_block_count;
}

void overlay_loader_native_block_clear(void) {
    g_loader.native_block_count = 0;
    g_loader.native_block_hits = 0;
}

uint32_t overlay_loader_native_block_list(uint32_t* out, uint32_t capacity) {
    const Loader& L = g_loader;
    for (uint32_t i = 0; out && i < L.native_block_count && i < capacity; ++i) out[i] = L.native_block[i];
    return L.native_block_count;
}

uint64_t overlay_loader_native_block_hits(void) { return g_loader.native_block_hits; }
uint32_t overlay_loader_native_inprogress(void) { return g_loader.in_progress; }
uint32_t overlay_loader_get_inprogress(void) { return g_loader.in_progress; }

void overlay_loader_bad_entry_stats(uint32_t* owner, uint32_t* pc, uint64_t* count) {
    const Loader& L = g_loader;
    if (owner) *owner = L.bad_entry_owner;
    if (pc) *pc = L.bad_entry_pc;
    if (count) *count = L.bad_entry_count;
}
}
