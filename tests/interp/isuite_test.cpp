// The instruction-semantics suite: a guest program runs every instruction class through the
// interpreter; its results are checked against an independent host model of the R3000A.
#include <gtest/gtest.h>

#include <cstddef>

#include "fixtures/interp/isuite.h"
#include "guest_machine.h"

namespace {

using vxtest::GuestMachine;

// Runs the guest program once for the whole suite and keeps its results in static storage, so each
// test only compares stored numbers and runs nothing itself. The guest leaves a result block in
// RAM; the tests index it by operand pair and operation and compute the expected values with host
// arithmetic. The order of each expected table is therefore part of the contract with the guest
// program.
struct Suite : ::testing::Test {
    static inline isuite_out out{};
    // Starts nonzero because 0 is the passing value: a guest that never ran cannot look
    // successful.
    static inline uint32_t main_result = 0xDEAD;
    static inline bool ran = false;

    static void SetUpTestSuite() {
        GuestMachine m;
        ASSERT_TRUE(m.load_exe(std::string(VX_TEST_BIN_DIR) + "/isuite.exe"));
        m.run();
        // The guest publishes the address of its result block in this word. Masking turns it into
        // a RAM offset, as 0x801F0008 becomes 0x1F0008.
        const uint32_t at = m.word(0x801F0008u);
        std::memcpy(&out, m.ram() + (at & 0x1FFFFFu), sizeof out);
        main_result = m.word(0x801F0004u);
        ran = true;
    }
};


TEST_F(Suite, ProgramRanToTheEnd) {
    ASSERT_TRUE(ran);
    EXPECT_EQ(out.done, 0x600DF00Du);
    EXPECT_EQ(main_result, 0u);
}

TEST_F(Suite, RegisterOperationsMultiplyAndDivide) {
    for (int i = 0; i < IS_NPAIRS; ++i) {
        const uint32_t a = out.pairs[i][0], b = out.pairs[i][1];
        // Widened before multiplying, so the product cannot overflow. For 0xFFFFFFFF times 2 the
        // signed HI is 0xFFFFFFFF and the unsigned HI is 1, while LO is 0xFFFFFFFE in both.
        const int64_t sp = int64_t(int32_t(a)) * int32_t(b);
        const uint64_t up = uint64_t(a) * b;
        uint32_t dhi, dlo, uhi, ulo;
        // The R3000A does not trap on a zero divisor: HI gets the dividend and LO a fixed value.
        // On the host the division would be undefined, hence the separate case.
        if (b == 0) {
            dhi = a;
            dlo = int32_t(a) < 0 ? 1 : 0xFFFFFFFFu;
            uhi = a;
            ulo = 0xFFFFFFFFu;
        } else {
            // The quotient 2^31 does not fit in int32_t, so the host must not divide here either.
            if (a == 0x80000000u && b == 0xFFFFFFFFu) {
                dhi = 0;
                dlo = 0x80000000u;
            } else {
                dlo = uint32_t(int32_t(a) / int32_t(b));
                dhi = uint32_t(int32_t(a) % int32_t(b));
            }
            ulo = a / b;
            uhi = a % b;
        }
        // Columns follow the guest's storing order; ADD and ADDU share one expectation. Variable
        // shifts use only the low five bits of b, so 33 shifts by 1.
        const uint32_t want[IS_NR] = {
            a + b, a + b, a - b, a - b, a & b, a | b, a ^ b, ~(a | b),
            uint32_t(int32_t(a) < int32_t(b)), uint32_t(a < b),
            a << (b & 31), a >> (b & 31), uint32_t(int32_t(a) >> (b & 31)),
            uint32_t(uint64_t(sp) >> 32), uint32_t(sp), uint32_t(up >> 32), uint32_t(up),
            dhi, dlo, uhi, ulo,
        };
        for (int k = 0; k < IS_NR; ++k)
            EXPECT_EQ(out.rtype[i][k], want[k]) << "pair " << i << " (0x" << std::hex << a << ", 0x" << b
                                                << ") operation " << std::dec << k;
    }
}

TEST_F(Suite, ImmediateOperationsAndShifts) {
    for (int i = 0; i < IS_NPAIRS; ++i) {
        const uint32_t a = out.pairs[i][0];
        // Arithmetic and compare immediates are sign-extended, even for the unsigned compare,
        // where -1 becomes 0xFFFFFFFF. Logical immediates are zero-extended, so AND with 0x8F0F
        // clears the upper half.
        const uint32_t want[IS_NIMM] = {
            a + 1, a - 1, a + 0x7FFF, uint32_t(int32_t(a) < -1), uint32_t(int32_t(a) < 100),
            uint32_t(a < 0xFFFFFFFFu), uint32_t(a < 100), a & 0x8F0F, a | 0x8F0F, a ^ 0xFFFF,
            a << 4, a >> 4, uint32_t(int32_t(a) >> 4), a << 31, uint32_t(int32_t(a) >> 31), 0x80010000u,
        };
        for (int k = 0; k < IS_NIMM; ++k)
            EXPECT_EQ(out.imm[i][k], want[k]) << "value 0x" << std::hex << a << " operation " << std::dec << k;
    }
}

TEST_F(Suite, BranchesRunTheirDelaySlotAndLink) {
    for (int i = 0; i < IS_NPAIRS; ++i) {
        const uint32_t a = out.pairs[i][0], b = out.pairs[i][1];
        const int32_t s = int32_t(a);
        const bool taken[IS_NBR] = {a == b, a != b, s <= 0, s > 0, s < 0, s >= 0, s < 0, s >= 0};
        for (int k = 0; k < IS_NBR; ++k) {
            // Bit 0 marks the delay slot, 0x10 the fall-through path and 0x100 the link. An
            // untaken BLTZAL thus gives 0x111.
            uint32_t want = taken[k] ? 0x1 : 0x11;
            if (k >= 6) want |= 0x100;  // BLTZAL/BGEZAL link whether taken or not
            EXPECT_EQ(out.branch[i][k], want) << "pair " << i << " branch " << k;
        }
    }
}

TEST_F(Suite, JumpsAndLinks) {
    EXPECT_EQ(out.jumps[0], 0x1u) << "J";
    EXPECT_EQ(out.jumps[1], 0x101u) << "JAL";
    EXPECT_EQ(out.jumps[2], 0x1u) << "JR";
    EXPECT_EQ(out.jumps[3], 0x101u) << "JALR with rd 0 links into ra";
    EXPECT_EQ(out.jumps[4], 0x1101u) << "JALR rd t5 leaves ra alone";
    EXPECT_EQ(out.jumps[5], 0x0u) << "branch operands are read before the delay slot";
    EXPECT_EQ(out.jumps[6], 0x0u) << "the link is visible in the delay slot";
}

// Byte-lane model of the unaligned loads and stores, independent of the word-merge tables.
uint8_t byte_of(uint32_t w, int i) { return uint8_t(w >> (8 * i)); }

TEST_F(Suite, UnalignedLoadsAndStoresAtEveryAlignment) {
    const uint32_t mem = 0x11223344u, reg = 0xAABBCCDDu, store_over = 0x55667788u;
    for (int n = 0; n < 4; ++n) {
        uint8_t lwl[4], lwr[4], swl[4], swr[4];
        for (int i = 0; i < 4; ++i) {
            lwl[i] = lwr[i] = byte_of(reg, i);
            swl[i] = swr[i] = byte_of(store_over, i);
        }
        // With n = 1, LWL gives 0x3344CCDD, LWR 0xAA112233, SWL 0x55661122 and SWR 0x22334488;
        // lanes not written keep the old register or memory bytes.
        for (int i = 0; i <= n; ++i) lwl[3 - i] = byte_of(mem, n - i);
        for (int i = 0; i <= 3 - n; ++i) lwr[i] = byte_of(mem, n + i);
        for (int i = 0; i <= n; ++i) swl[n - i] = byte_of(mem, 3 - i);  // register 0x11223344 stored
        for (int i = 0; i <= 3 - n; ++i) swr[n + i] = byte_of(mem, i);
        EXPECT_EQ(out.lwl[n], vxtest::rd32(lwl)) << "LWL +" << n;
        EXPECT_EQ(out.lwr[n], vxtest::rd32(lwr)) << "LWR +" << n;
        EXPECT_EQ(out.swl[n], vxtest::rd32(swl)) << "SWL +" << n;
        EXPECT_EQ(out.swr[n], vxtest::rd32(swr)) << "SWR +" << n;
    }
    EXPECT_EQ(out.unaligned_pair, 0x88112233u);
}

TEST_F(Suite, ByteAndHalfAccessesExtendCorrectly) {
    const uint32_t want[6] = {0xFFFFFF80u, 0x80u, 0xFFFFFF80u, 0xFF80u, 0x017Fu, 0x01u};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(out.loads[k], want[k]) << "load " << k;
    EXPECT_EQ(out.stores, 0x56787800u);
}

TEST_F(Suite, AddressErrorsEnterTheHandlerWithEpcCauseAndBadVaddr) {
    // Code 4 is an address error on a load, 5 on a store.
    const uint32_t code[IS_NEXC] = {4, 4, 4, 4, 5, 5, 4, 4};
    const uint32_t offset[IS_NEXC] = {1, 2, 1, 3, 2, 1, 2, 2};
    // Case 0 faults at offset 1, so its BadVaddr gives the base from which the other cases are
    // measured.
    const uint32_t data = out.exc[0][3] - 1;
    for (int i = 0; i < IS_NEXC; ++i) {
        EXPECT_EQ(out.exc[i][1], out.exc[i][0]) << "EPC of case " << i;
        EXPECT_EQ((out.exc[i][2] >> 2) & 31, code[i]) << "CAUSE code of case " << i;
        EXPECT_EQ(out.exc[i][2] & 0x80000000u, 0u) << "branch-delay bit of case " << i;
        EXPECT_EQ(out.exc[i][3], data + offset[i]) << "BadVaddr of case " << i;
    }
    EXPECT_EQ(out.exc_count, uint32_t(IS_NEXC));
    // Entry shifts the mode bits left by two, 0x3 to 0xC, and RFE shifts them back.
    EXPECT_EQ(out.exc_sr_inside, 0xCu) << "the mode stack is pushed on entry";
    EXPECT_EQ(out.sr_after, 0x3u) << "RFE pops it";
}

// Relies on pair 2 being (0x7FFFFFFF, 1) and pair 11 being (0x80000000, 1). Real hardware traps on
// these; the interpreter is expected to wrap.
TEST_F(Suite, ArithmeticOverflowWrapsWithoutException) {
    EXPECT_EQ(out.rtype[2][0], 0x80000000u) << "ADD 0x7FFFFFFF + 1";
    EXPECT_EQ(out.imm[2][0], 0x80000000u) << "ADDI 0x7FFFFFFF + 1";
    EXPECT_EQ(out.rtype[11][2], 0x7FFFFFFFu) << "SUB 0x80000000 - 1";
    EXPECT_EQ(out.exc_count, uint32_t(IS_NEXC)) << "no exception besides the address errors";
}

TEST_F(Suite, LoadsTakeEffectLateOnlyInTheFirst64KiB) {
    EXPECT_EQ(out.delay_high[0], 0x1234u);
    EXPECT_EQ(out.delay_high[1], 0x1234u);
    // The upper half comes from LWL, the lower from the load before it.
    EXPECT_EQ(out.delay_high[2], 0xCCDD1234u);
    EXPECT_EQ(out.delay_low[0], 0x55u) << "the delay slot sees the old value";
    EXPECT_EQ(out.delay_low[1], 0x1234u);
    EXPECT_EQ(out.delay_low[2], 0xCCDD1234u) << "LWL merges into the freshly loaded word";
}

}  // namespace
