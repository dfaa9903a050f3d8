// GTE command set on the canonical register words: what gte_execute runs.
// It computes exactly what the reference (gte_commands.cpp) computes, but a command reads the words
// it needs, keeps MAC1-3, IR1-3 and FLAG in host registers and writes back only the registers it
// changes, so nothing is unpacked or repacked. Saturations are selects rather than branches; their
// FLAG bits are batched: a stage ORs together whether each value was clamped and works the bits out
// one by one only when something was, which is rare. The per-command choices (sf shift, lm limit,
// MVMVA operands) are decoded once per command. The stages mirror the reference's helpers so that
// the two read side by side. Some commands have shorter forms besides: the projection when
// nothing saturates (its division one load from a table of each depth's reciprocal), and the
// lighting commands and MVMVA in SSE2 lanes where 32 bits hold their sums; each hands anything
// else to the general form. The depth-cue and vector commands, whose sums always fit 32 bits, run
// in lanes alone. Each function code has a handler of its own that also charges the command's
// latency, so that gte_execute is one jump.
#include <array>
#include <cstring>
// 32-bit lanes where x86-64's SSE2 is there (the scalar forms elsewhere).
#if defined(__SSE2__) && defined(__x86_64__)
#define GTE_LANES 1
#include <emmintrin.h>
#else
#define GTE_LANES 0
#endif

#include "core/cpu_state.h"
#include "core/psx_inline.h"
#include "core/psx_latency.h"
#include "core/vx_assert.h"
#include "gte/gte.h"
#include "gte/gte_ext.h"
#include "gte/gte_state.h"
#include "gte/pgxp.h"

namespace Vantrelix::GTE {
namespace {

using i64 = int64_t;

#define GTE_INLINE inline __attribute__((always_inline))
// Each command is a function of its own (its handler, which it is inlined into), so that a short
// one does not pay for the registers and the frame of the longest (gte_execute only jumps to
// the handler).
#define GTE_COMMAND inline

constexpr uint32_t ir_flag(int i) { return FLAG_IR1 >> (i - 1); }
constexpr uint32_t color_flag(int i) { return FLAG_COLOR_R >> (i - 1); }

// FLAG as a command leaves it: bit 31 set when any of the bits that raise it is.
GTE_INLINE uint32_t finished_flag(uint32_t flag) {
    return flag | ((flag & FLAG_ERROR_MASK) ? uint32_t(FLAG_ERROR) : 0u);
}

// The halves of a word. 16-bit registers are read through them as well, as the reference unpacks
// them, so that a word edited outside the transfers computes what the reference computes.
GTE_INLINE int32_t lo16(uint32_t w) { return int16_t(w); }
GTE_INLINE int32_t hi16(uint32_t w) { return int32_t(w) >> 16; }
GTE_INLINE uint32_t u16(uint32_t w) { return w & 0xFFFF; }

// Half i of a run of words holding 16-bit pairs (low half first): one load from memory.
GTE_INLINE int32_t half_at(const uint32_t* w, int i) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    int16_t v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(w) + 2 * i, sizeof v);
    return v;
#else
    return i & 1 ? hi16(w[i >> 1]) : lo16(w[i >> 1]);
#endif
}

template <class T>
GTE_INLINE T clamp(T v, T lo, T hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// `bit` when v had to be clamped to r.
template <class T>
GTE_INLINE uint32_t flag_if(T v, T r, uint32_t bit) {
    return v != r ? bit : 0u;
}

// Whether a batch of clamps changed anything (the OR of value ^ clamped value over the batch).
GTE_INLINE bool clamped(uint64_t changed) { return __builtin_expect(changed != 0, 0); }

// MAC0's overflow flags for a sum outside the 32-bit range.
GTE_INLINE uint32_t mac0_flags(i64 v) {
    return v > 0x7FFFFFFF ? uint32_t(FLAG_MAC0_POS) : (v < -i64(0x80000000) ? uint32_t(FLAG_MAC0_NEG) : 0u);
}

// A 3x3 matrix of the control file (five words, row by row).
struct Mat {
    int32_t e[9];
};

GTE_INLINE Mat matrix_at(const uint32_t* w) {
    return {{lo16(w[0]), hi16(w[0]), lo16(w[1]), hi16(w[1]), lo16(w[2]), hi16(w[2]), lo16(w[3]), hi16(w[3]),
             lo16(w[4])}};
}

GTE_INLINE i64 row(const Mat& m, int i, i64 x, i64 y, i64 z) {
    return m.e[3 * i] * x + m.e[3 * i + 1] * y + m.e[3 * i + 2] * z;
}

// One command in flight: the register words, what the command word selects, and MAC1-3, IR1-3
// and FLAG as they are being formed.
struct Run {
    uint32_t* d;
    uint32_t* c;
    int sh;          // 12 with sf, else 0
    int32_t lo;      // IR1-3 lower limit: 0 with lm, else -0x8000
    uint32_t flag;
    int32_t mac[4];  // 1..3 used
    int32_t ir[4];   // 1..3 used

    GTE_INLINE Run(uint32_t* d_, uint32_t* c_, uint32_t cmd)
        : d(d_), c(c_), sh(cmd_shift(cmd)), lo(cmd_lm(cmd) ? 0 : -0x8000), flag(0), mac{}, ir{} {}

    GTE_INLINE void load_ir() {
        #pragma GCC unroll 3
        for (int i = 1; i <= 3; ++i) ir[i] = lo16(d[REG_IR0 + i]);
    }
    GTE_INLINE int32_t ir0() const { return lo16(d[REG_IR0]); }
    GTE_INLINE i64 fc(int i) const { return int32_t(c[REG_FC + i - 1]); }

    // IR_i = MAC_i saturated to lo..0x7FFF.
    GTE_INLINE void sat_all() {
        uint32_t changed = 0;
        #pragma GCC unroll 3
        for (int i = 1; i <= 3; ++i) {
            ir[i] = clamp(mac[i], lo, 0x7FFF);
            changed |= uint32_t(ir[i] ^ mac[i]);
        }
        if (clamped(changed))
            for (int i = 1; i <= 3; ++i) flag |= flag_if(mac[i], ir[i], ir_flag(i));
    }

    // MAC_i = m_i moved towards the far colour FC_i by IR0. The step towards FC is saturated to
    // -0x8000..0x7FFF whatever lm says, on its 32-bit value.
    GTE_INLINE void depth_cue(const i64 (&m)[4]) {
        int32_t step[4], t[4];
        uint32_t changed = 0;
        #pragma GCC unroll 3
        for (int i = 1; i <= 3; ++i) {
            step[i] = int32_t(((fc(i) << 12) - m[i]) >> sh);
            t[i] = clamp(step[i], -0x8000, 0x7FFF);
            changed |= uint32_t(step[i] ^ t[i]);
        }
        if (clamped(changed))
            for (int i = 1; i <= 3; ++i) flag |= flag_if(step[i], t[i], ir_flag(i));
        const i64 f = ir0();
        #pragma GCC unroll 3
        for (int i = 1; i <= 3; ++i) mac[i] = int32_t((m[i] + f * t[i]) >> sh);
    }

    GTE_INLINE void color_push() {
        int32_t v[4], b[4];
        uint32_t changed = 0;
        #pragma GCC unroll 3
        for (int i = 1; i <= 3; ++i) {
            v[i] = mac[i] >> 4;
            b[i] = clamp(v[i], 0, 255);
            changed |= uint32_t(v[i] ^ b[i]);
        }
        if (clamped(changed))
            for (int i = 1; i <= 3; ++i) flag |= flag_if(v[i], b[i], color_flag(i));
        d[REG_RGB0] = d[REG_RGB1];
        d[REG_RGB1] = d[REG_RGB2];
        d[REG_RGB2] = uint32_t(b[1]) | (uint32_t(b[2]) << 8) | (uint32_t(b[3]) << 16) | (d[REG_RGBC] & 0xFF000000u);
    }

    // Stores MAC1-3 and IR1-3 with the ORGB view of IR1-3, and FLAG.
    GTE_INLINE void store_vector() {
        #pragma GCC unroll 3
        for (int i = 1; i <= 3; ++i) {
            d[REG_MAC0 + i] = uint32_t(mac[i]);
            d[REG_IR0 + i] = uint32_t(ir[i]);
        }
        d[REG_IRGB] = d[REG_ORGB] = gte_pack_orgb(ir[1], ir[2], ir[3]);
        finish();
    }

    GTE_INLINE void finish() {
        c[REG_FLAG] = finished_flag(flag);
    }

    // ---- Stages shared by the colour commands ----

    GTE_INLINE uint32_t col(int i) const { return (d[REG_RGBC] >> (8 * (i - 1))) & 0xFF; }

    GTE_INLINE void light_transform(int vertex) {
        const uint32_t xy = d[REG_VXY0 + 2 * vertex];
        const i64 x = lo16(xy), y = hi16(xy), z = lo16(d[REG_VZ0 + 2 * vertex]);
        const Mat l = matrix_at(c + REG_LLM);
        #pragma GCC unroll 3
        for (int i = 0; i < 3; ++i) mac[i + 1] = int32_t(row(l, i, x, y, z) >> 12);
        sat_all();
    }

    GTE_INLINE void light_color() {
        const Mat l = matrix_at(c + REG_LCM);
        const i64 x = ir[1], y = ir[2], z = ir[3];
        #pragma GCC unroll 3
        for (int i = 0; i < 3; ++i)
            mac[i + 1] = int32_t(((i64(int32_t(c[REG_BK + i])) << 12) + row(l, i, x, y, z)) >> 12);
        sat_all();
    }

    GTE_INLINE void depth_cue_from_ir() {
        depth_cue({0, i64(ir[1]) << 12, i64(ir[2]) << 12, i64(ir[3]) << 12});
        sat_all();
    }

    GTE_INLINE void color_output() {
        #pragma GCC unroll 3
        for (int i = 1; i <= 3; ++i) mac[i] = int32_t((i64(col(i)) * ir[i]) >> 8);
        sat_all();
        color_push();
    }
};

#if GTE_LANES
// ---- 32-bit lanes ----
// Components 1-3 (X/Y/Z or R/G/B) on lanes 0-2, lane 3 kept 0.

// Rows 1-3 of a matrix of the control file, laid out for pmaddwd against a broadcast (x, y) pair
// and a broadcast (z, 0) pair.
struct LaneMatrix {
    __m128i xy, z;
};

GTE_INLINE LaneMatrix lane_matrix(const uint32_t* w) {
    return {_mm_setr_epi32(int(w[0]), int((w[1] >> 16) | (w[2] << 16)), int(w[3]), 0),
            _mm_setr_epi32(int(u16(w[1])), int(w[2] >> 16), int(u16(w[4])), 0)};
}

// Whether every element of the matrix lies in -0x4000..0x3FFF.
GTE_INLINE bool lane_matrix_small(const uint32_t* w) {
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
    const int over = _mm_movemask_epi8(_mm_add_epi16(m, _mm_set1_epi16(0x4000))) & 0xAAAA;
    return (over | int(uint32_t(lo16(w[4]) + 0x4000) >> 15)) == 0;
}

// The matrix times the vector whose (x, y) pair and (z, 0) pair are given as words.
GTE_INLINE __m128i lane_product(const LaneMatrix& m, uint32_t xy, uint32_t z0) {
    return _mm_add_epi32(_mm_madd_epi16(_mm_set1_epi32(int(xy)), m.xy), _mm_madd_epi16(_mm_set1_epi32(int(z0)), m.z));
}

// The same for a vector of lanes holding 16-bit values.
GTE_INLINE __m128i lane_product(const LaneMatrix& m, __m128i v) {
    const __m128i h = _mm_packs_epi32(v, v);  // 16-bit: v1 v2 v3 0 ...
    return _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi32(h, 0x00), m.xy), _mm_madd_epi16(_mm_shuffle_epi32(h, 0x55), m.z));
}

// FLAG bits `bit`, `bit` >> 1, `bit` >> 2 for the lanes 0-2 where a and b differ.
GTE_INLINE uint32_t lane_flags(__m128i a, __m128i b, uint32_t bit) {
    static constexpr uint8_t k_reversed[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    const int same = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, b)));
    return uint32_t(k_reversed[~same & 7]) * (bit >> 2);
}

// Lanes saturated to -0x8000..0x7FFF.
GTE_INLINE __m128i lane_sat16(__m128i v) {
    const __m128i h = _mm_packs_epi32(v, v);
    return _mm_srai_epi32(_mm_unpacklo_epi16(h, h), 16);
}

// The R, G, B bytes of a colour word on lanes 0-2.
GTE_INLINE __m128i lane_colour(uint32_t rgb) {
    const __m128i z = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(rgb & 0xFFFFFF)), z), z);
}

// Three words of the register file (a translation or colour vector, MAC1-3) on lanes 0-2.
GTE_INLINE __m128i lane_vector(const uint32_t* w) { return _mm_setr_epi32(int(w[0]), int(w[1]), int(w[2]), 0); }

// gte_pack_orgb of IR1-3 on lanes 0-2: each IR >> 7 saturated to 0..31, weighted 1, 32, 1024 and
// summed.
GTE_INLINE uint32_t lane_orgb(__m128i ir) {
    const __m128i q = _mm_packs_epi32(_mm_srai_epi32(ir, 7), _mm_setzero_si128());
    const __m128i b = _mm_min_epi16(_mm_max_epi16(q, _mm_setzero_si128()), _mm_set1_epi16(31));
    const __m128i w = _mm_madd_epi16(b, _mm_setr_epi16(1, 32, 1024, 0, 0, 0, 0, 0));
    return uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(w, _mm_shuffle_epi32(w, 0x55))));
}

// ---- Three vertices across lanes ----
// RTPT puts vertex v on lane v (lane 3 repeats V2, so that it passes every test lane 2 passes;
// RTPS puts V0 on every lane): a matrix row is then two pmaddwd for the three vertices at once,
// each component a vector of its own. (The lighting commands gain little so: their per-vertex
// lanes already hold the three components, and each stage's work is the same either way.)

// V0-V2 as (x, y) pairs and (z, 0) pairs, word by word (each load meets the transfer that stored
// its word); VZ's low halves only, as the reference reads them.
struct VertexLanes {
    __m128i xy, z;
};

GTE_INLINE VertexLanes vertex_lanes(const uint32_t* d) {
    const __m128i xy0 = _mm_cvtsi32_si128(int(d[REG_VXY0])), xy1 = _mm_cvtsi32_si128(int(d[REG_VXY0 + 2]));
    const __m128i xy01 = _mm_unpacklo_epi32(xy0, xy1);
    __m128i z = _mm_setzero_si128();
    z = _mm_insert_epi16(z, int(d[REG_VZ0]), 0);
    z = _mm_insert_epi16(z, int(d[REG_VZ0 + 2]), 2);
    z = _mm_insert_epi16(z, int(d[REG_VZ0 + 4]), 4);
    z = _mm_insert_epi16(z, int(d[REG_VZ0 + 4]), 6);
    return {_mm_unpacklo_epi64(xy01, _mm_shuffle_epi32(_mm_cvtsi32_si128(int(d[REG_VXY0 + 4])), 0)), z};
}

// A matrix of the control file (five words) as rows for VertexLanes: row i's (x, y) pair and its
// z element, each broadcast (a z element's high half meets the vector's 0).
struct RowPairs {
    __m128i xy[3], z[3];
};

GTE_INLINE RowPairs row_pairs(const uint32_t* w) {
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));  // M11 .. M32
    return {{_mm_shuffle_epi32(m, 0x00), _mm_shuffle_epi32(_mm_srli_si128(m, 6), 0x00), _mm_shuffle_epi32(m, 0xFF)},
            {_mm_shuffle_epi32(m, 0x55), _mm_shuffle_epi32(_mm_srli_si128(m, 10), 0x00),
             _mm_shuffle_epi32(_mm_cvtsi32_si128(int(w[4])), 0x00)}};
}

// `base` plus row i of the matrix times each lane's vector, modulo 2^32.
GTE_INLINE __m128i row_sum(__m128i base, const RowPairs& m, int i, const VertexLanes& v) {
    return _mm_add_epi32(_mm_add_epi32(base, _mm_madd_epi16(v.xy, m.xy[i])), _mm_madd_epi16(v.z, m.z[i]));
}

// Lane I of v in every lane.
template <int I>
GTE_INLINE __m128i lane_broadcast(__m128i v) {
    return _mm_shuffle_epi32(v, I * 0x55);
}

#endif

// ---- Perspective transformation ----

// What a projected vertex adds to the SZ and SXY FIFOs, and its division factor.
struct Projected {
    uint32_t sz3, sxy, n;
};

// One vertex of RTPS/RTPT. With Hooks the extension hooks are called as the reference calls them;
// without, none of them could change anything (g_gte_ext_projection and g_pgxp_active are 0).
template <bool Hooks>
GTE_INLINE Projected rtp_vertex(Run& r, int vertex, const Mat& rt) {
    const uint32_t* const d = r.d;
    const uint32_t* const c = r.c;
    const uint32_t xy = d[REG_VXY0 + 2 * vertex];
    const i64 x = lo16(xy), y = hi16(xy), z = lo16(d[REG_VZ0 + 2 * vertex]);
    i64 sum[3];
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        sum[i] = (i64(int32_t(c[REG_TR + i])) << 12) + row(rt, i, x, y, z);
        r.mac[i + 1] = int32_t(sum[i] >> r.sh);
    }
    r.ir[1] = clamp(r.mac[1], r.lo, 0x7FFF);
    r.ir[2] = clamp(r.mac[2], r.lo, 0x7FFF);
    r.ir[3] = clamp(r.mac[3], r.lo, 0x7FFF);  // with no flag: IR3's follows the depth, not MAC3

    // Depth always uses the 12-bit shift.
    const i64 depth = sum[2] >> 12;
    const i64 sz3 = clamp<i64>(depth, 0, 0xFFFF);
    const uint32_t n = gte_divide_fast(u16(c[REG_H]), uint32_t(sz3), r.flag);

    i64 px = i64(r.ir[1]) * n;
    if (Hooks) px = gte_ext_project_x(px, uint32_t(sz3));
    const i64 sx = i64(int32_t(c[REG_OFX])) + px;
    const i64 sy = i64(int32_t(c[REG_OFY])) + i64(r.ir[2]) * n;
    const i64 x2 = clamp<i64>(sx >> 16, -0x400, 0x3FF);
    const i64 y2 = clamp<i64>(sy >> 16, -0x400, 0x3FF);
    const uint64_t changed = uint64_t(r.ir[1] ^ r.mac[1]) | uint64_t(r.ir[2] ^ r.mac[2]) |
                             uint64_t((depth + 0x8000) >> 16) | uint64_t(sz3 ^ depth) |
                             uint64_t(x2 ^ (sx >> 16)) | uint64_t(y2 ^ (sy >> 16));
    if (clamped(changed)) {
        r.flag |= flag_if(r.mac[1], r.ir[1], ir_flag(1)) | flag_if(r.mac[2], r.ir[2], ir_flag(2)) |
                  flag_if(depth, clamp<i64>(depth, -0x8000, 0x7FFF), ir_flag(3)) |
                  flag_if(depth, sz3, FLAG_SZ_OTZ) | flag_if(sx >> 16, x2, FLAG_SX2) | flag_if(sy >> 16, y2, FLAG_SY2);
    }
    const uint32_t sxy = (uint32_t(x2) & 0xFFFF) | (uint32_t(y2) << 16);
    if (Hooks) gte_ext_vertex_projected(sx, sy, uint32_t(sz3), sxy);
    return {uint32_t(sz3), sxy, n};
}

// MAC0 and IR0, the depth cue of the last vertex. An overflowing MAC0 also lies outside IR0's
// range, on the same side, so IR0's clamp covers both flags.
GTE_INLINE void rtp_depth_cue(Run& r, uint32_t n) {
    const i64 m0 = i64(lo16(r.c[REG_DQA])) * n + int32_t(r.c[REG_DQB]);
    const i64 ir0 = clamp<i64>(m0 >> 12, 0, 0x1000);
    if (clamped(uint64_t(ir0 ^ (m0 >> 12)))) r.flag |= FLAG_IR0 | mac0_flags(m0);
    r.d[REG_MAC0] = uint32_t(m0);
    r.d[REG_IR0] = uint32_t(ir0);
}

GTE_INLINE bool projection_hooks_on() { return (g_gte_ext_projection | uint32_t(g_pgxp_active)) != 0; }

// ---- The reciprocal of each depth ----
// The perspective division's reciprocal for every SZ3 below 0x8000, scaled by its normalising
// shift (r << k): 128 KiB that the usual projection reads once per vertex in place of the
// Newton-Raphson chain, the longest part of a projection's latency. The scaled reciprocal fits 32
// bits but for SZ3 = 1 (and 0, normalised alike), where it is 2^32: stored as 2^32 - 1, it still
// gives the quotient for the only H below 2 * SZ3 there, 0 and 1.
constexpr std::array<uint32_t, 0x8000> make_depth_reciprocals() {
    std::array<uint32_t, 0x8000> t{};
    for (uint32_t sz3 = 0; sz3 < t.size(); ++sz3) {
        const Reciprocal rc = gte_reciprocal_of(sz3);
        const uint64_t scaled = uint64_t(rc.r) << rc.k;
        t[sz3] = uint32_t(scaled > 0xFFFFFFFFu ? 0xFFFFFFFFu : scaled);
    }
    return t;
}
alignas(64) constexpr std::array<uint32_t, 0x8000> k_depth_reciprocals = make_depth_reciprocals();

// The division's quotient (before the cap at 0x1FFFF) for H < 2 * SZ3, SZ3 < 0x8000.
GTE_INLINE uint64_t quotient_by_depth(uint32_t h, uint32_t sz3) {
    VX_HOT_ASSERT(sz3 < k_depth_reciprocals.size());
    return (uint64_t(h) * k_depth_reciprocals[sz3] + 0x8000) >> 16;
}

// ---- The plain projection ----
// The usual projection: no hook, every IR1-2 inside its range, the depth inside 0..0x7FFF (so SZ3
// equals it, and with sf IR3 and MAC3 too, and no flag is due), no division overflow and every
// screen coordinate inside -0x400..0x3FF. Then no FLAG bit but IR0's and MAC0's can be set, and a
// vertex is the sums, one division and two products. Each range test is one sum ORed into an
// accumulator whose high bits must stay clear, so a vertex costs no branch; one test at the end
// sends anything else, before a register is written, to the general form above. Sf and Lm are
// the command's sf and lm bits: without sf MAC1-3 are the sums themselves and IR3 is MAC3 capped
// at 0x7FFF.

// The command's constants, decoded once for its vertices.
template <bool Sf, bool Lm>
struct PlainSetup {
    static constexpr int sh = Sf ? 12 : 0;
    static constexpr i64 ir_bias = Lm ? 0 : i64(0x8000) << sh;  // IR1-2 range << sh moved to 0..
    static constexpr int ir_bits = (Lm ? 15 : 16) + sh;          // and its width
    const uint32_t* rt;
    i64 tr[3];        // TR << 12
    i64 ofx, ofy;     // OFX, OFY biased by 0x400 << 16: a coordinate in range is 0..0x7FF after >> 16
    int64_t h;
};

template <bool Sf, bool Lm>
GTE_INLINE PlainSetup<Sf, Lm> plain_setup(const uint32_t* c) {
    PlainSetup<Sf, Lm> k;
    k.rt = c + REG_RT;
    for (int i = 0; i < 3; ++i) k.tr[i] = i64(int32_t(c[REG_TR + i])) << 12;
    k.ofx = i64(int32_t(c[REG_OFX])) + (i64(0x400) << 16);
    k.ofy = i64(int32_t(c[REG_OFY])) + (i64(0x400) << 16);
    k.h = u16(c[REG_H]);
    return k;
}

// The range tests of the vertices so far: `ir` must stay below 2^ir_bits, `wide` below 2^27 and
// `screen` below 2^11, each as unsigned.
struct PlainChecks {
    uint64_t ir = 0, wide = 0, screen = 0;  // screen: the biased coordinates, below 0x800
    GTE_INLINE bool pass(int ir_bits) const { return ((ir >> ir_bits) | (wide >> 27) | (screen >> 11)) == 0; }
};

// A vertex's MAC1-3 (MAC1-2 = IR1-2 when plain) and its depth (which the depth sum's test keeps
// to 0..0x7FFF when plain).
struct PlainSums {
    int32_t mac1, mac2, mac3;
    i64 depth;
};

// The depth heads the division, the longest chain of a vertex: it is formed in scalar registers
// in every form, with the fewest steps from the vertex's words. Returns its sum.
template <bool Sf, bool Lm>
GTE_INLINE i64 plain_depth_sum(const uint32_t* d, int vertex, const PlainSetup<Sf, Lm>& k, PlainChecks& chk) {
    const uint32_t xy = d[REG_VXY0 + 2 * vertex];
    const i64 x = lo16(xy), y = hi16(xy), z = lo16(d[REG_VZ0 + 2 * vertex]);
    const i64 s2 = k.tr[2] + i64(half_at(k.rt, 6)) * x + i64(half_at(k.rt, 7)) * y + i64(half_at(k.rt, 8)) * z;
    chk.wide |= uint64_t(s2);  // the depth in 0..0x7FFF
    return s2;
}

template <bool Sf, bool Lm>
GTE_INLINE PlainSums plain_sums(const uint32_t* d, int vertex, const PlainSetup<Sf, Lm>& k, PlainChecks& chk) {
    const uint32_t xy = d[REG_VXY0 + 2 * vertex];
    const i64 x = lo16(xy), y = hi16(xy), z = lo16(d[REG_VZ0 + 2 * vertex]);
    auto m = [&](int i) -> i64 { return half_at(k.rt, i); };
    const i64 s0 = k.tr[0] + m(0) * x + m(1) * y + m(2) * z;
    const i64 s1 = k.tr[1] + m(3) * x + m(4) * y + m(5) * z;
    // MAC1-2 = IR1-2 when the sums lie in (IR range) << sh.
    chk.ir |= uint64_t(s0 + k.ir_bias) | uint64_t(s1 + k.ir_bias);
    const i64 s2 = plain_depth_sum(d, vertex, k, chk);
    return {int32_t(s0 >> k.sh), int32_t(s1 >> k.sh), int32_t(s2 >> k.sh), s2 >> 12};
}

// The lanes (below) hold the rows' sums modulo 2^32. While TR's elements lie in
// -0x20000..0x1FFFF, a sum and its biased test value stay within +-(2^32 - 2^28) (the products
// reach 3 * 2^30 at most), so a test passes on the wrapped lane only when it passes on the true
// sum, and the lane then is the sum. Whether TR lies in that range:
GTE_INLINE bool translation_in_lane_range(const uint32_t* c) {
    uint32_t wide = 0;
    for (int i = 0; i < 3; ++i) wide |= (c[REG_TR + i] + 0x20000u) >> 18;
    return wide == 0;
}

struct PlainVertex {
    int32_t ir1, ir2;  // = MAC1, MAC2
    int32_t mac3;      // = SZ3 with sf
    uint32_t sz3;
    uint32_t sxy, n;
};

template <bool Sf, bool Lm>
GTE_INLINE PlainVertex plain_project(const PlainSums& s, const PlainSetup<Sf, Lm>& k, PlainChecks& chk) {
    // No overflow while H < 2 * SZ3: the difference stays small and non-negative.
    chk.wide |= uint64_t(2 * s.depth - 1 - k.h);

    // The division without its overflow select. The depth is masked so that the divisor stays in
    // range whatever it is (a depth outside the range is discarded).
    const uint32_t sz3 = uint32_t(s.depth) & 0x7FFF;
    const uint64_t q = quotient_by_depth(uint32_t(k.h), sz3);
    const uint32_t n = uint32_t(q > 0x1FFFF ? 0x1FFFF : q);

    const i64 x = (k.ofx + i64(s.mac1) * n) >> 16, y = (k.ofy + i64(s.mac2) * n) >> 16;
    chk.screen |= uint64_t(x) | uint64_t(y);
    const uint32_t x2 = uint32_t(x) - 0x400, y2 = uint32_t(y) - 0x400;
    return {s.mac1, s.mac2, s.mac3, sz3, (x2 & 0xFFFF) | (y2 << 16), n};
}

// The vertices of RTPS (1) or RTPT (3) when plain, else false; the sums in scalar registers.
template <int Count, bool Sf, bool Lm>
GTE_INLINE bool plain_vertices(const uint32_t* d, const uint32_t* c, PlainVertex (&p)[Count]) {
    const PlainSetup<Sf, Lm> k = plain_setup<Sf, Lm>(c);
    PlainChecks chk;
#pragma GCC unroll 3
    for (int v = 0; v < Count; ++v) p[v] = plain_project(plain_sums(d, v, k, chk), k, chk);
    return chk.pass(k.ir_bits);
}

// MAC0 and IR0 of the plain projection, without a branch: they vary from vertex to vertex.
// Returns the command's finished FLAG: IR0's bit and MAC0's, which raise bit 31 too.
GTE_INLINE uint32_t plain_depth_cue(uint32_t* d, const uint32_t* c, uint32_t n) {
    const i64 m0 = i64(lo16(c[REG_DQA])) * n + int32_t(c[REG_DQB]);
    const i64 q = m0 >> 12;
    const i64 ir0 = clamp<i64>(q, 0, 0x1000);
    d[REG_MAC0] = uint32_t(m0);
    d[REG_IR0] = uint32_t(ir0);
    // 0 inside MAC0's 32-bit range, positive above it, negative below.
    const i64 beyond = (m0 + (i64(1) << 31)) >> 32;
    constexpr uint32_t mac0_bits = FLAG_MAC0_POS | FLAG_MAC0_NEG;
    static_assert((FLAG_ERROR_MASK & FLAG_IR0) == 0 && (FLAG_ERROR_MASK & mac0_bits) == mac0_bits);
    return (ir0 != q ? uint32_t(FLAG_IR0) : 0u) | (beyond > 0 ? uint32_t(FLAG_MAC0_POS | FLAG_ERROR) : 0u) |
           (beyond < 0 ? uint32_t(FLAG_MAC0_NEG | FLAG_ERROR) : 0u);
}

// gte_pack_orgb, in lanes where there are.
GTE_INLINE uint32_t pack_orgb(int32_t ir1, int32_t ir2, int32_t ir3) {
#if GTE_LANES
    return lane_orgb(_mm_setr_epi32(ir1, ir2, ir3, 0));
#else
    return gte_pack_orgb(ir1, ir2, ir3);
#endif
}

// MAC1-3, IR1-3 and their ORGB view, FLAG. IR3 is MAC3 (0 or more here) capped at 0x7FFF: with sf,
// the depth itself.
template <bool Sf>
GTE_INLINE void plain_store_vector(uint32_t* d, uint32_t* c, const PlainVertex& v, uint32_t flag) {
    const int32_t ir3 = Sf ? v.mac3 : (v.mac3 > 0x7FFF ? 0x7FFF : v.mac3);
    d[REG_MAC1] = d[REG_IR1] = uint32_t(v.ir1);
    d[REG_MAC2] = d[REG_IR2] = uint32_t(v.ir2);
    d[REG_MAC3] = uint32_t(v.mac3);
    d[REG_IR3] = uint32_t(ir3);
    d[REG_IRGB] = d[REG_ORGB] = pack_orgb(v.ir1, v.ir2, ir3);
    c[REG_FLAG] = finished_flag(flag);
}

// RTPS/RTPT in the plain case with the sums in scalar registers (where TR lies beyond the lanes'
// range); false (nothing written) when the command is not plain.
template <bool Sf, bool Lm>
GTE_INLINE bool rtps_plain_scalar(uint32_t* d, uint32_t* c, uint32_t) {
    PlainVertex p[1];
    if (__builtin_expect(!plain_vertices<1, Sf, Lm>(d, c, p), 0)) return false;
    d[REG_SZ0] = u16(d[REG_SZ1]);
    d[REG_SZ1] = u16(d[REG_SZ2]);
    d[REG_SZ2] = u16(d[REG_SZ3]);
    d[REG_SZ3] = p[0].sz3;
    d[REG_SXY0] = d[REG_SXY1];
    d[REG_SXY1] = d[REG_SXY2];
    d[REG_SXY2] = d[REG_SXYP] = p[0].sxy;
    plain_store_vector<Sf>(d, c, p[0], plain_depth_cue(d, c, p[0].n));
    return true;
}

template <bool Sf, bool Lm>
GTE_INLINE bool rtpt_plain_scalar(uint32_t* d, uint32_t* c, uint32_t) {
    PlainVertex p[3];
    if (__builtin_expect(!plain_vertices<3, Sf, Lm>(d, c, p), 0)) return false;
    d[REG_SZ0] = u16(d[REG_SZ3]);
    d[REG_SZ1] = p[0].sz3;
    d[REG_SZ2] = p[1].sz3;
    d[REG_SZ3] = p[2].sz3;
    d[REG_SXY0] = p[0].sxy;
    d[REG_SXY1] = p[1].sxy;
    d[REG_SXY2] = d[REG_SXYP] = p[2].sxy;
    plain_store_vector<Sf>(d, c, p[2], plain_depth_cue(d, c, p[2].n));
    return true;
}

#if GTE_LANES
// ---- RTPS and RTPT across lanes ----
// The rotation's rows as VertexLanes sums, kept modulo 2^32: exact while TR lies in the lanes'
// range (translation_in_lane_range), which their tests check as well. The divisions are table loads
// in scalar registers; the screen sums IR * n + OF, which need 33 bits, are pmuludq on IR biased
// to 0..0xFFFF in 64-bit lanes, each vertex's X and Y in one register.

// A vertex's broadcast division factor, 64-bit lanes (n, n).
GTE_INLINE __m128i lane_factor(uint32_t n) {
    return _mm_shuffle_epi32(_mm_cvtsi32_si128(int(n)), _MM_SHUFFLE(1, 0, 1, 0));
}

// The division factor of depth sz3 (0..0x7FFF) and H: quotient_by_depth capped at 0x1FFFF.
GTE_INLINE uint32_t plain_factor(uint32_t h, uint32_t sz3) {
    const uint64_t q = quotient_by_depth(h, sz3);
    return uint32_t(q > 0x1FFFF ? 0x1FFFF : q);
}

// The vertices of RTPS (Count 1: V0 on every lane) or RTPT (3) in the plain case; false (nothing
// written) when the command is not plain or TR lies beyond the lanes' bound.
template <int Count, bool Sf, bool Lm>
GTE_INLINE bool rtp_plain_lanes(uint32_t* d, uint32_t* c, uint32_t) {
    static_assert(Count == 1 || Count == 3);
    using K = PlainSetup<Sf, Lm>;
    constexpr int32_t ir_offset = Lm ? 0 : 0x8000;  // IR1-2 + this lies in 0..0xFFFF when plain
    constexpr int last = Count - 1;                  // the lane of the vertex whose MAC/IR remain

    const VertexLanes v0 = {_mm_set1_epi32(int(d[REG_VXY0])), _mm_set1_epi32(int(u16(d[REG_VZ0])))};
    const VertexLanes v = Count == 3 ? vertex_lanes(d) : v0;
    const RowPairs rt = row_pairs(c + REG_RT);

    // TR << 12 (lane 3 repeats TRZ), rows 1-2 biased for the IR test.
    const __m128i tr =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + REG_TR)), _MM_SHUFFLE(2, 2, 1, 0));
    const __m128i tr_wide = _mm_srli_epi32(_mm_add_epi32(tr, _mm_set1_epi32(0x20000)), 18);
    const __m128i bias = _mm_setr_epi32(int32_t(K::ir_bias), int32_t(K::ir_bias), 0, 0);
    const __m128i trb = _mm_add_epi32(_mm_slli_epi32(tr, 12), bias);
    const __m128i s1 = row_sum(lane_broadcast<0>(trb), rt, 0, v);
    const __m128i s2 = row_sum(lane_broadcast<1>(trb), rt, 1, v);
    const __m128i s3 = row_sum(lane_broadcast<2>(trb), rt, 2, v);

    // The depths (masked so that a table index stays in range whatever the sum) and their tests:
    // the sum in 0..0x7FFF << 12, and no division overflow (2 * SZ3 - 1 - H not negative).
    const uint32_t h = u16(c[REG_H]);
    const __m128i depth = _mm_and_si128(_mm_srli_epi32(s3, 12), _mm_set1_epi32(0x7FFF));
    const __m128i wide = _mm_or_si128(s3, _mm_sub_epi32(_mm_add_epi32(depth, depth), _mm_set1_epi32(int(h + 1))));
    const uint32_t n0 = plain_factor(h, uint32_t(_mm_extract_epi16(depth, 0)));
    const uint32_t n1 = Count == 3 ? plain_factor(h, uint32_t(_mm_extract_epi16(depth, 2))) : 0;
    const uint32_t n2 = Count == 3 ? plain_factor(h, uint32_t(_mm_extract_epi16(depth, 4))) : 0;

    // IR1-2 + ir_offset, and the products (IR + ir_offset) * n - ir_offset * n + OF biased by
    // 0x400 << 16: a coordinate in range is 0..0x7FF after >> 16.
    const __m128i u1 = _mm_srli_epi32(s1, K::sh), u2 = _mm_srli_epi32(s2, K::sh);
    const __m128i lo = _mm_unpacklo_epi32(u1, u2), hi = _mm_unpackhi_epi32(u1, u2);  // (IR1, IR2) of V0, V1 | V2
    constexpr i64 screen_bias = i64(0x400) << 16;
    const __m128i of = _mm_set_epi64x(i64(int32_t(c[REG_OFY])) + screen_bias, i64(int32_t(c[REG_OFX])) + screen_bias);
    auto screen = [&](__m128i ir, uint32_t n) {
        const __m128i f = lane_factor(n);
        __m128i p = _mm_mul_epu32(ir, f);
        if (ir_offset) p = _mm_sub_epi64(p, _mm_slli_epi64(f, 15));
        static_assert(ir_offset == 0 || ir_offset == 1 << 15);
        return _mm_add_epi64(p, of);
    };
    const __m128i t0 = screen(_mm_shuffle_epi32(lo, _MM_SHUFFLE(1, 1, 0, 0)), n0);
    const __m128i t1 = Count == 3 ? screen(_mm_shuffle_epi32(lo, _MM_SHUFFLE(3, 3, 2, 2)), n1) : t0;
    const __m128i t2 = Count == 3 ? screen(_mm_shuffle_epi32(hi, _MM_SHUFFLE(1, 1, 0, 0)), n2) : t0;

    const __m128i bad = _mm_or_si128(
        _mm_or_si128(_mm_srli_epi32(_mm_or_si128(s1, s2), K::ir_bits), _mm_srli_epi32(wide, 27)),
        _mm_or_si128(tr_wide, _mm_srli_epi64(_mm_or_si128(_mm_or_si128(t0, t1), t2), 27)));
    // (Where TR lies beyond the lanes' bound the sums may still be plain: callers ask the scalar form.)
    if (__builtin_expect(_mm_movemask_epi8(_mm_cmpeq_epi32(bad, _mm_setzero_si128())) != 0xFFFF, 0)) return false;

    // The vertices' SXY words: the coordinates' low words (below 0x800 here) packed to halves,
    // unbiased; V2's repeated in lane 3 (SXYP).
    const __m128 x0 = _mm_castsi128_ps(_mm_srli_epi64(t0, 16)), x1 = _mm_castsi128_ps(_mm_srli_epi64(t1, 16));
    const __m128i xy01s = _mm_castps_si128(_mm_shuffle_ps(x0, x1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i xy22s = _mm_shuffle_epi32(_mm_srli_epi64(t2, 16), _MM_SHUFFLE(2, 0, 2, 0));
    const __m128i sxy = _mm_sub_epi16(_mm_packs_epi32(xy01s, xy22s), _mm_set1_epi16(0x400));

    // MAC1-3 of the last vertex (MAC1-2 = IR1-2); IR3 is MAC3 capped at 0x7FFF (with sf, the
    // depth itself).
    const __m128i mac3 = Sf ? depth : s3;
    const __m128i last_xy = last == 0 ? lo : hi;  // its (IR1, IR2) in lanes 0-1
    const __m128i mac = _mm_sub_epi32(_mm_unpacklo_epi64(last_xy, _mm_shuffle_epi32(mac3, last * 0x55)),
                                      _mm_setr_epi32(ir_offset, ir_offset, 0, 0));
    const __m128i ir = Sf ? mac : lane_sat16(mac);

    static_assert(REG_MAC3 + 1 == REG_IRGB && REG_IR3 + 1 == REG_SXY0 && REG_SZ0 + 3 == REG_SZ3);
    // Four words from MAC1 and from IR1: IRGB and SXY0 are written after them.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + REG_MAC1), mac);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + REG_IR1), ir);
    if (Count == 3) {
        const uint32_t sz3 = u16(d[REG_SZ3]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + REG_SXY0), sxy);
        const __m128i sz = _mm_or_si128(_mm_slli_si128(depth, 4), _mm_cvtsi32_si128(int(sz3)));  // SZ3 then V0-V2's
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + REG_SZ0), sz);
    } else {
        d[REG_SZ0] = u16(d[REG_SZ1]);
        d[REG_SZ1] = u16(d[REG_SZ2]);
        d[REG_SZ2] = u16(d[REG_SZ3]);
        d[REG_SZ3] = uint32_t(_mm_cvtsi128_si32(depth));
        d[REG_SXY0] = d[REG_SXY1];
        d[REG_SXY1] = d[REG_SXY2];
        d[REG_SXY2] = d[REG_SXYP] = uint32_t(_mm_cvtsi128_si32(sxy));
    }
    d[REG_IRGB] = d[REG_ORGB] = lane_orgb(ir);
    c[REG_FLAG] = plain_depth_cue(d, c, Count == 3 ? n2 : n0);
    return true;
}
#endif

template <bool Sf, bool Lm>
__attribute__((noinline, cold)) bool rtps_plain_wide(uint32_t* d, uint32_t* c, uint32_t cmd) {
    return rtps_plain_scalar<Sf, Lm>(d, c, cmd);
}
template <bool Sf, bool Lm>
__attribute__((noinline, cold)) bool rtpt_plain_wide(uint32_t* d, uint32_t* c, uint32_t cmd) {
    return rtpt_plain_scalar<Sf, Lm>(d, c, cmd);
}

// The plain form of RTPS (Count 1) or RTPT (3) for the command's sf and lm: in lanes where TR
// lies in their range, else in scalar registers.
template <int Count, bool Sf, bool Lm>
GTE_COMMAND bool rtp_plain(uint32_t* d, uint32_t* c, uint32_t cmd) {
#if GTE_LANES
    if (translation_in_lane_range(c)) return rtp_plain_lanes<Count, Sf, Lm>(d, c, cmd);
#endif
    return Count == 1 ? rtps_plain_wide<Sf, Lm>(d, c, cmd) : rtpt_plain_wide<Sf, Lm>(d, c, cmd);
}

// The usual projection (sf without lm) in the form that needs no call: the lanes (false where TR
// lies beyond their range, for run_projection_declined to take further).
template <int Count>
GTE_INLINE bool rtp_plain_lanes_only(uint32_t* d, uint32_t* c, uint32_t cmd) {
#if GTE_LANES
    return rtp_plain_lanes<Count, true, false>(d, c, cmd);
#else
    return rtp_plain<Count, true, false>(d, c, cmd);
#endif
}

// The three rarer combinations of sf and lm (the usual projection has sf without lm).
template <int Count>
GTE_COMMAND bool rtp_plain_rarer(uint32_t* d, uint32_t* c, uint32_t cmd) {
    if (cmd_shift(cmd)) return rtp_plain<Count, true, true>(d, c, cmd);
    return cmd_lm(cmd) ? rtp_plain<Count, false, true>(d, c, cmd) : rtp_plain<Count, false, false>(d, c, cmd);
}

template <bool Hooks>
GTE_COMMAND void rtps(uint32_t* d, uint32_t* c, uint32_t cmd) {
    Run r(d, c, cmd);
    const Projected p = rtp_vertex<Hooks>(r, 0, matrix_at(c + REG_RT));
    d[REG_SZ0] = u16(d[REG_SZ1]);
    d[REG_SZ1] = u16(d[REG_SZ2]);
    d[REG_SZ2] = u16(d[REG_SZ3]);
    d[REG_SZ3] = p.sz3;
    d[REG_SXY0] = d[REG_SXY1];
    d[REG_SXY1] = d[REG_SXY2];
    d[REG_SXY2] = d[REG_SXYP] = p.sxy;
    rtp_depth_cue(r, p.n);
    r.store_vector();
}

// The three pushes of each FIFO made at once.
template <bool Hooks>
GTE_COMMAND void rtpt(uint32_t* d, uint32_t* c, uint32_t cmd) {
    Run r(d, c, cmd);
    const Mat rt = matrix_at(c + REG_RT);
    const Projected p0 = rtp_vertex<Hooks>(r, 0, rt);
    const Projected p1 = rtp_vertex<Hooks>(r, 1, rt);
    const Projected p2 = rtp_vertex<Hooks>(r, 2, rt);
    d[REG_SZ0] = u16(d[REG_SZ3]);
    d[REG_SZ1] = p0.sz3;
    d[REG_SZ2] = p1.sz3;
    d[REG_SZ3] = p2.sz3;
    d[REG_SXY0] = p0.sxy;
    d[REG_SXY1] = p1.sxy;
    d[REG_SXY2] = d[REG_SXYP] = p2.sxy;
    rtp_depth_cue(r, p2.n);
    r.store_vector();
}

// ---- Screen-space commands ----

// The halves are loaded one by one (no shift to take them out of their words), and the precise
// NCLIP's bookkeeping is called only where it can change anything.
GTE_COMMAND void nclip(uint32_t* d, uint32_t* c, uint32_t cmd) {
    Run r(d, c, cmd);
    const uint32_t* const w = d + REG_SXY0;
    const i64 x0 = half_at(w, 0), y0 = half_at(w, 1), x1 = half_at(w, 2), y1 = half_at(w, 3), x2 = half_at(w, 4),
              y2 = half_at(w, 5);
    const i64 v = x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1);
    d[REG_MAC0] = uint32_t(v);
    if (clamped(uint64_t(v ^ i64(int32_t(v))))) r.flag = mac0_flags(v);
    r.finish();
    if ((uint32_t(ws_precise_nclip_cfg) | g_gte_ext_nclip_recorded) != 0) gte_ext_nclip(int32_t(v), w[0], w[1], w[2]);
}

// MAC0 = sum, OTZ = sum / 4096 saturated to 0..0xFFFF (an overflowing sum saturates it too, so
// OTZ's clamp covers both flags).
GTE_INLINE void average_z(Run& r, i64 sum) {
    const i64 otz = clamp<i64>(sum >> 12, 0, 0xFFFF);
    if (clamped(uint64_t(otz ^ (sum >> 12)))) r.flag = FLAG_SZ_OTZ | mac0_flags(sum);
    r.d[REG_MAC0] = uint32_t(sum);
    r.d[REG_OTZ] = uint32_t(otz);
    r.finish();
}

GTE_COMMAND void avsz3(uint32_t* d, uint32_t* c, uint32_t cmd) {
    Run r(d, c, cmd);
    average_z(r, i64(lo16(c[REG_ZSF3])) * (i64(u16(d[REG_SZ1])) + u16(d[REG_SZ2]) + u16(d[REG_SZ3])));
}

GTE_COMMAND void avsz4(uint32_t* d, uint32_t* c, uint32_t cmd) {
    Run r(d, c, cmd);
    average_z(r, i64(lo16(c[REG_ZSF4])) * (i64(u16(d[REG_SZ0])) + u16(d[REG_SZ1]) + u16(d[REG_SZ2]) + u16(d[REG_SZ3])));
}

// ---- Vector commands ----

GTE_COMMAND void op(uint32_t* d, uint32_t* c, uint32_t cmd) {
    Run r(d, c, cmd);
    r.load_ir();
    const i64 d1 = lo16(c[REG_RT]), d2 = lo16(c[REG_RT + 2]), d3 = lo16(c[REG_RT + 4]);
    const i64 ir1 = r.ir[1], ir2 = r.ir[2], ir3 = r.ir[3];
    r.mac[1] = int32_t((ir3 * d2 - ir2 * d3) >> r.sh);
    r.mac[2] = int32_t((ir1 * d3 - ir3 * d1) >> r.sh);
    r.mac[3] = int32_t((ir2 * d1 - ir1 * d2) >> r.sh);
    r.sat_all();
    r.store_vector();
}

GTE_COMMAND void sqr(uint32_t* d, uint32_t* c, uint32_t cmd) {
    Run r(d, c, cmd);
    r.load_ir();
    #pragma GCC unroll 3
    for (int i = 1; i <= 3; ++i) r.mac[i] = int32_t((i64(r.ir[i]) * r.ir[i]) >> r.sh);
    r.sat_all();
    r.store_vector();
}

// Matrix 3 is all zero and translation 2 (FC) is an ordinary vector; the MAC overflow flags are
// reported at +-2^35 without sf only.
GTE_COMMAND void mvmva(uint32_t* d, uint32_t* c, uint32_t cmd) {
    Run r(d, c, cmd);
    const uint32_t mx = cmd_mvmva_mx(cmd), vx = cmd_mvmva_vx(cmd), tx = cmd_mvmva_tx(cmd);
    static constexpr uint8_t k_matrix_reg[3] = {REG_RT, REG_LLM, REG_LCM};
    const Mat m = mx < 3 ? matrix_at(c + k_matrix_reg[mx]) : Mat{};
    i64 x, y, z;
    if (vx < 3) {
        const uint32_t xy = d[REG_VXY0 + 2 * vx];
        x = lo16(xy);
        y = hi16(xy);
        z = lo16(d[REG_VZ0 + 2 * vx]);
    } else {
        x = lo16(d[REG_IR1]);
        y = lo16(d[REG_IR2]);
        z = lo16(d[REG_IR3]);
    }
    static constexpr uint8_t k_translation_reg[3] = {REG_TR, REG_BK, REG_FC};
    const uint32_t* const t = tx < 3 ? c + k_translation_reg[tx] : nullptr;
    constexpr i64 k_limit = i64(1) << 35;
    i64 sum[3];
    uint64_t outside = 0;  // a sum outside -2^35..2^35-1 sets bits from 36 up
    #pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        sum[i] = (t ? i64(int32_t(t[i])) << 12 : 0) + row(m, i, x, y, z);
        r.mac[i + 1] = int32_t(sum[i] >> r.sh);
        outside |= uint64_t(sum[i] + k_limit);
    }
    if (!r.sh && clamped(outside >> 36))
        for (int i = 0; i < 3; ++i)
            r.flag |= sum[i] >= k_limit ? FLAG_MAC1_POS >> i : (sum[i] < -k_limit ? FLAG_MAC1_NEG >> i : 0u);
    r.sat_all();
    r.store_vector();
}

// ---- Colour commands ----

// One depth-cue pass of DPCS/DPCT on the colour word rgb.
GTE_INLINE void dpcs_one(Run& r, uint32_t rgb) {
    r.depth_cue({0, i64(rgb & 0xFF) << 16, i64((rgb >> 8) & 0xFF) << 16, i64((rgb >> 16) & 0xFF) << 16});
    r.sat_all();
    r.color_push();
}

GTE_COMMAND void dpcs(uint32_t* d, uint32_t* c, uint32_t cmd) {
    Run r(d, c, cmd);
    dpcs_one(r, d[REG_RGBC]);
    r.store_vector();
}

GTE_COMMAND void dpct(uint32_t* d, uint32_t* c, uint32_t cmd) {
    Run r(d, c, cmd);
    #pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) dpcs_one(r, d[REG_RGB0]);
    r.store_vector();
}

GTE_COMMAND void intpl(uint32_t* d, uint32_t* c, uint32_t cmd) {
    Run r(d, c, cmd);
    r.load_ir();
    r.depth_cue_from_ir();
    r.color_push();
    r.store_vector();
}

// DPCL keeps 8 fractional bits of Col*IR and, with lm, clamps a negative product before
// interpolating.
GTE_COMMAND void dpcl(uint32_t* d, uint32_t* c, uint32_t cmd) {
    Run r(d, c, cmd);
    r.load_ir();
    i64 m[4] = {};
    #pragma GCC unroll 3
    for (int i = 1; i <= 3; ++i) {
        i64 p = (i64(r.col(i)) * r.ir[i]) >> 8;
        if (r.lo == 0 && p < 0) {
            p = 0;
            r.flag |= ir_flag(i);
        }
        m[i] = p << 12;
    }
    r.depth_cue(m);
    r.sat_all();
    r.color_push();
    r.store_vector();
}

// GPF: MAC = IR * IR0; GPL adds the product to MAC (in 32 bits).
template <bool Accumulate>
GTE_COMMAND void gp(uint32_t* d, uint32_t* c, uint32_t cmd) {
    Run r(d, c, cmd);
    r.load_ir();
    const i64 ir0 = r.ir0();
    #pragma GCC unroll 3
    for (int i = 1; i <= 3; ++i)
        r.mac[i] = int32_t((Accumulate ? d[REG_MAC0 + i] : 0u) + uint32_t((i64(r.ir[i]) * ir0) >> r.sh));
    r.sat_all();
    r.color_push();
    r.store_vector();
}

// The lighting commands shift their light and colour stages by 12 and 8 whatever sf says, and
// NCDS/NCDT/CDP depth-cue the light colour before multiplying by the vertex colour. Count vertices
// from V0 on; Count 0 is one pass from IR without the light transform (CC, CDP).
enum class Light { ncs, nccs, ncds };

template <Light L, int Count>
GTE_COMMAND void lighting(uint32_t* d, uint32_t* c, uint32_t cmd) {
    Run r(d, c, cmd);
    if (Count == 0) r.load_ir();
    #pragma GCC unroll 3
    for (int v = 0; v < (Count ? Count : 1); ++v) {
        if (Count) r.light_transform(v);
        r.light_color();
        if (L == Light::ncs) {
            r.color_push();
        } else {
            if (L == Light::ncds) r.depth_cue_from_ir();
            r.color_output();
        }
    }
    r.store_vector();
}

#if GTE_LANES
// ---- The lighting commands in 32-bit lanes ----
// Components 1-3 on lanes 0-2 (lane 3 stays 0), so that a stage is a few vector steps and its
// saturations note the lanes they changed without a branch (lighting saturates often: lm clamps
// every light facing away); the FLAG bits come from those notes once, when the command ends.
// Exact while the light and colour matrices' elements lie in -0x4000..0x3FFF and BK in
// -0x10000..0xFFFF: then every sum stays within +-1.75 * 2^30.
// The depth cue needs no bound: the reference keeps its step's low 32 bits too, and the rest of
// it stays within +-2^31.

struct LaneRun {
    uint32_t* d;
    uint32_t* c;
    bool lm;
    __m128i sh;       // the sf shift, as a shift count
    uint32_t flag = 0;
    __m128i mac, ir;           // MAC1-3, IR1-3
    __m128i ir_changed;        // nonzero in the lanes whose IR flag is due
    __m128i colour_changed;    // and whose colour flag is

    // A saturation of `before` to `after`: its lanes' IR flags are due where they differ.
    GTE_INLINE void note_ir(__m128i after, __m128i before) {
        ir_changed = _mm_or_si128(ir_changed, _mm_xor_si128(after, before));
    }

    // IR = MAC saturated to lo..0x7FFF.
    GTE_INLINE void sat() {
        __m128i v = lane_sat16(mac);
        if (lm) v = _mm_and_si128(v, _mm_cmpgt_epi32(v, _mm_setzero_si128()));
        note_ir(v, mac);
        ir = v;
    }

    GTE_INLINE void light_transform(const LaneMatrix& llm, int vertex) {
        mac = _mm_srai_epi32(lane_product(llm, d[REG_VXY0 + 2 * vertex], u16(d[REG_VZ0 + 2 * vertex])), 12);
        sat();
    }

    GTE_INLINE void light_color(const LaneMatrix& lcm, __m128i bk) {
        mac = _mm_srai_epi32(_mm_add_epi32(bk, lane_product(lcm, ir)), 12);
        sat();
    }

    static GTE_INLINE LaneRun start(uint32_t* d, uint32_t* c, uint32_t cmd) {
        const __m128i z = _mm_setzero_si128();
        return {d, c, cmd_lm(cmd), _mm_cvtsi32_si128(cmd_shift(cmd)), 0, z, z, z, z};
    }

    GTE_INLINE void load_ir() { ir = _mm_setr_epi32(lo16(d[REG_IR1]), lo16(d[REG_IR2]), lo16(d[REG_IR3]), 0); }

    // IR0 in the low half of every lane, 0 in the high half: pmaddwd with it multiplies a lane's
    // 16-bit value by IR0.
    GTE_INLINE __m128i ir0() const { return _mm_set1_epi32(int(u16(d[REG_IR0]))); }

    // MAC = m moved towards FC by IR0, for lanes m that are multiples of 4096 within +-2^27 (so the
    // sums below stay within 32 bits). The step ((FC << 12) - m) >> sh is kept to its low 32 bits,
    // (FC << (12 - sh)) - (m >> sh) in lanes, and saturated to -0x8000..0x7FFF whatever lm says.
    GTE_INLINE void depth_cue(__m128i fc, __m128i m) {
        const __m128i step = _mm_sub_epi32(_mm_sll_epi32(fc, _mm_sub_epi32(_mm_cvtsi32_si128(12), sh)), _mm_sra_epi32(m, sh));
        const __m128i t = lane_sat16(step);
        note_ir(t, step);
        const __m128i f = _mm_madd_epi16(t, ir0());  // t * IR0 (t's high half meets 0)
        mac = _mm_sra_epi32(_mm_add_epi32(m, f), sh);
        sat();
    }

    // MAC = IR << 12 moved towards FC by IR0.
    GTE_INLINE void depth_cue_from_ir(__m128i fc) { depth_cue(fc, _mm_slli_epi32(ir, 12)); }

    // MAC = RGBC's colour times IR >> 8.
    GTE_INLINE void color_output() {
        mac = _mm_srai_epi32(_mm_madd_epi16(ir, lane_colour(d[REG_RGBC])), 8);  // IR's high half meets 0
        sat();
    }

    GTE_INLINE void color_push() {
        const __m128i v = _mm_srai_epi32(mac, 4);
        const __m128i b = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());  // 0..255
        const __m128i z = _mm_setzero_si128();
        colour_changed = _mm_or_si128(colour_changed, _mm_xor_si128(_mm_unpacklo_epi16(_mm_unpacklo_epi8(b, z), z), v));
        d[REG_RGB0] = d[REG_RGB1];
        d[REG_RGB1] = d[REG_RGB2];
        d[REG_RGB2] = uint32_t(_mm_cvtsi128_si32(b)) | (d[REG_RGBC] & 0xFF000000u);
    }

    // MAC1-3 and IR1-3, each three written at once with MAC0 or IR0 before them as they are; the
    // ORGB view of IR1-3; FLAG with the saturations' bits.
    GTE_INLINE void store_vector() {
        static_assert(REG_MAC1 == REG_MAC0 + 1 && REG_IR1 == REG_IR0 + 1);
        store_after(d + REG_MAC0, mac);
        store_after(d + REG_IR0, ir);
        d[REG_IRGB] = d[REG_ORGB] = lane_orgb(ir);
        const __m128i z = _mm_setzero_si128();
        const uint32_t saturated = lane_flags(ir_changed, z, FLAG_IR1) | lane_flags(colour_changed, z, FLAG_COLOR_R);
        c[REG_FLAG] = finished_flag(flag | saturated);
    }

    // w[0] kept, lanes 0-2 of v into w[1..3].
    static GTE_INLINE void store_after(uint32_t* w, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_or_si128(_mm_slli_si128(v, 4), _mm_cvtsi32_si128(int(w[0]))));
    }

};

// Whether the lighting lanes are exact for the control file: LCM's elements (and LLM's, where the
// light transform runs) in -0x4000..0x3FFF, BK in -0x10000..0xFFFF. The 16-bit elements in two
// vectors (L33 and LB3 in high halves of their own), each biased so that its sign bit tells.
GTE_INLINE bool lighting_in_lane_range(const uint32_t* c, bool llm) {
    static_assert(REG_LLM + 5 == REG_BK && REG_BK + 3 == REG_LCM);
    const __m128i bias = _mm_set1_epi16(0x4000);
    const __m128i last = _mm_setr_epi32(int(llm ? c[REG_LLM + 4] << 16 : 0), int(c[REG_LCM + 4] << 16), 0, 0);
    const __m128i lcm = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + REG_LCM));  // LR1 .. LB2
    __m128i over = _mm_or_si128(_mm_add_epi16(lcm, bias), _mm_add_epi16(last, bias));
    if (llm) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + REG_LLM));  // L11 .. L32
        over = _mm_or_si128(over, _mm_add_epi16(l, bias));
    }
    const __m128i bk = _mm_setr_epi32(int(c[REG_BK]), int(c[REG_BK + 1]), int(c[REG_BK + 2]), 0);
    const __m128i bk_wide = _mm_srli_epi32(_mm_add_epi32(bk, _mm_set1_epi32(0x10000)), 17);
    const int bk_ok = _mm_movemask_epi8(_mm_cmpeq_epi32(bk_wide, _mm_setzero_si128()));
    return ((_mm_movemask_epi8(over) & 0xAAAA) | (bk_ok ^ 0xFFFF)) == 0;
}

// A lighting command in lanes; false (nothing written) when a matrix or BK is outside the exact
// range.
template <Light L, int Count>
GTE_COMMAND bool lighting_lanes(uint32_t* d, uint32_t* c, uint32_t cmd) {
    if (!lighting_in_lane_range(c, Count != 0)) return false;
    const LaneMatrix llm = lane_matrix(c + REG_LLM), lcm = lane_matrix(c + REG_LCM);
    const __m128i bk = _mm_slli_epi32(_mm_setr_epi32(int(c[REG_BK]), int(c[REG_BK + 1]), int(c[REG_BK + 2]), 0), 12);
    const __m128i fc = lane_vector(c + REG_FC);
    LaneRun r = LaneRun::start(d, c, cmd);
    if (Count == 0) r.load_ir();
#pragma GCC unroll 3
    for (int v = 0; v < (Count ? Count : 1); ++v) {
        if (Count) r.light_transform(llm, v);
        r.light_color(lcm, bk);
        if (L == Light::ncs) {
            r.color_push();
        } else {
            if (L == Light::ncds) r.depth_cue_from_ir(fc);
            r.color_output();
            r.color_push();
        }
    }
    r.store_vector();
    return true;
}

// MVMVA in lanes, under the same bounds on the matrix and the translation: then no sum reaches
// the MAC flags' 2^35 either.
GTE_COMMAND bool mvmva_lanes(uint32_t* d, uint32_t* c, uint32_t cmd) {
    const uint32_t mx = cmd_mvmva_mx(cmd), vx = cmd_mvmva_vx(cmd), tx = cmd_mvmva_tx(cmd);
    static constexpr uint8_t k_matrix_reg[3] = {REG_RT, REG_LLM, REG_LCM};
    static constexpr uint8_t k_translation_reg[3] = {REG_TR, REG_BK, REG_FC};
    const uint32_t* const t = tx < 3 ? c + k_translation_reg[tx] : nullptr;
    uint32_t t_wide = 0;
    if (t)
        for (int i = 0; i < 3; ++i) t_wide |= (t[i] + 0x10000u) >> 17;
    if (t_wide != 0 || (mx < 3 && !lane_matrix_small(c + k_matrix_reg[mx]))) return false;
    const LaneMatrix m = mx < 3 ? lane_matrix(c + k_matrix_reg[mx]) : LaneMatrix{_mm_setzero_si128(), _mm_setzero_si128()};
    const __m128i tr = t ? _mm_slli_epi32(_mm_setr_epi32(int(t[0]), int(t[1]), int(t[2]), 0), 12) : _mm_setzero_si128();
    const __m128i v = vx < 3 ? lane_product(m, d[REG_VXY0 + 2 * vx], u16(d[REG_VZ0 + 2 * vx]))
                             : lane_product(m, u16(d[REG_IR1]) | (d[REG_IR2] << 16), u16(d[REG_IR3]));
    LaneRun r = LaneRun::start(d, c, cmd);
    r.mac = _mm_sra_epi32(_mm_add_epi32(tr, v), r.sh);
    r.sat();
    r.store_vector();
    return true;
}

// ---- The depth-cue and vector commands in 32-bit lanes ----
// These need no bound: each product is one 16-bit value by another, so it fits 31 bits, and the
// sums they form stay within 32 bits whatever the registers hold (the depth cue's step keeps its
// low 32 bits in the reference too). So they always run here where there are lanes.

// DPCS (one pass on RGBC) and DPCT (three on RGB0, each push bringing the next colour to RGB0).
template <int Passes>
GTE_COMMAND void dpcs_lanes(uint32_t* d, uint32_t* c, uint32_t cmd) {
    LaneRun r = LaneRun::start(d, c, cmd);
    const __m128i fc = lane_vector(c + REG_FC);
    #pragma GCC unroll 3
    for (int k = 0; k < Passes; ++k) {
        r.depth_cue(fc, _mm_slli_epi32(lane_colour(d[Passes == 1 ? REG_RGBC : REG_RGB0]), 16));
        r.color_push();
    }
    r.store_vector();
}

GTE_COMMAND void intpl_lanes(uint32_t* d, uint32_t* c, uint32_t cmd) {
    LaneRun r = LaneRun::start(d, c, cmd);
    r.load_ir();
    r.depth_cue_from_ir(lane_vector(c + REG_FC));
    r.color_push();
    r.store_vector();
}

// DPCL keeps 8 fractional bits of Col*IR and, with lm, clamps a negative product before
// interpolating.
GTE_COMMAND void dpcl_lanes(uint32_t* d, uint32_t* c, uint32_t cmd) {
    LaneRun r = LaneRun::start(d, c, cmd);
    r.load_ir();
    const __m128i p = _mm_srai_epi32(_mm_madd_epi16(r.ir, lane_colour(d[REG_RGBC])), 8);  // IR's high half meets 0
    __m128i kept = p;
    if (r.lm) {
        kept = _mm_and_si128(p, _mm_cmpgt_epi32(p, _mm_setzero_si128()));
        r.note_ir(kept, p);
    }
    r.depth_cue(lane_vector(c + REG_FC), _mm_slli_epi32(kept, 12));
    r.color_push();
    r.store_vector();
}

// GPF: MAC = IR * IR0 >> sh; GPL adds that to MAC (in 32 bits).
template <bool Accumulate>
GTE_COMMAND void gp_lanes(uint32_t* d, uint32_t* c, uint32_t cmd) {
    LaneRun r = LaneRun::start(d, c, cmd);
    r.load_ir();
    r.mac = _mm_sra_epi32(_mm_madd_epi16(r.ir, r.ir0()), r.sh);  // IR's high half meets 0
    // MAC1-3 word by word: each load then meets the store that wrote its word, whatever its width.
    if (Accumulate) r.mac = _mm_add_epi32(r.mac, lane_vector(d + REG_MAC1));
    r.sat();
    r.color_push();
    r.store_vector();
}

// The lanes' 16-bit values with the high half cleared, for pmaddwd against sign-extended lanes.
GTE_INLINE __m128i low_halves(__m128i v) { return _mm_and_si128(v, _mm_set1_epi32(0xFFFF)); }

GTE_COMMAND void sqr_lanes(uint32_t* d, uint32_t* c, uint32_t cmd) {
    LaneRun r = LaneRun::start(d, c, cmd);
    r.load_ir();
    r.mac = _mm_sra_epi32(_mm_madd_epi16(r.ir, low_halves(r.ir)), r.sh);
    r.sat();
    r.store_vector();
}

// OP: the cross product of IR with RT's diagonal (D1, D2, D3) = (RT11, RT22, RT33). Each
// difference of two products lies within +-(2^31 - 2^15).
GTE_COMMAND void op_lanes(uint32_t* d, uint32_t* c, uint32_t cmd) {
    LaneRun r = LaneRun::start(d, c, cmd);
    r.load_ir();
    const __m128i dg = _mm_setr_epi32(int(u16(c[REG_RT])), int(u16(c[REG_RT + 2])), int(u16(c[REG_RT + 4])), 0);
    constexpr int k_231 = _MM_SHUFFLE(3, 0, 2, 1), k_312 = _MM_SHUFFLE(3, 1, 0, 2);  // lanes (2, 3, 1), (3, 1, 2)
    const __m128i plus = _mm_madd_epi16(_mm_shuffle_epi32(r.ir, k_312), _mm_shuffle_epi32(dg, k_231));   // IR3 D2, IR1 D3, IR2 D1
    const __m128i minus = _mm_madd_epi16(_mm_shuffle_epi32(r.ir, k_231), _mm_shuffle_epi32(dg, k_312));  // IR2 D3, IR3 D1, IR1 D2
    r.mac = _mm_sra_epi32(_mm_sub_epi32(plus, minus), r.sh);
    r.sat();
    r.store_vector();
}
#endif

// ---- Handlers, one per function code ----
// A handler runs its command on the context's words and charges its latency: gte_execute only
// jumps to it, so a command costs one call however it is formed. Each is made for its function
// code, so that the latency is a constant.

using Handler = void (*)(CPUState* ctx, uint32_t cmd);
using Command = void (*)(uint32_t*, uint32_t*, uint32_t);
using ShortForm = bool (*)(uint32_t*, uint32_t*, uint32_t);

// The command of function code Code issued (psx_inl_gte_set). The wait for the one before is rare
// where the caller waited already, as translated code does: it is psx_gte_set's, a tail call, so
// that a handler keeps no frame for it.
template <uint32_t Code>
GTE_INLINE void charge(CPUState* ctx) {
    constexpr uint32_t cycles = PSX_GTE_LAT_M1[Code];
    if (__builtin_expect(psx_cycle_count < ctx->gte_ready_cycle, 0)) return psx_gte_set(ctx, cycles);
    ctx->gte_ready_cycle = psx_cycle_count + cycles;
}

template <uint32_t Code, Command C>
__attribute__((noinline)) void run(CPUState* ctx, uint32_t cmd) {
    C(ctx->gte_data, ctx->gte_ctrl, cmd);
    charge<Code>(ctx);
}

// A shorter form, and the general one where it declines: a tail call, so that each keeps a frame
// of its own size.
template <uint32_t Code, ShortForm Short, Command C>
__attribute__((noinline)) void run_short(CPUState* ctx, uint32_t cmd) {
    if (!Short(ctx->gte_data, ctx->gte_ctrl, cmd)) return run<Code, C>(ctx, cmd);
    charge<Code>(ctx);
}

// A shorter form in a frame of its own, for the rarer case of a command.
template <ShortForm Short>
__attribute__((noinline)) bool out_of_line(uint32_t* d, uint32_t* c, uint32_t cmd) {
    return Short(d, c, cmd);
}

// RTPS/RTPT: with the hooks, the general form calling them; else the plain form, and the general
// form where it declines. The usual projection (sf without lm, no widescreen note) makes only
// tail calls, so that it keeps no frame; the rest is in functions of their own.
constexpr uint32_t projection_code(int count) { return count == 1 ? 0x01 : 0x30; }

template <int Count, Command General>
__attribute__((noinline)) void run_projection_rarer(CPUState* ctx, uint32_t cmd) {
    if (!rtp_plain_rarer<Count>(ctx->gte_data, ctx->gte_ctrl, cmd))
        return run<projection_code(Count), General>(ctx, cmd);
    charge<projection_code(Count)>(ctx);
}

// Where rtp_plain_lanes_only declined: the scalar plain form where TR lies beyond the lanes' range
// (the only case the lanes leave to it), else the general form.
template <int Count, Command General>
__attribute__((noinline, cold)) void run_projection_declined(CPUState* ctx, uint32_t cmd) {
#if GTE_LANES
    uint32_t* const d = ctx->gte_data;
    uint32_t* const c = ctx->gte_ctrl;
    if (!translation_in_lane_range(c) &&
        (Count == 1 ? rtps_plain_wide<true, false>(d, c, cmd) : rtpt_plain_wide<true, false>(d, c, cmd)))
        return charge<projection_code(Count)>(ctx);
#endif
    run<projection_code(Count), General>(ctx, cmd);
}

template <int Count, Command Hooked, Command General>
GTE_INLINE void project(CPUState* ctx, uint32_t cmd) {
    constexpr uint32_t code = projection_code(Count);
    if (projection_hooks_on()) return run<code, Hooked>(ctx, cmd);
    if (!cmd_shift(cmd) || cmd_lm(cmd)) return run_projection_rarer<Count, General>(ctx, cmd);
    if (!rtp_plain_lanes_only<Count>(ctx->gte_data, ctx->gte_ctrl, cmd))
        return run_projection_declined<Count, General>(ctx, cmd);
    charge<code>(ctx);
}

template <int Count, Command Hooked, Command General>
__attribute__((noinline)) void run_projection_noted(CPUState* ctx, uint32_t cmd) {
    gte_note_projection(Count);
    project<Count, Hooked, General>(ctx, cmd);
}

template <int Count, Command Hooked, Command General>
__attribute__((noinline)) void run_projection(CPUState* ctx, uint32_t cmd) {
    if (gte_projection_note_wanted()) return run_projection_noted<Count, Hooked, General>(ctx, cmd);
    project<Count, Hooked, General>(ctx, cmd);
}

[[noreturn]] void undefined(CPUState*, uint32_t cmd) { gte_halt_undefined(cmd); }

template <uint32_t Code, Light L, int Count>
constexpr Handler lighting_handler() {
#if GTE_LANES
    return run_short<Code, lighting_lanes<L, Count>, lighting<L, Count>>;
#else
    return run<Code, lighting<L, Count>>;
#endif
}

constexpr std::array<Handler, 64> make_handlers() {
    std::array<Handler, 64> t{};
    for (Handler& h : t) h = undefined;
    t[0x01] = run_projection<1, rtps<true>, rtps<false>>;
    t[0x06] = run<0x06, nclip>;
#if GTE_LANES
    t[0x0C] = run<0x0C, op_lanes>;
    t[0x10] = run<0x10, dpcs_lanes<1>>;
    t[0x11] = run<0x11, intpl_lanes>;
    t[0x12] = run_short<0x12, mvmva_lanes, mvmva>;
#else
    t[0x0C] = run<0x0C, op>;
    t[0x10] = run<0x10, dpcs>;
    t[0x11] = run<0x11, intpl>;
    t[0x12] = run<0x12, mvmva>;
#endif
    t[0x13] = lighting_handler<0x13, Light::ncds, 1>();
    t[0x14] = lighting_handler<0x14, Light::ncds, 0>();
    t[0x16] = lighting_handler<0x16, Light::ncds, 3>();
    t[0x1B] = lighting_handler<0x1B, Light::nccs, 1>();
    t[0x1C] = lighting_handler<0x1C, Light::nccs, 0>();
    t[0x1E] = lighting_handler<0x1E, Light::ncs, 1>();
    t[0x20] = lighting_handler<0x20, Light::ncs, 3>();
#if GTE_LANES
    t[0x28] = run<0x28, sqr_lanes>;
    t[0x29] = run<0x29, dpcl_lanes>;
    t[0x2A] = run<0x2A, dpcs_lanes<3>>;
#else
    t[0x28] = run<0x28, sqr>;
    t[0x29] = run<0x29, dpcl>;
    t[0x2A] = run<0x2A, dpct>;
#endif
    t[0x2D] = run<0x2D, avsz3>;
    t[0x2E] = run<0x2E, avsz4>;
    t[0x30] = run_projection<3, rtpt<true>, rtpt<false>>;
#if GTE_LANES
    t[0x3D] = run<0x3D, gp_lanes<false>>;
    t[0x3E] = run<0x3E, gp_lanes<true>>;
#else
    t[0x3D] = run<0x3D, gp<false>>;
    t[0x3E] = run<0x3E, gp<true>>;
#endif
    t[0x3F] = lighting_handler<0x3F, Light::nccs, 3>();
    return t;
}

constexpr std::array<Handler, 64> k_handlers = make_handlers();

#undef GTE_INLINE
#undef GTE_COMMAND

}  // namespace

uint64_t gte_divide_quotient_by_depth(uint32_t h, uint32_t sz3) { return quotient_by_depth(h, sz3); }

}  // namespace Vantrelix::GTE

// The command entry point (gte/gte.h): the handler of the function code does all of it.
extern "C" void gte_execute(CPUState* ctx, uint32_t command) {
    using namespace Vantrelix::GTE;
    k_handlers[cmd_function(command)](ctx, command);
}

extern "C" gte_command_fn gte_command_handler(uint32_t command) {
    using namespace Vantrelix::GTE;
    return k_handlers[cmd_function(command)];
}
