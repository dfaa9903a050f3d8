/*
 * Reports the parity trace as unarmed and discards records and writes.
 */
#include "debug/parity_trace.h"

extern "C" {
int parity_trace_is_armed(void) { return 0; }
void parity_trace_record(int, uint32_t, uint32_t, uint32_t, uint32_t, parity_reader_fn, CPUState*) {}
void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}
}
