// The MDEC's arithmetic, bit for bit: run-length decoding of one block with its quantisation, the
// two-pass integer IDCT (SSE2, with the plain scalar evaluation as its reference) and the
// YCbCr-to-RGB conversion of the 15-bit and 24-bit outputs. Everything here works on blocks and
// pixels handed in by the device (gpu/mdec.cpp), which owns the registers, buffers and tables.
#pragma once
#include <cstdint>

namespace vx_mdec {

// Output depths (command word bits 27-28).
enum : uint8_t { DEPTH_4BIT = 0, DEPTH_8BIT = 1, DEPTH_24BIT = 2, DEPTH_15BIT = 3 };

constexpr uint16_t RLE_END = 0xFE00;  // ends a block's AC codes; also fill between blocks

// How one pixel is written: depth and the two output flags of the command word.
struct PixelFormat {
    uint8_t depth;
    uint8_t is_signed;  // bit 26: signed samples
    uint8_t bit15;      // bit 25: 15-bit output sets bit 15
};

// Which forms decode: the vector ones, or the plain scalar ones they must equal.
enum class Path : uint8_t { sse2, scalar };

// Entry k is the linear (transposed) coefficient index of zig-zag step k.
extern const uint8_t zigzag_to_linear[64];

// The IDCT table T as 8 rows of 8 (T[j][m] at j * 8 + m), internal form (the guest's matrix
// transposed and divided by 8).
using IdctTable = int16_t[64];

// The start-up table: entry (r, c) = 256 * (((c - r) mod 9) - 4).
void default_idct_table(int16_t out[64]);

// Decodes one block from in[*pos .. n) into blk (zeroed first) with quantisation table q and
// advances *pos. Requires *pos < n. Returns true when only the DC coefficient is non-zero.
bool decode_rle(int16_t blk[64], const uint8_t q[64], const int16_t* in, uint32_t* pos, uint32_t n);

// decode_rle, then the transform of `path`: blk ends as 64 samples -128..127, index row * 8 + col.
void decode_rle_block(int16_t blk[64], const uint8_t q[64], const int16_t* T, const int16_t* in, uint32_t* pos,
                      uint32_t n, Path path);

// The transform in place: general SSE2, DC-only (B[1..63] must be 0), and the plain reference.
// All three give identical samples for the blocks they accept.
void idct_block_sse2(int16_t blk[64], const int16_t* T);
void idct_block_dc_only(int16_t blk[64], const int16_t* T);
void idct_block_scalar(int16_t blk[64], const int16_t* T);

// One pixel at depth 15 or 24 from samples -128..127; returns the next output position.
uint8_t* emit_rgb_pixel(uint8_t* out, int y, int cr, int cb, PixelFormat f);

// 24-bit conversion of 8 pixels of one row: y[0..7], and the cb/cr samples each pair of pixels
// shares; sign_mask 0x80 for signed output, else 0. Writes 24 bytes, equal to emit_rgb_pixel's.
void mdec_encode_row24_sse2(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t sign_mask,
                            uint8_t* out);

// A colour macroblock from its transformed blocks Cr, Cb, Y1..Y4 (in that order), 256 pixels row
// by row at f.depth (15 or 24 bit). Returns the next output position.
uint8_t* emit_macroblock(const int16_t (*blocks)[64], uint8_t* out, PixelFormat f, Path path);

// The forms the start-up check holds against the plain ones.
struct VectorForms {
    void (*idct)(int16_t blk[64], const int16_t* T);
    void (*idct_dc_only)(int16_t blk[64], const int16_t* T);
    void (*row24)(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t sign_mask, uint8_t* out);
};

// The start-up check that the vector forms equal the plain ones (IDCT with the default table on
// 512 generated blocks, then the 24-bit colour conversion of 320 generated rows). The plain
// results are compiled in as digests of every sample and byte; true when the vector forms'
// digests equal them. The form without arguments checks this file's own vector forms.
bool self_test(const VectorForms& forms);
bool self_test();

}  // namespace vx_mdec
