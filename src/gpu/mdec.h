// MDEC registers 0x1F801820 (command/data, response) and 0x1F801824 (control, status).
#pragma once
#include <cstdint>

extern "C" {
void mdec_init(void);
uint32_t mdec_read(uint32_t addr);
void mdec_write(uint32_t addr, uint32_t value);

// DMA channel 0 (input) and 1 (output) data paths.
int mdec_dma_write_ready(void);
int mdec_dma_read_ready(void);
void mdec_dma_write_word(uint32_t word);
// Takes a run of words from a host pointer; returns how many it took.
uint32_t mdec_dma_write_words(const uint32_t* src, uint32_t count);
uint32_t mdec_dma_read_word(void);
void mdec_debug_dma_in_start(uint32_t addr);
void mdec_debug_dma_out_start(uint32_t addr);
void mdec_debug_dma_in_end(uint32_t addr, uint32_t words);
void mdec_debug_dma_out_end(uint32_t addr, uint32_t words);
// True when a colour macroblock was decoded within the last n frames (movie playback).
int mdec_recently_active(int frames);
}
