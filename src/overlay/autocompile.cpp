#include "overlay/autocompile.h"

// No compile job is configured in this build, so nothing is degraded.
extern "C" {
const char* autocompile_degraded_reason(void) { return nullptr; }
}
