// GTE reference command set: the arithmetic of the 22 commands on an unpacked register file, as
// plainly as it can be written. gte_execute runs the faster set on the register words
// (gte_exec.cpp), which must agree with this one bit for bit (tests/gte differential test).
// Sums are formed in 64 bits and stored into MAC registers as their low 32 bits; `>>` on signed
// values is an arithmetic (floor) shift. Where this GTE computes differently from the console
// coprocessor it is deliberate and noted at the command.
#include "gte/gte_ext.h"
#include "gte/gte_state.h"

namespace Vantrelix::GTE {
namespace {

using i64 = int64_t;

// Valid for i = 1 to 3 only: the three flags sit on consecutive bits, IR1's highest, so IR3's is
// FLAG_IR1 >> 2. IR0's flag is set by name where it is needed.
constexpr uint32_t ir_flag(int i) { return FLAG_IR1 >> (i - 1); }

// IR_i = m saturated to L..0x7FFF (L = 0 with lm, else -0x8000), with IR_i's flag.
inline void ir_sat(GTEState& s, int i, int32_t m, bool lm) {
    const int32_t lo = lm ? 0 : -0x8000;
    if (m < lo) {
        s.ir[i] = int16_t(lo);
        s.flag |= ir_flag(i);
    } else if (m > 0x7FFF) {
        s.ir[i] = 0x7FFF;
        s.flag |= ir_flag(i);
    } else {
        s.ir[i] = int16_t(m);
    }
}

// The same saturation to -0x8000..0x7FFF whatever lm says, as a temporary (depth cueing). Like
// IR_i, it sees the 32-bit MAC value of the sum.
inline int32_t ir_tmp(GTEState& s, int i, i64 sum) {
    // The cut to 32 bits comes before the range test, so a sum of 2^32 + 5 counts as 5 and raises
    // no flag.
    const int32_t m = int32_t(sum);
    if (m < -0x8000) {
        s.flag |= ir_flag(i);
        return -0x8000;
    }
    if (m > 0x7FFF) {
        s.flag |= ir_flag(i);
        return 0x7FFF;
    }
    return int32_t(m);
}

// The floor shift decides the edges: m = 0xFFF gives 255 without a flag, 0x1000 gives 256 and is
// capped with one, and -1 stays -1, so it becomes 0 with one.
inline uint32_t color_component(GTEState& s, int i, int32_t m) {
    const int32_t c = m >> 4;
    if (c < 0) {
        s.flag |= FLAG_COLOR_R >> (i - 1);
        return 0;
    }
    if (c > 255) {
        s.flag |= FLAG_COLOR_R >> (i - 1);
        return 255;
    }
    return uint32_t(c);
}

// Takes its colour from MAC1-3, not from the saturated IR1-3, so a command must have its final MAC
// values in place before the push. The oldest entry, rgb[0], is dropped, and the new one takes its
// top byte from RGBC.
inline void color_push(GTEState& s) {
    const uint32_t r = color_component(s, 1, s.mac[1]);
    const uint32_t g = color_component(s, 2, s.mac[2]);
    const uint32_t b = color_component(s, 3, s.mac[3]);
    s.rgb[0] = s.rgb[1];
    s.rgb[1] = s.rgb[2];
    s.rgb[2] = r | (g << 8) | (b << 16) | (s.rgbc & 0xFF000000u);
}

inline uint32_t col(uint32_t rgb, int i) { return (rgb >> (8 * (i - 1))) & 0xFF; }

// Must follow the last stage of a command, since a flag raised after it would not reach the
// summary bit.
inline void finish_flag(GTEState& s) {
    if (s.flag & FLAG_ERROR_MASK) s.flag |= FLAG_ERROR;
}

// The stages only OR into FLAG, so this runs once per command and not once per vertex; otherwise
// the flags of earlier vertices would be lost.
inline void begin(GTEState& s) { s.flag = 0; }

// MAC_i = m moved towards the far colour FC_i by IR0 (the depth cue every command shares).
inline void depth_cue(GTEState& s, int i, i64 m, int sh) {
    // Example with sh = 12, m = 128 << 16, FC = 4080 and IR0 = 0x800 (one half): the step is
    // (16711680 - 8388608) >> 12 = 2032, and MAC = (8388608 + 2048 * 2032) >> 12 = 3064, which
    // color_push turns into 191, midway between 128 and 255. With IR0 = 0 the result is m >> sh.
    const i64 t = ir_tmp(s, i, ((i64(s.fc[i - 1]) << 12) - m) >> sh);
    s.mac[i] = int32_t((m + i64(s.ir[0]) * t) >> sh);
}

// One depth-cue pass of DPCS/DPCT on the colour word rgb.
void dpcs_one(GTEState& s, uint32_t rgb, uint32_t cmd) {
    const int sh = cmd_shift(cmd);
    // A colour byte c enters as c << 16, so after the sf shift it is c * 16, the scale that
    // color_push divides by 16 again. Without sf the values stay 4096 times larger, and a nonzero
    // colour that is not cued away saturates.
    for (int i = 1; i <= 3; ++i) depth_cue(s, i, i64(col(rgb, i)) << 16, sh);
    for (int i = 1; i <= 3; ++i) ir_sat(s, i, s.mac[i], cmd_lm(cmd));
    color_push(s);
}

}  // namespace

const uint8_t* gte_reciprocal_table() { return k_reciprocal.data(); }

// Returns h / sz3 with 16 fractional bits, at most 0x1FFFF (just under 2.0), by a table estimate
// of the reciprocal refined by Newton-Raphson. For h = 200 and sz3 = 300, k is 7, d is 38400 and
// the table index is 44; the ideal quotient is about 0xAAAA.
uint32_t gte_divide(uint16_t h, uint16_t sz3, uint32_t* flag) {
    // A depth of 0 ends here for every h, which keeps zero away from __builtin_clz below, whose
    // result would be undefined. A ratio of exactly 2 counts as overflow too.
    if (uint32_t(h) >= uint32_t(sz3) * 2) {
        *flag |= FLAG_DIV;
        return 0x1FFFF;
    }
    const int k = __builtin_clz(uint32_t(sz3)) - 16;  // sz3 > h / 2 >= 0, so sz3 != 0
    const uint64_t num = uint64_t(h) << k;
    uint64_t d = uint64_t(sz3) << k;  // 0x8000..0xFFFF
    // With d normalised to 0x8000..0xFFFF the index runs from 0 to 256, so the table needs 257
    // entries.
    const uint64_t u = uint64_t(k_reciprocal[(d - 0x7FC0) >> 7]) + 0x101;
    d = (0x2000080 - d * u) >> 8;
    d = (0x80 + d * u) >> 8;
    const uint64_t n = (num * d + 0x8000) >> 16;
    // Unlike the overflow case above, this cap sets no flag.
    return n > 0x1FFFF ? 0x1FFFF : uint32_t(n);
}

// ---- Shared stages ----

void light_transform(GTEState& s, const Vec3s& v, uint32_t cmd) {
    // Three products of 16-bit values can reach 3 * 2^30, beyond a signed 32-bit sum, hence the
    // 64-bit terms; after the shift the result fits MAC again. The result passes to light_color
    // through IR1-3.
    for (int i = 0; i < 3; ++i) {
        const int16_t* l = &s.llm[3 * i];
        s.mac[i + 1] = int32_t((i64(l[0]) * v.x + i64(l[1]) * v.y + i64(l[2]) * v.z) >> 12);
    }
    for (int i = 1; i <= 3; ++i) ir_sat(s, i, s.mac[i], cmd_lm(cmd));
}

void light_color(GTEState& s, uint32_t cmd) {
    // The 64-bit copies widen the products below, and IR1-3 are overwritten only after all three
    // rows are formed.
    const i64 ir1 = s.ir[1], ir2 = s.ir[2], ir3 = s.ir[3];
    for (int i = 0; i < 3; ++i) {
        const int16_t* l = &s.lcm[3 * i];
        s.mac[i + 1] = int32_t(((i64(s.bk[i]) << 12) + l[0] * ir1 + l[1] * ir2 + l[2] * ir3) >> 12);
    }
    for (int i = 1; i <= 3; ++i) ir_sat(s, i, s.mac[i], cmd_lm(cmd));
}

// IR << 12 matches the scale depth_cue expects: with sf and IR0 = 0, MAC comes back equal to IR.
void depth_cue_from_ir(GTEState& s, uint32_t cmd) {
    const int sh = cmd_shift(cmd);
    for (int i = 1; i <= 3; ++i) depth_cue(s, i, i64(s.ir[i]) << 12, sh);
    for (int i = 1; i <= 3; ++i) ir_sat(s, i, s.mac[i], cmd_lm(cmd));
}

// Example: colour 255 and IR 4096 give MAC = 1044480 >> 8 = 4080, pushed as 255. The push is part
// of this stage, so callers must not add another.
void color_output(GTEState& s, uint32_t cmd) {
    for (int i = 1; i <= 3; ++i) s.mac[i] = int32_t((i64(col(s.rgbc, i)) * s.ir[i]) >> 8);
    for (int i = 1; i <= 3; ++i) ir_sat(s, i, s.mac[i], cmd_lm(cmd));
    color_push(s);
}

// ---- Perspective transformation ----

void gte_rtps_internal(GTEState& s, int vertex, bool last, uint32_t cmd) {
    // Leaves FLAG's start and finish to the caller, so that RTPT can gather the flags of three
    // vertices. MAC1-3 and IR1-3 are overwritten per vertex and end up holding the last one.
    const Vec3s& v = s.v[vertex];
    const int sh = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    i64 sum[3];
    for (int i = 0; i < 3; ++i) {
        const int16_t* r = &s.rt[3 * i];
        // The translation is raised by 12 bits to match matrix elements in which 0x1000 is 1.0: TR
        // = 10, r[0] = 0x1000 and x = 5 give 61440, and 61440 >> 12 = 15.
        sum[i] = (i64(s.tr[i]) << 12) + i64(r[0]) * v.x + i64(r[1]) * v.y + i64(r[2]) * v.z;
        s.mac[i + 1] = int32_t(sum[i] >> sh);
    }
    ir_sat(s, 1, s.mac[1], lm);
    ir_sat(s, 2, s.mac[2], lm);

    // Depth always uses the 12-bit shift; IR3's flag follows it, not MAC3.
    const i64 z = sum[2] >> 12;
    // So value and flag can disagree: without sf, a depth of 16 makes MAC3 at least 65536 and IR3
    // is capped silently, and with lm, sf and a depth of -1, IR3 becomes 0 without its own flag.
    if (z < -0x8000 || z > 0x7FFF) s.flag |= ir_flag(3);
    const int32_t lo3 = lm ? 0 : -0x8000;
    s.ir[3] = int16_t(s.mac[3] < lo3 ? lo3 : (s.mac[3] > 0x7FFF ? 0x7FFF : s.mac[3]));

    uint16_t sz3;
    // A depth clamped to 0 also makes gte_divide overflow, so FLAG_DIV follows and n is 0x1FFFF.
    if (z < 0) {
        sz3 = 0;
        s.flag |= FLAG_SZ_OTZ;
    } else if (z > 0xFFFF) {
        sz3 = 0xFFFF;
        s.flag |= FLAG_SZ_OTZ;
    } else {
        sz3 = uint16_t(z);
    }
    // Shifted from the oldest entry up, so no value is overwritten before it has moved. After
    // RTPT, sz[1] to sz[3] hold V0 to V2, the entries AVSZ3 sums.
    s.sz[0] = s.sz[1];
    s.sz[1] = s.sz[2];
    s.sz[2] = s.sz[3];
    s.sz[3] = sz3;

    const uint32_t n = gte_divide(s.h, sz3, &s.flag);

    // The hook replaces the X product before the screen offset is added; Y has no such step.
    const i64 px = gte_ext_project_x(i64(s.ir[1]) * n, sz3);
    // Screen positions carry 16 fractional bits: OFX = 160 << 16, IR1 = 100 and n = 0x8000 give
    // 160 + 50 = 210 after the shift. The sums stay in 64 bits and raise no MAC0 flag.
    const i64 sx = i64(s.ofx) + px;
    const i64 sy = i64(s.ofy) + i64(s.ir[2]) * n;
    i64 x2 = sx >> 16, y2 = sy >> 16;
    if (x2 < -0x400) { x2 = -0x400; s.flag |= FLAG_SX2; }
    else if (x2 > 0x3FF) { x2 = 0x3FF; s.flag |= FLAG_SX2; }
    if (y2 < -0x400) { y2 = -0x400; s.flag |= FLAG_SY2; }
    else if (y2 > 0x3FF) { y2 = 0x3FF; s.flag |= FLAG_SY2; }
    s.sxy[0] = s.sxy[1];
    s.sxy[1] = s.sxy[2];
    // X is masked so that its sign bits do not spill into Y: (-1, 2) packs to 0x0002FFFF. sxy[3]
    // is kept as a copy of the newest entry.
    s.sxy[2] = s.sxy[3] = (uint32_t(x2) & 0xFFFF) | (uint32_t(y2) << 16);

    // Receives the position before clamping along with the clamped word, so the two differ when a
    // coordinate saturated.
    gte_ext_vertex_projected(sx, sy, sz3, s.sxy[2]);

    if (last) {
        const i64 m0 = i64(s.dqa) * n + s.dqb;
        s.mac[0] = int32_t(m0);
        // The choice is made on the 64-bit sum because MAC0 keeps only its low 32 bits: 0x80000000
        // reads as negative in MAC0, yet IR0 must go to its upper limit.
        if (m0 > 0x7FFFFFFF) {
            s.flag |= FLAG_MAC0_POS | FLAG_IR0;
            s.ir[0] = 0x1000;
        } else if (m0 < -i64(0x80000000)) {
            s.flag |= FLAG_MAC0_NEG | FLAG_IR0;
            s.ir[0] = 0;
        } else {
            const i64 ir0 = m0 >> 12;
            if (ir0 < 0) { s.ir[0] = 0; s.flag |= FLAG_IR0; }
            else if (ir0 > 0x1000) { s.ir[0] = 0x1000; s.flag |= FLAG_IR0; }
            else s.ir[0] = int16_t(ir0);
        }
    }
}

void gte_rtps(GTEState& s, uint32_t cmd) {
    begin(s);
    gte_rtps_internal(s, 0, true, cmd);
    finish_flag(s);
}

void gte_rtpt(GTEState& s, uint32_t cmd) {
    begin(s);
    gte_rtps_internal(s, 0, false, cmd);
    gte_rtps_internal(s, 1, false, cmd);
    // Only V2 sets MAC0 and IR0, from its own division factor.
    gte_rtps_internal(s, 2, true, cmd);
    finish_flag(s);
}

// ---- Screen-space commands ----

namespace {
inline i64 sx_of(uint32_t w) { return int16_t(w); }
inline i64 sy_of(uint32_t w) { return int16_t(w >> 16); }

// Flags an overflow but does not saturate: MAC0 keeps the wrapped low 32 bits.
inline void mac0_sum(GTEState& s, i64 v) {
    s.mac[0] = int32_t(v);
    if (v > 0x7FFFFFFF) s.flag |= FLAG_MAC0_POS;
    else if (v < -i64(0x80000000)) s.flag |= FLAG_MAC0_NEG;
}

// Example for AVSZ3: a scale factor of 1365 and three depths of 1000 give 4095000, and OTZ =
// 4095000 >> 12 = 999. When the sum overflows, OTZ follows the true sign and not that of the
// wrapped MAC0.
void average_z(GTEState& s, i64 sum) {
    s.mac[0] = int32_t(sum);
    if (sum > 0x7FFFFFFF) {
        s.otz = 0xFFFF;
        s.flag |= FLAG_MAC0_POS | FLAG_SZ_OTZ;
    } else if (sum < -i64(0x80000000)) {
        s.otz = 0;
        s.flag |= FLAG_MAC0_NEG | FLAG_SZ_OTZ;
    } else {
        const i64 o = sum >> 12;
        if (o < 0) { s.otz = 0; s.flag |= FLAG_SZ_OTZ; }
        else if (o > 0xFFFF) { s.otz = 0xFFFF; s.flag |= FLAG_SZ_OTZ; }
        else s.otz = uint16_t(o);
    }
}
}  // namespace

void gte_nclip(GTEState& s, uint32_t) {
    begin(s);
    const i64 x0 = sx_of(s.sxy[0]), y0 = sy_of(s.sxy[0]);
    const i64 x1 = sx_of(s.sxy[1]), y1 = sy_of(s.sxy[1]);
    const i64 x2 = sx_of(s.sxy[2]), y2 = sy_of(s.sxy[2]);
    // Twice the signed area of the triangle, so the sign gives its winding: (0,0), (10,0), (0,10)
    // yields 100, and swapping two of the points yields -100. Points on one line, or repeated
    // ones, give 0.
    mac0_sum(s, x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1));
    finish_flag(s);
    gte_ext_nclip(s.mac[0], s.sxy[0], s.sxy[1], s.sxy[2]);
}

void gte_avsz3(GTEState& s, uint32_t) {
    begin(s);
    average_z(s, i64(s.zsf3) * (i64(s.sz[1]) + s.sz[2] + s.sz[3]));
    finish_flag(s);
}

void gte_avsz4(GTEState& s, uint32_t) {
    begin(s);
    average_z(s, i64(s.zsf4) * (i64(s.sz[0]) + s.sz[1] + s.sz[2] + s.sz[3]));
    finish_flag(s);
}

// ---- Vector commands ----

void gte_op(GTEState& s, uint32_t cmd) {
    begin(s);
    const int sh = cmd_shift(cmd);
    // Elements 0, 4 and 8 are the diagonal of the rotation matrix, used here as a plain vector D.
    // The result is D x IR in that order: D = (1,0,0) and IR = (0,1,0) without sf give (0,0,1).
    const i64 d1 = s.rt[0], d2 = s.rt[4], d3 = s.rt[8];
    const i64 ir1 = s.ir[1], ir2 = s.ir[2], ir3 = s.ir[3];
    s.mac[1] = int32_t((ir3 * d2 - ir2 * d3) >> sh);
    s.mac[2] = int32_t((ir1 * d3 - ir3 * d1) >> sh);
    s.mac[3] = int32_t((ir2 * d1 - ir1 * d2) >> sh);
    for (int i = 1; i <= 3; ++i) ir_sat(s, i, s.mac[i], cmd_lm(cmd));
    finish_flag(s);
}

void gte_sqr(GTEState& s, uint32_t cmd) {
    begin(s);
    const int sh = cmd_shift(cmd);
    // The largest square, of -0x8000, is 2^30 and fits MAC. Without sf, IR saturates from a
    // magnitude of 182 up (33124).
    for (int i = 1; i <= 3; ++i) s.mac[i] = int32_t((i64(s.ir[i]) * s.ir[i]) >> sh);
    for (int i = 1; i <= 3; ++i) ir_sat(s, i, s.mac[i], cmd_lm(cmd));
    finish_flag(s);
}

// Matrix 3 is all zero and translation 2 (FC) is an ordinary vector here; the MAC overflow flags
// are reported at +-2^35 without sf only.
void gte_mvmva(GTEState& s, uint32_t cmd) {
    begin(s);
    static const int16_t k_zero_matrix[9] = {};
    const int16_t* m = k_zero_matrix;
    switch (cmd_mvmva_mx(cmd)) {
        case 0: m = s.rt; break;
        case 1: m = s.llm; break;
        case 2: m = s.lcm; break;
        default: break;
    }
    i64 x, y, z;
    const uint32_t vx = cmd_mvmva_vx(cmd);
    // Selector 3 takes the vector from IR1-3, which are copied here before the command overwrites
    // them.
    if (vx < 3) {
        x = s.v[vx].x; y = s.v[vx].y; z = s.v[vx].z;
    } else {
        x = s.ir[1]; y = s.ir[2]; z = s.ir[3];
    }
    const int32_t* t = nullptr;
    switch (cmd_mvmva_tx(cmd)) {
        case 0: t = s.tr; break;
        case 1: t = s.bk; break;
        case 2: t = s.fc; break;
        default: break;
    }
    const bool sf = cmd_shift(cmd) != 0;
    constexpr i64 k_limit = i64(1) << 35;
    for (int i = 0; i < 3; ++i) {
        const i64 sum = (t ? i64(t[i]) << 12 : 0) + m[3 * i] * x + m[3 * i + 1] * y + m[3 * i + 2] * z;
        if (sf) {
            s.mac[i + 1] = int32_t(sum >> 12);
        } else {
            s.mac[i + 1] = int32_t(sum);
            // i = 0 to 2 selects the flag of MAC1 to MAC3. With a zero vector, a translation of
            // 0x800000 makes the sum exactly 2^35 and is flagged, while -0x800000 makes -2^35,
            // which is still in range.
            if (sum >= k_limit) s.flag |= FLAG_MAC1_POS >> i;
            else if (sum < -k_limit) s.flag |= FLAG_MAC1_NEG >> i;
        }
    }
    for (int i = 1; i <= 3; ++i) ir_sat(s, i, s.mac[i], cmd_lm(cmd));
    finish_flag(s);
}

// ---- Colour commands ----

void gte_dpcs(GTEState& s, uint32_t cmd) {
    begin(s);
    dpcs_one(s, s.rgbc, cmd);
    finish_flag(s);
}

void gte_dpct(GTEState& s, uint32_t cmd) {
    begin(s);
    // Reads rgb[0] in each pass because color_push moves the next colour there; after three passes
    // the whole FIFO holds the cued colours in their old order.
    for (int k = 0; k < 3; ++k) dpcs_one(s, s.rgb[0], cmd);
    finish_flag(s);
}

void gte_intpl(GTEState& s, uint32_t cmd) {
    begin(s);
    depth_cue_from_ir(s, cmd);
    color_push(s);
    finish_flag(s);
}

// DPCL keeps 8 fractional bits of Col*IR and, with lm, clamps a negative product before
// interpolating.
void gte_dpcl(GTEState& s, uint32_t cmd) {
    begin(s);
    const int sh = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    for (int i = 1; i <= 3; ++i) {
        i64 p = (i64(col(s.rgbc, i)) * s.ir[i]) >> 8;
        if (lm && p < 0) {
            p = 0;
            // The flag has to be raised here: once p is 0, the interpolated MAC may be in range
            // and ir_sat would then report nothing.
            s.flag |= ir_flag(i);
        }
        depth_cue(s, i, p << 12, sh);
    }
    for (int i = 1; i <= 3; ++i) ir_sat(s, i, s.mac[i], lm);
    color_push(s);
    finish_flag(s);
}

void gte_gpf(GTEState& s, uint32_t cmd) {
    begin(s);
    const int sh = cmd_shift(cmd);
    for (int i = 1; i <= 3; ++i) s.mac[i] = int32_t((i64(s.ir[i]) * s.ir[0]) >> sh);
    for (int i = 1; i <= 3; ++i) ir_sat(s, i, s.mac[i], cmd_lm(cmd));
    color_push(s);
    finish_flag(s);
}

void gte_gpl(GTEState& s, uint32_t cmd) {
    begin(s);
    const int sh = cmd_shift(cmd);
    // Added as unsigned so that an overflow wraps modulo 2^32, with no MAC flag. The old MAC value
    // is taken as it stands, without being scaled up by sf first.
    for (int i = 1; i <= 3; ++i)
        s.mac[i] = int32_t(uint32_t(s.mac[i]) + uint32_t((i64(s.ir[i]) * s.ir[0]) >> sh));
    for (int i = 1; i <= 3; ++i) ir_sat(s, i, s.mac[i], cmd_lm(cmd));
    color_push(s);
    finish_flag(s);
}

// The lighting commands shift their light and colour stages by 12 and 8 whatever sf says, and
// NCDS/NCDT/CDP depth-cue the light colour before multiplying by the vertex colour.
void gte_ncs_internal(GTEState& s, int vertex, uint32_t cmd) {
    // The order matters: each stage reads the IR1-3 left by the one before, and the push takes the
    // MAC values of light_color.
    light_transform(s, s.v[vertex], cmd);
    light_color(s, cmd);
    color_push(s);
}

void gte_nccs_internal(GTEState& s, int vertex, uint32_t cmd) {
    light_transform(s, s.v[vertex], cmd);
    light_color(s, cmd);
    color_output(s, cmd);
}

void gte_ncds_internal(GTEState& s, int vertex, uint32_t cmd) {
    light_transform(s, s.v[vertex], cmd);
    light_color(s, cmd);
    depth_cue_from_ir(s, cmd);
    color_output(s, cmd);
}

void gte_cc(GTEState& s, uint32_t cmd) {
    begin(s);
    // Starts from the IR1-3 already in the registers, in the place of a light_transform result.
    light_color(s, cmd);
    color_output(s, cmd);
    finish_flag(s);
}

void gte_cdp(GTEState& s, uint32_t cmd) {
    begin(s);
    light_color(s, cmd);
    depth_cue_from_ir(s, cmd);
    color_output(s, cmd);
    finish_flag(s);
}

namespace {
// The single-vertex command on V0, or the three-vertex variant on V0, V1, V2 in order.
template <void (*PerVertex)(GTEState&, int, uint32_t)>
void run_vertices(GTEState& s, uint32_t cmd, int count) {
    begin(s);
    // Each vertex pushes one colour, so after three the FIFO holds those of V0, V1 and V2 in
    // order, while MAC and IR keep only the last vertex's.
    for (int v = 0; v < count; ++v) PerVertex(s, v, cmd);
    finish_flag(s);
}
}  // namespace

void gte_ncs(GTEState& s, uint32_t cmd) { run_vertices<gte_ncs_internal>(s, cmd, 1); }
void gte_nct(GTEState& s, uint32_t cmd) { run_vertices<gte_ncs_internal>(s, cmd, 3); }
void gte_nccs(GTEState& s, uint32_t cmd) { run_vertices<gte_nccs_internal>(s, cmd, 1); }
void gte_ncct(GTEState& s, uint32_t cmd) { run_vertices<gte_nccs_internal>(s, cmd, 3); }
void gte_ncds(GTEState& s, uint32_t cmd) { run_vertices<gte_ncds_internal>(s, cmd, 1); }
void gte_ncdt(GTEState& s, uint32_t cmd) { run_vertices<gte_ncds_internal>(s, cmd, 3); }

// ---- Dispatch ----

bool gte_run_command(GTEState& s, uint32_t cmd) {
    // The false return for an undefined code leaves the register file as it was, FLAG included,
    // because the clearing is done inside the commands.
    switch (cmd_function(cmd)) {
        case 0x01: gte_rtps(s, cmd); return true;
        case 0x06: gte_nclip(s, cmd); return true;
        case 0x0C: gte_op(s, cmd); return true;
        case 0x10: gte_dpcs(s, cmd); return true;
        case 0x11: gte_intpl(s, cmd); return true;
        case 0x12: gte_mvmva(s, cmd); return true;
        case 0x13: gte_ncds(s, cmd); return true;
        case 0x14: gte_cdp(s, cmd); return true;
        case 0x16: gte_ncdt(s, cmd); return true;
        case 0x1B: gte_nccs(s, cmd); return true;
        case 0x1C: gte_cc(s, cmd); return true;
        case 0x1E: gte_ncs(s, cmd); return true;
        case 0x20: gte_nct(s, cmd); return true;
        case 0x28: gte_sqr(s, cmd); return true;
        case 0x29: gte_dpcl(s, cmd); return true;
        case 0x2A: gte_dpct(s, cmd); return true;
        case 0x2D: gte_avsz3(s, cmd); return true;
        case 0x2E: gte_avsz4(s, cmd); return true;
        case 0x30: gte_rtpt(s, cmd); return true;
        case 0x3D: gte_gpf(s, cmd); return true;
        case 0x3E: gte_gpl(s, cmd); return true;
        case 0x3F: gte_ncct(s, cmd); return true;
        default: return false;
    }
}

}  // namespace Vantrelix::GTE
