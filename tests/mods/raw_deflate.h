// Raw DEFLATE streams (no zlib or gzip framing) written by zlib, as ZIP entries carry them: the
// input of the inflater's tests, fuzz target and benchmark and of the test ZIP writer.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vxtest {

// The whole stream for `size` bytes at `data`; aborts on parameters zlib refuses.
inline std::vector<uint8_t> raw_deflate(const uint8_t* data, size_t size, int level, int strategy = Z_DEFAULT_STRATEGY,
                                        int window_bits = 15, int mem_level = 8) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -window_bits, mem_level, strategy) != Z_OK) std::abort();
    std::vector<uint8_t> out(deflateBound(&z, uLong(size)) + 16);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = uInt(size);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline std::vector<uint8_t> raw_deflate(const std::vector<uint8_t>& data, int level,
                                        int strategy = Z_DEFAULT_STRATEGY) {
    return raw_deflate(data.data(), data.size(), level, strategy);
}

}  // namespace vxtest
