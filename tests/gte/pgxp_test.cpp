// PGXP shadows: birth in the projection, propagation through the instruction hooks, and the
// GPU's precise-vertex query. Module state is process-wide: each test starts a fresh generation.
#include <gtest/gtest.h>

#include "gte/gte_ext.h"
#include "gte/pgxp.h"
#include "gte_test_util.h"
#include "mips_encode.h"

using namespace vxtest;

namespace {

// Memory accesses with no offset: the hooks take the registers from the instruction word.
constexpr uint32_t LW(uint32_t rt, uint32_t rs) { return mips::lw(rt, 0, rs); }
constexpr uint32_t SW(uint32_t rt, uint32_t rs) { return mips::sw(rt, 0, rs); }
constexpr uint32_t SH(uint32_t rt, uint32_t rs) { return mips::sh(rt, 0, rs); }
constexpr uint32_t SB(uint32_t rt, uint32_t rs) { return mips::sb(rt, 0, rs); }
constexpr uint32_t SWC2(uint32_t rt, uint32_t rs) { return mips::swc2(rt, 0, rs); }
constexpr uint32_t LUI(uint32_t rt, uint32_t imm) { return mips::lui(rt, imm); }
constexpr uint32_t ADDIU(uint32_t rt, uint32_t rs, int imm) { return mips::addiu(rt, rs, imm); }

constexpr uint32_t kWordA = 0x80001000, kWordB = 0x80001100;
constexpr int32_t fx(double v) { return int32_t(v * 65536.0); }

class Pgxp : public ::testing::Test {
protected:
    void SetUp() override {
        pgxp_set_enabled(1);
        ASSERT_EQ(pgxp_test_active(), 1);
        pgxp_set_cpu_mode(1);
        pgxp_set_tolerance(0.5f);
        pgxp_invalidate_all();
    }
    void TearDown() override { pgxp_set_cpu_mode(0); }
    CPUState* ctx = nullptr;  // the hooks do not read the context

    // A register carrying the precise position (x, y) of the screen word w: SWC2 of a seeded SXY2
    // then LW into register r.
    void precise_word_in_reg(uint32_t r, uint32_t w, int32_t x, int32_t y, int32_t z = 0) {
        pgxp_test_seed_gte_sxy(2, w, x, y, z, 1);
        psx_pgxp_cop2(ctx, SWC2(14, 0), w, kWordA);
        psx_pgxp_load(ctx, LW(r, 0), kWordA, w);
    }
};

TEST_F(Pgxp, ProjectionPushesDepthValidity) {
    for (int32_t trz : {0, 100}) {
        Gte g;
        g.c(TRZ, uint32_t(trz)).c(OFX, (7 << 16) + 0x8000).run(0x01 | kSf);
        uint32_t word = 0;
        int32_t x = 0, z = -1;
        int valid = 0;
        pgxp_test_get_gte_sxy(2, &word, &x, nullptr, &z, &valid);
        EXPECT_EQ(valid, 1);
        EXPECT_EQ(word, g.rd(SXY2));
        EXPECT_EQ(x, (7 << 16) + 0x8000);
        EXPECT_EQ(z, trz);
        int32_t px = 0, py = 0;
        EXPECT_EQ(pgxp_get_gte_sxy(2, &px, &py), 1);
        // SZ3 = 0: x and y valid only, so the word gives no depth.
        gte_precision_store_word(kWordB, 14);
        int32_t dz = -1;
        EXPECT_EQ(pgxp_load_precise_word(kWordB, word, nullptr, nullptr, &dz), trz != 0 ? 1 : 0);
        EXPECT_EQ(dz, trz);
    }
}

TEST_F(Pgxp, StoredScreenWordGivesThePreciseVertex) {
    Gte g;
    g.c(TRZ, 50).c(OFX, (100 << 16) + 0x3000).c(OFY, (50 << 16) + 0x1000).run(0x01 | kSf);
    const uint32_t w = g.rd(SXY2);
    gte_precision_store_word(kWordA, 14);  // what follows an SWC2 of SXY2
    int32_t x = 0, y = 0, z = 0;
    EXPECT_EQ(pgxp_get_precise_vertex(kWordA, w, 100, 50, &x, &y, &z), 2);
    EXPECT_EQ(x, (100 << 16) + 0x3000);
    EXPECT_EQ(y, (50 << 16) + 0x1000);
    EXPECT_EQ(z, 50);

    pgxp_stats before{}, after{};
    pgxp_get_stats(&before);
    EXPECT_EQ(pgxp_get_precise_vertex(kWordA, w + 1, 101, 50, &x, &y, &z), 0) << "the guest changed the word";
    EXPECT_EQ(x, 101 << 16);
    EXPECT_EQ(z, 0);
    pgxp_get_stats(&after);
    EXPECT_EQ(after.value_mismatch, before.value_mismatch + 1);
    EXPECT_EQ(after.native, before.native + 1);

    // With geometry correction on, the same changed word falls back to the table.
    gte_geometry_correction_set(1);
    g.c(OFX, (101 << 16) + 0x2000).run(0x01 | kSf);
    EXPECT_EQ(pgxp_get_precise_vertex(kWordA, g.rd(SXY2), 101, 50, &x, &y, &z), 1);
    EXPECT_EQ(x, (101 << 16) + 0x2000);
    gte_geometry_correction_set(0);
    pgxp_set_enabled(1);
}

TEST_F(Pgxp, LoadStorePropagation) {
    const uint32_t w = pair(100, 50);
    precise_word_in_reg(8, w, fx(100.25), fx(50.5));
    psx_pgxp_store(ctx, SW(8, 0), kWordB, w);
    int32_t x = 0, y = 0;
    EXPECT_EQ(pgxp_get_precise_vertex(kWordB, w, 100, 50, &x, &y, nullptr), 2) << "LW then SW carries it";
    EXPECT_EQ(x, fx(100.25));

    // SB into the low half drops x (and depth) but keeps y.
    const uint32_t w2 = (w & ~0xFFu) | 0x65;
    psx_pgxp_store(ctx, SB(0, 0), kWordB, 0x65);
    int32_t z = 0;
    EXPECT_EQ(pgxp_load_precise_word(kWordB, w2, &x, &y, &z), 0);
    psx_pgxp_load(ctx, LW(9, 0), kWordB, w2);
    psx_pgxp_store(ctx, SW(9, 0), kWordA, w2);
    EXPECT_EQ(pgxp_get_precise_vertex(kWordA, w2, 101, 50, &x, &y, nullptr), 0) << "x no longer valid";
    // The y half still travels: SH of the low half of a fresh precise register restores x.
    precise_word_in_reg(10, pair(0x65, 0), fx(101.125), 0);
    psx_pgxp_store(ctx, SH(10, 0), kWordB, 0x65);
    EXPECT_EQ(pgxp_get_precise_vertex(kWordB, w2, 101, 50, &x, &y, nullptr), 2);
    EXPECT_EQ(x, fx(101.125));
    EXPECT_EQ(y, fx(50.5));
}

TEST_F(Pgxp, HalfStoreIntoTheHighHalfSetsY) {
    psx_pgxp_store(ctx, SW(0, 0), kWordB, 0);  // a blank word
    precise_word_in_reg(8, pair(77, 3), fx(77.5), fx(3.25));
    psx_pgxp_store(ctx, SH(8, 0), kWordB + 2, 77);  // its x becomes the word's y
    precise_word_in_reg(9, pair(12, 0), fx(12.25), 0);
    psx_pgxp_store(ctx, SH(9, 0), kWordB, 12);
    int32_t x = 0, y = 0;
    EXPECT_EQ(pgxp_get_precise_vertex(kWordB, pair(12, 77), 12, 77, &x, &y, nullptr), 2);
    EXPECT_EQ(x, fx(12.25));
    EXPECT_EQ(y, fx(77.5));
}

TEST_F(Pgxp, ArithmeticRules) {
    // LUI is exact even without CPU mode.
    pgxp_set_cpu_mode(0);
    psx_pgxp_alu(ctx, LUI(8, 0x1234), 0x12340000, 0, 0);
    psx_pgxp_store(ctx, SW(8, 0), kWordA, 0x12340000);
    int32_t x = -1, y = -1;
    EXPECT_EQ(pgxp_load_precise_word(kWordA, 0x12340000, &x, &y, nullptr), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0x12340000);
    pgxp_set_cpu_mode(1);

    // ADDIU within the low half shifts x; a borrow out of it leaves the result imprecise.
    precise_word_in_reg(8, pair(5, 9), fx(5.25), fx(9.25));
    psx_pgxp_alu(ctx, ADDIU(9, 8, -5), pair(0, 9), pair(5, 9), uint32_t(-5));
    psx_pgxp_store(ctx, SW(9, 0), kWordB, pair(0, 9));
    EXPECT_EQ(pgxp_get_precise_vertex(kWordB, pair(0, 9), 0, 9, &x, &y, nullptr), 2);
    EXPECT_EQ(x, fx(0.25));
    EXPECT_EQ(y, fx(9.25));
    psx_pgxp_alu(ctx, ADDIU(10, 8, -6), pair(5, 9) - 6, pair(5, 9), uint32_t(-6));
    psx_pgxp_store(ctx, SW(10, 0), kWordB, pair(5, 9) - 6);
    EXPECT_EQ(pgxp_load_precise_word(kWordB, pair(5, 9) - 6, &x, &y, nullptr), 0);
    EXPECT_EQ(pgxp_get_precise_vertex(kWordB, pair(5, 9) - 6, -1, 8, &x, &y, nullptr), 0);
}

TEST_F(Pgxp, ToleranceOfTheSubPixelOffset) {
    const uint32_t w = pair(100, 50);
    const struct { float tolerance; int kind; } cases[] = {{0.5f, 0}, {1.0f, 2}, {-1.0f, 2}};
    for (const auto& c : cases) {
        pgxp_set_tolerance(c.tolerance);
        pgxp_test_seed_gte_sxy(2, w, fx(100.75), fx(50.0), 0, 1);
        psx_pgxp_cop2(ctx, SWC2(14, 0), w, kWordA);
        int32_t x = 0;
        EXPECT_EQ(pgxp_get_precise_vertex(kWordA, w, 100, 50, &x, nullptr, nullptr), c.kind) << c.tolerance;
        EXPECT_EQ(x, c.kind ? fx(100.75) : 100 << 16);
    }
    // The integer parts must agree with the native vertex.
    pgxp_set_tolerance(-1.0f);
    EXPECT_EQ(pgxp_get_precise_vertex(kWordA, w, 99, 50, nullptr, nullptr, nullptr), 0);
}

TEST_F(Pgxp, SuppressionDefersInvalidation) {
    pgxp_set_enabled(0);
    EXPECT_EQ(pgxp_test_active(), 0);
    const uint32_t g0 = pgxp_test_generation();
    pgxp_suppress_begin();
    pgxp_set_enabled(1);
    EXPECT_EQ(pgxp_test_active(), 0);
    EXPECT_EQ(pgxp_test_generation(), g0);
    pgxp_suppress_begin();
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_generation(), g0) << "only the outermost end performs it";
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_generation(), g0 + 1);
    EXPECT_EQ(pgxp_test_active(), 1);
    pgxp_suppress_end();  // unbalanced: nothing
    EXPECT_EQ(pgxp_test_suppress_depth(), 0u);
}

TEST_F(Pgxp, RegisterWritesBlankGteShadowsUnlessSuppressed) {
    pgxp_test_seed_gte_sxy(1, 0x10, 1, 2, 3, 1);
    pgxp_set_enabled(0);
    Gte g;
    g.d(SXY1, 0x20);
    int valid = 1;
    uint32_t word = 0;
    pgxp_test_get_gte_sxy(1, &word, nullptr, nullptr, nullptr, &valid);
    EXPECT_EQ(valid, 0) << "blanked even while disabled";
    EXPECT_EQ(word, 0x20u);

    pgxp_set_enabled(1);
    pgxp_test_seed_gte_sxy(1, 0x10, 1, 2, 3, 1);
    pgxp_suppress_begin();
    g.d(SXY1, 0x30);
    pgxp_suppress_end();
    pgxp_test_seed_gte_sxy(3, 0, 0, 0, 0, 0);
    pgxp_test_get_gte_sxy(1, &word, nullptr, nullptr, nullptr, &valid);
    EXPECT_EQ(word, 0x10u) << "untouched while suppressed";

    g.d(SXYP, 0x40);  // the FIFO push blanks SXY2 and SXYP
    pgxp_test_get_gte_sxy(2, &word, nullptr, nullptr, nullptr, &valid);
    EXPECT_EQ(word, 0x40u);
    EXPECT_EQ(valid, 0);
}

TEST_F(Pgxp, GenerationWrapClearsEverything) {
    pgxp_test_seed_gte_sxy(0, 0x1, 1, 2, 0, 1);
    pgxp_test_set_generation(0xFFFFFFFF);
    pgxp_test_seed_gte_sxy(1, 0x2, 1, 2, 0, 1);
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), 1u);
    int valid = 1;
    uint32_t word = 9;
    pgxp_test_get_gte_sxy(1, &word, nullptr, nullptr, nullptr, &valid);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(word, 0u) << "zero-filled on the wrap";
}

TEST_F(Pgxp, DisabledHooksDoNothing) {
    pgxp_set_enabled(0);
    psx_pgxp_alu(ctx, LUI(8, 1), 0x10000, 0, 0);
    pgxp_stats s{};
    pgxp_get_stats(&s);
    const uint64_t lookups = s.lookups;
    EXPECT_EQ(pgxp_get_precise_vertex(kWordA, 0, 0, 0, nullptr, nullptr, nullptr), 0);
    pgxp_get_stats(&s);
    EXPECT_EQ(s.lookups, lookups + 1);
    EXPECT_EQ(pgxp_load_precise_word(kWordA, 0, nullptr, nullptr, nullptr), 0);
}

}  // namespace
