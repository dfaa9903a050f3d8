// The debug server's own trace stores: rings of records that only its commands read (thread and
// context-restore traces, saved registers, probes, write traces, call focus, function entry and
// exit, event-control-block snapshots, I/O register traces, the card-manager and SIO
// control-register traces) with the range tables, watchpoints and filters that steer them.
//
// Ring record n lives in slot n mod the capacity and `seq` counts records ever written; the
// head-indexed rings also keep the next slot. The large rings are allocated, zero-filled, when the
// server starts (trace_stores_start); before that their pointer is null and the commands that
// need one answer "... not initialized". The other rings are allocated on the first record.
// Clearing a ring gives it fresh zero pages instead of writing zeros over hundreds of megabytes.
//
// Emulation thread only. No recorder of this runtime writes most of these stores yet; the
// commands read what is there, so an empty store answers totals of 0.
#pragma once
#include <cstdint>

#include "diagnostics/trace_records.h"

namespace vx::debug {

struct sreg_trace_entry {
    uint64_t seq;
    uint32_t tcb, func, ra, sp;
    uint32_t s[8];
    uint32_t prev_s[4];
    uint32_t a[4];
    uint32_t stk10, stk14, stk18, stk1c, stk20, stk28, stk40;
    uint32_t task_ptr, task_state, task_mode, task_submode;
    uint32_t frame;
    uint8_t reason;
};

struct probe_trace_entry {
    uint64_t seq;
    uint32_t pc, func, store_pc, byte_seq;
    uint32_t ra, sp, v0, v1, a0, a1, a2, a3;
    uint32_t sr, epc, istat, imask;
    uint32_t frame;
    uint8_t in_exc;
};

// Call focus: fifty values in the order of k_call_focus_fields (call focus commands).
constexpr int k_call_focus_values = 50;
struct call_focus_entry {
    uint64_t seq;
    uint32_t v[k_call_focus_values];
};

struct wtrace_trans_entry {
    uint64_t seq;
    uint32_t addr, old_value, new_value, pc, func, ra, sp, s0, s1, s2, s3, stk20, stk40, frame;
    uint8_t w;
};

// One I/O register access (write trace, GP1 trace, read trace).
struct mmio_trace_entry {
    uint64_t seq;
    uint32_t addr, val, func, pc, cpu_pc, ra, sp, a0, a1, a2, a3, sr, epc, i_stat, i_mask, frame;
    uint8_t w;
};

struct fn_exit_record {
    uint64_t seq;
    uint64_t entry_seq;
    uint32_t func, v0, v1, depth, frame;
};

constexpr int k_evcb_max_entries = 32;
struct evcb_snapshot {
    uint64_t seq;           // all ones for a snapshot taken by command
    uint64_t fn_entry_seq;  // likewise
    uint32_t tag;           // 0 entry, otherwise exit
    uint32_t evcb_base, evcb_total_bytes, entry_count;
    uint32_t a0, a1, v0;
    uint32_t counter_7514, flag_755A, flag_75C0;
    uint32_t frame;
    uint32_t entries[k_evcb_max_entries][7];
};

constexpr int k_card_mgr_words = 24;
struct card_mgr_entry {
    uint64_t seq;
    uint32_t func, ra, pc, a0, a1, a2, a3, v0, t0, t1, frame;
    uint32_t words[k_card_mgr_words];  // guest state words, k_card_mgr_word_names
    uint32_t rep;
    uint8_t src;
};

struct sio_ctrl_reg_entry {
    uint64_t seq;
    uint32_t pc, func, value, byte_seq, cpu_pc, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask;
    uint8_t width, in_exc, ctr;
};

struct AddrRange {
    uint32_t lo, hi;  // physical, lo included, hi excluded
};

struct Watchpoint {
    uint32_t addr;  // as given
    uint8_t last;
    uint32_t active;
};

template <class T> struct SeqRing {
    T* rec = nullptr;
    uint64_t seq = 0;
    uint32_t head = 0;  // next slot, for the rings that keep one
};

constexpr uint64_t k_sreg_capacity = 262144;
constexpr uint64_t k_probe_capacity = 65536;
constexpr uint64_t k_wtrace_boot_capacity = 262144;
constexpr uint64_t k_wtrace_trans_capacity = 1048576;
constexpr uint64_t k_call_focus_capacity = 1048576;
constexpr uint64_t k_fn_exit_capacity = 262144;
constexpr uint64_t k_evcb_capacity = 4096;
constexpr uint64_t k_mmio_capacity = 262144;
constexpr uint64_t k_gp1_capacity = 524288;
constexpr uint64_t k_rtrace_capacity = 262144;
constexpr uint64_t k_card_mgr_capacity = 65536;
constexpr uint64_t k_sio_ctrl_capacity = 65536;
constexpr int k_wtrace_max_ranges = 64;
constexpr int k_rtrace_max_ranges = 8;
constexpr int k_watchpoints = 8;
constexpr int k_dispatch_unique_slots = 4096;

struct TraceStores {
    SeqRing<thread_trace_entry> thread;
    SeqRing<restore_trace_entry> restore;
    SeqRing<sreg_trace_entry> sreg;
    uint8_t sreg_last[1280];
    SeqRing<probe_trace_entry> probe;
    SeqRing<wtrace_entry> wtrace;
    SeqRing<wtrace_entry> wtrace_boot;  // seq: stores seen; boot_count: records kept from slot 0
    uint32_t wtrace_boot_count;
    int wtrace_boot_range_count;
    SeqRing<wtrace_all_entry> wtrace_all;
    SeqRing<wtrace_trans_entry> wtrace_trans;
    int wtrace_trans_range_count;
    AddrRange wtrace_ranges[k_wtrace_max_ranges];
    int wtrace_range_count;
    SeqRing<call_focus_entry> call_focus;
    SeqRing<fn_entry_record> fn_entry;
    SeqRing<fn_exit_record> fn_exit;
    int32_t fn_stack_top;
    uint64_t fn_unmatched_returns, fn_stack_overflows, fn_tail_calls, fn_direct_seen, fn_direct_no_cpu,
        fn_direct_filtered;
    uint32_t fn_filter_lo, fn_filter_hi;
    int fn_trace_active;
    SeqRing<evcb_snapshot> evcb;
    uint64_t evcb_entry_count, evcb_exit_count, evcb_unwound_count;
    int evcb_pending_active;
    SeqRing<mmio_trace_entry> mmio, gp1, rtrace;
    AddrRange rtrace_ranges[k_rtrace_max_ranges];
    int rtrace_range_count;
    uint32_t capture_freeze_frame;
    Watchpoint watchpoints[k_watchpoints];
    SeqRing<card_mgr_entry> card_mgr;
    SeqRing<sio_ctrl_reg_entry> sio_ctrl;
    uint32_t dispatch_unique[k_dispatch_unique_slots];  // seen dispatch targets; 0 is empty
};

// The process's stores (zero until the server starts, filters at their defaults).
TraceStores& trace_stores();

// Server start-up: allocates the large rings (once), resets every store the start-up resets, arms
// the function trace from PSX_FNTRACE_ARM, reads PSX_FN_FILTER and loads the default write-trace
// and read-trace ranges. Publishes the rings the freeze dumps carry.
void trace_stores_start();

// Gives the ring fresh zero pages when it exists, counter and head to 0, and republishes it.
void clear_thread_trace();
void clear_restore_trace();
void clear_sreg_trace();
void clear_probe_trace();
void clear_wtrace();
void clear_wtrace_boot();
void clear_wtrace_all();
void clear_wtrace_trans();
void clear_call_focus();
void clear_fn_rings();  // both rings and every function-ring counter
void clear_mmio_trace();
void clear_gp1_trace();
void clear_rtrace();
void clear_card_mgr_trace();
void clear_sio_ctrl_trace();

// Appends a record as number `seq` (stamping it) for recorders and tests; allocates the ring on
// first use; returns false when it cannot. The head-indexed rings advance their head.
bool record_thread(thread_trace_entry r);
bool record_restore(restore_trace_entry r);
bool record_sreg(sreg_trace_entry r);
bool record_probe(probe_trace_entry r);
bool record_wtrace(wtrace_entry r);
bool record_wtrace_boot(wtrace_entry r);  // the first 262,144 kept, later ones only counted
bool record_wtrace_all(wtrace_all_entry r);
bool record_wtrace_trans(wtrace_trans_entry r);
bool record_call_focus(call_focus_entry r);
bool record_fn_entry(fn_entry_record r);
bool record_fn_exit(fn_exit_record r);
bool record_evcb(evcb_snapshot r);
bool record_mmio(mmio_trace_entry r);
bool record_gp1(mmio_trace_entry r);
bool record_rtrace(mmio_trace_entry r);
bool record_card_mgr(card_mgr_entry r);
bool record_sio_ctrl(sio_ctrl_reg_entry r);

}  // namespace vx::debug

extern "C" {
// Parses a list of physical ranges "lo,hi;lo,hi" (numbers with automatic base, blanks allowed
// around each, both masked to 29 bits, lo below hi after masking) into `out`. Returns the count,
// -1 for malformed text or bad arguments, -2 when the text holds more ranges than `capacity` (the
// ranges before stay stored).
int psx_debug_parse_trace_ranges(const char* text, vx::debug::AddrRange* out, int capacity);
}

extern "C" {
// Compares every active watchpoint with guest memory and reports changes (nothing calls it yet).
void debug_server_check_watchpoints(void);
}
