// Hunk decompressors of the CHD reader. Each codec decodes one compressed hunk into exactly the
// hunk's size and reports any mismatch as failure.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace chd {

class HunkCodec {
public:
    virtual ~HunkCodec() = default;
    // Decodes `src` into exactly `dst_len` bytes; false on any malformed or short stream.
    virtual bool decode(const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len) = 0;
};

// The codec for one of the header's compressor identifiers and the image's hunk size; null when
// the identifier is not one this reader knows, or the hunk size does not suit it (the CD codecs
// need whole 2,448-byte frames).
std::unique_ptr<HunkCodec> make_codec(uint32_t id, uint32_t hunk_bytes);

}  // namespace chd
