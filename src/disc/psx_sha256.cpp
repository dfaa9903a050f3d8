// SHA-256 (FIPS 180-4), the runtime's one digest: an incremental context and a one-call form,
// both plain C so that every subsystem can use them. On x86-64 hosts with the SHA extensions the
// blocks are compressed by the processor's SHA-256 instructions (about ten times the plain C
// rounds); start-up fingerprints the game executable and the disc image with it.
#include "disc/psx_sha256.h"

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define VX_SHA256_X86 1
#endif

namespace {

// Both compressors read this table: the plain one by round, the vector one four entries at a time
// from K[4 * g], so the entries must stay contiguous and in round order.
constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie in 1 to 31, since a shift by 32 is undefined; the callers pass constants from 2 to
// 25.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void block(uint32_t st[8], const uint8_t* p) {
    uint32_t w[64];
    // Words are assembled bytewise as big-endian, whatever the host's byte order or the alignment
    // of p: 61 62 63 80 becomes 0x61626380.
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t(p[4 * i]) << 24) | (uint32_t(p[4 * i + 1]) << 16) | (uint32_t(p[4 * i + 2]) << 8) | p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        uint32_t ch = (e & f) ^ (~e & g);
        uint32_t t1 = h + S1 + ch + K[i] + w[i];
        uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = S0 + maj;
        // Each variable takes its neighbour's old value, so the assignments run from h down to a;
        // e must read d before d is overwritten.
        h = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    // The rounds work on copies, so st still holds the incoming state here and the result is added
    // to it.
    st[0] += a; st[1] += b; st[2] += c; st[3] += d; st[4] += e; st[5] += f; st[6] += g; st[7] += h;
}

void blocks_plain(uint32_t st[8], const uint8_t* p, size_t count) {
    for (; count > 0; --count, p += 64) block(st, p);
}

#ifdef VX_SHA256_X86
// The SHA extensions keep the state as two vectors, ABEF and CDGH, and take four message words
// with their round constants per pair of rounds; the message schedule is sha256msg1/msg2 over the
// last four groups of four words.
__attribute__((target("sha,sse4.1,ssse3"))) void blocks_sha_ni(uint32_t st[8], const uint8_t* p, size_t count) {
    // Reverses the bytes inside each 32-bit lane: result byte 0 comes from source byte 3.
    const __m128i big_endian = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&st[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&st[4]));
    // Vector names read from the highest lane to the lowest, so the load of st[0..3] is dcba.
    // These four steps regroup the words into the pairs that the round instruction expects.
    const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; count > 0; --count, p += 64) {
        const __m128i abef_in = abef, cdgh_in = cdgh;
        __m128i w[4];  // groups of four message words; group g lives in w[g % 4]
        for (int g = 0; g < 16; ++g) {
            if (g < 4) {
                w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), big_endian);
            } else {
                // w[g & 3] still holds group g - 4 and is replaced only after use. For g = 5, w4
                // is group 1 in w[1] and w1 is group 4 in w[0].
                const __m128i w4 = w[g & 3], w3 = w[(g + 1) & 3], w2 = w[(g + 2) & 3], w1 = w[(g + 3) & 3];
                // The alignr picks the words seven back from each new one, straddling w2 and w1;
                // msg1 supplies the s0 part and msg2 then adds s1.
                const __m128i sum = _mm_add_epi32(_mm_sha256msg1_epu32(w4, w3), _mm_alignr_epi8(w1, w2, 4));
                w[g & 3] = _mm_sha256msg2_epu32(sum, w1);
            }
            __m128i wk = _mm_add_epi32(w[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&K[4 * g])));
            // Two rounds use the low two lanes of wk and return the new ABEF, while the old ABEF
            // serves as the new CDGH. The variables thus swap roles here, and the second call
            // swaps them back.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            wk = _mm_shuffle_epi32(wk, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
        }
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }
    // Undoes the regrouping, so st leaves in the same a to h order that the plain path uses.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&st[0]), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&st[4]), hgfe);
}

// False when either CPUID leaf is unavailable, which selects the plain path. All three features
// are required because blocks_sha_ni is compiled for them.
bool host_has_sha_ni() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool sha = (b >> 29) & 1;  // CPUID.(EAX=7,ECX=0):EBX.SHA
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool sse41 = (c >> 19) & 1, ssse3 = (c >> 9) & 1;
    return sha && sse41 && ssse3;
}
#endif

using BlocksFn = void (*)(uint32_t st[8], const uint8_t* p, size_t count);

// Compresses `count` consecutive 64-byte blocks into the state.
void blocks(uint32_t st[8], const uint8_t* p, size_t count) {
#ifdef VX_SHA256_X86
    static const BlocksFn fn = host_has_sha_ni() ? blocks_sha_ni : blocks_plain;  // asked once
#else
    static const BlocksFn fn = blocks_plain;
#endif
    if (count > 0) fn(st, p, count);
}

}  // namespace

extern "C" void psx_sha256_init(psx_sha256_ctx* c) {
    static constexpr uint32_t H0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(c->state, H0, sizeof H0);
    c->total = 0;
    c->buffered = 0;
}

// Between calls, buffered stays below 64 and block holds just that tail. Adding 100 bytes
// compresses 64 and keeps 36; adding 50 more takes 28 to fill the block and keeps 22.
extern "C" void psx_sha256_update(psx_sha256_ctx* c, const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (len == 0) return;
    c->total += len;
    if (c->buffered) {
        size_t take = 64 - c->buffered;
        if (take > len) take = len;
        std::memcpy(c->block + c->buffered, p, take);
        c->buffered += take;
        p += take;
        len -= take;
        // A block still short must return here: falling through would set buffered to 0 and lose
        // its bytes.
        if (c->buffered < 64) return;
        blocks(c->state, c->block, 1);
        c->buffered = 0;
    }
    blocks(c->state, p, len / 64);
    p += len / 64 * 64;
    len %= 64;
    std::memcpy(c->block, p, len);
    c->buffered = len;
}

extern "C" void psx_sha256_final(psx_sha256_ctx* c, uint8_t out[32]) {
    uint8_t pad[128] = {};
    // The 0x80 marker and the 8 length bytes need 9 bytes: a tail of 55 just fits one block, while
    // 56 needs a second.
    const size_t n = c->buffered <= 55 ? 64 : 128;
    std::memcpy(pad, c->block, c->buffered);
    pad[c->buffered] = 0x80;
    const uint64_t bits = c->total * 8;
    // The bit count goes big-endian into the last 8 bytes; for a 3-byte message pad[63] is 24 and
    // the other seven are 0.
    for (int i = 0; i < 8; ++i) pad[n - 1 - i] = uint8_t(bits >> (8 * i));
    blocks(c->state, pad, n / 64);
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = uint8_t(c->state[i] >> 24);
        out[4 * i + 1] = uint8_t(c->state[i] >> 16);
        out[4 * i + 2] = uint8_t(c->state[i] >> 8);
        out[4 * i + 3] = uint8_t(c->state[i]);
    }
}

extern "C" void psx_sha256_compute(const void* data, size_t len, uint8_t out[32]) {
    psx_sha256_ctx c;
    psx_sha256_init(&c);
    psx_sha256_update(&c, data, len);
    psx_sha256_final(&c, out);
}
