// A GTE register file in a zeroed CPU context, driven through the transfer entry points.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/cpu_state.h"
#include "gte/gte.h"

namespace vxtest {

// Command word fields.
constexpr uint32_t kSf = 1u << 19;
constexpr uint32_t kLm = 1u << 10;
// The fields are not masked, so mx, vx and tx must each stay in 0..3 or they spill into the field
// above. mvmva(1, 2, 3, true) gives 0x12 + 0x20000 + 0x10000 + 0x6000 + 0x80000 = 0xB6012. The lm
// bit is left clear; OR in kLm to set it.
constexpr uint32_t mvmva(uint32_t mx, uint32_t vx, uint32_t tx, bool sf) {
    return 0x12 | (mx << 17) | (vx << 15) | (tx << 13) | (sf ? kSf : 0);
}

// Register numbers used by the tests.
enum : uint32_t {
    VXY0 = 0, VZ0 = 1, VXY1 = 2, VZ1 = 3, VXY2 = 4, VZ2 = 5, RGBC = 6, OTZ = 7, IR0 = 8, IR1 = 9, IR2 = 10,
    IR3 = 11, SXY0 = 12, SXY1 = 13, SXY2 = 14, SXYP = 15, SZ0 = 16, SZ1 = 17, SZ2 = 18, SZ3 = 19, RGB0 = 20,
    RGB1 = 21, RGB2 = 22, RES1 = 23, MAC0 = 24, MAC1 = 25, MAC2 = 26, MAC3 = 27, IRGB = 28, ORGB = 29,
    LZCS = 30, LZCR = 31,
};
// These control numbers reuse 0..31 of the data registers above, so use them only with c() and
// rc(). TRX passed to d() compiles but writes VZ2.
enum : uint32_t {
    RT11RT12 = 0, RT13RT21 = 1, RT22RT23 = 2, RT31RT32 = 3, RT33 = 4, TRX = 5, TRY = 6, TRZ = 7,
    L11L12 = 8, L13L21 = 9, L22L23 = 10, L31L32 = 11, L33 = 12, RBK = 13, GBK = 14, BBK = 15,
    LR1LR2 = 16, LR3LG1 = 17, LG2LG3 = 18, LB1LB2 = 19, LB3 = 20, RFC = 21, GFC = 22, BFC = 23,
    OFX = 24, OFY = 25, H = 26, DQA = 27, DQB = 28, ZSF3 = 29, ZSF4 = 30, FLAG = 31,
};

// Masking lo stops the sign bits of a negative value from overwriting hi: pair(-1, 2) is
// 0x0002FFFF.
constexpr uint32_t pair(int lo, int hi) { return (uint32_t(lo) & 0xFFFF) | (uint32_t(hi) << 16); }

struct Gte {
    CPUState ctx;
    Gte() { std::memset(&ctx, 0, sizeof ctx); }
    Gte& d(uint32_t n, uint32_t v) {
        gte_write_data(&ctx, n, v);
        return *this;
    }
    Gte& c(uint32_t n, uint32_t v) {
        gte_write_ctrl(&ctx, n, v);
        return *this;
    }
    uint32_t rd(uint32_t n) { return gte_read_data(&ctx, n); }
    uint32_t rc(uint32_t n) { return gte_read_ctrl(&ctx, n); }
    int32_t mac(int i) { return int32_t(rd(MAC0 + uint32_t(i))); }
    int32_t ir(int i) { return int32_t(rd(IR0 + uint32_t(i))); }
    uint32_t flag() { return rc(FLAG); }
    Gte& run(uint32_t cmd) {
        gte_execute(&ctx, cmd);
        return *this;
    }
    // Rotation (or any) matrix set from its nine elements, row by row.
    Gte& matrix(uint32_t base, const int (&m)[9]) {
        // Base is the first of five consecutive control registers: RT11RT12, L11L12 or LR1LR2. The
        // odd ninth element takes the last one alone.
        c(base + 0, pair(m[0], m[1]));
        c(base + 1, pair(m[2], m[3]));
        c(base + 2, pair(m[4], m[5]));
        c(base + 3, pair(m[6], m[7]));
        c(base + 4, uint32_t(m[8]) & 0xFFFF);
        return *this;
    }
    // Vector i must be 0..2, as each takes two registers: i = 2 writes 4 and 5, and i = 3 would
    // hit RGBC.
    Gte& vec(int i, int x, int y, int z) {
        d(VXY0 + 2 * uint32_t(i), pair(x, y));
        d(VZ0 + 2 * uint32_t(i), uint32_t(z));
        return *this;
    }
};

}  // namespace vxtest
