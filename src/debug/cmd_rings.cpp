// Commands over the diagnostic rings: the parity and device traces, the latency ring and the
// serial-port starvation ring of the diagnostics, and the execution core's watched-word,
// interrupt-context, stack-region and dispatch-tail rings. Every ring is read through its owner's
// accessors (a copy of the newest records, or a record by sequence number) and formatted as one
// reply line; a reply that reaches its size limit ends at a whole record.
#include <cstdlib>
#include <vector>

#include "core/exceptions.h"
#include "core/fntrace.h"
#include "core/memory.h"
#include "debug/debug_inspect.h"
#include "debug/debug_reply.h"
#include "debug/debug_request.h"
#include "diagnostics/device_trace.h"
#include "diagnostics/latency_ring.h"
#include "diagnostics/parity_trace.h"
#include "diagnostics/starvation_ring.h"

namespace vx::debug {

namespace {

// Tested before an entry is appended, not after, so the text may pass this figure by one entry
// plus the closing members. It is a stopping point, not a ceiling on the reply length.
constexpr size_t k_trace_text_limit = 12580864;   // parity entries stop once the text passes this
constexpr size_t k_device_text_limit = 12582656;  // device events likewise

// "reset" non-zero resets, then "arm" 0 or 1 arms; other values leave the trace alone.
template <class Reset, class Arm> void ctl(const char* line, Reset reset, Arm arm) {
    // Reset runs before arm, so one request can carry both: the trace is armed after its reset
    // instead of being reset after it was armed.
    if (json_get_int(line, "reset", 0) != 0) reset();
    // An absent field reads as -1, which is neither 0 nor 1, so a request without "arm" or "reset"
    // changes nothing and the command serves as a status query.
    const int a = json_get_int(line, "arm", -1);
    if (a == 0 || a == 1) arm(a);
}

// Two records belong to one run when both are dispatches with equal epc, state and w words.
// Sequence number, frame, cycle, pc, ra, sp, target and the ww arrays are not compared, so they
// may differ inside a run.
bool same_dispatch_run(const parity_rec& a, const parity_rec& b) {
    // Records of other kinds stay separate even when their contents are equal.
    if (a.kind != PARITY_DISPATCH || b.kind != PARITY_DISPATCH) return false;
    if (a.epc != b.epc || a.state != b.state) return false;
    for (int i = 0; i < 6; ++i)
        if (a.w[i] != b.w[i]) return false;
    return true;
}

// `reps` is the number of ring records this entry stands for: 1 without folding, the run length
// with it. The 64-bit fields are cast because %llu takes unsigned long long, which uint64_t need
// not be.
void put_parity(ReplyText& t, const parity_rec& r, uint32_t reps) {
    t.fmt("{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\",\"pc\":\"0x%08X\","
          "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\",\"target\":\"0x%08X\",\"w\":",
          (unsigned long long)r.seq, r.frame, (unsigned long long)r.cycle, reps, parity_kind_str(r.kind), r.cur_tcb,
          r.pc, r.ra, r.sp, r.epc, r.state, r.target);
    // The length 6 here and in the two loops below has to follow the array sizes of the record.
    t.words(r.w, 6).put(",\"wwpc\":").words(r.wwpc, 6).put(",\"wwt\":").words(r.wwt, 6).put(",\"wwcy\":[");
    for (int i = 0; i < 6; ++i) t.sep(size_t(i)).fmt("%llu", (unsigned long long)r.wwcy[i]);
    t.put("],\"wwf\":[");
    for (int i = 0; i < 6; ++i) t.sep(size_t(i)).fmt("%u", r.wwf[i]);
    t.put("]}");
}

// The window of the last min(total, capacity, want) records of a ring with sequence counter
// `total`: record sequence numbers [first, total).
uint64_t window_first(uint64_t total, uint64_t capacity, int want) {
    // With total 5000, capacity 4096 and want 128 the window starts at 4872; with total 50 it
    // starts at 0. n cannot exceed total, so the subtraction does not wrap.
    uint64_t n = total < capacity ? total : capacity;
    // Callers pass at least 1. A negative want would turn into a huge unsigned value here and
    // leave the window at its full size.
    if (uint64_t(want) < n) n = uint64_t(want);
    return total - n;
}

}  // namespace

void cmd_parity_ctl(int id, const char* line) {
    ctl(line, parity_trace_reset, parity_trace_arm);
    // The state is read after ctl has acted, so the reply shows the result of the request rather
    // than what it found.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}\n", id,
                          parity_trace_is_armed(), parity_trace_is_frozen(), (unsigned long long)parity_trace_total());
}

// Works on a copy taken up front. With "transitions" set, neighbouring dispatches that match are
// folded into one entry; otherwise an entry is written per record.
void cmd_parity_dump(int id, const char* line) {
    const int count = clamp_int(json_get_int(line, "count", 131072), 1, 131072);
    const bool transitions = json_get_int(line, "transitions", 0) != 0;
    std::vector<parity_rec> recs(static_cast<size_t>(count));
    const int n = parity_trace_get(recs.data(), count);
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
          (unsigned long long)parity_trace_total(), parity_trace_is_armed(), parity_trace_is_frozen(), unsigned(n));
    unsigned emitted = 0;
    // The header has no increment because an entry can cover several records: the body moves i
    // past the whole run.
    for (int i = 0; i < n && t.size() <= k_trace_text_limit;) {
        int last = i;
        // Candidates are compared with the first record of the run. If records 4, 5 and 6 match,
        // last ends at 6, reps is 3 and i goes on at 7.
        if (transitions)
            while (last + 1 < n && same_dispatch_run(recs[size_t(i)], recs[size_t(last + 1)])) ++last;
        t.sep(emitted++);
        // The last record of the run is the one printed, so seq, cycle and the registers are those
        // of its final dispatch.
        put_parity(t, recs[size_t(last)], uint32_t(last - i + 1));
        i = last + 1;
    }
    // Sent after the list because folding and the text limit can both leave it below "count".
    t.fmt("],\"emitted\":%u}\n", emitted).send();
}

void cmd_devtrace_ctl(int id, const char* line) {
    ctl(line, device_trace_reset, device_trace_arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}\n", id, device_trace_is_armed(),
                          (unsigned long long)device_trace_total());
}

void cmd_devtrace_dump(int id, const char* line) {
    const int count = clamp_int(json_get_int(line, "count", 65536), 1, 1048576);
    // The starting bounds admit cycles from 0 up to, but not including, the largest 64-bit value.
    uint64_t lo = 0, hi = ~uint64_t(0);
    field_u64(line, "cyc_lo", &lo);
    field_u64(line, "cyc_hi", &hi);
    const int src = json_get_int(line, "src", -1);
    std::vector<device_trace_rec> recs(static_cast<size_t>(count));
    // The filters below run on this copy, so they thin out the `count` events fetched and do not
    // reach back for older matches.
    const int n = device_trace_get(recs.data(), count);
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
          (unsigned long long)device_trace_total(), device_trace_is_armed(), unsigned(n));
    unsigned emitted = 0;
    for (int i = 0; i < n && t.size() <= k_device_text_limit; ++i) {
        const device_trace_rec& e = recs[size_t(i)];
        // The cycle range is half-open: cyc_lo 100 with cyc_hi 200 passes 100 and 199 but not 200.
        // A negative src switches the source test off before it could be converted to unsigned.
        if (e.cycle < lo || e.cycle >= hi || (src >= 0 && e.source != uint32_t(src))) continue;
        t.sep(emitted++).fmt("{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                             (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame, e.source,
                             device_source_str(e.source), e.detail);
    }
    t.fmt("],\"emitted\":%u}\n", emitted).send();
}

void cmd_latency(int id, const char* line) {
    const int window = json_get_int(line, "window", 240);
    const int raw = json_get_int(line, "raw", 0);
    const int count = json_get_int(line, "count", 120);
    std::vector<char> summary(2048), frames(16384);
    latency_ring_summary_json(summary.data(), int(summary.size()), window);
    // Guarantees a terminator inside the buffer for the %s below, even if the text filled it to
    // the last byte.
    summary.back() = 0;
    // The per-frame list is rendered on request; without "raw" the reply ends with the summary.
    if (raw == 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary.data());
        return;
    }
    latency_ring_dump_json(frames.data(), int(frames.size()), count);
    frames.back() = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary.data(), frames.data());
}

void cmd_starv_ring(int id, const char* line) {
    const int count = clamp_int(json_get_int(line, "count", 128), 1, 2048);
    const int kind = json_get_int(line, "kind", -1);
    const uint64_t total = starvation_ring_total();
    std::vector<starvation_rec> kept;
    // Walks back from the newest record. The kind filter is applied on the way, so `count` limits
    // the matches kept, not the records looked at.
    for (uint64_t seq = total; seq > 0 && kept.size() < size_t(count);) {
        starvation_rec r;
        // total is one past the newest sequence number, hence the decrement before the read.
        if (!starvation_ring_get(--seq, &r)) break;  // older records are gone too
        if (kind < 0 || r.kind == kind) kept.push_back(r);
    }
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":%d,\"entries\":[", id, (unsigned long long)total,
          int(kept.size()));
    for (size_t i = 0; i < kept.size(); ++i) {
        // The records were collected newest first and go out oldest first: with three kept, i = 0
        // takes kept[2].
        const starvation_rec& r = kept[kept.size() - 1 - i];
        t.sep(i).fmt("{\"seq\":%llu,\"kind\":%u,\"cyc\":%llu,\"us\":%llu,\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                     "\"in_exc\":%u}",
                     (unsigned long long)r.seq, r.kind, (unsigned long long)r.cyc, (unsigned long long)r.us, r.func,
                     r.store_pc, r.in_exc);
    }
    t.put("]}").send();
}

namespace {

// Sends {"id":N,"ok":true,"total":T,"entries":[...]} (with "emitted" after the list when asked)
// over the window of the last `count` records of a ring of `capacity` with counter `total`.
// `put(t, seq)` appends record `seq` and returns false when the record is filtered out. The list
// stops once the text reaches `limit`, so a long reply ends at a whole record.
template <class Put>
void send_window(int id, uint64_t total, uint64_t capacity, int count, size_t limit, bool emitted_member, Put put) {
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    unsigned emitted = 0;
    // Records go out oldest first, so when the limit ends the list it is the newest records of the
    // window that are left out.
    for (uint64_t s = window_first(total, capacity, count); s < total && t.size() < limit; ++s) {
        // Taken before the comma, so dropping a filtered record also removes its separator and the
        // list stays valid JSON.
        const size_t mark = t.size();
        if (emitted) t.put(",");
        if (put(t, s))
            ++emitted;
        else
            t.truncate(mark);
    }
    if (emitted_member)
        t.fmt("],\"emitted\":%u}", emitted);
    else
        t.put("]}");
    t.send();
}

}  // namespace

void cmd_d44_ring(int id, const char*) {
    constexpr uint64_t k_capacity = sizeof g_d44_ring / sizeof g_d44_ring[0];
    constexpr size_t k_text_limit = 7936;
    send_window(id, g_d44_seq, k_capacity, int(k_capacity), k_text_limit, false, [](ReplyText& t, uint64_t s) {
        // Record s sits in slot s modulo the capacity. This holds because the window reaches back
        // at most one capacity; an older number would land on a slot that has been overwritten.
        const psx_d44_rec& r = g_d44_ring[s % k_capacity];
        t.fmt("{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
              "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
              (unsigned long long)r.seq, r.frame, r.old_value, r.new_value, r.store_site, r.dma_depth,
              int32_t(r.dma_ch), r.dma_madr, r.dma_bcr);
        return true;
    });
}

void cmd_irqctx_ring(int id, const char* line) {
    constexpr uint64_t k_capacity = sizeof g_irqctx_ring / sizeof g_irqctx_ring[0];
    const int lo = json_get_int(line, "frame_lo", -1);
    const int hi = json_get_int(line, "frame_hi", -1);
    const int count = clamp_int(json_get_int(line, "count", 128), 1, int(k_capacity));
    // Number of records in the window, needed up front because the text limit is scaled by it.
    const uint64_t window = g_irqctx_seq - window_first(g_irqctx_seq, k_capacity, count);
    // A window of 128 records gives a limit of 128 * 410 + 512 = 52992 characters. Frame filtering
    // and the limit both shorten the list, so "emitted" is requested here.
    send_window(id, g_irqctx_seq, k_capacity, count, size_t(window) * 410 + 512, true, [&](ReplyText& t, uint64_t s) {
        const psx_irqctx_rec& r = g_irqctx_ring[s % k_capacity];
        // Both frame bounds are inclusive and a negative one is off. The frame is widened to 64
        // bits so that a large unsigned value is not compared as a negative one.
        if ((lo >= 0 && int64_t(r.frame) < lo) || (hi >= 0 && int64_t(r.frame) > hi)) return false;
        // Several reply names differ from the record fields: "d44" carries probe, "cdrom_active"
        // cd_dma, "take_pc" resume_candidate, "real_epc" epc and "redirects" reruns. The argument
        // order has to follow the format string.
        t.fmt("{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
              "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
              "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,"
              "\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\","
              "\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\","
              "\"pump_site\":%u}",
              (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame, r.vblank, r.probe, r.cd_dma,
              int32_t(r.dma_depth), r.sr, r.istat, r.imask, r.resume_candidate, r.epc, r.exit_pc, r.reason,
              r.same_thr, r.restored, r.v0_exit, r.v0_saved, r.v1_exit, r.v1_saved, r.ra_exit, r.ra_saved, r.reruns,
              r.sp, r.pump_site);
        return true;
    });
}

void cmd_sp_ring(int id, const char* line) {
    const int count = clamp_int(json_get_int(line, "count", 64), 1, int(FNTRACE_SPDOM_RING));
    const uint64_t window = g_spdom_seq - window_first(g_spdom_seq, FNTRACE_SPDOM_RING, count);
    // The default of 64 records gives a limit of 13056 characters. Nothing is filtered here, so no
    // "emitted" member is asked for.
    send_window(id, g_spdom_seq, FNTRACE_SPDOM_RING, count, size_t(window) * 200 + 256, false,
                [](ReplyText& t, uint64_t s) {
                    const fntrace_spdom_rec& r = g_spdom_ring[s % FNTRACE_SPDOM_RING];
                    t.fmt("{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
                          "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                          (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame, r.prev_sp, r.new_sp, r.pc,
                          r.ra, r.thread);
                    return true;
                });
}

// The dispatch tail keeps no sequence number: a record's is its position in the counter.
void cmd_disp_ring(int id, const char* line) {
    const int count = clamp_int(json_get_int(line, "count", 64), 1, int(FNTRACE_DISP_TAIL));
    const uint64_t window = g_disp_tail_seq - window_first(g_disp_tail_seq, FNTRACE_DISP_TAIL, count);
    send_window(id, g_disp_tail_seq, FNTRACE_DISP_TAIL, count, size_t(window) * 130 + 256, false,
                [](ReplyText& t, uint64_t s) {
                    const fntrace_disp_rec& r = g_disp_tail[s % FNTRACE_DISP_TAIL];
                    // s itself is printed as "seq", and the record's pc goes out as "target".
                    t.fmt("{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
                          (unsigned long long)s, (unsigned long long)r.cycle, r.pc, r.ra, r.sp);
                    return true;
                });
}

}  // namespace vx::debug
