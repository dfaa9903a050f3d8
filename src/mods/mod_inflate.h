// The DEFLATE decoder of the package installer: raw RFC 1951 streams (no zlib or gzip framing)
// of ZIP entries, decoded into exactly the size the archive declares. It is a plain canonical-
// Huffman decoder (a bit reader, a table builder and a bit-by-bit symbol decoder) rather than a
// fast one: archives are installed rarely, and a short decoder is easy to check.
//
// Malformed input is a refusal, never a read or write out of bounds: the output never grows past
// the expected size, and every input byte is taken only after a bounds test.
//
// Where it differs from zlib's inflate, on purpose: incomplete codes are accepted (zlib refuses
// them), as are dynamic blocks that declare up to 288 literal/length and 32 distance lengths
// (only decoding one of the unused symbols fails); a dynamic block whose distance lengths are all
// zero is refused even when the block uses only literals (zlib accepts it).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace VantrelixV4 {

// The bit reader over the input bytes: bits leave from the bottom of `bit_buffer`.
struct DeflateBits {
    const uint8_t* next = nullptr;  // next unread input byte
    const uint8_t* end = nullptr;   // end of the input
    uint64_t bit_buffer = 0;        // unread bits, the next one lowest
    int bit_count = 0;              // valid bits in bit_buffer; below 8 between two reads
};

// One canonical Huffman code.
struct DeflateHuffman {
    uint16_t counts[16] = {};       // codes of each length; counts[0] is the symbols without a code
    std::vector<uint16_t> symbols;  // used symbols by code length, then by symbol value
};

// Why a stream was refused; the installer only needs the refusal, tests compare the reason.
enum class InflateFault {
    none,
    input_ended,          // a bit or byte was needed past the end of the input
    bad_block_type,       // BTYPE 3
    stored_length,        // a stored block's NLEN is not the complement of LEN
    bad_code,             // code lengths that give no usable code (over-subscribed, above 15, all zero)
    empty_distance_code,  // a dynamic block without a single distance code
    bad_symbol,           // no symbol matches, or a symbol outside its alphabet's range
    bad_repeat,           // a repeat of no previous length, or a run past the declared lengths
    distance_too_far,     // a distance before the start of the output
    too_long,             // the output would pass the expected size
    too_short,            // the final block ended before the expected size
};

// Fills `table` from one code length per symbol (`count` of them). False for a length above 15,
// lengths that are all zero (an empty code) or an over-subscribed set; an incomplete set is
// accepted.
bool build_huffman(const uint8_t* lengths, size_t count, DeflateHuffman& table);

// Decodes one symbol, most significant code bit first. False when the input ends or no code of
// at most 15 bits matches.
bool decode_symbol(DeflateBits& bits, const DeflateHuffman& table, uint16_t& symbol);

// Decodes a raw DEFLATE stream that must expand to exactly `expected` bytes. True with exactly
// that many bytes in `out`; false otherwise, with whatever was decoded so far in `out` and the
// reason in `fault` (when given). Bytes after the final block are ignored.
bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::vector<uint8_t>& out,
                     InflateFault* fault = nullptr);

}  // namespace VantrelixV4
