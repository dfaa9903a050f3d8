// Autocapture: once per vblank, decide whether enough new interpreted code has run to be worth a
// whole-RAM snapshot, write it into the capture store on a writer thread, and hand its signature
// to the code provider as a compile request (see overlay_capture.h).
//
// The tick takes the first matching case: join a finished writer, retry a failed write, hand a
// written snapshot to the provider, or sample the interpreter's counters and maybe take a new
// snapshot. Snapshots are kept apart (300 vblanks or 5 s) and back off further while the provider
// would be asked again for the same document with no native candidate added since its last
// request. The writer thread touches only its job and the atomic write state; everything else
// runs on the emulation thread.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/dirty_ram.h"
#include "disc/cdrom.h"
#include "core/host_state.h"
#include "interp/dirty_ram_interp.h"
#include "overlay/autocompile.h"
#include "overlay/code_provider.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "platform/child_process.h"
#include "platform/host_clock.h"

namespace {

enum : int { WRITE_IDLE = 0, WRITE_RUNNING = 1, WRITE_FINISHED = 2 };

constexpr uint64_t kSampleFrames = 120;       // vblanks between samples...
constexpr uint64_t kSampleMs = 2000;          // ...or milliseconds, whichever passes first
constexpr uint64_t kMinDispatches = 128;      // new interpreted dispatches worth a snapshot...
constexpr uint64_t kMinInsns = 100000;        // ...or new interpreted instructions
constexpr uint64_t kSnapshotGapFrames = 300;  // between two snapshots (times the futility factor)
constexpr uint64_t kSnapshotGapMs = 5000;
constexpr uint32_t kFutilityMax = 128;
constexpr uint64_t kRetryStepFrames = 6;      // retry after 6 x failures vblanks...
constexpr uint64_t kRetryMaxFrames = 60;      // ...at most 60

const char* const kGateNames[] = {"none", "write-join", "write-retry", "provider-pending", "disabled", "write-busy",
                                  "interval"};

int s_autocap_enabled = 0;
std::atomic<int> s_autocap_write_state{WRITE_IDLE};
capture_snapshot* s_autocap_write_job = nullptr;
std::thread& s_autocap_write_thread = *new std::thread;  // never destroyed, as the process may exit while it runs
int s_autocap_gate_hit = AUTOCAP_GATE_NONE;
uint64_t s_autocap_last_check = 0, s_autocap_last_check_ms = 0;
uint64_t s_autocap_last_sample_ms = 0;
uint64_t s_autocap_last_disp = 0, s_autocap_last_delta = 0;
uint64_t s_autocap_last_insns = 0, s_autocap_last_insns_delta = 0;
uint64_t s_autocap_next_ok = 0, s_autocap_next_ok_ms = 0;
uint64_t s_autocap_provider_sig_pending = 0;
uint64_t s_autocap_provider_retry_frame = 0;
uint32_t s_autocap_provider_attempts = 0;
uint64_t s_autocap_sig_at_req = 0;
uint32_t s_autocap_reg_at_req = 0xFFFFFFFFu;
uint32_t s_autocap_backoff = 1;
uint32_t s_autocap_futile = 0;
uint32_t s_autocap_triggers = 0;
uint64_t (*s_clock)(void) = nullptr;

uint64_t now_ms() { return s_clock ? s_clock() : vx::platform::host_tick_ms(); }

uint64_t retry_delay(uint32_t failures) {
    if (failures == 0) return kRetryStepFrames;
    const uint64_t d = kRetryStepFrames * failures;
    return d < kRetryMaxFrames ? d : kRetryMaxFrames;
}

void autocap_write_thread_main(capture_snapshot* job) {
    vx::platform::background_thread("overlay-capture-write");
    job->signature = write_and_commit_snapshot(job->mask_words, job->page_mask, job->dispatch_pcs, job->executed_pcs,
                                               job->ram, "autocap", job->sequence);
    s_autocap_write_state.store(WRITE_FINISHED);
}

// Starts the writer for the held job. False (state idle again) when no thread can be made.
bool start_writer() {
    s_autocap_write_state.store(WRITE_RUNNING);
    try {
        s_autocap_write_thread = std::thread(autocap_write_thread_main, s_autocap_write_job);
    } catch (const std::system_error&) {
        s_autocap_write_state.store(WRITE_IDLE);
        return false;
    }
    return true;
}

void drop_pending_signature() {
    s_autocap_provider_sig_pending = 0;
    s_autocap_provider_retry_frame = 0;
    s_autocap_provider_attempts = 0;
}

void autocap_provider_request_try(const code_provider* p, uint64_t frame) {
    if (!s_autocap_provider_sig_pending || frame < s_autocap_provider_retry_frame) return;
    if (p && p->busy && p->busy()) return;
    const uint32_t count = uint32_t(overlay_loader_registered_count());
    if (s_autocap_provider_sig_pending == s_autocap_sig_at_req && count == s_autocap_reg_at_req) {
        // The same document once more, and nothing it produced last time was added: wait longer.
        ++s_autocap_futile;
        if (s_autocap_backoff * 2 <= kFutilityMax) s_autocap_backoff *= 2;
        s_autocap_next_ok = frame + kSnapshotGapFrames * s_autocap_backoff;
        s_autocap_next_ok_ms = now_ms() + kSnapshotGapMs * s_autocap_backoff;
        drop_pending_signature();
        return;
    }
    if (p && p->request && p->request()) {
        ++s_autocap_triggers;
        s_autocap_backoff = 1;
        s_autocap_sig_at_req = s_autocap_provider_sig_pending;
        s_autocap_reg_at_req = count;
        drop_pending_signature();
        return;
    }
    ++s_autocap_provider_attempts;
    s_autocap_provider_retry_frame = frame + retry_delay(s_autocap_provider_attempts);
}

void join_writer() {
    if (s_autocap_write_thread.joinable()) s_autocap_write_thread.join();
}

}  // namespace

extern "C" {

void overlay_autocapture_tick(void) {
    const uint64_t frame = host_frame_count();
    const code_provider* provider = code_provider_active();

    if (s_autocap_write_state.load() == WRITE_FINISHED) {
        s_autocap_gate_hit = AUTOCAP_GATE_WRITE_JOIN;
        join_writer();
        s_autocap_write_state.store(WRITE_IDLE);
        capture_snapshot* job = s_autocap_write_job;
        if (!job) return;
        if (job->signature == 0) {
            ++job->attempts;
            job->retry_frame = frame + retry_delay(job->attempts);
            return;
        }
        s_autocap_provider_retry_frame = frame;
        s_autocap_provider_sig_pending = job->signature;
        s_autocap_provider_attempts = 0;
        capture_snapshot_release(job);
        s_autocap_write_job = nullptr;
        autocap_provider_request_try(provider, frame);
        return;
    }
    if (capture_snapshot* job = s_autocap_write_job) {
        s_autocap_gate_hit = AUTOCAP_GATE_WRITE_RETRY;
        if (s_autocap_write_state.load() != WRITE_IDLE || frame < job->retry_frame) return;
        job->signature = 0;
        if (!start_writer()) {
            ++job->attempts;
            job->retry_frame = frame + retry_delay(job->attempts);
        }
        return;
    }
    if (s_autocap_provider_sig_pending) {
        s_autocap_gate_hit = AUTOCAP_GATE_PROVIDER_PENDING;
        autocap_provider_request_try(provider, frame);
        return;
    }
    if (!s_autocap_enabled || !overlay_capture_is_active()) {
        s_autocap_gate_hit = AUTOCAP_GATE_DISABLED;
        return;
    }
    if (s_autocap_write_state.load() != WRITE_IDLE) {
        s_autocap_gate_hit = AUTOCAP_GATE_WRITE_BUSY;
        return;
    }
    const uint64_t now = now_ms();
    if (frame - s_autocap_last_check < kSampleFrames && now - s_autocap_last_check_ms < kSampleMs) {
        s_autocap_gate_hit = AUTOCAP_GATE_INTERVAL;
        return;
    }

    s_autocap_last_check = frame;
    s_autocap_last_check_ms = now;
    s_autocap_last_sample_ms = now;
    s_autocap_gate_hit = AUTOCAP_GATE_NONE;
    const uint64_t dispatches = g_dirty_window_dispatches, insns = g_dirty_ram_insns_run;
    s_autocap_last_delta = dispatches - s_autocap_last_disp;
    s_autocap_last_insns_delta = insns - s_autocap_last_insns;
    s_autocap_last_disp = dispatches;
    s_autocap_last_insns = insns;

    if (s_autocap_last_delta < kMinDispatches && s_autocap_last_insns_delta < kMinInsns) return;
    if (cdrom_load_in_progress()) return;  // RAM is still being filled
    if (provider && provider->busy && provider->busy()) return;
    if (frame < s_autocap_next_ok && now < s_autocap_next_ok_ms) return;
    s_autocap_next_ok_ms = now + kSnapshotGapMs;
    s_autocap_next_ok = frame + kSnapshotGapFrames;

    capture_snapshot* job = capture_snapshot_create(0, CAPTURE_RAM_BYTES);
    if (!job) return;
    job->signature = 0;
    s_autocap_write_job = job;
    if (!start_writer()) {
        s_autocap_write_job = nullptr;
        capture_snapshot_release(job);
        return;
    }
    // The evidence now lives in the snapshot; collection starts afresh.
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
}

void overlay_autocapture_set_enabled(int enabled) { s_autocap_enabled = enabled ? 1 : 0; }

void overlay_autocapture_get_status(uint32_t* enabled, uint32_t* accepted_requests, uint64_t* last_dispatch_growth) {
    if (enabled) *enabled = uint32_t(s_autocap_enabled);
    if (accepted_requests) *accepted_requests = s_autocap_triggers;
    if (last_dispatch_growth) *last_dispatch_growth = s_autocap_last_delta;
}

uint64_t overlay_autocapture_last_insns_delta(void) { return s_autocap_last_insns_delta; }

void overlay_autocapture_get_futility(uint32_t* factor, uint32_t* futile) {
    if (factor) *factor = s_autocap_backoff;
    if (futile) *futile = s_autocap_futile;
}

const char* overlay_autocapture_gate_name(void) {
    const int g = s_autocap_gate_hit;
    return g >= 0 && g < int(sizeof kGateNames / sizeof kGateNames[0]) ? kGateNames[g] : kGateNames[0];
}

uint64_t overlay_autocapture_ms_since_sample(void) {
    if (!s_autocap_last_sample_ms) return 0;
    const uint64_t now = now_ms();
    return now > s_autocap_last_sample_ms ? now - s_autocap_last_sample_ms : 0;
}

void overlay_autocapture_get_gates(int* capture_active, int* write_state, int* job_held, int* job_attempts,
                                   int* signature_pending, int* refused_requests) {
    if (capture_active) *capture_active = overlay_capture_is_active();
    if (write_state) *write_state = s_autocap_write_state.load();
    if (job_held) *job_held = s_autocap_write_job ? 1 : 0;
    if (job_attempts) *job_attempts = s_autocap_write_job ? int(s_autocap_write_job->attempts) : 0;
    if (signature_pending) *signature_pending = s_autocap_provider_sig_pending ? 1 : 0;
    if (refused_requests) *refused_requests = int(s_autocap_provider_attempts);
}

void overlay_autocapture_shutdown(void) {
    if (s_autocap_write_state.load() == WRITE_IDLE) return;
    join_writer();
    capture_snapshot_release(s_autocap_write_job);
    s_autocap_write_job = nullptr;
    s_autocap_write_state.store(WRITE_IDLE);
}

void overlay_capture_wait_pending(void) {
    if (capture_snapshot* job = s_autocap_write_job) {
        join_writer();
        s_autocap_write_job = nullptr;
        s_autocap_write_state.store(WRITE_IDLE);
        if (job->signature != 0) {
            capture_snapshot_release(job);
        } else if (!preserve_enqueue(job)) {
            std::fprintf(stderr, "vantrelix: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
            capture_snapshot_release(job);
        }
    }
    preserve_writer_stop_and_join();
}

void overlay_autocapture_set_clock(uint64_t (*now)(void)) { s_clock = now; }

void overlay_autocapture_reset(void) {
    join_writer();
    capture_snapshot_release(s_autocap_write_job);
    s_autocap_write_job = nullptr;
    s_autocap_write_state.store(WRITE_IDLE);
    s_autocap_enabled = 0;
    s_autocap_gate_hit = AUTOCAP_GATE_NONE;
    s_autocap_last_check = s_autocap_last_check_ms = s_autocap_last_sample_ms = 0;
    s_autocap_last_disp = s_autocap_last_delta = s_autocap_last_insns = s_autocap_last_insns_delta = 0;
    s_autocap_next_ok = s_autocap_next_ok_ms = 0;
    drop_pending_signature();
    s_autocap_sig_at_req = 0;
    s_autocap_reg_at_req = 0xFFFFFFFFu;
    s_autocap_backoff = 1;
    s_autocap_futile = 0;
    s_autocap_triggers = 0;
}

void overlay_pipeline_shutdown(void) {
    autocompile_shutdown();
    // The pending write first: a snapshot whose write failed goes to the preserve queue, where
    // releasing it with the capture state would lose the only copy of what it held.
    overlay_capture_wait_pending();
    overlay_autocapture_shutdown();
    overlay_capture_write_json();
}
}
