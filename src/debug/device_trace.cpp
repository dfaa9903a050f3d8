/*
 * Accepts device trace notes and discards them, keeping no state.
 */
#include "debug/device_trace.h"

extern "C" {
void device_trace_note(int, uint32_t) {}
}
