#include "core/timers.h"

extern "C" {
uint32_t timers_read(uint32_t) { return 0; }
void timers_write(uint32_t, uint32_t) {}
}
