#include "core/psx_cycles.h"

extern "C" {
uint64_t psx_cycle_count = 0;

uint64_t psx_get_cycle_count(void) { return psx_cycle_count; }
void psx_devices_mmio_sync(void) {}
}
