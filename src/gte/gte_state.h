// The GTE register file unpacked, and the reference command set that works on it; the command
// set gte_execute runs, which works on the canonical register words in place.
// The reference (gte_commands.cpp) is the plain statement of the arithmetic: gte_execute_reference
// unpacks CPUState into a GTEState, runs one command and writes every register back in canonical
// form. gte_execute (gte_exec.cpp) computes the same results, FLAG bit for bit, reading and
// writing only the registers a command touches; the differential test holds the two together.
#pragma once
#include <array>
#include <cstdint>

#include "core/ws_hooks.h"
#include "gte/gte_ext.h"

struct CPUState;

namespace Vantrelix::GTE {

struct Vec3s {
    int16_t x, y, z;
};

struct GTEState {
    Vec3s v[3];        // V0..V2
    uint32_t sxy[4];   // SXY0, SXY1, SXY2, SXYP (X low half, Y high half)
    uint16_t sz[4];    // SZ0..SZ3
    uint32_t rgbc;     // R, G, B, CODE
    uint32_t rgb[3];   // colour FIFO
    int16_t rt[9];     // rotation matrix, row by row
    int32_t tr[3];     // TRX, TRY, TRZ
    int16_t llm[9];    // light direction matrix
    int32_t bk[3];     // RBK, GBK, BBK
    int16_t lcm[9];    // light colour matrix (rows R, G, B)
    int32_t fc[3];     // RFC, GFC, BFC
    int32_t ofx, ofy;
    uint16_t h;
    int16_t dqa;
    int32_t dqb;
    int16_t zsf3, zsf4;
    int16_t ir[4];     // IR0..IR3
    int32_t mac[4];    // MAC0..MAC3
    uint16_t otz;
    int32_t lzcs, lzcr;
    uint32_t flag;
};

// Command word fields (the low 25 bits of a COP2 command).
constexpr uint32_t cmd_function(uint32_t cmd) { return cmd & 0x3F; }
constexpr bool cmd_lm(uint32_t cmd) { return (cmd >> 10) & 1; }
constexpr uint32_t cmd_mvmva_tx(uint32_t cmd) { return (cmd >> 13) & 3; }
constexpr uint32_t cmd_mvmva_vx(uint32_t cmd) { return (cmd >> 15) & 3; }
constexpr uint32_t cmd_mvmva_mx(uint32_t cmd) { return (cmd >> 17) & 3; }
constexpr int cmd_shift(uint32_t cmd) { return ((cmd >> 19) & 1) ? 12 : 0; }

// FLAG bits.
enum : uint32_t {
    FLAG_ERROR = 1u << 31,
    FLAG_MAC1_POS = 1u << 30,  // MAC2, MAC3 positive: bits 29, 28
    FLAG_MAC1_NEG = 1u << 27,  // MAC2, MAC3 negative: bits 26, 25
    FLAG_IR1 = 1u << 24,       // IR2, IR3: bits 23, 22
    FLAG_COLOR_R = 1u << 21,   // G, B: bits 20, 19
    FLAG_SZ_OTZ = 1u << 18,
    FLAG_DIV = 1u << 17,
    FLAG_MAC0_POS = 1u << 16,
    FLAG_MAC0_NEG = 1u << 15,
    FLAG_SX2 = 1u << 14,
    FLAG_SY2 = 1u << 13,
    FLAG_IR0 = 1u << 12,
    FLAG_ERROR_MASK = 0x7F87E000u,  // bits that also raise bit 31
};

// The reciprocal table of the perspective division (257 entries).
constexpr std::array<uint8_t, 257> make_reciprocal_table() {
    std::array<uint8_t, 257> t{};
    for (int i = 0; i < 257; ++i) {
        const int v = ((0x40000 / (i + 0x100)) + 1) / 2 - 0x101;
        t[i] = uint8_t(v < 0 ? 0 : v);
    }
    return t;
}
inline constexpr std::array<uint8_t, 257> k_reciprocal = make_reciprocal_table();
const uint8_t* gte_reciprocal_table();

// The perspective division factor n (0..0x1FFFF) for H and SZ3; sets FLAG_DIV in *flag on overflow.
// This is the reference form; gte_divide_fast gives the same results without branches.
uint32_t gte_divide(uint16_t h, uint16_t sz3, uint32_t* flag);

// The reciprocal of SZ3 (1..0xFFFF) that the division multiplies H by: SZ3 normalised by a shift
// k to 0x8000..0xFFFF, and r = 0x10000..0x20000 from it by Newton-Raphson from the reciprocal table
// (its products fit in 32 bits). SZ3 = 0, whose quotient callers discard, is normalised to 0x8000
// so that the table index stays in range.
struct Reciprocal {
    int k;
    uint32_t r;
};
constexpr Reciprocal gte_reciprocal_of(uint32_t sz3) {
    const int k = __builtin_clz(sz3 | 1) - 16;
    const uint32_t d = (sz3 << k) | 0x8000;
    const uint32_t u = uint32_t(k_reciprocal[(d - 0x7FC0) >> 7]) + 0x101;
    const uint32_t e = (0x2000080 - d * u) >> 8;
    return {k, (0x80 + e * u) >> 8};
}

// The division's quotient for SZ3 of 0..0xFFFF, before the overflow select and the cap at 0x1FFFF.
inline uint64_t gte_divide_quotient(uint32_t h, uint32_t sz3) {
    const Reciprocal rc = gte_reciprocal_of(sz3);
    return ((uint64_t(h) << rc.k) * rc.r + 0x8000) >> 16;
}

// The same quotient for SZ3 of 0..0x7FFF, the depths the usual projection divides by, from a table
// of each one's reciprocal: one load instead of the chain of products (gte_exec.cpp). Exact where
// the division does not overflow (H < 2 * SZ3); elsewhere the projection discards it.
uint64_t gte_divide_quotient_by_depth(uint32_t h, uint32_t sz3);

// The same division, both outcomes computed and one chosen, so that a run of projections with
// mixed overflow does not mispredict (SZ3 = 0 always overflows).
inline uint32_t gte_divide_fast(uint32_t h, uint32_t sz3, uint32_t& flag) {
    const bool overflow = h >= sz3 * 2;
    const uint64_t q = gte_divide_quotient(h, sz3);
    const uint32_t n = q > 0x1FFFF ? 0x1FFFF : uint32_t(q);
    flag |= overflow ? uint32_t(FLAG_DIV) : 0u;
    return overflow ? 0x1FFFF : n;
}

// Shared stages (the IR values they read are the ones in the state on entry).
void light_transform(GTEState& s, const Vec3s& v, uint32_t cmd);
void light_color(GTEState& s, uint32_t cmd);
void depth_cue_from_ir(GTEState& s, uint32_t cmd);
void color_output(GTEState& s, uint32_t cmd);

// Per-vertex work.
void gte_rtps_internal(GTEState& s, int vertex, bool last, uint32_t cmd);
void gte_ncs_internal(GTEState& s, int vertex, uint32_t cmd);
void gte_nccs_internal(GTEState& s, int vertex, uint32_t cmd);
void gte_ncds_internal(GTEState& s, int vertex, uint32_t cmd);

// The 22 commands. Each starts with FLAG = 0 and ends with bit 31 derived.
void gte_rtps(GTEState& s, uint32_t cmd);
void gte_rtpt(GTEState& s, uint32_t cmd);
void gte_nclip(GTEState& s, uint32_t cmd);
void gte_op(GTEState& s, uint32_t cmd);
void gte_dpcs(GTEState& s, uint32_t cmd);
void gte_intpl(GTEState& s, uint32_t cmd);
void gte_mvmva(GTEState& s, uint32_t cmd);
void gte_ncds(GTEState& s, uint32_t cmd);
void gte_cdp(GTEState& s, uint32_t cmd);
void gte_ncdt(GTEState& s, uint32_t cmd);
void gte_nccs(GTEState& s, uint32_t cmd);
void gte_cc(GTEState& s, uint32_t cmd);
void gte_ncs(GTEState& s, uint32_t cmd);
void gte_nct(GTEState& s, uint32_t cmd);
void gte_sqr(GTEState& s, uint32_t cmd);
void gte_dpcl(GTEState& s, uint32_t cmd);
void gte_dpct(GTEState& s, uint32_t cmd);
void gte_avsz3(GTEState& s, uint32_t cmd);
void gte_avsz4(GTEState& s, uint32_t cmd);
void gte_gpf(GTEState& s, uint32_t cmd);
void gte_gpl(GTEState& s, uint32_t cmd);
void gte_ncct(GTEState& s, uint32_t cmd);

// Runs the command selected by the function code; false for an undefined code (state untouched).
bool gte_run_command(GTEState& s, uint32_t cmd);

// Data and control register numbers (canonical words of CPUState::gte_data / gte_ctrl).
enum : uint32_t {
    REG_VXY0 = 0, REG_VZ0 = 1, REG_RGBC = 6, REG_OTZ = 7, REG_IR0 = 8, REG_IR1 = 9, REG_IR2 = 10, REG_IR3 = 11,
    REG_SXY0 = 12, REG_SXY1 = 13, REG_SXY2 = 14, REG_SXYP = 15, REG_SZ0 = 16, REG_SZ1 = 17, REG_SZ2 = 18,
    REG_SZ3 = 19, REG_RGB0 = 20, REG_RGB1 = 21, REG_RGB2 = 22, REG_MAC0 = 24, REG_MAC1 = 25, REG_MAC2 = 26,
    REG_MAC3 = 27, REG_IRGB = 28, REG_ORGB = 29,
};
enum : uint32_t {
    REG_RT = 0, REG_TR = 5, REG_LLM = 8, REG_BK = 13, REG_LCM = 16, REG_FC = 21, REG_OFX = 24, REG_OFY = 25,
    REG_H = 26, REG_DQA = 27, REG_DQB = 28, REG_ZSF3 = 29, REG_ZSF4 = 30, REG_FLAG = 31,
};

// The widescreen heuristics count projected vertices per frame: RTPS notes 1 and RTPT 3, before
// the command runs, outside the replay sandbox. Whether the layer is installed is asked first: a
// machine without it pays one compare.
inline bool gte_projection_note_wanted() { return g_psx_ws != &psx_ws_off; }
inline void gte_note_projection(int count) {
    if (gte_projection_note_wanted() && !gte_replay_sandbox_active()) g_psx_ws->note_gte_project(count);
}

// The fatal halt of an undefined function code; does not return.
[[noreturn]] void gte_halt_undefined(uint32_t command);

// gte_execute through the reference: unpack, gte_run_command, canonical write-back of every
// register, the same hooks and cycle charge. Halts on an undefined command as gte_execute does.
void gte_execute_reference(CPUState* ctx, uint32_t command);

// Transfers on an unpacked register file, with the same rules as the CPUState entry points
// (MTC2 of SXYP pushes the FIFO, IRGB unpacks, LZCS counts, CTC2 of FLAG keeps bits 12-30).
void gte_mtc2(GTEState& s, uint32_t n, uint32_t value);
uint32_t gte_mfc2(const GTEState& s, uint32_t n);
void gte_ctc2(GTEState& s, uint32_t n, uint32_t value);
uint32_t gte_cfc2(const GTEState& s, uint32_t n);

// Leading-sign-bit count (LZCR) of a word: 32 for 0 and 0xFFFFFFFF.
inline int32_t gte_count_leading(uint32_t v) {
    const uint32_t x = v ^ uint32_t(int32_t(v) >> 31);
    return x ? __builtin_clz(x) : 32;
}

// IRGB/ORGB packing of IR1..IR3: each IR / 128 saturated to 0..31 (a negative IR gives 0, so the
// floor of the shift equals the division's truncation wherever it is kept).
inline uint32_t gte_pack_orgb(int32_t ir1, int32_t ir2, int32_t ir3) {
    auto c = [](int32_t v) -> uint32_t {
        const int32_t q = v >> 7;
        return uint32_t(q < 0 ? 0 : (q > 31 ? 31 : q));
    };
    return c(ir1) | (c(ir2) << 5) | (c(ir3) << 10);
}

}  // namespace Vantrelix::GTE
