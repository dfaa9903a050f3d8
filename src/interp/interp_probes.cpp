// The interpreter's instruments at the boundary between interpreted and native code. They only
// watch: apart from the boundary probe's trip (a fatal halt, when armed) and its per-frame reset of
// the mixed-call depth it measures, nothing here changes how guest code runs. The interpreter
// reaches them through inline notes (interp_probes.h) and, for the call/return ring, through
// callret_jalr in place of its call path while the ring is armed; the JSON writers serve the
// debug server and the crash report.
#include "interp/interp_probes.h"

#include <cstdlib>
#include <cstring>

#include "core/exceptions.h"
#include "core/memory.h"
#include "core/psx_switch.h"
#include "core/traps.h"
#include "diagnostics/crash_trace.h"
#include "diagnostics/debug_hooks.h"
#include "diagnostics/report_text.h"
#include "core/host_state.h"
#include "interp/interp_core.h"

extern "C" {
// The fourth initializer is cur_frame, set to the "none yet" value. With zero there, a first hit
// in a later frame would file a history entry for frame 0 with no hits.
interp_site_counter g_site_interp = {{}, 0, 0, 0xFFFFFFFFu, 0};
interp_site_counter g_site_dd954 = {{}, 0, 0, 0xFFFFFFFFu, 0};
interp_site_counter g_site_dd264 = {{}, 0, 0, 0xFFFFFFFFu, 0};

// A ring's sequence number counts the records ever written, and the slot is that number masked
// with the size minus one, so the size must stay a power of two. The newest record is at sequence
// minus one.
callret_record g_callret_ring[CALLRET_SLOTS];
uint64_t g_callret_seq = 0;
// Equal bounds make an empty range, so the ring starts unarmed.
uint32_t g_callret_lo = 0, g_callret_hi = 0;

xprobe_summary g_xsum[XSUM_SLOTS];
uint64_t g_xsum_seq = 0;
xprobe_detail g_xdet[XDET_SLOTS];
uint64_t g_xdet_seq = 0;
static int g_xprobe_warmup = 0;
static int g_xprobe_stk_kb = 0;
// Like the stack threshold, zero or less turns this test off.
static int g_xprobe_frame_trip = 0;

dirty_ram_block_log_rec g_dirty_ram_block_log = {};
uint64_t g_dirty_ram_block_log_seq = 0;
dirty_ram_flow_log_rec g_dirty_ram_flow_log = {};
uint64_t g_dirty_ram_flow_log_seq = 0;
dirty_ram_insn_log_rec g_dirty_ram_insn_log = {};
uint64_t g_dirty_ram_insn_log_seq = 0;

uint32_t g_insn_freeze_addr = 0, g_insn_freeze_nth = 0, g_insn_freeze_count = 0;
int g_insn_freeze_on_target = 0;
uint32_t g_insn_gate_lo = 0, g_insn_gate_hi = 0;
int g_freeze_snap_valid = 0;
uint32_t g_freeze_snap_pc = 0, g_freeze_snap_insn = 0, g_freeze_snap_tcb = 0, g_freeze_snap_gpr[32];
uint32_t g_s3_smear_lo = 0, g_s3_smear_hi = 0, g_s3_smear_excl = 0;
int g_s3_smear_valid = 0;
uint32_t g_s3_smear_pc = 0, g_s3_smear_insn = 0, g_s3_smear_old = 0, g_s3_smear_new = 0, g_s3_smear_tgt = 0,
         g_s3_smear_frame = 0;
uint32_t g_ra_load_watch = 0;
int g_ra_load_snap_valid = 0;
uint32_t g_ra_load_snap_pc = 0, g_ra_load_snap_insn = 0, g_ra_load_snap_before_ra = 0, g_ra_load_snap_srcaddr = 0,
         g_ra_load_snap_gpr[32];
}

namespace {

using vx::debug::FixedText;

constexpr uint32_t NO_FRAME = 0xFFFFFFFFu;
constexpr uint32_t PHYS_MASK = 0x1FFFFFFFu;

uint32_t frame_now() { return uint32_t(host_frame_count()); }

// ---- boundary probe state ----
constexpr int WATCH_MAX = 32;
constexpr uint8_t XOP_RES = 6;                          // the only kind of record made here
constexpr uint8_t XSITE_BEFORE = 20, XSITE_AFTER = 21;  // phase 0 and 1 of a probed call
constexpr int DETAIL_CONTEXT = 24;                      // records shown before the current frame's
const char* const k_xop_names[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};
constexpr char k_trip_message[] =
    "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold \xE2\x80\x94 "
    "see xprobe rings)";

// Kept as physical addresses, because watched() masks the segment off the target before it
// compares.
uint32_t s_xprobe_watch[WATCH_MAX];
int s_xprobe_watch_n = 0;
bool s_watch_env_read = false;
bool s_trip_env_read = false;
// The frame that the s_xf_ counts below belong to. They are closed by the first probed call of a
// later frame, not when the frame itself ends.
uint32_t s_xf_frame = NO_FRAME;
uint32_t s_xf_crossings = 0, s_xf_a954 = 0, s_xf_stk_max_kb = 0;
int32_t s_xf_depth_max = 0;
uint64_t s_xf_cyc_start = 0;
// Set once, at the first note that finds a positive mixed-call depth. Neither a new frame nor a
// new arming clears it.
uint32_t s_xf_first_depth_frame = NO_FRAME;
uint64_t s_xf_first_depth_cycle = 0;
int s_xprobe_tripped = 0;

// Environment switches of the probe, each read once. Threshold values go through atoi; only set,
// non-empty values count.
const char* probe_env(const char* name) {
    const char* v = psx_switch_text(name);
    return v && v[0] ? v : nullptr;
}

// An unset or empty variable leaves its setting as it was. The flag is shared with
// dirty_ram_xprobe_arm, so whichever comes first decides where the values come from.
void read_trip_env() {
    if (s_trip_env_read) return;
    s_trip_env_read = true;
    if (const char* v = probe_env("PSX_XPROBE_FRAME_TRIP")) g_xprobe_frame_trip = std::atoi(v);
    if (const char* v = probe_env("PSX_XPROBE_STK_KB")) g_xprobe_stk_kb = std::atoi(v);
    if (const char* v = probe_env("PSX_XPROBE_WARMUP")) g_xprobe_warmup = std::atoi(v);
}

// Replaces the list. Base 0 lets each number carry its own prefix: "0x8001A954, 0x80046264" is
// stored as 0x0001A954 and 0x00046264. Text that is not a number ends the list, and what was read
// before it stays.
void parse_watch_list(const char* text) {
    s_xprobe_watch_n = 0;
    const char* p = text;
    while (s_xprobe_watch_n < WATCH_MAX) {
        while (*p == ' ' || *p == '\t' || *p == ',' || *p == ';') ++p;
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 0);
        if (end == p) break;  // not a number: the list ends here
        s_xprobe_watch[s_xprobe_watch_n++] = uint32_t(v) & PHYS_MASK;
        p = end;
    }
}

void read_watch_env() {
    if (s_watch_env_read) return;
    s_watch_env_read = true;
    if (const char* v = probe_env("PSX_XPROBE_WATCH")) parse_watch_list(v);
}

// Segments do not matter: 0x8001A954 and 0xA001A954 both reduce to 0x0001A954 and match the same
// entry.
bool watched(uint32_t target) {
    const uint32_t phys = target & PHYS_MASK;
    for (int i = 0; i < s_xprobe_watch_n; ++i)
        if (s_xprobe_watch[i] == phys) return true;
    return false;
}

// Files the running counts without resetting them, which is left to the caller. The cycles run
// from the frame's first probed call up to this moment.
void write_summary() {
    g_xsum[g_xsum_seq++ & (XSUM_SLOTS - 1)] = {s_xf_frame, s_xf_crossings, s_xf_a954, s_xf_depth_max,
                                              s_xf_stk_max_kb, psx_cycle_count - s_xf_cyc_start};
}

// ---- JSON pieces ----

bool room(const FixedText& t, size_t size, size_t margin) { return size - 1 - t.size() >= margin; }

// A running frame shows in cur_count and enters max_per_frame once a hit in another frame closes
// it, so cur_count may be the larger of the two.
void put_site(FixedText& t, size_t size, const char* name, const interp_site_counter& c) {
    t.put("  \"").put(name).put("\": {\"max_per_frame\":").dec(c.max_per_frame).put(",\"cur_frame\":").dec(c.cur_frame);
    t.put(",\"cur_count\":").dec(c.cur_count).put(",\"history\":[");
    const uint64_t n = c.history_count < 32 ? c.history_count : 32;
    // An entry takes at most 59 characters with its comma, so a margin of 96 also leaves space for
    // the closing brackets.
    for (uint64_t i = 0; i < n && room(t, size, 96); ++i) {
        // Oldest first. With 40 entries written and n = 32, the walk starts at entry 8 (slot 8)
        // and ends at entry 39 (slot 7).
        const auto& h = c.history[(c.history_count - n + i) & 31];
        if (i) t.ch(',');
        t.put("{\"f\":").dec(h.frame).put(",\"n\":").dec(h.count).put(",\"cyc\":").dec(h.cycle).ch('}');
    }
    t.put("]},\n");
}

void put_detail(FixedText& t, const xprobe_detail& d, bool with_irq) {
    t.put("{\"f\":").dec(d.frame).put(",\"cyc\":").dec(d.cycle).put(",\"op\":\"");
    // The bound check keeps an op beyond the name table from indexing past its end.
    t.put(d.op < sizeof k_xop_names / sizeof *k_xop_names ? k_xop_names[d.op] : "?");
    t.put("\",\"site\":").dec(d.site).put(",\"src\":\"").hex32(d.src).put("\",\"tgt\":\"").hex32(d.tgt);
    t.put("\",\"ds\":\"").hex32(d.ds).put("\",\"sp\":\"").hex32(d.sp).put("\",\"ra\":\"").hex32(d.ra);
    t.put("\",\"d\":").dec(d.depth).put(",\"stk\":").dec(d.stk);
    if (with_irq) t.put(",\"ist\":\"").hex32(d.i_stat).put("\",\"imk\":\"").hex32(d.i_mask).ch('"');
    t.ch('}');
}

}  // namespace

// ---- the call/return ring's JALR path ----

namespace vx_interp {

// Makes the call through call_after_link, with a record around it when pc is in range. In precise
// mode or during a load/store replay no call is made here: the target goes to ctx->pc and the
// result 1 reports a transfer.
int callret_jalr(CPUState* ctx, uint32_t pc, uint32_t target, uint32_t link, uint32_t* next) {
    const bool only_transfer = g_precise_mode || g_ls_replay_active;
    // One unsigned comparison tests both bounds. With lo = 0x80010000 and hi = 0x80010100, a pc of
    // 0x8000FFFC wraps to 0xFFFFFFFC, which is above the width 0x100 and so outside.
    if (pc - g_callret_lo >= g_callret_hi - g_callret_lo) {  // outside [lo, hi)
        if (!only_transfer) return call_after_link(ctx, pc, target, link, false, next);
        ctx->pc = target;
        return 1;
    }
    // The number is taken before the call, so calls nested in it get later slots and the ring
    // stays in call order.
    const uint64_t seq = g_callret_seq++;
    callret_record& r = g_callret_ring[seq & (CALLRET_SLOTS - 1)];
    const uint32_t* g = ctx->gpr;
    uint64_t exc_entries = 0;
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &exc_entries, nullptr);
    // Clears what the slot's previous user left. If control never comes back here from the call,
    // the record keeps code 0 and zeros in its after-call fields instead of stale ones.
    r = {};
    r.cycle = psx_cycle_count, r.frame = frame_now(), r.pc = pc, r.target = target;
    r.sp = g[PSX_REG_SP], r.ra = g[PSX_REG_RA], r.s0 = g[16], r.s3 = g[19];
    // These hold starting values until the call returns, then the subtraction below turns them
    // into growth. The 32-bit difference stays right across a wrap as long as the growth itself
    // fits 32 bits.
    r.static_hits = uint32_t(g_dispatch_static_hits), r.blocks = uint32_t(g_dirty_ram_blocks_run);
    r.freeze_diag = uint32_t(exc_entries);
    uint32_t code = CALL_END_TRANSFER;
    int res = 1;
    if (only_transfer) ctx->pc = target;
    else res = call_after_link(ctx, pc, target, link, false, next, &code);
    // With seq 10, the slot is reused by record 74, which leaves g_callret_seq at 75. The
    // difference 65 exceeds 64, and writing on would mix this call's results into the newer
    // record.
    if (g_callret_seq - seq > CALLRET_SLOTS) return res;  // nested calls have taken its slot
    psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &exc_entries, nullptr);
    r.code = code, r.pc_after = ctx->pc;
    r.ra_after = g[PSX_REG_RA], r.sp_after = g[PSX_REG_SP], r.s0_after = g[16], r.s3_after = g[19];
    r.v0_after = g[PSX_REG_V0];
    r.bail = uint32_t(g_psx_call_bail), r.rfe_pending = uint32_t(g_rfe_escape_pending);
    r.escape_reason = uint32_t(g_exc_escape_reason), r.in_exception = uint32_t(psx_get_in_exception());
    r.static_hits = uint32_t(g_dispatch_static_hits) - r.static_hits;
    r.blocks = uint32_t(g_dirty_ram_blocks_run) - r.blocks;
    r.freeze_diag = uint32_t(exc_entries) - r.freeze_diag;
    r.func = g_debug_current_func_addr;
    return res;
}

}  // namespace vx_interp

extern "C" {

// ---- fixed sites ----

void interp_probe_site_hit(interp_site_counter* c) {
    // Hits of one frame only raise the count; the first hit of another frame files it. Five hits
    // in frame 100 and the next in frame 103 give the entry {100, 5}, stamped with the cycle of
    // that later hit. Frames without hits leave no entry.
    const uint32_t f = frame_now();
    if (f == c->cur_frame) {
        ++c->cur_count;
        return;
    }
    if (c->cur_frame != NO_FRAME) {
        auto& h = c->history[c->history_count++ & 31];
        h = {c->cur_frame, c->cur_count, psx_cycle_count};
        if (c->cur_count > c->max_per_frame) c->max_per_frame = c->cur_count;
    }
    c->cur_frame = f;
    c->cur_count = 1;
}

int dirty_ram_re954_json(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    FixedText t(buf, size);
    put_site(t, size, "reentry_interp_8001A954", g_site_interp);
    put_site(t, size, "dispatch_8001A954", g_site_dd954);
    put_site(t, size, "dispatch_80046264", g_site_dd264);
    return int(t.size());
}

// ---- call/return ring ----

int callret_armed(void) { return g_callret_lo < g_callret_hi; }

// ---- boundary probe ----

void dirty_ram_xprobe_call_note(CPUState* ctx, uint32_t target, uint32_t ret, int phase) {
    // Must come before the watch test, which would otherwise see an empty list on the first call.
    // With nothing watched, no call is counted or recorded.
    read_watch_env();
    if (!ctx || !watched(target)) return;
    const uint32_t f = frame_now();
    const uint64_t now = psx_cycle_count;
    const bool a954 = target == INTERP_SITE_A954;
    if (f == s_xf_frame) {
        // Both phases count, so a call that starts and returns within one frame adds two
        // crossings.
        ++s_xf_crossings;
        if (a954) ++s_xf_a954;
        if (g_mixed_depth > s_xf_depth_max) s_xf_depth_max = g_mixed_depth;
        if (g_mixed_depth > 0 && s_xf_first_depth_frame == NO_FRAME) {
            s_xf_first_depth_frame = f;
            s_xf_first_depth_cycle = now;
        }
    } else {
        if (s_xf_frame != NO_FRAME) write_summary();
        // A new frame: the depth count starts over with it (a native call left by a long jump
        // never counts itself back down).
        s_xf_frame = f;
        s_xf_cyc_start = now;
        s_xf_depth_max = 0;
        s_xf_stk_max_kb = 0;
        g_mixed_depth = 0;
        s_xf_crossings = 1;
        s_xf_a954 = a954 ? 1 : 0;
    }
    const uint32_t stk = uint32_t(vx_interp::host_stack_used() / 1024);
    if (stk > s_xf_stk_max_kb) s_xf_stk_max_kb = stk;
    const uint32_t* g = ctx->gpr;
    // Fits the depth into the record's 16 bits: negative values become 0 and larger ones stop at
    // 65535.
    const int depth = g_mixed_depth < 0 ? 0 : g_mixed_depth > 0xFFFF ? 0xFFFF : g_mixed_depth;
    // Filled by position, so the order must follow xprobe_detail. The ds field holds the first
    // argument (a0) before the call and the result (v0) after it.
    g_xdet[g_xdet_seq++ & (XDET_SLOTS - 1)] = {
        f,   now, ret, target, phase ? g[PSX_REG_V0] : g[PSX_REG_A0], g[PSX_REG_SP], g[PSX_REG_RA], stk, i_stat, i_mask,
        uint16_t(depth), XOP_RES, uint8_t(phase ? XSITE_AFTER : XSITE_BEFORE)};
    read_trip_env();
    // Calls during the warm-up frames are still recorded; they just cannot trip. After a trip, the
    // probe stays quiet until it is armed again.
    if (s_xprobe_tripped || int64_t(f) < g_xprobe_warmup) return;
    // A threshold must be exceeded, not just met: with frame_trip 100, the 101st note of a frame
    // trips. The note is already in the detail ring by then, so a report of the halt can show it.
    if ((g_xprobe_frame_trip > 0 && s_xf_crossings > uint32_t(g_xprobe_frame_trip)) ||
        (g_xprobe_stk_kb > 0 && stk > uint32_t(g_xprobe_stk_kb))) {
        s_xprobe_tripped = 1;
        psx_fatal_halt(k_trip_message);
    }
}

// Leaves the rings and the current frame's counts alone. If that frame is already over the new
// threshold and past the warm-up, its next probed call trips.
void dirty_ram_xprobe_arm(int frame_trip, int stack_kb, int warmup_frames) {
    s_trip_env_read = true;  // armed values are not overridden by the environment later
    g_xprobe_frame_trip = frame_trip;
    g_xprobe_stk_kb = stack_kb;
    g_xprobe_warmup = warmup_frames;
    s_xprobe_tripped = 0;
}

void dirty_ram_xprobe_watch_set(const char* text) {
    // Keeps a later first use from replacing this list with the environment's, even when the list
    // is empty.
    s_watch_env_read = true;
    s_xprobe_watch_n = 0;
    if (text) parse_watch_list(text);
}

// Gives the stored physical address, not the text's original one. Returns 0 for an index outside
// the list; out may be null when only the index is being checked.
int dirty_ram_xprobe_watch_get(int index, uint32_t* out) {
    read_watch_env();
    if (index < 0 || index >= s_xprobe_watch_n) return 0;
    if (out) *out = s_xprobe_watch[index];
    return 1;
}

int dirty_ram_xprobe_watch_count(void) {
    read_watch_env();
    return s_xprobe_watch_n;
}

int dirty_ram_xprobe_json(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    // The counts go on running afterwards, so each request adds a summary entry and the same frame
    // can appear several times in the ring.
    if (s_xf_frame != NO_FRAME) write_summary();  // the current frame, as if it had ended
    FixedText t(buf, size);
    t.put("{\"tripped\":").sdec(s_xprobe_tripped).put(",\"trip_frame\":").dec(s_xf_frame);
    t.put(",\"mixed_depth_now\":").sdec(g_mixed_depth).put(",\"first_depth_frame\":").dec(s_xf_first_depth_frame);
    t.put(",\"first_depth_cycle\":").dec(s_xf_first_depth_cycle).put(",\"frame_trip\":").sdec(g_xprobe_frame_trip);
    t.put(",\"stk_kb_trip\":").sdec(g_xprobe_stk_kb).put(",\"warmup\":").sdec(g_xprobe_warmup);
    const uint64_t det_n = g_xdet_seq < XDET_SLOTS ? g_xdet_seq : XDET_SLOTS;
    // Sequence number of the oldest record still held: after 20000 records it is 3616.
    const uint64_t det_first = g_xdet_seq - det_n;
    t.put(",\"watched\":[");
    bool first = true;
    // Runs from oldest to newest and stops when space gets short, so a small buffer loses the
    // newest records first and leaves less for the sections after it.
    for (uint64_t s = det_first; s < g_xdet_seq && room(t, size, 240); ++s) {
        const xprobe_detail& d = g_xdet[s & (XDET_SLOTS - 1)];
        // RES records pass whatever the list holds now, so calls to addresses no longer watched
        // still show.
        if (d.op != XOP_RES && !watched(d.tgt)) continue;
        if (!first) t.ch(',');
        first = false;
        put_detail(t, d, false);
    }
    t.put("],\"summary\":[");
    const uint64_t sum_n = g_xsum_seq < XSUM_SLOTS ? g_xsum_seq : XSUM_SLOTS;
    for (uint64_t s = g_xsum_seq - sum_n; s < g_xsum_seq && room(t, size, 160); ++s) {
        const xprobe_summary& m = g_xsum[s & (XSUM_SLOTS - 1)];
        if (s != g_xsum_seq - sum_n) t.ch(',');
        t.put("{\"f\":").dec(m.frame).put(",\"cr\":").dec(m.crossings).put(",\"a954\":").dec(m.a954);
        t.put(",\"dmax\":").sdec(m.dmax).put(",\"stk\":").dec(m.stk).put(",\"cyc\":").dec(m.cycles).ch('}');
    }
    // Detail: from a little before the current frame's first record up to the newest.
    uint64_t from = g_xdet_seq > DETAIL_CONTEXT ? g_xdet_seq - DETAIL_CONTEXT : 0;
    for (uint64_t s = det_first; s < g_xdet_seq; ++s)
        if (g_xdet[s & (XDET_SLOTS - 1)].frame == s_xf_frame) {
            // With det_first 3616, a frame starting at record 3700 is shown from 3676, and one
            // starting at 3630 from 3616, since fewer than 24 older records remain.
            from = s - det_first > DETAIL_CONTEXT ? s - DETAIL_CONTEXT : det_first;
            break;
        }
    if (from < det_first) from = det_first;
    t.put("],\"detail\":[");
    for (uint64_t s = from; s < g_xdet_seq && room(t, size, 240); ++s) {
        if (s != from) t.ch(',');
        put_detail(t, g_xdet[s & (XDET_SLOTS - 1)], true);
    }
    t.put("]}");
    return int(t.size());
}

// ---- single-record logs and the instruction freeze ----

void dirty_ram_log_marker(uint32_t a, uint32_t b, uint32_t c) {
    if (g_insn_log_frozen) return;
    // Clearing first makes the fields a marker does not set read as zero, not as leftovers of the
    // previous instruction.
    g_dirty_ram_insn_log = {};
    g_dirty_ram_insn_log.seq = g_dirty_ram_insn_log_seq++;
    g_dirty_ram_insn_log.pc = a;
    g_dirty_ram_insn_log.insn = b;
    g_dirty_ram_insn_log.frame = frame_now();
    g_dirty_ram_insn_log.transferred = uint8_t(c - 0x38);
}

void interp_probe_freeze_hit(void) {
    // Equality freezes the log on the nth hit alone: with nth 3, the third hit sets the flag, and
    // later hits go on counting without setting it again.
    if (++g_insn_freeze_count == g_insn_freeze_nth) g_insn_log_frozen = 1;
}

}  // extern "C"
