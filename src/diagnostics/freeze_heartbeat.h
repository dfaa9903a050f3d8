// Freeze watchdog: a thread beside the emulation thread samples the emulator every 100 ms without
// stopping it, keeps the last 64 samples, rewrites "psx_freeze_heartbeat.json" in the working
// directory, and classifies the samples: a frame counter that stopped (hard freeze), an interrupt
// re-entry storm, far too few frames, or a guest spinning in one place (a pause the runtime makes
// itself, such as the save-state menu, is none of these). A bad classification opens an episode
// and, subject to the dump policy, writes a freeze dump
// ("psx_freeze_dump_<backend>_<seconds>_<sequence>.json") with the state, the sample ring, the
// debug server's trace stores and stack samples of the emulation thread. The fatal-halt path
// writes one more dump, of kind fatal.
//
// The watchdog reads emulator state without locks (single aligned words, possibly a few beats
// stale and mutually inconsistent, which the classifier tolerates by comparing samples 1.9 s
// apart) and allocates nothing while it runs. Dumps are written through a temporary file and a
// rename, so a reader never sees half a dump.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vx::debug {
class DumpStream;
}

// What a beat found.
enum freeze_kind : uint32_t {
    FREEZE_NONE = 0,
    FREEZE_HARD = 1,            // "hard_freeze": the frame counter stopped (or went back)
    FREEZE_REENTRY_STORM = 2,   // "reentry_storm": over 20,000 blocked exception re-entries per frame
    FREEZE_SLOW_FRAMES = 3,     // "slow_frames": fewer than 10 frames in 19 beats
    FREEZE_FATAL = 4,           // "fatal": the dump of a fatal halt; never classified
    FREEZE_SPIN = 5,            // "spin_freeze": frames advance but the guest does not move
};

// One beat's sample: the ring entry the classifier compares.
struct heartbeat_sample {
    uint64_t frame;         // frame counter
    uint64_t cyc;           // guest cycle counter
    uint64_t exc_re;        // blocked exception re-entries
    uint64_t dirty_insns;   // instructions run by the RAM interpreter
    uint32_t cur_fn;        // translated function running
    uint32_t store_pc;      // guest PC of the last store
    uint32_t i_stat;
    uint16_t sio_stat, sio_ctrl;
    uint8_t in_exc;         // inside a guest exception handler
    uint8_t mc_max;         // highest memory-card state reached
    int64_t wall;           // wall-clock seconds since the epoch
    uint64_t tcp_ms;        // debug server's blocked-send milliseconds
    uint16_t t1_count;      // root counter 1
    uint64_t t1_irq_fired;  // root counter 1 interrupts raised
};

// Everything one beat gathers: the sample and the values only the heartbeat and the dumps print.
struct freeze_values {
    heartbeat_sample s;
    uint64_t total_checks;
    uint32_t dispatch_count;
    int32_t in_exception, post_exception_cooldown;
    uint64_t exception_entries;
    int32_t sio_irq_pending, sio_irq_countdown, sio_card_active;
    uint32_t i_mask;
    int32_t tx_writes;
    uint64_t dirty_ram_blocks, dirty_pump_max_gap_insns, dirty_pump_count;
    uint32_t t1_target, t1_mode;
    uint32_t bail_top_site_ra, bail_top_wild_pc, bail_top_site_sp, bail_top_guest_sp;
    uint64_t bail_top_count;
    uint32_t bail_unique_keys;
    uint32_t bail_first_site_ra, bail_first_wild_pc, bail_first_frame, bail_first_in_exc;
    uint32_t ra_tw_latched, ra_tw_site, ra_tw_pc, ra_tw_prev_ra, ra_tw_frame, ra_tw_in_exc, ra_tw_sp;
    uint64_t vblank_raise_count, vblank_deliver_count, vblank_ack_count, irq_deliver_count;
    uint32_t tcp_clients_dropped;
    uint64_t bail_first, bail_resolved, bail_flattened, bail_anomaly;
    uint32_t present_slow_count;
    int32_t present_vsync_disabled;
};

// The dump policy: at most one hard-freeze dump and one dump of the other kinds per run.
struct freeze_dump_policy {
    uint32_t dumps_written;
    uint32_t dumps_failed;
    uint32_t events_suppressed;
    uint32_t quiet_beats;     // consecutive beats of kind 0 inside an episode
    uint32_t episode_kind;
    uint32_t pending_kind;    // kind of the dump asked for, until its result is recorded
    uint32_t other_failures;
    uint32_t hard_failures;
    uint32_t other_done;
    uint32_t hard_done;
    uint32_t in_episode;
};

constexpr uint32_t k_freeze_ring_size = 64;
constexpr uint32_t k_freeze_automatic_dump_limit = 2;

extern "C" {

// Starts the watchdog thread, once: the backend name (at most 31 characters; null or empty keeps
// "psx-runtime") names the dumps, and the calling thread is taken as the emulation thread whose
// stack the dumps sample. Prints one line and runs without a watchdog when the thread cannot be
// created. Does nothing while the watchdog runs.
void freeze_heartbeat_start(const char* backend);
// Stops and joins the watchdog thread (an orderly shutdown, tests); nothing when it is not
// running. Never call it from the watchdog thread. A later start runs it again.
void freeze_heartbeat_stop(void);
int freeze_heartbeat_running(void);
// Beats done since the process started.
uint64_t freeze_heartbeat_beats(void);
// A pause the runtime makes itself (a modal menu, a halted run) stops the frame counter on
// purpose: it is no freeze. Beats while one is in force classify nothing, and after it the
// classification waits for 20 beats of running again, so that no window spans the pause. Pauses
// nest; any thread may begin and end them, each begin with its own end.
void freeze_heartbeat_pause_begin(void);
void freeze_heartbeat_pause_end(void);
// Whether a pause is in force.
int freeze_heartbeat_paused(void);
// Clears the sample ring, the dump policy and the fatal-dump latch. Only while the watchdog is
// stopped.
void freeze_heartbeat_reset(void);
// A copy of the dump policy's state (read while the watchdog is stopped, or from a beat).
void freeze_heartbeat_policy(freeze_dump_policy* out);

// One beat: sample, classify, ask the policy and maybe dump, rewrite the heartbeat file. Runs on
// the watchdog thread (tests call it directly while the watchdog is stopped).
void heartbeat_write(void);
// Reads the emulator's counters now.
void freeze_gather(freeze_values* out);

// The classification of the newest sample against the one 19 beats older in a ring of 64 whose
// next slot is `head` and whose newest `count` samples may be compared; 0 while fewer than 20 may.
uint32_t freeze_classify(const heartbeat_sample* ring, uint32_t head, uint32_t count);
// 1 when a dump is due now (the policy then expects freeze_dump_policy_record_result), else 0.
// `kind` is a classification; nothing is dumped once a fatal reason is recorded.
int freeze_dump_policy_observe(freeze_dump_policy* policy, uint32_t kind, int fatal_recorded);
void freeze_dump_policy_record_result(freeze_dump_policy* policy, int written);
// "hard_freeze", "reentry_storm", "slow_frames", "fatal", "spin_freeze"; "unknown" for anything
// else (0 included: no dump is ever of kind 0).
const char* freeze_kind_name(uint32_t kind);

// Writes one freeze dump of `kind` with the gathered values. Returns 1 when the file was written,
// 0 when another dump is in progress, the name does not fit or the file cannot be written (no
// file is left behind then). Allocates nothing; crash handlers may call it.
int freeze_dump_write(const freeze_values* values, uint32_t kind);
// The fatal-halt path's dump (first call only); the reason is not part of the dump.
void freeze_heartbeat_fatal_dump(const char* reason);
// Formats "psx_freeze_dump_%s_%lld_%u.json"; 1 when it fits `size` with its NUL, else 0.
int freeze_dump_format_path(char* buf, size_t size, const char* backend, long long wall_seconds, uint32_t seq);
// A stack sample of the emulation thread as a JSON array of frames; "[]" from the emulation
// thread itself, before the watchdog was started, or when the thread does not answer.
void freeze_dump_main_stack_json(vx::debug::DumpStream* out);
}
