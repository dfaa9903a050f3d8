// Data shards and their files. A shard memoises one call of a guest function: the bytes it read
// before writing them (its inputs), the bytes it wrote (its outputs), its result registers and the
// cycles it took. Bytes are addressed in a flat space of 2,098,176 bytes: 0..0x1FFFFF is main RAM
// and 0x200000..0x2003FF the scratchpad.
//
// Shard file ("PDS1"), little-endian:
//   0   magic "PDS1"         24  input byte count I      124        N input ranges (offset, length)
//   4   key                  28  output byte count O     then       I input bytes, range after range
//   8   cycles taken (u64)   32  a0..a3 at entry         then       M output ranges
//   16  input range count N  48  the 19 result registers then       O output bytes
//   20  output range count M
//
// Files come from disk and may be damaged or planted: a file is accepted only when its size is
// exactly what its counts say, every range lies inside the flat space and is not empty, and the
// range lengths add up to the byte counts. Counts are checked against the file's size before
// anything is allocated, so no file can make the loader allocate more than its own size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vx::debug {

constexpr uint32_t k_ds_ram_size = 0x200000;
constexpr uint32_t k_ds_scratch_size = 0x400;
constexpr uint32_t k_ds_flat_size = k_ds_ram_size + k_ds_scratch_size;  // 2,098,176
constexpr size_t k_ds_header_size = 124;
constexpr int k_ds_result_regs = 19;  // r1..r15, r24, r25, HI, LO

struct DsRange {
    uint32_t offset;  // flat offset
    uint32_t length;
};

struct DataShard {
    uint32_t key = 0;       // guest function address
    uint32_t args[4] = {};  // a0..a3 at entry
    uint32_t checksum = 0;  // CRC-32 of the input bytes
    std::vector<DsRange> in_ranges;
    std::vector<uint8_t> in_bytes;
    std::vector<DsRange> out_ranges;
    std::vector<uint8_t> out_bytes;
    uint32_t regs[k_ds_result_regs] = {};
    uint64_t cycles = 0;
    uint32_t replays = 0;
};

enum class ShardParse {
    ok,
    short_file,    // smaller than the header, or than its counts say
    bad_magic,
    bad_counts,    // a count the flat space cannot hold, or a size that does not match the counts
    bad_range,     // an empty range, or one that leaves the flat space
    bad_total,     // range lengths that do not add up to the byte count
};

// Largest file a valid shard can need (every byte of the flat space read and written, one range
// per byte).
uint64_t shard_file_max_size();

// Parses a whole shard file; fills `out` (the checksum computed from the input bytes) only on ok.
ShardParse parse_shard(const uint8_t* data, size_t size, DataShard* out);
// The key in a file's header, when the file is at least a header long and has the magic.
bool shard_file_key(const uint8_t* data, size_t size, uint32_t* key);
// The file image of a shard.
std::vector<uint8_t> serialize_shard(const DataShard& shard);

// Guest memory seen through flat offsets.
struct FlatMemory {
    uint8_t* ram;      // k_ds_ram_size bytes
    uint8_t* scratch;  // k_ds_scratch_size bytes
    // The byte at a flat offset below k_ds_flat_size; null when its region is missing.
    uint8_t* at(uint32_t offset) const {
        if (offset < k_ds_ram_size) return ram ? ram + offset : nullptr;
        return scratch ? scratch + (offset - k_ds_ram_size) : nullptr;
    }
};

// The guest address of a flat offset below k_ds_flat_size: KSEG0 main RAM or the scratchpad.
inline uint32_t ds_guest_address(uint32_t offset) {
    return offset < k_ds_ram_size ? 0x80000000u + offset : 0x1F800000u + (offset - k_ds_ram_size);
}

// True when every input range holds the shard's input bytes now.
bool shard_inputs_match(const DataShard& shard, const FlatMemory& mem);
// Calls `write` for every output byte with its flat offset, range after range.
template <class Fn> void shard_for_each_output(const DataShard& shard, Fn write) {
    size_t at = 0;
    for (const DsRange& r : shard.out_ranges)
        for (uint32_t i = 0; i < r.length; ++i) write(r.offset + i, shard.out_bytes[at++]);
}

}  // namespace vx::debug
