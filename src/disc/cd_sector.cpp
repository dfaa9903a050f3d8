// Raw CD sector layout (ECMA-130): sync pattern, BCD addresses, the EDC and the P/Q
// Reed-Solomon parity. The parity tables are computed at compile time; one implementation
// serves the CHD reader, which rebuilds what chdman strips, and the fixture disc builder.
#include "disc/cd_sector.h"

#include <array>
#include <cstring>

namespace cd {

const uint8_t kSync[kSyncSize] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

constexpr size_t kHeaderOffset = 12;
constexpr size_t kPOffset = 2076;
constexpr size_t kQOffset = 2248;

struct Tables {
    std::array<uint32_t, 256> edc{};
    std::array<uint16_t, 256> crc16{};
    std::array<uint8_t, 256> f{};  // multiply by alpha in GF(2^8), polynomial 0x11D
    std::array<uint8_t, 256> b{};  // inverse of (1 + alpha) applied to a sum
};

constexpr Tables make_tables() {
    Tables t;
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t e = i;
        for (int k = 0; k < 8; ++k) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0u);
        t.edc[i] = e;
        uint16_t r = uint16_t(i << 8);
        for (int k = 0; k < 8; ++k) r = uint16_t((r & 0x8000) ? (r << 1) ^ 0x1021 : (r << 1));
        t.crc16[i] = r;
        const uint32_t j = (i << 1) ^ ((i & 0x80) ? 0x11Du : 0u);
        t.f[i] = uint8_t(j);
        t.b[i ^ j] = uint8_t(i);
    }
    return t;
}

constexpr Tables k_tables = make_tables();

// One parity pass over the 2,064 (P) or 2,236 (Q) bytes starting at the header. Each of the
// `majors` codewords takes `minors` bytes stepping by `minor_inc` (wrapping), and yields two parity
// bytes at `dest[major]` and `dest[major + majors]`.
template <bool Write>
bool ecc_pass(const uint8_t* src, size_t majors, size_t minors, size_t major_mult, size_t minor_inc,
              uint8_t* dest) {
    const size_t size = majors * minors;
    for (size_t major = 0; major < majors; ++major) {
        size_t index = (major >> 1) * major_mult + (major & 1);
        uint8_t a = 0, b = 0;
        for (size_t minor = 0; minor < minors; ++minor) {
            const uint8_t v = src[index];
            index += minor_inc;
            if (index >= size) index -= size;
            a ^= v;
            b ^= v;
            a = k_tables.f[a];
        }
        a = k_tables.b[k_tables.f[a] ^ b];
        const uint8_t p0 = a, p1 = uint8_t(a ^ b);
        if constexpr (Write) {
            dest[major] = p0;
            dest[major + majors] = p1;
        } else if (dest[major] != p0 || dest[major + majors] != p1) {
            return false;
        }
    }
    return true;
}

// Runs both passes; a Mode 2 sector's parity is computed as if its address bytes were zero.
template <bool Write>
bool ecc_run(uint8_t* sector, bool zero_address) {
    uint8_t saved[4] = {};
    if (zero_address) {
        std::memcpy(saved, sector + kHeaderOffset, 4);
        std::memset(sector + kHeaderOffset, 0, 4);
    }
    bool ok = ecc_pass<Write>(sector + kHeaderOffset, 86, 24, 2, 86, sector + kPOffset) &&
              ecc_pass<Write>(sector + kHeaderOffset, 52, 43, 86, 88, sector + kQOffset);
    if (zero_address) std::memcpy(sector + kHeaderOffset, saved, 4);
    return ok;
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

void frames_to_bcd_msf(uint32_t frames, uint8_t out[3]) {
    out[0] = to_bcd((frames / 4500) % 100);
    out[1] = to_bcd((frames / 75) % 60);
    out[2] = to_bcd(frames % 75);
}

uint16_t crc16_ccitt(uint16_t crc, const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) crc = uint16_t((crc << 8) ^ k_tables.crc16[(crc >> 8) ^ data[i]]);
    return crc;
}

uint32_t edc_compute(const uint8_t* data, size_t size) {
    uint32_t edc = 0;
    for (size_t i = 0; i < size; ++i) edc = (edc >> 8) ^ k_tables.edc[(edc ^ data[i]) & 0xFF];
    return edc;
}

void write_header(uint8_t* sector, uint32_t lba, uint8_t mode) {
    std::memcpy(sector, kSync, kSyncSize);
    frames_to_bcd_msf(lba + kLeadInFrames, sector + kHeaderOffset);
    sector[15] = mode;
}

void ecc_generate(uint8_t* sector, bool zero_address) { ecc_run<true>(sector, zero_address); }

bool ecc_verify(const uint8_t* sector, bool zero_address) {
    // The check pass writes nothing; only the address bytes are touched, on a copy.
    uint8_t copy[kRawSectorSize];
    std::memcpy(copy, sector, kRawSectorSize);
    return ecc_run<false>(copy, zero_address);
}

void build_mode1_sector(uint8_t* sector, uint32_t lba, const uint8_t* user_data) {
    write_header(sector, lba, 1);
    std::memcpy(sector + 16, user_data, kUserDataSize);
    put_le32(sector + 2064, edc_compute(sector, 2064));
    std::memset(sector + 2068, 0, 8);
    ecc_generate(sector, false);
}

void build_mode2_form1_sector(uint8_t* sector, uint32_t lba, const uint8_t* user_data, uint8_t submode) {
    write_header(sector, lba, 2);
    const uint8_t sub[4] = {0, 0, submode, 0};
    std::memcpy(sector + 16, sub, 4);
    std::memcpy(sector + 20, sub, 4);
    std::memcpy(sector + 24, user_data, kUserDataSize);
    put_le32(sector + 2072, edc_compute(sector + 16, 2056));
    ecc_generate(sector, true);
}

}  // namespace cd
