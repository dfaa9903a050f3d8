// The build's identity for reports: the revision and time the build recorded.
#include "diagnostics/build_revision.h"
#include "diagnostics/crash_trace.h"

extern "C" const char* psx_build_identity(void) { return VX_BUILD_REVISION " (" VX_BUILD_TIME ")"; }
