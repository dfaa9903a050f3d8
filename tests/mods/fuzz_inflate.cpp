// libFuzzer target: the package inflater against zlib's raw inflate on the same stream and the
// same expected size. Both must accept or refuse alike and, when both accept, give the same
// bytes; the only differences allowed are the inflater's documented ones (it accepts incomplete
// codes and up to 288/32 declared lengths, which zlib refuses; it refuses a dynamic block without
// distance codes, which zlib accepts).
//
// Input, after a 9-byte header h[0..8]:
//   h[0] even: the rest is data, compressed here by zlib (level h[1] % 10, strategy h[2] % 5,
//              window bits 9 + h[3] % 7, memory level 1 + h[4] % 9); then by h[5] % 4 the stream
//              is kept, cut at position p = h[6] | h[7] << 8 (mod its size), has bit h[8] % 8 of
//              byte p flipped, or is given an expected size off by (int8) h[8];
//   h[0] odd:  the rest is a raw DEFLATE stream expanding to (h[1] | h[2] << 8 | h[3] << 16) bytes.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mods/mod_inflate.h"
#include "mods/raw_deflate.h"

namespace {

constexpr size_t kHeader = 9;

[[noreturn]] void mismatch(const char* what, const char* zlib_msg) {
    std::fprintf(stdout, "inflate mismatch: %s (zlib: %s)\n", what, zlib_msg ? zlib_msg : "no message");
    std::abort();
}

std::vector<uint8_t> compress(const uint8_t* data, size_t size, const uint8_t* h) {
    const int strategies[5] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    return vxtest::raw_deflate(data, size, h[1] % 10, strategies[h[2] % 5], 9 + h[3] % 7, 1 + h[4] % 9);
}

// zlib's verdict: the stream ends exactly at the expected size.
bool zlib_inflate(const std::vector<uint8_t>& in, size_t expected, std::vector<uint8_t>& out, const char*& msg) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) std::abort();
    out.assign(expected + 1, 0);  // never empty, so the pointer is valid
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(expected);
    const int ret = inflate(&z, Z_FINISH);
    const bool ok = ret == Z_STREAM_END && z.total_out == expected;
    static char kept[128];
    std::snprintf(kept, sizeof(kept), "%s", z.msg ? z.msg : "");
    msg = z.msg ? kept : nullptr;
    out.resize(z.total_out);
    inflateEnd(&z);
    return ok;
}

// zlib refusals of what the inflater accepts on purpose.
bool accepted_by_design(const char* zlib_msg) {
    if (!zlib_msg) return false;
    for (const char* m : {"invalid code lengths set", "invalid literal/lengths set", "invalid distances set",
                          "too many length or distance symbols"})
        if (std::strcmp(zlib_msg, m) == 0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    const uint8_t* h = data;
    const uint8_t* body = data + kHeader;
    const size_t body_size = size - kHeader;

    std::vector<uint8_t> stream;
    size_t expected = 0;
    bool intact = false;  // a stream zlib wrote, unchanged: it must decode to the body
    if (h[0] % 2 == 0) {
        stream = compress(body, body_size, h);
        expected = body_size;
        const size_t at = stream.empty() ? 0 : (h[6] | h[7] << 8) % stream.size();
        switch (h[5] % 4) {
            case 0: intact = true; break;
            case 1: stream.resize(at); break;
            case 2:
                if (!stream.empty()) stream[at] ^= uint8_t(1u << (h[8] % 8));
                break;
            default: {
                const long off = int8_t(h[8]);
                expected = off < 0 && size_t(-off) > expected ? 0 : size_t(long(expected) + off);
            }
        }
    } else {
        stream.assign(body, body + body_size);
        expected = (h[1] | h[2] << 8 | h[3] << 16) % (1u << 20);
    }

    std::vector<uint8_t> ours, theirs;
    VantrelixV4::InflateFault fault = VantrelixV4::InflateFault::none;
    const bool ours_ok = VantrelixV4::inflate_deflate(stream.data(), stream.size(), expected, ours, &fault);
    const char* msg = nullptr;
    const bool zlib_ok = zlib_inflate(stream, expected, theirs, msg);

    if (intact && !(ours_ok && ours == std::vector<uint8_t>(body, body + body_size)))
        mismatch("a zlib stream did not decode to its data", msg);
    if (ours_ok && zlib_ok) {
        if (ours != theirs) mismatch("different bytes", msg);
    } else if (zlib_ok) {
        if (fault != VantrelixV4::InflateFault::empty_distance_code) mismatch("refused a stream zlib accepts", msg);
    } else if (ours_ok) {
        if (!accepted_by_design(msg)) mismatch("accepted a stream zlib refuses", msg);
    }
    return 0;
}
