// GTE register file: canonical form and transfers (gte_execute, the command entry point, is the
// command set's own, gte_exec.cpp).
#include "gte/gte.h"

#include <cstdio>
#include <initializer_list>

#include "core/cpu_state.h"
#include "core/psx_latency.h"
#include "diagnostics/crash_trace.h"
#include "gte/gte_ext.h"
#include "gte/gte_state.h"
#include "gte/pgxp.h"

namespace Vantrelix::GTE {
namespace {

constexpr uint32_t zext16(uint32_t v) { return v & 0xFFFF; }
constexpr uint32_t sext16(uint32_t v) { return uint32_t(int32_t(int16_t(v & 0xFFFF))); }
constexpr uint32_t pack_pair(int16_t lo, int16_t hi) { return uint16_t(lo) | (uint32_t(uint16_t(hi)) << 16); }

uint32_t orgb_from_words(const uint32_t* d) {
    return gte_pack_orgb(int16_t(d[9]), int16_t(d[10]), int16_t(d[11]));
}

// Registers whose word is stored as written and read as stored, and those stored zero-extended:
// the transfers handle them with one test instead of the register switch.
constexpr uint32_t reg_bits(std::initializer_list<int> regs) {
    uint32_t m = 0;
    for (int r : regs) m |= 1u << r;
    return m;
}
constexpr uint32_t k_data_plain = GTE_DATA_WRITTEN_PLAIN;
constexpr uint32_t k_data_zext = GTE_DATA_WRITTEN_ZEXT;
static_assert(k_data_plain == reg_bits({0, 2, 4, 6, 20, 21, 22, 24, 25, 26, 27}) &&
              k_data_zext == reg_bits({1, 3, 5, 7, 16, 17, 18, 19}));
constexpr uint32_t k_data_pgxp = reg_bits({12, 13, 14, 15});  // the SXY FIFO has precise shadows

// Inlined where the register number is a constant (canonicalize_words folds each switch away).
inline __attribute__((always_inline)) uint32_t read_data_word(const uint32_t* d, uint32_t n) {
    switch (n) {
        case 1: case 3: case 5: case 7: case 16: case 17: case 18: case 19: return zext16(d[n]);
        case 8: case 9: case 10: case 11: return sext16(d[n]);
        case 15: return d[14];
        case 23: return 0;
        case 28: case 29: return orgb_from_words(d);
        case 31: return uint32_t(gte_count_leading(d[30]));
        default: return n > 31 ? 0 : d[n];
    }
}

inline __attribute__((always_inline)) uint32_t read_ctrl_word(const uint32_t* c, uint32_t n) {
    switch (n) {
        case 4: case 12: case 20: case 26: return zext16(c[n]);
        case 27: case 29: case 30: return sext16(c[n]);
        default: return n > 31 ? 0 : c[n];
    }
}

// Brings one register file (32 data + 32 control words) to canonical form in place: each word
// becomes what a read of its register returns (IR1-IR3 before the ORGB packed from them, LZCS
// before LZCR).
void canonicalize_words(uint32_t* d, uint32_t* c) {
    static constexpr uint8_t k_data[] = {1, 3, 5, 7, 8, 9, 10, 11, 15, 16, 17, 18, 19, 23, 28, 29, 31};
    static constexpr uint8_t k_ctrl[] = {4, 12, 20, 26, 27, 29, 30};
#pragma GCC unroll 32
    for (const uint8_t n : k_data) d[n] = read_data_word(d, n);
#pragma GCC unroll 8
    for (const uint8_t n : k_ctrl) c[n] = read_ctrl_word(c, n);
}

// The store rules of MTC2/LWC2 on a canonical register file (n <= 31); it stays canonical.
void write_data_word(uint32_t* d, uint32_t n, uint32_t value) {
    switch (n) {
        case 1: case 3: case 5: case 7: case 16: case 17: case 18: case 19: d[n] = zext16(value); break;
        case 8: d[8] = sext16(value); break;
        case 9: case 10: case 11:
            d[n] = sext16(value);
            d[28] = d[29] = orgb_from_words(d);
            break;
        case 14: d[14] = d[15] = value; break;
        case 15:
            d[12] = d[13];
            d[13] = d[14];
            d[14] = d[15] = value;
            break;
        case 23: d[23] = 0; break;
        case 28:
            d[9] = (value << 7) & 0xF80;
            d[10] = (value << 2) & 0xF80;
            d[11] = (value >> 3) & 0xF80;
            d[28] = d[29] = value & 0x7FFF;
            break;
        case 29: d[28] = d[29] = orgb_from_words(d); break;
        case 30:
            d[30] = value;
            d[31] = uint32_t(gte_count_leading(value));
            break;
        case 31: d[31] = uint32_t(gte_count_leading(d[30])); break;
        default: d[n] = value; break;  // 0, 2, 4, 6, 12, 13, 20-22, 24-27
    }
}

void write_ctrl_word(uint32_t* c, uint32_t n, uint32_t value) {
    switch (n) {
        case 4: case 12: case 20: case 26: c[n] = zext16(value); break;
        case 27: case 29: case 30: c[n] = sext16(value); break;
        case 31: c[31] = value & 0x7FFFF000; break;
        default: c[n] = value; break;
    }
}

void unpack_matrix(int16_t* m, const uint32_t* c) {
    for (int i = 0; i < 4; ++i) {
        m[2 * i] = int16_t(c[i]);
        m[2 * i + 1] = int16_t(c[i] >> 16);
    }
    m[8] = int16_t(c[4]);
}

void pack_matrix(uint32_t* c, const int16_t* m) {
    for (int i = 0; i < 4; ++i) c[i] = pack_pair(m[2 * i], m[2 * i + 1]);
    c[4] = zext16(uint16_t(m[8]));
}

void unpack(GTEState& s, const uint32_t* d, const uint32_t* c) {
    for (int i = 0; i < 3; ++i) {
        s.v[i].x = int16_t(d[2 * i]);
        s.v[i].y = int16_t(d[2 * i] >> 16);
        s.v[i].z = int16_t(d[2 * i + 1]);
    }
    s.rgbc = d[6];
    s.otz = uint16_t(d[7]);
    for (int i = 0; i < 4; ++i) s.ir[i] = int16_t(d[8 + i]);
    s.sxy[0] = d[12];
    s.sxy[1] = d[13];
    s.sxy[2] = d[14];
    s.sxy[3] = d[14];
    for (int i = 0; i < 4; ++i) s.sz[i] = uint16_t(d[16 + i]);
    for (int i = 0; i < 3; ++i) s.rgb[i] = d[20 + i];
    for (int i = 0; i < 4; ++i) s.mac[i] = int32_t(d[24 + i]);
    s.lzcs = int32_t(d[30]);
    s.lzcr = gte_count_leading(d[30]);

    unpack_matrix(s.rt, c + 0);
    for (int i = 0; i < 3; ++i) s.tr[i] = int32_t(c[5 + i]);
    unpack_matrix(s.llm, c + 8);
    for (int i = 0; i < 3; ++i) s.bk[i] = int32_t(c[13 + i]);
    unpack_matrix(s.lcm, c + 16);
    for (int i = 0; i < 3; ++i) s.fc[i] = int32_t(c[21 + i]);
    s.ofx = int32_t(c[24]);
    s.ofy = int32_t(c[25]);
    s.h = uint16_t(c[26]);
    s.dqa = int16_t(c[27]);
    s.dqb = int32_t(c[28]);
    s.zsf3 = int16_t(c[29]);
    s.zsf4 = int16_t(c[30]);
    s.flag = c[31] & 0x7FFFF000;
}

// Writes the whole register file back in canonical form. FLAG is stored as the command left it.
void pack(uint32_t* d, uint32_t* c, const GTEState& s) {
    for (int i = 0; i < 3; ++i) {
        d[2 * i] = pack_pair(s.v[i].x, s.v[i].y);
        d[2 * i + 1] = uint16_t(s.v[i].z);
    }
    d[6] = s.rgbc;
    d[7] = s.otz;
    for (int i = 0; i < 4; ++i) d[8 + i] = uint32_t(int32_t(s.ir[i]));
    d[12] = s.sxy[0];
    d[13] = s.sxy[1];
    d[14] = s.sxy[2];
    d[15] = s.sxy[3];
    for (int i = 0; i < 4; ++i) d[16 + i] = s.sz[i];
    for (int i = 0; i < 3; ++i) d[20 + i] = s.rgb[i];
    d[23] = 0;
    for (int i = 0; i < 4; ++i) d[24 + i] = uint32_t(s.mac[i]);
    d[28] = d[29] = gte_pack_orgb(s.ir[1], s.ir[2], s.ir[3]);
    d[30] = uint32_t(s.lzcs);
    d[31] = uint32_t(gte_count_leading(uint32_t(s.lzcs)));

    pack_matrix(c + 0, s.rt);
    for (int i = 0; i < 3; ++i) c[5 + i] = uint32_t(s.tr[i]);
    pack_matrix(c + 8, s.llm);
    for (int i = 0; i < 3; ++i) c[13 + i] = uint32_t(s.bk[i]);
    pack_matrix(c + 16, s.lcm);
    for (int i = 0; i < 3; ++i) c[21 + i] = uint32_t(s.fc[i]);
    c[24] = uint32_t(s.ofx);
    c[25] = uint32_t(s.ofy);
    c[26] = s.h;
    c[27] = uint32_t(int32_t(s.dqa));
    c[28] = uint32_t(s.dqb);
    c[29] = uint32_t(int32_t(s.zsf3));
    c[30] = uint32_t(int32_t(s.zsf4));
    c[31] = s.flag;
}

// MTC2/LWC2 of a register with derived views or precise shadows (n <= 31). Out of line, so that
// the plain stores of gte_write_data save no registers.
__attribute__((noinline)) void write_data_derived(uint32_t* d, uint32_t n, uint32_t value) {
    write_data_word(d, n, value);
    if ((k_data_pgxp >> n & 1) && !gte_replay_sandbox_active()) {
        if (n <= 13) {
            pgxp_gte_reg_written(n, value);
        } else {
            pgxp_gte_reg_written(14, value);
            pgxp_gte_reg_written(15, value);
        }
    }
}

// A transfer rule applied to an unpacked register file through its canonical words. FLAG is
// carried over whole: unpacking for a command drops bit 31, which a transfer leaves as it was.
template <class Rule>
void transfer_through_words(GTEState& s, Rule&& rule) {
    uint32_t d[32], c[32];
    pack(d, c, s);
    rule(d, c);
    unpack(s, d, c);
    s.flag = c[31];
}

}  // namespace

void gte_halt_undefined(uint32_t command) {
    char reason[96];
    std::snprintf(reason, sizeof reason, "GTE undefined command 0x%07X (function 0x%02X)", command & 0x1FFFFFF,
                  cmd_function(command));
    psx_fatal_halt(reason);
}

void gte_execute_reference(CPUState* ctx, uint32_t command) {
    const uint32_t fn = cmd_function(command);
    if (fn == 0x01 || fn == 0x30) gte_note_projection(fn == 0x01 ? 1 : 3);
    GTEState s;
    unpack(s, ctx->gte_data, ctx->gte_ctrl);
    if (!gte_run_command(s, command)) gte_halt_undefined(command);
    pack(ctx->gte_data, ctx->gte_ctrl, s);
    psx_gte_set(ctx, psx_gte_latency_of(command));
}

void gte_mtc2(GTEState& s, uint32_t n, uint32_t value) {
    if (n <= 31) transfer_through_words(s, [&](uint32_t* d, uint32_t*) { write_data_word(d, n, value); });
}

uint32_t gte_mfc2(const GTEState& s, uint32_t n) {
    uint32_t d[32], c[32];
    pack(d, c, s);
    return read_data_word(d, n);
}

void gte_ctc2(GTEState& s, uint32_t n, uint32_t value) {
    if (n <= 31) transfer_through_words(s, [&](uint32_t*, uint32_t* c) { write_ctrl_word(c, n, value); });
}

uint32_t gte_cfc2(const GTEState& s, uint32_t n) {
    uint32_t d[32], c[32];
    pack(d, c, s);
    return read_ctrl_word(c, n);
}

}  // namespace Vantrelix::GTE

using namespace Vantrelix::GTE;

extern "C" {

uint32_t gte_read_data(CPUState* ctx, uint32_t n) {
    constexpr uint32_t k_read_as_stored = k_data_plain | reg_bits({12, 13, 14});  // SXYP reads SXY2
    if (n <= 31 && (k_read_as_stored >> n & 1)) return ctx->gte_data[n];
    return read_data_word(ctx->gte_data, n);
}

uint32_t gte_read_ctrl(CPUState* ctx, uint32_t n) { return read_ctrl_word(ctx->gte_ctrl, n); }

void gte_write_data(CPUState* ctx, uint32_t n, uint32_t value) {
    if (n > 31) return;
    const uint32_t bit = 1u << n;
    if (bit & (k_data_plain | k_data_zext)) {
        ctx->gte_data[n] = bit & k_data_zext ? zext16(value) : value;
        return;
    }
    write_data_derived(ctx->gte_data, n, value);
}

void gte_write_ctrl(CPUState* ctx, uint32_t n, uint32_t value) {
    if (n > 31) return;
    write_ctrl_word(ctx->gte_ctrl, n, value);
}

void gte_canonicalize_cpu_state(CPUState* ctx) {
    canonicalize_words(ctx->gte_data, ctx->gte_ctrl);
    gte_precision_timeline_invalidate();
}

}  // extern "C"
