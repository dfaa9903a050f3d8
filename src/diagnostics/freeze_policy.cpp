// Classification of the heartbeat samples and the dump policy: pure functions over a ring and a
// policy record, so that every freeze kind and every escalation can be driven beat by beat.
#include "diagnostics/freeze_heartbeat.h"

namespace {

// Samples compared: the newest and the one this many beats older (1.9 s at 100 ms a beat).
constexpr uint32_t kWindow = 19;
constexpr uint64_t kStormReentriesPerFrame = 20000;
constexpr uint64_t kMinFramesPerWindow = 10;
// Quiet beats that end an episode.
constexpr uint32_t kQuietBeatsToClose = 20;
// Failed dumps of one class after which that class is given up.
constexpr uint32_t kMaxFailures = 3;

bool may_dump(uint32_t kind) {
    return kind == FREEZE_HARD || kind == FREEZE_REENTRY_STORM || kind == FREEZE_SLOW_FRAMES || kind == FREEZE_SPIN;
}

void end_episode(freeze_dump_policy* p) {
    p->quiet_beats = 0;
    p->episode_kind = 0;
    p->in_episode = 0;
}

}  // namespace

extern "C" {

uint32_t freeze_classify(const heartbeat_sample* ring, uint32_t head, uint32_t count) {
    if (!ring || count < kWindow + 1) return FREEZE_NONE;
    const uint32_t mask = k_freeze_ring_size - 1;
    const heartbeat_sample& n = ring[(head - 1) & mask];
    const heartbeat_sample& o = ring[(head - 1 - kWindow) & mask];
    if (n.frame < o.frame || n.frame == o.frame) return FREEZE_HARD;
    const uint64_t df = n.frame - o.frame;
    if (n.exc_re >= o.exc_re && (n.exc_re - o.exc_re) / df > kStormReentriesPerFrame) return FREEZE_REENTRY_STORM;
    if (df < kMinFramesPerWindow) return FREEZE_SLOW_FRAMES;
    const bool stuck = n.cur_fn == o.cur_fn && n.store_pc == o.store_pc && n.dirty_insns == o.dirty_insns;
    return stuck ? FREEZE_SPIN : FREEZE_NONE;
}

int freeze_dump_policy_observe(freeze_dump_policy* p, uint32_t kind, int fatal_recorded) {
    if (!p || fatal_recorded) return 0;
    if (kind == FREEZE_NONE) {
        if (p->in_episode && ++p->quiet_beats >= kQuietBeatsToClose) end_episode(p);
        return 0;
    }
    if (!may_dump(kind)) return 0;
    p->quiet_beats = 0;
    if (!p->in_episode) {
        p->in_episode = 1;
        p->episode_kind = kind;
    } else if (kind == FREEZE_HARD && p->episode_kind != FREEZE_HARD) {
        p->episode_kind = FREEZE_HARD;  // escalation
    } else {
        return 0;
    }
    const bool done = kind == FREEZE_HARD ? p->hard_done : p->other_done;
    if (done) {
        ++p->events_suppressed;
        return 0;
    }
    p->pending_kind = kind;
    return 1;
}

void freeze_dump_policy_record_result(freeze_dump_policy* p, int written) {
    if (!p) return;
    const bool hard = p->pending_kind == FREEZE_HARD;
    if (written) {
        (hard ? p->hard_done : p->other_done) = 1;
        ++p->dumps_written;
    } else {
        ++p->dumps_failed;
        uint32_t& failures = hard ? p->hard_failures : p->other_failures;
        if (++failures >= kMaxFailures) (hard ? p->hard_done : p->other_done) = 1;
        end_episode(p);  // the next bad beat may try again
    }
    p->pending_kind = 0;
}

const char* freeze_kind_name(uint32_t kind) {
    switch (kind) {
    case FREEZE_HARD: return "hard_freeze";
    case FREEZE_REENTRY_STORM: return "reentry_storm";
    case FREEZE_SLOW_FRAMES: return "slow_frames";
    case FREEZE_FATAL: return "fatal";
    case FREEZE_SPIN: return "spin_freeze";
    default: return "unknown";
    }
}
}
