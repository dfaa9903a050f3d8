#include "interp/dirty_ram_interp.h"

// The interpreter is not built yet: no slice runs and it keeps no delayed load or poll counters.
extern "C" {
int g_precise_mode = 0;
int g_exec_phase = 0;
void dirty_ram_ld_delay_discard(void) {}
void dirty_ram_irq_ambient_resync_after_restore(void) {}
}
