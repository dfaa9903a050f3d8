// Code-change tracking of guest RAM and blessing of the BIOS kernel copy.
#pragma once
#include <cstdint>

#include "core/psx_tables.h"

extern "C" {
// Called by the RAM store path before `size` bytes holding `value` are stored at RAM offset `off`.
void dirty_ram_note_store(uint32_t off, uint32_t size, uint32_t value);
void dirty_ram_mark_executable_range(uint32_t start, uint32_t length);
void dirty_ram_reset_for_boot(void);
void psx_kernel_bless_reset_for_boot(void);
}

extern "C" {
// May a translated function whose code covers these ranges run? (`addr` is not used.)
int dirty_ram_text_native_ok_ranges(const psx_code_range* ranges, int count);
int dirty_ram_text_native_ok_ranges_from(const psx_code_range* ranges, int count, uint32_t addr);
}
