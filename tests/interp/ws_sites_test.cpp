// The interpreter's widescreen site analysis: the backdrop-edge pattern finder over RAM code.
#include <gtest/gtest.h>

#include "guest_machine.h"

namespace {

using namespace vxtest::mips;
using vxtest::GuestMachine;

// Writes a ten-word MIPS sequence into guest RAM and asks the pattern finder about single
// instructions of it. The sequence divides a loaded halfword by 80, copies the quotient and adds a
// constant; the copy and the add are the two edges. The tests pick instructions by their index in
// the sequence, 6 for the shift, 7 for the copy and 8 for the add, so reordering it breaks them.
constexpr uint32_t H = 8, O = 9, X = 4, T = 10, V = 11, F = 12, D = 13;
constexpr uint32_t mult(uint32_t rs, uint32_t rt) { return R(rs, rt, 0, 0, 0x18); }
constexpr uint32_t mfhi(uint32_t rd) { return R(0, 0, rd, 0, 0x10); }
constexpr uint32_t sra(uint32_t rd, uint32_t rt, uint32_t sh) { return R(0, rt, rd, sh, 3); }
constexpr uint32_t lh(uint32_t rt, int32_t off, uint32_t base) { return I(0x21, base, rt, uint32_t(off)); }

// The edge computation: (half at +374) / 80 through a reciprocal multiply, moved, plus a constant.
std::vector<uint32_t> backdrop_code(int16_t constant, bool swapped) {
    // 0x66666667 is 2^37 / 80 rounded up: mfhi drops 32 bits of the product and the shift 5 more,
    // so 800 gives 10.
    return {lui(H, 0x6666), ori(H, H, 0x6667), lh(O, 374, X), swapped ? mult(O, H) : mult(H, O), mfhi(T), nop,
            sra(V, T, 5), addu(F, V, 0), addiu(D, F, constant), nop};
}

struct WsSites : ::testing::Test {
    GuestMachine m;
    int kind_at(uint32_t phys, int* margin) {
        // The window is 128 words either side of the aligned address plus its own, 257 in all, cut
        // off at address 0.
        const uint32_t start = phys > 512 ? (phys & ~3u) - 512 : 0;
        const uint32_t end = (phys & ~3u) + 516;
        return psx_ws_backdrop_kind_at(int((end - start) / 4), start, phys, margin);
    }
};

TEST_F(WsSites, BackdropEdgesAreFoundWithTheirSideAndMargin) {
    struct Case {
        int16_t constant;
        bool swapped;
        // The constant's sign swaps the two kinds, while the margin is its magnitude.
        int move_kind, add_kind;
    } cases[] = {{-24, false, 2, 1}, {24, false, 1, 2}, {-24, true, 2, 1}};
    for (const Case& c : cases) {
        const uint32_t at = 0x40000;
        m.poke(0x80000000u | at, backdrop_code(c.constant, c.swapped), false);
        int margin = 0;
        EXPECT_EQ(kind_at(at + 7 * 4, &margin), c.move_kind) << c.constant;
        EXPECT_EQ(margin, 24);
        margin = 0;
        EXPECT_EQ(kind_at(at + 8 * 4, &margin), c.add_kind) << c.constant;
        EXPECT_EQ(margin, 24);
        EXPECT_EQ(kind_at(at + 6 * 4, &margin), 0) << "the shift itself is no edge";
    }
}

TEST_F(WsSites, PatternWithoutConstantOrReciprocalIsNoEdge) {
    const uint32_t at = 0x40000;
    m.poke(0x80000000u | at, backdrop_code(0, false), false);
    int margin = 0;
    EXPECT_EQ(kind_at(at + 7 * 4, &margin), 0) << "constant 0 records no candidate";
    std::vector<uint32_t> code = backdrop_code(-24, false);
    code[1] = ori(H, H, 0x6668);
    m.poke(0x80000000u | at, code, false);
    EXPECT_EQ(kind_at(at + 7 * 4, &margin), 0) << "not the reciprocal of 80";
}

TEST_F(WsSites, WindowNearTheStartOfRamBeginsAtZero) {
    m.poke(0x80000100u, backdrop_code(-8, false), false);
    int margin = 0;
    // The count is what kind_at would derive: (0x11C + 516) / 4 = 200 words from 0.
    EXPECT_EQ(psx_ws_backdrop_kind_at(200, 0, 0x100 + 7 * 4, &margin), 2);
    EXPECT_EQ(margin, 8);
}

}  // namespace
