// A small ZIP writer for the installer tests: well-formed archives (entries stored or DEFLATE-
// compressed by zlib at a chosen level) and, through per-entry overrides of the recorded fields,
// the malformed ones the installer must refuse. No data descriptors, no ZIP64.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "raw_deflate.h"

namespace vxtest {

struct ZipEntry {
    ZipEntry(std::string n, std::vector<uint8_t> d = {}, int l = -1)
        : name(std::move(n)), data(std::move(d)), level(l) {}
    std::string name;
    std::vector<uint8_t> data;
    int level = -1;  // -1 stored, 0..9 raw DEFLATE by zlib at that level
    // Recorded in place of the true values (central directory and local header alike).
    std::optional<uint16_t> flags, method;
    std::optional<uint32_t> crc, compressed_size, uncompressed_size, local_header_offset;

    ZipEntry& set_flags(uint16_t v) { return flags = v, *this; }
    ZipEntry& set_method(uint16_t v) { return method = v, *this; }
    ZipEntry& set_crc(uint32_t v) { return crc = v, *this; }
    ZipEntry& set_compressed_size(uint32_t v) { return compressed_size = v, *this; }
    ZipEntry& set_uncompressed_size(uint32_t v) { return uncompressed_size = v, *this; }
    ZipEntry& set_local_header_offset(uint32_t v) { return local_header_offset = v, *this; }
};

class ZipBytes {
public:
    void u16(uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
    void u32(uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
    void raw(const void* p, size_t n) { b.insert(b.end(), (const uint8_t*)p, (const uint8_t*)p + n); }
    std::vector<uint8_t> b;
};

// The archive: local headers with data, the central directory, then the end record (whose entry
// count may be given in place of the true one).
inline std::vector<uint8_t> make_zip(const std::vector<ZipEntry>& entries, const std::string& comment = "",
                                     std::optional<uint32_t> entry_count = std::nullopt) {
    ZipBytes out, dir;
    for (const ZipEntry& e : entries) {
        const std::vector<uint8_t> stored = e.level < 0 ? e.data : raw_deflate(e.data, e.level);
        const uint16_t method = e.method.value_or(e.level < 0 ? 0 : 8);
        const uint32_t crc = e.crc.value_or(uint32_t(crc32(0, e.data.data(), uInt(e.data.size()))));
        const uint32_t csize = e.compressed_size.value_or(uint32_t(stored.size()));
        const uint32_t usize = e.uncompressed_size.value_or(uint32_t(e.data.size()));
        const uint32_t offset = e.local_header_offset.value_or(uint32_t(out.b.size()));
        const uint16_t flags = e.flags.value_or(0);
        const auto common = [&](ZipBytes& z) {
            z.u16(20), z.u16(flags), z.u16(method), z.u16(0), z.u16(0x21), z.u32(crc), z.u32(csize), z.u32(usize);
            z.u16(uint32_t(e.name.size())), z.u16(0);
        };
        out.u32(0x04034B50);
        common(out);
        out.raw(e.name.data(), e.name.size());
        out.raw(stored.data(), stored.size());
        dir.u32(0x02014B50);
        dir.u16(20);
        common(dir);
        dir.u16(0), dir.u16(0), dir.u16(0), dir.u32(0), dir.u32(offset);
        dir.raw(e.name.data(), e.name.size());
    }
    const uint32_t dir_offset = uint32_t(out.b.size());
    out.raw(dir.b.data(), dir.b.size());
    const uint32_t count = entry_count.value_or(uint32_t(entries.size()));
    out.u32(0x06054B50), out.u16(0), out.u16(0), out.u16(count & 0xFFFF), out.u16(count & 0xFFFF);
    out.u32(uint32_t(dir.b.size())), out.u32(dir_offset), out.u16(uint32_t(comment.size()));
    out.raw(comment.data(), comment.size());
    return out.b;
}

}  // namespace vxtest
