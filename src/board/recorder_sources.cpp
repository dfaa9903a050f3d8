// What the recorders (diagnostics/diag_sources.h) read of the interpreter and the SIO.
#include "board/recorder_sources.h"

#include "diagnostics/diag_sources.h"
#include "interp/dirty_ram_interp.h"
#include "interp/interp_probes.h"
#include "sound_input/sio.h"
#include "sound_input/sio_diag.h"

namespace {

namespace src = vx::debug::sources;

// An atomic load keeps a value from being read half-written while another thread changes it.
// Relaxed order promises nothing between two loads, so the counters of one sample may come from
// slightly different moments.
template <class T> T relaxed(const T& v) { return __atomic_load_n(&v, __ATOMIC_RELAXED); }

// Starts from a zeroed record, so a field not filled here reads as zero.
src::InterpUnsupported interp_unsupported() {
    src::InterpUnsupported u = {};
    u.midblock_count = g_dirty_ram_unsupported_midblock;
    u.pc = g_dirty_ram_last_unsupported_pc;
    u.insn = g_dirty_ram_last_unsupported_insn;
    u.reason = g_dirty_ram_last_unsupported_reason;
    u.block_entry = g_dirty_ram_last_unsupported_entry;
    u.entry_ra = g_dirty_ram_last_unsupported_entry_ra;
    u.entry_sp = g_dirty_ram_last_unsupported_entry_sp;
    u.insns_into_block = g_dirty_ram_last_unsupported_insns;
    return u;
}

uint64_t dirty_block_total() { return g_dirty_ram_block_log_seq; }
// Returns a copy, so the caller's record does not change when the global does.
dirty_ram_block_log_rec dirty_block_last() { return g_dirty_ram_block_log; }

// Read from the watchdog's thread while the machine runs.
void freeze_sample(src::FreezeSample* out) {
    out->dirty_insns = relaxed(g_dirty_ram_insns_run);
    out->dirty_blocks = relaxed(g_dirty_ram_blocks_run);
    out->pump_max_gap_insns = relaxed(g_dirty_pump_max_gap_insns);
    out->pump_count = relaxed(g_dirty_pump_count);
    sio_get_freeze_diag(&out->sio_irq_pending, &out->sio_irq_countdown, &out->sio_stat, &out->sio_ctrl,
                        &out->sio_card_active);
    out->mc_max_state = sio_get_mc_max_state();
    out->tx_writes = sio_get_tx_writes();
}

// Filled by position, so the order must follow the members of Sources. The two JSON entries are
// the interpreter's own functions and need no adaptor. attach gets the table's address, which
// stays valid because the table has static storage.
constexpr src::Sources k_sources = {interp_unsupported, dirty_block_total,     dirty_block_last,
                                    dirty_ram_re954_json, dirty_ram_xprobe_json, freeze_sample};

}  // namespace

void board_attach_recorder_sources(void) { src::attach(&k_sources); }
