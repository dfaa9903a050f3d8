// The disc image reader behind an opaque handle for the CD-ROM controller. Its two sector reads
// are the one place where the sector filter (the mod disc patches) is applied, so that every sector the
// guest sees has them.
#include "disc/iso_reader_c.h"

#include <new>

#include "disc/iso_reader.h"
#include "core/machine_hooks.h"

namespace {
PS1::ISOReader* reader(iso_handle h) { return static_cast<PS1::ISOReader*>(h); }
}  // namespace

extern "C" {

iso_handle iso_open(const char* path) {
    if (!path) return nullptr;
    auto* r = new (std::nothrow) PS1::ISOReader();
    if (!r) return nullptr;
    if (!r->Open(path)) {
        delete r;
        return nullptr;
    }
    return r;
}

int iso_read_sector(iso_handle h, int lba, uint8_t* buffer, int buffer_size) {
    if (!h || !buffer || buffer_size < 2048) return 0;
    if (!reader(h)->ReadSector(uint32_t(lba), buffer)) return 0;
    g_psx_mods->disc_sector_filter(uint32_t(lba), 0, buffer, 2048);
    return 1;
}

int iso_read_raw_sector(iso_handle h, int lba, uint8_t* buffer, int buffer_size) {
    if (!h || !buffer || buffer_size < 2352) return 0;
    if (!reader(h)->ReadRawSector(uint32_t(lba), buffer)) return 0;
    g_psx_mods->disc_sector_filter(uint32_t(lba), 1, buffer, 2352);
    return 1;
}

int iso_read_subq(iso_handle h, int lba, uint8_t* buffer, int buffer_size, int* valid) {
    if (!h || !buffer || !valid || buffer_size < 12) return 0;
    bool ok = false;
    if (!reader(h)->ReadSubChannelQ(uint32_t(lba), buffer, &ok)) return 0;
    *valid = ok ? 1 : 0;
    return 1;
}

uint32_t iso_sector_count(iso_handle h) { return h ? reader(h)->GetSectorCount() : 0; }
int iso_track_count(iso_handle h) { return h ? reader(h)->TrackCount() : 1; }
uint32_t iso_track_start_lba(iso_handle h, int track) { return h ? reader(h)->TrackStartLBA(track) : 0; }
uint32_t iso_track_pregap_lba(iso_handle h, int track) { return h ? reader(h)->TrackPregapLBA(track) : 0; }
int iso_track_is_audio(iso_handle h, int track) { return h && reader(h)->TrackIsAudio(track) ? 1 : 0; }

void iso_close(iso_handle h) { delete reader(h); }

}  // extern "C"
