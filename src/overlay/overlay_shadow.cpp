// Shadow comparison of native overlay code against the interpreter, and the loader's native-call
// diagnostics (divergence records, the native-call ring, register fingerprints, the hot-function
// table, the call-site probe and the JSON dumps).
//
// A comparison runs the guest function once in the interpreter, whose result stands, then replays
// the native function on a copy of the "before" context with every side effect sandboxed: loads
// are answered from the interpreted run's trace and stores compared with it, cycles, instruction-
// cache tags and GTE precision state are replayed. The first field that differs decides the
// divergence kind; a candidate that differs never runs natively again.
//
// Comparisons run on the emulation thread and may be left by a long jump (a guest exception, a
// scheduler escape); the escape fixups end the sandboxes and restore what the comparison saved.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/exceptions.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_switch.h"
#include "core/traps.h"
#include "diagnostics/debug_hooks.h"
#include "core/host_state.h"
#include "gte/gte_ext.h"
#include "interp/dirty_ram_interp.h"
#include "interp/ls_shadow.h"
#include "overlay/overlay_loader_internal.h"
#include "platform/crc32.h"
#include "platform/host_paths.h"

namespace vx_overlay {

namespace {

// Checks a native candidate against the interpreter and keeps the evidence for the debug dumps.
// run_shadow_diff saves loader state in g_loader, makes the reference run, replays the native code
// and passes both results to first_difference; a mismatch goes through record_divergence, and
// leave_shadow puts the saved state back. If a long jump abandons that sequence, the escape fixups
// finish it from the same g_loader fields. Separate rings and tables there hold native calls,
// register fingerprints and hot addresses, which the dump functions read without altering them;
// only overlay_loader_take_hot_native clears the counts it reports.
constexpr int MAX_REPLAY_DISPATCHES = 8192;

// Divergence kinds, in the order they are checked.
enum : int {
    // These numbers appear as "kind" in the JSON dump, and 0 is reserved for no difference.
    // DIV_REPLAY stands in place of a state comparison, while DIV_SCHED_BAIL is assigned only when
    // nothing else differed.
    DIV_REPLAY = 16, DIV_PC = 1, DIV_GPR = 2, DIV_HI = 3, DIV_LO = 4, DIV_COP0 = 5, DIV_GTE_DATA = 6,
    DIV_GTE_CTRL = 7, DIV_MULDIV_READY = 8, DIV_GTE_READY = 9, DIV_LOAD_STALL = 10, DIV_STALL_SLOT = 11,
    DIV_LAST_LOAD = 12, DIV_PENDING_LOAD = 13, DIV_PENDING_LATENCY = 14, DIV_CYCLES = 15, DIV_SCHED_BAIL = 18,
};

const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// snprintf into the caller's buffer: `len` counts what was formatted, also past the buffer's end.
struct Json {
    char* buf;
    size_t size;
    size_t len = 0;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        // Clamping keeps the write position inside the buffer once len has passed it. With size 10
        // and len 8, five more characters store one character and the terminator and raise len to
        // 13; the next call then starts at 10 with no room and only counts.
        const size_t at = std::min(len, size);
        const int n = std::vsnprintf(buf ? buf + at : nullptr, buf ? size - at : 0, fmt, ap);
        va_end(ap);
        if (n > 0) len += size_t(n);
    }
    // Room left for another record.
    bool room(size_t margin) const { return len < size && size - len >= margin; }
    // A result of at least size means the text was cut. Records a caller skipped because room()
    // said no are not counted, so this is not the size a complete dump would need.
    int result() const { return int(len); }
};

psx_reg_snapshot regs_of(const CPUState& c) {
    psx_reg_snapshot s;
    overlay_regs_snap(&s, &c);
    return s;
}

// The first difference between the native and the interpreted results.
struct Difference {
    int kind = 0;  // 0 none
    // index stays -1 for fields that are not arrays; reg is set for general registers only.
    int index = -1, reg = -1;
    uint32_t v_native = 0, v_interp = 0;
};

// Stops at the first mismatch, so the order is part of the result: a cycle difference is reported
// only when the registers and timing fields before it agree.
Difference first_difference(const CPUState& n, const CPUState& i, uint64_t cyc_native, uint64_t cyc_interp) {
    Difference d;
    // Compares all 64 bits but keeps the low 32 for display. Cycle counts 0x100000005 and 5
    // therefore differ although both recorded values read 5; the divergence record also stores the
    // full cycle counts.
    const auto differs = [&d](int kind, uint64_t a, uint64_t b, int index = -1) {
        if (a == b) return false;
        d.kind = kind;
        d.index = index;
        d.v_native = uint32_t(a);
        d.v_interp = uint32_t(b);
        return true;
    };
    if (differs(DIV_PC, n.pc, i.pc)) return d;
    for (int r = 0; r < 32; ++r) {
        if (differs(DIV_GPR, n.gpr[r], i.gpr[r], r)) {
            d.reg = r;
            return d;
        }
    }
    if (differs(DIV_HI, n.hi, i.hi) || differs(DIV_LO, n.lo, i.lo)) return d;
    for (int r = 0; r < 32; ++r)
        if (differs(DIV_COP0, n.cop0[r], i.cop0[r], r)) return d;
    for (int r = 0; r < 32; ++r)
        if (differs(DIV_GTE_DATA, n.gte_data[r], i.gte_data[r], r)) return d;
    for (int r = 0; r < 32; ++r)
        if (differs(DIV_GTE_CTRL, n.gte_ctrl[r], i.gte_ctrl[r], r)) return d;
    if (differs(DIV_MULDIV_READY, n.muldiv_ready_cycle, i.muldiv_ready_cycle) ||
        differs(DIV_GTE_READY, n.gte_ready_cycle, i.gte_ready_cycle))
        return d;
    // The stall table has 33 entries, one more than there are general registers, so this bound
    // must not be shortened to 32.
    for (int b = 0; b < 33; ++b)
        if (differs(DIV_LOAD_STALL, n.load_stall[b], i.load_stall[b], b)) return d;
    if (differs(DIV_STALL_SLOT, n.stall_slot, i.stall_slot) || differs(DIV_LAST_LOAD, n.last_load_reg, i.last_load_reg) ||
        differs(DIV_PENDING_LOAD, n.pending_load_reg, i.pending_load_reg) ||
        differs(DIV_PENDING_LATENCY, uint32_t(n.pending_load_latency), uint32_t(i.pending_load_latency)) ||
        differs(DIV_CYCLES, cyc_native, cyc_interp))
        return d;
    return d;
}

// Restores what a comparison saved and leaves it.
void leave_shadow() {
    // g_psx_call_bail is deliberately not restored here, because the two ways out need different
    // values: a finished comparison keeps the interpreter's, an escape returns to the one saved at
    // the start.
    Loader& L = g_loader;
    L.irq_suppress = L.saved_irq_suppress;
    L.native_exec = L.saved_native_exec;
    g_exec_phase = L.saved_phase;
    g_debug_current_func_addr = L.saved_func_addr;
    L.irq_call_count = L.saved_irq_calls;
    L.irq_suppressed = L.saved_irq_suppressed;
    L.shadow_cand = -1;
    L.in_shadow = 0;
}

void flush_pending_cycles() {
    // The pointer is cleared before the call, so the same pending cycles cannot be flushed a
    // second time through it.
    void (*const f)(void) = g_overlay_flush_pending_cycles;
    g_overlay_flush_pending_cycles = nullptr;
    if (f) f();
}

void shadow_escape_cleanup() {
    Loader& L = g_loader;
    const int32_t k = L.shadow_cand;
    // shadow_cand is set only while the native replay runs. A value of -1 means the jump came out
    // of the interpreted run, and the candidate is not blamed for it.
    if (k >= 0) {
        // A replay that was jumped out of never reached the comparison, so its earlier passes are
        // dropped and the candidate is left to the interpreter.
        L.cand[size_t(k)].interp_only = 1;
        L.cand[size_t(k)].passes = 0;
    }
    gte_replay_side_effects_end();
    psx_cycle_replay_end();
    psx_icache_shadow_abort();
    ls_shadow_abort();
    ++L.escapes;
    if (k >= 0) {
        ++L.escapes_native;
        gte_precision_speculative_end();
    }
    // The abandoned function has no result whose bail could stand, so the value from before the
    // comparison returns.
    g_psx_call_bail = L.saved_call_bail;
    leave_shadow();
}

void record_divergence(int32_t k, const Difference& d, uint64_t cyc_native, uint64_t cyc_interp,
                       int trace_ops, int replay_ops, int trace_kind, uint32_t tpc, uint32_t taddr, uint32_t texp,
                       uint32_t tact) {
    Loader& L = g_loader;
    // Once the table is full new records are dropped and the oldest ones stay; the divergences
    // counter still goes up.
    if (int(L.records.size()) >= DIVERGENCE_CAP) return;
    const uint32_t a = L.cand[size_t(k)].addr;
    int same = 0;
    // The limit per address keeps one function that diverges repeatedly from filling the table and
    // hiding others.
    for (const Divergence& r : L.records) same += r.addr == a;
    if (same >= DIVERGENCE_PER_ADDR) return;
    Divergence r{};
    // shadow_calls was already incremented for this comparison, so the first comparison has number
    // 1.
    r.seq = L.shadow_calls;
    r.addr = a;
    r.kind = d.kind;
    r.index = (d.kind == DIV_GPR || d.kind == DIV_COP0 || d.kind == DIV_GTE_DATA || d.kind == DIV_GTE_CTRL ||
               d.kind == DIV_LOAD_STALL)
                  ? d.index
                  : -1;
    r.reg = d.kind == DIV_GPR ? d.reg : -1;
    // These two kinds have no pair of field values to show. For a replay mismatch the trace fields
    // carry the access that went wrong.
    const bool no_values = d.kind == DIV_REPLAY || d.kind == DIV_SCHED_BAIL;
    r.v_native = no_values ? 0 : d.v_native;
    r.v_interp = no_values ? 0 : d.v_interp;
    r.hi = d.kind == DIV_HI;
    r.lo = d.kind == DIV_LO;
    r.cycle_native = cyc_native;
    r.cycle_interp = cyc_interp;
    r.trace_ops = uint32_t(trace_ops);
    r.replay_ops = uint32_t(replay_ops);
    r.trace_kind = trace_kind;
    r.trace_pc = tpc;
    r.trace_addr = taddr;
    r.trace_expected = texp;
    r.trace_actual = tact;
    L.records.push_back(r);
}

// Computed anew on each call, so a dump shows whether the bytes now in the candidate's ranges
// still give the checksum stored with it.
uint32_t live_crc(const Candidate& c) { return ranges_crc(c.start, c.len, c.nranges); }

void candidate_json(Json& j, const Candidate& c, int index, bool with_index) {
    const uint32_t live = live_crc(c);
    const uint32_t gen = ranges_pagegen(c.start, c.len, c.nranges);
    if (with_index) {
        j.add("{\"index\":%d,", index);
    } else {
        j.add("{");
    }
    j.add("\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,"
          "\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u",
          c.addr, c.state, c.nranges, c.crc, live, live == c.crc ? 1 : 0, c.pagegen, gen, int(c.owner), c.passes);
    // The key device_touch carries the interp_only mark, which a divergence or an escape during
    // the replay also sets.
    if (with_index) j.add(",\"device_touch\":%d", c.interp_only);
    j.add("}");
}

// The candidates, or those at one physical address (with their index and interpret-only mark).
int dump_candidate_list(char* buf, size_t size, const uint32_t* at) {
    const Loader& L = g_loader;
    Json j{buf, size};
    j.add("[");
    bool first = true;
    // Room is tested before each candidate, so a nearly full buffer ends the list early and the
    // closing bracket still follows the last complete record. The indexed form has two more fields
    // and needs the larger margin.
    for (size_t k = 0; k < L.cand.size() && j.room(at ? 180 : 160); ++k) {
        if (at && L.cand[k].addr != *at) continue;
        // The comma depends on what was printed, not on k, because the address filter may have
        // skipped the first candidates.
        if (!first) j.add(",");
        first = false;
        candidate_json(j, L.cand[k], int(k), at != nullptr);
    }
    j.add("]");
    return j.result();
}

}  // namespace

// ---- comparison ----

int cand_selected_for_diff(int32_t k) {
    const Loader& L = g_loader;
    // A zero diff_addr means no filter, so each candidate qualifies.
    if (!L.diff_addr) return 1;
    const uint32_t d = L.diff_addr & PHYS_MASK;
    const Candidate& c = L.cand[size_t(k)];
    if (c.addr == d) return 1;
    for (int r = 0; r < c.nranges; ++r)
        if (d >= c.start[r] && d - c.start[r] < c.len[r]) return 1;
    // The address may belong to another candidate that shares code with this one. Overlap with a
    // candidate on the chain for that address also selects this one; ranges that merely touch,
    // such as 0x1000 to 0x1100 and one starting at 0x1100, do not overlap.
    for (int32_t o = addr_index_head(d); o >= 0; o = L.cand[size_t(o)].next) {
        const Candidate& other = L.cand[size_t(o)];
        for (int r = 0; r < c.nranges; ++r)
            for (int q = 0; q < other.nranges; ++q)
                if (c.start[r] < other.start[q] + other.len[q] && other.start[q] < c.start[r] + c.len[r]) return 1;
    }
    return 0;
}

// Returns 1 on each path, because the guest function has by then been carried out once on ctx by
// the interpreter. The native code works only on a copy, so its registers never reach ctx.
int run_shadow_diff(CPUState* ctx, int32_t k, uint32_t addr) {
    Loader& L = g_loader;
    L.in_shadow = 1;
    // Remembered so that the escape fixup can tell whether a jump's target was armed before this
    // comparison or inside it.
    L.shadow_epoch = psx_exception_setjmp_epoch();
    // The old values go into the loader and not into locals, since a long jump discards this frame
    // and the cleanup must still find them.
    L.saved_irq_suppress = L.irq_suppress;
    L.saved_native_exec = L.native_exec;
    L.saved_phase = g_exec_phase;
    L.saved_call_bail = g_psx_call_bail;
    L.saved_func_addr = g_debug_current_func_addr;
    L.saved_irq_calls = L.irq_call_count;
    L.saved_irq_suppressed = L.irq_suppressed;
    L.irq_suppress = 1;
    L.native_exec = 0;
    // Must start clear: a leftover flag would blacklist this candidate for an earlier replay's
    // thread switch.
    L.sched_bail = 0;

    // Copied before the reference run, which changes ctx in place; the replay has to start from
    // the same state.
    const CPUState before = *ctx;
    const uint64_t start = psx_get_cycle_count();
    // Read now because the function may overwrite RA. The replay needs the original return address
    // to know when it is done.
    const uint32_t ret = ctx->gpr[PSX_REG_RA];

    const bool icache_rec = psx_icache_shadow_record_begin() != 0;
    // Without a recording there is nothing to compare, but the guest still needs the function's
    // effects, so it is interpreted and counted as skipped.
    if (!icache_rec || !ls_shadow_record_begin()) {
        dirty_ram_dispatch(ctx, addr, ret);
        ++L.shadow_calls;
        ++L.skipped_device;
        psx_icache_shadow_abort();
        leave_shadow();
        return 1;
    }
    // The reference run: native execution is off, so this interprets.
    dirty_ram_dispatch(ctx, addr, ret);
    int trace_ops = 0, saw_exception = 0;
    const bool recorded = ls_shadow_record_end(&trace_ops, &saw_exception) != 0;
    ++L.shadow_calls;
    const CPUState after = *ctx;
    // Measured from the same start value the replay's clock is given, which makes the two
    // durations comparable.
    const uint64_t cyc_interp = psx_get_cycle_count() - start;
    // The interpreted run's call bail is part of its result and stands.
    const int ref_bail = g_psx_call_bail;
    // An incomplete trace or an exception makes the run unusable as a reference. The interpreted
    // result stands, and the candidate gains neither a pass nor a mark.
    if (!recorded || saw_exception) {
        ++L.skipped_device;
        psx_icache_shadow_abort();
        leave_shadow();
        return 1;
    }

    // The native replay on a copy of the "before" image.
    CPUState copy = before;
    const Candidate& c = L.cand[size_t(k)];
    const psx_translated_fn fn = c.fn;
    // Owner numbers above 0xFFF are not looked up in the flush table; such a candidate runs with
    // no flush function installed.
    overlay_flush_cycles_fn const flush = c.owner <= 0xFFF ? L.owner_flush[c.owner] : nullptr;
    // Each sandbox opens only if the one before it did, so gte_rep alone tells whether all four
    // are open, and the failure branch closes just those that began, in reverse order.
    const bool ls_rep = ls_shadow_replay_begin() != 0;
    const bool ic_rep = ls_rep && psx_icache_shadow_replay_begin() != 0;
    const bool cyc_rep = ic_rep && psx_cycle_replay_begin(start) != 0;
    const bool gte_rep = cyc_rep && gte_replay_side_effects_begin() != 0;
    Difference diff;
    uint64_t cyc_native = 0;
    int replay_ops = 0, tkind = 0;
    uint32_t tpc = 0, taddr = 0, texp = 0, tact = 0;
    if (!gte_rep) {
        if (cyc_rep) psx_cycle_replay_end();
        if (ic_rep) psx_icache_shadow_replay_end();
        if (ls_rep) ls_shadow_replay_end(&replay_ops, &tkind, &tpc, &taddr, &texp, &tact);
        psx_icache_shadow_abort();
        // A sandbox that would not open counts as a divergence, so the candidate goes to the
        // interpreter without its native code having run.
        diff.kind = DIV_REPLAY;
    } else {
        // The reference run may have left the bail set, which would end the dispatch loop below
        // before its first step.
        g_psx_call_bail = 0;
        // From here until it is reset to -1, an escape or a thread switch is charged to this
        // candidate.
        L.shadow_cand = k;
        void (*const saved_flush)(void) = g_overlay_flush_pending_cycles;
        if (saved_flush) saved_flush();
        g_overlay_flush_pending_cycles = flush;
        g_exec_phase = EXEC_PHASE_NATIVE;
        fn(&copy);
        // Must run before the replay clock is read, or cycles the native code still holds would be
        // missing from cyc_native. The pointer is tested again because an earlier flush may have
        // cleared it.
        if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
        g_overlay_flush_pending_cycles = saved_flush;
        // Native code may hand over to another function instead of returning, so dispatching goes
        // on until the program counter is back at ret, is zero or a bail is raised. XOR leaves the
        // bits that differ and PHYS_MASK ignores those outside the physical address. After 8192
        // dispatches the loop gives up and the state is judged as it stands.
        for (int n = 0; n < MAX_REPLAY_DISPATCHES && !g_psx_call_bail && copy.pc != 0 &&
                        ((copy.pc ^ ret) & PHYS_MASK) != 0;
             ++n) {
            g_exec_phase = EXEC_PHASE_CALL;
            psx_dispatch_call(&copy, copy.pc, ret);
        }
        g_exec_phase = L.saved_phase;
        L.shadow_cand = -1;
        gte_replay_side_effects_end();
        // The end call yields the replay clock's final value; a clock that goes from 1000 to 1040
        // gives 40 cycles.
        cyc_native = psx_cycle_replay_end() - start;
        psx_icache_shadow_replay_end();
        const bool replay_ok = ls_shadow_replay_end(&replay_ops, &tkind, &tpc, &taddr, &texp, &tact) != 0;
        psx_icache_shadow_abort();
        // A load or store that departs from the trace decides the result alone. Register state is
        // not examined then, since it may only follow from that access.
        diff = replay_ok ? first_difference(copy, after, cyc_native, cyc_interp) : Difference{DIV_REPLAY};
    }
    g_debug_current_func_addr = L.saved_func_addr;
    L.irq_call_count = L.saved_irq_calls;
    L.irq_suppressed = L.saved_irq_suppressed;
    // The replay used this flag for itself; the interpreter's value is the one the caller must
    // see.
    g_psx_call_bail = ref_bail;
    // Even a replay whose state matches fails if it asked for a thread switch.
    if (diff.kind == 0 && L.sched_bail) diff.kind = DIV_SCHED_BAIL;

    Candidate& cand = L.cand[size_t(k)];
    if (diff.kind == 0) {
        // Passes stop counting at the limit, and one divergence sets them back to zero.
        if (cand.passes < DIFF_PASS_LIMIT) ++cand.passes;
    } else {
        ++L.divergences;
        cand.passes = 0;
        cand.interp_only = 1;
        // Tested apart from the kind, so the candidate is blacklisted even when another difference
        // was found first. valid_count drops only if the candidate was still valid, which keeps it
        // from being subtracted twice.
        if (L.sched_bail) {
            if (cand.state == CAND_VALID && L.valid_count > 0) --L.valid_count;
            cand.state = CAND_BLACKLISTED;
            loader_log("blacklist shadow scheduler divergence 0x%08X", cand.addr);
        }
        // Only the first divergence keeps its full registers; later ones leave them untouched. If
        // the sandboxes did not open, the native side shows the state before the call.
        if (!L.detail_captured) {
            L.detail_captured = 1;
            L.detail_addr = cand.addr;
            L.detail_native = regs_of(copy);
            L.detail_interp = regs_of(after);
        }
        record_divergence(k, diff, cyc_native, cyc_interp, trace_ops, replay_ops, tkind, tpc, taddr, texp, tact);
    }
    leave_shadow();
    return 1;
}

// ---- native-call ring and hot functions ----

void native_ring_record(uint32_t addr, uint32_t crc, uint64_t* seq_out) {
    Loader& L = g_loader;
    if (L.native_ring.empty()) L.native_ring.assign(NATIVE_RING_SLOTS, NativeRingEntry{});
    // Numbers start at 1 so that 0 can mark an unused slot. Call 1 takes slot 0, and call
    // NATIVE_RING_SLOTS + 1 overwrites it.
    const uint64_t seq = ++L.native_seq;
    NativeRingEntry& e = L.native_ring[size_t((seq - 1) % NATIVE_RING_SLOTS)];
    e = {addr, crc, uint32_t(host_frame_count()), seq, 0};
    *seq_out = seq;
}

void native_ring_returned(uint64_t seq) {
    Loader& L = g_loader;
    if (L.native_ring.empty() || seq == 0) return;
    NativeRingEntry& e = L.native_ring[size_t((seq - 1) % NATIVE_RING_SLOTS)];
    // A long-running call may find its slot taken by a newer one; comparing numbers avoids marking
    // the wrong call. An entry whose call never reports back keeps returned at 0.
    if (e.seq == seq) e.returned = 1;
}

void hot_note(uint32_t addr) {
    Loader& L = g_loader;
    // The shift drops the two bits that are zero in an aligned instruction address. The mask
    // selects a slot only while HOT_SLOTS is a power of two.
    const uint32_t i = ((addr >> 2) * GOLDEN) & (HOT_SLOTS - 1);
    // One address per slot: a different address that lands here evicts the old one and its count.
    // Notes for A, A and then B in the same slot leave B with 1.
    if (L.hot_addr[i] != addr) {
        L.hot_addr[i] = addr;
        L.hot_count[i] = 1;
    } else {
        ++L.hot_count[i];
    }
}

}  // namespace vx_overlay

using namespace vx_overlay;

extern "C" {

int overlay_loader_set_diff_mode(int on) { return g_loader.diff_mode = on ? 1 : 0; }

void overlay_loader_get_shadow_summary(uint64_t* comparisons, uint64_t* divergences, uint32_t* detail_addr) {
    const Loader& L = g_loader;
    if (comparisons) *comparisons = L.shadow_calls;
    if (divergences) *divergences = L.divergences;
    // Reports 0 until a first divergence has been captured.
    if (detail_addr) *detail_addr = L.detail_captured ? L.detail_addr : 0;
}

void overlay_loader_shadow_escape_fixup(uint64_t epoch, uint32_t) {
    // Done before the cleanup, so cycles held by an interrupted replay are delivered while its
    // replay clock is still active.
    flush_pending_cycles();
    // An escape point armed before the comparison began (an epoch not above the comparison's) lies
    // outside it: the comparison is left for good.
    if (g_loader.in_shadow && g_loader.shadow_epoch >= epoch) shadow_escape_cleanup();
}

void overlay_loader_shadow_scheduler_escape_fixup(void) {
    flush_pending_cycles();
    Loader& L = g_loader;
    // No epoch test here: a return to the scheduler's top level abandons any comparison in
    // progress.
    if (L.in_shadow) shadow_escape_cleanup();
    // The scheduler regained control at its top level: no native function is on the host stack.
    L.active_depth = 0;
    L.in_progress = 0;
}

int overlay_loader_shadow_native_thread_switch_bail(void) {
    Loader& L = g_loader;
    // During the interpreted run shadow_cand is -1, so a thread switch there is left to the caller
    // and only one inside the native replay is refused.
    if (!L.in_shadow || L.shadow_cand < 0) return 0;
    L.sched_bail = 1;
    // The bail ends the replay's dispatch loop; sched_bail then makes run_shadow_diff blacklist
    // the candidate.
    g_psx_call_bail = 1;
    return 1;
}

int overlay_loader_dump_shadow(char* buf, size_t size) {
    const Loader& L = g_loader;
    Json j{buf, size};
    j.add("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,\"interior_gated\":%llu,"
          "\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,\"records\":[",
          L.diff_mode, (unsigned long long)L.shadow_calls, (unsigned long long)L.divergences,
          (unsigned long long)L.skipped_device, (unsigned long long)L.interior_gated, L.in_shadow, L.native_exec,
          L.escapes, L.escapes_native);
    for (size_t i = 0; i < L.records.size() && j.room(200); ++i) {
        const Divergence& r = L.records[i];
        // The ram_ fields are constants, -1 and zeros. A memory mismatch shows in the trace_
        // fields instead.
        j.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
              "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\",\"ram_interp\":"
              "\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,\"replay_ops\":%u,\"trace_kind\":"
              "%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\",\"trace_expected\":\"0x%08X\",\"trace_actual\":"
              "\"0x%08X\"}",
              i ? "," : "", (unsigned long long)r.seq, r.addr, r.kind, r.index, r.reg, r.v_native, r.v_interp, r.hi,
              r.lo, -1LL, 0u, 0u, (unsigned long long)r.cycle_native, (unsigned long long)r.cycle_interp, r.trace_ops,
              r.replay_ops, r.trace_kind, r.trace_pc, r.trace_addr, r.trace_expected, r.trace_actual);
    }
    j.add("]}");
    return j.result();
}

int overlay_loader_dump_shadow_detail(char* buf, size_t size) {
    const Loader& L = g_loader;
    Json j{buf, size};
    j.add("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", L.detail_captured, L.detail_addr);
    const psx_reg_snapshot &n = L.detail_native, &i = L.detail_interp;
    bool first = true;
    for (int r = 0; r < 32; ++r) {
        // Only registers that differ are listed, whereas HI and LO are always printed.
        if (n.gpr[r] == i.gpr[r]) continue;
        j.add("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", first ? "" : ",", r,
              kRegNames[r], n.gpr[r], i.gpr[r]);
        first = false;
    }
    j.add("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
          n.hi, i.hi, n.lo, i.lo);
    return j.result();
}

int overlay_loader_dump_native_ring(char* buf, size_t size) {
    const Loader& L = g_loader;
    Json j{buf, size};
    j.add("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
          L.native_exec, (unsigned long long)L.calls_total, (unsigned long long)L.would_run, L.in_progress);
    if (!L.native_ring.empty()) {
        for (int n = 0; n < NATIVE_RING_SLOTS && j.room(140); ++n) {
            // Lists the newest call first. With native_seq at 3 the loop shows calls 3, 2 and 1,
            // then stops at n = 3 before the subtraction below could wrap around.
            if (L.native_seq < uint64_t(n) + 1) break;
            const NativeRingEntry& e = L.native_ring[size_t((L.native_seq - 1 - uint64_t(n)) % NATIVE_RING_SLOTS)];
            if (e.seq == 0) break;
            j.add("%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}", n ? "," : "",
                  e.addr, e.crc, e.frame, (unsigned long long)e.seq, e.returned);
        }
    }
    j.add("]}");
    return j.result();
}

int overlay_loader_dump_candidates(char* buf, size_t size) { return dump_candidate_list(buf, size, nullptr); }

int overlay_loader_dump_candidates_at(uint32_t addr, char* buf, size_t size) {
    // Candidates are keyed by physical address, so the mask lets the caller pass a segment address
    // as well.
    const uint32_t phys = addr & PHYS_MASK;
    return dump_candidate_list(buf, size, &phys);
}

int overlay_loader_dump_lazy_at(uint32_t addr, char* buf, size_t size) {
    const Loader& L = g_loader;
    const uint32_t phys = addr & PHYS_MASK;
    Json j{buf, size};
    j.add("{\"recovered_region\":\"0x%08X\",\"entries\":[", region_base_of(phys));
    bool first = true;
    for (size_t li = 0; li < L.lazy.size() && j.room(320); ++li) {
        const LazyEntry& l = L.lazy[li];
        if ((l.e.addr & PHYS_MASK) != phys) continue;
        const CacheEntry& c = L.cache[size_t(l.cache_idx)];
        const size_t slash = c.path.rfind('/');
        const char* file = c.path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
        const uint32_t live = ranges_crc(l.e.start, l.e.len, l.e.nranges);
        bool inside = false;
        // An entry point need not lie inside its own checksummed ranges; "contains" reports
        // whether it does.
        for (int r = 0; r < l.e.nranges && !inside; ++r) {
            const uint32_t s = l.e.start[r] & PHYS_MASK;
            inside = phys >= s && phys - s < l.e.len[r];
        }
        j.add("%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,\"indexed\":%d,\"loaded\":%d,"
              "\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%d}",
              first ? "" : ",", int(li), l.cache_idx, c.region, file, c.funcs, c.indexed, path_loaded(c.path.c_str()),
              l.e.crc, live, live == l.e.crc ? 1 : 0, inside ? 1 : 0);
        first = false;
    }
    j.add("]}");
    return j.result();
}

// ---- fingerprints ----

int overlay_fp_enabled(void) {
    static int s_on = -1;
    // The switch is read once and remembered, so changing it later has no effect in a running
    // process.
    if (s_on < 0) s_on = psx_switch_on("PSX_OVERLAY_FP_LOG", 0);
    return s_on;
}

void overlay_regs_snap(psx_reg_snapshot* snap, const CPUState* ctx) {
    std::memcpy(snap->gpr, ctx->gpr, sizeof snap->gpr);
    snap->hi = ctx->hi;
    snap->lo = ctx->lo;
}

uint32_t overlay_regs_crc(const psx_reg_snapshot* snap) {
    // r1..r31, HI and LO: 33 consecutive words of the snapshot.
    static_assert(offsetof(psx_reg_snapshot, hi) == 32 * 4 && offsetof(psx_reg_snapshot, lo) == 33 * 4);
    // Starts at r1 because r0 holds no information: 31 registers plus HI and LO make 33 words, or
    // 132 bytes.
    return crc32_compute(&snap->gpr[1], 33 * sizeof(uint32_t));
}

uint32_t overlay_fp_log(uint32_t pc, const psx_reg_snapshot* snap, const CPUState* ctx, int native) {
    Loader& L = g_loader;
    if (L.fp_ring.empty()) L.fp_ring.resize(FP_RING_SLOTS);
    const psx_reg_snapshot out = regs_of(*ctx);
    // Numbering starts at 0 here, unlike the native-call ring, so the next number maps directly to
    // a slot and fp_seq equals the records written so far.
    FpRecord& r = L.fp_ring[size_t(L.fp_seq % FP_RING_SLOTS)];
    r.seq = L.fp_seq++;
    r.cycle = psx_get_cycle_count();
    r.addr = pc;
    r.crc_in = snap ? overlay_regs_crc(snap) : 0;
    r.crc_out = overlay_regs_crc(&out);
    r.native = native;
    // Without an entry snapshot the input registers and their checksum are zero, so old data from
    // the reused slot cannot show through.
    if (snap) std::memcpy(r.in, snap, sizeof r.in);
    else std::memset(r.in, 0, sizeof r.in);
    std::memcpy(r.out, &out, sizeof r.out);
    return r.crc_out;
}

uint32_t overlay_loader_write_fp_file(vx::platform::FileTarget target) {
    const Loader& L = g_loader;
    vx::platform::AtomicFile f;
    if (!f.open(target)) return UINT32_MAX;
    // Before the ring has wrapped only fp_seq records exist, and this also keeps an empty ring
    // from being indexed.
    const uint64_t n = std::min<uint64_t>(L.fp_seq, FP_RING_SLOTS);
    // One register list takes 441 characters, 12 for the first word and 13 for each of the other
    // 33. Two lists use 882 of these 1024 bytes, so a new field needs a larger buffer.
    char line[1024];
    bool ok = f.write("[", 1);
    for (uint64_t i = 0; i < n && ok; ++i) {
        // Goes from oldest to newest: with fp_seq five past FP_RING_SLOTS, the first record
        // written is number 5.
        const FpRecord& r = L.fp_ring[size_t((L.fp_seq - n + i) % FP_RING_SLOTS)];
        Json j{line, sizeof line};
        j.add("%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\",\"native\":%d,"
              "\"in_regs\":[",
              i ? ",\n" : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.addr, r.crc_in, r.crc_out,
              r.native);
        for (int w = 0; w < 34; ++w) j.add("%s\"0x%08X\"", w ? "," : "", r.in[w]);
        j.add("],\"out_regs\":[");
        for (int w = 0; w < 34; ++w) j.add("%s\"0x%08X\"", w ? "," : "", r.out[w]);
        j.add("]}");
        ok = f.write(line, std::min(j.len, sizeof line - 1));
    }
    ok = ok && f.write("]\n", 2) && f.commit();
    // UINT32_MAX marks failure because 0 is a valid result, a file with an empty array.
    return ok ? uint32_t(n) : UINT32_MAX;
}

void overlay_loader_take_hot_native(uint32_t* addr, uint32_t* count) {
    Loader& L = g_loader;
    int best = -1;
    for (int i = 0; i < HOT_SLOTS; ++i)
        if (L.hot_count[i] && (best < 0 || L.hot_count[i] > L.hot_count[best])) best = i;
    if (addr) *addr = best >= 0 ? L.hot_addr[best] : 0;
    if (count) *count = best >= 0 ? L.hot_count[best] : 0;
    // Only the counts are cleared. The addresses stay, so the next note for the same address goes
    // on from 0 to 1.
    std::fill(std::begin(L.hot_count), std::end(L.hot_count), 0u);
}

void overlay_loader_cps_probe_set(uint32_t addr) {
    Loader& L = g_loader;
    L.probe_addr = addr & PHYS_MASK;
    L.probe_hits = 0;
    L.probe_found_addr = 0;
    // The negative values mean nothing has been recorded since the probe was set; -2 keeps an
    // untouched index distinct from -1.
    L.probe_index = -2;
    L.probe_nranges = 0;
    L.probe_match = -1;
    L.probe_outcome = -1;
    L.probe_in_range = 0;
}

void overlay_loader_cps_probe_get(uint32_t* addr, uint64_t* hits, uint32_t* found_addr, int* index, int* nranges,
                                  int* match, int* outcome, int* in_range) {
    const Loader& L = g_loader;
    if (addr) *addr = L.probe_addr;
    if (hits) *hits = L.probe_hits;
    if (found_addr) *found_addr = L.probe_found_addr;
    if (index) *index = L.probe_index;
    if (nranges) *nranges = L.probe_nranges;
    if (match) *match = L.probe_match;
    if (outcome) *outcome = L.probe_outcome;
    if (in_range) *in_range = L.probe_in_range;
}
}
