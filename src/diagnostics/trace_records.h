// Records of the debug server's trace stores that freeze dumps carry: the write trace, the
// all-writes trace, the frame history, the guest thread and context-restore traces and the
// function-entry ring. The server's recorders fill stores of these records and publish them to
// the freeze-dump emitters (freeze_traces.h); the field order is the order the commands print.
#pragma once
#include <cstdint>

// Write trace: one guest store into a watched range.
struct wtrace_entry {
    uint64_t seq;
    uint32_t addr;  // physical address written
    uint32_t old_value, new_value;
    uint32_t ra, func, pc, cpu_pc, sp;
    uint32_t v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3, s4, s5;
    uint32_t frame;
    uint8_t w;      // store width in bytes
    int8_t dma_ch;  // DMA channel of a DMA write
};

// All-writes trace: a long ring of small store records.
struct wtrace_all_entry {
    uint64_t seq;
    uint32_t addr, new_value, pc, ra, frame;
    uint8_t w;
};

// Frame history: the guest's state once per frame; frame n lives in slot n mod the capacity and
// the slot is valid for frame n only while its frame field holds n.
struct frame_record {
    uint32_t frame;
    int32_t verify_pass;  // -1 not verified, 0 failed
    int32_t diff_count;
    uint32_t gpr[32];
    uint32_t hi, lo;
    uint32_t cop0_sr, cop0_cause, cop0_epc;
    uint32_t i_stat, i_mask;
    uint16_t disp_x, disp_y, disp_w, disp_h;
    uint8_t disp_disabled;
    uint16_t pad_buttons;
    uint16_t sio_stat, sio_ctrl;
    uint32_t dispatch_count;
    uint64_t total_dispatches;
    char last_func[32];  // NUL-terminated when shorter than the field
    uint32_t snapshot_addrs[4];
    uint8_t snapshot_bytes[4][128];
};

// Guest thread trace: one record per scheduler event.
struct thread_trace_entry {
    uint64_t seq;
    uint32_t kind;  // thread_kind_name
    uint32_t current_tcb, target_tcb;
    uint32_t current_state, target_state;
    uint32_t current_ptr;
    uint32_t target_pc;
    uint32_t func, store_pc;
    uint32_t ra, sp, a0, a1, a2, a3, s0, s1, s2, s3;
    uint32_t sr, epc;
    uint32_t saved_a0, saved_a1, saved_a2, saved_a3, saved_s0, saved_s1, saved_s2, saved_s3, saved_sp, saved_ra,
        saved_pc, saved_sr;
    uint32_t task_ptr, task_state, task_mode, task_submode;
    uint32_t istat, imask;
    uint32_t frame;
    uint8_t in_exc;
};

// Context-restore trace: one record per escape or resume out of a context restore or an RFE.
struct restore_trace_entry {
    uint64_t seq;
    uint32_t kind;  // restore_kind_name
    uint32_t jmp;   // escape code
    uint32_t target, cpu_pc, func, store_pc;
    uint32_t byte_seq;
    uint32_t ra, sp, v0, v1, a0, a1, a2, a3, s0, s1;
    uint32_t sr, epc, istat, imask;
    uint32_t frame;
    uint8_t in_exc;
};

// Function-entry ring: one record per guest function entry; record n lives in slot n mod the
// capacity and carries its own number.
struct fn_entry_record {
    uint64_t seq;
    uint64_t exit_seq;  // the matching exit record
    uint32_t func, ra, a0, a1, a2, a3, t1, s0, s1, s2, s3;
    uint32_t depth;
    uint32_t frame;
};

// Capacities of the stores.
constexpr uint64_t k_wtrace_capacity = 262144;
constexpr uint64_t k_wtrace_all_capacity = 4194304;
constexpr uint64_t k_frame_history_capacity = 36000;
constexpr uint64_t k_thread_trace_capacity = 65536;
constexpr uint64_t k_restore_trace_capacity = 65536;
constexpr uint64_t k_fn_entry_capacity = 262144;
