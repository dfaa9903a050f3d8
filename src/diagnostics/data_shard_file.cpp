// Writing and reading the shard file format of data_shard_file.h. Shard files come from disk and
// may be damaged: the reader checks the counts against the file size, and each list of ranges
// against the flat address space, before it allocates room for them.
#include "diagnostics/data_shard_file.h"

#include <cstring>

#include "platform/crc32.h"


namespace vx::debug {

namespace {

constexpr char kMagic[4] = {'P', 'D', 'S', '1'};

uint32_t rd32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t rd64(const uint8_t* p) { return uint64_t(rd32(p)) | uint64_t(rd32(p + 4)) << 32; }
// Reads `count` ranges; checks each and that their lengths add up to `bytes`.
ShardParse read_ranges(const uint8_t* p, uint32_t count, uint32_t bytes, std::vector<DsRange>* out) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i, p += 8) {
        const uint32_t off = rd32(p), len = rd32(p + 4);
        if (len == 0 || uint64_t(off) + len > k_ds_flat_size) return ShardParse::bad_range;
        total += len;
    }
    if (total != bytes) return ShardParse::bad_total;
    p -= uint64_t(count) * 8;
    out->resize(count);
    for (uint32_t i = 0; i < count; ++i, p += 8) (*out)[i] = {rd32(p), rd32(p + 4)};
    return ShardParse::ok;
}

}  // namespace

uint64_t shard_file_max_size() { return k_ds_header_size + 2 * (8ull * k_ds_flat_size + k_ds_flat_size); }

bool shard_file_key(const uint8_t* data, size_t size, uint32_t* key) {
    if (!data || size < 8 || std::memcmp(data, kMagic, 4) != 0) return false;
    *key = rd32(data + 4);
    return true;
}

ShardParse parse_shard(const uint8_t* data, size_t size, DataShard* out) {
    if (!data || size < k_ds_header_size) return ShardParse::short_file;
    if (std::memcmp(data, kMagic, 4) != 0) return ShardParse::bad_magic;
    const uint32_t n = rd32(data + 16), m = rd32(data + 20), in_bytes = rd32(data + 24), out_bytes = rd32(data + 28);
    // Ranges are never empty, so there are no more of them than bytes; the bytes lie in the flat
    // space. All four counts are checked before the size sum, which then cannot overflow.
    if (in_bytes > k_ds_flat_size || out_bytes > k_ds_flat_size || n > in_bytes || m > out_bytes)
        return ShardParse::bad_counts;
    const uint64_t expect = k_ds_header_size + 8ull * n + in_bytes + 8ull * m + out_bytes;
    if (size < expect) return ShardParse::short_file;
    if (size != expect) return ShardParse::bad_counts;

    DataShard s;
    s.key = rd32(data + 4);
    s.cycles = rd64(data + 8);
    for (int i = 0; i < 4; ++i) s.args[i] = rd32(data + 32 + 4 * i);
    for (int i = 0; i < k_ds_result_regs; ++i) s.regs[i] = rd32(data + 48 + 4 * i);
    const uint8_t* p = data + k_ds_header_size;
    if (const ShardParse r = read_ranges(p, n, in_bytes, &s.in_ranges); r != ShardParse::ok) return r;
    p += 8ull * n;
    s.in_bytes.assign(p, p + in_bytes);
    p += in_bytes;
    if (const ShardParse r = read_ranges(p, m, out_bytes, &s.out_ranges); r != ShardParse::ok) return r;
    p += 8ull * m;
    s.out_bytes.assign(p, p + out_bytes);
    s.checksum = crc32_compute(s.in_bytes.data(), s.in_bytes.size());
    *out = std::move(s);
    return ShardParse::ok;
}

std::vector<uint8_t> serialize_shard(const DataShard& s) {
    std::vector<uint8_t> b(k_ds_header_size + 8 * (s.in_ranges.size() + s.out_ranges.size()) + s.in_bytes.size() +
                           s.out_bytes.size());
    uint8_t* p = b.data();
    auto word = [&p](uint32_t v) {
        for (int i = 0; i < 4; ++i) *p++ = uint8_t(v >> (8 * i));
    };
    auto bytes = [&p](const std::vector<uint8_t>& v) {
        if (!v.empty()) std::memcpy(p, v.data(), v.size());
        p += v.size();
    };
    auto ranges = [&word](const std::vector<DsRange>& v) {
        for (const DsRange& r : v) word(r.offset), word(r.length);
    };
    std::memcpy(p, kMagic, 4);
    p += 4;
    word(s.key);
    word(uint32_t(s.cycles));
    word(uint32_t(s.cycles >> 32));
    word(uint32_t(s.in_ranges.size()));
    word(uint32_t(s.out_ranges.size()));
    word(uint32_t(s.in_bytes.size()));
    word(uint32_t(s.out_bytes.size()));
    for (uint32_t a : s.args) word(a);
    for (uint32_t r : s.regs) word(r);
    ranges(s.in_ranges);
    bytes(s.in_bytes);
    ranges(s.out_ranges);
    bytes(s.out_bytes);
    return b;
}

bool shard_inputs_match(const DataShard& s, const FlatMemory& mem) {
    size_t at = 0;
    for (const DsRange& r : s.in_ranges) {
        for (uint32_t i = 0; i < r.length; ++i, ++at) {
            const uint8_t* b = mem.at(r.offset + i);
            if (!b || *b != s.in_bytes[at]) return false;
        }
    }
    return true;
}

}  // namespace vx::debug
