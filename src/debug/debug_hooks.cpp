/*
 * Defines the shared diagnostics globals and the hook bodies that the runtime links against. Only
 * the CPU pointer carries state between calls: debug_server_set_cpu stores it, and the two guest
 * register readers look through it. The other globals keep their start values as far as these
 * hooks go.
 */
#include "debug/debug_hooks.h"

#include "core/cpu_state.h"

extern "C" {
uint32_t g_psx_last_fn_entry = 0;
uint32_t g_debug_last_store_pc = 0;
uint32_t g_debug_current_func_addr = 0;
uint64_t g_dispatch_static_hits = 0;
int g_ram_read_watch_active = 0;
int g_ds_recording = 0;
CPUState* debug_cpu_ptr = nullptr;

// The debug server is not started in this build: every poll and trace hook returns at once.
void debug_server_poll(void) {}
void debug_server_wait_if_paused(void) {}
void debug_server_trace_dispatch(uint32_t) {}
void debug_server_trace_write_check(uint32_t, uint32_t, uint32_t, uint8_t) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, uint8_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint8_t) {}
void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
void debug_server_log_thread_event(int, CPUState*, uint32_t, uint32_t, uint32_t) {}
void debug_server_log_restore_event(int, uint32_t, uint32_t) {}
void debug_server_set_cpu(CPUState* ctx) { debug_cpu_ptr = ctx; }
// Yields 0 until a context is set and after a null one, so 0 can also be the register's real
// value. The pointer is borrowed and must outlive its use here.
uint32_t debug_guest_ra(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[PSX_REG_RA] : 0; }
uint32_t debug_guest_sp(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[PSX_REG_SP] : 0; }
// The fixed 0 here and from the ring getter keeps callers linking without a trace behind them.
uint64_t crash_trace_dispatch_seq_get(void) { return 0; }
uint32_t crash_trace_dispatch_ring_get(uint32_t) { return 0; }
void starvation_watchdog_check(void) {}
void starvation_ring_pc_sample(void) {}
void ds_note_read(uint32_t, uint32_t) {}
void ds_note_write(uint32_t, uint32_t) {}
void ds_note_dma_write(void) {}
void ds_note_thread_switch(void) {}
}
