#include "core/dirty_ram.h"

extern "C" {
void dirty_ram_note_store(uint32_t, uint32_t, uint32_t) {}
void dirty_ram_mark_executable_range(uint32_t, uint32_t) {}
void dirty_ram_reset_for_boot(void) {}
void psx_kernel_bless_reset_for_boot(void) {}
}

extern "C" {
// No reference image is registered yet: translated game code is never trusted.
int dirty_ram_text_native_ok_ranges(const psx_code_range*, int) { return 0; }
int dirty_ram_text_native_ok_ranges_from(const psx_code_range*, int, uint32_t) { return 0; }
}
