// Hooks through which the runtime reports to the debug server, the two stores they fill
// (dispatches to addresses without code, BIOS calls), and the shared diagnostics globals. The
// trace hooks do nothing until the debug commands that read their traces exist.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/machine_hooks.h"
#include "diagnostics/data_shards.h"
#include "diagnostics/starvation_ring.h"

struct CPUState;

extern "C" {
extern uint32_t g_psx_last_fn_entry;
extern uint32_t g_debug_last_store_pc;
extern uint32_t g_debug_current_func_addr;
extern uint64_t g_dispatch_static_hits;
extern int g_ram_read_watch_active;
// Nonzero while the debug server watches RAM and scratchpad writes; the bus calls
// debug_server_trace_write_check only then. Set through debug_server_write_watch_set, which keeps
// the bus's observer bit (core/store_observers.h) with it.
extern int g_debug_write_watch_active;
void debug_server_write_watch_set(int on);
// Nonzero while the debug server traces I/O accesses; the bus calls debug_server_trace_mmio_read
// and debug_server_trace_mmio_write only then (every polled register would pay the call).
extern int g_debug_mmio_trace_active;
extern CPUState* debug_cpu_ptr;

// The machine's poll site for the debug server: feeds the starvation watchdog, then runs at most
// one pending debug request when the server has started (its table is installed); returns at
// once otherwise, and never waits for a client.
void debug_server_poll(void);
// Whether debug_server_poll has anything to do: the server has started (the watchdog's heartbeat
// is empty). Until then the interpreter's runs go on across the poll's sites as across any other
// transfer.
inline bool debug_server_serves(void) { return g_psx_debug != &psx_debug_off; }
// The CPU context for the debug handlers and recorders; debug_guest_ra/sp read its r31 and r29
// (0 before it is set).
void debug_server_set_cpu(CPUState* ctx);
uint32_t debug_guest_ra(void);
uint32_t debug_guest_sp(void);

// Empty hooks: they keep their call sites ready for the debug server's trace commands.
void debug_server_wait_if_paused(void);
void debug_server_trace_dispatch(uint32_t key);
void debug_server_trace_write_check(uint32_t addr, uint32_t old_value, uint32_t new_value, uint8_t size);
void debug_server_trace_mmio_read(uint32_t addr, uint32_t value, uint8_t size);
void debug_server_trace_mmio_write(uint32_t addr, uint32_t value, uint8_t size);
void debug_server_log_thread_event(int kind, CPUState* ctx, uint32_t from_tcb, uint32_t to_tcb, uint32_t value);
void debug_server_log_restore_event(int kind, uint32_t pc, uint32_t code);
void debug_server_log_sio_write(uint32_t addr, uint32_t value, int width);

// A word read of RAM at physical address `off` while g_ram_read_watch_active is set: recorded when
// it lies in the watched range during the armed frame (debug_inspect.h, read recording).
void debug_server_trace_ram_read_watch(uint32_t off, uint32_t value);

// Remembers the entry address for the phase sampler.
void debug_server_log_call_entry_fn(uint32_t addr);

// Dispatches to targets without code: a 65,536-record ring and a 1,024-slot table of distinct
// physical targets.
struct psx_unknown_dispatch_rec {
    uint64_t seq;
    uint32_t addr;   // guest target
    uint32_t phys;   // its physical address
    uint32_t ra, a0, a1;
    uint32_t frame;  // low half of the frame counter
};
void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
// Copies the record in slot n mod 65,536, whatever it holds.
void crash_trace_unknown_get(uint64_t n, psx_unknown_dispatch_rec* out);
uint64_t crash_trace_unknown_seq_get(void);
int crash_trace_unknown_unique_count(void);
// 1 with the slot's target and count when the slot (0..1023) is filled, else 0.
int crash_trace_unknown_unique_get(int slot, uint32_t* phys, uint64_t* count);
// For the per-address summary: empties a slot's count; and rebuilds the table from the records
// still in the ring, oldest first (a record that finds no slot is not counted).
void crash_trace_unknown_unique_take(int slot);
void crash_trace_unknown_unique_rebuild(void);

// Dispatch ring of the crash trace: never written, so readers find it empty.
uint64_t crash_trace_dispatch_seq_get(void);
uint32_t crash_trace_dispatch_ring_get(uint32_t i);

// Calls into the BIOS tables: a 65,536-record ring and a 2,048-slot (table, index) histogram.
struct psx_bioscall_rec {
    uint64_t seq;
    uint32_t table;  // vector address called (0xA0, 0xB0, 0xC0)
    uint32_t index;  // function number
    uint32_t func, a0, a1, a2, a3, ra;
    uint32_t current_func;
    uint32_t frame;
    uint8_t in_exc;
};
void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                         uint32_t a3, uint32_t ra);
uint64_t debug_bioscall_seq_get(void);
void debug_bioscall_get(uint64_t n, psx_bioscall_rec* out);
int debug_bioscall_unique_count(void);
int debug_bioscall_unique_get(int slot, uint32_t* table, uint32_t* index, uint64_t* count);

// Name of a guest thread-event kind ("unknown" for kinds without one).
const char* thread_kind_name(int kind);

// FMV-quiet mode (PSX_DEBUG_FMV_QUIET=0 forbids it).
void debug_server_set_fmv_quiet(int flag);
int debug_server_fmv_quiet(void);

// The call-entry profile (always empty here) as one JSON object; returns the length.
int ce_profile_json(char* buf, size_t size);
}
