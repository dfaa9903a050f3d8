// CRC-32 (reflected polynomial 0xEDB88320), the runtime's one checksum routine. Two forms give
// the same register for the same bytes:
//
//   - sliced: eight 256-entry tables, eight bytes per step. The tables are computed by the
//     compiler, so nothing is built at run time and concurrent first callers need no care.
//   - folded: on x86-64 hosts with PCLMULQDQ, 64-byte blocks are folded into four 128-bit lanes
//     by carry-less multiplication, then reduced to 32 bits (Barrett). About ten times the sliced
//     form on whole files; start-up checks the BIOS image with it. What is left after the last
//     16-byte block goes through the tables.
//
// The folding constants are powers of x modulo the CRC polynomial, derived below from the
// polynomial itself rather than copied as magic numbers.
#include "platform/crc32.h"

#include <array>
#include <cassert>

#include "platform/crc32_forms.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define VX_CRC32_CLMUL 1
#endif

namespace {

constexpr uint32_t kPolyReflected = 0xEDB88320u;

using Tables = std::array<std::array<uint32_t, 256>, 8>;

// Slice 0 is the byte table; slice k advances an entry of slice k-1 by one more zero byte.
constexpr Tables make_tables() {
    Tables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t r = n;
        for (int k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? kPolyReflected : 0u);
        t[0][n] = r;
    }
    for (int k = 1; k < 8; ++k)
        for (int n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}

constexpr Tables kTables = make_tables();
static_assert(kTables[0][1] == 0x77073096u && kTables[0][255] == 0x2D02EF8Du, "the zlib byte table");

}  // namespace

namespace vx_crc32 {

uint32_t update_sliced(uint32_t r, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const Tables& t = kTables;
    while (size >= 8) {
        r = t[7][p[0] ^ (r & 0xFF)] ^ t[6][p[1] ^ ((r >> 8) & 0xFF)] ^ t[5][p[2] ^ ((r >> 16) & 0xFF)] ^
            t[4][p[3] ^ (r >> 24)] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        size -= 8;
    }
    while (size--) r = (r >> 8) ^ t[0][(r ^ *p++) & 0xFF];
    return r;
}

}  // namespace vx_crc32

#ifdef VX_CRC32_CLMUL
namespace {

// The normal (unreflected) polynomial with its x^32 term.
constexpr uint64_t kPoly = 0x104C11DB7ull;

constexpr uint64_t reflect(uint64_t v, int bits) {
    uint64_t r = 0;
    for (int i = 0; i < bits; ++i) r |= ((v >> i) & 1) << (bits - 1 - i);
    return r;
}

// x^n mod P, reflected into 32 bits and shifted left by one: the form the folding multiplies by
// in the reflected domain.
constexpr uint64_t fold_constant(int n) {
    uint64_t r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if (r & (1ull << 32)) r ^= kPoly;
    }
    return reflect(r, 32) << 1;
}

// floor(x^64 / P), reflected into 33 bits: the Barrett constant.
constexpr uint64_t barrett_mu() {
    unsigned __int128 a = (unsigned __int128)1 << 64;
    uint64_t q = 0;
    for (int shift = 64 - 32; shift >= 0; --shift) {
        if ((a >> (shift + 32)) & 1) {
            q |= 1ull << shift;
            a ^= (unsigned __int128)kPoly << shift;
        }
    }
    return reflect(q, 33);
}

constexpr uint64_t kFold4Lo = fold_constant(4 * 128 + 32), kFold4Hi = fold_constant(4 * 128 - 32);
constexpr uint64_t kFold1Lo = fold_constant(128 + 32), kFold1Hi = fold_constant(128 - 32);
constexpr uint64_t kFold64 = fold_constant(64);
constexpr uint64_t kMu = barrett_mu(), kPolyR = reflect(kPoly, 33);
static_assert(kPolyR == (uint64_t(kPolyReflected) << 1 | 1), "the reflected polynomial with its x^32 term");

// One 128-bit lane folded forward over `k`'s distance and merged with the next 16 bytes.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i lane, __m128i k, __m128i next) {
    const __m128i lo = _mm_clmulepi64_si128(lane, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Whole 16-byte blocks of at least 64 bytes; returns the register after them.
__attribute__((target("pclmul,sse4.1"))) uint32_t fold_blocks(uint32_t crc, const uint8_t* p, size_t size) {
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(crc)));
    __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
    p += 64;
    size -= 64;
    const __m128i k4 = _mm_set_epi64x(int64_t(kFold4Hi), int64_t(kFold4Lo));
    for (; size >= 64; p += 64, size -= 64) {
        x1 = fold(x1, k4, load(p));
        x2 = fold(x2, k4, load(p + 16));
        x3 = fold(x3, k4, load(p + 32));
        x4 = fold(x4, k4, load(p + 48));
    }
    const __m128i k1 = _mm_set_epi64x(int64_t(kFold1Hi), int64_t(kFold1Lo));
    x1 = fold(fold(fold(x1, k1, x2), k1, x3), k1, x4);
    for (; size >= 16; p += 16, size -= 16) x1 = fold(x1, k1, load(p));

    // 128 bits to 64: the low half folded over 64 bits onto the high half.
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    __m128i x = _mm_xor_si128(_mm_clmulepi64_si128(x1, k1, 0x10), _mm_srli_si128(x1, 8));
    // 64 bits to 32 in front of 64 zero bits.
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), _mm_cvtsi64_si128(int64_t(kFold64)), 0x00),
                      _mm_srli_si128(x, 4));
    // Barrett reduction to the 32-bit remainder.
    const __m128i mu_poly = _mm_set_epi64x(int64_t(kMu), int64_t(kPolyR));
    __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), mu_poly, 0x10), low32);
    t = _mm_clmulepi64_si128(t, mu_poly, 0x00);
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

}  // namespace

namespace vx_crc32 {

bool clmul_available() {
    static const bool available = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        return ((c >> 1) & 1) && ((c >> 19) & 1);  // CPUID.1:ECX.PCLMULQDQ and .SSE4_1
    }();
    return available;
}

uint32_t update_folded(uint32_t r, const void* data, size_t size) {
    assert(clmul_available());
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (size >= 64) {
        const size_t whole = size & ~size_t(15);
        r = fold_blocks(r, p, whole);
        p += whole;
        size -= whole;
    }
    return update_sliced(r, p, size);
}

}  // namespace vx_crc32

#else

namespace vx_crc32 {
bool clmul_available() { return false; }
uint32_t update_folded(uint32_t r, const void* data, size_t size) { return update_sliced(r, data, size); }
}  // namespace vx_crc32

#endif

extern "C" uint32_t crc32_update(uint32_t r, const void* data, size_t size) {
    // Below one 64-byte block the fold has nothing to gain over the tables.
    if (size >= 64 && vx_crc32::clmul_available()) return vx_crc32::update_folded(r, data, size);
    return vx_crc32::update_sliced(r, data, size);
}

extern "C" uint32_t crc32_compute(const void* data, size_t size) {
    return ~crc32_update(0xFFFFFFFFu, data, size);
}
