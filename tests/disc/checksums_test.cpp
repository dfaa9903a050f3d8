/*
 * Checks the CRC-32 and SHA-256 code in two ways: against published values, and against a second
 * route to the same result. For CRC-32 that route is a bit-at-a-time reference, run over many
 * lengths, alignments and starting registers; for SHA-256 it is the same message fed one byte at a
 * time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crc32_forms.h"
#include "disc/psx_sha256.h"
#include "platform/crc32.h"
#include "disc_test_util.h"

namespace {

// The reference works on the raw register, so the final inversion is added here to match
// crc32_compute.
uint32_t crc_bitwise(const uint8_t* p, size_t n) { return ~disctest::crc_bitwise(p, n, 0xEDB88320u, 0xFFFFFFFFu); }

std::string hex(const uint8_t* d) {
    static const char* x = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; ++i) {
        s += x[d[i] >> 4];
        s += x[d[i] & 15];
    }
    return s;
}

TEST(Crc32, KnownValues) {
    EXPECT_EQ(crc32_compute("", 0), 0u);
    EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_compute("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
    // An update of no bytes must hand the register back unchanged, with no inversion.
    EXPECT_EQ(crc32_update(0x12345678u, "x", 0), 0x12345678u);
}

TEST(Crc32, SlicedEqualsBitwiseAndAnySplit) {
    std::vector<uint8_t> buf(257);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i * 37 + 11);
    for (size_t n = 1; n <= 17; ++n) EXPECT_EQ(crc32_compute(buf.data(), n), crc_bitwise(buf.data(), n)) << n;
    const uint32_t whole = crc32_compute(buf.data(), buf.size());
    EXPECT_EQ(whole, crc_bitwise(buf.data(), buf.size()));
    // Chaining two updates and inverting once at the end must equal the single pass; the splits
    // run from 0 to 252.
    for (size_t split = 0; split <= buf.size(); split += 7)
        EXPECT_EQ(~crc32_update(crc32_update(0xFFFFFFFF, buf.data(), split), buf.data() + split, buf.size() - split),
                  whole);
}

// Each form of the register update against the bit-at-a-time reference: every length up to a few
// 64-byte blocks (the fold's loop, its 16-byte tail and the bytes left to the tables), from every
// start within 16 bytes (unaligned loads), from a register other than the usual start, and over a
// buffer large enough for many folding rounds.
TEST(Crc32, EveryFormEqualsBitwiseOnLengthsAndStarts) {
    struct Form {
        const char* name;
        uint32_t (*update)(uint32_t, const void*, size_t);
        bool available;
    };
    const Form forms[] = {
        {"sliced", vx_crc32::update_sliced, true},
        {"folded", vx_crc32::update_folded, vx_crc32::clmul_available()},
        {"crc32_update", crc32_update, true},
    };
    // The 64 spare bytes are needed below: a read from offset 1 of 2^20 + 63 bytes ends exactly at
    // the end of the buffer.
    std::vector<uint8_t> buf((1u << 20) + 64);
    uint32_t seed = 0x2545F491u;
    for (uint8_t& b : buf) {
        seed = seed * 1664525u + 1013904223u;
        // The fixed seed makes failures repeatable, and the top byte is used because the low bits
        // of such a generator repeat quickly.
        b = uint8_t(seed >> 24);
    }
    for (const Form& f : forms) {
        // The folded form needs carry-less multiply instructions, so it is skipped on a CPU that
        // lacks them.
        if (!f.available) continue;
        for (size_t start = 0; start < 16; ++start)
            for (size_t n = 0; n <= 300; ++n)
                for (uint32_t init : {0xFFFFFFFFu, 0x0u, 0x9E3779B9u}) {
                    const uint8_t* p = buf.data() + start;
                    // ASSERT stops at the first mismatch instead of reporting up to 14448
                    // combinations for a form.
                    ASSERT_EQ(f.update(init, p, n), disctest::crc_bitwise(p, n, 0xEDB88320u, init))
                        << f.name << " start " << start << " length " << n << " register " << init;
                }
        for (size_t n : {size_t(1) << 20, (size_t(1) << 20) + 63}) {
            const uint8_t* p = buf.data() + 1;
            EXPECT_EQ(f.update(0xFFFFFFFFu, p, n), disctest::crc_bitwise(p, n, 0xEDB88320u, 0xFFFFFFFFu))
                << f.name << " length " << n;
        }
    }
}

TEST(Sha256, Fips180Vectors) {
    uint8_t d[32];
    psx_sha256_compute("", 0, d);
    EXPECT_EQ(hex(d), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    psx_sha256_compute("abc", 3, d);
    EXPECT_EQ(hex(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const char* m = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";  // 56 bytes: two pad blocks
    psx_sha256_compute(m, 56, d);
    EXPECT_EQ(hex(d), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, PadBoundariesAndByteFeedsAgree) {
    // Lengths around the one/two pad block boundary; byte-at-a-time equals one update.
    std::vector<uint8_t> msg(200);
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = uint8_t(i);
    // Padding needs one marker byte and an 8-byte length: 55 + 9 fills one 64-byte block exactly,
    // while 56 spills into a second.
    for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 128u, 200u}) {
        uint8_t one[32], bytes[32];
        psx_sha256_compute(msg.data(), n, one);
        psx_sha256_ctx c;
        psx_sha256_init(&c);
        for (size_t i = 0; i < n; ++i) psx_sha256_update(&c, &msg[i], 1);
        // An empty update in the middle of a message must leave the hash state alone.
        psx_sha256_update(&c, msg.data(), 0);
        psx_sha256_final(&c, bytes);
        EXPECT_EQ(hex(one), hex(bytes)) << n;
    }
    // a million 'a' (FIPS 180-4 long message)
    std::string a(1000000, 'a');
    uint8_t d[32];
    psx_sha256_compute(a.data(), a.size(), d);
    EXPECT_EQ(hex(d), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
