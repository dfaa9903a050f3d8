#include "frontend/bios_select.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "core/psx_bios_backend.h"
#include "disc/crc32.h"

extern "C" {

const psx_bios_backend* bios_backend_for_image(const uint8_t* data, size_t size) {
    const uint32_t crc = crc32_compute(data, size);
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const psx_bios_backend* b = psx_bios_registry[i];
        if (b && b->image && b->image->size == size && b->image->crc32 == crc) return b;
    }
    return nullptr;
}

const psx_bios_backend* bios_backend_for_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
    return bios_backend_for_image(image.data(), image.size());
}
}
