// DMA controller register window 0x1F801080-0x1F8010FF.
#pragma once
#include <cstdint>

extern "C" {
uint32_t dma_read(uint32_t addr);
void dma_write(uint32_t addr, uint32_t value);
// Writes only the bits of `mask` (a byte or half lane) of the word register at `addr`.
void dma_write_masked(uint32_t addr, uint32_t value, uint32_t mask);
void dma_init(void);
uint32_t dma_cycles_to_internal_event(void);
uint32_t dma_cycles_to_deliverable_irq(uint32_t imask);
// Cycles until a DMA interrupt enabled in imask is raised; 0xFFFFFFFF when none.
uint32_t dma_cycles_to_irq(uint32_t imask);
void dma_advance(uint32_t n);
extern int g_dma_exec_depth;
extern int g_dma_cur_ch;
extern uint32_t g_dma_cur_madr;
extern uint32_t g_dma_cur_bcr;
extern uint32_t g_dma_initiator_pc;
}
