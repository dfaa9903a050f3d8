// The parity trace: an opt-in recorder of guest thread switching and of writes to a few watched
// words, for finding where two runs diverge. Its rings are allocated when first armed, and it can
// freeze itself at a chosen target so that the history leading up to it stays in the ring.
#include "diagnostics/parity_trace.h"

#include <cstring>

#include "core/psx_cycles.h"
#include "core/store_observers.h"
#include "diagnostics/ring_util.h"
#include "core/host_state.h"

namespace {

constexpr uint64_t kSize = 131072;
constexpr int kWatchMax = 6;

// Both rings are null until the trace is armed, which is why a reset tests them before clearing.
parity_rec* s_ring = nullptr;   // dispatches and thread events
parity_rec* s_rring = nullptr;  // reads of watched words
int s_armed = 0;
int s_frozen = 0;
uint64_t s_seq = 0;
uint64_t s_rseq = 0;
uint32_t s_watched_tcb = 0;
uint32_t s_trigger = 0;
uint32_t s_epc_off = 0x88;
uint32_t s_state_off = 0;
int s_watch_count = 0;
uint32_t s_watch[kWatchMax] = {};
// Last write to each watched word.
uint32_t s_wpc[kWatchMax], s_wframe[kWatchMax], s_wtcb[kWatchMax];
uint64_t s_wcycle[kWatchMax];
// Writes arrive without a CPU context to read guest memory through, so they are credited to the
// current TCB seen by the latest parity_trace_record() call.
uint32_t s_last_current_tcb = 0;

// The slot of record `seq`, cleared and stamped with the frame and cycle now.
parity_rec& new_record(parity_rec* ring, uint64_t seq, uint32_t kind) {
    parity_rec& r = ring[seq % kSize];
    // Clearing first means fields the caller leaves alone read as 0 instead of showing the record
    // that held this slot 131,072 records ago.
    r = {};
    r.seq = seq;
    r.frame = uint32_t(host_frame_count());
    r.kind = kind;
    r.cycle = psx_get_cycle_count();
    return r;
}

void clear_last_writes() {
    std::memset(s_wpc, 0, sizeof(s_wpc));
    std::memset(s_wframe, 0, sizeof(s_wframe));
    std::memset(s_wtcb, 0, sizeof(s_wtcb));
    std::memset(s_wcycle, 0, sizeof(s_wcycle));
}

// Watched slot i's four bytes overlap [lo, lo + len).
bool watch_overlaps(int i, uint32_t lo, uint32_t len) {
    // Address 0 marks an unused slot, so guest word 0 cannot be watched.
    if (i >= s_watch_count || s_watch[i] == 0) return false;
    const uint64_t w = s_watch[i] & 0x1FFFFFFFu;
    // Compares physical addresses, so a mirror matches too. A watch on 0x80001000 covers 0x1000 to
    // 0x1003: a byte store at 0x1003 hits, one at 0x1004 does not. The sums are 64-bit so that
    // they cannot wrap.
    return w < uint64_t(lo) + len && uint64_t(lo) < w + 4;
}

void copy_last_write(parity_rec& r, int i) {
    r.wwpc[i] = s_wpc[i];
    r.wwcy[i] = s_wcycle[i];
    r.wwf[i] = s_wframe[i];
    r.wwt[i] = s_wtcb[i];
}

}  // namespace

extern "C" {

int g_parity_trace_armed = 0;

void parity_trace_config(uint32_t watched_tcb, uint32_t trigger, uint32_t epc_off, uint32_t state_off,
                         const uint32_t* watch, int count) {
    s_watched_tcb = watched_tcb;
    s_trigger = trigger;
    s_epc_off = epc_off;
    s_state_off = state_off;
    s_watch_count = count < 0 ? 0 : count > kWatchMax ? kWatchMax : count;
    // Slots past the count are zeroed. With a null list every slot is 0, so nothing matches
    // whatever the count says.
    for (int i = 0; i < kWatchMax; ++i) s_watch[i] = (watch && i < s_watch_count) ? watch[i] : 0;
    clear_last_writes();
    // Read records name their word only by slot number, which now refers to the new list. Dispatch
    // records and the frozen state are left as they are.
    s_rseq = 0;
}

int parity_trace_arm(int flag) {
    // The rings are needed only for arming. If either allocation fails, the trace ends up disarmed
    // even if it was armed before.
    if (flag && !(vx::debug::ring_alloc(s_ring, kSize, "parity trace") &&
                  vx::debug::ring_alloc(s_rring, kSize, "parity read trace"))) {
        s_armed = 0;
        g_parity_trace_armed = 0;
        psx_store_observer_set(PSX_STORE_OBS_PARITY_TRACE, false);
        return 0;
    }
    s_armed = flag ? 1 : 0;
    g_parity_trace_armed = s_armed;
    // The private flag, the flag the bus tests and the store observer change together; if they
    // differed, writes would be missed or delivered for nothing.
    psx_store_observer_set(PSX_STORE_OBS_PARITY_TRACE, s_armed != 0);
    return 1;
}

void parity_trace_reset(void) {
    if (s_ring) std::memset(s_ring, 0, kSize * sizeof(parity_rec));
    if (s_rring) std::memset(s_rring, 0, kSize * sizeof(parity_rec));
    s_seq = 0;
    s_rseq = 0;
    // Only a reset lifts a freeze; arming again does not. The armed state and the configuration
    // are kept.
    s_frozen = 0;
    clear_last_writes();
    s_last_current_tcb = 0;
}

int parity_trace_is_armed(void) { return s_armed; }
int parity_trace_is_frozen(void) { return s_frozen; }
uint64_t parity_trace_total(void) { return s_seq; }
uint64_t parity_trace_reads_total(void) { return s_rseq; }

const char* parity_kind_str(uint32_t kind) {
    static const char* const kNames[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    return kind <= PARITY_TRIGGER ? kNames[kind] : "?";
}

void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target, parity_reader_fn read,
                         CPUState* ctx) {
    if (!s_armed || s_frozen || !read) return;
    const uint32_t cur_ptr = read(ctx, 0x108);
    const uint32_t cur_tcb = cur_ptr ? read(ctx, cur_ptr) : 0;
    // Stored before the thread filter, so that writes made while another thread runs are still
    // credited to that thread.
    s_last_current_tcb = cur_tcb;
    if (s_watched_tcb && cur_tcb != s_watched_tcb) return;

    parity_rec& r = new_record(s_ring, s_seq, uint32_t(kind));
    r.cur_tcb = cur_tcb;
    r.pc = pc;
    r.ra = ra;
    r.sp = sp;
    r.target = target;
    // Without a watched TCB, epc and state keep the 0 from new_record().
    if (s_watched_tcb) {
        r.epc = read(ctx, s_watched_tcb + s_epc_off);
        r.state = read(ctx, s_watched_tcb + s_state_off);
    }
    for (int i = 0; i < kWatchMax; ++i) {
        r.w[i] = (i < s_watch_count && s_watch[i]) ? read(ctx, s_watch[i]) : 0;
        copy_last_write(r, i);
    }
    ++s_seq;
    // The history leading up to the trigger stays in the ring until a reset.
    if (s_trigger && target == s_trigger) {
        s_frozen = 1;
        r.kind = PARITY_TRIGGER;
    }
}

void parity_trace_note_write(uint32_t addr, uint32_t size, uint32_t pc) {
    if (!s_armed || s_frozen || s_watch_count == 0) return;
    const uint32_t lo = addr & 0x1FFFFFFFu;
    const uint32_t len = size ? size : 1;
    for (int i = 0; i < s_watch_count; ++i) {
        if (!watch_overlaps(i, lo, len)) continue;
        // No early exit here: one store can overlap several watched words, and each gets its own
        // last-write entry.
        s_wpc[i] = pc;
        s_wcycle[i] = psx_get_cycle_count();
        s_wframe[i] = uint32_t(host_frame_count());
        s_wtcb[i] = s_last_current_tcb;
    }
}

void parity_trace_note_read(uint32_t addr, uint32_t pc, uint32_t value) {
    if (!s_armed || s_frozen || s_watch_count == 0) return;
    const uint32_t lo = addr & 0x1FFFFFFFu;
    int slot = 0;
    while (slot < s_watch_count && !watch_overlaps(slot, lo, 4)) ++slot;
    if (slot == s_watch_count) return;
    // Read records reuse the dispatch layout: pc holds the value read, epc the address as passed
    // in, and target the reading instruction's PC, which also sits in w at the matching slot. Only
    // the first matching slot is noted, and a read counts as four bytes wide.
    parity_rec& r = new_record(s_rring, s_rseq, PARITY_DISPATCH);
    r.pc = value;
    r.epc = addr;
    r.target = pc;
    r.w[slot] = pc;
    copy_last_write(r, slot);
    ++s_rseq;
}

int parity_trace_get(parity_rec* out, int cap) { return vx::debug::ring_copy_newest(s_ring, kSize, s_seq, out, cap); }
int parity_trace_reads_get(parity_rec* out, int cap) {
    return vx::debug::ring_copy_newest(s_rring, kSize, s_rseq, out, cap);
}
}
