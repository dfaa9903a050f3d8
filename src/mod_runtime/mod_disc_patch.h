// The mod runtime's disc overlay: the committed plan's guarded writes and whole-range overlays of
// the disc, laid over every sector the CD-ROM side reads, in the buffer the read has just filled.
// Patching is armed once the frontend has identified the disc; until then (identification reads
// included) sectors pass unchanged. A failed guard turns it off for the rest of the run.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {
// Arms sector patching (the frontend, after the CD-ROM is up and the disc identified).
void mod_runtime_enable_disc_patches(void);

// Patches in place the plan's changes that fall inside sector `lba`. `raw` is 1 for a read of the
// whole 2,352-byte sector, 0 for its 2,048 user-data bytes; `length` is the buffer's length. A raw
// Mode 2 Form 1 read also gets the user-data patches of its data field. EDC and ECC are not
// recomputed. Returns 1 when the buffer was changed.
int mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buffer, size_t length);
}
