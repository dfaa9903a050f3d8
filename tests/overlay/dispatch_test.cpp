// Dispatch into overlay code with built test shards: native runs, stale code interpreted until
// its bytes come back, self-modifying code blacklisted, shadow comparisons, and guest results
// equal to an interpreter-only run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/traps.h"
#include "guest_funcs.h"
#include "interp/guest_machine.h"
#include "shard_cache.h"

namespace {

using vxtest::GuestMachine;
using vxtest::ShardCache;
namespace shard = vxtest::shard;

// Calls guest functions through the overlay dispatcher and tells from the results and the loader's
// counters whether a built shard or the interpreter did the work. The fixture pokes the guest code
// into RAM, then a test adds a shard, starts the cache over it and makes its calls. Environment
// switches are set before the start, because the loader reads them there. The loader and its
// counters are global, so a test reads totals that grow from call to call, not the result of one
// call. The last part runs the same guest driver with and without shards and compares the whole
// machine state.
constexpr uint32_t RET = 0x80100F00u, SP = 0x801FFF00u;
// Differs from addu v0, a0, a1 (0x00851021) only in its function field, so add(7, 2) gives 5 in
// place of 9 once this word replaces the first one.
constexpr uint32_t SUBU_V0_A0_A1 = 0x00851023u;

std::vector<uint32_t> words(const uint32_t* w, uint32_t n) { return std::vector<uint32_t>(w, w + n); }

// Picks the fourth of the loader's counters and passes null for the ones not wanted. The tests
// compare it with absolute numbers, so they rely on the count being zero when a test begins.
uint64_t native_runs() {
    uint64_t n = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr);
    return n;
}

// The cache is declared after the machine and is therefore destroyed before it.
struct Dispatch : ::testing::Test {
    GuestMachine m;
    ShardCache cache;

    // The guest words must be in RAM before a call, since a shard's function runs natively only
    // while the bytes at its address match the manifest's CRC.
    void SetUp() override {
        m.poke(GF_SUM_ADDR, words(gf_sum_words, GF_COUNT(gf_sum_words)));
        m.poke(GF_ADD_ADDR, words(gf_add_words, GF_COUNT(gf_add_words)));
        m.poke(GF_SELFMOD_ADDR, words(gf_selfmod_words, GF_COUNT(gf_selfmod_words)));
        // A global, so a value left by an earlier test would otherwise carry over into this one.
        g_psx_call_bail = 0;
    }
    // Tests set switches with setenv, which changes the whole process; one left behind would alter
    // the tests that follow.
    void TearDown() override { vxtest::clear_overlay_switches(); }

    // The shard has to be on disk before the cache starts, because the start scans the directory.
    void start(const char* stem) {
        cache.add(stem);
        cache.start();
    }
    // Calls a guest function through the dispatcher; returns v0.
    uint32_t call(uint32_t addr, uint32_t a0 = 0, uint32_t a1 = 0) { return m.call(addr, RET, SP, {a0, a1}); }
};

TEST_F(Dispatch, AValidShardRunsNatively) {
    start(shard::GOOD);
    EXPECT_EQ(call(GF_ADD_ADDR, 2, 3), 5u);
    EXPECT_EQ(native_runs(), 1u);
    // The message is read after the first call, since the shard is loaded when guest code first
    // reaches it and not by the scan.
    EXPECT_EQ(std::string(overlay_loader_last_msg()), "loaded " + cache.tag_dir() + "/" + shard::GOOD +
                                                          ".dll -> 2 candidates (0 no-manifest)");
    EXPECT_EQ(call(GF_SUM_ADDR, 10), 55u);
    EXPECT_EQ(native_runs(), 2u);
    // Both functions come from one shard, so the call to add had already registered sum.
    EXPECT_EQ(overlay_loader_registered_count(), 2);
    EXPECT_EQ(m.ctx.pc, 0u);
    EXPECT_EQ(overlay_loader_get_inprogress(), 0u);
}

TEST_F(Dispatch, ChangedBytesRunInterpretedUntilTheyAreBack) {
    start(shard::GOOD);
    EXPECT_EQ(call(GF_ADD_ADDR, 7, 2), 9u);
    // The counts below are absolute and build on this one, so the test stops here if it is wrong.
    ASSERT_EQ(native_runs(), 1u);
    // A store of the same word: the page was written, the bytes are unchanged.
    psx_write_word(GF_ADD_ADDR, gf_add_words[0]);
    EXPECT_EQ(call(GF_ADD_ADDR, 7, 2), 9u);
    EXPECT_EQ(native_runs(), 2u) << "revalidated by its CRC";
    psx_write_word(GF_ADD_ADDR, SUBU_V0_A0_A1);
    EXPECT_EQ(call(GF_ADD_ADDR, 7, 2), 5u) << "the new code runs, interpreted";
    EXPECT_EQ(call(GF_ADD_ADDR, 7, 2), 5u);
    // Neither call over the changed word was native: the count is still the 2 from before the
    // store.
    EXPECT_EQ(native_runs(), 2u);
    int invalidations = 0, revalidations = 0;
    uint64_t stale = 0;
    overlay_loader_get_counters(nullptr, &invalidations, nullptr, nullptr, nullptr, &stale, nullptr, nullptr, nullptr,
                                nullptr, &revalidations);
    // Two calls met the changed bytes, but the candidate went stale once and is counted once.
    EXPECT_EQ(invalidations, 1);
    // A stale candidate drops out of this count, which leaves sum alone; it comes back to 2 below.
    EXPECT_EQ(overlay_loader_registered_count(), 1);
    psx_write_word(GF_ADD_ADDR, gf_add_words[0]);
    EXPECT_EQ(call(GF_ADD_ADDR, 7, 2), 9u);
    EXPECT_EQ(native_runs(), 3u) << "the restored bytes revalidate the candidate";
    overlay_loader_get_counters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                &revalidations);
    // The store of the same word invalidated nothing, so only the recovery from the stale state
    // counts as a revalidation.
    EXPECT_EQ(revalidations, 1);
    EXPECT_EQ(overlay_loader_registered_count(), 2);
}

TEST_F(Dispatch, AFunctionThatRewritesItsOwnCodeIsBlacklisted) {
    start(shard::SELFMOD);
    EXPECT_EQ(call(GF_SELFMOD_ADDR), 7u);
    EXPECT_EQ(native_runs(), 1u) << "it runs to its end";
    // Both addresses are physical. The write hits 0x18 bytes past the entry, the function's
    // seventh word, and so lands inside its own code.
    EXPECT_EQ(std::string(overlay_loader_last_msg()), "blacklist self-mod entry 0x00100100 (write 0x00100118)");
    int selfmod = 0;
    overlay_loader_get_reload_debug(nullptr, &selfmod, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(selfmod, 1);
    EXPECT_EQ(call(GF_SELFMOD_ADDR), 7u);
    EXPECT_EQ(m.ctx.gpr[9], 0u);
    EXPECT_EQ(native_runs(), 1u) << "never chosen again";
    // Unlike a stale candidate, a blacklisted one does not return to this count when the function
    // is called again.
    EXPECT_EQ(overlay_loader_registered_count(), 0);
}

TEST_F(Dispatch, AWrongShardIsCaughtByTheShadowComparison) {
    // Must be set before the start; it makes the dispatcher run both versions of a function and
    // compare them.
    setenv("PSX_OVERLAY_DIFF", "1", 1);
    start(shard::WRONG);
    // The shard computes 6 for 2 + 3. The caller still gets 5, so a comparison can't let a wrong
    // native result reach the guest.
    EXPECT_EQ(call(GF_ADD_ADDR, 2, 3), 5u) << "the interpreted result stands";
    uint64_t comparisons = 0, divergences = 0;
    uint32_t detail = 0;
    overlay_loader_get_shadow_summary(&comparisons, &divergences, &detail);
    EXPECT_EQ(comparisons, 1u);
    EXPECT_EQ(divergences, 1u);
    EXPECT_EQ(detail, 0x00100040u);
    char buf[4096];
    overlay_loader_dump_shadow(buf, sizeof buf);
    // Copied into a string because the same buffer receives the detail dump below.
    const std::string dump = buf;
    // Only this stretch of the dump is matched. Register 2 is v0, with 6 from the native run and 5
    // from the interpreter.
    EXPECT_NE(dump.find("\"addr\":\"0x00100040\",\"kind\":2,\"index\":2,\"reg\":2,\"reg_native\":\"0x00000006\","
                        "\"reg_interp\":\"0x00000005\""),
              std::string::npos)
        << dump;
    overlay_loader_dump_shadow_detail(buf, sizeof buf);
    EXPECT_EQ(std::string(buf),
              "{\"captured\":1,\"addr\":\"0x00100040\",\"regs\":[{\"r\":2,\"name\":\"v0\",\"native\":\"0x00000006\","
              "\"interp\":\"0x00000005\"}],\"hi\":{\"native\":\"0x00000000\",\"interp\":\"0x00000000\"},\"lo\":{"
              "\"native\":\"0x00000000\",\"interp\":\"0x00000000\"}}");
    EXPECT_EQ(call(GF_ADD_ADDR, 4, 4), 8u);
    overlay_loader_get_shadow_summary(&comparisons, &divergences, nullptr);
    EXPECT_EQ(comparisons, 1u) << "an interpret-only candidate is not compared again";
    // The native half of a comparison is not counted as a native run, so this stays 0 although the
    // shard's code was executed once.
    EXPECT_EQ(native_runs(), 0u);
    overlay_loader_dump_candidates_at(GF_ADD_ADDR, buf, sizeof buf);
    // The closing brace is part of the search, so these two have to be the candidate's last
    // fields.
    EXPECT_NE(std::string(buf).find("\"diff_passes\":0,\"device_touch\":1}"), std::string::npos) << buf;
}

TEST_F(Dispatch, ACorrectShardPassesItsComparisonsThenRunsNatively) {
    setenv("PSX_OVERLAY_DIFF", "1", 1);
    start(shard::GOOD);
    // The sum of 1 to i is i * (i + 1) / 2, so the arguments run from 0, which gives 0, up to 31,
    // which gives 496.
    for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(call(GF_SUM_ADDR, i), i * (i + 1) / 2) << i;
    uint64_t comparisons = 0, divergences = 0;
    overlay_loader_get_shadow_summary(&comparisons, &divergences, nullptr);
    EXPECT_EQ(comparisons, 32u);
    EXPECT_EQ(divergences, 0u);
    char buf[4096];
    overlay_loader_dump_shadow(buf, sizeof buf);
    // A comparison that agrees leaves no record behind; it only raises the total.
    EXPECT_NE(std::string(buf).find("\"records\":[]"), std::string::npos) << buf;
    EXPECT_EQ(native_runs(), 0u);
    // The 33rd call: 40 * 41 / 2 = 820, the first one made without a comparison.
    EXPECT_EQ(call(GF_SUM_ADDR, 40), 820u);
    EXPECT_EQ(native_runs(), 1u) << "after 32 passes the function is no longer compared";
}

TEST_F(Dispatch, NativeExecutionSwitchedOffInterprets) {
    setenv("PSX_OVERLAY_NATIVE_OFF", "1", 1);
    start(shard::GOOD);
    EXPECT_EQ(call(GF_ADD_ADDR, 1, 1), 2u);
    EXPECT_EQ(native_runs(), 0u);
    char buf[512];
    overlay_loader_dump_native_ring(buf, sizeof buf);
    // The interpreted call still shows up as one that would have run natively, while calls_total
    // counts only real native runs.
    EXPECT_EQ(std::string(buf),
              "{\"native_exec\":0,\"calls_total\":0,\"would_run\":1,\"in_progress\":\"0x00000000\",\"recent\":[]}");
    // The switch also works while running, with no restart. The sum is 2 either way, so only the
    // counter shows the difference.
    overlay_loader_set_native_exec(1);
    EXPECT_EQ(call(GF_ADD_ADDR, 1, 1), 2u);
    EXPECT_EQ(native_runs(), 1u);
}

TEST_F(Dispatch, InterruptChecksInsideNativeCodeFollowTheSuppressionControls) {
    start(shard::GOOD);
    uint64_t unit = 0, suppressed = 0, none = 0;
    // Reads all three totals afresh. They accumulate over the test, so each expectation includes
    // the checks made before it.
    const auto counts = [&] { overlay_loader_get_ci_skip_diag(&unit, &suppressed, &none, nullptr, nullptr, nullptr); };
    // With a rate of 3, one check in three goes through: six checks give 4 suppressed and 2
    // carried out.
    overlay_loader_set_irq_suppress(1, 3);
    for (int i = 0; i < 6; ++i) overlay_ci_wrapper(&m.ctx);
    counts();
    EXPECT_EQ(suppressed, 4u) << "two of every three checks are skipped";
    EXPECT_EQ(none, 2u) << "the others find nothing pending";
    overlay_loader_set_irq_suppress(1, 0);
    overlay_ci_at_wrapper(&m.ctx, GF_ADD_ADDR);
    counts();
    EXPECT_EQ(suppressed, 5u) << "a rate limit of 0 skips every check";
    // Suppression is lifted first, so the skip that follows can only come from the call unit.
    overlay_loader_set_irq_suppress(0, 0);
    g_call_unit_depth = 1;
    overlay_ci_wrapper(&m.ctx);
    // The depth is a global and is put back at once, so later tests do not appear to run inside a
    // call unit.
    g_call_unit_depth = 0;
    counts();
    EXPECT_EQ(unit, 1u) << "inside a call unit";
}

// A guest driver that calls sum(10) and add(v0, 5) and stores the result at 0x80102000.
constexpr uint32_t DRIVER = 0x80101000u, RESULT = 0x80102000u;
// A jal holds the target's word address: 0x0040000 * 4 gives 0x00100000, and the top four bits
// come from the pc, hence 0x80100000. The second argument of add is set in the delay slot, which
// executes before add begins. Since jal overwrites ra, the driver keeps its own on the stack.
const std::vector<uint32_t> kDriver = {
    0x27BDFFF8u,  // addiu sp, sp, -8
    0xAFBF0004u,  // sw    ra, 4(sp)
    0x2404000Au,  // addiu a0, zero, 10
    0x0C040000u,  // jal   sum
    0x00000000u,  // nop
    0x00402021u,  // addu  a0, v0, zero
    0x0C040010u,  // jal   add
    0x24050005u,  // addiu a1, zero, 5
    0x3C088010u,  // lui   t0, 0x8010
    0xAD022000u,  // sw    v0, 0x2000(t0)
    0x8FBF0004u,  // lw    ra, 4(sp)
    0x27BD0008u,  // addiu sp, sp, 8
    0x03E00008u,  // jr    ra
    0x00000000u,  // nop
};

// Holds copies of the registers and RAM, so two runs can be compared after their machines are
// gone.
struct GuestRun {
    CPUState ctx;
    std::vector<uint8_t> ram;
    uint64_t native;
};

// The machine and cache live only for this call, so two runs in one test each begin with their
// own. Without shards the cache is not started at all.
GuestRun run_driver(bool with_shards) {
    GuestMachine m;
    ShardCache cache;
    m.poke(GF_SUM_ADDR, words(gf_sum_words, GF_COUNT(gf_sum_words)));
    m.poke(GF_ADD_ADDR, words(gf_add_words, GF_COUNT(gf_add_words)));
    m.poke(DRIVER, kDriver);
    if (with_shards) {
        cache.add(shard::GOOD);
        cache.start();
    }
    m.call(DRIVER, RET, SP);
    // The registers, RAM and run count are taken while the machine and cache still exist.
    GuestRun r{m.ctx, std::vector<uint8_t>(m.ram(), m.ram() + PSX_RAM_SIZE), native_runs()};
    return r;
}

TEST(GuestResults, EqualAnInterpreterOnlyRun) {
    const GuestRun interpreted = run_driver(false);
    const GuestRun native = run_driver(true);
    EXPECT_EQ(interpreted.native, 0u);
    // The driver itself has no shard and is interpreted, so the count covers sum and add alone,
    // and control passes between interpreted and native code both ways.
    EXPECT_EQ(native.native, 2u) << "both calls ran natively";
    uint32_t result;
    // RAM is indexed by physical offset: 0x80102000 & 0x1FFFFF is 0x102000. The value there is
    // sum(10) + 5 = 55 + 5 = 60.
    std::memcpy(&result, &native.ram[RESULT & 0x1FFFFFu], 4);
    EXPECT_EQ(result, 60u);
    for (int r = 0; r < 32; ++r) EXPECT_EQ(native.ctx.gpr[r], interpreted.ctx.gpr[r]) << "register " << r;
    EXPECT_EQ(native.ctx.pc, interpreted.ctx.pc);
    EXPECT_EQ(native.ctx.hi, interpreted.ctx.hi);
    EXPECT_EQ(native.ctx.lo, interpreted.ctx.lo);
    // This covers the stack as well, including the driver's saved ra at 0x801FFF00 - 8 + 4 =
    // 0x801FFEFC.
    EXPECT_TRUE(native.ram == interpreted.ram) << "RAM";
}

}  // namespace
