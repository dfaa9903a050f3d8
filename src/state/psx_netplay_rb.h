// State digests: CRC-32 values of parts of the machine, so that two runs of the same frames can
// be compared part by part (the rollback self-check takes a set after every frame).
//
// Every digest covers the same bytes the machine snapshot stores: device parts come from the
// devices' snapshot size and write calls, never from their insides. All are the standard CRC-32;
// integers enter as their little-endian bytes. A digest of a device whose section is empty, or
// whose scratch buffer cannot grow, is 0.
#pragma once
#include <cstdint>

struct CPUState;

extern "C" {

// The core parts, in this order; the labels are those the self-check prints.
struct netplay_core_digest_rec {
    uint32_t cpu;    // gpr, pc, hi, lo, SR, CAUSE, EPC, GTE data and control (408 bytes)
    uint32_t clk;    // cycle count, I_STAT, I_MASK, cycles since vblank, instruction-cache tags
    uint32_t tim;    // the root counters' snapshot section
    uint32_t ram;    // 2 MiB of main RAM
    uint32_t dirty;  // dirty-code page bitmap
    uint32_t core;   // the five above as 20 bytes
};

// Clears `out` when given, then fills it when `ctx` is given.
void netplay_core_digest_parts(const CPUState* ctx, netplay_core_digest_rec* out);
uint32_t netplay_core_digest(const CPUState* ctx);
uint32_t netplay_master_digest(const CPUState* ctx);  // core, then the CD-ROM section's CRC
uint32_t netplay_av_digest(void);         // GPU section, then VRAM
uint32_t netplay_spu_regs_digest(void);   // SPU section
uint32_t netplay_spu_digest(void);        // SPU section's CRC, then SPU RAM (PSX_RB_SPU_DIG_REGS_ONLY=1: no RAM)
uint32_t netplay_mdec_digest(void);
uint32_t netplay_aux_digest(void);        // SPU digest, then the MDEC section's CRC
uint32_t netplay_cdrom_digest(void);
uint32_t netplay_spad_digest(void);
uint32_t netplay_dma_digest(void);
uint32_t netplay_sio_digest(void);        // the SIO section up to its last span
// The five SIO spans (registers, pads, memory cards, pacing, rest); all 0 when the section's
// layout is not as expected. Returns the section's size; without `out` only the size.
uint32_t netplay_sio_digest_parts(uint32_t out[5]);
uint32_t netplay_baseline_ext_digest(void);  // aux, CD-ROM, scratchpad, DMA, SIO
}
