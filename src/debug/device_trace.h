// Device trace: (sequence, cycle, frame, source, value) records while armed.
#pragma once
#include <cstdint>

extern "C" {
void device_trace_note(int source, uint32_t value);
}
