// The mod runtime's disc overlay: sector patches of the committed mod plan, applied to every
// sector the CD-ROM controller reads through the flat disc interface.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {
// Overlays in place the patches that fall inside sector `lba`. `raw` is 1 for a whole
// 2,352-byte sector, 0 for its 2,048 user-data bytes; `length` is the buffer's length.
// Returns 1 when the buffer was changed.
int mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, size_t length);
}
