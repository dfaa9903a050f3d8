// CRC-32 (reflected polynomial 0xEDB88320), the runtime's one checksum routine: byte tables
// built once on first use, with eight-byte slices so that whole-image checksums stay fast.
#include "platform/crc32.h"

#include <atomic>

namespace {

uint32_t s_table[256];
uint32_t s_table8[8][256];
// Published with release ordering once the table is complete; concurrent first callers may both
// build it, and write the same values.
std::atomic<int> s_table_ready{0};
std::atomic<int> s_table8_ready{0};

void build_tables() {
    if (!s_table_ready.load(std::memory_order_acquire)) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t r = n;
            for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? 0xEDB88320u : 0u);
            s_table[n] = r;
        }
        s_table_ready.store(1, std::memory_order_release);
    }
    if (!s_table8_ready.load(std::memory_order_acquire)) {
        for (int n = 0; n < 256; ++n) s_table8[0][n] = s_table[n];
        for (int k = 1; k < 8; ++k)
            for (int n = 0; n < 256; ++n)
                s_table8[k][n] = (s_table8[k - 1][n] >> 8) ^ s_table[s_table8[k - 1][n] & 0xFF];
        s_table8_ready.store(1, std::memory_order_release);
    }
}

}  // namespace

extern "C" uint32_t crc32_update(uint32_t r, const void* data, size_t size) {
    if (!s_table8_ready.load(std::memory_order_acquire)) build_tables();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size >= 8) {
        r = s_table8[7][p[0] ^ (r & 0xFF)] ^ s_table8[6][p[1] ^ ((r >> 8) & 0xFF)] ^
            s_table8[5][p[2] ^ ((r >> 16) & 0xFF)] ^ s_table8[4][p[3] ^ (r >> 24)] ^
            s_table8[3][p[4]] ^ s_table8[2][p[5]] ^ s_table8[1][p[6]] ^ s_table8[0][p[7]];
        p += 8;
        size -= 8;
    }
    while (size--) r = (r >> 8) ^ s_table[(r ^ *p++) & 0xFF];
    return r;
}

extern "C" uint32_t crc32_compute(const void* data, size_t size) {
    return ~crc32_update(0xFFFFFFFFu, data, size);
}
