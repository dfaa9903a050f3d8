// The watchdog thread and its beat. The thread is a std::thread owned by a runner that lives on
// the heap from start to stop, so that a process which never stops it (the runtime never does)
// ends without destroying a joinable thread or a condition variable a thread still waits on.
//
// Every value a beat samples is one aligned word written by the emulation thread; each is read
// once, with a relaxed atomic load where this file reads the global itself and through the
// owner's plain accessor otherwise. Such reads are never torn; they may be stale or inconsistent
// with each other, which the classification tolerates (it compares samples 1.9 s apart).
//
// The sample ring is written only by the beat. A fatal dump on another thread copies it under a
// sequence counter and retries a copy that raced a beat, so it gets whole samples.
#include "diagnostics/freeze_heartbeat.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/machine_hooks.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/timers.h"
#include "core/traps.h"
#include "diagnostics/crash_trace.h"
#include "diagnostics/debug_hooks.h"
#include "diagnostics/diag_sources.h"
#include "diagnostics/freeze_internal.h"
#include "diagnostics/report_text.h"
#include "core/host_state.h"
#include "platform/crash_handler.h"
#include "platform/host_paths.h"
#include "platform/thread_stack.h"

using vx::debug::CtlChars;
using vx::debug::FixedText;

namespace {

constexpr const char* kHeartbeatPath = "psx_freeze_heartbeat.json";
constexpr auto kBeatInterval = std::chrono::milliseconds(100);

// ---- state ----

char s_backend[32] = "psx-runtime";
std::atomic<long> s_main_tid{0};
std::atomic<uint64_t> s_beats{0};
std::atomic<bool> s_fatal_dumped{false};

heartbeat_sample s_ring[k_freeze_ring_size];
std::atomic<uint32_t> s_ring_head{0};
std::atomic<uint32_t> s_ring_count{0};
std::atomic<uint32_t> s_ring_version{0};  // odd while a beat writes a sample

freeze_dump_policy s_policy = {};  // the beat's own

std::atomic<uint32_t> s_pauses{0};  // runtime pauses in force
uint32_t s_running_beats = 0;       // the beat's own: beats since the last one that saw a pause

// The heartbeat text: static, so that a beat allocates nothing.
char s_heartbeat_text[65536];

struct Runner {
    std::thread thread;
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
};
std::mutex s_control;      // start and stop
Runner* s_runner = nullptr;

template <class T> T benign_read(const T& v) { return __atomic_load_n(&v, __ATOMIC_RELAXED); }

void ring_push(const heartbeat_sample& s) {
    const uint32_t head = s_ring_head.load(std::memory_order_relaxed);
    s_ring_version.fetch_add(1, std::memory_order_acq_rel);
    s_ring[head] = s;
    s_ring_head.store((head + 1) % k_freeze_ring_size, std::memory_order_relaxed);
    const uint32_t count = s_ring_count.load(std::memory_order_relaxed);
    if (count < k_freeze_ring_size) s_ring_count.store(count + 1, std::memory_order_relaxed);
    s_ring_version.fetch_add(1, std::memory_order_release);
}

// ---- the heartbeat file ----

// The heartbeat's keys, in order.
const char* const kHeartbeatKeys[] = {
    "wall_clock_epoch", "frame_count", "psx_cycle_count", "current_func", "last_store_pc", "total_checks",
    "dispatch_count", "in_exception", "post_exception_cooldown", "exception_entries", "exception_reentry_blocks",
    "sio_irq_pending", "sio_irq_countdown", "sio_stat", "sio_ctrl", "sio_card_active", "i_stat", "i_mask",
    "mc_max_state", "tx_writes", "dirty_ram_blocks", "dirty_ram_insns", "dirty_pump_max_gap_insns",
    "dirty_pump_count", "t1_count", "t1_target", "t1_mode", "t1_clock_src", "t1_irq_on_target", "t1_irq_fired",
    "bail_top_site_ra", "bail_top_wild_pc", "bail_top_site_sp", "bail_top_guest_sp", "bail_top_count",
    "bail_unique_keys", "bail_first_site_ra", "bail_first_wild_pc", "bail_first_frame", "bail_first_in_exc",
    "ra_tw_latched", "ra_tw_site", "ra_tw_pc", "ra_tw_prev_ra", "ra_tw_frame", "ra_tw_in_exc", "ra_tw_sp",
    "vblank_raise_count", "vblank_deliver_count", "vblank_ack_count", "irq_deliver_count", "tcp_send_stall_ms",
    "tcp_clients_dropped", "bail_first", "bail_resolved", "bail_flattened", "bail_anomaly",
};

void put_heartbeat_header(FixedText& t, const freeze_values& v, const freeze_dump_policy& p) {
    t.put("{\n  \"backend\": ").str(s_backend, 127).put(",\n");
    vx::debug::freeze::put_value_lines(t, v, kHeartbeatKeys);
    t.put("  \"automatic_freeze_dumps\": ").dec(p.dumps_written);
    t.put(",\n  \"failed_freeze_dumps\": ").dec(p.dumps_failed);
    t.put(",\n  \"suppressed_freeze_events\": ").dec(p.events_suppressed);
    t.put(",\n  \"automatic_freeze_dump_limit\": ").dec(k_freeze_automatic_dump_limit).put(",\n  \"fatal\": ");
    const char* fatal = psx_crash_trace_fatal_reason();
    if (fatal) t.str(fatal, 383, CtlChars::blank);
    else t.put("null");
    t.put(",\n");
}

void write_heartbeat_file(const freeze_values& v) {
    FixedText t(s_heartbeat_text, sizeof(s_heartbeat_text));
    put_heartbeat_header(t, v, s_policy);
    if (t.overflowed()) return;  // not even the header fits: no file this beat
    heartbeat_sample ring[k_freeze_ring_size];
    const uint32_t n = vx::debug::freeze::ring_copy(ring);
    t.put("  \"ring\": [");
    for (uint32_t i = 0; i < n; ++i) {
        t.put(i ? ",\n    " : "\n    ");
        vx::debug::freeze::put_sample(t, ring[i]);
    }
    t.put("\n  ]");
    // The CPU block only when it fits whole, so the file is always one valid document.
    char cpu[vx::debug::freeze::kCpuBlockCap];
    FixedText c(cpu, sizeof(cpu));
    vx::debug::freeze::put_cpu_block(c);
    if (!c.overflowed() && t.size() + c.size() + 64 < sizeof(s_heartbeat_text)) t.put(",\n").put(c.data(), c.size());
    t.put("\n}\n");
    if (t.overflowed()) return;
    // A failed write or rename leaves the previous heartbeat in place.
    vx::platform::write_file_atomic(kHeartbeatPath, t.data(), t.size());
}

// ---- the thread ----

void heartbeat_thread(Runner* r) {
    // Process-directed stop requests and the stack-sample signal are for the emulation thread.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    for (;;) {
        heartbeat_write();
        std::unique_lock<std::mutex> lock(r->m);
        if (r->cv.wait_for(lock, kBeatInterval, [r] { return r->stop; })) return;
    }
}

}  // namespace

namespace vx::debug::freeze {

const char* backend() { return s_backend; }

long main_thread_id() { return s_main_tid.load(std::memory_order_relaxed); }

uint32_t ring_copy(heartbeat_sample out[k_freeze_ring_size]) {
    uint32_t n = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const uint32_t v0 = s_ring_version.load(std::memory_order_acquire);
        const uint32_t head = s_ring_head.load(std::memory_order_relaxed);
        n = s_ring_count.load(std::memory_order_relaxed);
        const uint32_t first = (head + k_freeze_ring_size - n) % k_freeze_ring_size;
        for (uint32_t i = 0; i < n; ++i) out[i] = s_ring[(first + i) % k_freeze_ring_size];
        std::atomic_thread_fence(std::memory_order_acquire);
        // Unchanged and even: no beat wrote meanwhile. A dump on the beat's own thread (a crash
        // inside a beat) never sees that and keeps its third copy.
        if (v0 % 2 == 0 && s_ring_version.load(std::memory_order_relaxed) == v0) break;
    }
    return n;
}

}  // namespace vx::debug::freeze

extern "C" {

void freeze_gather(freeze_values* out) {
    freeze_values v = {};
    heartbeat_sample& s = v.s;
    s.wall = int64_t(time(nullptr));
    s.frame = benign_read(host_frame_count());
    s.cyc = psx_get_cycle_count_any_thread();
    uint64_t cooldown = 0;
    int dispatch = 0, in_exc = 0;
    psx_get_freeze_diag(&v.total_checks, &dispatch, &in_exc, &cooldown, &v.exception_entries, &s.exc_re);
    v.dispatch_count = uint32_t(dispatch);
    v.in_exception = in_exc;
    v.post_exception_cooldown = int32_t(cooldown);
    s.in_exc = uint8_t(in_exc ? 1 : 0);
    const vx::debug::sources::FreezeSample parts = vx::debug::sources::freeze_sample();
    s.dirty_insns = parts.dirty_insns;
    v.dirty_ram_blocks = parts.dirty_blocks;
    v.dirty_pump_max_gap_insns = parts.pump_max_gap_insns;
    v.dirty_pump_count = parts.pump_count;
    s.cur_fn = benign_read(g_debug_current_func_addr);
    s.store_pc = benign_read(g_debug_last_store_pc);
    s.i_stat = benign_read(i_stat);
    v.i_mask = benign_read(i_mask);
    s.sio_stat = parts.sio_stat;
    s.sio_ctrl = parts.sio_ctrl;
    v.sio_irq_pending = parts.sio_irq_pending;
    v.sio_irq_countdown = parts.sio_irq_countdown;
    v.sio_card_active = parts.sio_card_active;
    s.mc_max = uint8_t(parts.mc_max_state);
    v.tx_writes = int32_t(parts.tx_writes);
    uint32_t t1_count = 0;
    timers_get_debug(1, &t1_count, &v.t1_target, &v.t1_mode, &s.t1_irq_fired);
    s.t1_count = uint16_t(t1_count);
    s.tcp_ms = g_psx_debug->tcp_stall_ms();
    v.tcp_clients_dropped = g_psx_debug->tcp_drops();
    int unique = 0;
    psx_bail_ledger_top(&v.bail_top_site_ra, &v.bail_top_wild_pc, &v.bail_top_site_sp, &v.bail_top_guest_sp,
                        &v.bail_top_count, &unique);
    v.bail_unique_keys = uint32_t(unique);
    v.bail_first_site_ra = benign_read(g_bail_first_site_ra);
    v.bail_first_wild_pc = benign_read(g_bail_first_wild_pc);
    v.bail_first_frame = benign_read(g_bail_first_frame);
    v.bail_first_in_exc = benign_read(g_bail_first_in_exc);
    v.ra_tw_latched = benign_read(g_ra_tw_latched);
    v.ra_tw_site = benign_read(g_ra_tw_site);
    v.ra_tw_pc = benign_read(g_ra_tw_pc);
    v.ra_tw_prev_ra = benign_read(g_ra_tw_prev_ra);
    v.ra_tw_frame = benign_read(g_ra_tw_frame);
    v.ra_tw_in_exc = benign_read(g_ra_tw_in_exc);
    v.ra_tw_sp = benign_read(g_ra_tw_sp);
    v.vblank_raise_count = benign_read(g_vblank_raise_count);
    v.vblank_deliver_count = benign_read(g_vblank_deliver_count);
    v.vblank_ack_count = benign_read(g_vblank_ack_count);
    v.irq_deliver_count = benign_read(g_irq_deliver_count);
    v.bail_first = benign_read(g_psx_bail_first);
    v.bail_resolved = benign_read(g_psx_bail_resolved);
    v.bail_flattened = benign_read(g_psx_bail_flattened);
    v.bail_anomaly = benign_read(g_psx_bail_anomaly);
    v.present_slow_count = benign_read(g_present_slow_count);
    v.present_vsync_disabled = benign_read(g_present_vsync_disabled);
    *out = v;
}

void heartbeat_write(void) {
    freeze_values v;
    freeze_gather(&v);
    ring_push(v.s);
    heartbeat_sample ring[k_freeze_ring_size];
    const uint32_t n = vx::debug::freeze::ring_copy(ring);
    // Only samples taken since the last pause are compared: a window across a pause would see the
    // frame counter stand still. The copy is oldest first, so its next slot is its count.
    const bool paused = s_pauses.load(std::memory_order_acquire) != 0;
    s_running_beats = paused ? 0 : std::min(s_running_beats + 1, k_freeze_ring_size);
    const uint32_t kind = freeze_classify(ring, n % k_freeze_ring_size, std::min(n, s_running_beats));
    if (freeze_dump_policy_observe(&s_policy, kind, psx_crash_trace_fatal_reason() != nullptr))
        freeze_dump_policy_record_result(&s_policy, freeze_dump_write(&v, kind));
    write_heartbeat_file(v);
    s_beats.fetch_add(1, std::memory_order_release);
}

void freeze_heartbeat_start(const char* backend) {
    std::lock_guard<std::mutex> lock(s_control);
    if (s_runner) return;
    if (backend && backend[0]) {
        const size_t n = strnlen(backend, sizeof(s_backend) - 1);
        std::memcpy(s_backend, backend, n);
        s_backend[n] = 0;
    }
    s_main_tid.store(vx::platform::crash_thread_id(), std::memory_order_relaxed);
    if (!vx::platform::thread_sampler_install())
        std::fprintf(stderr, "vantrelix: freeze dumps will carry no stack samples (no sampling signal)\n");
    Runner* r = new (std::nothrow) Runner;
    if (r) {
        try {
            r->thread = std::thread(heartbeat_thread, r);
            s_runner = r;
            return;
        } catch (const std::system_error&) {
        }
    }
    delete r;
    std::fprintf(stderr, "vantrelix: cannot start the freeze watchdog; running without it\n");
}

void freeze_heartbeat_stop(void) {
    std::lock_guard<std::mutex> lock(s_control);
    Runner* r = s_runner;
    if (!r) return;
    {
        std::lock_guard<std::mutex> stop_lock(r->m);
        r->stop = true;
    }
    r->cv.notify_all();
    r->thread.join();
    delete r;
    s_runner = nullptr;
}

int freeze_heartbeat_running(void) {
    std::lock_guard<std::mutex> lock(s_control);
    return s_runner != nullptr;
}

uint64_t freeze_heartbeat_beats(void) { return s_beats.load(std::memory_order_acquire); }

void freeze_heartbeat_pause_begin(void) { s_pauses.fetch_add(1, std::memory_order_acq_rel); }

void freeze_heartbeat_pause_end(void) {
    [[maybe_unused]] const uint32_t before = s_pauses.fetch_sub(1, std::memory_order_acq_rel);
    assert(before > 0 && "a pause ended that never began");
}

int freeze_heartbeat_paused(void) { return s_pauses.load(std::memory_order_acquire) != 0; }

void freeze_heartbeat_reset(void) {
    std::lock_guard<std::mutex> lock(s_control);
    if (s_runner) return;
    s_ring_version.fetch_add(1);
    std::memset(s_ring, 0, sizeof(s_ring));
    s_ring_head.store(0);
    s_ring_count.store(0);
    s_ring_version.fetch_add(1);
    s_policy = {};
    s_running_beats = 0;
    s_fatal_dumped.store(false);
}

void freeze_heartbeat_policy(freeze_dump_policy* out) {
    if (out) *out = s_policy;
}

void freeze_heartbeat_fatal_dump(const char*) {
    if (s_fatal_dumped.exchange(true)) return;
    freeze_values v;
    freeze_gather(&v);
    freeze_dump_write(&v, FREEZE_FATAL);
}
}
