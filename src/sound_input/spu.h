// SPU registers 0x1F801C00-0x1F801FFF and its DMA channel 4 data path.
#pragma once
#include <cstdint>

extern "C" {
void spu_init(void);
uint32_t spu_read(uint32_t addr);
void spu_write(uint32_t addr, uint32_t value);
uint32_t spu_ctrl_read(void);
void spu_dma_write(uint32_t word);
uint32_t spu_dma_read(void);
}
