// The fixture disc builder: raw sectors with valid sync, headers, EDC and parity, and the cue sheet.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disc/cd_sector.h"
#include "disc_test_util.h"

namespace {

// EDC computed here bit by bit, independently of the table-driven code.
uint32_t edc_bitwise(const uint8_t* p, size_t n) { return disctest::crc_bitwise(p, n, 0xD8018001u, 0); }

// Puts the tens digit in the high nibble and the units in the low one, so 74 becomes 0x74. The
// result is valid BCD for 0 to 99.
uint8_t bcd(unsigned v) { return uint8_t((v / 10) << 4 | (v % 10)); }

TEST(DiscBuild, Mode2Form1SectorsAreValid) {
    const std::vector<uint8_t> bin = disctest::read_bytes(disctest::disc("vxtest/vxtest.bin"));
    const std::vector<uint8_t> iso = disctest::read_bytes(disctest::disc("vxtest/vxtest.iso"));
    ASSERT_FALSE(iso.empty());
    // Fatal on purpose: the loop indexes both images by the same sector number, so unequal counts
    // would read past the end of the shorter one.
    ASSERT_EQ(bin.size() / 2352, iso.size() / 2048);
    const size_t n = bin.size() / 2352;
    for (size_t lba = 0; lba < n; ++lba) {
        SCOPED_TRACE(lba);
        const uint8_t* s = &bin[lba * 2352];
        ASSERT_EQ(std::memcmp(s, cd::kSync, 12), 0);
        // Header addresses run 150 frames ahead of the LBA, with 75 frames to a second and 4,500
        // to a minute. LBA 0 is therefore frame 150, stored as 00:02:00.
        const unsigned f = unsigned(lba + 150);
        ASSERT_EQ(s[12], bcd(f / 4500));
        ASSERT_EQ(s[13], bcd(f / 75 % 60));
        ASSERT_EQ(s[14], bcd(f % 75));
        ASSERT_EQ(s[15], 2);
        ASSERT_EQ(std::memcmp(s + 16, s + 20, 4), 0);  // the subheader is written twice
        // The last sector has bits 7 and 0 set on top of the 0x08 that the sectors before it
        // carry.
        ASSERT_EQ(s[18], lba + 1 == n ? 0x89 : 0x08);
        ASSERT_EQ(std::memcmp(s + 24, &iso[lba * 2048], 2048), 0);
        // The Mode 2 EDC skips sync and header: it covers the 8 subheader bytes and 2,048 data
        // bytes, 16 to 2071, and is stored right behind them.
        ASSERT_EQ(vxtest::rd32(s + 2072), edc_bitwise(s + 16, 2056));
        ASSERT_TRUE(cd::ecc_verify(s, true));
        ASSERT_FALSE(cd::ecc_verify(s, false));  // Mode 2 parity leaves the address out
    }
}

TEST(DiscBuild, Mode1SectorsAreValid) {
    const std::vector<uint8_t> bin = disctest::read_bytes(disctest::disc("vxmode1/vxmode1.bin"));
    ASSERT_FALSE(bin.empty());
    for (size_t lba = 0; lba < bin.size() / 2352; ++lba) {
        const uint8_t* s = &bin[lba * 2352];
        ASSERT_EQ(s[15], 1) << lba;
        // Mode 1 starts its EDC at byte 0 instead: 12 sync, 4 header and 2,048 data bytes make
        // 2,064. Eight zero bytes then fill the gap up to the parity at 2076.
        ASSERT_EQ(vxtest::rd32(s + 2064), edc_bitwise(s, 2064)) << lba;
        for (int i = 2068; i < 2076; ++i) ASSERT_EQ(s[i], 0) << lba;
        ASSERT_TRUE(cd::ecc_verify(s, false)) << lba;
    }
    // One damaged byte anywhere under the parity is detected.
    std::vector<uint8_t> s(bin.begin(), bin.begin() + 2352);
    s[700] ^= 1;
    EXPECT_FALSE(cd::ecc_verify(s.data(), false));
}

TEST(DiscBuild, AudioTrackAndCueSheet) {
    const std::vector<uint8_t> track = disctest::read_bytes(disctest::disc("vxtest/vxtest_track02.bin"));
    const std::vector<uint8_t> tone = disctest::read_bytes(disctest::disc("tone.raw"));
    ASSERT_FALSE(tone.empty());
    ASSERT_EQ(track.size() % 2352, 0u);
    const size_t pregap = 150 * 2352;
    // The track may be longer than pregap plus tone, since it has to end on a whole sector.
    ASSERT_GE(track.size(), pregap + tone.size());
    for (size_t i = 0; i < pregap; ++i) ASSERT_EQ(track[i], 0) << i;
    EXPECT_EQ(std::memcmp(&track[pregap], tone.data(), tone.size()), 0);
    const std::vector<uint8_t> cue = disctest::read_bytes(disctest::disc("vxtest/vxtest.cue"));
    EXPECT_EQ(std::string(cue.begin(), cue.end()),
              "FILE \"vxtest.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
              "FILE \"vxtest_track02.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n");
}

TEST(DiscBuild, SectorHelpers) {
    uint8_t msf[3];
    cd::frames_to_bcd_msf(150, msf);
    EXPECT_EQ(msf[0], 0x00);
    EXPECT_EQ(msf[1], 0x02);
    EXPECT_EQ(msf[2], 0x00);
    // This is 74:59:74, the last frame before the minute would carry to 75, so each field is at
    // its limit.
    cd::frames_to_bcd_msf(4500 * 74 + 75 * 59 + 74, msf);
    EXPECT_EQ(msf[0], 0x74);
    EXPECT_EQ(msf[1], 0x59);
    EXPECT_EQ(msf[2], 0x74);
    const uint8_t data[] = "123456789";
    EXPECT_EQ(cd::edc_compute(data, 9), edc_bitwise(data, 9));
    // An all-zero Mode 2 sector has all-zero parity.
    uint8_t s[2352] = {};
    // The mode byte sits in the header, which counts as zero for Mode 2 parity, so setting it must
    // leave the parity zero.
    s[15] = 2;
    cd::ecc_generate(s, true);
    for (int i = 2076; i < 2352; ++i) ASSERT_EQ(s[i], 0);
}

}  // namespace
