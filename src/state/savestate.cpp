#include "state/savestate.h"

extern "C" {
void savestate_poll(CPUState*, uint32_t) {}
void boot_state_trigger_capture(CPUState*) {}
}
