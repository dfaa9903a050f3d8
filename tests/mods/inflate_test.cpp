// The DEFLATE inflater: streams from zlib at every level and strategy, and hand-written blocks for
// the cases an encoder never writes (repeats from nothing, incomplete and empty codes, symbols past
// the alphabets, distances before the start).
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "mods/mod_inflate.h"
#include "raw_deflate.h"

using namespace VantrelixV4;
using vxtest::raw_deflate;

namespace {

// Bits in DEFLATE order: values low bit first, Huffman codes high bit first.
class BitWriter {
public:
    void bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) bit((value >> i) & 1);
    }
    void code(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) bit((code >> i) & 1);
    }
    std::vector<uint8_t> finish() {
        if (n_) bytes_.push_back(uint8_t(acc_));
        acc_ = n_ = 0;
        return bytes_;
    }

private:
    void bit(uint32_t b) {
        acc_ |= b << n_;
        if (++n_ == 8) {
            bytes_.push_back(uint8_t(acc_));
            acc_ = n_ = 0;
        }
    }
    std::vector<uint8_t> bytes_;
    uint32_t acc_ = 0;
    int n_ = 0;
};

// A canonical Huffman code from its lengths (RFC 1951, 3.2.2).
struct Code {
    std::vector<uint8_t> lengths;
    std::vector<uint32_t> codes;
    explicit Code(std::vector<uint8_t> l) : lengths(std::move(l)), codes(lengths.size()) {
        uint32_t count[16] = {}, next[16] = {};
        for (uint8_t len : lengths) ++count[len];
        count[0] = 0;
        for (int len = 1, c = 0; len < 16; ++len) next[len] = c = (c + count[len - 1]) << 1;
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s]) codes[s] = next[lengths[s]]++;
    }
    void put(BitWriter& w, size_t symbol) const { w.code(codes[symbol], lengths[symbol]); }
};

Code fixed_literals() {
    std::vector<uint8_t> l(288, 8);
    for (int s = 144; s < 256; ++s) l[s] = 9;
    for (int s = 256; s < 280; ++s) l[s] = 7;
    return Code(l);
}

// The header of a final dynamic block: every code-length symbol gets 5 bits (an incomplete code,
// which this inflater accepts; all 19 lengths being equal, their stored order does not matter),
// then the lengths one symbol each, after any `prefix` symbols.
// Returns the code-length code, for the caller to write the lengths with.
Code code_length_header(BitWriter& w, size_t literals, size_t distances) {
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(uint32_t(literals - 257), 5);
    w.bits(uint32_t(distances - 1), 5);
    w.bits(19 - 4, 4);
    for (int i = 0; i < 19; ++i) w.bits(5, 3);
    return Code(std::vector<uint8_t>(19, 5));
}

void dynamic_header(BitWriter& w, const std::vector<uint8_t>& lit, const std::vector<uint8_t>& dist,
                    const std::vector<uint32_t>& prefix = {}) {
    const Code cl = code_length_header(w, lit.size(), dist.size());
    for (uint32_t s : prefix) cl.put(w, s);
    for (uint8_t l : lit) cl.put(w, l);
    for (uint8_t l : dist) cl.put(w, l);
}

struct Outcome {
    bool ok;
    InflateFault fault;
    std::vector<uint8_t> out;
};

Outcome run_inflate(const std::vector<uint8_t>& in, size_t expected) {
    Outcome o{};
    o.ok = inflate_deflate(in.data(), in.size(), expected, o.out, &o.fault);
    return o;
}

// Text, runs and noise: every block type and long and short matches.
std::vector<uint8_t> sample_data(size_t size) {
    std::mt19937 rng(7);
    std::vector<uint8_t> d;
    const std::string words = "the quick brown fox jumps over the lazy dog; ";
    while (d.size() < size) {
        switch (rng() % 3) {
            case 0: d.insert(d.end(), words.begin(), words.end()); break;
            case 1: d.insert(d.end(), 300 + rng() % 700, uint8_t(rng())); break;
            default:
                for (int i = 0; i < 2000; ++i) d.push_back(uint8_t(rng()));
        }
    }
    d.resize(size);
    return d;
}

}  // namespace

TEST(Inflate, ZlibStreamsAtEveryLevelAndStrategy) {
    const std::vector<uint8_t> data = sample_data(200000);
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
        for (int level = 0; level <= 9; ++level) {
            SCOPED_TRACE(testing::Message() << "level " << level << " strategy " << strategy);
            const std::vector<uint8_t> z = raw_deflate(data, level, strategy);
            Outcome o = run_inflate(z, data.size());
            ASSERT_TRUE(o.ok);
            EXPECT_TRUE(o.out == data);
            EXPECT_EQ(run_inflate(z, data.size() - 1).fault, InflateFault::too_long);
            EXPECT_EQ(run_inflate(z, data.size() + 1).fault, InflateFault::too_short);
            // Cut short: the input ends inside the stream.
            const std::vector<uint8_t> cut(z.begin(), z.begin() + ptrdiff_t(z.size() / 2));
            EXPECT_EQ(run_inflate(cut, data.size()).fault, InflateFault::input_ended);
            // Bytes after the final block are not read.
            std::vector<uint8_t> longer = z;
            longer.insert(longer.end(), {0xFF, 0x00, 0x13});
            EXPECT_TRUE(run_inflate(longer, data.size()).ok);
        }
    }
    // Nothing at all, compressed.
    EXPECT_TRUE(run_inflate(raw_deflate(std::vector<uint8_t>(), 6), 0).ok);
}

TEST(Inflate, StoredBlocks) {
    EXPECT_TRUE(run_inflate({0x01, 0x00, 0x00, 0xFF, 0xFF}, 0).ok);  // one empty final block
    const Outcome two = run_inflate({0x00, 0x02, 0x00, 0xFD, 0xFF, 'h', 'i', 0x01, 0x01, 0x00, 0xFE, 0xFF, '!'}, 3);
    EXPECT_TRUE(two.ok);
    EXPECT_EQ(std::string(two.out.begin(), two.out.end()), "hi!");
    EXPECT_EQ(run_inflate({0x01, 0x00, 0x00, 0xFE, 0xFF}, 0).fault, InflateFault::stored_length);
    EXPECT_EQ(run_inflate({0x01, 0x02, 0x00, 0xFD, 0xFF, 'h'}, 2).fault, InflateFault::input_ended);
    EXPECT_EQ(run_inflate({0x07}, 0).fault, InflateFault::bad_block_type);
    EXPECT_EQ(run_inflate({}, 0).fault, InflateFault::input_ended);
}

TEST(Inflate, FixedBlockMatches) {
    const Code lit = fixed_literals();
    const Code dist(std::vector<uint8_t>(32, 5));
    // One literal, then length 258 at distance 1: 259 equal bytes.
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    lit.put(w, 'A');
    lit.put(w, 285);
    dist.put(w, 0);
    lit.put(w, 256);
    const std::vector<uint8_t> run = w.finish();
    const Outcome o = run_inflate(run, 259);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.out, std::vector<uint8_t>(259, 'A'));

    struct Bad {
        const char* name;
        size_t length_symbol, distance_symbol;
        InflateFault fault;
    };
    for (const Bad& b : {Bad{"distance before the start", 257, 1, InflateFault::distance_too_far},
                         Bad{"distance symbol 30", 257, 30, InflateFault::bad_symbol},
                         Bad{"length symbol 286", 286, 0, InflateFault::bad_symbol}}) {
        SCOPED_TRACE(b.name);
        BitWriter bw;
        bw.bits(1, 1);
        bw.bits(1, 2);
        lit.put(bw, 'A');
        lit.put(bw, b.length_symbol);
        dist.put(bw, b.distance_symbol);
        lit.put(bw, 256);
        EXPECT_EQ(run_inflate(bw.finish(), 4).fault, b.fault);
    }
}

TEST(Inflate, DynamicBlocksThisInflaterAcceptsOrRefuses) {
    const auto body = [](BitWriter& w, const Code& lit, const std::vector<size_t>& symbols) {
        for (size_t s : symbols) lit.put(w, s);
    };
    std::vector<uint8_t> lit(257, 0), one_distance = {1};
    lit['A'] = 2;
    lit[256] = 2;  // two codes of four: incomplete, accepted
    {
        BitWriter w;
        dynamic_header(w, lit, one_distance);
        body(w, Code(lit), {'A', 'A', 256});
        const Outcome o = run_inflate(w.finish(), 2);
        EXPECT_TRUE(o.ok);
        EXPECT_EQ(o.out, std::vector<uint8_t>(2, 'A'));
    }
    {
        // No distance code at all: refused even though the block holds only literals.
        BitWriter w;
        dynamic_header(w, lit, {0});
        body(w, Code(lit), {'A', 256});
        EXPECT_EQ(run_inflate(w.finish(), 1).fault, InflateFault::empty_distance_code);
    }
    {
        // 288 literal/length and 32 distance lengths: the extra symbols fail only when used.
        std::vector<uint8_t> wide(288, 0);
        wide['A'] = wide[256] = wide[286] = wide[287] = 2;
        for (const bool use_286 : {false, true}) {
            BitWriter w;
            dynamic_header(w, wide, std::vector<uint8_t>(32, 5));
            body(w, Code(wide), use_286 ? std::vector<size_t>{'A', 286, 256} : std::vector<size_t>{'A', 256});
            const Outcome o = run_inflate(w.finish(), 1);
            EXPECT_EQ(o.ok, !use_286);
            EXPECT_EQ(o.fault, use_286 ? InflateFault::bad_symbol : InflateFault::none);
        }
    }
    {
        // A repeat of the previous length before any length was read.
        BitWriter w;
        dynamic_header(w, lit, one_distance, {16});
        w.bits(0, 2);
        EXPECT_EQ(run_inflate(w.finish(), 1).fault, InflateFault::bad_repeat);
    }
    {
        // A repeat that ends the lengths: one that fills them exactly is taken, one that would run
        // past the last distance length fails (cut to fit, each would make a usable code).
        struct Repeat {
            const char* name;
            uint32_t symbol, extra, extra_bits;
            size_t distances;  // lengths of the distance code; the first is 2, the repeat follows
            bool ok;
        };
        for (const Repeat& r : {Repeat{"previous length x3, fits", 16, 0, 2, 4, true},
                                Repeat{"previous length x3, one past", 16, 0, 2, 3, false},
                                Repeat{"previous length x6, three past", 16, 3, 2, 4, false},
                                Repeat{"3 zeros, fits", 17, 0, 3, 4, true},
                                Repeat{"3 zeros, one past", 17, 0, 3, 3, false},
                                Repeat{"11 zeros, fits", 18, 0, 7, 12, true},
                                Repeat{"11 zeros, one past", 18, 0, 7, 11, false}}) {
            SCOPED_TRACE(r.name);
            BitWriter w;
            const Code cl = code_length_header(w, lit.size(), r.distances);
            for (uint8_t l : lit) cl.put(w, l);
            cl.put(w, 2);
            cl.put(w, r.symbol);
            w.bits(r.extra, int(r.extra_bits));
            body(w, Code(lit), {'A', 256});
            const Outcome o = run_inflate(w.finish(), 1);
            EXPECT_EQ(o.ok, r.ok);
            EXPECT_EQ(o.fault, r.ok ? InflateFault::none : InflateFault::bad_repeat);
        }
    }
    {
        // Three codes of one bit: over-subscribed.
        std::vector<uint8_t> over(257, 0);
        over['A'] = over['B'] = over[256] = 1;
        BitWriter w;
        dynamic_header(w, over, one_distance);
        EXPECT_EQ(run_inflate(w.finish(), 1).fault, InflateFault::bad_code);
    }
}

TEST(Inflate, HuffmanTables) {
    DeflateHuffman t;
    const uint8_t zero[4] = {0, 0, 0, 0}, too_long[2] = {16, 1}, lengths[4] = {2, 1, 3, 3};
    EXPECT_FALSE(build_huffman(zero, 4, t));
    EXPECT_FALSE(build_huffman(too_long, 2, t));
    ASSERT_TRUE(build_huffman(lengths, 4, t));
    EXPECT_EQ(t.counts[1], 1);
    EXPECT_EQ(t.counts[3], 2);
    EXPECT_EQ(t.symbols, (std::vector<uint16_t>{1, 0, 2, 3}));
    // Codes 0 (symbol 1), 10 (symbol 0), 110 and 111, high bit first in the stream.
    const uint8_t stream[1] = {0b10111110};  // low bit first: 0, 111, 110, then a lone 1
    DeflateBits bits;
    bits.next = stream;
    bits.end = stream + 1;
    uint16_t s = 0;
    ASSERT_TRUE(decode_symbol(bits, t, s));
    EXPECT_EQ(s, 1);
    ASSERT_TRUE(decode_symbol(bits, t, s));
    EXPECT_EQ(s, 3);
    ASSERT_TRUE(decode_symbol(bits, t, s));
    EXPECT_EQ(s, 2);
    EXPECT_FALSE(decode_symbol(bits, t, s));  // one bit left, and no more input
}
