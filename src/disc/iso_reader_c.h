// The disc image reader behind an opaque handle, for the CD-ROM controller. The two sector reads
// are the one place where the mod runtime's disc patches are applied. Every call but iso_open
// accepts a null handle and answers as for an empty drive.
#pragma once
#include <cstdint>

extern "C" {
typedef void* iso_handle;

iso_handle iso_open(const char* path);
// 1 with the sector's 2,048 user-data bytes; 0 on failure or when buffer_size is below 2,048.
int iso_read_sector(iso_handle handle, int lba, uint8_t* buffer, int buffer_size);
// 1 with the whole 2,352-byte sector; 0 on failure or when buffer_size is below 2,352.
int iso_read_raw_sector(iso_handle handle, int lba, uint8_t* buffer, int buffer_size);
// 1 with the 12-byte Q record and *valid = 1; 0 (valid untouched) otherwise.
int iso_read_subq(iso_handle handle, int lba, uint8_t* buffer, int buffer_size, int* valid);
uint32_t iso_sector_count(iso_handle handle);
int iso_track_count(iso_handle handle);
uint32_t iso_track_start_lba(iso_handle handle, int track);
uint32_t iso_track_pregap_lba(iso_handle handle, int track);
int iso_track_is_audio(iso_handle handle, int track);
void iso_close(iso_handle handle);
}
