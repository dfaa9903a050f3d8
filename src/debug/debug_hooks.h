// Hooks the runtime calls into the debug server and diagnostics. The server is never started in
// this build, so its hooks do nothing; the globals below are shared diagnostics state.
#pragma once
#include <cstdint>

struct CPUState;

extern "C" {
extern uint32_t g_psx_last_fn_entry;
extern uint32_t g_debug_last_store_pc;
extern uint32_t g_debug_current_func_addr;
extern uint64_t g_dispatch_static_hits;
extern int g_ram_read_watch_active;
extern int g_ds_recording;
extern CPUState* debug_cpu_ptr;

void debug_server_poll(void);
void debug_server_wait_if_paused(void);
void debug_server_trace_dispatch(uint32_t key);
void debug_server_trace_write_check(uint32_t addr, uint32_t old_value, uint32_t new_value, uint8_t size);
void debug_server_trace_mmio_read(uint32_t addr, uint32_t value, uint8_t size);
void debug_server_trace_mmio_write(uint32_t addr, uint32_t value, uint8_t size);
void debug_server_trace_ram_read_watch(uint32_t off, uint32_t value);
void debug_server_log_thread_event(int kind, CPUState* ctx, uint32_t from_tcb, uint32_t to_tcb, uint32_t value);
void debug_server_log_restore_event(int kind, uint32_t pc, uint32_t code);
void debug_server_set_cpu(CPUState* ctx);
uint32_t debug_guest_ra(void);
uint32_t debug_guest_sp(void);
uint64_t crash_trace_dispatch_seq_get(void);
uint32_t crash_trace_dispatch_ring_get(uint32_t i);
void starvation_watchdog_check(void);
void starvation_ring_pc_sample(void);
void ds_note_read(uint32_t addr, uint32_t size);
void ds_note_write(uint32_t addr, uint32_t size);
void ds_note_dma_write(void);
void ds_note_thread_switch(void);
}
