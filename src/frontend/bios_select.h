// Choice of the translated BIOS backend that matches the user's BIOS file. The file is checked
// before it is read (a regular file, not larger than the largest registered image) and read once;
// its bytes then go to the memory bus, so what was matched is what runs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct psx_bios_backend;

extern "C" {
// The first registry backend whose image description has the image's size and CRC-32; null if none.
const psx_bios_backend* bios_backend_for_image(const uint8_t* data, size_t size);
// The same for a file, read as bios_read_file reads it; null when it is refused.
const psx_bios_backend* bios_backend_for_file(const char* path);
}

namespace vx {

// A BIOS file as start-up reads it.
struct BiosFile {
    const psx_bios_backend* backend = nullptr;  // the registered image the file is; null when refused
    uint64_t size = 0;                          // the file's size in bytes; 0 when it was not opened
    uint32_t crc32 = 0;                         // of the whole file; 0 when it was not read whole
    std::vector<uint8_t> image;                 // the file's bytes when a backend matched
    std::string error;                          // why it was refused, in words for the user
};

// Refuses, without reading it, an empty path, a missing file, anything but a regular file and a
// file larger than every registered image (of which at most the largest size plus one byte is
// read); then matches the file by size and CRC-32. `error` says which check failed.
BiosFile bios_read_file(const std::string& path);

}  // namespace vx
