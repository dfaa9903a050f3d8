// Debug commands over the execution core and the interpreter: the interpreter's counters, per-PC
// table, code bitmaps and its last-record logs (two of which can be written to a file); the
// function trace with its armed set; dispatches to targets without code, BIOS calls, the BIOS image
// and the BIOS-call HLE ring; the freeze check; and the interpreter's instruction freeze and
// watches. Each reads its owner's accessors and formats the answer.
#include <cstdio>
#include <string>

#include "core/bios_hle.h"
#include "core/dirty_ram.h"
#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "debug/cmd_util.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "diagnostics/debug_hooks.h"
#include "debug/debug_paths.h"
#include "debug/debug_request.h"
#include "debug/trace_stores.h"
#include "core/host_state.h"
#include "interp/dirty_ram_interp.h"
#include "interp/interp_probes.h"
#include "interp/precise_slice.h"
#include "platform/host_paths.h"
#include "sound_input/sio.h"
#include "sound_input/sio_diag.h"

namespace vx::debug {

namespace {

// Drops the top three address bits, so the cached and uncached views of a place compare equal:
// 0x80012340 and 0xA0012340 both become 0x00012340.
constexpr uint32_t k_phys_mask = 0x1FFFFFFF;

// ---- interpreter logs ----

bool put_block_log(HeapText& t, const dirty_ram_block_log_rec& r, bool file) {
    // Both layouts hold the same fields, but the file form puts sp after t2 and the live form puts
    // it before t0. The argument lists follow their own format, so a new field has to be placed in
    // both.
    if (file)
        return t.add("{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                     "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\","
                     "\"sp\":\"0x%08X\",\"frame\":%u}",
                     (unsigned long long)r.seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.sp,
                     r.frame);
    return t.add("{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                 "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\","
                 "\"t2\":\"0x%08X\",\"frame\":%u}",
                 (unsigned long long)r.seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.t0, r.t1, r.t2, r.frame);
}

// Builds the object in up to three adds. The first leaves the brace open and the last closes it,
// so a false result means the object is incomplete.
bool put_insn_log(HeapText& t, const dirty_ram_insn_log_rec& r, bool file) {
    const bool ok = t.add("{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
                          "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\","
                          "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                          "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\"",
                          (unsigned long long)r.seq, r.pc, r.insn, r.next_pc, r.target, r.before_s0, r.after_s0, r.sp,
                          r.ra, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2);
    if (!ok) return false;
    // The file form leaves out at, k0, k1, the current TCB and the task fields, which appear in
    // the live reply alone.
    if (!file &&
        !t.add(",\"at\":\"0x%08X\",\"k0\":\"0x%08X\",\"k1\":\"0x%08X\",\"current_tcb\":\"0x%08X\",\"task_ptr\":\"0x%08X\","
               "\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\"",
               r.at, r.k0, r.k1, r.current_tcb, r.task_ptr, r.task_mode, r.task_submode))
        return false;
    return t.add(",\"frame\":%u,\"transferred\":%u}", r.frame, r.transferred);
}

// One of the interpreter's last-record logs with its target window; `want` says whether the record
// is listed.
template <class Put>
void send_last_record_log(int id, size_t cap, uint64_t total, const char* window_members, bool want, Put put) {
    // The caller chooses the capacity. `put` has to write one complete JSON object and report
    // whether it went in.
    HeapText t(cap);
    if (!t.ok()) return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
    // "available" is 0 or 1 because the log keeps just its last record, while "total" counts all
    // that were logged. `window_members` is pasted in as it is, so it must be finished JSON
    // members without a comma at either end.
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,%s,\"entries\":[", id, (unsigned long long)total,
          total ? 1ull : 0ull, window_members);
    // The order of the tests matters: while nothing was logged the record has no meaning, and
    // `put` is then not called at all.
    const bool listed = total && want && put(t);
    t.add("],\"emitted\":%d}\n", listed ? 1 : 0);
    t.send();
}

// The block and flow logs: their record is listed when its target lies in [target_lo, target_hi).
template <class Put>
void send_target_log(int id, const char* line, size_t cap, uint64_t total, uint32_t target, Put put) {
    // The upper end is exclusive, so 0x80010000 to 0x80010010 covers four instruction addresses.
    // With the default upper end, the single value 0xFFFFFFFF stays outside.
    const uint32_t lo = json_get_hex(line, "target_lo", 0), hi = json_get_hex(line, "target_hi", 0xFFFFFFFFu);
    char window[96];
    std::snprintf(window, sizeof window, "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\"", lo, hi);
    // The window is checked here against the one stored record. A miss still gives an ok reply,
    // with an empty list and "emitted" 0.
    send_last_record_log(id, cap, total, window, target >= lo && target < hi, put);
}

// Writes "[" + the record (when the log has one) + "]" and a line feed to the confined path.
template <class Put> void dump_log_file(int id, const char* line, const char* default_path, uint64_t total, Put put) {
    char path[512];
    // A missing path and an empty one both fall back to the default file name.
    if (!json_get_str(line, "path", path, sizeof path) || !path[0]) std::snprintf(path, sizeof path, "%s", default_path);
    OutputPath confined;
    std::string why;
    // The path is checked before any buffer is built or file touched. When it is refused, the
    // reason goes to the client as the error text.
    if (!confined.confine(path, why)) return debug_server_send_error(id, why.c_str());
    HeapText t(2048);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    const bool listed = total && put(t);
    // With nothing logged, the file is still written and holds an empty array, so a reader finds
    // valid JSON either way.
    const std::string text = std::string("[") + t.c_str() + "]\n";
    if (!vx::platform::write_file_atomic(confined.target(), text.data(), text.size()))
        return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"open failed\"}\n", id);
    char escaped[1024];
    // The reply repeats the path as it was asked for, not the confined target the data went to. It
    // is escaped because a path may contain quotes or backslashes.
    json_escape_string(escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, escaped, listed ? 1 : 0);
}

// ---- freeze check ----

struct HistSlot {
    uint32_t func, count;
};

// Up to 16 most frequent functions among `n` entries: a new function takes a free slot, or
// replaces the first slot seen only once when all are taken; ordered by count, stable.
int recent_histogram(const fn_entry_record* ring, uint64_t first, uint64_t end, HistSlot out[16], uint32_t* lo,
                     uint32_t* hi) {
    int used = 0;
    *lo = 0xFFFFFFFFu;
    *hi = 0;
    // `first` and `end` are running record numbers, turned into slots by the modulo. `end` itself
    // is not read.
    for (uint64_t k = first; k < end; ++k) {
        const uint32_t func = ring[k % k_fn_entry_capacity].func;
        if (func < *lo) *lo = func;
        if (func > *hi) *hi = func;
        int i = 0;
        while (i < used && out[i].func != func) ++i;
        if (i < used) {
            ++out[i].count;
        } else if (used < 16) {
            // A new function starts at count 1, and the slots from 0 up to `used` stay filled
            // without gaps.
            out[used++] = {func, 1};
        } else {
            // Strict comparison makes the lowest slot win among equal counts. If even the smallest
            // count is 2 or more, nothing is replaced and the new function is dropped, so repeated
            // functions hold their places.
            int least = 0;
            for (int j = 1; j < 16; ++j)
                if (out[j].count < out[least].count) least = j;
            // A replaced function loses its count and starts again at 1 if it returns. The counts
            // are therefore lower bounds once more than 16 functions take part.
            if (out[least].count == 1) out[least] = {func, 1};
        }
    }
    for (int i = 1; i < used; ++i) {  // insertion sort, largest count first, equal counts keep their order
        const HistSlot s = out[i];
        int j = i;
        // The strict < is what keeps equal counts in order: counts 2, 5, 5 become 5, 5, 2, with
        // the earlier 5 still in front.
        for (; j > 0 && out[j - 1].count < s.count; --j) out[j] = out[j - 1];
        out[j] = s;
    }
    // An empty window leaves the lower bound at its starting value of 0xFFFFFFFF, so it is set to
    // 0 to report 0 for both ends.
    if (first == end) *lo = 0;
    return used;
}

// Register names of the snapshot watches, in register order.
const char* const k_reg_names[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                     "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                     "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// Begins with a comma, so it has to follow at least one member inside an open object, which the
// caller then closes. `gpr` must point to 32 values in register order.
void put_regs(HeapText& t, const uint32_t* gpr) {
    t.add(",\"regs\":{");
    for (int i = 0; i < 32; ++i) t.add("%s\"%s\":\"0x%08X\"", i ? "," : "", k_reg_names[i], gpr[i]);
    t.add("}");
}

}  // namespace

// ---- interpreter counters and logs ----

void cmd_dirty_ram_stats(int id, const char*) {
    // The buffer has a fixed size, and the loops below stop early to leave room for the members
    // that follow. A long table is cut short without a marker in the reply.
    HeapText t(32768);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    using ull = unsigned long long;
    t.add("{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
          "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
          id, ull(g_dirty_ram_blocks_run), ull(g_dirty_ram_insns_run), ull(g_dirty_ram_aborts),
          ull(g_dirty_ram_guard_yields), ull(g_dirty_ram_native_handoffs), dirty_ram_get_bitmap());
    bool first = true;
    // Stops once the text passes 30719 bytes, which keeps about 2 KB for the bitmaps and text
    // counters behind the table.
    for (uint32_t i = 0; i < DIRTY_RAM_PC_TABLE_SLOTS && t.size() <= 30719; ++i) {
        const dirty_ram_pc_slot& s = g_dirty_ram_pc_table[i];
        // Slots without a PC or without entries are skipped, so the comma has to follow `first`
        // and not the slot number.
        if (!s.pc || !s.entries) continue;
        // The keys do not match the field names: "hits" is the slot's `entries`, while "entries"
        // is its `non_chained` count.
        if (t.add("%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu}", first ? "" : ",", s.pc,
                  ull(s.entries), ull(s.insns), ull(s.non_chained)))
            first = false;
    }
    t.add("],\"dirty_bitmap_words\":[");
    // This one word count bounds all three bitmap arrays of the reply, so a word at the same
    // position covers the same memory only as long as the three bitmaps share one layout.
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    for (uint32_t i = 0; i < words && t.size() <= 32703; ++i)
        t.add("%s\"0x%08X\"", i ? "," : "", dirty_ram_get_bitmap_word(i));
    t.add("],\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
          "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
          "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,\"text_modified_bitmap_words\":[",
          ull(dirty_ram_text_native_blocked()), dirty_ram_text_diverged_pages(), ull(g_text_exact_mismatches),
          g_text_exact_last_range_lo, g_text_exact_last_range_len, g_text_exact_last_mismatch, g_text_exact_last_live,
          g_text_exact_last_ref);
    for (uint32_t i = 0; i < words && t.size() < 32704; ++i)
        t.add("%s\"0x%08X\"", i ? "," : "", dirty_ram_text_modified_bitmap_word(i));
    t.add("],\"text_diverged_bitmap_words\":[");
    for (uint32_t i = 0; i < words && t.size() < 32704; ++i)
        t.add("%s\"0x%08X\"", i ? "," : "", dirty_ram_text_diverged_bitmap_word(i));
    t.add("]}\n");
    t.send();
}

void cmd_dirty_ram_unsupported(int id, const char*) {
    // The reason is free text from the interpreter and is escaped before it goes between quotes.
    char reason[1024];
    json_escape_string(reason, g_dirty_ram_last_unsupported_reason);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\","
                          "\"entry_ra\":\"0x%08X\",\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\","
                          "\"last_insn\":\"0x%08X\",\"reason\":\"%s\"}\n",
                          id, (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_unsupported_midblock,
                          g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
                          g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns,
                          g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn, reason);
}

void cmd_dirty_block_log(int id, const char* line) {
    // The record is copied first, so the window test and the printed fields both work from the
    // same values.
    const dirty_ram_block_log_rec r = g_dirty_ram_block_log;
    send_target_log(id, line, size_t(4) << 20, g_dirty_ram_block_log_seq, r.target,
                    [&](HeapText& t) { return put_block_log(t, r, false); });
}

void cmd_dirty_flow_log(int id, const char* line) {
    const dirty_ram_flow_log_rec r = g_dirty_ram_flow_log;
    // The flow log has just this one live form, so its format sits here and not in a shared
    // function. Besides the target, it names the pc the flow left from.
    send_target_log(id, line, size_t(2) << 20, g_dirty_ram_flow_log_seq, r.target, [&](HeapText& t) {
        return t.add("{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                     "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                     (unsigned long long)r.seq, r.pc, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.frame);
    });
}

void cmd_dirty_insn_log(int id, const char* line) {
    const uint32_t lo = json_get_hex(line, "pc_lo", 0), hi = json_get_hex(line, "pc_hi", 0xFFFFFFFFu);
    const bool changed_only = json_get_int(line, "changed_only", 0) != 0;
    char window[128];
    std::snprintf(window, sizeof window, "\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\",\"changed_only\":%d", lo, hi,
                  changed_only ? 1 : 0);
    const dirty_ram_insn_log_rec r = g_dirty_ram_insn_log;
    // With changed_only set, the test compares s0 before and after the instruction and nothing
    // else. An instruction that changed other registers but not s0 is not listed.
    const bool want = r.pc >= lo && r.pc < hi && (!changed_only || r.before_s0 != r.after_s0);
    send_last_record_log(id, size_t(16) << 20, g_dirty_ram_insn_log_seq, window, want,
                         [&](HeapText& t) { return put_insn_log(t, r, false); });
}

void cmd_dirty_insn_dump_file(int id, const char* line) {
    const dirty_ram_insn_log_rec r = g_dirty_ram_insn_log;
    // Passes `true` for the shorter file form. The pc window and changed_only are not read here:
    // the last record goes to the file whatever its address.
    dump_log_file(id, line, default_output::insn_log, g_dirty_ram_insn_log_seq,
                  [&](HeapText& t) { return put_insn_log(t, r, true); });
}

void cmd_dirty_block_dump_file(int id, const char* line) {
    // Also copied once, so the file shows one state of the record. No target window applies.
    const dirty_ram_block_log_rec r = g_dirty_ram_block_log;
    dump_log_file(id, line, default_output::block_log, g_dirty_ram_block_log_seq,
                  [&](HeapText& t) { return put_block_log(t, r, true); });
}

// ---- function trace ----

void cmd_fntrace_arm(int id, const char* line) {
    uint32_t target = 0;
    // A missing target is an error and not a zero, because zero has a meaning of its own here.
    if (!field_hex(line, "target", &target)) return debug_server_send_error(id, "missing target");
    // Target 0 empties the whole armed set and gets a plain ok. As a result, address 0 cannot be
    // armed through this command.
    if (target == 0) {
        fntrace_arm_clear();
        return send_ok(id);
    }
    // The count in the reply is read after arming, so it shows the set as it now stands.
    fntrace_arm(target);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target,
                          unsigned(fntrace_arm_count()));
}

void cmd_fntrace_arm_clear(int id, const char*) { reply_cleared(id, fntrace_arm_clear); }

void cmd_fntrace_armed(int id, const char*) {
    HeapText t(2048);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    // The count is read once and used for both the "count" member and the loop, which keeps the
    // two in agreement.
    const int n = fntrace_arm_count();
    t.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, unsigned(n));
    for (int i = 0; i < n; ++i) t.add("%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(i));
    t.add("]}");
    t.send();
}

void cmd_fntrace_clear(int id, const char*) { reply_cleared(id, fntrace_clear); }

// Has two ways of listing. With seq_lo or seq_hi it goes forward through that range, and without
// them it goes back from the newest record. Both stop at `count` matches, so the order of "seq" in
// the reply depends on the request.
void cmd_fntrace_dump(int id, const char* line) {
    const uint32_t lo = json_get_hex(line, "target_lo", 0), hi = json_get_hex(line, "target_hi", 0xFFFFFFFFu);
    const int count = clamp_int(json_get_int(line, "count", 256), 1, int(FNTRACE_RING));
    const uint64_t total = g_fntrace_seq, available = kept_of(total, FNTRACE_RING), oldest = total - available;
    uint64_t seq_lo = 0, seq_hi = 0;
    // Either field alone is enough to choose the range mode, and the other end then takes its
    // limit from the ring.
    const bool has_lo = field_u64(line, "seq_lo", &seq_lo), has_hi = field_u64(line, "seq_hi", &seq_hi);
    constexpr size_t k_cap = 4194304;
    HeapText t(k_cap);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    uint64_t low = 0, high = 0;
    if (has_lo || has_hi) {
        // An upper end of 0 or beyond the total becomes the total, and the lower end is raised to
        // the oldest kept record. With total 10000 and oldest 8000, a request for 7000 to 8500
        // becomes 8000 to 8500. A request for 7000 to 7500 collapses to the empty range 7500 to
        // 7500.
        high = seq_hi >= 1 && seq_hi <= total ? seq_hi : total;
        low = seq_lo > oldest ? seq_lo : oldest;
        if (low > high) low = high;
    }
    // "seq_lo" and "seq_hi" show the range after these corrections, and both are 0 when the
    // request gave neither.
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
          "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
          id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)low,
          (unsigned long long)high, lo, hi, unsigned(fntrace_arm_count()));
    int emitted = 0;
    // Adds one record if its pc lies in [lo, hi). Filtered records leave `emitted` alone, so the
    // loops go on until enough matches are found. The printed "seq" is the loop's number, not one
    // stored in the ring.
    const auto visit = [&](uint64_t k) {
        const fntrace_rec& r = g_fntrace_ring[k % FNTRACE_RING];
        if (r.pc < lo || r.pc >= hi) return;
        if (t.add("%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                  "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                  emitted ? "," : "", (unsigned long long)k, r.pc, r.ra, r.a[0], r.a[1], r.a[2], r.a[3], r.s3, r.sp,
                  r.frame))
            ++emitted;
    };
    if (has_lo || has_hi) {
        // 4194048 is 256 below the capacity, which leaves room for one more entry and the closing
        // text.
        for (uint64_t k = low; k < high && emitted < count && t.size() <= 4194048; ++k) visit(k);
    } else {
        // k runs one above the record number, as in the other backward walks, so the unsigned
        // counter does not wrap at 0.
        for (uint64_t k = total; k > oldest && emitted < count && t.size() <= 4194048; --k) visit(k - 1);
    }
    t.add("],\"emitted\":%d}\n", emitted);
    t.send();
}

// ---- unknown dispatches, BIOS calls, BIOS image, HLE ----

void cmd_unknown_dispatch_log(int id, const char* line) {
    // A tail of 1 or more lists single dispatches in order. Anything lower gives a summary by
    // address, with the most frequent first.
    const int tail = json_get_int(line, "tail", 0);
    const uint64_t total = crash_trace_unknown_seq_get();
    constexpr size_t k_cap = 2097152;
    HeapText t(k_cap);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    if (tail >= 1) {
        // At most the last 65536 records are considered, and a smaller tail narrows that further.
        // With total 100 and tail 500, all 100 are listed.
        uint64_t n = kept_of(total, 65536);
        if (uint64_t(tail) < n) n = uint64_t(tail);
        t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"tail\":%d,\"entries\":[", id,
              (unsigned long long)total, crash_trace_unknown_unique_count(), int(n));
        for (uint64_t k = total - n; k < total && t.size() < 2096897; ++k) {
            psx_unknown_dispatch_rec r = {};
            crash_trace_unknown_get(k, &r);
            // No record is filtered out in this loop, so comparing k with the start is enough to
            // place the comma.
            t.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                  "\"a1\":\"0x%08X\",\"frame\":%u}",
                  k == total - n ? "" : ",", (unsigned long long)r.seq, r.addr, r.phys, r.ra, r.a0, r.a1, r.frame);
        }
        t.add("]}\n");
        return t.send();
    }
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"summary\":[", id, (unsigned long long)total,
          crash_trace_unknown_unique_count());
    // Picks up to 200 addresses by repeated search for the largest count. Each round scans all
    // 1024 slots and then takes the winner out, so the next round finds the next largest.
    for (int item = 0; item < 200 && t.size() <= 2097024; ++item) {
        int best = -1;
        uint32_t best_phys = 0;
        uint64_t best_count = 0;
        for (int slot = 0; slot < 1024; ++slot) {
            uint32_t phys = 0;
            uint64_t count = 0;
            // The strict comparison with a start of 0 passes over empty counts and gives ties to
            // the lower slot.
            if (crash_trace_unknown_unique_get(slot, &phys, &count) && count > best_count) {
                best = slot;
                best_phys = phys;
                best_count = count;
            }
        }
        // No slot was left with a count above 0, so the summary is complete before reaching 200.
        if (best < 0) break;
        t.add("%s{\"phys\":\"0x%08X\",\"count\":%llu}", item ? "," : "", best_phys, (unsigned long long)best_count);
        // Without this step the next round would find the same address again.
        crash_trace_unknown_unique_take(best);
    }
    // The rounds above used the live table as their working copy. The rebuild has to run before
    // the reply, however the loop ended, so that later calls find the table whole again.
    crash_trace_unknown_unique_rebuild();
    t.add("]}\n");
    t.send();
}

void cmd_bioscall_dump(int id, const char* line) {
    // A negative index means any index, and a tail below 1 switches to the table of counts.
    const int tail = json_get_int(line, "tail", 0), index = json_get_int(line, "index", -1);
    uint64_t table64 = 0;
    // The flag keeps a request for table 0 apart from one without a table.
    const bool by_table = field_u64(line, "table", &table64);
    const uint32_t table = uint32_t(table64);
    const uint64_t total = debug_bioscall_seq_get();
    constexpr size_t k_cap = 2097152;
    HeapText t(k_cap);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    // Shared by both listings, so a filter means the same for single calls and for counts.
    const auto passes = [&](uint32_t tb, uint32_t ix) {
        return (index < 0 || ix == uint32_t(index)) && (!by_table || tb == table);
    };
    bool first = true;
    if (tail >= 1) {
        // The tail is cut to the kept records before filtering. With tail 100 and index 5, the
        // reply holds the calls of index 5 among the last 100, which may be none.
        uint64_t n = kept_of(total, 65536);
        if (uint64_t(tail) < n) n = uint64_t(tail);
        t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%d,\"entries\":[", id, (unsigned long long)total, int(n));
        for (uint64_t k = total - n; k < total && t.size() <= 2096640; ++k) {
            psx_bioscall_rec r = {};
            debug_bioscall_get(k, &r);
            if (!passes(r.table, r.index)) continue;
            if (t.add("%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                      "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                      "\"current_func\":\"0x%08X\",\"in_exc\":%u,\"frame\":%u}",
                      first ? "" : ",", (unsigned long long)r.seq, r.table, r.index, r.func, r.a0, r.a1, r.a2, r.a3,
                      r.ra, r.current_func, r.in_exc, r.frame))
                first = false;
        }
    } else {
        t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id, (unsigned long long)total,
              debug_bioscall_unique_count());
        // The counts come out in slot order and are not sorted, unlike the dispatch summary. Empty
        // slots are dropped before the filter looks at their values.
        for (int slot = 0; slot < 2048 && t.size() <= 2096896; ++slot) {
            uint32_t tb = 0, ix = 0;
            uint64_t count = 0;
            if (!debug_bioscall_unique_get(slot, &tb, &ix, &count) || !passes(tb, ix)) continue;
            if (t.add("%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", first ? "" : ",", tb, ix,
                      (unsigned long long)count))
                first = false;
        }
    }
    t.add("]}\n");
    t.send();
}

void cmd_bios_info(int id, const char*) {
    const psx_bios_image_desc& b = psx_bios_image;
    char image_id[1024], sha[1024];
    json_escape_string(image_id, b.image_id);
    json_escape_string(sha, b.sha256);
    // Sum over the BIOS image that is loaded now, to be held against the sum stored in the
    // built-in description.
    const uint32_t loaded = memory_get_bios_checksum();
    // "match" compares the two word sums and nothing more. The sha256 and crc32 are printed from
    // the description and are not computed from the loaded image.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
                          "\"bundled\":%d,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\","
                          "\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\","
                          "\"loaded_wordsum\":\"%08X\",\"match\":%d}\n",
                          id, image_id, sha, b.crc32, b.size, int(b.bundled), b.kbless_ram_lo, b.kbless_ram_hi,
                          b.kbless_rom_off, b.shell_entry_phys, b.deliver_event_ret, b.image_wordsum, loaded,
                          loaded == b.image_wordsum ? 1 : 0);
}

void cmd_hle_dump(int id, const char* line) {
    const int tail = json_get_int(line, "tail", 0), fn = json_get_int(line, "fn", -1);
    const int route = json_get_int(line, "route", -1), since = json_get_int(line, "since", -1);
    const uint64_t total = psx_hle_ring_seq();
    constexpr uint64_t k_ring = 16384;
    // Without a tail the reply is a short status of the backend, and the fn, route and since
    // filters play no part in it.
    if (tail < 1) {
        char name[1024];
        json_escape_string(name, psx_bios_hle_backend_name());
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,"
                                     "\"total\":%llu}\n",
                                     id, name, psx_bios_hle_boot_skip_enabled(), psx_bios_hle_boot_turbo_active(),
                                     (unsigned long long)total);
    }
    uint64_t start;
    if (since < 0) {
        // Without "since" the walk covers the last `tail` records, limited to the 16384 the ring
        // keeps.
        uint64_t n = kept_of(total, k_ring);
        if (uint64_t(tail) < n) n = uint64_t(tail);
        start = total - n;
    } else {
        // "since" is a record number to go on from, and it is moved up when the ring has already
        // passed it. With total 20000, since 5000 stays 5000, while since 1000 becomes 3616. In
        // this mode the size of the tail does not limit the list, and a client can pass the last
        // "total" to get just the new records.
        start = uint64_t(since) + k_ring < total ? total - k_ring : uint64_t(since);
    }
    constexpr size_t k_cap = size_t(8) << 20;
    HeapText t(k_cap);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)start);
    int truncated = 0;
    bool first = true;
    for (uint64_t k = start; k < total; ++k) {
        // A null entry is tested before its fields are read, and -1 for fn or route lets all
        // values through.
        const psx_hle_ring_rec* r = psx_hle_ring_entry(k);
        if (!r || (fn >= 0 && r->function != uint32_t(fn)) || (route >= 0 && r->handled != route)) continue;
        // The room is checked after the filters, so "truncated" is set only when a matching record
        // had to be left out. The limit leaves 512 bytes for one entry and the closing text.
        if (t.size() > 8388096) {
            truncated = 1;
            break;
        }
        if (t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\",\"a0\":\"0x%08X\","
                  "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
                  "\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
                  first ? "" : ",", (unsigned long long)r->seq, (unsigned long long)r->first_cycle,
                  (unsigned long long)r->last_cycle, r->vector, r->function, r->a[0], r->a[1], r->a[2], r->a[3], r->ra,
                  r->result, r->repeat, r->thread, r->in_exception, r->handled))
            first = false;
    }
    t.add("],\"truncated\":%d}\n", truncated);
    t.send();
}

// ---- freeze check ----

void cmd_freeze_check(int id, const char* line) {
    // The window sets how many recent function entries feed the histogram. It changes nothing else
    // in the reply, which shows the present state.
    const int window = clamp_int(json_get_int(line, "window", 256), 1, 65536);
    uint64_t checks = 0, cooldown = 0, entries = 0, reentry = 0;
    int dispatch_count = 0, in_exc = 0;
    psx_get_freeze_diag(&checks, &dispatch_count, &in_exc, &cooldown, &entries, &reentry);
    int sio_pending = 0, sio_countdown = 0, card_busy = 0;
    uint16_t sio_stat = 0, sio_ctrl = 0;
    sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &card_busy);
    const SeqRing<fn_entry_record>& ring = trace_stores().fn_entry;
    HistSlot hist[16];
    int used = 0;
    uint32_t recent_lo = 0, recent_hi = 0, recent_total = 0;
    // Without a buffer or any entry yet, the histogram stays empty and the recent values stay 0,
    // while the rest of the reply is still sent.
    if (ring.rec && ring.seq) {
        const uint64_t first = ring.seq > uint64_t(window) ? ring.seq - uint64_t(window) : 0;
        used = recent_histogram(ring.rec, first, ring.seq, hist, &recent_lo, &recent_hi);
        // Counts all entries looked at. It can exceed the sum of the histogram counts, since
        // functions can be replaced or dropped there.
        recent_total = uint32_t(ring.seq - first);
    }
    using ull = unsigned long long;
    HeapText t(8192);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
          "\"dispatch_count\":%u,\"in_exception\":%d,\"post_exception_cooldown\":%d,\"exception_entries\":%llu,"
          "\"exception_reentry_blocks\":%llu,\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\","
          "\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
          "\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%llu,"
          "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\","
          "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,",
          id, g_debug_current_func_addr, g_debug_last_store_pc, ull(checks), unsigned(dispatch_count), in_exc,
          int(cooldown), ull(entries), ull(reentry), sio_pending, sio_countdown, sio_stat, sio_ctrl, card_busy, i_stat,
          i_mask, g_async_rfe_resume_pc, g_dirty_safe_resume_pc, ull(g_async_rfe_set_count), ull(g_async_rfe_fire_count),
          ull(g_sentinel_reach_dirty), ull(g_sentinel_reach_traps), g_sentinel_reach_async, ull(g_dirty_ram_blocks_run),
          ull(g_dirty_ram_insns_run), ull(g_dirty_ram_aborts), ull(g_dirty_ram_guard_yields));
    // "paused", "step_count" and "run_to" get constant zeros, so they tell nothing about the run.
    // The interrupt ring of the serial port is called with null pointers because only its returned
    // total is wanted here.
    t.add("\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
          "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\","
          "\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,\"fn_entry_total\":%llu,"
          "\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%d,\"mc_aborts\":%d,\"mc_read_done\":%d,"
          "\"tx_writes\":%d,\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":%d,\"step_count\":%d,\"run_to\":%u,"
          "\"client_connected\":%d,\"window\":%d,\"recent_func_min\":\"0x%08X\",\"recent_func_max\":\"0x%08X\","
          "\"recent_total\":%u,",
          ull(g_slice_fired), ull(g_slice_irq_taken), g_slice_last_block, g_slice_last_first_pc,
          g_slice_last_first_insn, g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr,
          g_slice_entry_deliverable, ull(ring.seq), sio_get_irq_ring(nullptr, nullptr), unsigned(sio_get_seq()),
          sio_get_mc_max_state(), int(sio_get_mc_abort_count()), int(sio_get_mc_read_done()), int(sio_get_tx_writes()),
          ull(psx_get_cycle_count()), ull(host_frame_count()), 0, 0, 0u, debug_server_is_connected(), window, recent_lo,
          recent_hi, recent_total);
    t.add("\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u,"
          "\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\",\"nestgate_depth\":%llu,"
          "\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,\"hist\":[",
          ull(g_pczero_count), g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe, g_pczero_dirty_safe,
          ull(g_nestgate_depth), ull(g_nestgate_rfepend), ull(g_nestgate_escreason), ull(g_nestgate_iec));
    for (int i = 0; i < used; ++i) {
        t.add("%s{\"func\":\"0x%08X\",\"count\":%u}", i ? "," : "", hist[i].func, hist[i].count);
        // Tested after a complete entry, so stopping here leaves valid JSON with space for the
        // closing brackets.
        if (t.size() > 8127) break;
    }
    t.add("]}");
    t.send();
}

// ---- instruction freeze and watches ----

void cmd_dirty_insn_gate(int id, const char* line) {
    // The bounds are parsed straight into the live gate, and the reply prints them back from
    // there.
    field_hex(line, "lo", &g_insn_gate_lo);
    field_hex(line, "hi", &g_insn_gate_hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}", id, g_insn_gate_lo,
                          g_insn_gate_hi);
}

void cmd_insn_freeze(int id, const char* line) {
    uint32_t addr = 0;
    // The address is stored in physical form, so a client may give any of its mapped views.
    // Without "addr" the earlier address stays in place.
    if (field_hex(line, "addr", &addr)) g_insn_freeze_addr = addr & k_phys_mask;
    // A missing "nth" means the first hit. It is not carried over from an earlier request, so it
    // has to be repeated when rearming.
    g_insn_freeze_nth = uint32_t(json_get_int(line, "nth", 1));
    // The hit count and the frozen flag are cleared on each call, even one without an address. To
    // look at a freeze without losing it, use cmd_insn_freeze_status.
    g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}", id, g_insn_freeze_addr,
                          g_insn_freeze_nth);
}

void cmd_insn_freeze_status(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
                          "\"insn_log_seq\":%llu}",
                          id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen,
                          (unsigned long long)g_dirty_ram_insn_log_seq);
}

void cmd_insn_freeze_target(int id, const char* line) {
    uint32_t target = 0;
    // The target is kept as given, with no mask to physical form, unlike the address of
    // cmd_insn_freeze.
    if (field_hex(line, "target", &target)) g_insn_freeze_on_target = int(target);
    // This flag is shared with cmd_insn_freeze, so this command also lifts a freeze that the other
    // one caused.
    g_insn_log_frozen = 0;
    // Clearing the flag marks the old snapshot as stale. Its register values stay in memory and
    // are still printed until a new one replaces them.
    g_freeze_snap_valid = 0;
    // The target is held in a signed variable, so it is cast back for printing: 0x80012340 is
    // negative there and still comes out as 0x80012340.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}", id, uint32_t(g_insn_freeze_on_target));
}

void cmd_insn_freeze_snapshot(int id, const char*) {
    HeapText t(2048);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    // Check "valid" first: the remaining values are printed whether or not a snapshot was taken.
    // The object stays open here so that put_regs can add its member.
    t.add("{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
          "\"target\":\"0x%08X\"",
          id, g_freeze_snap_valid, g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb,
          uint32_t(g_insn_freeze_on_target));
    put_regs(t, g_freeze_snap_gpr);
    t.add("}");
    t.send();
}

void cmd_s3_smear_watch(int id, const char* line) {
    uint32_t lo = 0;
    // "hi" and "excl" are read only along with "lo", and a missing one becomes 0. So "lo" alone
    // gives an empty window and stops the watch, and a request without "lo" just reads the result.
    if (field_hex(line, "lo", &lo)) {
        g_s3_smear_lo = lo;
        g_s3_smear_hi = json_get_hex(line, "hi", 0);
        g_s3_smear_excl = json_get_hex(line, "excl", 0);
        // Drops the last hit, so it cannot be taken for one from the new window.
        g_s3_smear_valid = 0;
    }
    // The watch has no switch of its own: "armed" is worked out from lo < hi.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\","
                          "\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\","
                          "\"call_target\":\"0x%08X\",\"frame\":%u}",
                          id, tf(g_s3_smear_lo < g_s3_smear_hi), g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl,
                          g_s3_smear_valid, g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new,
                          g_s3_smear_tgt, g_s3_smear_frame);
}

void cmd_ra_load_watch(int id, const char* line) {
    uint32_t value = 0;
    // Setting a new value also drops the old snapshot. Without "value", the command shows the
    // watch and its last result unchanged.
    if (field_hex(line, "value", &value)) {
        g_ra_load_watch = value;
        g_ra_load_snap_valid = 0;
    }
    HeapText t(2048);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
          "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\"",
          id, g_ra_load_watch, g_ra_load_snap_valid, g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra,
          g_ra_load_snap_srcaddr);
    // Prints the registers saved with the snapshot, not the CPU's present ones.
    put_regs(t, g_ra_load_snap_gpr);
    t.add("}");
    t.send();
}

// The order of the tests decides what a request means: disarm first, then both bounds, then "lo"
// alone, and at last a dump of the records. A request with just "hi" falls through to the dump and
// changes nothing.
void cmd_callret_watch(int id, const char* line) {
    // Two equal bounds make an empty window, which is what disarmed means here. The record count
    // goes back to 0 too, so a later dump lists nothing from before.
    const auto disarm = [] {
        g_callret_lo = g_callret_hi = 0;
        g_callret_seq = 0;
    };
    if (json_get_int(line, "disarm", 0) != 0) {
        disarm();
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}",
                                     id);
    }
    uint32_t lo = 0, hi = 0;
    const bool has_lo = field_hex(line, "lo", &lo), has_hi = field_hex(line, "hi", &hi);
    if (has_lo && has_hi) {
        // The new window is stored even when it is empty, and the records start over in either
        // case. With hi <= lo the recording is therefore off, and the reply says so in its note.
        g_callret_lo = lo;
        g_callret_hi = hi;
        g_callret_seq = 0;
        if (lo < hi)
            return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":true}", id,
                                         lo, hi);
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":false,"
                                     "\"note\":\"empty window (hi <= lo) - NOT recording\"}",
                                     id, lo, hi);
    }
    // A non-zero "lo" without "hi" is refused before anything is stored, and the reply shows the
    // window that is still in force.
    if (has_lo && lo != 0)
        return debug_server_send_fmt(
            "{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
            "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}",
            id, tf(g_callret_lo < g_callret_hi), g_callret_lo, g_callret_hi);
    // What remains is "lo" given as 0 without "hi", an older way to ask for disarming.
    if (has_lo) {
        disarm();
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
                                     "\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}",
                                     id);
    }
    // The buffer grows with the number of kept records, at 512 bytes each plus 512, so an empty
    // ring needs a small buffer only.
    const uint64_t total = g_callret_seq, n = kept_of(total, CALLRET_SLOTS);
    const size_t cap = size_t(n) * 512 + 512;
    HeapText t(cap);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":[", id,
          tf(g_callret_lo < g_callret_hi), g_callret_lo, g_callret_hi, (unsigned long long)total);
    // Keeps the last 600 bytes free: 10 records give a capacity of 5632, and entries are added
    // while the text is shorter than 5032. The subtraction is signed because the capacity is just
    // 512 when there are no records.
    for (uint64_t k = 0; k < n && shorter_than(t, int64_t(cap) - 600); ++k) {
        // total - n is the oldest kept record, so the list runs from oldest to newest.
        const callret_record& r = g_callret_ring[(total - n + k) % CALLRET_SLOTS];
        // Keys ending in _b hold registers from before the call and those in _a from after it.
        // Some keys differ from their fields: "path" is `code`, "dstatic" is `static_hits`, "dexc"
        // is `freeze_diag` and "last_func" is `func`.
        t.add("%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
              "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
              "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,\"rfe\":%u,"
              "\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,\"last_func\":\"0x%08X\"}",
              k ? "," : "", (unsigned long long)r.cycle, r.frame, r.pc, r.target, r.code, r.sp, r.ra, r.s0, r.s3,
              r.pc_after, r.ra_after, r.sp_after, r.s0_after, r.s3_after, r.v0_after, r.bail, r.rfe_pending,
              r.escape_reason, r.in_exception, r.static_hits, r.blocks, r.freeze_diag, r.func);
    }
    t.add("]}");
    t.send();
}

}  // namespace vx::debug
