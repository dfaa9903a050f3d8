// libFuzzer target: the data-shard file loader. Whatever the bytes, parsing never reads outside
// the input, and a shard it accepts is replayed into memory of exactly the console's size without
// a byte outside it (ASan watches both), and writes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diagnostics/data_shard_file.h"

using namespace vx::debug;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's size, so that a read past its end is caught.
    std::vector<uint8_t> input(data, data + size);
    DataShard s;
    if (parse_shard(input.data(), input.size(), &s) != ShardParse::ok) return 0;
    static std::vector<uint8_t> ram(k_ds_ram_size), scratch(k_ds_scratch_size);
    const FlatMemory mem = {ram.data(), scratch.data()};
    shard_inputs_match(s, mem);
    shard_for_each_output(s, [&mem](uint32_t off, uint8_t v) {
        const uint32_t a = ds_guest_address(off);
        const bool in_ram = a >= 0x80000000u && a < 0x80000000u + k_ds_ram_size;
        const bool in_scratch = a >= 0x1F800000u && a < 0x1F800000u + k_ds_scratch_size;
        if (!in_ram && !in_scratch) std::abort();
        *mem.at(off) = v;
    });
    const std::vector<uint8_t> again = serialize_shard(s);
    if (again != input) std::abort();
    return 0;
}
