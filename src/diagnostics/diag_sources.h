// State of other parts that the recorders read: whether the interpreter runs, its
// unsupported-instruction record, block log, run counters and probe texts, the SIO's state, and
// the frontend's guest stack profile. The interpreter and the devices sit above the recorders: the
// board attaches what they show (attach) at start-up, and until then it reads as zero, with no
// text.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/exec_state.h"
#include "diagnostics/stack_profile.h"

// The interpreter's last block entry, as its block log keeps it.
struct dirty_ram_block_log_rec {
    uint64_t seq;
    uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};

namespace vx::debug::sources {

inline int interp_active() { return dirty_ram_interp_is_active(); }

struct InterpUnsupported {
    uint64_t midblock_count;
    uint32_t pc, insn, block_entry, entry_ra, entry_sp, insns_into_block;
    const char* reason;  // null when none
};

// What the freeze watchdog samples of the interpreter and the SIO at each beat (from its own
// thread: each value is read once, relaxed).
struct FreezeSample {
    uint64_t dirty_insns, dirty_blocks, pump_max_gap_insns, pump_count;
    int sio_irq_pending, sio_irq_countdown, sio_card_active;
    uint16_t sio_stat, sio_ctrl;
    int mc_max_state;
    uint32_t tx_writes;
};

struct Sources {
    InterpUnsupported (*interp_unsupported)(void);
    uint64_t (*dirty_block_total)(void);
    dirty_ram_block_log_rec (*dirty_block_last)(void);
    // Producers of embedded texts: bytes written, 0 when there is nothing to report.
    int (*re954_json)(char* buf, size_t size);
    int (*xprobe_json)(char* buf, size_t size);
    void (*freeze_sample)(FreezeSample* out);
};
// Takes the sources (a copy); null detaches them.
void attach(const Sources* sources);
// The attached sources.
const Sources& attached();

inline InterpUnsupported interp_unsupported() { return attached().interp_unsupported(); }
inline uint64_t dirty_block_total() { return attached().dirty_block_total(); }
inline dirty_ram_block_log_rec dirty_block_last() { return attached().dirty_block_last(); }
inline int re954_json(char* buf, size_t size) { return attached().re954_json(buf, size); }
inline int xprobe_json(char* buf, size_t size) { return attached().xprobe_json(buf, size); }
inline int stack_profile(char* buf, size_t size) { return stack_profile_json(buf, size); }
inline FreezeSample freeze_sample() {
    FreezeSample s = {};
    attached().freeze_sample(&s);
    return s;
}

}  // namespace vx::debug::sources
