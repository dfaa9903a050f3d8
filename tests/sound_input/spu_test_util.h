// Helpers for the SPU tests: register writes by offset, ADPCM block building and sample upload.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sound_input/spu.h"

namespace spu_test {

constexpr uint32_t k_base = 0x1F801C00u;

inline void w(uint32_t off, uint16_t v) { spu_write(k_base + off, v); }
inline uint16_t r(uint32_t off) { return uint16_t(spu_read(k_base + off)); }
inline uint32_t voff(int voice, uint32_t reg) { return uint32_t(voice) * 0x10 + reg; }

// A 16-byte ADPCM block: header (shift | filter << 4), flag byte and 28 4-bit values.
inline std::vector<uint8_t> block(uint8_t header, uint8_t flags, const int (&nib)[28]) {
    std::vector<uint8_t> b(16, 0);
    b[0] = header;
    b[1] = flags;
    for (int i = 0; i < 28; ++i) b[2 + i / 2] |= uint8_t((nib[i] & 0xF) << ((i & 1) * 4));
    return b;
}

// One sine period over the block's 28 samples, filter 0, shift 0 (values -7..7 x 4096).
inline std::vector<uint8_t> sine_block(uint8_t flags, double phase = 0.0) {
    int nib[28];
    for (int i = 0; i < 28; ++i) nib[i] = int(std::lround(7.0 * std::sin(2 * M_PI * i / 28.0 + phase)));
    return block(0x00, flags, nib);
}

// Writes bytes into SPU RAM through the transfer address and the data port, as a guest would;
// `addr` is a multiple of 8.
template <class Write> void upload(Write&& write, uint32_t addr, const std::vector<uint8_t>& bytes) {
    write(0x1A6, uint16_t(addr / 8));
    for (size_t i = 0; i < bytes.size(); i += 2)
        write(0x1A8, uint16_t(bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0)));
}

inline std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace spu_test
