// Instruments at the boundary between interpreted and native guest code, read by the debug server
// and the crash and freeze reports: counters of three fixed guest sites, a ring of interpreted
// calls and returns, the boundary probe ("xprobe") that can stop a run whose crossings run away,
// the interpreter's single-record logs and the storage the debug server's watches fill. The
// interpreter feeds them through the inline notes below, which cost one comparison when the
// instrument is not concerned.
#pragma once
#include <cstddef>
#include <cstdint>

#include "diagnostics/diag_sources.h"  // dirty_ram_block_log_rec

struct CPUState;

extern "C" {

// ---- fixed-site counters ----
// Game routines whose entries the crash report counts per frame: the boundary routine that the
// interpreter re-enters natively, and the two dispatch targets most prone to runaway re-entry.
constexpr uint32_t INTERP_SITE_A954 = 0x8001A954u;
constexpr uint32_t INTERP_SITE_6264 = 0x80046264u;

struct interp_site_counter {
    struct {
        uint32_t frame, count;
        uint64_t cycle;
    } history[32];           // frames that ended, at history_count AND 31
    uint64_t history_count;  // entries ever written
    uint32_t cur_count;      // hits in cur_frame
    uint32_t cur_frame;      // 0xFFFFFFFF = none yet
    uint32_t max_per_frame;
};
extern interp_site_counter g_site_interp;  // interp_enter_compiled for 0x8001A954
extern interp_site_counter g_site_dd954;   // dirty_ram_dispatch for 0x8001A954
extern interp_site_counter g_site_dd264;   // dirty_ram_dispatch for 0x80046264

void interp_probe_site_hit(interp_site_counter* site);
// The dispatch fallback's and the native entry's notes.
inline void interp_probe_dispatch(uint32_t pc) {
    if (__builtin_expect(pc == INTERP_SITE_A954, 0)) interp_probe_site_hit(&g_site_dd954);
    else if (__builtin_expect(pc == INTERP_SITE_6264, 0)) interp_probe_site_hit(&g_site_dd264);
}
inline void interp_probe_enter_compiled(uint32_t pc) {
    if (__builtin_expect(pc == INTERP_SITE_A954, 0)) interp_probe_site_hit(&g_site_interp);
}
// The three site blocks as JSON members, one line each with a trailing comma ("reentry_interp_
// 8001A954", "dispatch_8001A954", "dispatch_80046264"); returns the characters written.
int dirty_ram_re954_json(char* buf, size_t size);

// ---- call/return ring ----
// Interpreted JALR instructions whose PC lies in [g_callret_lo, g_callret_hi) are recorded, with
// the machine before the call and after it.
struct callret_record {
    uint64_t cycle;
    uint32_t frame, pc, target, sp, ra, s0, s3;  // at the call (ra after the link)
    uint32_t code;                               // how the call ended (0 while open)
    uint32_t pc_after, ra_after, sp_after, s0_after, s3_after, v0_after;
    uint32_t bail, rfe_pending, escape_reason, in_exception;
    uint32_t static_hits, blocks, freeze_diag;  // at the call, then their growth over it
    uint32_t func;
};
constexpr uint32_t CALLRET_SLOTS = 64;
extern callret_record g_callret_ring[CALLRET_SLOTS];
extern uint64_t g_callret_seq;
extern uint32_t g_callret_lo, g_callret_hi;
int callret_armed(void);

// ---- boundary probe ----
struct xprobe_summary {
    uint32_t frame, crossings, a954;
    int32_t dmax;
    uint32_t stk;     // KiB
    uint64_t cycles;  // spent in the frame
};
struct xprobe_detail {
    uint32_t frame;
    uint64_t cycle;
    uint32_t src, tgt, ds, sp, ra, stk, i_stat, i_mask;
    uint16_t depth;
    uint8_t op, site;
};
constexpr uint32_t XSUM_SLOTS = 512, XDET_SLOTS = 16384;
extern xprobe_summary g_xsum[XSUM_SLOTS];
extern uint64_t g_xsum_seq;
extern xprobe_detail g_xdet[XDET_SLOTS];
extern uint64_t g_xdet_seq;

// A probed call from native code: phase 0 before it, 1 after. Halts through psx_fatal_halt when an
// armed threshold is passed.
void dirty_ram_xprobe_call_note(CPUState* ctx, uint32_t target, uint32_t ret, int phase);
void dirty_ram_xprobe_arm(int frame_trip, int stack_kb, int warmup_frames);
// Replaces the watched addresses with those in `text` (null: none); separators are blanks,
// commas and semicolons; numbers as C literals; at most 32.
void dirty_ram_xprobe_watch_set(const char* text);
int dirty_ram_xprobe_watch_get(int index, uint32_t* out);
int dirty_ram_xprobe_watch_count(void);
int dirty_ram_xprobe_json(char* buf, size_t size);

// ---- single-record logs ----
struct dirty_ram_flow_log_rec {
    uint64_t seq;
    uint32_t pc, target, ra, a0, a1, a2, a3, sp, frame;
};
struct dirty_ram_insn_log_rec {
    uint64_t seq;
    uint32_t pc, insn, next_pc, target, before_s0, after_s0, sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0,
        k1, current_tcb, task_ptr, task_mode, task_submode, frame;
    uint8_t transferred;
};
extern dirty_ram_block_log_rec g_dirty_ram_block_log;
extern uint64_t g_dirty_ram_block_log_seq;
extern dirty_ram_flow_log_rec g_dirty_ram_flow_log;
extern uint64_t g_dirty_ram_flow_log_seq;
extern dirty_ram_insn_log_rec g_dirty_ram_insn_log;
extern uint64_t g_dirty_ram_insn_log_seq;
// Rewrites the instruction log's record as a marker (pc a, insn b, the frame, c - 0x38 in the
// transferred byte), unless the log is frozen.
void dirty_ram_log_marker(uint32_t a, uint32_t b, uint32_t c);

// ---- instruction freeze and the debug server's watches ----
extern uint32_t g_insn_freeze_addr;  // physical, 0 = off
extern uint32_t g_insn_freeze_nth, g_insn_freeze_count;
extern int g_insn_freeze_on_target;
extern uint32_t g_insn_gate_lo, g_insn_gate_hi;
// The dispatch fallback at an overlay candidate entry: the freeze count, and the frozen flag once
// it reaches nth.
void interp_probe_freeze_hit(void);
inline void interp_probe_freeze(uint32_t pc) {
    if (__builtin_expect(g_insn_freeze_addr != 0, 0) && (pc & 0x1FFFFFFFu) == g_insn_freeze_addr)
        interp_probe_freeze_hit();
}
extern int g_freeze_snap_valid;
extern uint32_t g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb, g_freeze_snap_gpr[32];
extern uint32_t g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl;
extern int g_s3_smear_valid;
extern uint32_t g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame;
extern uint32_t g_ra_load_watch;
extern int g_ra_load_snap_valid;
extern uint32_t g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr,
    g_ra_load_snap_gpr[32];
}
