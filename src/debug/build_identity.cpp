// The build's identity for reports: the revision and time the build recorded.
#include "debug/build_revision.h"
#include "debug/crash_trace.h"

extern "C" const char* psx_build_identity(void) { return VX_BUILD_REVISION " (" VX_BUILD_TIME ")"; }
