// GTE register transfers and command arithmetic at their edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "gte/gte_state.h"
#include "gte_test_util.h"

using namespace vxtest;

namespace {

// ---- Register file and transfers ----

TEST(GteRegisters, SxyFifoPushAndDirectWrite) {
    // Three different values make a plain store distinguishable from a shift. If the write to SXY2
    // moved the queue, SXY0 would read 0x22 instead of 0x11.
    Gte g;
    g.d(SXY0, 0x11).d(SXY1, 0x22).d(SXY2, 0x33);
    EXPECT_EQ(g.rd(SXYP), 0x33u) << "a write to SXY2 sets SXYP too";
    EXPECT_EQ(g.rd(SXY0), 0x11u) << "and does not shift the FIFO";
    // A write to SXYP is the one that shifts: 0x11 drops out, 0x22 moves down to SXY0, 0x33 to
    // SXY1, and 0x44 fills both SXY2 and SXYP.
    g.d(SXYP, 0x44);
    EXPECT_EQ(g.rd(SXY0), 0x22u);
    EXPECT_EQ(g.rd(SXY1), 0x33u);
    EXPECT_EQ(g.rd(SXY2), 0x44u);
    EXPECT_EQ(g.rd(SXYP), 0x44u);
}

TEST(GteRegisters, ColourConversionRegisters) {
    Gte g;
    // 0x7FFF holds 31 in each five-bit field, and each field expands by 0x80 into its IR register:
    // 31 * 0x80 = 0xF80.
    g.d(IRGB, 0x7FFF);
    EXPECT_EQ(g.rd(IR1), 0xF80u);
    EXPECT_EQ(g.rd(IR2), 0xF80u);
    EXPECT_EQ(g.rd(IR3), 0xF80u);
    EXPECT_EQ(g.rd(IRGB), 0x7FFFu);
    EXPECT_EQ(g.rd(ORGB), 0x7FFFu);
    g.d(ORGB, 0);
    EXPECT_EQ(g.rd(IR1), 0xF80u) << "a write to ORGB changes nothing";
    EXPECT_EQ(g.rd(ORGB), 0x7FFFu);

    // Reading packs IR1-3 back as IR / 0x80 clamped to 0..31: -5 gives 0, 0x1000 gives 32 and so
    // 31, 0x7FFF gives 31. Both colour registers follow the current IR values, not the word last
    // written to IRGB.
    g.d(IR1, uint32_t(-5)).d(IR2, 0x1000).d(IR3, 0x7FFF);
    EXPECT_EQ(g.rd(ORGB), (31u << 10) | (31u << 5));
    EXPECT_EQ(g.rd(IRGB), 0x7FE0u);
}

TEST(GteRegisters, LeadingSignBitCount) {
    // The count is of leading bits equal to bit 31, for ones as well as zeros: 0x40000000 and
    // 0xBFFFFFFF both change at bit 30 and give 1, while 0 and 0xFFFFFFFF never change and give
    // 32.
    const struct { uint32_t lzcs, lzcr; } cases[] = {
        {0, 32}, {0xFFFFFFFF, 32}, {1, 31}, {0x40000000, 1}, {0xBFFFFFFF, 1}, {0x80000000, 1}, {0xFFFF0000, 16},
    };
    for (const auto& c : cases) {
        Gte g;
        // LZCR is written after LZCS so that a stored 7 would replace the count; no case expects
        // 7, so such a store cannot go unnoticed.
        g.d(LZCS, c.lzcs).d(LZCR, 7);
        EXPECT_EQ(g.rd(LZCR), c.lzcr) << std::hex << c.lzcs;
    }
}

TEST(GteRegisters, ReadSignRules) {
    Gte g;
    // The written upper halves are junk that must not come back. VZ, OTZ and SZ keep 16 bits
    // unsigned, while IR2 extends bit 15, so 0xF000 reads as 0xFFFFF000.
    g.d(VZ0, 0xFFFF8000).d(VZ1, 0x12348001).d(OTZ, 0xFFFFFFFF).d(SZ1, 0xABCD9000).d(IR2, 0x0000F000);
    EXPECT_EQ(g.rd(VZ0), 0x8000u);
    EXPECT_EQ(g.rd(VZ1), 0x8001u);
    EXPECT_EQ(g.rd(OTZ), 0xFFFFu);
    EXPECT_EQ(g.rd(SZ1), 0x9000u);
    EXPECT_EQ(g.rd(IR2), 0xFFFFF000u);
    for (uint32_t n : {uint32_t(RT33), uint32_t(L33), uint32_t(LB3), uint32_t(H)}) {
        g.c(n, 0xFFFF8765);
        EXPECT_EQ(g.rc(n), 0x8765u) << "ctrl " << n;
    }
    // These three are signed where the group above is not: the same low half 0x8765 has bit 15 set
    // and fills the upper half with ones.
    for (uint32_t n : {uint32_t(DQA), uint32_t(ZSF3), uint32_t(ZSF4)}) {
        g.c(n, 0x00008765);
        EXPECT_EQ(g.rc(n), 0xFFFF8765u) << "ctrl " << n;
    }
    g.d(RES1, 0x12345678);
    EXPECT_EQ(g.rd(RES1), 0u);
    g.c(FLAG, 0xFFFFFFFF);
    EXPECT_EQ(g.flag(), 0x7FFFF000u) << "no bit 31 is derived on a write";
    // Translations use the full 32 bits, so nothing is cut or extended.
    g.c(TRX, 0x89ABCDEF);
    EXPECT_EQ(g.rc(TRX), 0x89ABCDEFu);
}

TEST(GteRegisters, NumbersAbove31AreIgnored) {
    Gte g;
    // Masked to five bits, 40 would become register 8, so a transfer that wrapped the number would
    // hit a real register.
    g.d(40, 0x1234).c(40, 0x1234);
    EXPECT_EQ(g.rd(40), 0u);
    EXPECT_EQ(g.rc(40), 0u);
    // Reading 0 from number 40 does not prove the write was dropped, so the whole data file is
    // also compared with zeros.
    CPUState zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(g.ctx.gte_data, zero.gte_data, sizeof zero.gte_data), 0);
}

TEST(GteRegisters, CanonicalisationOfOutsideEdits) {
    Gte g;
    // These stores go straight into the context arrays, past the transfer rules, and so leave
    // words no transfer would have stored.
    g.ctx.gte_data[VZ0] = 0xFFFF8000;
    g.ctx.gte_data[IR1] = 0x00008000;
    g.ctx.gte_data[SXY2] = 0x00050006;
    g.ctx.gte_data[SXYP] = 0x99;
    g.ctx.gte_data[RES1] = 7;
    g.ctx.gte_data[LZCS] = 1;
    g.ctx.gte_ctrl[H] = 0xFFFF1234;
    g.ctx.gte_ctrl[DQA] = 0x8000;
    gte_canonicalize_cpu_state(&g.ctx);
    EXPECT_EQ(g.ctx.gte_data[VZ0], 0x8000u);
    EXPECT_EQ(g.ctx.gte_data[IR1], 0xFFFF8000u);
    // SXYP is rebuilt from SXY2, which is why the 0x99 disappears and SXY2 wins.
    EXPECT_EQ(g.ctx.gte_data[SXYP], 0x00050006u);
    EXPECT_EQ(g.ctx.gte_data[RES1], 0u);
    // IR1 was set to 0x8000, which is negative once extended and packs to 0. Packed before the
    // extension it would clamp to 31 instead.
    EXPECT_EQ(g.ctx.gte_data[IRGB], 0u);
    EXPECT_EQ(g.ctx.gte_data[ORGB], 0u);
    EXPECT_EQ(g.ctx.gte_data[LZCR], 31u);
    EXPECT_EQ(g.ctx.gte_ctrl[H], 0x1234u);
    EXPECT_EQ(g.ctx.gte_ctrl[DQA], 0xFFFF8000u);
}

// Transfers and commands take the canonical form as given and keep it: every stored word is what a
// read of its register returns, after words stored in other forms and after commands that write
// the derived registers (IR1-3 with ORGB, the SXY FIFO with SXYP).
TEST(GteRegisters, TransfersAndCommandsKeepTheContextCanonical) {
    Gte g;
    // A register file of zeros is not yet canonical, since LZCS 0 calls for LZCR 32. The form has
    // to be established before checking that later steps keep it.
    gte_canonicalize_cpu_state(&g.ctx);
    // Each value carries upper bits that the stored word must drop or replace: ZSF4 becomes
    // 0xFFFFFFFF and H becomes 0x0100.
    g.d(VZ2, 0xFFFF0001).d(IR3, 0x00017FFF).d(SXYP, 0x42).d(LZCS, 0x00F00000).c(ZSF4, 0x0001FFFF).c(H, 0xFFFF0100);
    g.matrix(RT11RT12, {0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000}).c(TRZ, 0x400).vec(1, 300, -200, 50);
    g.matrix(L11L12, {0x800, 0x100, 0, 0, 0x900, 0, 0xF000, 0, 0x1000}).d(RGBC, 0x30A08040);
    // Compares the raw context word with the register read, so a derived register that is computed
    // on read but left stale in the context fails here.
    auto expect_canonical = [&](const char* after) {
        for (uint32_t n = 0; n < 32; ++n) {
            EXPECT_EQ(g.ctx.gte_data[n], g.rd(n)) << "data register " << n << " after " << after;
            EXPECT_EQ(g.ctx.gte_ctrl[n], g.rc(n)) << "control register " << n << " after " << after;
        }
    };
    expect_canonical("transfers");
    const CPUState before = g.ctx;
    g.run(0x2E);  // AVSZ4 writes OTZ, MAC0 and FLAG only
    for (uint32_t n = 0; n < 32; ++n) {
        // FLAG is a control register, so only these two need skipping in a loop over the data
        // registers.
        if (n == OTZ || n == MAC0) continue;
        EXPECT_EQ(g.ctx.gte_data[n], before.gte_data[n]) << "data register " << n;
    }
    expect_canonical("AVSZ4");
    g.run(0x0280030);
    expect_canonical("RTPT");
    g.run(0x0080416);
    expect_canonical("NCDT");
}

TEST(GteRegisters, StateTransfersFollowTheSameRules) {
    Vantrelix::GTE::GTEState s{};
    Vantrelix::GTE::gte_mtc2(s, SXY0, 1);
    Vantrelix::GTE::gte_mtc2(s, SXY1, 2);
    Vantrelix::GTE::gte_mtc2(s, SXY2, 3);
    Vantrelix::GTE::gte_mtc2(s, SXYP, 4);
    // Four writes in a row: the first three are plain stores, then SXYP shifts, so 1 is gone, 2
    // sits in sxy[0] and 4 in sxy[2].
    EXPECT_EQ(s.sxy[0], 2u);
    EXPECT_EQ(s.sxy[2], 4u);
    Vantrelix::GTE::gte_mtc2(s, IRGB, 0x7FFF);
    EXPECT_EQ(s.ir[1], 0xF80);
    Vantrelix::GTE::gte_mtc2(s, LZCS, 1);
    EXPECT_EQ(Vantrelix::GTE::gte_mfc2(s, LZCR), 31u);
    Vantrelix::GTE::gte_ctc2(s, FLAG, 0xFFFFFFFF);
    EXPECT_EQ(Vantrelix::GTE::gte_cfc2(s, FLAG), 0x7FFFF000u);
}

// A command's FLAG, bit 31 included, stays as it is across later transfers to other registers, in
// the context and on an unpacked register file alike.
TEST(GteRegisters, TransfersKeepTheCommandsFlag) {
    Gte g;
    // ZSF3 reads as -1, so the sum is -1 * 1 = -1. OTZ clamps to 0, which raises bit 18 and with
    // it bit 31.
    g.c(ZSF3, 0xFFFF).d(SZ1, 1).run(0x2D);  // AVSZ3 of a negative sum: OTZ saturates
    const uint32_t flag = g.flag();
    ASSERT_EQ(flag, 0x80040000u);
    g.d(VXY0, 5).c(TRX, 7);
    EXPECT_EQ(g.flag(), flag);

    Vantrelix::GTE::GTEState s{};
    // Set in the field directly, because a CTC2 to FLAG would drop bit 31 and the check would
    // start from the wrong value.
    s.flag = flag;
    Vantrelix::GTE::gte_mtc2(s, VXY0, 5);
    EXPECT_EQ(Vantrelix::GTE::gte_cfc2(s, FLAG), flag);
    Vantrelix::GTE::gte_ctc2(s, TRX, 7);
    EXPECT_EQ(Vantrelix::GTE::gte_cfc2(s, FLAG), flag);
}

TEST(GteRegistersDeathTest, UndefinedFunctionHaltsNamingTheCommand) {
    // The low six bits select the function: 0 in the first command, despite its sf bit, and 0x3C
    // in the second. The message must show the whole command word, not just those bits.
    for (uint32_t cmd : {0x00080000u, 0x0000003Cu}) {
        Gte g;
        char expected[64];
        std::snprintf(expected, sizeof expected, "GTE undefined command 0x%07X", cmd);
        EXPECT_EXIT(g.run(cmd), ::testing::ExitedWithCode(1), expected);
    }
}

// ---- Perspective transformation ----

// A projection set-up: zero rotation, translation (0, 0, trz), so that z = trz and IR1 = IR2 = 0.
Gte depth_only(int32_t trz, uint32_t h) {
    Gte g;
    // With DQA 1 and DQB 0 the depth cue n * DQA + DQB is the quotient n itself, so tests can read
    // the division result from MAC0.
    g.c(TRZ, uint32_t(trz)).c(H, h).c(DQA, 1).c(DQB, 0);
    return g;
}

TEST(GteProjection, ReciprocalTableEnds) {
    const uint8_t* t = Vantrelix::GTE::gte_reciprocal_table();
    EXPECT_EQ(t[0], 0xFF);
    EXPECT_EQ(t[1], 0xFD);
    EXPECT_EQ(t[2], 0xFB);
    EXPECT_EQ(t[3], 0xF9);
    const uint8_t tail[] = {0x02, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00};
    // The last index is 256, so the table needs 257 entries.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(t[250 + i], tail[i]) << "entry " << 250 + i;
}

TEST(GteProjection, DepthClampsAndDivisionOverflow) {
    constexpr uint32_t F18 = 1u << 18, F17 = 1u << 17;
    {
        // z = -5 clamps to 0 and raises bit 18; then H >= 2 * SZ3 holds as 0 >= 0, so the division
        // overflows as well.
        Gte g = depth_only(-5, 0);
        g.run(0x01 | kSf);
        EXPECT_EQ(g.rd(SZ3), 0u);
        EXPECT_EQ(g.flag() & (F18 | F17), F18 | F17);
        EXPECT_EQ(g.mac(0), 0x1FFFF) << "n = 0x1FFFF";
    }
    {
        // A depth of exactly 0 needs no clamp, so only the division flag is raised.
        Gte g = depth_only(0, 0);
        g.run(0x01 | kSf);
        EXPECT_EQ(g.rd(SZ3), 0u);
        EXPECT_EQ(g.flag() & (F18 | F17), F17);
        EXPECT_EQ(g.mac(0), 0x1FFFF);
    }
    {
        Gte g = depth_only(100, 200);  // H = 2 * SZ3
        g.run(0x01 | kSf);
        EXPECT_TRUE(g.flag() & F17);
        EXPECT_EQ(g.mac(0), 0x1FFFF);
    }
    {
        // One below the limit, 199 < 200: the quotient is about 130417, just under the 0x1FFFF
        // that an overflow returns.
        Gte g = depth_only(100, 199);
        g.run(0x01 | kSf);
        EXPECT_FALSE(g.flag() & F17);
        EXPECT_NEAR(g.mac(0), 199.0 * 65536 / 100, 1.0);
    }
    {
        // The division uses the clamped depth 0xFFFF, giving about 4096, and only the depth flag
        // is raised.
        Gte g = depth_only(0x10000, 0x1000);  // z above 0xFFFF
        g.run(0x01 | kSf);
        EXPECT_EQ(g.rd(SZ3), 0xFFFFu);
        EXPECT_EQ(g.flag() & (F18 | F17), F18);
        EXPECT_NEAR(g.mac(0), 0x1000 * 65536.0 / 0xFFFF, 1.0);
    }
}

TEST(GteProjection, DivisionMatchesTheExactQuotient) {
    // The table-driven division stays within 2^-15 (plus rounding) of H * 65536 / SZ3 wherever
    // it does not overflow; the console vectors check it bit for bit.
    for (uint32_t sz = 1; sz <= 0xFFFF; sz += 7)
        for (uint32_t h : {1u, 100u, 0x155u, sz, 2 * sz - 1}) {
            // Larger values would be cut by the uint16_t cast or would overflow the division. 2 *
            // sz - 1 is the largest numerator that does not overflow, and steps of 7 from 1 end
            // exactly at 0xFFFF.
            if (h > 0xFFFF || h >= 2 * sz) continue;
            uint32_t flag = 0;
            const uint32_t n = Vantrelix::GTE::gte_divide(uint16_t(h), uint16_t(sz), &flag);
            ASSERT_EQ(flag, 0u);
            const double q = std::min(double(h) * 65536.0 / sz, double(0x1FFFF));
            // The allowance grows with the quotient: at q = 65536 it is 1 + 2 = 3.
            ASSERT_NEAR(double(n), q, 1.0 + q / 32768.0) << h << "/" << sz;
        }
}

TEST(GteProjection, Ir3SaturatesOnMac3ButFlagsOnDepth) {
    Gte g;
    g.matrix(RT11RT12, {0, 0, 0, 0, 0, 0, 0, 0, 0x900}).vec(0, 0, 0, 0x10).c(H, 0);
    g.run(0x01);  // sf = 0: MAC3 = 0x9000, z = 9
    // 0x900 * 0x10 = 0x9000 stays unshifted in MAC3 and exceeds 0x7FFF, so IR3 saturates. The flag
    // looks at 0x9000 >> 12 = 9, which is in range, so bit 22 stays clear.
    EXPECT_EQ(g.mac(3), 0x9000);
    EXPECT_EQ(g.ir(3), 0x7FFF);
    EXPECT_FALSE(g.flag() & (1u << 22));
    EXPECT_EQ(g.rd(SZ3), 9u);
}

TEST(GteProjection, ScreenXClampBoundary) {
    Gte g = depth_only(100, 0);
    g.c(OFX, uint32_t(-0x4000000)).run(0x01 | kSf);
    EXPECT_EQ(int16_t(g.rd(SXY2)), -0x400);
    EXPECT_FALSE(g.flag() & (1u << 14));
    // IR1 is 0, so screen X is OFX >> 16. The value before gave exactly -0x400; one less rounds
    // down to -0x401 and has to be clamped.
    g.c(OFX, uint32_t(-0x4000001)).run(0x01 | kSf);
    EXPECT_EQ(int16_t(g.rd(SXY2)), -0x400);
    EXPECT_TRUE(g.flag() & (1u << 14));
    EXPECT_FALSE(g.flag() & ((1u << 15) | (1u << 16))) << "screen sums raise no MAC0 flag";
}

TEST(GteProjection, RtptMatchesThreeRtpsAndDepthCuesOnlyTheLast) {
    auto setup = [](Gte& g) {
        // 0x1000 is 1.0, so this is the identity rotation and the depths are simply VZ + 50: 150,
        // 550 and 2050.
        g.matrix(RT11RT12, {0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000});
        g.c(TRZ, 50).c(H, 300).c(OFX, 160 << 16).c(OFY, 120 << 16).c(DQA, uint32_t(-0x100)).c(DQB, 0x800000);
        g.vec(0, 10, 20, 100).vec(1, -30, 40, 500).vec(2, 70, -80, 2000);
    };
    Gte t;
    setup(t);
    t.run(0x30 | kSf);

    Gte s;
    setup(s);
    for (int v : {0, 1, 2}) {
        // Each vertex is copied into V0, the one RTPS transforms, so three runs push the FIFOs in
        // the same order as one RTPT.
        s.d(VXY0, t.rd(VXY0 + 2 * uint32_t(v))).d(VZ0, t.rd(VZ0 + 2 * uint32_t(v)));
        s.run(0x01 | kSf);
    }
    // FLAG is left out because each RTPS starts it afresh, so the last run reports its own vertex
    // only.
    for (uint32_t n : {uint32_t(SXY0), uint32_t(SXY1), uint32_t(SXY2), uint32_t(SZ1), uint32_t(SZ2), uint32_t(SZ3),
                       uint32_t(MAC1), uint32_t(MAC2), uint32_t(MAC3), uint32_t(IR1), uint32_t(IR2), uint32_t(IR3),
                       uint32_t(MAC0), uint32_t(IR0)})
        EXPECT_EQ(t.rd(n), s.rd(n)) << "data " << n;
    EXPECT_EQ(t.rd(SZ1), 150u);
    EXPECT_EQ(t.rd(SZ3), 2050u);

    // MAC0/IR0 come from V2 alone: a first-vertex depth that would saturate IR0 leaves no trace.
    Gte u;
    setup(u);
    u.vec(0, 0, 0, -50).run(0x30 | kSf);  // V0 at z = 0: division overflow, n = 0x1FFFF
    // V0's quotient 0x1FFFF would give a negative MAC0 (-0x100 * 0x1FFFF + 0x800000), clamp IR0 to
    // 0 and raise bit 12. V2 at depth 2050 gives an IR0 of about 1448, well in range.
    EXPECT_EQ(u.rd(MAC0), s.rd(MAC0));
    EXPECT_EQ(u.rd(IR0), s.rd(IR0));
    EXPECT_FALSE(u.flag() & (1u << 12));
}

// ---- Depth averaging, vectors and colours ----

TEST(GteCommands, AverageZNegativeScale) {
    Gte g;
    // -1 * (10 + 10 + 10) = -30, still negative after the shift, so OTZ clamps to 0 while MAC0
    // keeps the sum.
    g.d(SZ1, 10).d(SZ2, 10).d(SZ3, 10).c(ZSF3, uint32_t(-1)).run(0x2D);
    EXPECT_EQ(g.mac(0), -30);
    EXPECT_EQ(g.rd(OTZ), 0u);
    EXPECT_EQ(g.flag(), (1u << 18) | (1u << 31));
}

TEST(GteCommands, MvmvaOverflowAt2Pow35) {
    // The translation is scaled by 0x1000, so TRX 2^23 is 2^35. One less leaves a gap of 4096, and
    // the product 4095 * 1 fills it up to 2^35 - 1, the largest sum that raises nothing.
    const struct { int32_t trx; int rt11, vx; uint32_t expect; } cases[] = {
        {1 << 23, 0, 0, 1u << 30},              // exactly 2^35
        {(1 << 23) - 1, 4095, 1, 0},            // 2^35 - 1
        {-(1 << 23), 0, 0, 0},                  // exactly -2^35
        {-(1 << 23), -1, 1, 1u << 27},          // -2^35 - 1
    };
    for (const auto& c : cases) {
        for (bool sf : {false, true}) {
            Gte g;
            g.matrix(RT11RT12, {c.rt11, 0, 0, 0, 0, 0, 0, 0, 0}).vec(0, c.vx, 0, 0).c(TRX, uint32_t(c.trx));
            g.run(mvmva(0, 0, 0, sf));
            // The mask covers the overflow bits of MAC1-3 in both directions, so a flag on the
            // wrong component fails too.
            EXPECT_EQ(g.flag() & 0x7E000000u, sf ? 0u : c.expect) << c.trx << " sf " << sf;
        }
    }
}

TEST(GteCommands, MvmvaZeroMatrixAndIrVector) {
    Gte g;
    // The vector is nonzero so that any nonzero entry in matrix 3 would add to the translation and
    // show in MAC1-3.
    g.c(TRX, 1).c(TRY, 2).c(TRZ, 3).vec(0, 100, 100, 100);
    g.run(mvmva(3, 0, 0, true));
    EXPECT_EQ(g.mac(1), 1);
    EXPECT_EQ(g.mac(2), 2);
    EXPECT_EQ(g.mac(3), 3);

    Gte h;
    h.matrix(RT11RT12, {0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000});
    // Vector choice 3 takes IR1-3, which the command also overwrites; all three inputs must be
    // read before any result is stored.
    h.d(IR1, 100).d(IR2, uint32_t(-200)).d(IR3, 300).run(mvmva(0, 3, 3, true));
    EXPECT_EQ(h.mac(1), 100);
    EXPECT_EQ(h.mac(2), -200);
    EXPECT_EQ(h.mac(3), 300);

    Gte f;  // FC is an ordinary translation
    f.c(RFC, 5).c(GFC, 6).c(BFC, 7).run(mvmva(3, 0, 2, true));
    EXPECT_EQ(f.mac(1), 5);
    EXPECT_EQ(f.mac(3), 7);
}

TEST(GteCommands, DpctKeepsFifoOrder) {
    Gte g;
    // Each of the three passes takes its colour from RGB0 and pushes the result at RGB2, so the
    // order is restored after the third. The top byte comes from RGBC, the 0xAB seen in each
    // result.
    g.d(RGB0, 0x00302010).d(RGB1, 0x00604050).d(RGB2, 0x00A08070).d(RGBC, 0xAB000000).d(IR0, 0x800);
    g.run(0x2A | kSf);  // half way to a far colour of 0
    // IR0 0x800 is one half, so 0x30, 0x20, 0x10 become 0x18, 0x10, 0x08.
    EXPECT_EQ(g.rd(RGB0), 0xAB181008u);
    EXPECT_EQ(g.rd(RGB1), 0xAB302028u);
    EXPECT_EQ(g.rd(RGB2), 0xAB504038u);
}

TEST(GteCommands, GpfThenGplAccumulates) {
    Gte g;
    g.d(IR1, 0x100).d(IR2, 0x200).d(IR3, 0x300).d(IR0, 0x800).run(0x3D | kSf);
    EXPECT_EQ(g.mac(1), 0x80);
    EXPECT_EQ(g.ir(3), 0x180);
    // GPL starts from what GPF left: IR1 is now 0x80, and 0x80 * 0x800 >> 12 = 0x40 is added to
    // MAC1's 0x80, giving 0xC0.
    g.run(0x3E | kSf);
    EXPECT_EQ(g.mac(1), 0xC0);
    EXPECT_EQ(g.mac(2), 0x180);
    EXPECT_EQ(g.mac(3), 0x240);
    EXPECT_EQ(g.ir(2), 0x180);
    // Colours are MAC / 16: 0xC0, 0x180 and 0x240 give 0x0C, 0x18 and 0x24. The GPF colour has
    // moved down to RGB1.
    EXPECT_EQ(g.rd(RGB2), 0x0024180Cu);
    EXPECT_EQ(g.rd(RGB1), 0x00181008u);
}

TEST(GteCommands, LightingIgnoresSf) {
    auto run = [](uint32_t cmd) {
        Gte g;
        g.matrix(L11L12, {0x800, -0x400, 0x200, 0x100, 0xC00, -0x300, -0x700, 0x50, 0x900});
        g.matrix(LR1LR2, {0x1000, 0x200, 0, 0x300, 0xE00, 0x100, 0, 0x400, 0x800});
        g.c(RBK, 0x100).c(GBK, uint32_t(-0x80)).c(BBK, 0x40).c(RFC, 0x30).c(GFC, 0x900).c(BFC, 0);
        g.vec(0, 0x300, -0x700, 0x1200).d(RGBC, 0x20C08040).d(IR0, 0x600);
        g.run(cmd);
        return g;
    };
    for (uint32_t fn : {0x1Eu, 0x20u, 0x1Bu, 0x3Fu, 0x1Cu}) {  // NCS, NCT, NCCS, NCCT, CC
        // The two runs start from identical registers and differ in the sf bit alone, so any
        // difference below comes from a stage that honours it.
        Gte a = run(fn), b = run(fn | kSf);
        for (uint32_t n = 0; n < 32; ++n) EXPECT_EQ(a.rd(n), b.rd(n)) << "function " << fn << " reg " << n;
        EXPECT_EQ(a.flag(), b.flag()) << "function " << fn;
    }
}

TEST(GteCommands, FlagBit31Summary) {
    {
        Gte g;
        g.d(IR1, 0x7FFF).run(0x28);  // SQR without sf: IR1 saturates
        EXPECT_EQ(g.flag(), (1u << 24) | (1u << 31));
        // The previous SQR left IR1 saturated at 0x7FFF. Without clearing it, IR1 would saturate
        // again and bit 24 would mix into the result.
        g.d(IR1, 0).d(IR2, 0x7FFF).run(0x28);
        EXPECT_EQ(g.flag(), (1u << 23) | (1u << 31));
        g.d(IR2, 0).d(IR3, 0x7FFF).run(0x28);
        EXPECT_EQ(g.flag(), 1u << 22) << "IR3 alone does not raise bit 31";
    }
    {
        Gte g;
        // 0x1000 * 0x1000 >> 12 = 0x1000 fits IR1, but as a colour it is 0x1000 / 16 = 0x100, one
        // above the byte limit. Only the colour flag is raised, and bit 31 does not follow it.
        g.d(IR1, 0x1000).d(IR0, 0x1000).run(0x3D | kSf);  // GPF: red 0x100 saturates
        EXPECT_EQ(g.flag(), 1u << 21);
    }
    {
        Gte g = depth_only(100, 0);
        // With DQA 0, MAC0 is DQB alone: -0x1000 >> 12 = -1, which clamps IR0 to 0. H 0 over depth
        // 100 keeps the division from raising a flag of its own.
        g.c(DQA, 0).c(DQB, uint32_t(-0x1000)).run(0x01 | kSf);
        EXPECT_EQ(g.rd(IR0), 0u);
        EXPECT_EQ(g.flag(), 1u << 12) << "IR0 alone does not raise bit 31";
    }
}

TEST(GteCommands, NclipWinding) {
    Gte g;
    // The result is the signed cross product of two edges, here 10 * 10 - 0; swapping two vertices
    // would turn it into -100.
    g.d(SXY0, pair(0, 0)).d(SXY1, pair(10, 0)).d(SXY2, pair(0, 10)).run(0x06);
    EXPECT_EQ(g.mac(0), 100);
    // Both sides are 1023 + 1024 = 2047 long, and the product still fits MAC0 without raising a
    // flag.
    g.d(SXY0, pair(-1024, -1024)).d(SXY1, pair(1023, -1024)).d(SXY2, pair(-1024, 1023)).run(0x06);
    EXPECT_EQ(g.mac(0), 2047 * 2047);
    EXPECT_EQ(g.flag(), 0u);
}

}  // namespace
