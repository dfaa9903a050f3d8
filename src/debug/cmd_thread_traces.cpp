// Debug commands over the server's own stores of guest-thread events: the thread trace, the
// context-restore trace and the scheduler's save/restore ring; the saved-register trace; the probe
// trace; event-control-block snapshots; the call-focus trace; and the seen-dispatch table with the
// card-manager trace. Each dump walks record numbers, uses a slot only for the number it holds
// where records carry one, and builds its reply in one buffer whose room rule keeps the closing
// text whole.
#include <cstdio>
#include <cstring>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_sched.h"
#include "debug/cmd_util.h"
#include "debug/debug_commands.h"
#include "diagnostics/debug_hooks.h"
#include "debug/debug_request.h"
#include "diagnostics/freeze_traces.h"
#include "debug/trace_stores.h"
#include "core/host_state.h"

namespace vx::debug {

namespace {

// ---- thread and context-restore traces ----

bool put_thread_entry(HeapText& t, const thread_trace_entry& e, bool first) {
    // The values after the format follow its keys one for one, so a new field has to go in at the
    // same place in both. The result of add is passed on, and the caller counts a record only when
    // it went in. An empty prefix for the first record and a comma for later ones keep the JSON
    // list valid.
    return t.add("%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":\"0x%08X\","
                 "\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\",\"current_ptr\":\"0x%08X\","
                 "\"target_pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                 "\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                 "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"sr\":\"0x%08X\","
                 "\"epc\":\"0x%08X\",\"saved_a0\":\"0x%08X\",\"saved_a1\":\"0x%08X\",\"saved_a2\":\"0x%08X\","
                 "\"saved_a3\":\"0x%08X\",\"saved_s0\":\"0x%08X\",\"saved_s1\":\"0x%08X\",\"saved_s2\":\"0x%08X\","
                 "\"saved_s3\":\"0x%08X\",\"saved_sp\":\"0x%08X\",\"saved_ra\":\"0x%08X\",\"saved_pc\":\"0x%08X\","
                 "\"saved_sr\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\","
                 "\"task_submode\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
                 first ? "" : ",", (unsigned long long)e.seq, e.kind, thread_kind_name(int(e.kind)), e.current_tcb,
                 e.target_tcb, e.current_state, e.target_state, e.current_ptr, e.target_pc, e.func, e.store_pc,
                 e.ra, e.sp, e.a0, e.a1, e.a2, e.a3, e.s0, e.s1, e.s2, e.s3, e.sr, e.epc, e.saved_a0, e.saved_a1,
                 e.saved_a2, e.saved_a3, e.saved_s0, e.saved_s1, e.saved_s2, e.saved_s3, e.saved_sp, e.saved_ra,
                 e.saved_pc, e.saved_sr, e.task_ptr, e.task_state, e.task_mode, e.task_submode, e.istat, e.imask,
                 e.frame, e.in_exc);
}

// Same contract as put_thread_entry, shared by the plain dump and the window dump of the restore
// trace. The record number goes through unsigned long long to match %llu.
bool put_restore_entry(HeapText& t, const restore_trace_entry& e, bool first) {
    return t.add("%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
                 "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                 "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                 "\"a3\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\","
                 "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
                 first ? "" : ",", (unsigned long long)e.seq, e.kind, restore_kind_name(int(e.kind)), e.jmp, e.target,
                 e.cpu_pc, e.func, e.store_pc, e.byte_seq, e.ra, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.s0, e.s1,
                 e.sr, e.epc, e.istat, e.imask, e.frame, e.in_exc);
}

// The lower of the two bounds of a trace window around `center`: before counts as 0 when negative.
uint32_t window_low(int center, int before) {
    // The compare is done signed and before the subtraction, so the result stops at 0 and does not
    // wrap. Center 10 with before 8 gives 2, while center 5 with before 8 gives 0.
    const int b = before < 0 ? 0 : before;
    return b < center ? uint32_t(center - b) : 0;
}
// A negative after counts as 0, so the window then ends at center itself. The caller has already
// refused a negative center, so both parts are at most 0x7FFFFFFF and their unsigned sum cannot
// overflow.
uint32_t window_high(int center, int after) { return after < 0 ? uint32_t(center) : uint32_t(center) + uint32_t(after); }

// A filter value given as a text with automatic base.
bool text_u32(const char* line, const char* key, uint32_t* out) {
    uint64_t v = 0;
    // Without a value *out is not written, so callers set their default first and may ignore the
    // result. Where the result is kept, it tells whether that filter applies at all, which is what
    // lets 0 be a real filter value for fields such as kind.
    if (!field_u64(line, key, &v)) return false;
    *out = uint32_t(v);
    // Only the low 32 bits are kept, so 0x180000000 becomes 0x80000000.
    return true;
}

// ---- saved-register trace ----

constexpr uint32_t k_yield_funcs[] = {0x800223E0, 0x800171D4, 0x8005B40C};  // the game's thread-yield functions

bool put_sreg_entry(HeapText& t, const sreg_trace_entry& e, bool first) {
    // The full form, used by the dump. It prints all eight saved registers, but earlier values for
    // just the first four.
    return t.add("%s{\"seq\":%llu,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                 "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\","
                 "\"s5\":\"0x%08X\",\"s6\":\"0x%08X\",\"s7\":\"0x%08X\",\"prev_s0\":\"0x%08X\",\"prev_s1\":\"0x%08X\","
                 "\"prev_s2\":\"0x%08X\",\"prev_s3\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                 "\"a3\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\","
                 "\"stk20\":\"0x%08X\",\"stk28\":\"0x%08X\",\"stk40\":\"0x%08X\",\"task_ptr\":\"0x%08X\","
                 "\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\",\"frame\":%u,"
                 "\"reason\":%u}",
                 first ? "" : ",", (unsigned long long)e.seq, e.tcb, e.func, e.ra, e.sp, e.s[0], e.s[1], e.s[2],
                 e.s[3], e.s[4], e.s[5], e.s[6], e.s[7], e.prev_s[0], e.prev_s[1], e.prev_s[2], e.prev_s[3], e.a[0],
                 e.a[1], e.a[2], e.a[3], e.stk10, e.stk14, e.stk18, e.stk1c, e.stk20, e.stk28, e.stk40, e.task_ptr,
                 e.task_state, e.task_mode, e.task_submode, e.frame, e.reason);
}

bool put_sreg_short(HeapText& t, const sreg_trace_entry& e, bool first) {
    // The short form for the neighbourhood that cmd_sreg_trace_find prints. It drops s4 to s7, the
    // arguments and some others, which is why that command budgets 640 bytes for a record where
    // the dump budgets 1024.
    return t.add("%s{\"seq\":%llu,\"frame\":%u,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\","
                 "\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
                 "\"prev_s0\":\"0x%08X\",\"prev_s1\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\","
                 "\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\","
                 "\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"reason\":%u}",
                 first ? "" : ",", (unsigned long long)e.seq, e.frame, e.tcb, e.func, e.ra, e.sp, e.s[0], e.s[1],
                 e.s[2], e.s[3], e.prev_s[0], e.prev_s[1], e.stk10, e.stk14, e.stk18, e.stk1c, e.stk20, e.stk40,
                 e.task_state, e.task_mode, e.reason);
}

// The record number n when its slot still holds it, else null.
const sreg_trace_entry* sreg_at(uint64_t n) {
    const TraceStores& s = trace_stores();
    // Without storage there is nothing to look up, so callers need only one null test for both a
    // missing ring and a replaced record.
    if (!s.sreg.rec) return nullptr;
    // Numbers n and n + k_sreg_capacity share a slot, so the slot alone does not identify a
    // record. Comparing the stored number rejects a slot that has since been reused or never held
    // n.
    const sreg_trace_entry& e = s.sreg.rec[n % k_sreg_capacity];
    return e.seq == n ? &e : nullptr;
}

// ---- call focus ----

struct FocusField {
    const char* name;
    // Selects the output form of a value: a quoted eight-digit hex string when true, a bare
    // decimal number when false.
    bool hex;
};
// Position i names and formats value i of a call_focus_entry, so the order here must be the order
// in which the values are recorded. Moving a row would mislabel data without any error.
const FocusField k_call_focus_fields[k_call_focus_values] = {
    {"func", true},     {"ra", true},      {"pc", true},      {"frame", false},  {"sp", true},      {"v0", true},
    {"v1", true},       {"a0", true},      {"a1", true},      {"a2", true},      {"a3", true},      {"t0", true},
    {"t1", true},       {"s0", true},      {"s1", true},      {"s2", true},      {"s3", true},      {"stk10", true},
    {"stk14", true},    {"stk18", true},   {"stk20", true},   {"stk40", true},   {"obj", true},     {"obj10", true},
    {"obj14", true},    {"obj18", true},   {"obj30", true},   {"obj30_0", false}, {"obj30_1", false}, {"obj34", false},
    {"obj35", false},   {"obj36", false},  {"obj37", false},  {"obj38", false},  {"obj3c", true},   {"obj40", true},
    {"obj44", false},   {"obj45", false},  {"obj46", false},  {"obj49", false},  {"obj4a", false},  {"obj50", false},
    {"obje0", false},   {"obje3", false},  {"obje4", false},  {"obje5", false},  {"obje6", false},  {"obje8", false},
    {"obje9", false},   {"objea", false},
};
// Positions of func and frame in the table above. The dump filters on these two values, so they
// must move along with their rows.
constexpr int k_focus_func = 0, k_focus_frame = 3;

bool put_focus_entry(HeapText& t, const call_focus_entry& e, bool first) {
    // The object is put together from many small adds, so running out of room can happen halfway.
    // The mark is taken before the comma, and going back to it removes the comma as well as the
    // partial object.
    const size_t mark = t.size();
    bool ok = t.add("%s{\"seq\":%llu", first ? "" : ",", (unsigned long long)e.seq);
    // The loop ends at the first add that fails, since a later, shorter field could still fit and
    // would leave a gap in the object.
    for (int i = 0; ok && i < k_call_focus_values; ++i)
        ok = k_call_focus_fields[i].hex ? t.add(",\"%s\":\"0x%08X\"", k_call_focus_fields[i].name, e.v[i])
                                        : t.add(",\"%s\":%u", k_call_focus_fields[i].name, e.v[i]);
    ok = ok && t.add("}");
    if (!ok) t.truncate(mark);
    return ok;
}

// ---- card-manager trace ----

const char* const k_card_mgr_word_names[k_card_mgr_words] = {
    "s9f20", "s9f24", "s9f28", "s9f2c", "s9f30", "s9f34", "s7258", "s725c", "s7264", "s74bc", "s7500", "s7504",
    "s7508", "s750c", "s7510", "s7514", "s7518", "s751c", "s7520", "s7528", "s752c", "s7558", "s7568", "s756c",
};

}  // namespace

// ---- thread and context-restore traces ----

void cmd_restore_trace(int id, const char* line) {
    const TraceStores& s = trace_stores();
    // A count of 0 is allowed and gives an empty list together with the totals.
    const int count = clamp_int(json_get_int(line, "count", 200), 0, 65536);
    const uint64_t total = s.restore.seq, kept = kept_of(total, k_restore_trace_capacity);
    const uint64_t n = kept < uint64_t(count) ? kept : uint64_t(count);
    // The buffer is sized from n, the records that will really be shown, and not from the
    // requested count. The extra 256 bytes are for the header and the closing text.
    HeapText t(size_t(n) * 512 + 256);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)kept);
    // Prints the last n records, oldest first. With total 1000 and n 200 these are numbers 800 to
    // 999, each mapped to its slot by the remainder. A record is begun only while 512 bytes are
    // free, which leaves space for the closing text.
    for (uint64_t k = 0; k < n && t.capacity() - t.size() >= 512; ++k)
        put_restore_entry(t, s.restore.rec[(total - n + k) % k_restore_trace_capacity], k == 0);
    t.add("]}");
    t.send();
}

void cmd_restore_trace_window(int id, const char* line) {
    const TraceStores& s = trace_stores();
    // The default of -1 stands for a missing key, so a negative byte_seq sent by the client gets
    // the same error.
    const int center = json_get_int(line, "byte_seq", -1);
    if (center < 0) return debug_server_send_error(id, "missing byte_seq");
    // With the defaults and byte_seq 100 the window runs from 92 to 116, both ends included.
    const uint32_t lo = window_low(center, json_get_int(line, "before", 8));
    const uint32_t hi = window_high(center, json_get_int(line, "after", 16));
    // How many records fall in the window is known only after the scan, so the buffer has a fixed
    // size of 4 MiB in place of one derived from a count.
    constexpr size_t k_cap = 4194304;
    HeapText t(k_cap);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    const uint64_t total = s.restore.seq, kept = kept_of(total, k_restore_trace_capacity);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
          (unsigned long long)total, (unsigned long long)kept, center);
    int emitted = 0;
    // Walks over the whole kept range and does not stop at the first byte_seq above hi, so
    // matching records need not lie next to each other or be in byte_seq order. The limit ends the
    // walk while a record's 512 bytes are still free.
    for (uint64_t n = total - kept; n < total && shorter_than(t, int64_t(k_cap) - 512 + 1); ++n) {
        const restore_trace_entry& e = s.restore.rec[n % k_restore_trace_capacity];
        // The comma depends on records written, not on the loop number, because the records before
        // the first match print nothing.
        if (e.byte_seq >= lo && e.byte_seq <= hi && put_restore_entry(t, e, emitted == 0)) ++emitted;
    }
    t.add("],\"emitted\":%d}", emitted);
    t.send();
}

void cmd_restore_trace_clear(int id, const char*) { reply_cleared(id, clear_restore_trace); }

void cmd_thread_trace(int id, const char* line) {
    const TraceStores& s = trace_stores();
    const int count = clamp_int(json_get_int(line, "count", 200), 0, 2048);
    const int newest = json_get_int(line, "newest", 0);
    const uint64_t total = s.thread.seq, kept = kept_of(total, k_thread_trace_capacity), oldest = total - kept;
    // The most records the reply may hold. It also sizes the buffer and ends the walk, so it must
    // be final before the buffer is made.
    uint64_t n = kept < uint64_t(count) ? kept : uint64_t(count);
    uint64_t seq_lo = 0, start = 0;
    const bool has_seq_lo = field_u64(line, "seq_lo", &seq_lo);
    if (has_seq_lo) {
        // Brings the requested start into the kept range. With oldest 500 and total 900, a seq_lo
        // of 100 becomes 500, 850 stays, and 2000 becomes 900, which leaves nothing to show.
        start = seq_lo < oldest ? oldest : seq_lo > total ? total : seq_lo;
        // No more than the records from start onward can be shown: start 850 with total 900 lowers
        // n to 50. Since start is at most total, the subtraction cannot wrap.
        if (total - start < n) n = total - start;
    } else {
        start = total - n;
    }
    // The frame bounds default to the full range, so they can be tested on every record. The other
    // filters have no neutral value and need the flags below.
    uint32_t frame_lo = 0, frame_hi = 0xFFFFFFFFu, kind = 0, cur = 0, tgt = 0, tcb = 0;
    text_u32(line, "frame_lo", &frame_lo);
    text_u32(line, "frame_hi", &frame_hi);
    const bool by_kind = text_u32(line, "kind", &kind), by_cur = text_u32(line, "current_tcb", &cur),
               by_tgt = text_u32(line, "target_tcb", &tgt), by_tcb = text_u32(line, "tcb", &tcb);
    // A frame bound counts as a filter only when it differs from its default, so an explicit
    // frame_lo of 0 changes nothing.
    const bool filtered = by_kind || by_cur || by_tgt || by_tcb || frame_lo != 0 || frame_hi != 0xFFFFFFFFu;
    // With a filter, the last n records might hold few matches or none, so the search covers
    // everything kept. n still limits the matches printed: walking upward gives the oldest n of
    // them, and newest gives the latest n. An explicit seq_lo keeps its place as the lower end.
    if (filtered && !has_seq_lo) start = oldest;
    const auto passes = [&](const thread_trace_entry& e) {
        // All given filters must hold together, and frame_hi itself is included. tcb accepts a
        // record where the thread is on either side of the switch, while current_tcb and
        // target_tcb each fix one side.
        return e.frame >= frame_lo && e.frame <= frame_hi && (!by_kind || e.kind == kind) &&
               (!by_cur || e.current_tcb == cur) && (!by_tgt || e.target_tcb == tgt) &&
               (!by_tcb || e.current_tcb == tcb || e.target_tcb == tcb);
    };
    HeapText t(size_t(n) * 1152 + 256);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)kept);
    uint64_t emitted = 0;
    const auto visit = [&](uint64_t k) {
        const thread_trace_entry& e = s.thread.rec[k % k_thread_trace_capacity];
        // The count goes up only for a record that passed and was written, so rejected records do
        // not use up the n places.
        if (passes(e) && put_thread_entry(t, e, emitted == 0)) ++emitted;
    };
    // Newest first, the walk stops at the start or the oldest kept record, whichever is later.
    walk_numbers(newest && start < oldest ? oldest : start, total, newest,
                 [&] { return emitted < n && t.capacity() - t.size() >= 1152; }, visit);
    // emitted is at most n, and so at most 2048, which makes the cast to int lossless. oldest_seq
    // is the lowest number a client can still reach with seq_lo.
    t.add("],\"emitted\":%d,\"oldest_seq\":%llu}", int(emitted), (unsigned long long)oldest);
    t.send();
}

void cmd_thread_trace_clear(int id, const char*) { reply_cleared(id, clear_thread_trace); }

void cmd_thread_ctx_ring(int id, const char* line) {
    const int count = clamp_int(json_get_int(line, "count", 64), 0, 256);
    // The ring has 256 slots, and this number, the upper limit of count and the remainder in the
    // loop must agree with each other and with the array.
    const uint64_t total = g_thread_ctx_ring_seq, kept = kept_of(total, 256);
    const uint64_t n = kept < uint64_t(count) ? kept : uint64_t(count);
    HeapText t(size_t(n) * 240 + 256);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)kept);
    for (uint64_t k = 0; k < n; ++k) {
        // With total 300 and count 64 the numbers are 236 to 299, read from slots 236 to 255 and
        // then 0 to 43. The order stays oldest first across the wrap.
        const psx_thread_ctx_rec& r = g_thread_ctx_ring[(total - n + k) % 256];
        // Kind 0 prints as a save and every other value as a restore.
        t.add("%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
              "\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
              k ? "," : "", r.seq, r.frame, r.kind == 0 ? "save" : "restore", r.tcb, r.pc, r.sp, r.ra, r.sr, r.epc);
    }
    t.add("]}\n");
    t.send();
}

// ---- saved-register trace ----

void cmd_sreg_trace_dump(int id, const char* line) {
    // The minimum of 1 keeps the write limit computed further down positive.
    const int count = clamp_int(json_get_int(line, "count", 256), 1, 4096);
    const int newest = json_get_int(line, "newest", 0);
    const uint64_t total = trace_stores().sreg.seq, kept = kept_of(total, k_sreg_capacity), oldest = total - kept;
    uint64_t seq_lo = 0, start;
    const bool has_seq_lo = field_u64(line, "seq_lo", &seq_lo);
    // Without seq_lo the walk starts count records before the end, or at the oldest kept one. The
    // first test guards the subtraction: with total 100 and count 256, total - count would wrap to
    // a huge number, so oldest is taken.
    if (has_seq_lo) start = seq_lo < oldest ? oldest : seq_lo > total ? total : seq_lo;
    else start = total >= uint64_t(count) && total - uint64_t(count) >= oldest ? total - uint64_t(count) : oldest;
    // The function range leaves out func_hi, while the frame range includes frame_hi. To select
    // one function, func_hi has to be at least one above func_lo.
    uint32_t tcb = 0, func_lo = 0, func_hi = 0xFFFFFFFFu, frame_lo = 0, frame_hi = 0xFFFFFFFFu;
    const bool by_tcb = field_hex(line, "tcb", &tcb);
    field_hex(line, "func_lo", &func_lo);
    field_hex(line, "func_hi", &func_hi);
    text_u32(line, "frame_lo", &frame_lo);
    text_u32(line, "frame_hi", &frame_hi);
    const bool filtered = by_tcb || func_lo || frame_lo || func_hi != 0xFFFFFFFFu || frame_hi != 0xFFFFFFFFu;
    // As in cmd_thread_trace, a filter without an explicit start searches all kept records, and
    // count then limits matches rather than records looked at.
    if (filtered && !has_seq_lo) start = oldest;
    // The buffer is 1024 bytes larger than this limit, enough for one budgeted record begun just
    // below it. For count 1 the limit is 256 in a buffer of 1280.
    const int64_t limit = int64_t(count) * 1024 - 768;
    HeapText t(size_t(count) * 1024 + 256);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[", id,
          (unsigned long long)total, (unsigned long long)kept, (unsigned long long)oldest);
    int emitted = 0;
    const auto visit = [&](uint64_t k) {
        // A null here is an ordinary case and the number is just passed over, so a reused slot
        // neither appears in the reply nor counts toward emitted.
        const sreg_trace_entry* e = sreg_at(k);
        if (!e || (by_tcb && e->tcb != tcb) || e->func < func_lo || e->func >= func_hi || e->frame < frame_lo ||
            e->frame > frame_hi)
            return;
        if (put_sreg_entry(t, *e, emitted == 0)) ++emitted;
    };
    walk_numbers(start, total, newest, [&] { return emitted < count && shorter_than(t, limit); }, visit);
    t.add("],\"emitted\":%d}", emitted);
    t.send();
}

void cmd_sreg_trace_find(int id, const char* line) {
    const uint64_t total = trace_stores().sreg.seq, kept = kept_of(total, k_sreg_capacity), oldest = total - kept;
    // An empty trace is answered at once as not found, before any filter is read or memory is
    // taken.
    if (total == 0)
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
    uint32_t tcb = 0, frame_lo = 0, frame_hi = 0xFFFFFFFFu;
    const bool by_tcb = field_hex(line, "tcb", &tcb);
    text_u32(line, "frame_lo", &frame_lo);
    text_u32(line, "frame_hi", &frame_hi);
    // Both conditions are on unless the client sends 0. The default search is therefore for a call
    // of one of the yield functions with s0 and s1 both zero.
    const int zero = json_get_int(line, "zero", 1), yield_only = json_get_int(line, "yield_only", 1);
    const int newest = json_get_int(line, "newest", 0);
    // The window counts record numbers on each side of the match. At most 80 means at most 161
    // records, which bounds the buffer below.
    const uint64_t window = uint64_t(clamp_int(json_get_int(line, "window", 24), 0, 80));
    const auto matches = [&](const sreg_trace_entry* e) {
        // The null test comes first because sreg_at's result is passed in unchecked, and
        // everything after it reads through the pointer.
        if (!e || (by_tcb && e->tcb != tcb) || e->frame < frame_lo || e->frame > frame_hi) return false;
        if (yield_only && e->func != k_yield_funcs[0] && e->func != k_yield_funcs[1] && e->func != k_yield_funcs[2])
            return false;
        return !zero || (e->s[0] == 0 && e->s[1] == 0);
    };
    const sreg_trace_entry* match = nullptr;
    if (!newest) {
        // Upward search, ending at the first match, which is the oldest one.
        for (uint64_t k = oldest; k < total && !match; ++k)
            if (matches(sreg_at(k))) match = sreg_at(k);
    } else {
        // Downward search for the latest match. k stays one above the number examined, so the loop
        // can finish when oldest is 0. An unsigned counter tested with k >= oldest would wrap
        // there and never end.
        for (uint64_t k = total; k > oldest && !match; --k)
            if (matches(sreg_at(k - 1))) match = sreg_at(k - 1);
    }
    // Room for the match and its neighbours at 640 bytes each. The default window of 24 gives 49 *
    // 640 = 31360, plus 512 for the buffer. The loop limit of span - 128 = 31232 leaves 640 bytes,
    // one whole record.
    const int64_t span = int64_t(2 * window + 1) * 640;
    HeapText t(size_t(span) + 512);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"found\":%s", id,
          (unsigned long long)total, (unsigned long long)kept, (unsigned long long)oldest, tf(match));
    // The header already says found is false, so only an empty list has to be added to complete
    // the reply.
    if (!match) {
        t.add(",\"entries\":[]}");
        return t.send();
    }
    const uint64_t m = match->seq;
    t.add(",\"match_seq\":%llu,\"match_frame\":%u,\"entries\":[", (unsigned long long)m, match->frame);
    // The window is added to oldest instead of being taken from m, because m - window would wrap
    // for a match near the start. With oldest 0, window 24 and a match at 10, the range starts at
    // 0.
    const uint64_t from = m >= oldest + window ? m - window : oldest;
    // The end is exclusive, hence the extra 1: a match at 10 with window 24 runs through 34, or to
    // the last record if that comes sooner.
    const uint64_t to = m + window + 1 < total ? m + window + 1 : total;
    bool first = true;
    for (uint64_t k = from; k < to && shorter_than(t, span - 128); ++k) {
        const sreg_trace_entry* e = sreg_at(k);
        // Neighbours are filtered by thread only. The frame, zero and yield conditions chose the
        // match and are not applied here, so the reply shows what happened around it. With a tcb
        // given, records of other threads still use up places in the window, so fewer may be
        // printed.
        if (!e || (by_tcb && e->tcb != tcb)) continue;
        if (put_sreg_short(t, *e, first)) first = false;
    }
    t.add("]}");
    t.send();
}

void cmd_sreg_trace_stats(int id, const char*) {
    const uint64_t total = trace_stores().sreg.seq;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id,
                          (unsigned long long)total, (unsigned long long)kept_of(total, k_sreg_capacity),
                          unsigned(k_sreg_capacity));
}

void cmd_sreg_trace_clear(int id, const char*) { reply_cleared(id, clear_sreg_trace); }

// ---- probe trace ----

void cmd_probe_trace(int id, const char* line) {
    const TraceStores& s = trace_stores();
    const int count = clamp_int(json_get_int(line, "count", 200), 0, 65536);
    const uint64_t total = s.probe.seq, kept = kept_of(total, k_probe_capacity);
    const uint64_t n = kept < uint64_t(count) ? kept : uint64_t(count);
    // This dump sends its reply in pieces instead of collecting it in a HeapText, so it has no
    // buffer that could fail or fill up. The list opened here is closed by the last send, and a
    // return in between would leave the JSON unfinished.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)kept);
    for (uint64_t k = 0; k < n; ++k) {
        const probe_trace_entry& e = s.probe.rec[(total - n + k) % k_probe_capacity];
        debug_server_send_fmt(
            "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,"
            "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\","
            "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\","
            "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
            k ? "," : "", (unsigned long long)e.seq, e.pc, e.func, e.store_pc, e.byte_seq, e.ra, e.sp, e.v0, e.v1,
            e.a0, e.a1, e.a2, e.a3, e.sr, e.epc, e.istat, e.imask, e.frame, e.in_exc);
    }
    debug_server_send_line("]}\n");
}

void cmd_probe_clear(int id, const char*) { reply_cleared(id, clear_probe_trace); }

// ---- event-control-block snapshots ----

namespace {

// Guest RAM addresses the kernel's event bookkeeping lives at.
constexpr uint32_t k_evcb_table_ptr = 0x120;   // address of the EvCB table
constexpr uint32_t k_evcb_table_size = 0x124;  // its size in bytes
// The name of each address carries its low digits. 755A is read as a single byte, the other two as
// words.
constexpr uint32_t k_counter_7514 = 0x7514, k_flag_755a = 0x755A, k_flag_75c0 = 0x75C0;
constexpr uint32_t k_evcb_bytes = 28;  // seven words per block
// Size of main RAM, 2 MiB. It is the upper end for the table walk in cmd_evcb_snapshot.
constexpr uint32_t k_ram_bytes = 0x200000;

uint32_t guest_word(uint32_t addr) {
    uint32_t v = 0;
    // Guest words are little-endian, so the highest byte is taken first and shifted up: bytes 78
    // 56 34 12 give 0x12345678. Reading by bytes also means addr need not be aligned. The mask
    // keeps anything above the low 8 bits out of the result.
    for (int i = 3; i >= 0; --i) v = (v << 8) | (psx_read_byte(addr + uint32_t(i)) & 0xFF);
    return v;
}

void send_evcb_snapshot(const evcb_snapshot& s) {
    // Writes one complete object with no comma and no line end, so the live snapshot and the ring
    // dump can each put their own text around it.
    debug_server_send_fmt("{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\",\"evcb_base\":\"0x%08X\","
                          "\"evcb_total_bytes\":%u,\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                          "\"v0\":\"0x%08X\",\"counter_7514\":%u,\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\","
                          "\"frame\":%u,\"entries\":[",
                          (unsigned long long)s.seq, (unsigned long long)s.fn_entry_seq, s.tag == 0 ? "entry" : "exit",
                          s.evcb_base, s.evcb_total_bytes, s.entry_count, s.a0, s.a1, s.v0, s.counter_7514,
                          s.flag_755A, s.flag_75C0, s.frame);
    // The count comes from the record, so it is limited to the size of the entries array before it
    // is used as an index. The header above prints the count as recorded.
    const uint32_t n = s.entry_count < uint32_t(k_evcb_max_entries) ? s.entry_count : uint32_t(k_evcb_max_entries);
    for (uint32_t i = 0; i < n; ++i) {
        if (i) debug_server_send_line(",");
        // The five stored words are class, status, spec, mode and handler, in the order they have
        // in the guest block.
        const uint32_t* w = s.entries[i];
        debug_server_send_fmt("{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\","
                              "\"mode\":\"0x%08X\",\"fhandler\":\"0x%08X\"}",
                              i, w[0], w[1], w[2], w[3], w[4]);
    }
    debug_server_send_line("]}");
}

}  // namespace

void cmd_evcb_snapshot(int id, const char*) {
    // The snapshot includes a0, a1 and v0 of the running CPU, so without one nothing is sent but
    // the error.
    if (!debug_cpu_ptr) return debug_server_send_error(id, "no cpu ptr");
    // Clearing everything first matters twice: blocks the loop does not reach print as zeros, and
    // tag 0 makes the live snapshot print as an entry.
    evcb_snapshot s = {};
    // A live snapshot does not belong to the ring, so both numbers get the largest 64-bit value,
    // which a counted record would not plausibly reach.
    s.seq = s.fn_entry_seq = ~0ull;
    s.evcb_base = guest_word(k_evcb_table_ptr);
    s.evcb_total_bytes = guest_word(k_evcb_table_size);
    s.counter_7514 = guest_word(k_counter_7514);
    s.flag_755A = psx_read_byte(k_flag_755a) & 0xFF;
    s.flag_75C0 = guest_word(k_flag_75c0);
    s.a0 = debug_cpu_ptr->gpr[PSX_REG_A0];
    s.a1 = debug_cpu_ptr->gpr[PSX_REG_A1];
    s.v0 = debug_cpu_ptr->gpr[PSX_REG_V0];
    s.frame = uint32_t(host_frame_count());
    // Whole blocks only: 56 bytes give 2, and 60 also give 2. The largest size that is divided is
    // 923, which gives 32. Anything larger uses the array's maximum, so a nonsense size in guest
    // memory cannot push the loop past entries.
    s.entry_count = s.evcb_total_bytes > 923 ? uint32_t(k_evcb_max_entries) : s.evcb_total_bytes / k_evcb_bytes;
    for (uint32_t i = 0; i < s.entry_count; ++i) {
        // The mask turns a segment address into an offset in RAM, so 0x8000E000 becomes 0xE000.
        const uint32_t addr = (s.evcb_base & 0x1FFFFF) + k_evcb_bytes * i;
        // Stops at the first block that would cross the end of RAM: one at 0x1FFFF0 would end at
        // 0x20000C. entry_count is not lowered, so the remaining blocks are still listed, as
        // zeros.
        if (addr + k_evcb_bytes > k_ram_bytes) break;
        // The last two words of the 28-byte block are not copied.
        for (int w = 0; w < 5; ++w) s.entries[i][w] = guest_word(addr + 4 * uint32_t(w));
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    send_evcb_snapshot(s);
    debug_server_send_line("}\n");
}

void cmd_evcb_walk_dump(int id, const char* line) {
    const TraceStores& s = trace_stores();
    if (!s.evcb.rec) return debug_server_send_error(id, "evcb ring not allocated");
    const int count = clamp_int(json_get_int(line, "count", 8), 1, 4096);
    const uint64_t total = s.evcb.seq, kept = kept_of(total, k_evcb_capacity);
    // The latest records are shown, oldest of them first. The entry and exit counts in the header
    // are the store's own counters and do not describe just the shown part.
    const uint64_t shown = kept < uint64_t(count) ? kept : uint64_t(count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,"
                          "\"shown\":%d,\"snapshots\":[",
                          id, (unsigned long long)total, (unsigned long long)s.evcb_entry_count,
                          (unsigned long long)s.evcb_exit_count, int(shown));
    for (uint64_t k = 0; k < shown; ++k) {
        if (k) debug_server_send_line(",");
        send_evcb_snapshot(s.evcb.rec[(total - shown + k) % k_evcb_capacity]);
    }
    debug_server_send_line("]}\n");
}

void cmd_evcb_walk_stats(int id, const char*) {
    const TraceStores& s = trace_stores();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,"
                          "\"unwound_count\":%llu,\"pending_active\":%d,\"ring_cap\":%d,\"max_entries\":%d}\n",
                          id, (unsigned long long)s.evcb.seq, (unsigned long long)s.evcb_entry_count,
                          (unsigned long long)s.evcb_exit_count, (unsigned long long)s.evcb_unwound_count,
                          s.evcb_pending_active, int(k_evcb_capacity), k_evcb_max_entries);
}

// ---- call focus ----

void cmd_call_focus_dump(int id, const char* line) {
    const TraceStores& s = trace_stores();
    if (!s.call_focus.rec) return debug_server_send_error(id, "call_focus not initialized");
    const uint64_t total = s.call_focus.seq, kept = kept_of(total, k_call_focus_capacity), oldest = total - kept;
    // Moves both ends of the requested range into the kept numbers, so the walk does not spend
    // time on records that are gone or not yet written.
    const auto clamp_seq = [&](uint64_t v) { return v < oldest ? oldest : v > total ? total : v; };
    uint64_t seq_lo = oldest, seq_hi = total;
    if (field_u64(line, "seq_lo", &seq_lo)) seq_lo = clamp_seq(seq_lo);
    if (field_u64(line, "seq_hi", &seq_hi)) seq_hi = clamp_seq(seq_hi);
    uint32_t func_lo = 0, func_hi = 0xFFFFFFFFu, func = 0;
    // A single func takes precedence, and func_lo and func_hi are then not read. It becomes a
    // range of one: 0x80010000 gives 0x80010000 up to but not including 0x80010001.
    if (field_hex(line, "func", &func)) {
        func_lo = func;
        func_hi = func + 1;  // wraps to 0 for 0xFFFFFFFF: nothing passes
    } else {
        field_hex(line, "func_lo", &func_lo);
        field_hex(line, "func_hi", &func_hi);
    }
    uint32_t frame_lo = 0, frame_hi = 0xFFFFFFFFu;
    text_u32(line, "frame_lo", &frame_lo);
    text_u32(line, "frame_hi", &frame_hi);
    const int count = clamp_int(json_get_int(line, "count", 128), 1, 512);
    const int newest = json_get_int(line, "newest", 0);
    // Leaves 1280 bytes of the buffer above the limit, the budget of one record. With count 1 the
    // limit is still positive, at 256.
    const int64_t limit = int64_t(count) * 1280 - 1024;
    HeapText t(size_t(count) * 1280 + 256);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
          "\"entries\":[",
          id, (unsigned long long)total, (unsigned long long)kept, (unsigned long long)oldest,
          (unsigned long long)seq_lo, (unsigned long long)seq_hi);
    int emitted = 0;
    const auto visit = [&](uint64_t k) {
        const call_focus_entry& e = s.call_focus.rec[k % k_call_focus_capacity];
        const uint32_t f = e.v[k_focus_func], fr = e.v[k_focus_frame];
        // The number check drops slots that now hold another record. Both upper bounds are
        // exclusive, so frame_hi works differently here than in the thread and saved-register
        // dumps: frames 10 to 19 need a frame_hi of 20.
        if (e.seq != k || f < func_lo || f >= func_hi || fr < frame_lo || fr >= frame_hi) return;
        if (put_focus_entry(t, e, emitted == 0)) ++emitted;
    };
    walk_numbers(seq_lo, seq_hi, newest, [&] { return emitted < count && shorter_than(t, limit); }, visit);
    t.add("],\"emitted\":%d}", emitted);
    t.send();
}

void cmd_call_focus_stats(int id, const char*) {
    send_ring_stats(id, trace_stores().call_focus.seq, k_call_focus_capacity);
}

void cmd_call_focus_reset(int id, const char*) { reply_cleared(id, clear_call_focus); }

// ---- dispatch statistics and the card-manager trace ----

void cmd_dispatch_stats(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%d}", id,
                          (unsigned long long)g_dispatch_static_hits,
                          (unsigned long long)crash_trace_unknown_seq_get(), crash_trace_unknown_unique_count());
}

void cmd_dispatch_check(int id, const char* line) {
    uint64_t v = 0;
    field_u64(line, "addr", &v);
    const uint32_t addr = uint32_t(v);
    bool found = false;
    const uint32_t* table = trace_stores().dispatch_unique;
    // Linear probing from the slot given by addr >> 2. Address 0 skips the search because 0 marks
    // an empty slot and would otherwise seem to be found. The bound on k ends the search in a full
    // table.
    for (uint32_t k = 0; addr && k < uint32_t(k_dispatch_unique_slots); ++k) {
        const uint32_t slot = table[((addr >> 2) + k) % uint32_t(k_dispatch_unique_slots)];
        if (slot == addr) found = true;
        // An empty slot ends the search, which relies on insertion using the same start and step
        // and on entries not being removed one at a time.
        if (slot == addr || slot == 0) break;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":0}", id, addr, tf(found));
}

void cmd_dispatch_tail(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[", id);
    debug_server_send_line("]}");
}

void cmd_card_mgr_trace(int id, const char* line) {
    const TraceStores& s = trace_stores();
    const int count = clamp_int(json_get_int(line, "count", 256), 1, 65536);
    const int newest = json_get_int(line, "newest", 0), before = json_get_int(line, "before", -1);
    const uint64_t total = s.card_mgr.seq, oldest = oldest_of(total, k_card_mgr_capacity);
    // before is an exclusive end, so 500 shows records up to 499. A client can page backward by
    // sending the lowest number it received. A negative value or one at or past total means the
    // end of the trace.
    uint64_t end = before >= 0 && uint64_t(before) < total ? uint64_t(before) : total;
    // Keeps end - oldest from wrapping when before points at records already replaced. The result
    // is then an empty list.
    if (end < oldest) end = oldest;
    const uint64_t n = end - oldest < uint64_t(count) ? end - oldest : uint64_t(count);
    const size_t cap = size_t(count) * 688 + 256;
    HeapText t(cap);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)oldest);
    bool first = true;
    for (uint64_t k = 0; k < n && shorter_than(t, int64_t(cap) - 688); ++k) {
        // Both orders cover the same records: with end 500 and n 3, newest gives 499, 498, 497 and
        // otherwise 497, 498, 499.
        const uint64_t seq = newest ? end - 1 - k : end - n + k;
        const card_mgr_entry& e = s.card_mgr.rec[seq % k_card_mgr_capacity];
        // A skipped number still uses one of the n steps, so the reply can hold fewer than n
        // records.
        if (seq < oldest || seq >= total || e.seq != seq) continue;
        // As in put_focus_entry, the record is written in parts and taken back whole if one does
        // not fit. first changes only after the closing brace is in, so a record taken back does
        // not cause a stray comma.
        const size_t mark = t.size();
        bool ok = t.add("%s{\"seq\":%llu,\"src\":%u,\"rep\":%u,\"frame\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                        "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                        "\"v0\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\"",
                        first ? "" : ",", (unsigned long long)e.seq, e.src, e.rep, e.frame, e.func, e.pc, e.ra, e.a0,
                        e.a1, e.a2, e.a3, e.v0, e.t0, e.t1);
        for (int w = 0; ok && w < k_card_mgr_words; ++w)
            ok = t.add(",\"%s\":\"0x%08X\"", k_card_mgr_word_names[w], e.words[w]);
        if (ok && t.add("}")) first = false;
        else t.truncate(mark);
    }
    t.add("]}");
    t.send();
}

void cmd_card_mgr_clear(int id, const char*) { reply_cleared(id, clear_card_mgr_trace); }

}  // namespace vx::debug
