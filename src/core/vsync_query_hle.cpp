#include "core/vsync_query_hle.h"

extern "C" {
// Never configured in this build.
int psx_vsync_query_hle_try(CPUState*, uint32_t) { return 0; }
}
