// Raw CD-ROM sector layout (ECMA-130): sync pattern, header, EDC and the P/Q Reed-Solomon parity.
// One implementation serves the CHD reader (which regenerates parity that chdman strips) and the
// disc-image builder of the test fixtures.
#pragma once
#include <cstddef>
#include <cstdint>

namespace cd {

constexpr size_t kRawSectorSize = 2352;
constexpr size_t kUserDataSize = 2048;
constexpr size_t kSyncSize = 12;
constexpr size_t kMode2DataOffset = 24;  // sync, header and subheader before a Mode 2 sector's data
constexpr uint32_t kLeadInFrames = 150;  // LBA 0 is MSF 00:02:00

// 00 FF x 10 00.
extern const uint8_t kSync[kSyncSize];

inline uint8_t to_bcd(unsigned v) { return uint8_t((v / 10) * 16 + v % 10); }

// Minute, second and frame of a position counted in frames (1/75 s), in packed BCD.
void frames_to_bcd_msf(uint32_t frames, uint8_t out[3]);

// CRC-16 with the polynomial 0x1021, most significant bit first, from `init`: the subchannel Q
// check word (from 0, then inverted) and the CHD map and hunk checks (from 0xFFFF).
uint16_t crc16_ccitt(uint16_t init, const uint8_t* data, size_t size);

// EDC: CRC-32 with the reflected polynomial 0xD8018001, starting from 0, no final inversion.
uint32_t edc_compute(const uint8_t* data, size_t size);

// The sync pattern and the header (MSF of data-area `lba`, then `mode`): the first 16 bytes.
void write_header(uint8_t* sector, uint32_t lba, uint8_t mode);

// Computes the P parity (172 bytes at 2076) and Q parity (104 bytes at 2248) over bytes 12..2247.
// `zero_address` treats the four header bytes as zero, as Mode 2 Form 1 requires.
void ecc_generate(uint8_t* sector, bool zero_address);
// True when the stored P and Q parity match what `ecc_generate` would write.
bool ecc_verify(const uint8_t* sector, bool zero_address);

// Complete raw sectors around 2,048 user-data bytes at `lba` (data-area LBA, MSF = LBA + 150):
// Mode 1 (EDC over bytes 0..2063) and Mode 2 Form 1 (subheader twice, EDC over bytes 16..2071).
void build_mode1_sector(uint8_t* sector, uint32_t lba, const uint8_t* user_data);
void build_mode2_form1_sector(uint8_t* sector, uint32_t lba, const uint8_t* user_data, uint8_t submode);

}  // namespace cd
