// Overlay compile job run through the active code provider.
#pragma once

extern "C" {
// Why autocompile cannot work, or null when it is healthy.
const char* autocompile_degraded_reason(void);
}
