#include "mod_runtime/mod_disc_patch.h"

// No mod plan with disc patches is committed yet: sectors pass unchanged.
extern "C" int mod_runtime_patch_disc_sector(uint32_t, int, uint8_t*, size_t) { return 0; }
