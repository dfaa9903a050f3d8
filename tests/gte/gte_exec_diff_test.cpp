// The command set gte_execute runs (on the register words in place) against the reference
// (unpack, gte_run_command, canonical write-back) on random register files from a fixed seed.
// Every command with random sf, lm and MVMVA selectors must leave every register word, FLAG and
// the GTE's ready cycle as the reference does, with the projection hooks idle and with them
// active (PGXP shadows, geometry table and widescreen squash on), where the newest PGXP shadow
// must agree too; words edited outside the transfers must read back alike. Tables of edge inputs
// meet the shorter forms' limits. The branch-free division is held against the reference division
// for every SZ3, and the depth table's against the Newton-Raphson chain for every depth it serves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/cpu_state.h"
#include "gte/gte.h"
#include "gte/gte_ext.h"
#include "gte/gte_state.h"
#include "gte/pgxp.h"

namespace {

namespace G = Vantrelix::GTE;

constexpr uint32_t kFunctions[] = {0x01, 0x06, 0x0C, 0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x1B, 0x1C,
                                   0x1E, 0x20, 0x28, 0x29, 0x2A, 0x2D, 0x2E, 0x30, 0x3D, 0x3E, 0x3F};

// Values that reach the saturations from both sides as often as they stay inside: full-range
// words, small ones, the limits themselves.
class Values {
public:
    explicit Values(uint32_t seed) : rng_(seed) {}
    uint32_t bits() { return rng_(); }
    uint32_t below(uint32_t n) { return uint32_t(rng_() % n); }
    uint16_t half() {
        static constexpr uint16_t k_edges[] = {0, 1, 0xFFFF, 0x7FFF, 0x8000, 0x8001, 0x7FFE, 0x1000, 0xF000, 0x0FFF};
        switch (below(8)) {
            case 0: case 1: return uint16_t(bits());
            case 2: return uint16_t(int(below(512)) - 256);
            case 3: return k_edges[below(sizeof k_edges / sizeof k_edges[0])];
            case 4: return uint16_t(bits() & 0xFFF);
            case 5: return uint16_t(bits() & 0x3FF);
            case 6: return uint16_t(int(below(0x2000)) - 0x1000);
            default: return 0;
        }
    }
    uint32_t word() {
        switch (below(4)) {
            case 0: return bits();
            case 1: return uint32_t(int32_t(int16_t(half())) * (1 << below(16)));
            default: return half() | (uint32_t(half()) << 16);
        }
    }

private:
    std::mt19937 rng_;
};

// A canonical register file of random words, loaded through the transfers as a program would.
void randomize(CPUState& ctx, Values& v) {
    std::memset(&ctx, 0, sizeof ctx);
    for (uint32_t n = 0; n < 32; ++n) gte_write_data(&ctx, n, v.word());
    for (uint32_t n = 0; n < 32; ++n) gte_write_ctrl(&ctx, n, v.word());
}

// A command word: a defined function, every other bit of the 25 random.
uint32_t random_command(Values& v) {
    const uint32_t fn = kFunctions[v.below(sizeof kFunctions / sizeof kFunctions[0])];
    return (v.bits() & 0x1FFFFC0u) | fn;
}

std::string describe(const CPUState& before, const CPUState& fast, const CPUState& ref, uint32_t cmd) {
    std::string s;
    char buf[96];
    std::snprintf(buf, sizeof buf, "command 0x%07X:", cmd);
    s += buf;
    for (int r = 0; r < 64; ++r) {
        const uint32_t f = r < 32 ? fast.gte_data[r] : fast.gte_ctrl[r - 32];
        const uint32_t g = r < 32 ? ref.gte_data[r] : ref.gte_ctrl[r - 32];
        const uint32_t b = r < 32 ? before.gte_data[r] : before.gte_ctrl[r - 32];
        if (f == g) continue;
        std::snprintf(buf, sizeof buf, " r[%d] before 0x%08X fast 0x%08X reference 0x%08X;", r, b, f, g);
        s += buf;
    }
    return s;
}

// Runs cmd on both implementations from `before`: empty when every register word agrees, else
// what differs. `ref_after`, when given, receives the reference's file.
std::string mismatch(const CPUState& before, uint32_t cmd, CPUState* ref_after = nullptr) {
    CPUState fast = before, ref = before;
    gte_execute(&fast, cmd);
    G::gte_execute_reference(&ref, cmd);
    if (ref_after) *ref_after = ref;
    const bool same = std::memcmp(fast.gte_data, ref.gte_data, sizeof fast.gte_data) == 0 &&
                      std::memcmp(fast.gte_ctrl, ref.gte_ctrl, sizeof fast.gte_ctrl) == 0;
    return same ? std::string() : describe(before, fast, ref, cmd);
}

struct Shadow {
    uint32_t word = 0;
    int32_t x = 0, y = 0, z = 0;
    int valid = 0;
    bool operator==(const Shadow&) const = default;
};

Shadow newest_shadow() {
    Shadow s;
    pgxp_test_get_gte_sxy(2, &s.word, &s.x, &s.y, &s.z, &s.valid);
    return s;
}

// Runs `steps` random commands on both implementations from the same state, carrying the state on
// (with a fresh random register now and then). Returns the FLAG bits seen set and seen clear.
void run_sequence(uint32_t seed, int steps, bool hooks, uint32_t* seen_set, uint32_t* seen_clear) {
    Values v(seed);
    CPUState ctx;
    randomize(ctx, v);
    int failures = 0;
    for (int i = 0; i < steps && failures < 5; ++i) {
        if (v.below(4) == 0) gte_write_data(&ctx, v.below(32), v.word());
        if (v.below(4) == 0) gte_write_ctrl(&ctx, v.below(31), v.word());
        if (v.below(64) == 0) randomize(ctx, v);
        const uint32_t cmd = random_command(v);
        CPUState fast = ctx, ref = ctx;
        gte_execute(&fast, cmd);
        const Shadow fast_shadow = newest_shadow();
        G::gte_execute_reference(&ref, cmd);
        const Shadow ref_shadow = newest_shadow();
        const bool same = std::memcmp(fast.gte_data, ref.gte_data, sizeof fast.gte_data) == 0 &&
                          std::memcmp(fast.gte_ctrl, ref.gte_ctrl, sizeof fast.gte_ctrl) == 0 &&
                          fast.gte_ready_cycle == ref.gte_ready_cycle;
        if (!same) {
            ADD_FAILURE() << "step " << i << " " << describe(ctx, fast, ref, cmd);
            ++failures;
        }
        if (hooks && !(fast_shadow == ref_shadow)) {
            ADD_FAILURE() << "step " << i << " command " << cmd << ": newest PGXP shadow differs";
            ++failures;
        }
        *seen_set |= ref.gte_ctrl[31];
        *seen_clear |= ~ref.gte_ctrl[31];
        ctx = ref;
        ctx.gte_ready_cycle = 0;  // the next command issues without waiting
    }
}

TEST(GteExecDifferential, EveryCommandMatchesTheReferenceWithHooksIdle) {
    ASSERT_EQ(g_gte_ext_projection, 0u);
    ASSERT_EQ(pgxp_test_active(), 0);
    uint32_t set = 0, clear = 0;
    run_sequence(0x6E7E0001u, 40000, false, &set, &clear);
    // The random files reach every FLAG bit, set and clear.
    EXPECT_EQ(set & 0xFFFFF000u, 0xFFFFF000u) << std::hex << "never set: " << (~set & 0xFFFFF000u);
    EXPECT_EQ(clear & 0xFFFFF000u, 0xFFFFF000u) << std::hex << "never clear: " << (~clear & 0xFFFFF000u);
}

TEST(GteExecDifferential, EveryCommandMatchesTheReferenceWithHooksActive) {
    pgxp_set_enabled(1);
    gte_geometry_correction_set(1);
    gte_set_display_aspect(16, 9);
    ASSERT_NE(g_gte_ext_projection, 0u);
    ASSERT_NE(pgxp_test_active(), 0);
    uint32_t set = 0, clear = 0;
    run_sequence(0x6E7E0002u, 20000, true, &set, &clear);
    gte_set_display_aspect(0, 0);
    gte_geometry_correction_set(0);
    pgxp_set_enabled(0);
    EXPECT_EQ(g_gte_ext_projection, 0u);
}

// The handler gte_command_handler gives for a command, called in gte_execute's place (as translated
// code calls it), leaves every register, FLAG and the ready cycle as gte_execute does, for every
// defined function code; an undefined code's halts the same way.
TEST(GteExecDifferential, EveryCommandRunsTheSameThroughItsHandler) {
    Values v(0x6E7E0006u);
    int failures = 0;
    for (int i = 0; i < 4000 && failures < 5; ++i) {
        CPUState before;
        randomize(before, v);
        const uint32_t cmd = random_command(v);
        CPUState direct = before, through = before;
        gte_command_handler(cmd)(&direct, cmd);
        gte_execute(&through, cmd);
        if (std::memcmp(direct.gte_data, through.gte_data, sizeof direct.gte_data) != 0 ||
            std::memcmp(direct.gte_ctrl, through.gte_ctrl, sizeof direct.gte_ctrl) != 0 ||
            direct.gte_ready_cycle != through.gte_ready_cycle) {
            ADD_FAILURE() << "run " << i << " " << describe(before, direct, through, cmd);
            ++failures;
        }
    }
}

TEST(GteExecDifferentialDeathTest, AnUndefinedCommandsHandlerHalts) {
    CPUState ctx;
    std::memset(&ctx, 0, sizeof ctx);
    EXPECT_EXIT(gte_command_handler(0x3Cu)(&ctx, 0x3Cu), ::testing::ExitedWithCode(1),
                "GTE undefined command 0x000003C");
}

// A context whose 16-bit registers were edited outside the transfers (upper halves not in canonical
// form): the command set reads them through their 16-bit views as the reference unpacks them, so
// every register reads back as the reference leaves it (the reference also rewrites the words the
// command does not touch; reads do not tell them apart).
TEST(GteExecDifferential, OutsideEditsReadBackAsTheReferenceLeavesThem) {
    static constexpr uint8_t k_data16[] = {1, 3, 5, 7, 8, 9, 10, 11, 16, 17, 18, 19};
    static constexpr uint8_t k_ctrl16[] = {4, 12, 20, 26, 27, 29, 30};
    Values v(0x6E7E0004u);
    CPUState ctx;
    int failures = 0;
    for (int i = 0; i < 4000 && failures < 5; ++i) {
        randomize(ctx, v);
        for (uint8_t n : k_data16) ctx.gte_data[n] ^= v.bits() & 0xFFFF0000u;
        for (uint8_t n : k_ctrl16) ctx.gte_ctrl[n] ^= v.bits() & 0xFFFF0000u;
        const uint32_t cmd = random_command(v);
        CPUState fast = ctx, ref = ctx;
        gte_execute(&fast, cmd);
        G::gte_execute_reference(&ref, cmd);
        for (uint32_t n = 0; n < 32; ++n) {
            const bool same_data = gte_read_data(&fast, n) == gte_read_data(&ref, n);
            if (!same_data || gte_read_ctrl(&fast, n) != gte_read_ctrl(&ref, n)) {
                ADD_FAILURE() << "step " << i << " register " << n << " " << describe(ctx, fast, ref, cmd);
                ++failures;
                break;
            }
        }
    }
}

// The comparisons random files seldom meet exactly: MVMVA's +-2^35, MAC0's 32-bit range (AVSZ3,
// RTPS depth cue), IR0's, the depth's and the screen clamps' limits, each from just inside and
// just outside, and projection sums past 32 bits. Registers 0-31 are data, 32-63 control; the rest of the file is zero.
TEST(GteExecDifferential, BoundariesMatchTheReference) {
    enum : uint32_t { TRX = 37, TRZ = 39, OFX = 56, OFY = 57, H = 58, DQA = 59, DQB = 60, ZSF3 = 61 };
    constexpr uint32_t kMvmva = 0x12 | (3u << 15);  // RT * IR + TR, sf = 0
    constexpr uint32_t kRtps = 0x01 | (1u << 19);
    struct Edge {
        uint32_t cmd;
        std::vector<std::pair<uint32_t, uint32_t>> regs;
    };
    std::vector<Edge> edges = {
        {kMvmva, {{TRX, 0x7FFFFF}, {32, 1}, {9, 4095}}},      // 2^35 - 1
        {kMvmva, {{TRX, 0x7FFFFF}, {32, 1}, {9, 4096}}},      // 2^35
        {kMvmva, {{TRX, 0xFF800000}, {32, 1}, {9, 0}}},       // -2^35
        {kMvmva, {{TRX, 0xFF800000}, {32, 1}, {9, 0xFFFF}}},  // -2^35 - 1
        {0x2D, {{ZSF3, 0x4000}, {17, 0xFFFF}, {18, 0xFFFF}, {19, 1}}},  // 2^31 - 2^14
        {0x2D, {{ZSF3, 0x4000}, {17, 0xFFFF}, {18, 0xFFFF}, {19, 2}}},  // 2^31
        {0x2D, {{ZSF3, 0xC000}, {17, 0xFFFF}, {18, 0xFFFF}, {19, 2}}},  // -2^31
        {0x2D, {{ZSF3, 0xC000}, {17, 0xFFFF}, {18, 0xFFFF}, {19, 3}}},  // -2^31 - 2^14
        // SZ3 = 0: the division overflows to 0x1FFFF, MAC0 = DQA * 0x1FFFF + DQB.
        {kRtps, {{DQA, 1}, {DQB, 0x7FFFFFFFu - 0x1FFFF}}},
        {kRtps, {{DQA, 1}, {DQB, 0x7FFFFFFFu - 0x1FFFF + 1}}},
        {kRtps, {{DQA, 0xFFFF}, {DQB, 0x80000000u + 0x1FFFF}}},
        {kRtps, {{DQA, 0xFFFF}, {DQB, 0x80000000u + 0x1FFFF - 1}}},
    };
    for (uint32_t dqb : {0xFFFFFFFFu, 0u, 0x1000000u, 0x1000FFFu, 0x1001000u})  // IR0 = -1, 0, 0x1000, 0x1001
        edges.push_back({kRtps, {{TRZ, 1}, {DQB, dqb}}});
    for (uint32_t trz : {0xFFFF7FFFu, 0xFFFF8000u, 0xFFFFFFFFu, 0u, 0x7FFFu, 0x8000u, 0xFFFFu, 0x10000u}) {
        edges.push_back({kRtps, {{TRZ, trz}, {H, 0x100}}});       // depth and SZ3 limits
        edges.push_back({0x01, {{TRZ, trz >> 4}, {H, 0x100}}});   // MAC3 = 4096 * depth without sf
    }
    for (uint32_t o : {0x3FFFFFFu, 0x4000000u, 0xFC000000u, 0xFBFFFFFFu}) {  // screen +-0x400
        edges.push_back({kRtps, {{TRZ, 0x1000}, {OFX, o}}});
        edges.push_back({kRtps, {{TRZ, 0x1000}, {OFY, o}}});
    }
    // Sums of 3 * 2^30 + TR << 12 whose low 32 bits fall in IR1's range: TR at the limit of the
    // 32-bit lanes (+-0x20000) and where the lanes would wrap into range (0x38000 without lm,
    // 0x40000 with).
    for (uint32_t tr : {0x1FFFFu, 0x20000u, 0xFFFE0000u, 0xFFFDFFFFu, 0x38000u, 0x38001u, 0x40000u, 0x40001u})
        for (uint32_t lm : {0u, 1u << 10}) {
            const std::vector<std::pair<uint32_t, uint32_t>> regs = {  // H = 0: SX stays OFX
                {32, 0x80008000u}, {33, 0x8000}, {TRX, tr}, {TRZ, 0x1000}, {0, 0x80008000u}, {1, 0x8000}};
            edges.push_back({kRtps | lm, regs});
            edges.push_back({0x30 | (1u << 19) | lm, regs});
        }
    for (const Edge& e : edges) {
        CPUState ctx;
        std::memset(&ctx, 0, sizeof ctx);
        gte_write_data(&ctx, 30, 0);  // canonical: LZCR = 32
        for (const auto& [r, value] : e.regs) {
            if (r < 32) gte_write_data(&ctx, r, value);
            else gte_write_ctrl(&ctx, r - 32, value);
        }
        EXPECT_EQ(mismatch(ctx, e.cmd), "");
    }
}

// Projections built to reach the edges of the common case that RTPS/RTPT take a shorter way for
// (nothing saturating, no division overflow, with sf or without): every value modest but one
// pushed to within a few units of a limit (the depth at 0 and 0x7FFF, H at twice SZ3, the screen
// clamps, IR1-2's limits with and without lm, MAC0's range, TR's range within which the sums of
// all three rows are formed in 32-bit lanes, and TR beyond it with the sums brought back into
// range or with TRZ vanishing from 32-bit sums), files small enough for the common case without
// sf, and random files beside them. A fair share must come out with no FLAG bit but IR0's, so
// the common case itself is held against the reference too, with sf and without.
TEST(GteExecDifferential, ProjectionsAtTheEdgesOfTheCommonCaseMatchTheReference) {
    Values v(0x6E7E0005u);
    auto around = [&](int32_t edge) { return uint32_t(edge + int32_t(v.below(5)) - 2); };
    auto small = [&](int32_t r) { return uint32_t(int32_t(v.below(uint32_t(2 * r + 1))) - r); };
    auto pair = [&](int32_t r) { return (small(r) & 0xFFFF) | (small(r) << 16); };
    int failures = 0, common = 0, common_wide = 0, common_wide_depth = 0, common_unshifted = 0;
    constexpr int kRuns = 60000;
    for (int i = 0; i < kRuns && failures < 5; ++i) {
        CPUState ctx;
        randomize(ctx, v);
        const bool sf = v.below(8) != 0;
        if (!sf && v.below(2) != 0) {
            // Without sf IR1-2 are the sums themselves: small rows on small vectors, TRX = TRY = 0,
            // the depth from TRZ (or H = 0 and a depth sum below 0x8000, which IR3 then equals).
            const bool shallow = v.below(4) == 0;
            uint32_t c[32] = {};
            for (int k = 0; k < 4; ++k) c[k] = pair(0x10);
            c[4] = small(0x10) & 0xFFFF;
            c[7] = shallow ? 1 : 0x400 + v.below(0x6000);
            c[24] = (small(0x100) << 16) | v.below(0x10000);
            c[25] = (small(0x100) << 16) | v.below(0x10000);
            c[26] = shallow ? 0 : 0x100 + v.below(0x300);
            c[27] = v.half();
            c[28] = v.word();
            for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 24u, 25u, 26u, 27u, 28u}) gte_write_ctrl(&ctx, n, c[n]);
            for (uint32_t n = 0; n < 6; ++n) gte_write_data(&ctx, n, n & 1 ? small(0x10) & 0xFFFF : pair(0x10));
        } else if (v.below(4) != 0) {
            uint32_t c[32] = {}, d[6];
            for (int k = 0; k < 4; ++k) c[k] = pair(0x1000);
            c[4] = small(0x1000) & 0xFFFF;
            c[5] = small(0x400);
            c[6] = small(0x400);
            c[7] = 0x400 + v.below(0x6000);
            for (int k = 0; k < 3; ++k) {
                d[2 * k] = pair(0x400);
                d[2 * k + 1] = small(0x400) & 0xFFFF;
            }
            c[24] = (small(0x100) << 16) | v.below(0x10000);
            c[25] = (small(0x100) << 16) | v.below(0x10000);
            c[26] = 0x100 + v.below(0x300);
            c[27] = v.half();
            c[28] = v.word();
            // Edges 0-7 are exact for V0 = 0 (its sums are TR << 12); the other vertices vary around.
            const uint32_t edge = v.below(14);
            if (edge <= 7) d[0] = d[1] = 0;
            switch (edge) {
                case 0: c[7] = around(0x7FFF); break;                 // depth 0x7FFF / 0x8000
                case 1: c[7] = around(0); break;                      // depth 0 / -1
                case 2: c[26] = around(2 * int32_t(c[7])); break;     // H at 2 * SZ3
                case 3: c[5] = 0; c[24] = (around(0x3FF) << 16) | v.below(0x10000); break;   // SX 0x3FF / 0x400
                case 4: c[6] = 0; c[25] = (around(-0x400) << 16) | v.below(0x10000); break;  // SY -0x400 / -0x401
                case 5: c[5] = around(0x7FFF); break;                 // IR1 0x7FFF / 0x8000
                case 6: c[6] = around(-0x8000); break;                // IR2 -0x8000 / -0x8001
                case 7: c[6] = around(0); break;                      // IR2 0 / -1 (with lm)
                case 8: c[v.below(5)] |= 0x80008000u; break;           // RT elements of -0x8000
                case 9: c[5 + v.below(3)] = around(v.below(2) ? 0x1FFFF : -0x20000); break;  // TR at +-0x20000
                case 10: c[27] = 0x7FFF; c[28] = 0x7FFFFFFFu - v.below(0x40000000); break;  // MAC0's range
                case 11: {  // TRX beyond +-0x20000, cancelled by RT11 * VX on every vertex
                    const int32_t rt = v.below(2) ? 0x7FFF : -0x8000, vx = 0x5000 + int32_t(v.below(0x3000));
                    c[0] = uint32_t(rt) & 0xFFFF;
                    c[1] = c[2] = c[3] = c[4] = 0;
                    c[5] = uint32_t(int32_t(-((int64_t(rt) * vx) >> 12)) + int32_t(v.below(0x201)) - 0x100);
                    for (int k = 0; k < 3; ++k) d[2 * k] = uint32_t(vx), d[2 * k + 1] = 0;
                    break;
                }
                case 12: {  // TRZ beyond +-0x20000: cancelled by RT33 * VZ, or a multiple of 2^20
                            // that vanishes from 32-bit sums (the depth then saturates)
                    const int32_t depth = 0x400 + int32_t(v.below(0x6000));
                    if (v.below(2) != 0) {
                        c[7] = uint32_t(depth) + (v.below(2) ? 0x100000u : 0xFFF00000u);
                        break;
                    }
                    const int32_t rt = v.below(2) ? 0x7FFF : -0x8000, vz = 0x5000 + int32_t(v.below(0x3000));
                    c[3] = 0;
                    c[4] = uint32_t(rt) & 0xFFFF;
                    c[7] = uint32_t(depth - int32_t((int64_t(rt) * vz) >> 12));
                    for (int k = 0; k < 3; ++k) d[2 * k + 1] = uint32_t(vz) & 0xFFFF;
                    break;
                }
                default: break;
            }
            for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 24u, 25u, 26u, 27u, 28u}) gte_write_ctrl(&ctx, n, c[n]);
            for (uint32_t n = 0; n < 6; ++n) gte_write_data(&ctx, n, d[n]);
        }
        // RTPS or RTPT, sf set seven times in eight, lm at random.
        const uint32_t cmd = (v.below(2) ? 0x30u : 0x01u) | (sf ? 1u << 19 : 0u) | (v.bits() & 0x1F7FFC0u);
        CPUState ref;
        if (const std::string m = mismatch(ctx, cmd, &ref); !m.empty()) {
            ADD_FAILURE() << "run " << i << " " << m;
            ++failures;
        }
        if ((ref.gte_ctrl[31] & ~uint32_t(G::FLAG_IR0)) == 0) {
            ++common;
            if (ctx.gte_ctrl[5] + 0x20000u >= 0x40000u) ++common_wide;
            if (ctx.gte_ctrl[7] + 0x20000u >= 0x40000u) ++common_wide_depth;
            if (!sf) ++common_unshifted;
        }
    }
    EXPECT_GT(common, kRuns / 20);
    EXPECT_GT(common_wide, kRuns / 200) << "the common case with TR beyond the lanes' range";
    EXPECT_GT(common_wide_depth, kRuns / 200) << "the common case with TRZ beyond the lanes' range";
    EXPECT_GT(common_unshifted, kRuns / 100) << "the common case without sf";
}

// The lighting commands (NCS/NCT, NCCS/NCCT, NCDS/NCDT, CC, CDP) and MVMVA on files whose
// matrices and translations lie around the limits up to which their sums are formed in 32-bit
// lanes (elements at +-0x4000, TR, BK and FC at +-0x10000), with normals, IR0 and colours that
// drive every saturation (lm clamping lights that face away, colours past 0..255, depth-cue steps
// past 16 bits).
TEST(GteExecDifferential, LightingAndMvmvaAroundTheLaneLimitsMatchTheReference) {
    static constexpr uint32_t k_lighting[] = {0x13, 0x14, 0x16, 0x1B, 0x1C, 0x1E, 0x20, 0x3F, 0x12, 0x12};
    Values v(0x6E7E0006u);
    auto around = [&](int32_t edge) { return uint32_t(edge + int32_t(v.below(3)) - 1); };
    auto element = [&]() -> uint32_t {
        switch (v.below(8)) {
            case 0: return around(0x3FFF) & 0xFFFF;
            case 1: return around(-0x4000) & 0xFFFF;
            case 2: return v.half();
            default: return uint32_t(int32_t(v.below(0x2001)) - 0x1000) & 0xFFFF;
        }
    };
    int failures = 0;
    for (int i = 0; i < 40000 && failures < 5; ++i) {
        CPUState ctx;
        randomize(ctx, v);
        if (v.below(8) != 0) {
            for (uint32_t base : {0u, 8u, 16u}) {  // RT, LLM, LCM
                for (uint32_t k = 0; k < 4; ++k) gte_write_ctrl(&ctx, base + k, element() | (element() << 16));
                gte_write_ctrl(&ctx, base + 4, element());
            }
            for (uint32_t base : {5u, 13u, 21u})  // TR, BK, FC
                for (uint32_t k = base; k < base + 3; ++k)
                    gte_write_ctrl(&ctx, k, v.below(4) ? uint32_t(int32_t(v.below(0x2000)) - 0x1000)
                                                       : around(v.below(2) ? 0xFFFF : -0x10000));
            if (v.below(2))
                for (uint32_t k = 0; k < 6; ++k) gte_write_data(&ctx, k, v.below(2) ? v.word() : (uint32_t(element()) | (element() << 16)));
            if (v.below(2)) gte_write_data(&ctx, 8, v.below(0x1001));  // IR0
        }
        const uint32_t cmd = k_lighting[v.below(10)] | (v.bits() & 0x1FFFFC0u);
        if (const std::string m = mismatch(ctx, cmd); !m.empty()) {
            ADD_FAILURE() << "run " << i << " " << m;
            ++failures;
        }
    }
    // Sums just past 32 bits: a light row of 0x5556 on a normal of -0x8000 (NCS, the colour matrix
    // passing IR1 on to MAC1; MVMVA LLM * V0 with sf), and a colour row of 0x3FFF on IR 0x7FFF with
    // BK from the lane limit up to 0x3FFFF (CC, the colour 0xFF passing IR on; MVMVA LCM * IR + BK).
    constexpr uint32_t kLlmV0 = 0x12 | (1u << 19) | (1u << 17) | (3u << 13);
    constexpr uint32_t kLcmIrBk = 0x12 | (1u << 19) | (2u << 17) | (3u << 15) | (1u << 13);
    struct Case {
        uint32_t cmd, matrix, element, bk;
    };
    for (const Case& k : {Case{0x1E, 8, 0x5556, 0}, Case{0x1E, 8, 0x4000, 0}, Case{0x1C, 16, 0x3FFF, 0xFFFF},
                          Case{0x1C, 16, 0x3FFF, 0x10000}, Case{0x1C, 16, 0x3FFF, 0x20000}, Case{0x1C, 16, 0x3FFF, 0x3FFFF},
                          Case{kLlmV0, 8, 0x5556, 0}, Case{kLlmV0, 8, 0x4000, 0}, Case{kLcmIrBk, 16, 0x3FFF, 0x10000},
                          Case{kLcmIrBk, 16, 0x3FFF, 0x3FFFF}}) {
        CPUState ctx;
        std::memset(&ctx, 0, sizeof ctx);
        gte_write_data(&ctx, 30, 0);
        gte_write_ctrl(&ctx, k.matrix, k.element | (k.element << 16));
        gte_write_ctrl(&ctx, k.matrix + 1, k.element);
        gte_write_ctrl(&ctx, 13, k.bk);
        if (k.matrix == 8) gte_write_ctrl(&ctx, 16, 0x1000);
        gte_write_data(&ctx, 6, 0xFFFFFF);
        gte_write_data(&ctx, 0, 0x80008000u);  // V0 = -0x8000 three times
        gte_write_data(&ctx, 1, 0x8000);
        for (uint32_t n = 9; n <= 11; ++n) gte_write_data(&ctx, n, 0x7FFF);
        EXPECT_EQ(mismatch(ctx, k.cmd), "");
    }
    // The same through a third row's last element alone (L33, LB3: words of their own): a row of
    // -0x4000, -0x4000, -0x8000 on -0x8000 three times sums to 2^31. NCS on V0 with LB3 passing
    // IR3 on; CC on IR1-3.
    struct LastElement {
        uint32_t cmd, row_word;  // the row's first word (L31/L32 or LB1/LB2); the last follows
    };
    for (const LastElement& k : {LastElement{0x1E, 11}, LastElement{0x1C, 19}}) {
        CPUState ctx;
        std::memset(&ctx, 0, sizeof ctx);
        gte_write_data(&ctx, 30, 0);
        gte_write_ctrl(&ctx, k.row_word, 0xC000C000u);
        gte_write_ctrl(&ctx, k.row_word + 1, 0x8000);
        if (k.row_word == 11) gte_write_ctrl(&ctx, 20, 0x1000);
        gte_write_data(&ctx, 6, 0xFFFFFF);
        gte_write_data(&ctx, 0, 0x80008000u);
        gte_write_data(&ctx, 1, 0x8000);
        for (uint32_t n = 9; n <= 11; ++n) gte_write_data(&ctx, n, 0x8000);
        EXPECT_EQ(mismatch(ctx, k.cmd), "") << "row from control word " << k.row_word;
    }
}

// The depth-cue and vector commands (DPCS, DPCT, INTPL, DPCL, GPF, GPL, SQR, OP), with sf and lm in
// each combination, on files whose every input is drawn from its edges: IR1-3 and IR0 at the
// 16-bit limits and around 0, far colours whose step wraps past 32 bits or saturates, colour
// bytes 0 and 255, MAC1-3 at the 32-bit limits (GPL adds to them) and RT's diagonal at its limits
// (OP), so every saturation and wrap meets the reference.
TEST(GteExecDifferential, DepthCueAndVectorCommandsAtTheirEdgesMatchTheReference) {
    static constexpr uint32_t k_commands[] = {0x0C, 0x10, 0x11, 0x28, 0x29, 0x2A, 0x3D, 0x3E};
    static constexpr uint32_t k_ir[] = {0xFFFF8000u, 0xFFFF8001u, 0xFFFFFFFFu, 0, 1, 0x7FFF, 0x7FFE, 0x1000, 0xF80, 0x10};
    static constexpr uint32_t k_ir0[] = {0xFFFF8000u, 0, 1, 0x800, 0x1000, 0x7FFF};
    static constexpr uint32_t k_fc[] = {0x80000000u, 0x7FFFFFFFu, 0, 0xFFFFFFFFu, 0x00080000u, 0xFFF80000u, 0x7FF, 0x100, 0x00100000u};
    static constexpr uint32_t k_colour[] = {0, 0xFFFFFFFFu, 0x00FF00FFu, 0x12345678u, 0x80808080u, 0x01010101u};
    static constexpr uint32_t k_mac[] = {0x7FFFFFFFu, 0x80000000u, 0, 0xFFFFFFFFu, 0x7FFF, 0xFFFF8000u, 0x00080000u};
    static constexpr uint32_t k_diagonal[] = {0x8000, 0x7FFF, 0, 1, 0xFFFF, 0x1000};
    Values v(0x6E7E0007u);
    auto pick = [&](const auto& set) { return set[v.below(uint32_t(std::size(set)))]; };
    int failures = 0;
    for (const uint32_t fn : k_commands)
        for (uint32_t flags = 0; flags < 4; ++flags)
            for (int i = 0; i < 400 && failures < 5; ++i) {
                CPUState ctx;
                std::memset(&ctx, 0, sizeof ctx);
                gte_write_data(&ctx, 30, 0);
                for (uint32_t n = 8; n <= 11; ++n) gte_write_data(&ctx, n, n == 8 ? pick(k_ir0) : pick(k_ir));
                for (uint32_t n : {6u, 20u, 21u, 22u}) gte_write_data(&ctx, n, pick(k_colour));
                for (uint32_t n = 25; n <= 27; ++n) gte_write_data(&ctx, n, pick(k_mac));
                for (uint32_t n = 21; n <= 23; ++n) gte_write_ctrl(&ctx, n, pick(k_fc));
                gte_write_ctrl(&ctx, 0, pick(k_diagonal) | (v.bits() & 0xFFFF0000u));
                gte_write_ctrl(&ctx, 2, pick(k_diagonal) | (v.bits() & 0xFFFF0000u));
                gte_write_ctrl(&ctx, 4, pick(k_diagonal));
                const uint32_t cmd = fn | (flags & 1 ? 1u << 19 : 0u) | (flags & 2 ? 1u << 10 : 0u);
                if (const std::string m = mismatch(ctx, cmd); !m.empty()) {
                    ADD_FAILURE() << "case " << i << " " << m;
                    ++failures;
                }
            }
}

// The usual projection divides through a table of each depth's reciprocal: every depth it serves,
// with H from 0 up to the last value that does not overflow (2 * SZ3 - 1, at most 0xFFFF) in
// steps that meet both ends, gives the quotient the Newton-Raphson chain gives.
TEST(GteExecDifferential, DivisionByTheDepthTableMatchesTheChain) {
    for (uint32_t sz = 1; sz < 0x8000; ++sz) {
        const uint32_t last = std::min(2 * sz - 1, 0xFFFFu);
        for (uint32_t h = 0; h <= last; h += 1 + last / 64)
            for (const uint32_t hh : {h, last - h})
                ASSERT_EQ(G::gte_divide_quotient_by_depth(hh, sz), G::gte_divide_quotient(hh, sz)) << "H " << hh << " SZ3 " << sz;
    }
}

TEST(GteExecDifferential, BranchFreeDivisionMatchesTheReference) {
    Values v(0x6E7E0003u);
    for (uint32_t sz = 0; sz <= 0xFFFF; ++sz) {
        const uint32_t hs[] = {0, 1, sz / 2, sz, 2 * sz - 1, 2 * sz, 0xFFFF, v.bits() & 0xFFFF, v.bits() % (sz + 1)};
        for (uint32_t h : hs) {
            h &= 0xFFFF;
            uint32_t ref_flag = 0, fast_flag = 0;
            const uint32_t ref = G::gte_divide(uint16_t(h), uint16_t(sz), &ref_flag);
            const uint32_t fast = G::gte_divide_fast(h, sz, fast_flag);
            ASSERT_EQ(fast, ref) << "H " << h << " SZ3 " << sz;
            ASSERT_EQ(fast_flag, ref_flag) << "H " << h << " SZ3 " << sz;
        }
    }
}

}  // namespace
