// The MDEC's decode arithmetic. Every result is fixed bit for bit, so the fast forms are written
// to equal the plain ones exactly rather than approximately:
// - the IDCT is two passes of 8 x 8 dot products with 32-bit wrap-around sums; SSE2 computes each
//   dot product with 16 x 16-bit multiply-adds (whose 32-bit pair sums wrap the same way) and
//   a horizontal add, and skips rows of zeros (a zero input row gives a zero output row);
// - the colour conversion's products exceed 16 bits, so the vector form splits each constant into
//   256 plus a remainder, or divides sums of multiples of 8 by 8 first: both are exact rewrites
//   of the plain arithmetic shifts, and all lanes stay within 16 bits.
// self_test() checks the equality on generated data at start-up; the plain side of that check is
// evaluated by the compiler.
#include "gpu/mdec_core.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

namespace vx_mdec {
namespace {

// The JPEG zig-zag walk, transposed: step k at (row r, column c) maps to c * 8 + r.
struct ZigZag {
    uint8_t v[64];
    constexpr ZigZag() : v() {
        int r = 0, c = 0;
        for (int k = 0; k < 64; ++k) {
            v[k] = uint8_t(c * 8 + r);
            if (((r + c) & 1) == 0) {  // up and right
                if (c == 7) ++r;
                else if (r == 0) ++c;
                else --r, ++c;
            } else {  // down and left
                if (r == 7) ++c;
                else if (c == 0) ++r;
                else ++r, --c;
            }
        }
    }
};
constexpr ZigZag k_zigzag;
static_assert(k_zigzag.v[1] == 8 && k_zigzag.v[2] == 1 && k_zigzag.v[6] == 24 && k_zigzag.v[15] == 40);
static_assert(k_zigzag.v[58] == 47 && k_zigzag.v[59] == 54 && k_zigzag.v[62] == 55 && k_zigzag.v[63] == 63);

constexpr int32_t COEF_MIN = -16384, COEF_MAX = 16383;

constexpr int32_t sext10(uint32_t w) { return int32_t(w << 22) >> 22; }
constexpr int32_t sext9(int32_t x) { return int32_t(uint32_t(x) << 23) >> 23; }
constexpr int32_t clamp(int32_t x, int32_t lo, int32_t hi) { return x < lo ? lo : x > hi ? hi : x; }

// The quantised value's rounding towards zero by 8 (not for v = 0).
constexpr int32_t round_off(int32_t x, int32_t v) { return v > 0 ? x - 8 : v < 0 ? x + 8 : x; }

// Pass 1's and pass 2's roundings of a 32-bit sum.
constexpr int16_t pass1_round(uint32_t s) { return int16_t(int32_t(2u * s + 0x8000u) >> 16); }
constexpr int16_t pass2_round(uint32_t s) { return int16_t(clamp(int32_t((s + 0x4000u) << 8) >> 23, -128, 127)); }

// ---- SSE2 helpers ----

// The lane sums of four 4-lane vectors, as one vector [sum a, sum b, sum c, sum d].
inline __m128i hsum4(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
    const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
    return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// The eight dot products of row x with the table rows t[0..7], 32-bit: lanes 0-3 in lo, 4-7 in hi.
inline void dot8(__m128i x, const __m128i* t, __m128i& lo, __m128i& hi) {
    lo = hsum4(_mm_madd_epi16(x, t[0]), _mm_madd_epi16(x, t[1]), _mm_madd_epi16(x, t[2]), _mm_madd_epi16(x, t[3]));
    hi = hsum4(_mm_madd_epi16(x, t[4]), _mm_madd_epi16(x, t[5]), _mm_madd_epi16(x, t[6]), _mm_madd_epi16(x, t[7]));
}

inline bool all_zero(__m128i x) { return _mm_movemask_epi8(_mm_cmpeq_epi16(x, _mm_setzero_si128())) == 0xFFFF; }

inline void transpose8(__m128i* r) {
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4), r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5), r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6), r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7), r[7] = _mm_unpackhi_epi64(b3, b7);
}

inline __m128i load8(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store8(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// ---- plain forms, which the compiler can evaluate too ----

// Entry (r, c) = 256 * (((c - r) mod 9) - 4).
constexpr void default_table(int16_t out[64]) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) out[r * 8 + c] = int16_t(256 * ((((c - r) % 9 + 9) % 9) - 4));
}

// Passes 1 and 2 evaluated as written: the reference of the vector forms.
constexpr void idct_plain(int16_t blk[64], const int16_t* T) {
    int16_t u[64];
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j) {
            uint32_t s = 0;
            for (int m = 0; m < 8; ++m) s += uint32_t(int32_t(blk[k * 8 + m]) * T[j * 8 + m]);
            u[j * 8 + k] = pass1_round(s);
        }
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            uint32_t s = 0;
            for (int m = 0; m < 8; ++m) s += uint32_t(int32_t(u[j * 8 + m]) * T[i * 8 + m]);
            blk[j * 8 + i] = pass2_round(s);
        }
}

constexpr uint8_t* pixel_plain(uint8_t* out, int y, int cr, int cb, PixelFormat f) {
    const int32_t r = y + ((cr * 359 + 128) >> 8);
    const int32_t g = y + ((((cb * -88) & ~31) + ((cr * -183) & ~7) + 128) >> 8);
    const int32_t b = y + ((cb * 454 + 128) >> 8);
    // Low 9 bits as a signed value (so sums past +-256 wrap), clamped, then made unsigned.
    const uint32_t ur = uint32_t(clamp(sext9(r), -128, 127) ^ 0x80) & 0xFF;
    const uint32_t ug = uint32_t(clamp(sext9(g), -128, 127) ^ 0x80) & 0xFF;
    const uint32_t ub = uint32_t(clamp(sext9(b), -128, 127) ^ 0x80) & 0xFF;
    if (f.depth == DEPTH_15BIT) {
        const auto to5 = [](uint32_t u) { return std::min<uint32_t>((u + 4) >> 3, 31); };
        uint32_t h = to5(ur) | to5(ug) << 5 | to5(ub) << 10;
        if (f.bit15) h ^= 0x8000;
        if (f.is_signed) h ^= 0x4210;
        out[0] = uint8_t(h);
        out[1] = uint8_t(h >> 8);
        return out + 2;
    }
    const uint8_t s = f.is_signed ? 0x80 : 0;
    out[0] = uint8_t(ur ^ s);
    out[1] = uint8_t(ug ^ s);
    out[2] = uint8_t(ub ^ s);
    return out + 3;
}

// ---- the start-up check's inputs and digests ----
//
// The check runs the vector forms on generated inputs and compares with the plain forms. The
// plain forms' results depend on nothing but this file, so the compiler computes them (as one
// digest per part) and start-up runs only the vector side.

// The LCG of the self-test.
struct Lcg {
    uint32_t a;
    constexpr uint32_t next() { return a = a * 1664525u + 1013904223u; }
};

constexpr uint32_t k_idct_seed = 0xC0FFEEu, k_colour_seed = 0xBADC0DEEu;
constexpr int k_idct_blocks = 512, k_dc_only_blocks = 8;
constexpr int k_colour_rounds = 320, k_colour_unsigned_rounds = 256;

// Block n of the IDCT part: the first ones DC-only (the generator steps 64 times unused), the
// rest 64 coefficients from successive steps.
constexpr void idct_test_block(Lcg& g, int n, int16_t blk[64]) {
    if (n < k_dc_only_blocks) {
        for (int i = 0; i < 64; ++i) blk[i] = 0;
        blk[0] = int16_t(100 * n);
        for (int i = 0; i < 64; ++i) g.next();
        return;
    }
    for (int i = 0; i < 64; ++i) blk[i] = int16_t(uint16_t((g.next() >> 16) ^ 0x8000u));
}

// Which blocks of the IDCT part have B[1..63] all zero (and so take the DC-only form): fixed by
// the generator, so the compiler finds them.
struct DcOnlyBlocks {
    bool at[k_idct_blocks];
    constexpr DcOnlyBlocks() : at() {
        Lcg g{k_idct_seed};
        for (int n = 0; n < k_idct_blocks; ++n) {
            int16_t blk[64];
            idct_test_block(g, n, blk);
            bool zero = true;
            for (int i = 1; i < 64; ++i) zero = zero && blk[i] == 0;
            at[n] = zero;
        }
    }
};
constexpr DcOnlyBlocks k_dc_only;

// One round of the colour part: 8 Y, 4 Cr and 4 Cb samples -128..127, 24-bit output, signed
// after the first rounds.
struct ColourRow {
    int16_t y[8], cr[4], cb[4];
    PixelFormat f;
};

constexpr ColourRow colour_test_row(Lcg& g, int round) {
    ColourRow row{};
    row.f = PixelFormat{DEPTH_24BIT, uint8_t(round >= k_colour_unsigned_rounds), 0};
    const auto sample = [&g] { return int16_t(int32_t(g.next() % 255u) - 128); };
    for (auto& v : row.y) v = sample();
    for (auto& v : row.cr) v = sample();
    for (auto& v : row.cb) v = sample();
    return row;
}

// FNV-1a over 64-bit words: a difference anywhere changes it. The words are the samples or bytes
// in little-endian order; at run time (a little-endian host) they are loaded whole.
struct Digest {
    uint64_t h = 0xcbf29ce484222325ull;
    constexpr void add(uint64_t v) { h = (h ^ v) * 0x100000001b3ull; }
    static_assert(std::endian::native == std::endian::little);
    // Four samples per word, in order.
    constexpr void add_samples(const int16_t blk[64]) {
        for (int i = 0; i < 64; i += 4) {
            if (std::is_constant_evaluated()) {
                add(uint64_t(uint16_t(blk[i])) | uint64_t(uint16_t(blk[i + 1])) << 16 |
                    uint64_t(uint16_t(blk[i + 2])) << 32 | uint64_t(uint16_t(blk[i + 3])) << 48);
            } else {
                uint64_t w;
                std::memcpy(&w, blk + i, sizeof w);
                add(w);
            }
        }
    }
    // Eight bytes per word, in order.
    constexpr void add_bytes(const uint8_t bytes[24]) {
        for (int i = 0; i < 24; i += 8) {
            uint64_t w = 0;
            if (std::is_constant_evaluated()) {
                for (int k = 0; k < 8; ++k) w |= uint64_t(bytes[i + k]) << (8 * k);
            } else {
                std::memcpy(&w, bytes + i, sizeof w);
            }
            add(w);
        }
    }
};

struct TestDigests {
    uint64_t idct, colour;
};

constexpr TestDigests plain_digests() {
    TestDigests out{};
    int16_t T[64];
    default_table(T);
    Lcg g{k_idct_seed};
    Digest d;
    for (int n = 0; n < k_idct_blocks; ++n) {
        int16_t blk[64];
        idct_test_block(g, n, blk);
        idct_plain(blk, T);
        d.add_samples(blk);
    }
    out.idct = d.h;
    g.a = k_colour_seed;
    d = Digest{};
    for (int round = 0; round < k_colour_rounds; ++round) {
        const ColourRow row = colour_test_row(g, round);
        uint8_t bytes[24] = {}, *p = bytes;
        for (int j = 0; j < 8; ++j) p = pixel_plain(p, row.y[j], row.cr[j >> 1], row.cb[j >> 1], row.f);
        d.add_bytes(bytes);
    }
    out.colour = d.h;
    return out;
}

constexpr TestDigests k_plain_digests = plain_digests();

}  // namespace

const uint8_t zigzag_to_linear[64] = {
#define Z(i) k_zigzag.v[i]
    Z(0),  Z(1),  Z(2),  Z(3),  Z(4),  Z(5),  Z(6),  Z(7),  Z(8),  Z(9),  Z(10), Z(11), Z(12),
    Z(13), Z(14), Z(15), Z(16), Z(17), Z(18), Z(19), Z(20), Z(21), Z(22), Z(23), Z(24), Z(25),
    Z(26), Z(27), Z(28), Z(29), Z(30), Z(31), Z(32), Z(33), Z(34), Z(35), Z(36), Z(37), Z(38),
    Z(39), Z(40), Z(41), Z(42), Z(43), Z(44), Z(45), Z(46), Z(47), Z(48), Z(49), Z(50), Z(51),
    Z(52), Z(53), Z(54), Z(55), Z(56), Z(57), Z(58), Z(59), Z(60), Z(61), Z(62), Z(63),
#undef Z
};

void default_idct_table(int16_t out[64]) { default_table(out); }

// ---- run-length decoding ----

bool decode_rle(int16_t blk[64], const uint8_t q[64], const int16_t* in, uint32_t* pos, uint32_t n) {
    std::memset(blk, 0, 64 * sizeof(int16_t));
    uint32_t p = *pos;
    // Fill halfwords before the DC word are skipped; input ending on fill takes the last as DC.
    uint32_t w = uint16_t(in[p++]);
    while (w == RLE_END && p < n) w = uint16_t(in[p++]);
    const int32_t scale = int32_t(w >> 10);
    int32_t v = sext10(w);
    int32_t x = q[0] == 0 ? v * 32 : round_off(v * q[0] * 16, v);
    blk[0] = int16_t(clamp(x, COEF_MIN, COEF_MAX));
    bool ac = false;
    for (uint32_t k = 0; p < n && k != 63;) {
        w = uint16_t(in[p++]);
        if (w == RLE_END) break;
        k += (w >> 10) + 1;
        if (k > 63) break;  // a run past the block ends it; the code is consumed, nothing stored
        v = sext10(w);
        const int32_t m = q[k] * scale;
        x = m == 0 ? v * 32 : round_off(((v * m) >> 3) * 16, v);
        x = clamp(x, COEF_MIN, COEF_MAX);
        blk[zigzag_to_linear[k]] = int16_t(x);
        ac |= x != 0;
    }
    *pos = p;
    return !ac;
}

void decode_rle_block(int16_t blk[64], const uint8_t q[64], const int16_t* T, const int16_t* in, uint32_t* pos,
                      uint32_t n, Path path) {
    const bool dc_only = decode_rle(blk, q, in, pos, n);
    if (path == Path::scalar) idct_block_scalar(blk, T);
    else if (dc_only) idct_block_dc_only(blk, T);
    else idct_block_sse2(blk, T);
}

// ---- IDCT ----

void idct_block_scalar(int16_t blk[64], const int16_t* T) { idct_plain(blk, T); }

void idct_block_sse2(int16_t blk[64], const int16_t* T) {
    __m128i t[8], rows[8];
    for (int j = 0; j < 8; ++j) t[j] = load8(T + j * 8);
    // Pass 1: input row k gives column k of U (kept as row k here, transposed below).
    const __m128i round1 = _mm_set1_epi32(0x8000);
    for (int k = 0; k < 8; ++k) {
        const __m128i x = load8(blk + k * 8);
        if (all_zero(x)) {
            rows[k] = _mm_setzero_si128();
            continue;
        }
        __m128i lo, hi;
        dot8(x, t, lo, hi);
        lo = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(lo, 1), round1), 16);
        hi = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(hi, 1), round1), 16);
        rows[k] = _mm_packs_epi32(lo, hi);  // in range: exact
    }
    transpose8(rows);
    // Pass 2: row j of U gives output row j.
    const __m128i round2 = _mm_set1_epi32(0x4000);
    const __m128i lo_clamp = _mm_set1_epi16(-128), hi_clamp = _mm_set1_epi16(127);
    for (int j = 0; j < 8; ++j) {
        if (all_zero(rows[j])) {
            store8(blk + j * 8, _mm_setzero_si128());
            continue;
        }
        __m128i lo, hi;
        dot8(rows[j], t, lo, hi);
        lo = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(lo, round2), 8), 23);
        hi = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(hi, round2), 8), 23);
        store8(blk + j * 8, _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), lo_clamp), hi_clamp));
    }
}

void idct_block_dc_only(int16_t blk[64], const int16_t* T) {
    // Only column 0 of U is non-zero: u_j from B[0] and T[j][0]; output row j is u_j times
    // column 0 of T, rounded as pass 2.
    const int32_t d = blk[0];
    alignas(16) int16_t tcol[8];
    for (int i = 0; i < 8; ++i) tcol[i] = T[i * 8];
    const __m128i col = load8(tcol), zero = _mm_setzero_si128();
    const __m128i col_lo = _mm_unpacklo_epi16(col, zero), col_hi = _mm_unpackhi_epi16(col, zero);
    const __m128i round2 = _mm_set1_epi32(0x4000);
    const __m128i lo_clamp = _mm_set1_epi16(-128), hi_clamp = _mm_set1_epi16(127);
    for (int j = 0; j < 8; ++j) {
        const int16_t u = pass1_round(uint32_t(d * T[j * 8]));
        const __m128i uu = _mm_set1_epi32(uint16_t(u));  // pairs (u, 0): madd gives t * u
        __m128i lo = _mm_madd_epi16(col_lo, uu), hi = _mm_madd_epi16(col_hi, uu);
        lo = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(lo, round2), 8), 23);
        hi = _mm_srai_epi32(_mm_slli_epi32(_mm_add_epi32(hi, round2), 8), 23);
        store8(blk + j * 8, _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), lo_clamp), hi_clamp));
    }
}

// ---- colour ----

uint8_t* emit_rgb_pixel(uint8_t* out, int y, int cr, int cb, PixelFormat f) { return pixel_plain(out, y, cr, cb, f); }

void mdec_encode_row24_sse2(const int16_t* y, const int16_t* cb, const int16_t* cr, uint8_t sign_mask,
                            uint8_t* out) {
    const __m128i yy = load8(y);
    const __m128i cb4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb));
    const __m128i cr4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr));
    const __m128i cbx = _mm_unpacklo_epi16(cb4, cb4), crx = _mm_unpacklo_epi16(cr4, cr4);
    const __m128i r128 = _mm_set1_epi16(128);
    // (cr * 359 + 128) >> 8 = cr + ((cr * 103 + 128) >> 8), and 454 = 256 + 198 likewise.
    const auto scaled = [r128](__m128i c, int16_t rest) {
        return _mm_add_epi16(c, _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(c, _mm_set1_epi16(rest)), r128), 8));
    };
    const __m128i r_off = scaled(crx, 103), b_off = scaled(cbx, 198);
    // Both masked products and 128 are multiples of 8: divide by 8 first, then by 32.
    const __m128i gb = _mm_srai_epi16(_mm_and_si128(_mm_mullo_epi16(cbx, _mm_set1_epi16(-88)), _mm_set1_epi16(~31)), 3);
    const __m128i gr = _mm_srai_epi16(_mm_and_si128(_mm_mullo_epi16(crx, _mm_set1_epi16(-183)), _mm_set1_epi16(~7)), 3);
    const __m128i g_off = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(gb, gr), _mm_set1_epi16(16)), 5);
    const auto wrap9 = [](__m128i x) { return _mm_srai_epi16(_mm_slli_epi16(x, 7), 7); };
    const __m128i r = wrap9(_mm_add_epi16(yy, r_off));
    const __m128i g = wrap9(_mm_add_epi16(yy, g_off));
    const __m128i b = wrap9(_mm_add_epi16(yy, b_off));
    // Saturating packs clamp to -128..127; the XOR makes them unsigned, then applies the sign.
    const __m128i flip = _mm_set1_epi8(char(0x80 ^ sign_mask));
    alignas(16) uint8_t rg[16], bb[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rg), _mm_xor_si128(_mm_packs_epi16(r, g), flip));
    _mm_store_si128(reinterpret_cast<__m128i*>(bb), _mm_xor_si128(_mm_packs_epi16(b, b), flip));
    for (int i = 0; i < 8; ++i) {
        out[3 * i] = rg[i];
        out[3 * i + 1] = rg[8 + i];
        out[3 * i + 2] = bb[i];
    }
}

uint8_t* emit_macroblock(const int16_t (*blocks)[64], uint8_t* out, PixelFormat f, Path path) {
    const int16_t* cr = blocks[0];
    const int16_t* cb = blocks[1];
    const bool vector24 = f.depth == DEPTH_24BIT && path == Path::sse2;
    const uint8_t sign_mask = f.is_signed ? 0x80 : 0;
    for (int i = 0; i < 16; ++i) {
        const int c = (i >> 1) * 8;
        for (int half = 0; half < 2; ++half) {
            // Y1/Y2 above row 8, Y3/Y4 below; left and right halves.
            const int16_t* y = blocks[2 + (i >> 3) * 2 + half] + (i & 7) * 8;
            const int cc = c + half * 4;
            if (vector24) {
                mdec_encode_row24_sse2(y, cb + cc, cr + cc, sign_mask, out);
                out += 24;
            } else {
                for (int j = 0; j < 8; ++j) out = emit_rgb_pixel(out, y[j], cr[cc + (j >> 1)], cb[cc + (j >> 1)], f);
            }
        }
    }
    return out;
}

// ---- start-up check ----

bool self_test(const VectorForms& forms) {
    int16_t T[64];
    default_table(T);
    Lcg g{k_idct_seed};
    Digest d;
    for (int n = 0; n < k_idct_blocks; ++n) {
        alignas(16) int16_t blk[64];
        idct_test_block(g, n, blk);
        (k_dc_only.at[n] ? forms.idct_dc_only : forms.idct)(blk, T);
        d.add_samples(blk);
    }
    if (d.h != k_plain_digests.idct) return false;
    g.a = k_colour_seed;
    d = Digest{};
    for (int round = 0; round < k_colour_rounds; ++round) {
        const ColourRow row = colour_test_row(g, round);
        uint8_t bytes[24];
        forms.row24(row.y, row.cb, row.cr, row.f.is_signed ? 0x80 : 0, bytes);
        d.add_bytes(bytes);
    }
    return d.h == k_plain_digests.colour;
}

bool self_test() { return self_test(VectorForms{idct_block_sse2, idct_block_dc_only, mdec_encode_row24_sse2}); }

}  // namespace vx_mdec
