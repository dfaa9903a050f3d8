/*
 * Declares the C interface of the parity trace: an armed query, a recorder that takes a
 * memory-reading callback, and a write note.
 */
#pragma once
#include <cstdint>

extern "C" {
struct CPUState;
typedef uint32_t (*parity_reader_fn)(CPUState* ctx, uint32_t addr);
int parity_trace_is_armed(void);
void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t value, parity_reader_fn reader, CPUState* ctx);
void parity_trace_note_write(uint32_t off, uint32_t size, uint32_t initiator_pc);
}
