// The event ring: an always-on flight recorder of interrupt, DMA and device hand-offs, kept in a
// fixed ring and dumped as JSON on request. Dumps are written in chunks, since the whole ring as
// text is some 16 MiB.
#include "diagnostics/event_ring.h"

#include <cstdio>
#include <cstring>

#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "diagnostics/debug_hooks.h"
#include "diagnostics/diag_sources.h"
#include "diagnostics/report_text.h"
#include "diagnostics/ring_util.h"
#include "platform/host_paths.h"

namespace {

// Numbers each recorded event and keeps the newest 65,536 of them for lookup and for two JSON
// dumps. The counter s_seq is both the next event's number and, modulo the ring size, its slot, so
// a new event overwrites the oldest without any separate head or count. Readers take their range
// from s_seq and oldest_held(), never from the slots' contents. Both dumps print events through
// format_event, so a record looks the same in the file and in a caller's buffer.
constexpr uint64_t kSize = 65536;

event_ring_entry* s_ring = nullptr;  // allocated at the first event
uint64_t s_seq = 0;

// Once the ring has wrapped, the numbers held are the last kSize: with s_seq at 65,540 the oldest
// is 4, and events 0 to 3 have been overwritten.
uint64_t oldest_held() { return s_seq > kSize ? s_seq - kSize : 0; }

int format_event(char* out, size_t cap, const event_ring_entry& e) {
    const int n = std::snprintf(out, cap,
                                "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\","
                                "\"func\":\"0x%08X\",\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
                                "\"detail\":%u,\"aux\":\"0x%08X\"}",
                                (unsigned long long)e.seq, (unsigned long long)e.cycle, event_ring_kind_name(e.kind),
                                event_ring_mode_name(e.mode), e.pc, e.func, e.ovl, e.istat, e.imask, unsigned(e.detail),
                                e.aux);
    // snprintf returns the length it wanted, not the length it wrote. Clamping to cap - 1 lets
    // callers use the result as a byte count: a wanted 600 in a 512-byte line gives 511.
    return n < 0 ? 0 : (size_t(n) < cap ? n : int(cap) - 1);
}

}  // namespace

extern "C" {

int event_ring_record_aux(int kind, int detail, uint32_t aux) {
    const uint32_t ovl = g_psx_overlay->inprogress();
    // A native overlay in progress takes precedence over an active interpreter.
    const int mode = ovl ? EVT_MODE_NATIVE_OVERLAY
                         : vx::debug::sources::interp_active() ? EVT_MODE_INTERP : EVT_MODE_STATIC;
    // When the ring cannot be allocated the event is dropped before s_seq advances, so the total
    // counts stored events only; the caller still gets the mode.
    if (!s_ring && !vx::debug::ring_alloc(s_ring, kSize, "event")) return mode;
    const uint64_t n = s_seq++;
    // The casts keep only the low bits: a detail of 300 is stored as 44.
    s_ring[n % kSize] = {n,      psx_get_cycle_count(), g_debug_last_store_pc, g_debug_current_func_addr,
                         ovl,    i_stat,                i_mask,                aux,
                         uint16_t(kind), uint8_t(mode), uint8_t(detail)};
    return mode;
}

int event_ring_record(int kind, int detail) { return event_ring_record_aux(kind, detail, 0); }

// Keeps the allocation and restarts numbering at 0, so a sequence number saved before a clear may
// later name a different event.
void event_ring_clear(void) {
    s_seq = 0;
    if (s_ring) std::memset(s_ring, 0, kSize * sizeof(event_ring_entry));
}

uint64_t event_ring_total(void) { return s_seq; }

int event_ring_get(uint64_t seq, event_ring_entry* out) {
    if (!s_ring || seq >= s_seq || seq < oldest_held()) return 0;
    // A null `out` just asks whether the event is still held.
    if (out) *out = s_ring[seq % kSize];
    return 1;
}

const char* event_ring_kind_name(int kind) {
    // Indexed by event_ring_kind, so a new kind needs its name at the matching position and a
    // higher bound in the check below.
    static const char* const kNames[] = {"NONE",     "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                         "DMA_DONE", "MODE",        "DMA_SCHED", "ENQ",        "DEQ"};
    return (kind >= 1 && kind <= 10) ? kNames[kind] : "NONE";
}

const char* event_ring_mode_name(int mode) {
    switch (mode) {
    case EVT_MODE_STATIC: return "STATIC";
    case EVT_MODE_NATIVE_OVERLAY: return "NATIVE_OVERLAY";
    case EVT_MODE_INTERP: return "INTERP";
    default: return "UNKNOWN";
    }
}

int event_ring_dump_file(vx::platform::FileTarget target) {
    vx::platform::AtomicFile file;
    if (!file.open(target.path ? target : vx::platform::FileTarget("event_ring.json"))) return -1;
    // Written in chunks: the whole ring as text is some 16 MiB.
    static char chunk[64 * 1024];
    size_t used = 0;
    bool ok = true;
    // Flushes before a piece would overrun the chunk, so each piece must fit in 64 KiB; lines are
    // at most 511 bytes. After a failed write `ok` stays false and later writes are skipped.
    auto emit = [&](const char* p, size_t n) {
        if (used + n > sizeof(chunk)) {
            ok = ok && file.write(chunk, used);
            used = 0;
        }
        std::memcpy(chunk + used, p, n);
        used += n;
    };
    emit("[", 1);
    const uint64_t first = oldest_held();
    for (uint64_t seq = first; s_ring && seq < s_seq; ++seq) {
        char line[512];
        if (seq != first) emit(",\n", 2);
        emit(line, size_t(format_event(line, sizeof(line), s_ring[seq % kSize])));
    }
    emit("]\n", 2);
    // The last, partly filled chunk is still unwritten here, and commit runs only if this and the
    // earlier writes succeeded.
    ok = ok && file.write(chunk, used);
    if (!ok || !file.commit()) return -1;
    return int(s_seq - first);
}

int event_ring_dump_json(char* buf, int size, int n) {
    if (!buf || size <= 0) return 0;
    vx::debug::FixedText t(buf, size_t(size));
    if (n <= 0) n = 256;
    char head[64];
    std::snprintf(head, sizeof(head), "{\"total\":%llu,\"events\":[", (unsigned long long)s_seq);
    t.put(head);
    // The comparison keeps the unsigned subtraction from wrapping: for n = 256, 100 events give 0
    // and 70,000 give 69,744. The next line raises the start to the oldest event still held.
    const uint64_t want = uint64_t(n) < s_seq ? s_seq - uint64_t(n) : 0;
    const uint64_t first = want > oldest_held() ? want : oldest_held();
    // Stop while 600 bytes remain, so the closing brackets always fit.
    for (uint64_t seq = first; s_ring && seq < s_seq && t.size() + 600 < size_t(size); ++seq) {
        char line[512];
        const int len = format_event(line, sizeof(line), s_ring[seq % kSize]);
        // The 600-byte margin covers this comma, a line of up to 511 bytes and the closing two:
        // 514 in all. A buffer of 600 bytes or less therefore gets no events.
        if (seq != first) t.ch(',');
        t.put(line, size_t(len));
    }
    t.put("]}");
    return int(t.size());
}
}
