#include "core/bios_hle.h"

extern "C" {
void psx_bios_hle_configure(int, int) {}
}
