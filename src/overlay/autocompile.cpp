// The overlay compile job's health. No compile job is configured in this build, so nothing is
// degraded.
#include "overlay/autocompile.h"

extern "C" {
const char* autocompile_degraded_reason(void) { return nullptr; }
}
