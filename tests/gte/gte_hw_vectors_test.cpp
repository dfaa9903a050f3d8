// Runs every GTE case captured on a console through gte_execute and compares all 64 registers.
// This GTE differs from the console coprocessor on purpose in a few documented places; each such
// difference is named below with the registers (and FLAG bits) it may touch. A case may differ
// only where one of those rules applies; every other register must match bit for bit.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "gte/gte.h"
#include "test_util.h"

namespace {

struct VectorCase {
    int test = 0;
    uint32_t function = 0;  // from the section header
    bool has_command = false;
    std::string name;
    int sf = 0, lm = 0, tx = 0, vx = 0, mx = 0;
    uint32_t command = 0;
    std::array<uint32_t, 64> before{}, after{};
};

std::vector<VectorCase> load_vectors(const std::string& path) {
    std::vector<VectorCase> cases;
    std::ifstream in(path);
    std::string line;
    VectorCase c;
    uint32_t section = 0;
    while (std::getline(in, line)) {
        unsigned a = 0, b = 0;
        char name[16] = {};
        if (std::sscanf(line.c_str(), "-------------- GTE 0x%x", &a) == 1) {
            section = a;
        } else if (std::sscanf(line.c_str(), "Test %u", &a) == 1) {
            c = VectorCase{};
            c.test = int(a);
            c.function = section;
        } else if (std::sscanf(line.c_str(), "> r[%u] = 0x%x", &a, &b) == 2 && a < 64) {
            c.before[a] = b;
        } else if (std::sscanf(line.c_str(), "< r[%u] = 0x%x", &a, &b) == 2 && a < 64) {
            c.after[a] = b;
            if (a == 63) cases.push_back(c);
        } else if (std::sscanf(line.c_str(), "GTE 0x%x %15s (sf=%d, lm=%d, tx=%d, vx=%d, mx=%d)", &a, name, &c.sf,
                               &c.lm, &c.tx, &c.vx, &c.mx) == 7) {
            c.has_command = true;
            c.name = name;
            c.command = a | uint32_t(c.lm) << 10 | uint32_t(c.tx) << 13 | uint32_t(c.vx) << 15 |
                        uint32_t(c.mx) << 17 | uint32_t(c.sf) << 19;
        }
    }
    return cases;
}

// The documented differences from the console coprocessor.
enum Rule {
    kReadZeroExtend,  // VZ0-2, RT33, L33, LB3 and H read back zero-extended (the console sign-extends)
    kRes1Zero,        // RES1 has no storage: it reads 0 (the console keeps the written word)
    kFlagWriteNoBit31,  // CTC2 to FLAG derives no bit 31 (the console recomputes it on read)
    kSfIgnored,       // NCS/NCT/NCCS/NCCT/CC, and the light and colour stages of NCDS/NCDT/CDP, ignore sf
    kDepthCueOrder,   // NCDS/NCDT/CDP depth-cue the light colour before multiplying by the vertex colour
    kDpclFraction,    // DPCL keeps 8 fractional bits of Col*IR and clamps a negative product with lm
    kMacOverflow,     // MAC1-3 overflow is reported only by MVMVA without sf, at +-2^35 (the console:
                      // every command at +-2^43, where its 44-bit accumulator wraps)
    kMvmvaMatrixFc,   // MVMVA matrix 3 is all zero and the FC translation is an ordinary vector
    kRtpMac0,         // RTPS/RTPT: only the depth cue reaches MAC0; screen sums raise no flag 15/16
    kRuleCount
};

const char* const k_rule_names[kRuleCount] = {
    "registers read zero-extended (VZ0-2, RT33, L33, LB3, H)",
    "RES1 reads 0",
    "CTC2 FLAG derives no bit 31",
    "sf ignored by the lighting stages",
    "NCDS/NCDT/CDP depth cue before the colour product",
    "DPCL 8 fractional bits",
    "MAC1-3 overflow only in MVMVA without sf, at 2^35",
    "MVMVA matrix 3 zero, FC translation ordinary",
    "RTPS/RTPT MAC0 only from the depth cue",
};

constexpr uint32_t kFlagBit31 = 0x80000000u;
constexpr uint32_t kMacOverflowBits = 0x7E000000u;
constexpr uint32_t kAnyFlag = 0xFFFFF000u;

// Registers a colour/vector command writes: IR1-3, RGB FIFO, MAC1-3, IRGB/ORGB.
bool colour_result_reg(int r) { return (r >= 9 && r <= 11) || (r >= 20 && r <= 22) || (r >= 25 && r <= 29); }
bool vector_result_reg(int r) { return (r >= 9 && r <= 11) || (r >= 25 && r <= 29); }
// Registers the perspective transformation writes after its depth: IR0, SXY and SZ FIFOs, MAC0.
bool projection_result_reg(int r) { return r == 8 || (r >= 12 && r <= 19) || r == 24; }

uint32_t sext16(uint32_t v) { return uint32_t(int32_t(int16_t(v & 0xFFFF))); }

struct Applicable {
    bool on[kRuleCount] = {};
    uint32_t flag_mask[kRuleCount] = {};
    bool (*regs[kRuleCount])(int) = {};
};

// Which arithmetic rules may apply to a defined-command case, with what they may touch.
Applicable arithmetic_rules(const VectorCase& c, uint32_t got_flag) {
    Applicable a;
    auto set = [&](Rule r, uint32_t mask, bool (*regs)(int)) {
        a.on[r] = true;
        a.flag_mask[r] = mask;
        a.regs[r] = regs;
    };
    const uint32_t fn = c.command & 0x3F;
    const bool lighting = fn == 0x1E || fn == 0x20 || fn == 0x1B || fn == 0x3F || fn == 0x1C;
    const bool depth_cued_lighting = fn == 0x13 || fn == 0x16 || fn == 0x14;
    if ((lighting || depth_cued_lighting) && c.sf == 0) set(kSfIgnored, kAnyFlag, colour_result_reg);
    if (depth_cued_lighting) set(kDepthCueOrder, kAnyFlag, colour_result_reg);
    if (fn == 0x29) set(kDpclFraction, kAnyFlag, colour_result_reg);
    if (fn == 0x12 && (c.mx == 3 || c.tx == 2)) set(kMvmvaMatrixFc, kAnyFlag, vector_result_reg);
    if (fn == 0x01 || fn == 0x30) set(kRtpMac0, (1u << 16) | (1u << 15), nullptr);
    const uint32_t hw_flag = c.after[63];
    if ((got_flag | hw_flag) & kMacOverflowBits) {
        // A wrapped depth sum (MAC3, bits 28/25 on the console) feeds SZ3, the division and
        // everything projected from it.
        const bool wrapped_depth = (fn == 0x01 || fn == 0x30) && (hw_flag & ((1u << 28) | (1u << 25)));
        set(kMacOverflow, wrapped_depth ? kMacOverflowBits | 0x0007F000u : kMacOverflowBits,
            wrapped_depth ? projection_result_reg : nullptr);
    }
    return a;
}

struct Outcome {
    bool explained = true;
    bool used[kRuleCount] = {};
    std::string unexplained;
};

Outcome compare(const VectorCase& c, const std::array<uint32_t, 64>& got, const Applicable& rules) {
    Outcome o;
    for (int r = 0; r < 64; ++r) {
        const uint32_t g = got[r], h = c.after[r];
        if (g == h) continue;
        bool ok = false;
        const bool zero_extended_reg = r == 1 || r == 3 || r == 5 || r == 36 || r == 44 || r == 52 || r == 58;
        if (zero_extended_reg && (g & 0xFFFF0000u) == 0 && sext16(g) == h) {
            o.used[kReadZeroExtend] = ok = true;
        } else if (r == 23 && g == 0 && h == c.before[23]) {
            o.used[kRes1Zero] = ok = true;
        } else if (r == 63) {
            const uint32_t all = g ^ h;
            if (all == kFlagBit31) {
                // Only the summary bit: the transfer rule; a command always derives it.
                ok = rules.on[kFlagWriteNoBit31] && (h & 0x7F87E000u) && !(g & kFlagBit31);
                o.used[kFlagWriteNoBit31] = ok;
            } else {
                // Bits a specific rule accounts for first; the broad arithmetic rules cover the rest.
                uint32_t diff = all & ~kFlagBit31;
                for (Rule k : {kMacOverflow, kRtpMac0})
                    if (rules.on[k] && (diff & rules.flag_mask[k])) {
                        o.used[k] = true;
                        diff &= ~rules.flag_mask[k];
                    }
                bool broad = false;
                for (Rule k : {kSfIgnored, kDepthCueOrder, kDpclFraction, kMvmvaMatrixFc})
                    if (rules.on[k]) {
                        broad = true;
                        if (diff) o.used[k] = true;
                    }
                ok = diff == 0 || broad;
            }
        } else {
            for (int k = 0; k < kRuleCount; ++k)
                if (rules.on[k] && rules.regs[k] && rules.regs[k](r)) o.used[k] = ok = true;
        }
        if (!ok) {
            o.explained = false;
            char buf[96];
            std::snprintf(buf, sizeof buf, " r[%d] got 0x%08x console 0x%08x;", r, g, h);
            o.unexplained += buf;
        }
    }
    return o;
}

std::array<uint32_t, 64> run_case(const VectorCase& c, bool execute) {
    CPUState ctx;
    std::memset(&ctx, 0, sizeof ctx);
    for (uint32_t n = 0; n < 32; ++n) gte_write_data(&ctx, n, c.before[n]);
    for (uint32_t n = 0; n < 32; ++n) gte_write_ctrl(&ctx, n, c.before[32 + n]);
    if (execute) gte_execute(&ctx, c.command);
    std::array<uint32_t, 64> got{};
    for (uint32_t n = 0; n < 32; ++n) {
        got[n] = gte_read_data(&ctx, n);
        got[32 + n] = gte_read_ctrl(&ctx, n);
    }
    return got;
}

bool is_defined_function(uint32_t fn) {
    static const uint32_t k_defined[] = {0x01, 0x06, 0x0C, 0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x1B, 0x1C,
                                         0x1E, 0x20, 0x28, 0x29, 0x2A, 0x2D, 0x2E, 0x30, 0x3D, 0x3E, 0x3F};
    for (uint32_t d : k_defined)
        if (d == (fn & 0x3F)) return true;
    return false;
}

class GteHardwareVectors : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = vxtest::shared_dir() + "/fixtures/gte/gte_hw_vectors.log";
        if (!std::filesystem::exists(path)) GTEST_SKIP() << "GTE console vectors not found at " << path;
        cases_ = load_vectors(path);
    }
    std::vector<VectorCase> cases_;
};

TEST_F(GteHardwareVectors, EveryCaseMatchesTheConsoleOrDiffersByANamedRule) {
    ASSERT_EQ(cases_.size(), 460u);
    int defined = 0, bit_exact = 0, results_exact = 0, undefined = 0;
    int per_rule[kRuleCount] = {};
    std::ostringstream failures;
    for (const VectorCase& c : cases_) {
        const bool is_defined = c.has_command && is_defined_function(c.command);
        Applicable rules;
        std::array<uint32_t, 64> got;
        if (is_defined) {
            ++defined;
            got = run_case(c, true);
            rules = arithmetic_rules(c, got[63]);
        } else {
            // The console ignores an undefined command; this system halts on one (tested apart),
            // so these cases check the transfers alone: write, then read back.
            ++undefined;
            ASSERT_FALSE(is_defined_function(c.function)) << "Test " << c.test;
            got = run_case(c, false);
            rules.on[kFlagWriteNoBit31] = true;
        }
        const Outcome o = compare(c, got, rules);
        if (!o.explained) failures << "Test " << c.test << " " << c.name << ":" << o.unexplained << "\n";
        bool arithmetic = false;
        for (int k = 0; k < kRuleCount; ++k) {
            per_rule[k] += o.used[k];
            if (o.used[k] && k >= kSfIgnored) arithmetic = true;
        }
        if (got == c.after) ++bit_exact;
        if (is_defined && o.explained && !arithmetic) ++results_exact;
    }
    EXPECT_TRUE(failures.str().empty()) << "differences no rule explains:\n" << failures.str();

    std::printf("GTE console vectors: %d cases, %d defined commands, %d undefined\n", int(cases_.size()), defined,
                undefined);
    std::printf("  all 64 registers bit for bit: %d\n", bit_exact);
    std::printf("  defined commands whose results match bit for bit (reads aside): %d of %d\n", results_exact,
                defined);
    for (int k = 0; k < kRuleCount; ++k) std::printf("  cases differing by \"%s\": %d\n", k_rule_names[k], per_rule[k]);

    // Anchors: a change in the arithmetic shows up here even where a rule would cover it.
    EXPECT_EQ(defined, 440);
    EXPECT_EQ(undefined, 20);
    EXPECT_EQ(results_exact, 285);
    EXPECT_EQ(per_rule[kReadZeroExtend], 438);
    EXPECT_EQ(per_rule[kRes1Zero], 415);
    EXPECT_EQ(per_rule[kFlagWriteNoBit31], 17);
    EXPECT_EQ(per_rule[kSfIgnored], 61);
    EXPECT_EQ(per_rule[kDepthCueOrder], 57);
    EXPECT_EQ(per_rule[kDpclFraction], 4);
    EXPECT_EQ(per_rule[kMacOverflow], 45);
    EXPECT_EQ(per_rule[kMvmvaMatrixFc], 9);
    EXPECT_EQ(per_rule[kRtpMac0], 26);
}

}  // namespace
