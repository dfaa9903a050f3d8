// Debug commands of the guest-store traces: byte watchpoints, the watched-range table with the
// write trace, and the boot, all-writes and transition write traces. The range table and the
// watchpoints work on their own; the traces are read as their recorders leave them.
#include <cstring>

#include "core/memory.h"
#include "debug/cmd_util.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "diagnostics/debug_hooks.h"
#include "debug/debug_request.h"
#include "debug/trace_stores.h"
#include "core/host_state.h"

namespace vx::debug {

namespace {

// Clearing the top three bits folds the MIPS segment mirrors together: 0x80010000 and 0xA0010000
// both become 0x00010000.
constexpr uint32_t k_phys_mask = 0x1FFFFFFF;

// Address filter fields of the write-trace dumps, masked to physical when given.
struct AddrFilter {
    // Without request keys the filter spans 0 up to 0xFFFFFFFF, so no physical address is
    // rejected.
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
    explicit AddrFilter(const char* line) {
        if (field_hex(line, "addr_lo", &lo)) lo &= k_phys_mask;
        if (field_hex(line, "addr_hi", &hi)) hi &= k_phys_mask;
    }
    // Half-open test: lo 0x80010000 and hi 0x80010010 are masked first and pass 0x00010000 to
    // 0x0001000F. The record's address is compared as stored, without masking. Equal bounds pass
    // nothing.
    bool passes(uint32_t addr) const { return addr >= lo && addr < hi; }
};

// The fields every write-trace dump reads: the address filter, "count" (256, clamped to 1..max)
// and "newest" (0).
struct DumpFields {
    // Declaration order matters: the boot and transition dumps unpack this struct with structured
    // bindings, which go by position and not by name.
    AddrFilter addr;
    // The lower clamp of 1 keeps the buffer sizes derived from count above zero and the later
    // casts to unsigned harmless.
    int count;
    bool newest;
    DumpFields(const char* line, int max)
        : addr(line), count(clamp_int(json_get_int(line, "count", 256), 1, max)),
          newest(json_get_int(line, "newest", 0) != 0) {}
};

// Slot of the i-th record of a head-indexed ring: oldest first, or newest first.
uint64_t head_slot(uint64_t total, uint32_t head, uint64_t capacity, uint64_t i, bool newest) {
    // The head is taken as the slot after the newest record. With capacity 8 and head 3, i = 0
    // gives slot 2 and i = 3 gives slot 7. Adding the capacity before subtracting keeps the
    // unsigned value from wrapping below zero.
    if (newest) return (uint64_t(head) + capacity - 1 - i % capacity) % capacity;
    // Until the ring has filled, the oldest record sits in slot 0; afterwards it sits at the head,
    // the next slot to be overwritten. With total 10, capacity 8 and head 2 the order is 2, 3, ...
    // 7, 0, 1.
    const uint64_t oldest = total < capacity ? 0 : head;
    return (oldest + i) % capacity;
}

// The dump of a head-indexed write ring: its available records oldest first (newest first with
// `newest`), those `passes` accepts, formatted by `put` while the text is shorter than
// count x per_entry bytes.
template <class Rec, class Passes, class Put>
void dump_head_ring(int id, const SeqRing<Rec>& ring, uint64_t capacity, const DumpFields& f, size_t per_entry,
                    Passes passes, Put put) {
    const uint64_t total = ring.seq, available = kept_of(total, capacity);
    const size_t limit = size_t(f.count) * per_entry;
    // The 256 bytes above the limit are room for the reply's opening and closing text.
    HeapText t(limit + 256);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, (unsigned long long)total,
          unsigned(available));
    unsigned emitted = 0;
    // Count limits the accepted entries, not the records looked at, so a narrow filter may walk
    // the whole ring before the loop ends.
    for (uint64_t i = 0; i < available && emitted < unsigned(f.count) && t.size() < limit; ++i) {
        const Rec& e = ring.rec[head_slot(total, ring.head, capacity, i, f.newest)];
        // The comma decision hangs on emitted, not on i: when the first records are filtered out,
        // the first one written must still go without a comma. An entry is counted only if put
        // reports success.
        if (f.addr.passes(e.addr) && passes(e) && put(t, e, emitted == 0)) ++emitted;
    }
    // The emitted count closes the reply because it is known only after the walk.
    t.add("],\"emitted\":%u}", emitted);
    t.send();
}

// Puts the separating comma before the entry, so the array never ends in one, and hands back the
// result of add, which dump_head_ring uses to count. Format and arguments pair by position; change
// both together.
bool put_wtrace_entry(HeapText& t, const wtrace_entry& e, bool first) {
    return t.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                 "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
                 "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                 "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
                 "\"s3\":\"0x%08X\",\"s4\":\"0x%08X\",\"s5\":\"0x%08X\",\"frame\":%u,\"w\":%u,\"dma_ch\":%d}",
                 first ? "" : ",", (unsigned long long)e.seq, e.addr, e.old_value, e.new_value, e.ra, e.func, e.pc,
                 e.cpu_pc, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.s0, e.s1, e.s2, e.s3, e.s4, e.s5,
                 e.frame, e.w, e.dma_ch);
}

// Takes the same record type as put_wtrace_entry but leaves out s0 to s5 and dma_ch.
bool put_boot_entry(HeapText& t, const wtrace_entry& e, bool first) {
    return t.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                 "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
                 "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                 "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                 first ? "" : ",", (unsigned long long)e.seq, e.addr, e.old_value, e.new_value, e.ra, e.func, e.pc,
                 e.cpu_pc, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.frame, e.w);
}

// Per-address accumulator of the boot summary.
struct BootSummary {
    uint32_t addr;
    // The first_nonzero fields here and below mean something only when nonzero_writes is above 0.
    uint64_t writes, first_seq, last_seq, first_nonzero_seq;
    uint32_t first_new, last_new, first_pc, last_pc, first_ra, last_ra, first_func, last_func;
    uint32_t first_frame, last_frame, first_w, last_w;
    // or_new gathers every bit ever written: values 0x01 and 0x10 give 0x11.
    uint32_t nonzero_writes, min_new, max_new, or_new;
    uint32_t first_nonzero_new, first_nonzero_pc, first_nonzero_frame;
    // Set on an exact match of the whole value: 0x1FF sets neither flag.
    bool has_ff, has_ffff;
    // The first eight values after dropping immediate repeats; the first write counts as one.
    // Writes 0, 0, 5, 5, 0 leave 0, 5, 0.
    uint32_t transitions[8];
    // transition_count keeps growing once the eight slots are used, so a reader can tell that the
    // list was cut.
    uint32_t kept_transitions, transition_count;
};
constexpr int k_max_summary_addrs = 1024;
// Rows are not cleared between commands. That works because fold resets a row on its first record
// and the reply reads only the rows filled by the current command.
BootSummary s_summary[k_max_summary_addrs];  // commands never nest

// Adds one record to its address's row. Records must arrive oldest first, since "first" and "last"
// follow the order of the calls; fresh marks the first record of an address.
void fold(BootSummary& a, const wtrace_entry& r, bool fresh) {
    if (fresh) {
        a = {};
        a.addr = r.addr;
        a.first_seq = r.seq;
        a.first_new = r.new_value;
        a.first_pc = r.pc;
        a.first_ra = r.ra;
        a.first_func = r.func;
        a.first_frame = r.frame;
        a.first_w = r.w;
        // Seeded from the first value: starting from the zeroed row would pin min_new at 0.
        a.min_new = a.max_new = a.or_new = r.new_value;
        a.transitions[0] = r.new_value;
        a.kept_transitions = a.transition_count = 1;
    } else if (a.last_new != r.new_value) {
        // The comparison above relies on last_new still holding the previous write's value, so it
        // has to run before the update below.
        if (a.kept_transitions < 8) a.transitions[a.kept_transitions++] = r.new_value;
        ++a.transition_count;
    }
    // From here on the steps apply to fresh rows too, which is why a reset row ends its first call
    // with writes at 1.
    ++a.writes;
    a.last_seq = r.seq;
    a.last_new = r.new_value;
    a.last_pc = r.pc;
    a.last_ra = r.ra;
    a.last_func = r.func;
    a.last_frame = r.frame;
    a.last_w = r.w;
    if (r.new_value < a.min_new) a.min_new = r.new_value;
    if (r.new_value > a.max_new) a.max_new = r.new_value;
    a.or_new |= r.new_value;
    if (r.new_value == 0xFF) a.has_ff = true;
    if (r.new_value == 0xFFFF) a.has_ffff = true;
    if (r.new_value != 0) {
        // A count still at 0 marks the first nonzero write, so the increment must come after this
        // test.
        if (a.nonzero_writes == 0) {
            a.first_nonzero_seq = r.seq;
            a.first_nonzero_new = r.new_value;
            a.first_nonzero_pc = r.pc;
            a.first_nonzero_frame = r.frame;
        }
        ++a.nonzero_writes;
    }
}

}  // namespace

// ---- watchpoints ----

void cmd_watch(int id, const char* line) {
    uint32_t addr = 0;
    if (!field_hex(line, "addr", &addr)) return debug_server_send_error(id, "missing addr");
    Watchpoint* slots = trace_stores().watchpoints;
    for (int i = 0; i < k_watchpoints; ++i) {
        if (slots[i].active) continue;
        // Storing the current byte as the last seen value means only changes after this command
        // raise an event.
        slots[i] = {addr, uint8_t(psx_read_byte(addr)), 1};
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, i, addr);
    }
    // The limit is spelled out in the text and does not follow k_watchpoints.
    debug_server_send_error(id, "all watchpoint slots full (max 8)");
}

void cmd_unwatch(int id, const char* line) {
    uint32_t addr = 0;
    if (!field_hex(line, "addr", &addr)) return debug_server_send_error(id, "missing addr");
    for (Watchpoint& w : trace_stores().watchpoints) {
        // Addresses are compared as given, without masking: a watch set on 0x80010000 is not found
        // under 0x00010000. One call frees one slot, so a doubly watched address needs two.
        if (w.active && w.addr == addr) {
            w.active = 0;
            return send_ok(id);
        }
    }
    debug_server_send_error(id, "watchpoint not found");
}

// ---- watched ranges and the write trace ----

void cmd_wtrace_arm(int id, const char* line) {
    TraceStores& s = trace_stores();
    if (s.wtrace_range_count >= k_wtrace_max_ranges)
        return debug_server_send_error(id, "write-trace range table full (max 64)");
    uint32_t lo = 0, hi = 0;
    if (!field_hex(line, "lo", &lo)) return debug_server_send_error(id, "missing lo");
    if (!field_hex(line, "hi", &hi)) return debug_server_send_error(id, "missing hi");
    // The slot is claimed only after both bounds were read, so a failed request leaves the table
    // as it was.
    const int slot = s.wtrace_range_count++;
    s.wtrace_ranges[slot] = {lo & k_phys_mask, hi & k_phys_mask};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                          s.wtrace_ranges[slot].lo, s.wtrace_ranges[slot].hi);
}

void cmd_wtrace_disarm(int id, const char* line) {
    TraceStores& s = trace_stores();
    // A missing slot key becomes -1 and falls into the same error as one out of range.
    const int slot = json_get_int(line, "slot", -1);
    if (slot < 0 || slot >= s.wtrace_range_count) return debug_server_send_error(id, "invalid slot");
    // Closes the gap so live ranges stay contiguous from slot 0. With 4 ranges, removing slot 1
    // moves 2 entries, and old slots 2 and 3 become 1 and 2; numbers a client got earlier may
    // therefore be stale. Removing the last slot moves 0 bytes. The regions overlap, hence
    // memmove.
    std::memmove(&s.wtrace_ranges[slot], &s.wtrace_ranges[slot + 1],
                 sizeof(AddrRange) * size_t(s.wtrace_range_count - slot - 1));
    --s.wtrace_range_count;
    send_ok(id);
}

void cmd_wtrace_disarm_all(int id, const char*) {
    trace_stores().wtrace_range_count = 0;
    send_ok(id);
}

// Replaces the whole table with a single range, unlike cmd_wtrace_arm, which appends.
void cmd_wtrace_range(int id, const char* line) {
    TraceStores& s = trace_stores();
    uint32_t lo = 0, hi = 0;
    if (!field_hex(line, "lo", &lo)) return debug_server_send_error(id, "missing lo");
    if (!field_hex(line, "hi", &hi)) return debug_server_send_error(id, "missing hi");
    lo &= k_phys_mask;
    hi &= k_phys_mask;
    s.wtrace_ranges[0] = {lo, hi};
    // Equal bounds switch the watch off. The comparison follows the masking, so 0x80000000 and
    // 0x00000000 count as equal.
    s.wtrace_range_count = lo == hi ? 0 : 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void cmd_wtrace_ranges(int id, const char*) {
    const TraceStores& s = trace_stores();
    // An entry takes at most 48 characters with a two-digit slot and its comma, so 64 per range
    // suffices; the other 128 are for the text around the list.
    HeapText t(size_t(k_wtrace_max_ranges) * 64 + 128);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s.wtrace_range_count);
    for (int i = 0; i < s.wtrace_range_count; ++i)
        t.add("%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, s.wtrace_ranges[i].lo,
              s.wtrace_ranges[i].hi);
    t.add("]}");
    t.send();
}

void cmd_wtrace_reset(int id, const char*) { reply_cleared(id, clear_wtrace); }

void cmd_wtrace_stats(int id, const char*) {
    send_ring_stats(id, trace_stores().wtrace.seq, k_wtrace_capacity, trace_stores().wtrace_range_count);
}

void cmd_wtrace_dump(int id, const char* line) {
    const TraceStores& s = trace_stores();
    // The record pointer must be tested before the walk dereferences it; the stats command reads
    // only counters and needs no such test.
    if (!s.wtrace.rec) return debug_server_send_error(id, "trace not initialized");
    const int frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
    dump_head_ring(
        id, s.wtrace, k_wtrace_capacity, DumpFields(line, 2048), 512,
        [&](const wtrace_entry& e) {
            // Both frame bounds are inclusive, unlike the address filter: 100 and 100 select
            // exactly frame 100. A negative bound is off, and testing that first keeps -1 from
            // being compared as 0xFFFFFFFF.
            return (frame_lo < 0 || e.frame >= uint32_t(frame_lo)) && (frame_hi < 0 || e.frame <= uint32_t(frame_hi));
        },
        put_wtrace_entry);
}

// ---- boot, all-writes and transition write traces ----

void cmd_wtrace_boot_dump(int id, const char* line) {
    const TraceStores& s = trace_stores();
    if (!s.wtrace_boot.rec) return debug_server_send_error(id, "boot trace not initialized");
    const auto [addr, count, newest] = DumpFields(line, 1024);
    // The boot trace is read as a plain array from index 0, oldest first, with no head or
    // wrap-around; total is reported apart from stored because the two can differ.
    const uint32_t stored = s.wtrace_boot_count;
    const size_t limit = size_t(count) * 512;
    HeapText t(limit + 256);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"entries\":[", id,
          (unsigned long long)s.wtrace_boot.seq, stored);
    unsigned emitted = 0;
    for (uint32_t i = 0; i < stored && emitted < unsigned(count) && t.size() < limit; ++i) {
        // With 5 stored records, newest first reads index 4 down to 0.
        const wtrace_entry& e = s.wtrace_boot.rec[newest ? stored - 1 - i : i];
        if (addr.passes(e.addr) && put_boot_entry(t, e, emitted == 0)) ++emitted;
    }
    t.add("],\"emitted\":%u}", emitted);
    t.send();
}

// Groups the stored boot records by address in s_summary, one row per address in order of first
// appearance, then formats the rows. The linear row search makes the cost grow with records times
// distinct addresses.
void cmd_wtrace_boot_summary(int id, const char* line) {
    const TraceStores& s = trace_stores();
    if (!s.wtrace_boot.rec) return debug_server_send_error(id, "boot trace not initialized");
    const AddrFilter addr(line);
    const int max_addrs = clamp_int(json_get_int(line, "max_addrs", 256), 1, k_max_summary_addrs);
    int distinct = 0;
    bool overflow = false;
    for (uint32_t i = 0; i < s.wtrace_boot_count; ++i) {
        const wtrace_entry& r = s.wtrace_boot.rec[i];
        if (!addr.passes(r.addr)) continue;
        int a = 0;
        while (a < distinct && s_summary[a].addr != r.addr) ++a;
        if (a == distinct) {
            if (distinct == max_addrs) {
                // A new address no longer fits, but the scan goes on: later records may belong to
                // addresses that already have a row.
                overflow = true;
                continue;
            }
            ++distinct;
            fold(s_summary[a], r, true);
        } else {
            fold(s_summary[a], r, false);
        }
    }
    // With no matching record the limit is 0, the loop is skipped, and the extra 512 bytes carry
    // the empty reply.
    const size_t limit = size_t(distinct) * 768;
    HeapText t(limit + 512);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":%d,\"overflow\":%s,\"entries\":[", id,
          (unsigned long long)s.wtrace_boot.seq, s.wtrace_boot_count, distinct, tf(overflow));
    for (int i = 0; i < distinct && t.size() < limit; ++i) {
        const BootSummary& a = s_summary[i];
        t.add("%s{\"addr\":\"0x%08X\",\"writes\":%llu,\"first_seq\":%llu,\"last_seq\":%llu,\"first_new\":\"0x%08X\","
              "\"last_new\":\"0x%08X\",\"first_pc\":\"0x%08X\",\"last_pc\":\"0x%08X\",\"first_ra\":\"0x%08X\","
              "\"last_ra\":\"0x%08X\",\"first_func\":\"0x%08X\",\"last_func\":\"0x%08X\",\"first_frame\":%u,"
              "\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,\"nonzero_writes\":%u,\"min_new\":\"0x%08X\","
              "\"max_new\":\"0x%08X\",\"or_new\":\"0x%08X\",\"has_ff\":%s,\"has_ffff\":%s",
              i ? "," : "", a.addr, (unsigned long long)a.writes, (unsigned long long)a.first_seq,
              (unsigned long long)a.last_seq, a.first_new, a.last_new, a.first_pc, a.last_pc, a.first_ra, a.last_ra,
              a.first_func, a.last_func, a.first_frame, a.last_frame, a.first_w, a.last_w, a.nonzero_writes,
              a.min_new, a.max_new, a.or_new, tf(a.has_ff), tf(a.has_ffff));
        // Leaves the first_nonzero members out when only zeros were written, rather than reporting
        // zeros that look like real data.
        if (a.nonzero_writes)
            t.add(",\"first_nonzero_seq\":%llu,\"first_nonzero_new\":\"0x%08X\",\"first_nonzero_pc\":\"0x%08X\","
                  "\"first_nonzero_frame\":%u",
                  (unsigned long long)a.first_nonzero_seq, a.first_nonzero_new, a.first_nonzero_pc,
                  a.first_nonzero_frame);
        t.add(",\"transitions\":[");
        // An entry begun below the limit may run past it. Stopping 64 bytes before the buffer's
        // end leaves room for one more 13-character value and the closing text.
        for (uint32_t k = 0; k < a.kept_transitions && t.size() < limit + 448; ++k)
            t.add("%s\"0x%08X\"", k ? "," : "", a.transitions[k]);
        t.add("],\"transition_count\":%u}", a.transition_count);
    }
    t.add("]}");
    t.send();
}

void cmd_wtrace_boot_stats(int id, const char*) {
    const TraceStores& s = trace_stores();
    const uint64_t total = s.wtrace_boot.seq;
    // Sequence numbers are taken to start at 0, so the newest is total - 1; an empty trace reports
    // 0 instead of wrapping around.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%d,\"newest_seq\":%llu,"
                          "\"ranges\":%d,\"full\":%s}",
                          id, (unsigned long long)total, s.wtrace_boot_count, int(k_wtrace_boot_capacity),
                          (unsigned long long)(total ? total - 1 : 0), s.wtrace_boot_range_count,
                          tf(s.wtrace_boot_count >= k_wtrace_boot_capacity));
}

void cmd_wtrace_boot_reset(int id, const char*) { reply_cleared(id, clear_wtrace_boot); }

void cmd_wtrace_all_dump(int id, const char* line) {
    const TraceStores& s = trace_stores();
    if (!s.wtrace_all.rec) return debug_server_send_error(id, "wtrace_all not initialized");
    // Only the address filter applies here, so the extra predicate accepts everything. The compact
    // entries need just 200 bytes each in the size budget.
    dump_head_ring(
        id, s.wtrace_all, k_wtrace_all_capacity, DumpFields(line, 2048), 200, [](const wtrace_all_entry&) { return true; },
        [](HeapText& t, const wtrace_all_entry& e, bool first) {
            return t.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                         "\"frame\":%u,\"w\":%u}",
                         first ? "" : ",", (unsigned long long)e.seq, e.addr, e.new_value, e.pc, e.ra, e.frame, e.w);
        });
}

void cmd_wtrace_all_stats(int id, const char*) {
    send_ring_stats(id, trace_stores().wtrace_all.seq, k_wtrace_all_capacity);
}

void cmd_wtrace_all_reset(int id, const char*) { reply_cleared(id, clear_wtrace_all); }

void cmd_wtrace_trans_dump(int id, const char* line) {
    const TraceStores& s = trace_stores();
    if (!s.wtrace_trans.rec) return debug_server_send_error(id, "wtrace_trans not initialized");
    const auto [addr, count, newest] = DumpFields(line, 2048);
    // This ring is addressed by sequence number, not by head. With total 100 and 40 records
    // available, the oldest number is 60.
    const uint64_t total = s.wtrace_trans.seq, available = kept_of(total, k_wtrace_trans_capacity),
                   oldest = total - available;
    uint64_t start = oldest;
    // Clamps seq_lo to oldest..total. An older number would map onto a slot that now holds a later
    // record; total itself means nothing new yet, so a client can poll with the last total it saw.
    if (field_u64(line, "seq_lo", &start)) start = start < oldest ? oldest : start > total ? total : start;
    // Stopping here leaves 448 bytes of the buffer for an entry begun just below the limit and for
    // the closing text. The smallest count, 1, gives 256, so the limit stays positive.
    const int64_t limit = int64_t(count) * 448 - 192;
    HeapText t(size_t(count) * 448 + 256);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)available);
    int emitted = 0;
    const auto visit = [&](uint64_t k) {
        const wtrace_trans_entry& e = s.wtrace_trans.rec[k % k_wtrace_trans_capacity];
        // A filtered record returns without raising emitted, so it does not use up count.
        if (!addr.passes(e.addr)) return;
        if (t.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\","
                  "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                  "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"frame\":%u,"
                  "\"w\":%u}",
                  emitted ? "," : "", (unsigned long long)e.seq, e.addr, e.old_value, e.new_value, e.pc, e.func, e.ra,
                  e.sp, e.s0, e.s1, e.s2, e.s3, e.stk20, e.stk40, e.frame, e.w))
            ++emitted;
    };
    // Newest first the walk covers every kept record ("seq_lo" is not used).
    walk_numbers(newest ? oldest : start, total, newest, [&] { return emitted < count && shorter_than(t, limit); },
                 visit);
    t.add("],\"emitted\":%d}", emitted);
    t.send();
}

void cmd_wtrace_trans_stats(int id, const char*) {
    send_ring_stats(id, trace_stores().wtrace_trans.seq, k_wtrace_trans_capacity, trace_stores().wtrace_trans_range_count);
}

void cmd_wtrace_trans_reset(int id, const char*) { reply_cleared(id, clear_wtrace_trans); }

}  // namespace vx::debug

// Reports changed watched bytes as event lines; only a connected client outside FMV-quiet mode
// gets them, and the event reaches a reply only while a command runs.
extern "C" void debug_server_check_watchpoints(void) {
    // Nothing is compared while skipped and the last values stay put, so a byte that changed
    // meanwhile is reported at the next check that runs.
    if (debug_server_fmv_quiet() || !debug_server_is_connected()) return;
    for (vx::debug::Watchpoint& w : vx::debug::trace_stores().watchpoints) {
        if (!w.active) continue;
        const uint8_t now = uint8_t(psx_read_byte(w.addr));
        // Compares values, not stores: a byte going 1, 2, 3 between two checks gives one event
        // from 1 to 3, and one that returns to 1 gives none.
        if (now == w.last) continue;
        debug_server_send_fmt("{\"event\":\"watchpoint\",\"addr\":\"0x%08X\",\"old\":\"0x%02X\",\"new\":\"0x%02X\","
                              "\"frame\":%llu}",
                              w.addr, w.last, now, (unsigned long long)host_frame_count());
        // Without this update the same change would be reported again on every check.
        w.last = now;
    }
}
