// DEFLATE decoding in the manner of RFC 1951's own description: blocks are read one after another,
// Huffman codes are rebuilt for every block and symbols are matched one code bit at a time
// against the count table. Every step that can go wrong records its fault and returns false; the
// callers pass the false straight up, so the first fault ends the stream.
#include "mods/mod_inflate.h"

namespace VantrelixV4 {

namespace {

constexpr int kMaxCodeBits = 15;
constexpr size_t kMaxLiteralLengths = 288;  // HLIT + 257 with HLIT at most 31
constexpr size_t kMaxDistanceLengths = 32;  // HDIST + 1 with HDIST at most 31
constexpr size_t kCodeLengthCodes = 19;
constexpr uint16_t kEndOfBlock = 256;
constexpr uint16_t kFirstLength = 257;
constexpr uint16_t kLastLength = 285;
constexpr uint16_t kLastDistance = 29;

// Order in which the code-length code lengths are stored (RFC 1951, 3.2.7).
constexpr uint8_t kOrder[kCodeLengthCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Length symbols 257..285 (RFC 1951, 3.2.5).
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance symbols 0..29.
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Fixed-code lengths (RFC 1951, 3.2.6).
constexpr uint16_t kFixedLiteralBits[4][2] = {{143, 8}, {255, 9}, {279, 7}, {287, 8}};  // last symbol, length
constexpr uint8_t kFixedDistanceBits = 5;

class Inflater {
public:
    Inflater(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out)
        : expected_(expected), out_(out) {
        bits_.next = data;
        bits_.end = data + size;
    }

    bool run() {
        out_.clear();
        out_.reserve(expected_);
        for (bool last = false; !last;) {
            uint32_t final_bit = 0, type = 0;
            if (!take(1, final_bit) || !take(2, type)) return false;
            last = final_bit != 0;
            bool ok = false;
            switch (type) {
                case 0: ok = stored_block(); break;
                case 1: ok = fixed_block(); break;
                case 2: ok = dynamic_block(); break;
                default: ok = fail(InflateFault::bad_block_type); break;
            }
            if (!ok) return false;
        }
        return out_.size() == expected_ || fail(InflateFault::too_short);
    }

    InflateFault fault() const { return fault_; }

private:
    bool fail(InflateFault f) {
        fault_ = f;
        return false;
    }

    // An n-bit value (n up to 16), first stream bit lowest. Whole bytes are appended only as
    // needed, so fewer than 8 bits stay held between two reads.
    bool take(int n, uint32_t& value) {
        while (bits_.bit_count < n) {
            if (bits_.next == bits_.end) return fail(InflateFault::input_ended);
            bits_.bit_buffer |= uint64_t(*bits_.next++) << bits_.bit_count;
            bits_.bit_count += 8;
        }
        value = uint32_t(bits_.bit_buffer & ((uint64_t(1) << n) - 1));
        bits_.bit_buffer >>= n;
        bits_.bit_count -= n;
        return true;
    }

    bool symbol(const DeflateHuffman& table, uint16_t& s) {
        if (decode_symbol(bits_, table, s)) return true;
        return fail(bits_.next == bits_.end && bits_.bit_count == 0 ? InflateFault::input_ended
                                                                    : InflateFault::bad_symbol);
    }

    bool stored_block() {
        // The rest of the current byte is padding.
        bits_.bit_buffer = 0;
        bits_.bit_count = 0;
        uint32_t len = 0, nlen = 0;
        if (!take(16, len) || !take(16, nlen)) return false;
        if (nlen != (~len & 0xFFFFu)) return fail(InflateFault::stored_length);
        if (len > expected_ - out_.size()) return fail(InflateFault::too_long);
        if (size_t(bits_.end - bits_.next) < len) return fail(InflateFault::input_ended);
        out_.insert(out_.end(), bits_.next, bits_.next + len);
        bits_.next += len;
        return true;
    }

    bool fixed_block() {
        uint8_t lengths[kMaxLiteralLengths + kMaxDistanceLengths];
        size_t sym = 0;
        for (const auto& [last, len] : kFixedLiteralBits)
            for (; sym <= last; ++sym) lengths[sym] = uint8_t(len);
        for (size_t d = 0; d < kMaxDistanceLengths; ++d) lengths[kMaxLiteralLengths + d] = kFixedDistanceBits;
        return codes(lengths, kMaxLiteralLengths, kMaxDistanceLengths);
    }

    bool dynamic_block() {
        uint32_t hlit = 0, hdist = 0, hclen = 0;
        if (!take(5, hlit) || !take(5, hdist) || !take(4, hclen)) return false;
        const size_t nlen = hlit + 257, ndist = hdist + 1, ncode = hclen + 4;

        uint8_t code_length_lengths[kCodeLengthCodes] = {};
        for (size_t i = 0; i < ncode; ++i) {
            uint32_t v = 0;
            if (!take(3, v)) return false;
            code_length_lengths[kOrder[i]] = uint8_t(v);
        }
        DeflateHuffman code_lengths;
        if (!build_huffman(code_length_lengths, kCodeLengthCodes, code_lengths)) return fail(InflateFault::bad_code);

        // The literal/length and distance lengths form one sequence: a run may cross from one
        // into the other.
        uint8_t lengths[kMaxLiteralLengths + kMaxDistanceLengths] = {};
        const size_t total = nlen + ndist;
        for (size_t index = 0; index < total;) {
            uint16_t s = 0;
            if (!symbol(code_lengths, s)) return false;
            if (s < 16) {
                lengths[index++] = uint8_t(s);
                continue;
            }
            uint8_t repeated = 0;
            uint32_t run = 0;
            if (s == 16) {
                if (index == 0) return fail(InflateFault::bad_repeat);
                repeated = lengths[index - 1];
                if (!take(2, run)) return false;
                run += 3;
            } else if (s == 17) {
                if (!take(3, run)) return false;
                run += 3;
            } else {
                if (!take(7, run)) return false;
                run += 11;
            }
            if (run > total - index) return fail(InflateFault::bad_repeat);
            while (run--) lengths[index++] = repeated;
        }
        return codes(lengths, nlen, ndist);
    }

    // Builds the block's two codes from `lengths` (nlen literal/length lengths, then ndist
    // distance lengths) and decodes its symbols up to the end of the block.
    bool codes(const uint8_t* lengths, size_t nlen, size_t ndist) {
        DeflateHuffman literals, distances;
        if (!build_huffman(lengths, nlen, literals)) return fail(InflateFault::bad_code);
        if (!build_huffman(lengths + nlen, ndist, distances)) {
            size_t used = 0;
            for (size_t i = 0; i < ndist; ++i) used += lengths[nlen + i] != 0;
            return fail(used == 0 ? InflateFault::empty_distance_code : InflateFault::bad_code);
        }
        for (;;) {
            uint16_t s = 0;
            if (!symbol(literals, s)) return false;
            if (s < kEndOfBlock) {
                if (out_.size() >= expected_) return fail(InflateFault::too_long);
                out_.push_back(uint8_t(s));
                continue;
            }
            if (s == kEndOfBlock) return true;
            if (s > kLastLength) return fail(InflateFault::bad_symbol);
            const size_t li = s - kFirstLength;
            uint32_t extra = 0;
            if (!take(kLengthExtra[li], extra)) return false;
            const size_t length = kLengthBase[li] + extra;
            uint16_t d = 0;
            if (!symbol(distances, d)) return false;
            if (d > kLastDistance) return fail(InflateFault::bad_symbol);
            if (!take(kDistanceExtra[d], extra)) return false;
            const size_t distance = kDistanceBase[d] + extra;
            if (distance > out_.size()) return fail(InflateFault::distance_too_far);
            if (length > expected_ - out_.size()) return fail(InflateFault::too_long);
            // Byte by byte: an overlapping copy repeats the bytes it has just written. The
            // output was reserved to the expected size, so it never moves while it grows.
            for (size_t i = 0; i < length; ++i) out_.push_back(out_[out_.size() - distance]);
        }
    }

    DeflateBits bits_;
    size_t expected_;
    std::vector<uint8_t>& out_;
    InflateFault fault_ = InflateFault::none;
};

}  // namespace

bool build_huffman(const uint8_t* lengths, size_t count, DeflateHuffman& table) {
    for (uint16_t& c : table.counts) c = 0;
    table.symbols.clear();
    for (size_t i = 0; i < count; ++i) {
        if (lengths[i] > kMaxCodeBits) return false;
        ++table.counts[lengths[i]];
    }
    if (table.counts[0] == count) return false;  // an empty code
    int left = 1;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
        left = left * 2 - table.counts[len];
        if (left < 0) return false;  // over-subscribed
    }
    uint16_t offsets[kMaxCodeBits + 2] = {};
    for (int len = 1; len <= kMaxCodeBits; ++len) offsets[len + 1] = uint16_t(offsets[len] + table.counts[len]);
    table.symbols.resize(count - table.counts[0]);
    for (size_t sym = 0; sym < count; ++sym)
        if (lengths[sym] != 0) table.symbols[offsets[lengths[sym]]++] = uint16_t(sym);
    return true;
}

bool decode_symbol(DeflateBits& bits, const DeflateHuffman& table, uint16_t& symbol) {
    int code = 0, first = 0;
    size_t index = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
        if (bits.bit_count == 0) {
            if (bits.next == bits.end) return false;
            bits.bit_buffer = *bits.next++;
            bits.bit_count = 8;
        }
        code |= int(bits.bit_buffer & 1);
        bits.bit_buffer >>= 1;
        --bits.bit_count;
        const int count = table.counts[len];
        if (code - first < count) {
            const size_t at = index + size_t(code - first);
            if (at >= table.symbols.size()) return false;
            symbol = table.symbols[at];
            return true;
        }
        index += size_t(count);
        first = (first + count) << 1;
        code <<= 1;
    }
    return false;
}

bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out,
                     InflateFault* fault) {
    Inflater inflater(data, size, expected, out);
    const bool ok = inflater.run();
    if (fault) *fault = inflater.fault();
    return ok;
}

}  // namespace VantrelixV4
