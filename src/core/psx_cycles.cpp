// Stand-in cycle accounting: every charge goes straight to the counter. The batching and device
// service schedule replace it.
#include "core/psx_cycles.h"

#include "core/cpu_state.h"

extern "C" {
uint64_t psx_cycle_count = 0;
uint32_t g_psx_cyc_batch = 0;
uint32_t g_psx_cyc_batch_limit = 0;
int32_t g_psx_cyc_bb_defer = 0;
uint32_t* g_psx_cyc_local_acc = nullptr;
uint64_t psx_next_service_cycle = 0;
int psx_in_device_service = 0;
int g_event_step_conservative = 0;
uint64_t g_psx_cycle_fast_limit = 0;
int g_idle_skip_enabled = -1;

void psx_cyc_charge(uint32_t n) { psx_cycle_count += n; }
void psx_advance_cycles(uint32_t n) { psx_cycle_count += n; }
uint32_t psx_cyc_step(CPUState* ctx, uint32_t) {
    psx_cycle_count += 1;
    const uint32_t p = ctx->pending_load_reg;
    ctx->pending_load_reg = 32;
    return p & 31;
}
void psx_cyc_batch_flush(void) {}
void psx_cyc_bb_defer_end(void) {
    if (g_psx_cyc_bb_defer > 0) --g_psx_cyc_bb_defer;
}
uint64_t psx_get_cycle_count(void) { return psx_cycle_count + g_psx_cyc_batch; }
void psx_devices_service_to_now(void) {}
void psx_devices_mmio_sync(void) {}
void psx_advance_cycles_slow(uint32_t n) { psx_cycle_count += n; }
int psx_idle_skip_is_enabled(void) { return 0; }
void psx_idle_note_check(CPUState*, uint32_t) {}
int psx_cycle_replay_begin(uint64_t) { return 0; }
uint64_t psx_cycle_replay_end(void) { return psx_cycle_count; }
void psx_cycles_reset_for_boot(void) { psx_cycle_count = 0; }
void psx_cycles_resync_after_restore(CPUState*) {}
void psx_event_step_conservative_env_init(void) {}
}
