// Device trace: while armed, one record per interrupt request raised by a device, with the guest
// cycle and frame. Record n lives in slot n mod 1,048,576; the ring is allocated at first arming.
#pragma once
#include <cstdint>

struct device_trace_rec {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;   // low half of the frame counter
    uint32_t source;  // interrupt line 0..10
    uint32_t detail;
};

extern "C" {
// Arms (non-zero) or disarms. Returns 1 when armed as asked, 0 when the ring cannot be allocated.
int device_trace_arm(int flag);
void device_trace_reset(void);
int device_trace_is_armed(void);
uint64_t device_trace_total(void);
const char* device_source_str(uint32_t source);
void device_trace_note(int source, uint32_t detail);
// Copies the newest min(cap, total, 1,048,576) records, oldest first; returns how many.
int device_trace_get(device_trace_rec* out, int cap);
}
