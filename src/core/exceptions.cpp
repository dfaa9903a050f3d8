#include "core/exceptions.h"

extern "C" {
int psx_get_in_exception(void) { return 0; }
}

extern "C" {
void psx_check_interrupts_dispatch_entry(CPUState*, uint32_t) {}
void psx_check_interrupts_at(CPUState*, uint32_t) {}
}
