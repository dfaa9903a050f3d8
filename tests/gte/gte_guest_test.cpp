// A GTE program of our own runs wholly in the interpreter: register sets go in through CTC2, MTC2
// and LWC2, commands run as COP2 instructions, every register comes back out through SWC2, MFC2
// and CFC2. The same cases replayed through direct gte_write_*/gte_execute/gte_read_* calls must
// give every stored word, and the precise positions RTPT produces must travel through the
// interpreter's transfers (SWC2, LW/SW, MFC2, LWC2, MTC2) exactly as the direct run computes them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "fixtures/gte/gte_prog.h"
#include "gte/gte.h"
#include "gte/pgxp.h"
#include "interp/guest_machine.h"

namespace {

#define GTE_NAME(name, value) #name,
const char* const k_op_names[GTE_NOPS] = {GTE_COMMANDS(GTE_NAME) GTE_WRITES(GTE_NAME)};
#undef GTE_NAME
#define GTE_VALUE(name, value) value,
const uint32_t k_commands[GTE_NCOMMANDS] = {GTE_COMMANDS(GTE_VALUE)};
const uint32_t k_write_regs[GTE_NWRITES] = {GTE_WRITES(GTE_VALUE)};
#undef GTE_VALUE

constexpr uint32_t kRtpt = 0x0280030;

// A precise position as the shadows hold it.
struct Precise {
    int found = -1;  // pgxp_load_precise_word's result, -1 not asked
    int32_t x = 0x7EEEEEEE, y = 0x7EEEEEEE, z = 0x7EEEEEEE;
};

// Every case through the entry points the interpreter calls, on a context of its own.
struct DirectRun {
    gte_regs regs[GTE_NCASES];
    uint32_t sxy[3];     // SXY0-SXY2 after the precise-geometry sequence's RTPT
    Precise shadow[3];   // and their shadows
};

void load_set(CPUState& c, const unsigned ctrl[32], const unsigned data[32]) {
    for (uint32_t r = 0; r < 32; ++r) gte_write_ctrl(&c, r, ctrl[r]);
    for (unsigned char r : gte_loaded_data) gte_write_data(&c, r, data[r]);
}

void direct_run(DirectRun& d) {
    static unsigned ctrl[GTE_NSETS][32], data[GTE_NSETS][32];
    gte_make_sets(ctrl, data);
    CPUState c;
    std::memset(&c, 0, sizeof c);
    for (unsigned k = 0; k < GTE_NCASES; ++k) {
        const gte_case g = gte_case_at(k);
        if (g.reload) load_set(c, ctrl[g.set], data[g.set]);
        if (g.op < GTE_NCOMMANDS) gte_execute(&c, k_commands[g.op]);
        else gte_write_data(&c, k_write_regs[g.op - GTE_NCOMMANDS], g.operand);
        for (uint32_t r = 0; r < 32; ++r) d.regs[k].data[r] = gte_read_data(&c, r);
        for (uint32_t r = 0; r < 32; ++r) d.regs[k].mfc[r] = gte_read_data(&c, r);
        for (uint32_t r = 0; r < 32; ++r) d.regs[k].ctrl[r] = gte_read_ctrl(&c, r);
    }
    load_set(c, ctrl[0], data[0]);
    gte_execute(&c, kRtpt);
    for (uint32_t i = 0; i < 3; ++i) {
        d.sxy[i] = gte_read_data(&c, 12 + i);
        uint32_t word = 0;
        int valid = 0;
        Precise& p = d.shadow[i];
        pgxp_test_get_gte_sxy(i, &word, &p.x, &p.y, &p.z, &valid);
        p.found = valid && word == d.sxy[i];
    }
}

struct GuestGte : ::testing::Test {
    static inline gte_out out{};
    static inline uint32_t main_result = 0xDEAD;
    static inline uint64_t interpreted = 0;
    static inline Precise shadow[GTE_NPGXP];
    static inline DirectRun direct{};

    static void SetUpTestSuite() {
        pgxp_set_enabled(1);
        vxtest::GuestMachine m;
        ASSERT_TRUE(m.load_exe(std::string(VX_TEST_BIN_DIR) + "/gte_prog.exe"));
        const uint64_t before = g_dirty_ram_insns_run;
        m.run();
        interpreted = g_dirty_ram_insns_run - before;
        main_result = m.word(0x801F0004u);
        const uint32_t at = m.word(0x801F0008u);
        std::memcpy(&out, m.ram() + (at & 0x1FFFFFu), sizeof out);
        // The shadows of the precise-geometry words, read before the direct run touches PGXP.
        for (uint32_t k = 0; k < GTE_NPGXP; ++k) {
            const uint32_t addr = at + uint32_t(offsetof(gte_out, pgxp)) + 4 * k;
            Precise& p = shadow[k];
            p.found = pgxp_load_precise_word(addr, out.pgxp[k], &p.x, &p.y, &p.z);
        }
        direct_run(direct);
    }
    static void TearDownTestSuite() { pgxp_set_enabled(0); }
};

TEST_F(GuestGte, ProgramRanInTheInterpreter) {
    EXPECT_EQ(out.done, 0x600DF00Du);
    EXPECT_EQ(main_result, 0u);
    EXPECT_GT(interpreted, uint64_t(GTE_NCASES) * 150) << "the cases ran as interpreted guest code";
}

TEST_F(GuestGte, EveryStoredRegisterMatchesTheDirectCalls) {
    for (unsigned k = 0; k < GTE_NCASES; ++k) {
        const gte_case g = gte_case_at(k);
        const std::string what = "case " + std::to_string(k) + " " + k_op_names[g.op] +
                                 (g.reload ? " on set " + std::to_string(g.set) : " after the previous case");
        const gte_regs& got = out.regs[k];
        const gte_regs& want = direct.regs[k];
        for (uint32_t r = 0; r < 32; ++r) {
            EXPECT_EQ(got.data[r], want.data[r]) << what << ": data register " << r << " by SWC2";
            EXPECT_EQ(got.mfc[r], want.mfc[r]) << what << ": data register " << r << " by MFC2";
            EXPECT_EQ(got.ctrl[r], want.ctrl[r]) << what << ": control register " << r << " by CFC2";
        }
    }
}

TEST_F(GuestGte, CasesExerciseTheUnitNotJustTheTransfers) {
    // Guards against a program whose commands never ran: projections move the screen FIFO, and
    // the extreme and random sets raise error flags where the scene does not.
    for (unsigned op : {unsigned(GTE_RTPS), unsigned(GTE_RTPT)})
        EXPECT_NE(out.regs[op].data[14], gte_fixed_data[0][14]) << k_op_names[op] << " on set 0";
    unsigned flagged[GTE_NSETS] = {};
    for (unsigned k = 0; k < GTE_NSETS * GTE_NCOMMANDS; ++k)
        if (out.regs[k].ctrl[31] & 0x80000000u) ++flagged[k / GTE_NCOMMANDS];
    EXPECT_LT(flagged[0], unsigned(GTE_NCOMMANDS));
    for (unsigned s = 1; s < GTE_NSETS; ++s) EXPECT_GT(flagged[s], flagged[0]) << "set " << s;
}

TEST_F(GuestGte, PreciseScreenPositionsFollowTheInterpretedTransfers) {
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(direct.shadow[i].found, 1) << "the direct RTPT left a precise SXY" << i;
        EXPECT_EQ(out.pgxp[i], direct.sxy[i]) << "SXY" << i;
    }
    bool sub_pixel = false;
    for (const Precise& p : direct.shadow) sub_pixel |= (p.x & 0xFFFF) != 0 || (p.y & 0xFFFF) != 0;
    EXPECT_TRUE(sub_pixel) << "the scene projects somewhere between pixels";

    // Which vertex each stored word carries (-1: none, the guest changed the value).
    const struct {
        int vertex;
        const char* how;
    } words[GTE_NPGXP] = {
        {0, "SWC2 of SXY0"},          {1, "SWC2 of SXY1"},        {2, "SWC2 of SXY2"},
        {2, "LW and SW of word 2"},   {0, "MFC2 of SXY0 and SW"}, {2, "LWC2 of word 2, SWC2"},
        {1, "LW, MTC2 into SXY1, SWC2"}, {-1, "word 2 plus one"},
    };
    for (uint32_t k = 0; k < GTE_NPGXP; ++k) {
        const Precise& got = shadow[k];
        if (words[k].vertex < 0) {
            EXPECT_EQ(got.found, 0) << words[k].how << ": a changed value has no precise position";
            EXPECT_EQ(got.x, 0x7EEEEEEE) << words[k].how;
            continue;
        }
        const Precise& want = direct.shadow[words[k].vertex];
        EXPECT_EQ(out.pgxp[k], direct.sxy[words[k].vertex]) << words[k].how;
        EXPECT_EQ(got.found, want.z != 0 ? 1 : 0) << words[k].how;
        EXPECT_EQ(got.x, want.x) << words[k].how;
        EXPECT_EQ(got.y, want.y) << words[k].how;
        EXPECT_EQ(got.z, want.z) << words[k].how;
    }
}

}  // namespace
