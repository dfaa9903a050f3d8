// Root counters 0x1F801100-0x1F80112F: three 16-bit counters with a target, counting guest cycles
// or a divided clock and raising IRQs 4, 5 and 6 on the target or on wrapping past 0xFFFF.
#pragma once
#include <cstdint>

extern "C" {
extern uint64_t g_timer_irq_fired[3];  // interrupts fired per counter (diagnostics)

void timers_init(void);
uint32_t timers_read(uint32_t addr);
void timers_write(uint32_t addr, uint32_t value);
// Device service: advance by n guest cycles, and cycles to the next interrupt of the counters
// whose I_MASK bit (4, 5, 6) is in imask (0xFFFFFFFF when none).
void timers_advance(uint32_t n);
uint32_t timers_cycles_to_irq(uint32_t imask);
// Whole-unit stepping (one frame of scanlines for counter 1); nothing calls it.
void timers_tick(uint32_t n);

void timers_get_snapshot(uint16_t counters[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                         uint32_t remainders[3]);
void timers_set_snapshot(const uint16_t counters[3], const uint32_t modes[3], const uint16_t targets[3],
                         const uint32_t toggles[3], const uint32_t remainders[3]);
// Any output may be null; an index above 2 yields nothing.
void timers_get_debug(int index, uint32_t* counter, uint32_t* target, uint32_t* mode, uint64_t* fired);

// Snapshot section 5: 48 packed little-endian bytes; a read of any other size is refused unchanged.
uint32_t timers_snapshot_bytes(void);
void timers_snapshot_write(void* buf);
int timers_snapshot_read(const void* buf, uint32_t size);
}
