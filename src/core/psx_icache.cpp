// Stand-in: every fetch hits. The instruction-cache model replaces it.
#include "core/psx_icache.h"

extern "C" {
void psx_icache_fetch(CPUState*, uint32_t) {}
void psx_icache_reset(void) {}
}
