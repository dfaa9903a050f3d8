// High-level emulation of BIOS calls and boot skip.
#pragma once

extern "C" {
void psx_bios_hle_configure(int call_hle, int boot_skip);
}
