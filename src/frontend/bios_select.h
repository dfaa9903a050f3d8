// Choice of the translated BIOS backend that matches the user's BIOS file.
#pragma once
#include <cstddef>
#include <cstdint>

struct psx_bios_backend;

extern "C" {
// The first registry backend whose image description has the image's size and CRC-32; null if none.
const psx_bios_backend* bios_backend_for_image(const uint8_t* data, size_t size);
// The same for a file read whole; null when it cannot be read or matches nothing.
const psx_bios_backend* bios_backend_for_file(const char* path);
}
