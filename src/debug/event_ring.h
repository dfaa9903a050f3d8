// Event ring: 48-byte records of interrupt, DMA and device events.
#pragma once
#include <cstdint>

enum event_ring_kind : int {
    EVT_IRQ_DELIVER = 1, EVT_IRQ_GATE = 2, EVT_ISTAT_RAISE = 3, EVT_ISTAT_CHANGE = 4, EVT_DMA_KICK = 5,
    EVT_DMA_DONE = 6, EVT_DMA_SCHED = 8, EVT_ENQ = 9, EVT_DEQ = 10,
};

extern "C" {
void event_ring_record(int kind, int detail);
void event_ring_record_aux(int kind, int detail, uint32_t aux);
}
