// Event ring: an always-on flight recorder of interrupt, DMA and device hand-offs. Each record
// carries the guest cycle and code position; record n lives in slot n mod 65,536.
#pragma once
#include <cstdint>

#include "platform/file_target.h"

enum event_ring_kind : int {
    EVT_IRQ_DELIVER = 1, EVT_IRQ_GATE = 2, EVT_ISTAT_RAISE = 3, EVT_ISTAT_CHANGE = 4, EVT_DMA_KICK = 5,
    EVT_DMA_DONE = 6, EVT_MODE = 7, EVT_DMA_SCHED = 8, EVT_ENQ = 9, EVT_DEQ = 10,
};

// What ran the guest when an event was recorded.
enum event_ring_mode : int { EVT_MODE_STATIC = 1, EVT_MODE_NATIVE_OVERLAY = 2, EVT_MODE_INTERP = 3 };

struct event_ring_entry {
    uint64_t seq;     // 0 for the first event after a clear
    uint64_t cycle;   // guest cycle counter
    uint32_t pc;      // guest PC of the last store
    uint32_t func;    // translated function running
    uint32_t ovl;     // native overlay function in progress, 0 when none
    uint32_t istat;
    uint32_t imask;
    uint32_t aux;     // caller-defined
    uint16_t kind;    // event_ring_kind
    uint8_t mode;     // event_ring_mode
    uint8_t detail;   // caller-defined
};
static_assert(sizeof(event_ring_entry) == 48, "event records are 48 bytes");

extern "C" {
// Append one event; both return the mode.
int event_ring_record(int kind, int detail);
int event_ring_record_aux(int kind, int detail, uint32_t aux);
void event_ring_clear(void);
uint64_t event_ring_total(void);
// 1 with the event of sequence number `seq` while the ring still holds it, else 0.
int event_ring_get(uint64_t seq, event_ring_entry* out);
const char* event_ring_kind_name(int kind);
const char* event_ring_mode_name(int mode);
// The held events, oldest first, as a JSON array in `target` ("event_ring.json" for a null path);
// returns the number written, -1 when the file cannot be written.
int event_ring_dump_file(vx::platform::FileTarget target);
// {"total":..,"events":[..]} with the newest n events (256 for n <= 0) that fit; returns the length.
int event_ring_dump_json(char* buf, int size, int n);
}
