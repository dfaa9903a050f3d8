// Matching a BIOS file against the registry of translated BIOS backends: the translated code
// refers to the bytes of one exact image, so only a file of a registered size and CRC-32 may run.
#include "frontend/bios_select.h"

#include <cstring>

#include <fmt/format.h>

#include "core/psx_bios_backend.h"
#include "disc/crc32.h"
#include "platform/host_paths.h"

namespace {

// The registered images, for the messages: "TESTBIOS (524288 bytes, CRC32 1234ABCD)", ...
std::string registered_images() {
    std::string out;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const psx_bios_backend* b = psx_bios_registry[i];
        if (!b || !b->image) continue;
        if (!out.empty()) out += ", ";
        out += fmt::format("{} ({} bytes, CRC32 {:08X})", b->image->image_id ? b->image->image_id : "?",
                           b->image->size, b->image->crc32);
    }
    return out.empty() ? "no image (this build carries no translated BIOS)" : out;
}

bool registered_size(uint64_t size) {
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const psx_bios_backend* b = psx_bios_registry[i];
        if (b && b->image && b->image->size == size) return true;
    }
    return false;
}

const psx_bios_backend* backend_matching(uint64_t size, uint32_t crc) {
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const psx_bios_backend* b = psx_bios_registry[i];
        if (b && b->image && b->image->size == size && b->image->crc32 == crc) return b;
    }
    return nullptr;
}

size_t largest_registered_size() {
    size_t largest = 0;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const psx_bios_backend* b = psx_bios_registry[i];
        if (b && b->image && b->image->size > largest) largest = b->image->size;
    }
    return largest;
}

}  // namespace

extern "C" {

const psx_bios_backend* bios_backend_for_image(const uint8_t* data, size_t size) {
    return backend_matching(size, crc32_compute(data, size));
}

const psx_bios_backend* bios_backend_for_file(const char* path) {
    return path ? vx::bios_read_file(path).backend : nullptr;
}
}

namespace vx {

BiosFile bios_read_file(const std::string& path) {
    using platform::ReadStatus;
    BiosFile out;
    if (path.empty()) {
        out.error = "the BIOS path is empty";
        return out;
    }
    // No registered image is larger: one byte more tells a larger file apart whatever its size.
    platform::FileRead f = platform::read_regular_file(path, largest_registered_size() + 1);
    out.size = f.size;
    switch (f.status) {
    case ReadStatus::ok:
        break;
    case ReadStatus::missing:
        out.error = "no such file";
        return out;
    case ReadStatus::not_regular:
        out.error = "not a regular file";
        return out;
    case ReadStatus::unreadable:
        out.error = fmt::format("the file cannot be read ({})", std::strerror(f.error));
        return out;
    }
    if (f.truncated || !registered_size(f.bytes.size())) {
        out.error = fmt::format("wrong size, {} bytes; this build was compiled from {}", out.size, registered_images());
        return out;
    }
    out.crc32 = crc32_compute(f.bytes.data(), f.bytes.size());
    out.backend = backend_matching(f.bytes.size(), out.crc32);
    if (!out.backend) {
        out.error = fmt::format("That BIOS ({} bytes, CRC32 {:08X}) is not an image this build was compiled from; "
                                "it was compiled from {}",
                                out.size, out.crc32, registered_images());
        return out;
    }
    out.image = std::move(f.bytes);
    return out;
}

}  // namespace vx
