// Debug commands of the I/O register traces (stores, GP1 writes, chosen register reads) with the
// read-range table and the capture-freeze frame; the MDEC's state and event ring and the movie
// path summary; and the function entry and exit rings with their address filter.
#include <cstdlib>

#include "debug/cmd_util.h"
#include "debug/debug_commands.h"
#include "debug/debug_request.h"
#include "debug/presentation_switches.h"
#include "debug/trace_stores.h"
#include "disc/cdrom.h"
#include "core/exceptions.h"
#include "core/host_state.h"
#include "gpu/mdec.h"
#include "sound_input/sio.h"

namespace vx::debug {

namespace {

// Answers debug requests by reading shared trace stores, MDEC accessors and stream counters, and
// formatting what they hold as JSON. The request line supplies the filters and an entry count; the
// ring dumps size a heap text buffer from that count, walk the ring in sequence order and send the
// text once at the end. The register traces share one dump routine and the function rings another,
// each taking the ring, its capacity and what differs in the output. The arm, freeze and filter
// commands write their settings into the same stores that hold the records. A ring dump needs its
// storage set up beforehand and answers with an error while the record pointer is null.
constexpr uint32_t k_phys_mask = 0x1FFFFFFF;
// Ceiling of 128 MiB (134217728 bytes) on one reply buffer, applied after the size is worked out
// from the requested count.
constexpr size_t k_max_reply = size_t(128) << 20;

// Selects the request defaults, the meaning of the frame bounds and the members printed for an
// entry. Both views read the same record type, so the choice changes only the parsing and the
// output.
enum class TraceView { mmio, gp1 };

// The dump shared by the three I/O traces: newest or oldest first from the head, an address and a
// frame filter (signed comparisons), and one reply line.
void dump_io_trace(int id, const char* line, const SeqRing<mmio_trace_entry>& ring, uint64_t capacity,
                   const char* missing, TraceView view) {
    if (!ring.rec) return debug_server_send_error(id, missing);
    uint32_t addr = 0;
    // The address filter exists only in the mmio view; a GP1 request that carries "addr" is not
    // filtered by it. The later comparison is exact and unmasked, so 0xBF801070 does not match an
    // entry stored as 0x1F801070.
    const bool by_addr = view == TraceView::mmio && field_hex(line, "addr", &addr);
    int frame_lo, frame_hi, count;
    if (view == TraceView::mmio) {
        frame_lo = json_get_int(line, "frame_lo", -1);
        frame_hi = json_get_int(line, "frame_hi", -1);
        count = clamp_int(json_get_int(line, "count", 65536), 1, 262144);
    } else {
        // GP1 bounds are always applied, so the defaults span the whole non-negative int range. In
        // the mmio branch a negative bound means no bound on that side.
        frame_lo = json_get_int(line, "frame_lo", 0);
        frame_hi = json_get_int(line, "frame_hi", 2147483647);
        count = clamp_int(json_get_int(line, "count", 4096), 1, 524288);
    }
    const bool newest = json_get_int(line, "newest", 0) != 0;
    const uint64_t total = ring.seq, available = kept_of(total, capacity);
    // Once the ring has wrapped, the head slot is the next to be overwritten and so holds the
    // oldest record. Before that, records start at slot 0.
    const uint64_t start = total >= capacity ? ring.head : 0;
    // Budgets 512 bytes an entry plus 256 for the surrounding text. The default GP1 count of 4096
    // gives 2097408 bytes; a count of 262144 gives 134217984, just above the ceiling, and is cut
    // to it.
    size_t cap = size_t(count) * 512 + 256;
    if (cap > k_max_reply) cap = k_max_reply;
    HeapText t(cap);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, (unsigned long long)total,
          unsigned(available));
    unsigned emitted = 0;
    // The count limits the entries written, not the slots visited, so a narrow filter may scan all
    // the kept records. The length test stops 256 bytes before the end of the buffer to leave room
    // for the closing members.
    for (uint64_t i = 0; i < available && emitted < unsigned(count) && shorter_than(t, int64_t(cap) - 256); ++i) {
        // The head points one past the newest record, and adding the capacity before subtracting
        // keeps the unsigned value from wrapping below zero. With capacity 8 and head 3, newest
        // first visits slots 2, 1, 0, 7 and so on; oldest first in a full ring visits 3, 4, 5.
        const uint64_t slot = newest ? (uint64_t(ring.head) + capacity - 1 - i) % capacity : (start + i) % capacity;
        const mmio_trace_entry& e = ring.rec[slot];
        const int32_t frame = int32_t(e.frame);
        if (by_addr && e.addr != addr) continue;
        // The frame was converted to a signed value, so a stored frame above 2147483647 compares
        // as negative. The GP1 defaults drop such an entry, while the mmio defaults of -1 let it
        // through.
        if (view == TraceView::mmio ? (frame_lo >= 0 && frame < frame_lo) || (frame_hi >= 0 && frame > frame_hi)
                                    : frame < frame_lo || frame > frame_hi)
            continue;
        // The comma depends on the entries written so far, not on the loop index, because filtered
        // slots also advance the index.
        const char* sep = emitted ? "," : "";
        const bool ok =
            view == TraceView::mmio
                ? t.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                        "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                        "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_stat\":\"0x%08X\","
                        "\"i_mask\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                        sep, (unsigned long long)e.seq, e.addr, e.val, e.func, e.pc, e.cpu_pc, e.ra, e.sp, e.a0, e.a1,
                        e.a2, e.a3, e.sr, e.epc, e.i_stat, e.i_mask, e.frame, e.w)
                : t.add("%s{\"seq\":%llu,\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
                        "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"sr\":\"0x%08X\","
                        "\"epc\":\"0x%08X\",\"frame\":%u}",
                        sep, (unsigned long long)e.seq, e.val, e.func, e.pc, e.cpu_pc, e.ra, e.sp, e.a0, e.a1, e.sr,
                        e.epc, e.frame);
        // Only an add that reports success is counted, which keeps "emitted" and the choice of the
        // next separator in step.
        if (ok) ++emitted;
    }
    t.add("],\"emitted\":%u}", emitted);
    t.send();
}

// Kinds are numbered from 1, so the table index is one less: 1 gives "reset" and 11 gives
// "read_underflow". Zero and values above 11 give "unknown". A new kind needs both a table entry
// and a higher upper bound here.
const char* mdec_kind_name(uint32_t kind) {
    static const char* const names[] = {"reset",         "ctrl_write",  "cmd_begin",    "cmd_done",
                                        "decode_done",   "dma_in_start", "dma_in_end",  "dma_out_start",
                                        "dma_out_end",   "output_drained", "read_underflow"};
    return kind >= 1 && kind <= 11 ? names[kind - 1] : "unknown";
}

// The function rings' dump, shared by entry and exit.
template <class Rec, class Put>
void dump_fn_ring(int id, const char* line, const SeqRing<Rec>& ring, uint64_t capacity, size_t per_record, Put put) {
    // Works by sequence number instead of head position. The requested window is cut to what the
    // ring still holds, then each record is tested against the address range and handed to `put`,
    // which formats it and reports whether it was added.
    if (!ring.rec) return debug_server_send_error(id, "not initialized");
    const uint64_t total = ring.seq, oldest = oldest_of(total, capacity);
    uint64_t seq_lo = 0, seq_hi = 0;
    uint32_t addr_lo = 0, addr_hi = 0;
    int count = 0;
    fn_dump_parse(line, total, &seq_lo, &seq_hi, &addr_lo, &addr_hi, &count);
    // The upper bound is exclusive and may not pass the total; the lower may not fall before the
    // oldest kept record. If they cross, the loop does not run and the entry list is empty. The
    // reply shows the adjusted bounds, not those requested.
    if (seq_hi > total) seq_hi = total;
    if (seq_lo < oldest) seq_lo = oldest;
    // The caller's per-record budget sets both the buffer size and the reserve at its end. With
    // 640 bytes and a count of 64 the buffer is 41216 bytes, and no further record is started once
    // the text reaches 40576.
    size_t cap = per_record * size_t(count) + 256;
    if (cap > k_max_reply) cap = k_max_reply;
    HeapText t(cap);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
          (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)seq_lo,
          (unsigned long long)seq_hi);
    unsigned emitted = 0;
    for (uint64_t k = seq_lo; k < seq_hi && emitted < unsigned(count) && shorter_than(t, int64_t(cap) - int64_t(per_record)); ++k) {
        // A record's slot is its sequence number modulo the capacity, so the writer must keep that
        // mapping. With capacity 8, sequences 2 to 9 lie in slots 2 to 7, then 0 and 1.
        const Rec& e = ring.rec[k % capacity];
        // The address range is half-open: a function at addr_lo is listed, one at addr_hi is not.
        if (e.func < addr_lo || e.func >= addr_hi) continue;
        if (put(t, e, emitted == 0)) ++emitted;
    }
    t.add("],\"emitted\":%u}", emitted);
    t.send();
}

}  // namespace

// ---- I/O write, GP1 and register read traces ----

void cmd_mmio_dump(int id, const char* line) {
    dump_io_trace(id, line, trace_stores().mmio, k_mmio_capacity, "mmio trace not initialized", TraceView::mmio);
}

void cmd_mmio_clear(int id, const char*) { reply_cleared(id, clear_mmio_trace); }

// Uses the mmio view, so reads accept the same address and frame filters as stores and print the
// same members.
void cmd_rtrace_dump(int id, const char* line) {
    dump_io_trace(id, line, trace_stores().rtrace, k_rtrace_capacity, "rtrace not initialized", TraceView::mmio);
}

void cmd_rtrace_clear(int id, const char*) { reply_cleared(id, clear_rtrace); }

// Adds one address range to the read trace's table. The table-full test comes before parsing, and
// the slot is taken only after both bounds have been read, so a rejected request leaves the table
// unchanged.
void cmd_rtrace_arm(int id, const char* line) {
    TraceStores& s = trace_stores();
    if (s.rtrace_range_count >= k_rtrace_max_ranges) return debug_server_send_error(id, "max ranges reached");
    uint32_t lo = 0, hi = 0;
    if (!field_hex(line, "lo", &lo)) return debug_server_send_error(id, "missing lo");
    if (!field_hex(line, "hi", &hi)) return debug_server_send_error(id, "missing hi");
    const int slot = s.rtrace_range_count++;
    // Masking drops the top three address bits, which maps the cached and uncached mirrors to one
    // physical address: 0x9F801070 and 0xBF801070 both become 0x1F801070. The reply echoes the
    // masked values.
    s.rtrace_ranges[slot] = {lo & k_phys_mask, hi & k_phys_mask};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                          s.rtrace_ranges[slot].lo, s.rtrace_ranges[slot].hi);
}

void cmd_rtrace_ranges(int id, const char*) {
    const TraceStores& s = trace_stores();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s.rtrace_range_count);
    for (int i = 0; i < s.rtrace_range_count; ++i) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, s.rtrace_ranges[i].lo,
                              s.rtrace_ranges[i].hi);
    }
    debug_server_send_line("]}");
}

void cmd_rtrace_stats(int id, const char*) {
    send_ring_stats(id, trace_stores().rtrace.seq, k_rtrace_capacity, trace_stores().rtrace_range_count);
}

void cmd_capture_freeze(int id, const char* line) {
    TraceStores& s = trace_stores();
    const int frame = json_get_int(line, "frame", -1);
    // A missing or negative frame leaves the setting alone, which makes the command usable as a
    // plain query. Sending 0 clears the freeze, since zero is reported as not frozen below.
    if (frame >= 0) s.capture_freeze_frame = uint32_t(frame);
    const uint32_t ff = s.capture_freeze_frame;
    // "frozen" is worked out here from the frame counter: with a freeze frame of 100 it is 0 at
    // frame 99 and 1 from frame 100 on.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%llu,\"frozen\":%u}", id, ff,
                          (unsigned long long)host_frame_count(), ff != 0 && ff <= host_frame_count() ? 1u : 0u);
}

// ---- GP1, MDEC and movie state ----

void cmd_gp1_dump(int id, const char* line) {
    dump_io_trace(id, line, trace_stores().gp1, k_gp1_capacity, "gp1 trace not initialized", TraceView::gp1);
}

void cmd_mdec_state(int id, const char*) {
    // Zeroed first, so a member the accessor does not fill is printed as 0. The event total comes
    // from a separate call.
    MdecDebugState m = {};
    mdec_debug_get_state(&m);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,"
        "\"output_size\":%u,\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,"
        "\"busy\":%u,\"input_full\":%u,\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\","
        "\"decode_macroblocks\":%u,\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,"
        "\"decode_input_end\":%u,\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,"
        "\"trace_total\":%llu}",
        id, m.command, m.expected_halfwords, m.input_count, m.output_size, m.output_pos, m.output_depth,
        m.output_signed, m.output_bit15, m.busy, m.input_full, m.enable_dma_in, m.enable_dma_out, m.last_status,
        m.decode_macroblocks, m.decode_blocks, m.decode_stop_reason, m.decode_input_pos, m.decode_input_end,
        m.dma_in_words, m.dma_out_words, m.dma_read_underflows, (unsigned long long)mdec_debug_get_event_total());
}

void cmd_mdec_trace(int id, const char* line) {
    const uint64_t total = mdec_debug_get_event_total();
    const uint64_t oldest = oldest_of(total, MDEC_TRACE_SLOTS);
    // The default window is the last 256 events: a total of 1000 gives 744 up to but not including
    // 1000. The test keeps the unsigned subtraction from wrapping when fewer events exist.
    uint64_t seq_lo = total >= 256 ? total - 256 : 0, seq_hi = total;
    field_u64(line, "seq_lo", &seq_lo);
    if (field_u64(line, "seq_hi", &seq_hi) && seq_hi > total) seq_hi = total;
    // Raised after parsing, so a requested start that has already left the ring moves up to the
    // oldest kept event.
    if (seq_lo < oldest) seq_lo = oldest;
    const int count = clamp_int(json_get_int(line, "count", 256), 1, int(MDEC_TRACE_SLOTS));
    HeapArray<MdecTraceEntry> events{size_t(count)};
    if (!events.ok()) return debug_server_send_error(id, "oom");
    // An empty or reversed window skips the copy and gives an empty list. The events are copied
    // out before any text is built, so the text buffer can be sized from the number obtained
    // instead of the number requested.
    const uint32_t copied =
        seq_lo < seq_hi ? mdec_debug_copy_events(seq_lo, seq_hi, events.get(), uint32_t(count)) : 0;
    HeapText t(size_t(copied) * 384 + 256);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
          (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)seq_lo,
          (unsigned long long)seq_hi);
    // The limit is the buffer size less one 384-byte record. It is signed because zero copied
    // events make it -128, which would become a huge value if unsigned.
    for (uint32_t i = 0; i < copied && shorter_than(t, int64_t(copied) * 384 - 128); ++i) {
        const MdecTraceEntry& e = events[i];
        t.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\","
              "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,\"macroblocks\":%u,"
              "\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
              i ? "," : "", (unsigned long long)e.seq, e.frame, mdec_kind_name(e.kind), e.value, e.command,
              e.input_count, e.expected_halfwords, e.output_size, e.output_pos, e.macroblocks, e.blocks,
              e.stop_reason, e.underruns);
    }
    t.add("],\"emitted\":%u}", copied);
    t.send();
}

void cmd_mdec_trace_clear(int id, const char*) { reply_cleared(id, mdec_debug_clear); }

void cmd_fmv_state(int id, const char*) {
    int auto_skip = 0, no_xa_hold = 0;
    uint32_t total_table = 0, movie_id = 0;
    const char* path = nullptr;
    g_psx_presentation->fmv_config(&auto_skip, &total_table, &movie_id, &no_xa_hold, &path);
    // The path is escaped because a quote or a backslash in it, as in a Windows path, would break
    // the JSON string.
    char escaped[1024];
    json_escape_string(escaped, path);
    MdecDebugState m = {};
    mdec_debug_get_state(&m);
    // Combines values from four sources in one reply: the presentation switches, the MDEC, the
    // CD-ROM counters and the first pad slot. The pad value is masked to 16 bits so that it prints
    // as exactly four hex digits.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
        "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
        "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
        "\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
        id, escaped, auto_skip, no_xa_hold, total_table, movie_id, mdec_get_decode_count(), m.decode_macroblocks,
        m.dma_out_words, cdrom_xa_stream_active(), (unsigned long long)cdrom_get_dataready_fires(),
        (unsigned long long)g_cdrom_deliver_count, unsigned(sio_get_pad_buttons_slot(0)) & 0xFFFFu);
}

// ---- function entry and exit rings ----

void cmd_fn_filter(int id, const char* line) {
    // The bounds are parsed straight into the shared stores, so the reply shows the values in
    // force. Tracing is switched on whether or not the request names a bound, and only after the
    // bounds are written.
    TraceStores& s = trace_stores();
    field_hex(line, "lo", &s.fn_filter_lo);
    field_hex(line, "hi", &s.fn_filter_hi);
    s.fn_trace_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":1}", id,
                          s.fn_filter_lo, s.fn_filter_hi);
}

// Only the active flag changes. The filter bounds and the recorded entries stay, so the rings can
// still be dumped, and cmd_fn_filter turns tracing back on.
void cmd_fn_disable(int id, const char*) {
    trace_stores().fn_trace_active = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}", id);
}

void cmd_fn_clear(int id, const char*) { reply_cleared(id, clear_fn_rings); }

void cmd_fn_stats(int id, const char*) {
    const TraceStores& s = trace_stores();
    // The two totals are the rings' running sequence counters, not the number of records held, so
    // they can exceed the capacities printed beside them.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,\"unmatched_returns\":%llu,"
        "\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":%u,\"exit_capacity\":%u,"
        "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":%llu,\"direct_no_cpu\":%llu,"
        "\"direct_filtered\":%llu}",
        id, (unsigned long long)s.fn_entry.seq, (unsigned long long)s.fn_exit.seq, s.fn_stack_top,
        (unsigned long long)s.fn_unmatched_returns, (unsigned long long)s.fn_stack_overflows,
        (unsigned long long)s.fn_tail_calls, unsigned(k_fn_entry_capacity), unsigned(k_fn_exit_capacity),
        s.fn_filter_lo, s.fn_filter_hi, s.fn_trace_active, (unsigned long long)s.fn_direct_seen,
        (unsigned long long)s.fn_direct_no_cpu, (unsigned long long)s.fn_direct_filtered);
}

// Budgets 640 bytes a record, against 512 for the exit ring, because an entry prints more
// registers. The lambda returns the result of the add, which dump_fn_ring needs for its count and
// for the `first` flag of the next call.
void cmd_fn_entry_dump(int id, const char* line) {
    dump_fn_ring(id, line, trace_stores().fn_entry, k_fn_entry_capacity, 640,
                 [](HeapText& t, const fn_entry_record& e, bool first) {
                     return t.add("%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                                  "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\","
                                  "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"depth\":%u,"
                                  "\"frame\":%u,\"exit_seq\":%llu}",
                                  first ? "" : ",", (unsigned long long)e.seq, e.func, e.ra, e.a0, e.a1, e.a2, e.a3,
                                  e.t1, e.s0, e.s1, e.s2, e.s3, e.depth, e.frame, (unsigned long long)e.exit_seq);
                 });
}

// Each line carries both the exit's own sequence number and "entry_seq", so a client can match it
// with a line of the entry dump.
void cmd_fn_exit_dump(int id, const char* line) {
    dump_fn_ring(id, line, trace_stores().fn_exit, k_fn_exit_capacity, 512,
                 [](HeapText& t, const fn_exit_record& e, bool first) {
                     return t.add("%s{\"seq\":%llu,\"entry_seq\":%llu,\"func\":\"0x%08X\",\"v0\":\"0x%08X\","
                                  "\"v1\":\"0x%08X\",\"depth\":%u,\"frame\":%u}",
                                  first ? "" : ",", (unsigned long long)e.seq, (unsigned long long)e.entry_seq, e.func,
                                  e.v0, e.v1, e.depth, e.frame);
                 });
}

// A quick look at the latest entries, with no address or sequence filter. The count is held to 1
// to 256, so the buffer never exceeds 131328 bytes, and the records come out oldest first.
void cmd_fn_entry_tail(int id, const char* line) {
    const SeqRing<fn_entry_record>& ring = trace_stores().fn_entry;
    if (!ring.rec) return debug_server_send_error(id, "not initialized");
    const int count = clamp_int(json_get_int(line, "count", 64), 1, 256);
    const uint64_t total = ring.seq, oldest = oldest_of(total, k_fn_entry_capacity);
    // Starts `count` records before the end, but not before the oldest kept one. The first test
    // guards the unsigned subtraction: a total of 10 with a count of 64 would wrap, so the start
    // is the oldest record. A total of 1000 starts at 936 if that is still kept.
    const uint64_t from = total >= uint64_t(count) && total - uint64_t(count) > oldest ? total - uint64_t(count) : oldest;
    // Stops one 512-byte record short of the buffer's end, so the last entry and the closing
    // members have room.
    const int64_t limit = int64_t(count) * 512 - 256;
    HeapText t(size_t(count) * 512 + 256);
    if (!t.ok()) return debug_server_send_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    unsigned emitted = 0;
    for (uint64_t k = from; k < total && shorter_than(t, limit); ++k) {
        const fn_entry_record& e = ring.rec[k % k_fn_entry_capacity];
        // A slot whose stored sequence differs from the expected one does not hold the wanted
        // record and is passed over, so the reply may list fewer entries than requested.
        if (e.seq != k) continue;
        if (t.add("%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                  "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                  "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"frame\":%u}",
                  emitted ? "," : "", (unsigned long long)e.seq, e.func, e.ra, e.a0, e.a1, e.a2, e.a3, e.t1, e.s0,
                  e.s1, e.s2, e.s3, e.frame))
            ++emitted;
    }
    t.add("],\"emitted\":%u}", emitted);
    t.send();
}

}  // namespace vx::debug
