// GTE command set on the canonical register words: what gte_execute runs.
// It computes exactly what the reference (gte_commands.cpp) computes, but a command reads the words
// it needs, keeps MAC1-3, IR1-3 and FLAG in host registers and writes back only the registers it
// changes, so nothing is unpacked or repacked. Saturations are selects rather than branches; their
// FLAG bits are batched: a stage ORs together whether each value was clamped and works the bits out
// one by one only when something was, which is rare. The per-command choices (sf shift, lm limit,
// MVMVA operands) are decoded once per command. The stages mirror the reference's helpers so that
// the two read side by side.
#include "gte/gte_ext.h"
#include "gte/gte_state.h"
#include "gte/pgxp.h"

namespace Vantrelix::GTE {
namespace {

using i64 = int64_t;

#define GTE_INLINE inline __attribute__((always_inline))
// Each command is a function of its own, so that a short one does not pay for the registers and
// the frame of the longest (gte_run_on_words only dispatches).
#define GTE_COMMAND __attribute__((noinline))

constexpr uint32_t ir_flag(int i) { return FLAG_IR1 >> (i - 1); }
constexpr uint32_t color_flag(int i) { return FLAG_COLOR_R >> (i - 1); }

// The halves of a word. 16-bit registers are read through them as well, as the reference unpacks
// them, so that a word edited outside the transfers computes what the reference computes.
GTE_INLINE int32_t lo16(uint32_t w) { return int16_t(w); }
GTE_INLINE int32_t hi16(uint32_t w) { return int32_t(w) >> 16; }
GTE_INLINE uint32_t u16(uint32_t w) { return w & 0xFFFF; }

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
        c[REG_FLAG] = flag | ((flag & FLAG_ERROR_MASK) ? uint32_t(FLAG_ERROR) : 0u);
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

GTE_COMMAND void nclip(uint32_t* d, uint32_t* c, uint32_t cmd) {
    Run r(d, c, cmd);
    const uint32_t w0 = d[REG_SXY0], w1 = d[REG_SXY1], w2 = d[REG_SXY2];
    const i64 x0 = lo16(w0), y0 = hi16(w0), x1 = lo16(w1), y1 = hi16(w1), x2 = lo16(w2), y2 = hi16(w2);
    const i64 v = x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1);
    d[REG_MAC0] = uint32_t(v);
    if (clamped(uint64_t(v ^ i64(int32_t(v))))) r.flag = mac0_flags(v);
    r.finish();
    gte_ext_nclip(int32_t(v), w0, w1, w2);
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

#undef GTE_INLINE
#undef GTE_COMMAND

}  // namespace

bool gte_run_on_words(uint32_t* d, uint32_t* c, uint32_t cmd) {
    switch (cmd_function(cmd)) {
        case 0x01: projection_hooks_on() ? rtps<true>(d, c, cmd) : rtps<false>(d, c, cmd); return true;
        case 0x06: nclip(d, c, cmd); return true;
        case 0x0C: op(d, c, cmd); return true;
        case 0x10: dpcs(d, c, cmd); return true;
        case 0x11: intpl(d, c, cmd); return true;
        case 0x12: mvmva(d, c, cmd); return true;
        case 0x13: lighting<Light::ncds, 1>(d, c, cmd); return true;
        case 0x14: lighting<Light::ncds, 0>(d, c, cmd); return true;
        case 0x16: lighting<Light::ncds, 3>(d, c, cmd); return true;
        case 0x1B: lighting<Light::nccs, 1>(d, c, cmd); return true;
        case 0x1C: lighting<Light::nccs, 0>(d, c, cmd); return true;
        case 0x1E: lighting<Light::ncs, 1>(d, c, cmd); return true;
        case 0x20: lighting<Light::ncs, 3>(d, c, cmd); return true;
        case 0x28: sqr(d, c, cmd); return true;
        case 0x29: dpcl(d, c, cmd); return true;
        case 0x2A: dpct(d, c, cmd); return true;
        case 0x2D: avsz3(d, c, cmd); return true;
        case 0x2E: avsz4(d, c, cmd); return true;
        case 0x30: projection_hooks_on() ? rtpt<true>(d, c, cmd) : rtpt<false>(d, c, cmd); return true;
        case 0x3D: gp<false>(d, c, cmd); return true;
        case 0x3E: gp<true>(d, c, cmd); return true;
        case 0x3F: lighting<Light::nccs, 3>(d, c, cmd); return true;
        default: return false;
    }
}

}  // namespace Vantrelix::GTE
