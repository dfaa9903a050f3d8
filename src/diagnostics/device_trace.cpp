// The device trace: while armed, one record per interrupt request a device raises. The ring is
// allocated when first armed, since most runs never arm it.
#include "diagnostics/device_trace.h"

#include <cstring>

#include "core/psx_cycles.h"
#include "diagnostics/ring_util.h"
#include "core/host_state.h"

namespace {

constexpr uint64_t kSize = 1048576;

device_trace_rec* s_ring = nullptr;  // allocated at first arming
int s_armed = 0;
uint64_t s_seq = 0;

}  // namespace

extern "C" {

int device_trace_arm(int flag) {
    if (flag && !vx::debug::ring_alloc(s_ring, kSize, "device trace")) {
        s_armed = 0;
        return 0;
    }
    s_armed = flag ? 1 : 0;
    return 1;
}

void device_trace_reset(void) {
    s_seq = 0;
    if (s_ring) std::memset(s_ring, 0, kSize * sizeof(device_trace_rec));
}

int device_trace_is_armed(void) { return s_armed; }
uint64_t device_trace_total(void) { return s_seq; }

const char* device_source_str(uint32_t source) {
    static const char* const kNames[] = {"vblank", "gpu",    "cdrom", "dma",  "timer0", "timer1",
                                         "timer2", "sio0",   "sio1",  "spu",  "pio"};
    return source <= 10 ? kNames[source] : "?";
}

void device_trace_note(int source, uint32_t detail) {
    if (!s_armed) return;
    s_ring[s_seq % kSize] = {s_seq, psx_get_cycle_count(), uint32_t(host_frame_count()), uint32_t(source), detail};
    ++s_seq;
}

int device_trace_get(device_trace_rec* out, int cap) {
    return vx::debug::ring_copy_newest(s_ring, kSize, s_seq, out, cap);
}
}
