// The MDEC: its arithmetic against hand-worked cases, the register and DMA interface with its
// status words and pacing, a whole frame from our own encoder (SSE2 against scalar, and against the
// source picture), and the snapshot section.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/board.h"
#include "core/dma.h"
#include "core/memory.h"
#include "core/psx_inline.h"
#include "gpu/mdec.h"
#include "gpu/mdec_core.h"
#include "mdec_encoder.h"
#include "test_util.h"

namespace {

namespace enc = vxtest::mdec;
using vx_mdec::PixelFormat;

constexpr uint32_t DATA = 0x1F801820u, CTRL = 0x1F801824u;
constexpr uint32_t STAT_DATA_FULL = 1u << 30, STAT_DATA_EMPTY = 1u << 31, STAT_BUSY = 1u << 29;

void feed(const std::vector<uint32_t>& words) {
    for (uint32_t w : words) mdec_write(DATA, w);
}

std::vector<uint8_t> drain() {
    std::vector<uint8_t> out;
    while (mdec_dma_read_ready()) {
        const uint32_t w = mdec_read(DATA);
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
    }
    return out;
}

MdecDebugState state() {
    MdecDebugState s{};
    mdec_debug_get_state(&s);
    return s;
}

// Six blocks of only a DC word each, as 12 halfwords.
std::vector<uint16_t> dc_macroblock(uint16_t dc) {
    std::vector<uint16_t> s;
    for (int b = 0; b < 6; ++b) s.insert(s.end(), {dc, enc::END});
    return s;
}

struct Mdec : ::testing::Test {
    void SetUp() override {
        mdec_init();
        mdec_debug_set_scalar(0);
    }
    void TearDown() override { mdec_debug_set_scalar(0); }
    // The real DCT basis and the movie quantiser, as a player sets them up.
    static void load_tables() {
        feed(enc::quant_command(enc::quant_table(), enc::quant_table()));
        feed(enc::idct_command(enc::idct_matrix()));
    }
};

// ---- arithmetic ----

TEST(MdecCore, SelfTestPassesAndZigZagIsTheTransposedJpegOrder) {
    EXPECT_TRUE(vx_mdec::self_test());
    for (int k = 0; k < 64; ++k) {
        const int nat = enc::k_zigzag_natural[size_t(k)];
        EXPECT_EQ(vx_mdec::zigzag_to_linear[k], (nat % 8) * 8 + nat / 8) << k;
    }
}

// The start-up check compares the vector forms with plain results the compiler worked out, as
// digests. A form that differs in one sample of one block, or one byte of one row, must fail it.
int s_calls = 0;
constexpr int kWrongCall = 300;  // a general block / a signed colour row

void idct_wrong_once(int16_t blk[64], const int16_t* T) {
    vx_mdec::idct_block_sse2(blk, T);
    if (++s_calls == kWrongCall - 8) blk[41] ^= 1;  // the check's DC-only blocks come first
}
void dc_only_wrong_once(int16_t blk[64], const int16_t* T) {
    vx_mdec::idct_block_dc_only(blk, T);
    if (++s_calls == 5) blk[0] ^= 1;
}
void row24_wrong_once(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t sign_mask, uint8_t* out) {
    vx_mdec::mdec_encode_row24_sse2(y, cb, cr, sign_mask, out);
    if (++s_calls == kWrongCall) out[23] ^= 0x10;
}

TEST(MdecCore, SelfTestCatchesOneWrongSampleOrByte) {
    using vx_mdec::VectorForms;
    const VectorForms good{vx_mdec::idct_block_sse2, vx_mdec::idct_block_dc_only, vx_mdec::mdec_encode_row24_sse2};
    EXPECT_TRUE(vx_mdec::self_test(good));
    // The plain forms pass too: the compiled-in digests are theirs.
    EXPECT_TRUE(vx_mdec::self_test(VectorForms{vx_mdec::idct_block_scalar, vx_mdec::idct_block_scalar,
                                               [](const int16_t* y, const int16_t* cb, const int16_t* cr,
                                                  uint8_t sign_mask, uint8_t* out) {
                                                   const PixelFormat f{vx_mdec::DEPTH_24BIT, uint8_t(sign_mask != 0), 0};
                                                   for (int j = 0; j < 8; ++j)
                                                       out = vx_mdec::emit_rgb_pixel(out, y[j], cr[j >> 1], cb[j >> 1], f);
                                               }}));
    struct Case {
        const char* name;
        VectorForms forms;
    } cases[] = {
        {"general IDCT", {idct_wrong_once, vx_mdec::idct_block_dc_only, vx_mdec::mdec_encode_row24_sse2}},
        {"DC-only IDCT", {vx_mdec::idct_block_sse2, dc_only_wrong_once, vx_mdec::mdec_encode_row24_sse2}},
        {"24-bit row", {vx_mdec::idct_block_sse2, vx_mdec::idct_block_dc_only, row24_wrong_once}},
    };
    for (const Case& c : cases) {
        s_calls = 0;
        EXPECT_FALSE(vx_mdec::self_test(c.forms)) << c.name;
        EXPECT_GT(s_calls, 0) << c.name;
    }
}

TEST(MdecCore, DcAndAcQuantisation) {
    uint8_t q[64];
    std::memset(q, 2, sizeof q);
    struct Case {
        std::vector<uint16_t> in;
        uint8_t q0, q1;
        int16_t want0, want8;  // B[0], and B[8] (zig-zag step 1)
        uint32_t consumed;
        bool dc_only;
    };
    const Case cases[] = {
        {{0x0400 | 5, enc::END}, 2, 2, 152, 0, 2, true},
        {{0x0400 | 0x3FB, enc::END}, 2, 2, -152, 0, 2, true},  // -5
        {{0x0400, enc::END}, 2, 2, 0, 0, 2, true},
        {{0x0400 | 5, enc::END}, 0, 2, 160, 0, 2, true},  // table[0] = 0: v x 32, no rounding
        // AC, scale 1 x table 2: ((3 * 2) >> 3) * 16 = 0, then -8.
        {{0x0400 | 5, 0x0003, enc::END}, 2, 2, 152, -8, 3, false},
        // AC with table[k] x scale = 0: v x 32 (the DC takes table[0] alone).
        {{0x0000 | 5, 0x0003, enc::END}, 2, 2, 152, 96, 3, false},
        // Fill before the DC word is skipped.
        {{enc::END, enc::END, 0x0400 | 5, enc::END}, 2, 2, 152, 0, 4, true},
        // A run past 63 ends the block: the code is consumed, nothing stored, the next is not read.
        {{0x0400 | 5, 63u << 10 | 7, 0x0001}, 2, 2, 152, 0, 2, true},
        // Clamped to 16383.
        {{0xFC00 | 0x1FF, enc::END}, 255, 2, 16383, 0, 2, true},
    };
    for (const Case& c : cases) {
        q[0] = c.q0;
        q[1] = c.q1;
        int16_t blk[64];
        std::vector<int16_t> in(c.in.begin(), c.in.end());
        uint32_t pos = 0;
        const bool dc_only = vx_mdec::decode_rle(blk, q, in.data(), &pos, uint32_t(in.size()));
        EXPECT_EQ(blk[0], c.want0) << std::hex << c.in[0];
        EXPECT_EQ(blk[8], c.want8) << std::hex << c.in[1];
        EXPECT_EQ(pos, c.consumed);
        EXPECT_EQ(dc_only, c.dc_only);
    }
}

TEST(MdecCore, PixelConversion) {
    uint8_t out[3];
    const PixelFormat u24{vx_mdec::DEPTH_24BIT, 0, 0}, s24{vx_mdec::DEPTH_24BIT, 1, 0};
    vx_mdec::emit_rgb_pixel(out, 0, 0, 0, u24);
    EXPECT_EQ(out[0] | out[1] << 8 | out[2] << 16, 0x808080);
    vx_mdec::emit_rgb_pixel(out, 0, 0, 0, s24);
    EXPECT_EQ(out[0] | out[1] << 8 | out[2] << 16, 0);
    // R = 127 + 178 = 305 wraps in 9 bits to -207, clamped to -128.
    vx_mdec::emit_rgb_pixel(out, 127, 127, 0, u24);
    EXPECT_EQ(out[0], 0x00);
    struct Half {
        uint8_t is_signed, bit15;
        uint16_t want;
    };
    for (const Half h : {Half{0, 0, 0x4210}, Half{0, 1, 0xC210}, Half{1, 0, 0x0000}, Half{1, 1, 0x8000}}) {
        vx_mdec::emit_rgb_pixel(out, 0, 0, 0, {vx_mdec::DEPTH_15BIT, h.is_signed, h.bit15});
        EXPECT_EQ(out[0] | out[1] << 8, h.want);
    }
}

TEST(MdecCore, VectorAndScalarFormsAgreeOnRandomBlocks) {
    int16_t T[64];
    const auto p = enc::idct_matrix();
    for (int i = 0; i < 64; ++i) T[(i % 8) * 8 + i / 8] = int16_t(p[size_t(i)] >> 3);
    uint32_t a = 12345;
    for (int n = 0; n < 2000; ++n) {
        alignas(16) int16_t v[64] = {}, s[64];
        // Sparse blocks with whole zero rows, like real ones, and dense extreme ones.
        for (int i = 0; i < 64; ++i) {
            a = a * 1664525u + 1013904223u;
            if (n % 2 == 0 ? (a >> 28) == 0 : true) v[i] = int16_t(a >> 16);
        }
        std::memcpy(s, v, sizeof s);
        vx_mdec::idct_block_sse2(v, T);
        vx_mdec::idct_block_scalar(s, T);
        ASSERT_EQ(std::memcmp(v, s, sizeof s), 0) << n;
    }
}

// ---- registers ----

TEST_F(Mdec, StatusWords) {
    EXPECT_EQ(mdec_read(CTRL), 0x8604FFFFu);
    mdec_write(CTRL, 0x60000000);
    EXPECT_EQ(mdec_read(CTRL), 0x9604FFFFu);
    mdec_write(DATA, 0x60000000);  // IDCT table: 32 words to go
    EXPECT_EQ(mdec_read(CTRL) & 0xFFFF, 0x1Fu);
    EXPECT_NE(mdec_read(CTRL) & STAT_BUSY, 0u);
    for (int i = 0; i < 31; ++i) mdec_write(DATA, 0);
    EXPECT_EQ(mdec_read(CTRL) & 0xFFFF, 0u);
    mdec_write(DATA, 0);
    EXPECT_EQ(mdec_read(CTRL) & (STAT_BUSY | 0xFFFF), 0xFFFFu);
    // A reset keeps the tables, clears the rest, and takes the enables of the same write.
    mdec_write(CTRL, 0x80000000);
    EXPECT_EQ(mdec_read(CTRL), 0x8604FFFFu);
    EXPECT_EQ(state().last_status, 0x8604FFFFu);
}

TEST_F(Mdec, DecodeOfDcOnlyBlocksLeavesOneMacroblock) {
    feed(enc::decode_command(dc_macroblock(0x0400), enc::DECODE_15BIT));
    EXPECT_EQ(g_mdec_decode_count, mdec_get_decode_count());
    const uint32_t st = mdec_read(CTRL);
    EXPECT_NE(st & STAT_DATA_FULL, 0u);
    EXPECT_EQ(st & STAT_DATA_EMPTY, 0u);
    EXPECT_EQ(mdec_dma_write_ready(), 0) << "no input while output is pending, even when idle";
    const MdecDebugState s = state();
    EXPECT_EQ(s.output_size, 512u);
    EXPECT_EQ(s.decode_macroblocks, 1u);
    EXPECT_EQ(s.decode_blocks, 6u);
    EXPECT_EQ(s.decode_stop_reason, 1u);
    // The IDCT table is all zero after start-up: every sample 0, every pixel 0x4210.
    const std::vector<uint8_t> out = drain();
    ASSERT_EQ(out.size(), 512u);
    for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i] | out[i + 1] << 8, 0x4210) << i;
    EXPECT_EQ(mdec_read(CTRL) & STAT_DATA_EMPTY, STAT_DATA_EMPTY);
    EXPECT_EQ(state().dma_out_words, 128u);
    // Reading on: 0, one underflow.
    EXPECT_EQ(mdec_read(DATA), 0u);
    EXPECT_EQ(state().dma_read_underflows, 1u);
    EXPECT_EQ(state().dma_out_words, 129u);
}

TEST_F(Mdec, FillAtTheEndGivesNoPartialMacroblock) {
    std::vector<uint16_t> s = dc_macroblock(0x0400);
    s.insert(s.end(), {enc::END, enc::END});  // only fill after the macroblock
    feed(enc::decode_command(s, enc::DECODE_15BIT));
    EXPECT_EQ(state().output_size, 512u);
    EXPECT_EQ(state().decode_stop_reason, 3u) << "the last fill halfword is taken as a DC word";
    EXPECT_EQ(state().decode_input_pos, 14u);
    // Cut before Y3 of the first macroblock: nothing at all.
    mdec_init();
    const std::vector<uint16_t> cut(s.begin(), s.begin() + 8);  // Cr, Cb, Y1, Y2
    feed(enc::decode_command(cut, enc::DECODE_24BIT));
    EXPECT_EQ(state().output_size, 0u);
    EXPECT_EQ(state().decode_stop_reason, 6u);
    EXPECT_EQ(mdec_color_age_cycles(), 0) << "an empty colour decode still counts as one";
}

TEST_F(Mdec, GreyLevelsThroughTheRealTables) {
    load_tables();
    for (int grey : {0, 16, 100, 128, 200, 255}) {
        // F(0,0) = 8 x (grey - 128) with the DC step 2: v = 4 x (grey - 128).
        const uint16_t luma = uint16_t((4 * (grey - 128)) & 0x3FF);
        std::vector<uint16_t> s = {0x0400, enc::END, 0x0400, enc::END};  // Cr, Cb zero
        for (int y = 0; y < 4; ++y) s.insert(s.end(), {uint16_t(0x0400 | luma), enc::END});
        feed(enc::decode_command(s, enc::DECODE_24BIT));
        const std::vector<uint8_t> out = drain();
        ASSERT_EQ(out.size(), 768u);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], grey, 1) << "grey " << grey << " byte " << i;
    }
}

TEST_F(Mdec, MonochromeDepthsGiveTheSameBytes) {
    load_tables();
    const std::vector<uint16_t> block = {0x0400 | 40, 0x0003, 2u << 10 | 0x3F0, enc::END};
    std::vector<uint8_t> outs[2];
    for (uint32_t depth : {0u, 1u}) {
        feed(enc::decode_command(block, 0x20000000u | depth << 27));
        outs[depth] = drain();
        EXPECT_EQ(state().decode_stop_reason, 1u);
    }
    ASSERT_EQ(outs[0].size(), 64u);
    EXPECT_EQ(outs[0], outs[1]);
    feed(enc::decode_command(block, 0x24000000u | 1u << 27));  // signed: the same minus 128
    const std::vector<uint8_t> sgn = drain();
    for (size_t i = 0; i < 64; ++i) EXPECT_EQ(uint8_t(sgn[i] + 128), outs[1][i]);
}

TEST_F(Mdec, IntakeAndCommandEdges) {
    mdec_write(DATA, 0x20000000);  // decode of 0 words: dropped
    EXPECT_EQ(mdec_read(CTRL) & STAT_BUSY, 0u);
    EXPECT_EQ(g_mdec_decode_count, mdec_get_decode_count());
    // Quantisation without bit 0: 32 halfwords, chroma becomes a copy of luma.
    std::vector<uint32_t> q = {0x40000000u};
    for (int i = 0; i < 16; ++i) q.push_back(0x04040404u);
    feed(q);
    EXPECT_EQ(mdec_read(CTRL) & STAT_BUSY, 0u);
    // A run through DMA stops at a pending output, and takes no more of a command than it needs.
    const std::vector<uint32_t> w = enc::decode_command(dc_macroblock(0x0400), enc::DECODE_15BIT);
    std::vector<uint32_t> two = w;
    two.insert(two.end(), w.begin(), w.end());
    EXPECT_EQ(mdec_dma_write_words(two.data(), uint32_t(two.size())), w.size());
    EXPECT_EQ(mdec_dma_write_words(two.data(), uint32_t(two.size())), 0u);
    std::vector<uint32_t> buf(200);
    EXPECT_EQ(mdec_dma_read_words(buf.data(), 200), 128u);
    EXPECT_EQ(state().dma_read_underflows, 0u);
    EXPECT_EQ(mdec_dma_write_words(two.data() + w.size(), uint32_t(w.size())), w.size());
}

// ---- DMA ----

struct MdecDma : Mdec {
    static constexpr uint32_t DPCR = 0x1F8010F0u, BUSY = 1u << 24, FROM_RAM = 1, MODE1 = 1u << 9;
    static uint32_t madr(int ch) { return 0x1F801080u + 0x10u * uint32_t(ch); }
    void SetUp() override {
        Mdec::SetUp();
        board_connect();
        memory_init(vxtest::fixture("testbios.rom").c_str());
        dma_init();
        dma_write(DPCR, 0x0FEDCBA9);
    }
    static void put(uint32_t addr, const std::vector<uint32_t>& w) {
        std::memcpy(memory_get_ram_ptr() + addr, w.data(), w.size() * 4);
    }
    static void start(int ch, uint32_t m, uint32_t b, uint32_t c) {
        dma_write(madr(ch), m);
        dma_write(madr(ch) + 4, b);
        dma_write(madr(ch) + 8, c);
    }
    static DmaDebugChannel channel(int ch) {
        DmaDebugState st;
        return dma_debug_get_state(&st)->channels[ch];
    }
};

TEST_F(MdecDma, InputTakesOneCyclePerWordOutputFourteen) {
    // Two decodes back to back; the output of the first holds the input of the second back.
    const std::vector<uint32_t> w = enc::decode_command(dc_macroblock(0x0400), enc::DECODE_15BIT);
    std::vector<uint32_t> two = w;
    two.insert(two.end(), w.begin(), w.end());
    put(0x1000, two);
    start(1, 0x8000, 256, BUSY);
    start(0, 0x1000, uint32_t(two.size()), BUSY | FROM_RAM);
    dma_advance(6);
    EXPECT_EQ(channel(0).remaining_words, 8u);
    dma_advance(1);  // the seventh word runs the decode
    EXPECT_EQ(channel(0).remaining_words, 7u);
    EXPECT_EQ(mdec_dma_read_ready(), 1);
    dma_advance(100);  // the input waits; the output moves 100 / 14 words
    EXPECT_EQ(channel(0).remaining_words, 7u);
    EXPECT_EQ(channel(1).remaining_words, 256u - 7u);
    uint64_t t = 107;
    for (uint32_t n; (n = dma_cycles_to_internal_event()) != 0xFFFFFFFFu && t < 100000; t += n) dma_advance(n);
    EXPECT_EQ(channel(0).active, 0u);
    EXPECT_EQ(channel(1).active, 0u);
    // 7 input words, 128 output words at 14, 7 more input words, 128 more output words.
    // 7 input words, 128 output words at 14, 7 more input words, 128 more output words; the cycle
    // that takes a decode's last input word already counts towards its first output word.
    EXPECT_EQ(t, 7u + 128u * 14u + 7u + 128u * 14u - 2u);
    EXPECT_EQ(dma_read(madr(1)), 0x8000u + 256u * 4u);
    EXPECT_EQ(state().dma_in_words, 14u);
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t v;
        std::memcpy(&v, memory_get_ram_ptr() + 0x8000 + 4 * i, 4);
        ASSERT_EQ(v, 0x42104210u) << i;
    }
}

// ---- a whole frame ----

TEST_F(Mdec, FrameFromOurEncoderSse2EqualsScalarAndMatchesThePicture) {
    const enc::Picture pic = enc::test_picture(320, 240);
    const std::vector<uint16_t> stream = enc::encode(pic, enc::quant_table(), 2);
    const std::vector<uint32_t> cmd = enc::decode_command(stream, enc::DECODE_24BIT);
    std::vector<uint8_t> out[2];
    for (int scalar : {0, 1}) {
        mdec_debug_set_scalar(scalar);
        load_tables();
        feed(cmd);
        EXPECT_EQ(state().decode_macroblocks, 300u);
        out[scalar] = drain();
    }
    ASSERT_EQ(out[0].size(), 320u * 240u * 3u);
    ASSERT_EQ(out[0], out[1]);
    const double db = enc::psnr(pic, enc::from_macroblocks24(out[0].data(), 320, 240));
    EXPECT_GT(db, 40.0) << "42.5 dB when written; a wrong transform or colour step gives far less";
    // The 15-bit form of the same frame agrees with the 24-bit one to within its rounding.
    feed(enc::decode_command(stream, enc::DECODE_15BIT));
    const std::vector<uint8_t> out15 = drain();
    ASSERT_EQ(out15.size(), 320u * 240u * 2u);
    for (size_t p = 0; p < 320 * 240; ++p) {
        const uint32_t h = out15[2 * p] | out15[2 * p + 1] << 8;
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ((h >> (5 * c)) & 31, std::min((out[0][3 * p + size_t(c)] + 4u) >> 3, 31u)) << p;
    }
}

// ---- snapshot ----

std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> b(mdec_snapshot_bytes());
    mdec_snapshot_write(b.data());
    return b;
}

TEST_F(Mdec, SnapshotRoundTripMidFrame) {
    load_tables();
    const enc::Picture pic = enc::test_picture(32, 32);
    const std::vector<uint32_t> cmd = enc::decode_command(enc::encode(pic, enc::quant_table(), 2), enc::DECODE_24BIT);
    const size_t half = cmd.size() / 2;
    const std::vector<uint32_t> first(cmd.begin(), cmd.begin() + long(half)), rest(cmd.begin() + long(half), cmd.end());
    feed(first);
    psx_cycle_count = 5000;
    mdec_last_color_decode_cycle = 4000;
    const std::vector<uint8_t> saved = snapshot();
    EXPECT_EQ(saved.size(), 340u + 2u * (half - 1) * 2u);
    EXPECT_EQ(vxtest::sha256_hex(saved), "1d527e5a9d6e56c0be1b35aaf97e514e65430c30f498014c3cec531b69c9e69b") << "the whole section, byte for byte";
    feed(rest);
    const std::vector<uint8_t> want = drain();
    // Back to mid-frame, on a clock that has moved on: the same output follows.
    mdec_init();
    psx_cycle_count = 9000;
    ASSERT_EQ(mdec_snapshot_read(saved.data(), uint32_t(saved.size())), 1);
    EXPECT_EQ(snapshot(), saved);
    EXPECT_EQ(mdec_color_age_cycles(), 1000);
    feed(rest);
    EXPECT_EQ(drain(), want);
    // And with output pending, part of it read.
    feed(cmd);
    (void)mdec_read(DATA);
    const std::vector<uint8_t> pending = snapshot();
    EXPECT_EQ(vxtest::sha256_hex(pending), "e665ca202eae4d4b89f47acd440048d07a86b7217fe1f82bcaa39f44acb5e0e2") << "with output pending, byte for byte";
    const std::vector<uint8_t> tail = drain();
    ASSERT_EQ(mdec_snapshot_read(pending.data(), uint32_t(pending.size())), 1);
    EXPECT_EQ(drain(), tail);
    psx_cycle_count = 0;
}

TEST_F(Mdec, SnapshotSizesAndRefusals) {
    // The documented case: 3 queued halfwords of a command that collects, and 512 output bytes.
    feed(enc::decode_command(dc_macroblock(0x0400), enc::DECODE_15BIT));
    std::vector<uint8_t> b = snapshot();
    vxtest::put32(b, 4, 0x20000800u);  // command: a decode of 0x800 words ...
    vxtest::put32(b, 8, 0x1000);       // ... expecting 0x1000 halfwords
    b[64] = 1;                         // busy
    vxtest::put32(b, 324, 3);          // input_count
    b.insert(b.begin() + 340, {1, 0, 2, 0, 3, 0});
    ASSERT_EQ(b.size(), 858u);
    mdec_init();
    EXPECT_EQ(mdec_snapshot_read(b.data(), 857), 0);
    ASSERT_EQ(mdec_snapshot_read(b.data(), 858), 1);
    EXPECT_EQ(mdec_snapshot_bytes(), 858u);
    EXPECT_EQ(state().input_count, 3u);
    EXPECT_EQ(state().output_size, 512u);

    // Refused sections leave everything as it was.
    const std::vector<uint8_t> before = snapshot();
    struct Bad {
        const char* what;
        size_t off;
        uint32_t value;
        int bytes;
    };
    const Bad bad[] = {
        {"version", 0, 2, 4},
        {"input count over its limit", 324, 0x400001, 4},
        {"output size over its limit", 328, 0x800001, 4},
        {"output position past the output", 48, 513, 4},
        {"input count past the section", 324, 4, 4},
        {"output size past the section", 328, 513, 4},
        {"a command needing more than any can", 8, 0x20000, 4},
        {"output depth", 62, 4, 1},
        {"current block", 63, 8, 1},
        {"busy flag", 64, 2, 1},
    };
    for (const Bad& c : bad) {
        std::vector<uint8_t> x = b;
        for (int i = 0; i < c.bytes; ++i) x[c.off + size_t(i)] = uint8_t(c.value >> (8 * i));
        EXPECT_EQ(mdec_snapshot_read(x.data(), uint32_t(x.size())), 0) << c.what;
        EXPECT_EQ(snapshot(), before) << c.what;
    }
    EXPECT_EQ(mdec_snapshot_read(nullptr, 858), 0);
    EXPECT_EQ(mdec_snapshot_read(b.data(), 339), 0);
    EXPECT_EQ(snapshot(), before);
    // The restored command has room for every halfword it expects: it collects them and runs.
    drain();
    for (uint32_t i = 0; i < 0x800; ++i) mdec_dma_write_word(enc::pack(enc::END, enc::END));
    EXPECT_EQ(state().input_count, 0u);
    EXPECT_EQ(state().decode_input_end, 0x1000u);
}

TEST_F(Mdec, ShortOutputReadsAsOneWordAndTwoBytes) {
    feed(enc::decode_command(dc_macroblock(0x0400), enc::DECODE_15BIT));
    std::vector<uint8_t> b = snapshot();
    vxtest::put32(b, 328, 6);  // output_size
    b.resize(340 + 6);
    ASSERT_EQ(mdec_snapshot_read(b.data(), uint32_t(b.size())), 1);
    EXPECT_EQ(mdec_read(DATA), 0x42104210u);
    EXPECT_EQ(mdec_read(DATA), 0x00004210u);
    EXPECT_EQ(state().output_size, 0u);
    EXPECT_EQ(state().output_pos, 0u);
}

TEST_F(Mdec, MovieDetectionWindow) {
    psx_cycle_count = 1000000;
    EXPECT_EQ(mdec_recently_active(2), 0) << "never decoded";
    EXPECT_EQ(mdec_color_age_cycles(), -1);
    feed(enc::decode_command(dc_macroblock(0x0400), enc::DECODE_24BIT));
    psx_cycle_count += 2 * 338688 + 169344;
    EXPECT_EQ(mdec_recently_active(2), 1);
    ++psx_cycle_count;
    EXPECT_EQ(mdec_recently_active(2), 0);
    EXPECT_EQ(mdec_recently_active(3), 1);
    psx_cycle_count = 0;
}

TEST_F(Mdec, EventRingIsEmpty) {
    MdecTraceEntry e[4];
    EXPECT_EQ(mdec_debug_get_event_total(), 0u);
    EXPECT_EQ(mdec_debug_copy_events(0, 100, e, 4), 0u);
    EXPECT_EQ(mdec_debug_copy_events(0, 100, nullptr, 4), 0u);
}

}  // namespace
