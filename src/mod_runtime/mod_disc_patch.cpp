// The mod runtime's disc overlay: the committed plan's sector patches, applied to each sector the
// CD-ROM reads. No mod plan with disc patches is committed yet: sectors pass unchanged.
#include "mod_runtime/mod_disc_patch.h"

extern "C" int mod_runtime_patch_disc_sector(uint32_t, int, uint8_t*, size_t) { return 0; }
