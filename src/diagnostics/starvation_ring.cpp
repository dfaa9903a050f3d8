// The serial-port starvation ring's entry points. Nothing is recorded in this build; SIO, the
// frontend, the debug server and the device service keep calling the hooks, which answer as an
// empty ring.
#include "diagnostics/starvation_ring.h"

extern "C" {
void starvation_ring_record(int, uint32_t, uint32_t, uint32_t, uint32_t) {}
void starvation_watchdog_heartbeat(void) {}
void starvation_watchdog_check(void) {}
void starvation_ring_pc_sample(void) {}
void starvation_ring_reset(void) {}
int starvation_ring_dump(const char*) { return 0; }
uint64_t starvation_ring_total(void) { return 0; }
int starvation_ring_get(uint64_t, starvation_rec*) { return 0; }
}
