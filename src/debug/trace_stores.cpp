// The debug server's trace stores (trace_stores.h): allocation at server start-up, the resets the
// clear commands share, the recorders, and the range-list parser.
//
// A clear zeroes only the slots written since the previous clear: writing starts at slot 0 after
// every clear, so no other slot can hold anything, and the untouched pages of a ring of hundreds
// of megabytes stay untouched. The ring itself is never freed while the server runs, because the
// freeze watchdog may be reading it from its own thread.
#include "debug/trace_stores.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/fntrace.h"
#include "core/psx_switch.h"
#include "diagnostics/freeze_traces.h"
#include "debug/cmd_util.h"
#include "diagnostics/ring_util.h"

namespace vx::debug {

namespace {

// Drops the top three address bits, so the guest's mirrored segments compare equal: 0x80079EB0 and
// 0xA0079EB0 both become 0x79EB0.
constexpr uint32_t k_phys_mask = 0x1FFFFFFF;

// Every field starts at zero except the upper filter bound, so the filter admits the address range
// below 0xFFFFFFFF even before trace_stores_start has run.
TraceStores s_stores = [] {
    TraceStores s = {};
    s.fn_filter_hi = 0xFFFFFFFFu;
    return s;
}();

// The write trace's watched variables at start-up (physical, lo included, hi excluded): the
// game's card-manager, event and task state the write trace was made to watch.
constexpr AddrRange k_default_wtrace_ranges[] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04},   {0xE044, 0xE054},   {0x66940, 0x66954}, {0x1B6810, 0x1B6830},
    {0x7514, 0x7518},     {0x7528, 0x7530},     {0x755A, 0x755C},   {0x7520, 0x7524},   {0x74A4, 0x74A8},
    {0x75C0, 0x75C8},     {0x74B8, 0x74C0},     {0x72F0, 0x72F4},   {0xB9D0, 0xB9F0},   {0x66BC0, 0x66BD0},
    {0x97420, 0x97430},   {0xB4E2C, 0xB4E40},   {0xB4E50, 0xB4E68}, {0xB4ECC, 0xB4ED4}, {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270},
};
// Stops the build when a range is added or removed without the number being changed too, a
// reminder that the list is copied into an array held in the stores.
static_assert(sizeof k_default_wtrace_ranges / sizeof k_default_wtrace_ranges[0] == 22);

// The read trace's default ranges: the CD-ROM registers and I_STAT/I_MASK.
constexpr AddrRange k_default_rtrace_ranges[] = {{0x1F801800, 0x1F801804}, {0x1F801070, 0x1F801078}};

// Takes the written count separately from the ring's own number because the boot trace keeps a
// stored count of its own. The counters are reset even when the ring has no memory.
template <class T> void zero_written(SeqRing<T>& r, uint64_t capacity, uint64_t written) {
    if (r.rec) std::memset(static_cast<void*>(r.rec), 0, size_t(kept_of(written, capacity)) * sizeof(T));
    r.seq = 0;
    r.head = 0;
}

template <class T> void zero_ring(SeqRing<T>& r, uint64_t capacity) { zero_written(r, capacity, r.seq); }

// Stamps the record with its number and stores it in its slot.
template <class T> bool push(SeqRing<T>& r, uint64_t capacity, T rec, const char* what) {
    // Allocates on first use, so rings that trace_stores_start does not set up cost nothing until
    // something is recorded. On failure the record is lost and the number does not advance.
    if (!ring_alloc(r.rec, capacity, what)) return false;
    rec.seq = r.seq;
    // With a capacity of 8, record 10 goes to slot 2 over record 2; afterwards seq is 11 and head
    // is 3, the slot the next record will take.
    r.rec[r.seq % capacity] = rec;
    ++r.seq;
    r.head = uint32_t(r.seq % capacity);
    return true;
}

// Hands out the ring pointers by value but the counters by address. Counters therefore stay
// current by themselves, while a ring allocated later must be published again.
void publish() {
    TraceStores& s = s_stores;
    freeze_traces_publish_wtrace(s.wtrace.rec, &s.wtrace.seq, &s.wtrace.head);
    freeze_traces_publish_wtrace_all(s.wtrace_all.rec, &s.wtrace_all.seq, &s.wtrace_all.head);
    freeze_traces_publish_thread_trace(s.thread.rec, &s.thread.seq);
    freeze_traces_publish_restore_trace(s.restore.rec, &s.restore.seq);
    freeze_traces_publish_fn_entry(s.fn_entry.rec, &s.fn_entry.seq);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

void skip_blanks(const char*& p) {
    while (is_blank(*p)) ++p;
}

// One unsigned 32-bit number with automatic base at p, blanks before it skipped.
bool parse_number(const char*& p, uint32_t* out) {
    skip_blanks(p);
    // strtoull would accept a minus sign and wrap the value around, so the first character has to
    // be a digit.
    if (*p < '0' || *p > '9') return false;  // also refuses a sign
    errno = 0;
    char* end = nullptr;
    // Base 0 follows the C prefixes: "0x10" is 16, "10" is 10 and "010" is 8.
    const unsigned long long v = std::strtoull(p, &end, 0);
    if (end == p || errno == ERANGE || v > 0xFFFFFFFFull) return false;
    p = end;
    *out = uint32_t(v);
    return true;
}

// PSX_FN_FILTER: "lo<sep>hi" with one of ":;,-" between, blanks or tabs around it.
void read_fn_filter() {
    const char* text = psx_switch_text("PSX_FN_FILTER");
    if (!text || !*text) return;
    char* end = nullptr;
    const unsigned long long lo = std::strtoull(text, &end, 0);
    if (end == text) return;
    const char* p = end;
    while (*p == ' ' || *p == '\t') ++p;
    // strchr also matches the terminating zero of its own set, so the end of the text needs the
    // second test.
    if (!std::strchr(":;,-", *p) || !*p) return;
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
    const unsigned long long hi = std::strtoull(p, &end, 0);
    if (end == p || lo >= hi) return;
    s_stores.fn_filter_lo = uint32_t(lo);
    s_stores.fn_filter_hi = uint32_t(hi);
    // A valid filter also turns function tracing on, so a run can be traced from its start without
    // a command.
    s_stores.fn_trace_active = 1;
}

}  // namespace

TraceStores& trace_stores() { return s_stores; }

void clear_thread_trace() { zero_ring(s_stores.thread, k_thread_trace_capacity); }
void clear_restore_trace() { zero_ring(s_stores.restore, k_restore_trace_capacity); }
void clear_sreg_trace() {
    zero_ring(s_stores.sreg, k_sreg_capacity);
    // Not covered by the ring's reset, because it is kept outside the ring.
    std::memset(s_stores.sreg_last, 0, sizeof s_stores.sreg_last);
}
void clear_probe_trace() { zero_ring(s_stores.probe, k_probe_capacity); }
void clear_wtrace() { zero_ring(s_stores.wtrace, k_wtrace_capacity); }
void clear_wtrace_boot() {
    // The stored count marks the used slots here, because the sequence number keeps rising after
    // the store is full.
    zero_written(s_stores.wtrace_boot, k_wtrace_boot_capacity, s_stores.wtrace_boot_count);
    s_stores.wtrace_boot_count = 0;
}
void clear_wtrace_all() { zero_ring(s_stores.wtrace_all, k_wtrace_all_capacity); }
void clear_wtrace_trans() { zero_ring(s_stores.wtrace_trans, k_wtrace_trans_capacity); }
void clear_call_focus() { zero_ring(s_stores.call_focus, k_call_focus_capacity); }
void clear_fn_rings() {
    // Filter and active flag are left out on purpose of a clear; trace_stores_start sets them
    // itself.
    TraceStores& s = s_stores;
    zero_ring(s.fn_entry, k_fn_entry_capacity);
    zero_ring(s.fn_exit, k_fn_exit_capacity);
    s.fn_stack_top = 0;
    s.fn_unmatched_returns = s.fn_stack_overflows = s.fn_tail_calls = 0;
    s.fn_direct_seen = s.fn_direct_no_cpu = s.fn_direct_filtered = 0;
}
void clear_mmio_trace() { zero_ring(s_stores.mmio, k_mmio_capacity); }
void clear_gp1_trace() { zero_ring(s_stores.gp1, k_gp1_capacity); }
void clear_rtrace() { zero_ring(s_stores.rtrace, k_rtrace_capacity); }
void clear_card_mgr_trace() { zero_ring(s_stores.card_mgr, k_card_mgr_capacity); }
void clear_sio_ctrl_trace() { zero_ring(s_stores.sio_ctrl, k_sio_ctrl_capacity); }

// Allocates first, then clears, then sets the defaults, and publishes last so that the watchdog
// gets the final ring pointers. The thread, restore, saved-register, probe, card-manager and SIO
// control rings are not allocated here; their first record does that. A failed allocation does not
// stop the start, since push asks for the memory again.
void trace_stores_start() {
    TraceStores& s = s_stores;
    ring_alloc(s.wtrace.rec, k_wtrace_capacity, "write-trace");
    ring_alloc(s.wtrace_boot.rec, k_wtrace_boot_capacity, "boot write-trace");
    ring_alloc(s.wtrace_all.rec, k_wtrace_all_capacity, "all-writes");
    ring_alloc(s.wtrace_trans.rec, k_wtrace_trans_capacity, "transition write-trace");
    ring_alloc(s.fn_entry.rec, k_fn_entry_capacity, "function-entry");
    ring_alloc(s.fn_exit.rec, k_fn_exit_capacity, "function-exit");
    ring_alloc(s.call_focus.rec, k_call_focus_capacity, "call-focus");
    ring_alloc(s.evcb.rec, k_evcb_capacity, "event-block snapshot");
    ring_alloc(s.mmio.rec, k_mmio_capacity, "I/O write-trace");
    ring_alloc(s.gp1.rec, k_gp1_capacity, "GP1 trace");
    ring_alloc(s.rtrace.rec, k_rtrace_capacity, "I/O read-trace");

    // On a second start the rings may hold records of the previous run, so they are emptied here
    // as well.
    clear_wtrace();
    clear_wtrace_boot();
    s.wtrace_boot.seq = 0;
    clear_wtrace_all();
    clear_wtrace_trans();
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    clear_fn_rings();
    s.fn_filter_lo = 0;
    s.fn_filter_hi = 0xFFFFFFFFu;
    s.fn_trace_active = 0;
    clear_call_focus();
    zero_ring(s.evcb, k_evcb_capacity);
    s.evcb_entry_count = s.evcb_exit_count = s.evcb_unwound_count = 0;
    s.evcb_pending_active = 0;
    clear_mmio_trace();
    clear_gp1_trace();
    clear_rtrace();

    // Must come after the filter defaults above, which would otherwise overwrite the range and the
    // active flag taken from the environment.
    read_fn_filter();
    std::memcpy(s.wtrace_ranges, k_default_wtrace_ranges, sizeof k_default_wtrace_ranges);
    // The count decides which entries are in force, so ranges left in the array beyond it from an
    // earlier run have no effect.
    s.wtrace_range_count = int(sizeof k_default_wtrace_ranges / sizeof k_default_wtrace_ranges[0]);
    s.wtrace_boot_range_count = 1;
    s.wtrace_trans_range_count = 1;
    std::memcpy(s.rtrace_ranges, k_default_rtrace_ranges, sizeof k_default_rtrace_ranges);
    s.rtrace_range_count = 2;
    std::memset(s.watchpoints, 0, sizeof s.watchpoints);
    publish();
}

// This ring may be allocated by the push itself. The watchdog was then given a null pointer at
// start-up, so the first successful record publishes the new one; later records skip that step.
bool record_thread(thread_trace_entry r) {
    const bool had = s_stores.thread.rec;
    const bool ok = push(s_stores.thread, k_thread_trace_capacity, r, "thread-trace");
    if (!had && ok) publish();
    return ok;
}
bool record_restore(restore_trace_entry r) {
    const bool had = s_stores.restore.rec;
    const bool ok = push(s_stores.restore, k_restore_trace_capacity, r, "context-restore");
    if (!had && ok) publish();
    return ok;
}
// Not among the rings handed to the watchdog, so its late allocation needs no publishing.
bool record_sreg(sreg_trace_entry r) { return push(s_stores.sreg, k_sreg_capacity, r, "saved-register"); }
bool record_probe(probe_trace_entry r) { return push(s_stores.probe, k_probe_capacity, r, "probe"); }
bool record_wtrace(wtrace_entry r) { return push(s_stores.wtrace, k_wtrace_capacity, r, "write-trace"); }
// Keeps the beginning of the run instead of the newest records. A write that finds the store full
// still takes a number and returns true; false means only that there is no memory.
bool record_wtrace_boot(wtrace_entry r) {
    TraceStores& s = s_stores;
    if (!ring_alloc(s.wtrace_boot.rec, k_wtrace_boot_capacity, "boot write-trace")) return false;
    // Numbered before the capacity test, so the sequence number tells how many writes were seen
    // and its distance from the stored count how many were not kept.
    r.seq = s.wtrace_boot.seq++;
    if (s.wtrace_boot_count >= k_wtrace_boot_capacity) return true;
    s.wtrace_boot.rec[s.wtrace_boot_count++] = r;
    return true;
}
bool record_wtrace_all(wtrace_all_entry r) {
    return push(s_stores.wtrace_all, k_wtrace_all_capacity, r, "all-writes");
}
bool record_wtrace_trans(wtrace_trans_entry r) {
    return push(s_stores.wtrace_trans, k_wtrace_trans_capacity, r, "transition write-trace");
}
bool record_call_focus(call_focus_entry r) {
    return push(s_stores.call_focus, k_call_focus_capacity, r, "call-focus");
}
bool record_fn_entry(fn_entry_record r) { return push(s_stores.fn_entry, k_fn_entry_capacity, r, "function-entry"); }
bool record_fn_exit(fn_exit_record r) { return push(s_stores.fn_exit, k_fn_exit_capacity, r, "function-exit"); }
bool record_evcb(evcb_snapshot r) {
    TraceStores& s = s_stores;
    if (!push(s.evcb, k_evcb_capacity, r, "event-block snapshot")) return false;
    // Reached only after the snapshot was stored, so a failed allocation does not inflate either
    // count.
    ++(r.tag == 0 ? s.evcb_entry_count : s.evcb_exit_count);
    return true;
}
bool record_mmio(mmio_trace_entry r) { return push(s_stores.mmio, k_mmio_capacity, r, "I/O write-trace"); }
bool record_gp1(mmio_trace_entry r) { return push(s_stores.gp1, k_gp1_capacity, r, "GP1 trace"); }
bool record_rtrace(mmio_trace_entry r) { return push(s_stores.rtrace, k_rtrace_capacity, r, "I/O read-trace"); }
bool record_card_mgr(card_mgr_entry r) { return push(s_stores.card_mgr, k_card_mgr_capacity, r, "card-manager"); }
bool record_sio_ctrl(sio_ctrl_reg_entry r) {
    return push(s_stores.sio_ctrl, k_sio_ctrl_capacity, r, "SIO control-register");
}

}  // namespace vx::debug

// Parses "lo,hi;lo,hi" into physical ranges and returns their number, -1 for malformed text or -2
// when they do not fit. "0x80079EB0,0x80079EC0; 0x7514,0x7518" gives {0x79EB0, 0x79EC0} and
// {0x7514, 0x7518} and returns 2. On a negative result out may already hold the ranges before the
// bad one, so the caller must not use it.
extern "C" int psx_debug_parse_trace_ranges(const char* text, vx::debug::AddrRange* out, int capacity) {
    using namespace vx::debug;
    if (!text || !out || capacity < 0) return -1;
    const char* p = text;
    skip_blanks(p);
    // Empty or blank text is a valid list of no ranges, not an error.
    if (!*p) return 0;
    // The step ++p passes over the semicolon that ended the previous range. A number must follow,
    // so a trailing semicolon makes the whole text malformed.
    for (int n = 0;; ++p) {
        uint32_t lo = 0, hi = 0;
        if (!parse_number(p, &lo)) return -1;
        skip_blanks(p);
        if (*p != ',') return -1;
        ++p;
        if (!parse_number(p, &hi)) return -1;
        lo &= k_phys_mask;
        hi &= k_phys_mask;
        // Compared after masking, so a range across a segment end is refused:
        // 0x9FFFFFFF,0xA0000000 becomes 0x1FFFFFFF,0. Equal bounds are refused too, since hi is
        // excluded and the range would be empty.
        if (lo >= hi) return -1;
        // Tested once the range itself has proved valid, and before the write, so out is never
        // written past capacity. With a capacity of 0, valid ranges can still be told from
        // malformed text.
        if (n >= capacity) return -2;
        out[n++] = {lo, hi};
        skip_blanks(p);
        if (!*p) return n;
        if (*p != ';') return -1;
    }
}
