// The hooks through which the parts above the machine take part in it (see machine_hooks.h).
#include "core/machine_hooks.h"

extern "C" {
psx_machine_hooks g_machine_hooks = {};
}
