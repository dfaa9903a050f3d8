// The MDEC macroblock decoder as the guest sees it: register 0 at 0x1F801820 (command and
// parameter words in, decoded words out) and register 1 at 0x1F801824 (control in, status out),
// fed by DMA channel 0 and drained by DMA channel 1. A command runs whole, synchronously, when its
// last parameter arrives; its output then waits to be read. The arithmetic is gpu/mdec_core.
#pragma once
#include <cstdint>

extern "C" {

// Decode commands executed since the process started (never reset).
extern uint32_t g_mdec_decode_count;
// Guest cycle of the last colour decode; (uint64_t)-1000 means never.
extern uint64_t mdec_last_color_decode_cycle;

// Resets the device, then checks that the SSE2 decode forms equal the plain ones and aborts the
// process when they differ. Afterwards the IDCT table is all zero: the guest must load one.
void mdec_init(void);
uint32_t mdec_read(uint32_t addr);
void mdec_write(uint32_t addr, uint32_t value);

// DMA channel 0 (input) and 1 (output) data paths.
int mdec_dma_write_ready(void);  // no output pending, and a command can take more words
int mdec_dma_read_ready(void);   // output pending
void mdec_dma_write_word(uint32_t word);
// Takes a run of words from a host pointer; returns how many it took (it stops when output
// becomes pending or the current command needs no more).
uint32_t mdec_dma_write_words(const uint32_t* src, uint32_t count);
uint32_t mdec_dma_read_word(void);
// Reads up to count output words, stopping at the end of the output; returns the number read.
uint32_t mdec_dma_read_words(uint32_t* dst, uint32_t count);
void mdec_debug_dma_in_start(uint32_t addr);
void mdec_debug_dma_out_start(uint32_t addr);
void mdec_debug_dma_in_end(uint32_t addr, uint32_t words);
void mdec_debug_dma_out_end(uint32_t addr, uint32_t words);

// Movie detection: a colour macroblock was decoded within about the last `frames` frames.
int mdec_recently_active(int frames);
uint32_t mdec_get_decode_count(void);
// Cycles since the last colour decode; -1 when there was none or the clock is behind it.
int64_t mdec_color_age_cycles(void);

// ---- debug ----
struct MdecDebugState {
    uint32_t command, expected_halfwords, input_count, output_size, output_pos, output_depth, output_signed,
        output_bit15, busy, input_full, enable_dma_in, enable_dma_out, last_status, decode_macroblocks,
        decode_blocks, decode_stop_reason, decode_input_pos, decode_input_end, dma_in_words, dma_out_words,
        dma_read_underflows;
};
// An event of the device's trace ring (kinds 1 "reset" .. 11 "read_underflow"; nothing records
// events in this build).
struct MdecTraceEntry {
    uint64_t seq;
    uint32_t frame, kind;
    uint32_t value, command, input_count, expected_halfwords, output_size, output_pos, macroblocks, blocks,
        stop_reason, underruns;
};
constexpr uint32_t MDEC_TRACE_SLOTS = 4096;

void mdec_debug_get_state(MdecDebugState* out);  // nothing for null
uint64_t mdec_debug_get_event_total(void);
// Copies the events with sequence numbers in [seq_lo, seq_hi) still in the ring, at most max of
// them; returns how many (0 for a null destination or max 0).
uint32_t mdec_debug_copy_events(uint64_t seq_lo, uint64_t seq_hi, MdecTraceEntry* dst, uint32_t max);
void mdec_debug_clear(void);
// Tests and the benchmark: decode with the plain scalar forms (on) or the SSE2 ones (off, the
// default). Both give identical output.
void mdec_debug_set_scalar(int on);

// ---- snapshot (machine snapshot section 15) ----
// Bytes of the section: 340 + 2 x queued halfwords + output bytes; 0 when that exceeds 32 bits.
uint32_t mdec_snapshot_bytes(void);
// Writes mdec_snapshot_bytes() bytes; nothing for a null buffer or a size of 0.
void mdec_snapshot_write(void* buf);
// Restores the section; 1 when taken, 0 when refused. Everything is checked before anything is
// stored, so a refused section leaves the device as it was.
int mdec_snapshot_read(const void* buf, uint32_t size);
}
