// Guest cycle counter, cycle batching and the device service schedule.
#pragma once
#include <cstdint>

struct CPUState;

extern "C" {
extern uint64_t psx_cycle_count;        // guest cycles elapsed, excluding the batch
extern uint32_t g_psx_cyc_batch;        // charged but not yet added to the counter
extern uint32_t g_psx_cyc_batch_limit;
extern int32_t g_psx_cyc_bb_defer;      // nesting depth of translated functions
extern uint32_t* g_psx_cyc_local_acc;
extern uint64_t psx_next_service_cycle;
extern int psx_in_device_service;
extern int g_event_step_conservative;
extern uint64_t g_psx_cycle_fast_limit;
extern int g_idle_skip_enabled;         // -1 undecided (PSX_IDLE_SKIP decides), 0 off, 1 on

void psx_cyc_charge(uint32_t n);
void psx_advance_cycles(uint32_t n);
// The per-instruction step (scoreboard step and commit); returns the committed register & 31.
uint32_t psx_cyc_step(CPUState* ctx, uint32_t touched_mask);
void psx_cyc_batch_flush(void);
void psx_cyc_bb_defer_end(void);
// Time every subsystem reads: counter plus the open batch.
uint64_t psx_get_cycle_count(void);
void psx_devices_service_to_now(void);
// Brings every device to the present cycle before an I/O access.
void psx_devices_mmio_sync(void);
void psx_advance_cycles_slow(uint32_t n);
int psx_idle_skip_is_enabled(void);
void psx_idle_note_check(CPUState* ctx, uint32_t pc);
int psx_cycle_replay_begin(uint64_t cycle);
uint64_t psx_cycle_replay_end(void);
void psx_cycles_reset_for_boot(void);
void psx_cycles_resync_after_restore(CPUState* ctx);
void psx_event_step_conservative_env_init(void);
}
