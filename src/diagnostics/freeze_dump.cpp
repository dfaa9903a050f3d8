// Freeze dumps: one JSON document per dump, streamed through a static buffer into a temporary
// file that is renamed into place when complete. The dump on the fatal-halt path can run in a
// signal handler, so nothing here allocates, uses stdio or takes a lock; `s_dump_in_progress` is
// the only synchronisation between that dump and the watchdog's own.
//
// Stack samples of the emulation thread come from vx::platform::thread_sample_stack (a signal to
// that thread, which records its own return addresses and goes on); they are symbolised here, on
// the watchdog thread, after the emulation thread has been released.
#include <time.h>

#include <atomic>
#include <cstring>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "diagnostics/debug_hooks.h"
#include "diagnostics/dump_stream.h"
#include "diagnostics/freeze_heartbeat.h"
#include "diagnostics/freeze_internal.h"
#include "diagnostics/freeze_traces.h"
#include "diagnostics/guest_peeks.h"
#include "diagnostics/report_text.h"
#include "platform/crash_handler.h"
#include "platform/host_paths.h"
#include "platform/thread_stack.h"

using vx::debug::CtlChars;
using vx::debug::DumpStream;
using vx::debug::FixedText;

namespace {

std::atomic<int> s_dump_in_progress{0};
std::atomic<uint32_t> s_dump_seq{0};
char s_dump_buf[65536];                      // the dump stream's buffer
char s_cpu_block[vx::debug::freeze::kCpuBlockCap];

// Entry limits handed to the trace emitters.
struct TraceSection {
    const char* key;
    void (*emit)(DumpStream*, unsigned);
    unsigned cap;
    const char* cap_key;
};
const TraceSection kTraceSections[] = {
    {"wtrace_all", debug_server_freeze_dump_wtrace_all_json, 262144, "wtrace_all"},
    {"wtrace", debug_server_freeze_dump_wtrace_json, 65536, "wtrace"},
    {"frame_history", debug_server_freeze_dump_frame_history_json, 3600, "frames"},
    {"sio_pc_trace", debug_server_freeze_dump_sio_pc_json, 65536, "sio_pc"},
    {"thread_trace", debug_server_freeze_dump_thread_trace_json, 65536, "thread"},
    {"restore_trace", debug_server_freeze_dump_restore_trace_json, 65536, "restore"},
    {"fn_entry", debug_server_freeze_dump_fn_entry_json, 65536, "fn_entry"},
    {"dirty_block", debug_server_freeze_dump_dirty_block_json, 262144, "dirty_block"},
};

constexpr int kMaxStackFrames = 128;
constexpr int kStackSamples = 8;           // per dump of kinds 2, 3 and 5
constexpr long kSampleGapMicros = 2000;
constexpr int kSampleTimeoutMs = 250;      // an emulation thread that does not answer: "[]"

// Clears the in-progress flag on every way out of a dump.
struct DumpClaim {
    bool held;
    DumpClaim() {
        int idle = 0;
        held = s_dump_in_progress.compare_exchange_strong(idle, 1);
    }
    ~DumpClaim() {
        if (held) s_dump_in_progress.store(0);
    }
};

// The dump header's keys, in order.
const char* const kDumpKeys[] = {
    "wall_clock_epoch", "frame_count", "psx_cycle_count", "current_func", "last_store_pc", "total_checks",
    "dispatch_count", "in_exception", "exception_entries", "exception_reentry_blocks", "sio_stat", "sio_ctrl",
    "sio_card_active", "i_stat", "i_mask", "mc_max_state", "tx_writes", "dirty_ram_blocks", "dirty_ram_insns",
    "dirty_pump_max_gap_insns", "dirty_pump_count", "tcp_send_stall_ms", "tcp_clients_dropped", "bail_first",
    "bail_resolved", "bail_flattened", "bail_anomaly", "present_slow_count", "present_vsync_disabled",
};

void put_header(DumpStream& out, const freeze_values& v, uint32_t kind) {
    char buf[4096];
    FixedText t(buf, sizeof(buf));
    t.put("{\n  \"backend\": ").str(vx::debug::freeze::backend(), 127).put(",\n");
    vx::debug::freeze::put_value_lines(t, v, kDumpKeys);
    t.put("  \"wedge_kind\": ").dec(kind).put(",\n  \"wedge_kind_name\": ").str(freeze_kind_name(kind));
    t.put(",\n  \"caps\": {");
    bool first = true;
    for (const TraceSection& sec : kTraceSections) {
        if (!first) t.ch(',');
        first = false;
        t.ch('"').put(sec.cap_key).put("\":").dec(sec.cap);
    }
    t.put("},\n");
    out.put(t);
}

void put_ring(DumpStream& out) {
    heartbeat_sample ring[k_freeze_ring_size];
    const uint32_t n = vx::debug::freeze::ring_copy(ring);
    out.put("  \"heartbeat_ring\": [");
    for (uint32_t i = 0; i < n; ++i) {
        char buf[512];
        FixedText t(buf, sizeof(buf));
        t.put(i ? ",\n    " : "\n    ");
        vx::debug::freeze::put_sample(t, ring[i]);
        out.put(t);
    }
    out.put("\n  ],\n");
}

// One walk of the emulation thread: up to 128 frames, stopping at a zero address; "[]" when no
// sample could be taken. Returns whether the thread answered.
bool put_stack_walk(DumpStream& out) {
    const long tid = vx::debug::freeze::main_thread_id();
    uintptr_t frames[kMaxStackFrames];
    int n = -1;
    if (tid != 0 && tid != vx::platform::crash_thread_id())
        n = vx::platform::thread_sample_stack(tid, frames, kMaxStackFrames, kSampleTimeoutMs);
    out.put("[");
    for (int i = 0; i < n && frames[i] != 0; ++i) {
        char buf[2048];
        FixedText t(buf, sizeof(buf));
        if (i) t.ch(',');
        t.put("{\"depth\":").dec(uint64_t(i)).put(",\"addr\":\"").ptr(frames[i]).ch('"');
        vx::platform::CodeSymbol sym = {};
        if (vx::platform::describe_code_address(frames[i], &sym)) {
            if (sym.symbol) {
                // Quotes, backslashes and control characters become underscores, as the
                // symboliser's names are shown.
                char name[511];
                size_t k = 0;
                for (const char* p = sym.symbol; *p && k < sizeof(name) - 1; ++p, ++k) {
                    const unsigned char c = static_cast<unsigned char>(*p);
                    name[k] = (c < 0x20 || c == '"' || c == '\\') ? '_' : char(c);
                }
                name[k] = 0;
                t.put(",\"symbol\":").str(name, 1023).put(",\"displacement\":").dec(frames[i] - sym.symbol_addr);
            }
            t.put(",\"module\":").str(sym.module, 519).put(",\"rva\":\"").hex(frames[i] - sym.module_base).ch('"');
        }
        t.ch('}');
        out.put(t);
    }
    out.put("]");
    return n >= 0;
}

void sleep_micros(long us) {
    const struct timespec ts = {0, us * 1000};
    nanosleep(&ts, nullptr);
}

void put_stacks(DumpStream& out, uint32_t kind) {
    const long tid = vx::debug::freeze::main_thread_id();
    const bool other_thread = tid != 0 && tid != vx::platform::crash_thread_id();
    out.put("  \"main_stack\": ");
    if (kind == FREEZE_HARD) {
        put_stack_walk(out);
        out.put(",\n  \"main_stack_samples\": []\n");
        return;
    }
    const bool sampled = other_thread && (kind == FREEZE_REENTRY_STORM || kind == FREEZE_SLOW_FRAMES || kind == FREEZE_SPIN);
    out.put("[],\n  \"main_stack_samples\": [");
    bool answered = true;
    for (int i = 0; sampled && i < kStackSamples; ++i) {
        if (i) {
            out.put(",");
            sleep_micros(kSampleGapMicros);
        }
        // A thread that did not answer once is not asked again in this dump.
        if (answered) answered = put_stack_walk(out);
        else out.put("[]");
    }
    out.put("]\n");
}

}  // namespace

namespace vx::debug::freeze {

void put_sample(FixedText& t, const heartbeat_sample& s) {
    t.put("{\"wall\":").sdec(s.wall).put(",\"frame\":").dec(s.frame).put(",\"cyc\":").dec(s.cyc);
    t.put(",\"exc_re\":").dec(s.exc_re).put(",\"dirty_insns\":").dec(s.dirty_insns);
    t.put(",\"cur_fn\":\"").hex32(s.cur_fn).put("\",\"store_pc\":\"").hex32(s.store_pc);
    t.put("\",\"i_stat\":\"").hex32(s.i_stat).put("\",\"sio_stat\":\"").hex16(s.sio_stat);
    t.put("\",\"sio_ctrl\":\"").hex16(s.sio_ctrl).put("\",\"in_exc\":").dec(s.in_exc).put(",\"mc_max\":").dec(s.mc_max);
    t.put(",\"t1_count\":").dec(s.t1_count).put(",\"t1_irq_fired\":").dec(s.t1_irq_fired);
    t.put(",\"tcp_ms\":").dec(s.tcp_ms).ch('}');
}

void put_cpu_block(FixedText& t) {
    // Read while the emulation thread runs: registers may be mid-update.
    const CPUState* cpu = __atomic_load_n(&debug_cpu_ptr, __ATOMIC_ACQUIRE);
    CPUState none = {};
    const CPUState& c = cpu ? *cpu : none;
    const uint32_t sr = c.cop0[PSX_COP0_SR];
    t.put("  \"cpu\": {\"pc\":\"").hex32(c.pc).put("\",\"hi\":\"").hex32(c.hi).put("\",\"lo\":\"").hex32(c.lo);
    t.put("\",\"sr\":\"").hex32(sr).put("\",\"cause\":\"").hex32(c.cop0[PSX_COP0_CAUSE]);
    t.put("\",\"epc\":\"").hex32(c.cop0[PSX_COP0_EPC]).put("\",\"iec\":").dec(sr & 1);
    t.put(",\"im2\":").dec((sr >> 10) & 1).put(",\"gpr\":[");
    for (int i = 0; i < 32; ++i) t.put(i ? ",\"" : "\"").hex32(c.gpr[i]).ch('"');
    t.put("]},\n  \"scratchpad\": \"");
    if (const uint8_t* sp = memory_get_scratchpad_ptr()) t.bytes_hex(sp, PSX_SCRATCH_SIZE);
    t.put("\",\n  \"ram_peeks\": {");
    vx::debug::put_context_peeks(t, cpu);
    t.ch('}');
}

}  // namespace vx::debug::freeze

extern "C" {

int freeze_dump_format_path(char* buf, size_t size, const char* backend, long long wall_seconds, uint32_t seq) {
    if (!buf || size == 0) return 0;
    FixedText t(buf, size);
    t.put("psx_freeze_dump_").put(backend ? backend : "").ch('_').sdec(wall_seconds).ch('_').dec(seq).put(".json");
    if (t.overflowed() || t.size() == 0) {
        buf[0] = 0;
        return 0;
    }
    return 1;
}

void freeze_dump_main_stack_json(DumpStream* out) {
    if (out) put_stack_walk(*out);
}

int freeze_dump_write(const freeze_values* values, uint32_t kind) {
    if (!values) return 0;
    DumpClaim claim;
    if (!claim.held) return 0;
    const uint32_t seq = s_dump_seq.fetch_add(1);
    char name[128];
    if (!freeze_dump_format_path(name, sizeof(name), vx::debug::freeze::backend(), values->s.wall, seq)) return 0;
    vx::platform::AtomicFile file;
    if (!file.open(name)) return 0;
    DumpStream out(s_dump_buf, sizeof(s_dump_buf), vx::debug::atomic_file_sink, &file);
    put_header(out, *values, kind);
    put_ring(out);
    for (const TraceSection& sec : kTraceSections) {
        out.put("  \"").put(sec.key).put("\": ");
        sec.emit(&out, sec.cap);
        out.put(",\n");
    }
    put_stacks(out, kind);
    FixedText cpu(s_cpu_block, sizeof(s_cpu_block));
    vx::debug::freeze::put_cpu_block(cpu);
    out.put(",\n").put(cpu).put("\n}\n");
    // A stream that failed or a file that does not close cleanly leaves nothing behind.
    if (!out.flush() || !file.commit()) {
        file.abort();
        return 0;
    }
    return 1;
}
}
