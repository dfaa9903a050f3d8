// Guest cycle counter and the device service schedule.
#pragma once
#include <cstdint>

extern "C" {
// Time every subsystem reads: counter plus the open batch.
uint64_t psx_get_cycle_count(void);
// Brings every device to the present cycle before an I/O access.
void psx_devices_mmio_sync(void);
}
