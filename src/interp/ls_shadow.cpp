// The load/store shadow check. One trace of up to 65,536 accesses is shared by three users, kept
// apart by who holds it: the explicit operations (an owner flag), the block-level check (a block
// recording under way) and the function-level check (a call armed). Each begin refuses while
// another holds the trace.
//
// The two replays run the recorded code again in the interpreter on a copy of the context taken at
// its start, one instruction at a time through the core's entry with its load delay. The replay
// has its own pending delayed load (the live one is set aside), charges no cycles and makes no
// nested native calls (g_ls_replay_active), and the bus answers its loads from the trace and
// compares its stores with it (g_ls_mode 2), so nothing of the machine changes. Instructions that
// would enter a guest exception handler from the scratch context (SYSCALL, BREAK, coprocessor 0)
// are not replayed: the replay stops before them.
#include "interp/ls_shadow.h"

#include <cstring>

#include "core/exceptions.h"
#include "core/store_observers.h"
#include "diagnostics/report_text.h"
#include "core/host_state.h"
#include "interp/interp_core.h"

namespace {

enum : int { OWNER_NONE = 0, OWNER_RECORDING = 1, OWNER_REPLAYING = 2 };
// Trace mismatch kinds (the explicit replay reports these).
enum : int { MISMATCH_LOAD_ADDR = 1, MISMATCH_STORE_ADDR = 2, MISMATCH_STORE_VALUE = 3 };

constexpr int TRACE_SLOTS = 65536;
constexpr int DIV_TRACE_SLOTS = 48;
constexpr int BLOCK_REPLAY_INSNS = 512;
constexpr uint32_t FUNC_REPLAY_STEPS = 250000;
// Game RAM the block and function checks look at (physical).
constexpr uint32_t CHECK_LO = 0x10000, CHECK_HI = 0x1FFFFF;

struct ls_trace_entry {
    uint8_t is_write;  // 0 load, 1 store
    uint8_t size;      // 1, 2 or 4 bytes
    uint32_t address;  // as given to the bus
    uint32_t value;    // loaded or stored
};

// Block-level divergence kinds, and the mapping of a trace mismatch onto them.
const char* const k_block_kinds[] = {"none", "reg", "hi", "lo", "write-val", "read-addr", "write-addr",
                                     "trace-exhausted", "compiled-extra-ops", "path-cap"};
enum : int { BK_READ_ADDR = 5, BK_WRITE_ADDR = 6, BK_WRITE_VAL = 4 };
// Function-level divergence kinds.
const char* const k_func_kinds[] = {"none",      "gpr",        "hi",        "lo",
                                    "pc",        "write-val",  "read-addr", "write-addr",
                                    "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};
enum : int {
    FK_GPR = 1, FK_HI = 2, FK_LO = 3, FK_PC = 4, FK_WRITE_VAL = 5, FK_READ_ADDR = 6, FK_WRITE_ADDR = 7,
    FK_EXHAUSTED = 8, FK_LEFTOVER = 9, FK_PATH_CAP = 10, FK_UNSUPPORTED = 11,
};

struct BlockDivergence {
    int found, kind;
    uint32_t frame, block, pc, addr, interp_expected, compiled_actual;
    int reg;
    uint64_t blocks_checked;
};

struct FuncDivergence {
    int found, kind;
    uint32_t frame, entry, pc, addr, interp_expected, compiled_actual;
    int reg;
    uint64_t segments_checked, skipped_irq, skipped_overflow, skipped_unhandled, skipped_conflict, skipped_disabled;
    uint32_t trace_ops, replay_ops, steps;
};

// ---- the shared trace and the replay outcome ----
ls_trace_entry s_ls_trace[TRACE_SLOTS];
int s_ls_trace_n = 0;
int s_ls_trace_idx = 0;
int s_ls_overflow = 0;
int s_ls_mismatch = 0;
int s_ls_replay_done = 0;
int s_ls_m_kind = 0;
uint32_t s_ls_m_pc = 0, s_ls_m_addr = 0, s_ls_m_exp = 0, s_ls_m_act = 0;
uint32_t s_ls_cur_pc = 0;
int s_ls_shadow_owner = OWNER_NONE;
int s_ls_shadow_saw_exception = 0;

// ---- block level ----
uint32_t s_ls_frame_lo = 0, s_ls_frame_hi = 0;
int s_ls_record_only = 0;
int s_ls_prev_valid = 0;
uint32_t s_ls_block = 0;
CPUState s_ls_R0;
BlockDivergence s_ls_div;
ls_trace_entry s_ls_div_trace[DIV_TRACE_SLOTS];
int s_ls_div_trace_n = 0;
int s_ls_div_idx = 0;

// ---- function level ----
uint32_t s_lsf_frame_lo = 0, s_lsf_frame_hi = 0;
int s_lsf_record_only = 0;
int s_lsf_active = 0;
int s_lsf_recording = 0;
int s_lsf_saw_irq = 0;
uint32_t s_lsf_entry = 0, s_lsf_dispatch_entry = 0, s_lsf_frame = 0;
CPUState s_lsf_R0;
FuncDivergence s_lsf_div;
ls_trace_entry s_lsf_div_trace[DIV_TRACE_SLOTS];
int s_lsf_div_trace_n = 0;
int s_lsf_div_idx = 0;

uint32_t frame_now() { return uint32_t(host_frame_count()); }
bool in_window(uint32_t lo, uint32_t hi) { return frame_now() >= lo && frame_now() <= hi; }
bool in_checked_ram(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    return p >= CHECK_LO && p <= CHECK_HI;
}

void clear_trace() {
    s_ls_trace_n = 0;
    s_ls_trace_idx = 0;
    s_ls_overflow = 0;
}

void clear_outcome() {
    s_ls_mismatch = s_ls_replay_done = s_ls_m_kind = 0;
    s_ls_m_pc = s_ls_m_addr = s_ls_m_exp = s_ls_m_act = 0;
}

void append(uint8_t is_write, uint32_t addr, uint32_t size, uint32_t value) {
    if (s_ls_trace_n >= TRACE_SLOTS) {
        s_ls_overflow = 1;
        return;
    }
    s_ls_trace[s_ls_trace_n++] = {is_write, uint8_t(size), addr, value};
}

void note_mismatch(int kind, uint32_t addr, uint32_t expected, uint32_t actual) {
    if (s_ls_mismatch) return;
    s_ls_mismatch = 1;
    s_ls_m_kind = kind;
    s_ls_m_pc = s_ls_cur_pc;
    s_ls_m_addr = addr;
    s_ls_m_exp = expected;
    s_ls_m_act = actual;
}

// Every change of the mode goes through here: the bus's store path sees the shadow through its
// observer bit.
void set_mode(int mode) {
    g_ls_mode = mode;
    psx_store_observer_set(PSX_STORE_OBS_LS_SHADOW, mode != LS_MODE_OFF);
}

bool same_access(const ls_trace_entry& e, uint8_t is_write, uint32_t addr, uint32_t size) {
    return e.is_write == is_write && e.size == size && e.address == addr;
}

// ---- replays ----

// The state a replay sets aside (replay_begin) and puts back (replay_end). Plain begin and end
// rather than a guard object: nothing in a replay long-jumps, but the rule for the interpreter's
// frames is kept all the same.
struct ReplaySaved {
    vx_interp::PendingLoad ld;
    int unsupported_seen;
    uint32_t unsupported_pc, unsupported_insn;
    const char* unsupported_reason;
};

ReplaySaved replay_begin() {
    const ReplaySaved saved = {vx_interp::delayed_load, g_unsupported_seen, g_unsupported_pc, g_unsupported_insn,
                               g_unsupported_reason};
    vx_interp::delayed_load = {0, 0, 0, 0};
    s_ls_trace_idx = 0;
    clear_outcome();
    g_ls_replay_active = 1;
    set_mode(LS_MODE_REPLAY);
    return saved;
}

void replay_end(const ReplaySaved& saved) {
    set_mode(LS_MODE_OFF);
    g_ls_replay_active = 0;
    vx_interp::delayed_load = saved.ld;
    g_unsupported_seen = saved.unsupported_seen;
    g_unsupported_pc = saved.unsupported_pc;
    g_unsupported_insn = saved.unsupported_insn;
    g_unsupported_reason = saved.unsupported_reason;
}

// Instructions a replay does not run: they would enter a guest exception handler.
bool replay_refuses(uint32_t w) {
    const uint32_t op = w >> 26, fn = w & 63;
    return op == 0x10 || (op == 0 && (fn == 0x0C || fn == 0x0D));
}

// One replayed instruction at pc. Returns false when it could not run (outside RAM, refused or
// unsupported); else sets `next` to where execution goes and `transferred` after a control transfer.
bool replay_step(CPUState* ctx, uint32_t pc, uint32_t& next, bool& transferred) {
    if ((pc & 0x1FE00003u) != 0) return false;  // outside the 2 MiB RAM window, or misaligned
    const uint32_t w = fetch_word(pc & 0x1FFFFFFFu);
    if (replay_refuses(w)) return false;
    s_ls_cur_pc = pc;
    g_unsupported_seen = 0;
    const int res = exec_one_fetched(ctx, pc, w, &next);
    if (g_unsupported_seen) return false;
    transferred = res != 0;
    if (transferred) next = ctx->pc;
    return true;
}

void copy_div_trace(ls_trace_entry* out, int& n, int& idx) {
    n = s_ls_trace_n < DIV_TRACE_SLOTS ? s_ls_trace_n : DIV_TRACE_SLOTS;
    std::memcpy(out, s_ls_trace, size_t(n) * sizeof *out);
    idx = s_ls_trace_idx;
}

int block_kind(int mismatch) {
    return mismatch == MISMATCH_LOAD_ADDR    ? BK_READ_ADDR
           : mismatch == MISMATCH_STORE_ADDR ? BK_WRITE_ADDR
                                             : BK_WRITE_VAL;
}
int func_kind(int mismatch) {
    return mismatch == MISMATCH_LOAD_ADDR    ? FK_READ_ADDR
           : mismatch == MISMATCH_STORE_ADDR ? FK_WRITE_ADDR
                                             : FK_WRITE_VAL;
}

// The recorded block from s_ls_R0 in the interpreter, up to its control transfer or stop_pc.
void ls_replay_and_compare(uint32_t frame, uint32_t stop_pc) {
    CPUState scratch = s_ls_R0;
    const ReplaySaved saved = replay_begin();
    uint32_t pc = s_ls_block | 0x80000000u;
    for (int n = 0; n < BLOCK_REPLAY_INSNS; ++n) {
        uint32_t next = pc + 4;
        bool transferred = false;
        if (!replay_step(&scratch, pc, next, transferred)) break;
        if (transferred || s_ls_mismatch || s_ls_replay_done) break;
        pc = next;
        if (((pc ^ stop_pc) & 0x1FFFFFFFu) == 0) break;
    }
    ++s_ls_div.blocks_checked;
    replay_end(saved);
    if (!s_ls_mismatch) return;
    copy_div_trace(s_ls_div_trace, s_ls_div_trace_n, s_ls_div_idx);
    if (s_ls_div.found) return;
    const uint64_t checked = s_ls_div.blocks_checked;
    s_ls_div = {1,        block_kind(s_ls_m_kind), frame, s_ls_block, s_ls_m_pc, s_ls_m_addr, s_ls_m_exp,
                s_ls_m_act, 0,                     checked};
}

// The recorded call from s_lsf_R0 in the interpreter, following calls and returns, until it
// reaches the native call's exit: the PC the native code left, or for a plain return the return
// address it was entered with. `after` is the context the native call left.
void lsf_replay_and_compare(const CPUState* after, uint32_t frame, uint32_t entry) {
    CPUState scratch = s_lsf_R0;
    const uint32_t exit_pc = after->pc ? after->pc : s_lsf_R0.gpr[PSX_REG_RA];
    int kind = 0, reg = 0;
    uint32_t steps = 0, pc = entry, stop_pc = entry, expected = 0, actual = 0, addr = 0;
    const ReplaySaved saved = replay_begin();
    for (;;) {
        stop_pc = pc;
        if (((pc ^ exit_pc) & 0x1FFFFFFFu) == 0 || pc == 0) break;
        if (steps >= FUNC_REPLAY_STEPS) {
            kind = FK_PATH_CAP;
            break;
        }
        uint32_t next = pc + 4;
        bool transferred = false;
        if (!replay_step(&scratch, pc, next, transferred)) {
            kind = FK_UNSUPPORTED;
            break;
        }
        ++steps;
        if (s_ls_mismatch) {
            kind = func_kind(s_ls_m_kind);
            stop_pc = s_ls_m_pc, addr = s_ls_m_addr, expected = s_ls_m_exp, actual = s_ls_m_act;
            break;
        }
        if (s_ls_replay_done) {
            kind = FK_EXHAUSTED;
            break;
        }
        pc = next;
    }
    ++s_lsf_div.segments_checked;
    replay_end(saved);
    if (kind == 0) {
        if (s_ls_trace_idx < s_ls_trace_n) {
            kind = FK_LEFTOVER;
        } else if ((pc ^ exit_pc) & 0x1FFFFFFFu) {
            kind = FK_PC, expected = pc, actual = exit_pc;
        } else {
            for (int r = 0; r < 32 && !kind; ++r)
                if (scratch.gpr[r] != after->gpr[r])
                    kind = FK_GPR, reg = r, expected = scratch.gpr[r], actual = after->gpr[r];
            if (!kind && scratch.hi != after->hi) kind = FK_HI, expected = scratch.hi, actual = after->hi;
            if (!kind && scratch.lo != after->lo) kind = FK_LO, expected = scratch.lo, actual = after->lo;
        }
    }
    if (!kind || s_lsf_div.found) return;
    FuncDivergence& d = s_lsf_div;
    d.found = 1, d.kind = kind, d.frame = frame, d.entry = entry, d.pc = stop_pc, d.addr = addr;
    d.interp_expected = expected, d.compiled_actual = actual, d.reg = reg;
    d.trace_ops = uint32_t(s_ls_trace_n), d.replay_ops = uint32_t(s_ls_trace_idx), d.steps = steps;
    copy_div_trace(s_lsf_div_trace, s_lsf_div_trace_n, s_lsf_div_idx);
}

// ---- JSON ----

void put_trace(vx::debug::FixedText& t, size_t cap, const ls_trace_entry* e, int n) {
    static const char k_hex[] = "0123456789ABCDEF";
    for (int i = 0; i < n && cap - 1 - t.size() >= 48; ++i) {
        char item[24];
        int k = 0;
        item[k++] = '"';
        item[k++] = e[i].is_write ? 'W' : 'R';
        item[k++] = char('0' + e[i].size);
        item[k++] = ':';
        for (int s = 28; s >= 0; s -= 4) item[k++] = k_hex[(e[i].address >> s) & 15];
        item[k++] = '=';
        for (int s = 28; s >= 0; s -= 4) item[k++] = k_hex[(e[i].value >> s) & 15];
        item[k++] = '"';
        if (i) t.ch(',');
        t.put(item, size_t(k));
    }
}

template <size_t N>
const char* kind_name(const char* const (&names)[N], int kind) {
    return kind >= 0 && size_t(kind) < N ? names[kind] : "none";
}

// The members both divergence records open with; `where_key` is "block" or "entry".
void put_divergence_head(vx::debug::FixedText& t, int found, const char* kind, uint32_t frame, const char* where_key,
                         uint32_t where, uint32_t pc, uint32_t addr, uint32_t expected, uint32_t actual, int reg) {
    t.put("{\"found\":").sdec(found).put(",\"kind\":\"").put(kind).put("\",\"frame\":").dec(frame);
    t.put(",\"").put(where_key).put("\":\"").hex32(where).put("\",\"pc\":\"").hex32(pc);
    t.put("\",\"addr\":\"").hex32(addr).put("\",\"interp_expected\":\"").hex32(expected);
    t.put("\",\"compiled_actual\":\"").hex32(actual).put("\",\"reg\":").sdec(reg);
}

// The members both close with: the position at the divergence and the saved trace.
void put_div_trace(vx::debug::FixedText& t, size_t size, int idx, const ls_trace_entry* e, int n) {
    t.put(",\"div_idx\":").sdec(idx).put(",\"trace\":[");
    put_trace(t, size, e, n);
    t.put("]}");
}

void put_window(vx::debug::FixedText& t, uint32_t lo, uint32_t hi) {
    t.put(",\"window\":[").dec(lo).ch(',').dec(hi).ch(']');
}

}  // namespace

extern "C" {

// ---- bus hooks ----

uint32_t ls_read_hook(uint32_t addr, uint32_t size, uint32_t value) {
    if (g_ls_mode == LS_MODE_RECORD) {
        append(0, addr, size, value);
        return value;
    }
    if (g_ls_mode != LS_MODE_REPLAY) return value;
    if (s_ls_trace_idx >= s_ls_trace_n) {
        s_ls_replay_done = 1;
        return 0;
    }
    const ls_trace_entry& e = s_ls_trace[s_ls_trace_idx];
    if (same_access(e, 0, addr, size)) {
        ++s_ls_trace_idx;
        return e.value;
    }
    note_mismatch(MISMATCH_LOAD_ADDR, addr, addr, e.address);
    return 0;
}

void ls_write_hook(uint32_t addr, uint32_t size, uint32_t value) {
    if (g_ls_mode == LS_MODE_RECORD) return append(1, addr, size, value);
    if (g_ls_mode != LS_MODE_REPLAY) return;
    if (s_ls_trace_idx >= s_ls_trace_n) {
        s_ls_replay_done = 1;
        return;
    }
    const ls_trace_entry& e = s_ls_trace[s_ls_trace_idx];
    if (!same_access(e, 1, addr, size)) return note_mismatch(MISMATCH_STORE_ADDR, addr, addr, e.address);
    ++s_ls_trace_idx;
    if (e.value != value) note_mismatch(MISMATCH_STORE_VALUE, addr, value, e.value);
}

// ---- explicit operations ----

int ls_shadow_record_begin(void) {
    if (s_ls_shadow_owner != OWNER_NONE || g_ls_mode != LS_MODE_OFF || g_ls_replay_active || s_lsf_active ||
        s_ls_prev_valid)
        return 0;
    clear_trace();
    clear_outcome();
    s_ls_shadow_saw_exception = 0;
    s_ls_shadow_owner = OWNER_RECORDING;
    set_mode(LS_MODE_RECORD);
    return 1;
}

int ls_shadow_record_end(int* count, int* saw_exception) {
    if (s_ls_shadow_owner != OWNER_RECORDING) return 0;
    set_mode(LS_MODE_OFF);
    s_ls_shadow_owner = OWNER_NONE;
    if (count) *count = s_ls_trace_n;
    if (saw_exception) *saw_exception = s_ls_shadow_saw_exception;
    return s_ls_overflow ? 0 : 1;
}

int ls_shadow_replay_begin(void) {
    if (s_ls_shadow_owner != OWNER_NONE || g_ls_mode != LS_MODE_OFF || g_ls_replay_active || s_ls_overflow) return 0;
    s_ls_trace_idx = 0;
    clear_outcome();
    s_ls_shadow_owner = OWNER_REPLAYING;
    g_ls_replay_active = 1;
    set_mode(LS_MODE_REPLAY);
    return 1;
}

int ls_shadow_replay_end(int* consumed, int* kind, uint32_t* pc, uint32_t* addr, uint32_t* expected,
                         uint32_t* actual) {
    if (s_ls_shadow_owner != OWNER_REPLAYING) return 0;
    const int ok = !s_ls_mismatch && !s_ls_replay_done && s_ls_trace_idx == s_ls_trace_n;
    set_mode(LS_MODE_OFF);
    g_ls_replay_active = 0;
    s_ls_shadow_owner = OWNER_NONE;
    if (consumed) *consumed = s_ls_trace_idx;
    if (kind) *kind = s_ls_m_kind;
    if (pc) *pc = s_ls_m_pc;
    if (addr) *addr = s_ls_m_addr;
    if (expected) *expected = s_ls_m_exp;
    if (actual) *actual = s_ls_m_act;
    return ok;
}

void ls_shadow_abort(void) {
    set_mode(LS_MODE_OFF);
    g_ls_replay_active = 0;
    s_ls_shadow_owner = OWNER_NONE;
    s_ls_shadow_saw_exception = 0;
}

void ls_note_exception_entry(void) {
    if (s_lsf_active) s_lsf_saw_irq = 1;
    if (s_ls_shadow_owner == OWNER_RECORDING) s_ls_shadow_saw_exception = 1;
}

void ls_suppress_begin(void) { ++g_ls_suppress_record; }
void ls_suppress_end(void) {
    if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

// ---- windows ----

void ls_set_window(uint32_t first, uint32_t last) { s_ls_frame_lo = first, s_ls_frame_hi = last; }
void ls_set_record_only(int on) { s_ls_record_only = on ? 1 : 0; }
void ls_func_set_window(uint32_t first, uint32_t last) { s_lsf_frame_lo = first, s_lsf_frame_hi = last; }
void ls_func_set_record_only(int on) { s_lsf_record_only = on ? 1 : 0; }

// ---- function level ----

void ls_func_enter(uint32_t pc, CPUState* ctx) {
    if (s_lsf_frame_hi == 0 || s_lsf_div.found || !ctx) return;
    if (g_ls_replay_active || g_ls_mode != LS_MODE_OFF || s_lsf_active) {
        ++s_lsf_div.skipped_conflict;
        return;
    }
    if (psx_get_in_exception()) {
        ++s_lsf_div.skipped_irq;
        return;
    }
    if (!in_window(s_lsf_frame_lo, s_lsf_frame_hi)) {
        ++s_lsf_div.skipped_disabled;
        return;
    }
    if (!in_checked_ram(pc)) return;
    s_lsf_entry = s_lsf_dispatch_entry = pc;
    s_lsf_frame = frame_now();
    s_lsf_saw_irq = 0;
    s_lsf_recording = 0;
    s_lsf_active = 1;
}

void ls_func_exit(uint32_t pc, CPUState* ctx, int ran) {
    if (!s_lsf_active) return;
    s_lsf_active = 0;
    set_mode(LS_MODE_OFF);
    const bool recording = s_lsf_recording != 0;
    s_lsf_recording = 0;
    if (pc != s_lsf_dispatch_entry) ++s_lsf_div.skipped_conflict;
    else if (!recording || ran == 0 || !ctx) ++s_lsf_div.skipped_unhandled;
    else if (s_lsf_saw_irq) ++s_lsf_div.skipped_irq;
    else if (s_ls_overflow) ++s_lsf_div.skipped_overflow;
    else if (s_lsf_record_only) ++s_lsf_div.segments_checked;
    else lsf_replay_and_compare(ctx, s_lsf_frame, s_lsf_entry);
}

// ---- leaders ----

CPUState* ls_at_leader(uint32_t pc, CPUState* ctx) {
    if (s_lsf_active) {
        // The function-level check holds the trace from the armed call's first leader.
        if (ctx && !s_lsf_recording && !s_lsf_div.found && g_ls_mode == LS_MODE_OFF) {
            s_lsf_R0 = *ctx;
            clear_trace();
            clear_outcome();
            s_lsf_entry = pc | 0x80000000u;
            s_lsf_recording = 1;
            set_mode(LS_MODE_RECORD);
        }
        return ctx;
    }
    if (s_ls_frame_hi == 0 || s_ls_div.found || !ctx || g_ls_replay_active || s_ls_shadow_owner != OWNER_NONE)
        return ctx;
    const bool was_recording = s_ls_prev_valid != 0;
    if (was_recording) {
        s_ls_prev_valid = 0;
        set_mode(LS_MODE_OFF);
    }
    if (!in_window(s_ls_frame_lo, s_ls_frame_hi)) return ctx;
    if (was_recording) {
        if (s_ls_record_only) {
            ++s_ls_div.blocks_checked;
        } else {
            ls_replay_and_compare(frame_now(), pc);
            if (s_ls_div.found) return ctx;
        }
    }
    if (in_checked_ram(pc)) {
        s_ls_R0 = *ctx;
        clear_trace();
        s_ls_block = pc;
        s_ls_prev_valid = 1;
        set_mode(LS_MODE_RECORD);
    }
    return ctx;
}

// ---- JSON ----

int ls_get_diverge_json(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    const BlockDivergence& d = s_ls_div;
    vx::debug::FixedText t(buf, size);
    put_divergence_head(t, d.found, kind_name(k_block_kinds, d.kind), d.frame, "block", d.block, d.pc, d.addr,
                        d.interp_expected, d.compiled_actual, d.reg);
    t.put(",\"blocks_checked\":").dec(d.blocks_checked);
    put_window(t, s_ls_frame_lo, s_ls_frame_hi);
    put_div_trace(t, size, s_ls_div_idx, s_ls_div_trace, s_ls_div_trace_n);
    return int(t.size());
}

int ls_get_func_json(char* buf, size_t size) {
    if (!buf || size == 0) return 0;
    const FuncDivergence& d = s_lsf_div;
    vx::debug::FixedText t(buf, size);
    put_divergence_head(t, d.found, kind_name(k_func_kinds, d.kind), d.frame, "entry", d.entry, d.pc, d.addr,
                        d.interp_expected, d.compiled_actual, d.reg);
    t.put(",\"segments_checked\":").dec(d.segments_checked).put(",\"skipped_irq\":").dec(d.skipped_irq);
    t.put(",\"skipped_overflow\":").dec(d.skipped_overflow).put(",\"skipped_unhandled\":").dec(d.skipped_unhandled);
    t.put(",\"skipped_conflict\":").dec(d.skipped_conflict).put(",\"skipped_disabled\":").dec(d.skipped_disabled);
    put_window(t, s_lsf_frame_lo, s_lsf_frame_hi);
    t.put(",\"trace_ops\":").dec(d.trace_ops).put(",\"replay_ops\":").dec(d.replay_ops).put(",\"steps\":").dec(d.steps);
    put_div_trace(t, size, s_lsf_div_idx, s_lsf_div_trace, s_lsf_div_trace_n);
    return int(t.size());
}

}  // extern "C"
