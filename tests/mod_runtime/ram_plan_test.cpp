// The plan's writes into guest RAM: the trigger at the game's entry point in any segment, the
// expected-byte guard and the exact address it names, sparse writes, and the restores before and
// after the trigger, including a restore after the trigger rejected the plan. The memory bus runs
// on an empty BIOS image: nothing but RAM is involved.
#include <gtest/gtest.h>

#include "board/board.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "frontend/frontend_notify.h"
#include "mod_runtime/mod_runtime.h"
#include "mod_runtime/mod_runtime_state.h"
#include "mod_runtime_test_util.h"

using namespace VantrelixV4;
using vxtest::printed_by;

namespace {

const std::string kPlan = std::string(64, 'f');
constexpr uint32_t kEntry = 0x80010000u;

ModResolution::Write main_write(uint32_t address, ModBytes expected, ModBytes replace) {
    ModResolution::Write w;
    w.target = ModPatchTarget::main_exe;
    w.offset = address;
    w.expected = std::move(expected);
    w.replace = std::move(replace);
    w.package = "demo";
    w.feature = "f";
    return w;
}

class RamPlan : public ::testing::Test {
protected:
    void SetUp() override {
        static const std::vector<uint8_t> bios(512 * 1024, 0);
        board_connect();
        memory_init_image("empty", bios.data(), bios.size());
    }
    // Commits `writes` by hand as a plan whose trigger is the entry point.
    void commit(std::vector<ModResolution::Write> writes, uint32_t entry = kEntry) {
        RuntimeMods& s = mod_runtime_state();
        s = RuntimeMods{};
        s.initialized = true;
        s.trigger_address = entry & 0x1FFFFFFFu;
        ModResolution plan;
        plan.ok = true;
        plan.fingerprint = kPlan;
        plan.writes = std::move(writes);
        mod_runtime_install_plan(s, std::move(plan));
    }
    static void poke(uint32_t address, ModBytes bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) psx_write_byte(address + uint32_t(i), bytes[i]);
    }
    static ModBytes peek(uint32_t address, size_t n) {
        ModBytes out;
        for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(psx_read_byte(address + uint32_t(i))));
        return out;
    }
    static std::string dispatch(uint32_t pc) { return printed_by([pc] { mod_runtime_on_dispatch(pc); }).out; }
    static vxtest::Printed restore() { return printed_by([] { mod_runtime_on_savestate_loaded(); }); }
};

const std::string kApplied = "vantrelix: applied mod plan " + kPlan + "\n";
const std::string kReapplied = "vantrelix: reapplied mod plan " + kPlan + " after savestate restore\n";

}  // namespace

TEST_F(RamPlan, TheTriggerMatchesInEverySegmentAndFiresOnce) {
    struct Case {
        uint32_t entry, dispatched;
    } cases[] = {{0x00010000u, 0x80010000u}, {0x00010000u, 0xA0010000u}, {0x80010000u, 0x00010000u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dispatched);
        poke(0x80010100u, {0, 0, 0, 0});
        commit({main_write(0x00010100u, {0, 0, 0, 0}, {1, 2, 3, 4})}, c.entry);
        EXPECT_EQ(dispatch(c.dispatched + 4), "");  // not the entry
        EXPECT_EQ(peek(0x80010100u, 4), ModBytes({0, 0, 0, 0}));
        const uint32_t marked = g_dirty_ram_code_gen;
        EXPECT_EQ(dispatch(c.dispatched), kApplied);
        EXPECT_EQ(peek(0x80010100u, 4), ModBytes({1, 2, 3, 4}));
        EXPECT_EQ(g_dirty_ram_code_gen, marked + 1) << "the written code is marked to be interpreted";
        poke(0x80010100u, {0, 0, 0, 0});
        EXPECT_EQ(dispatch(c.dispatched), "");  // once per commit
        EXPECT_EQ(peek(0x80010100u, 4), ModBytes({0, 0, 0, 0}));
    }
}

TEST_F(RamPlan, OneWrongExpectedByteStopsEveryWriteAndIsNamed) {
    poke(0x80010100u, {0xAA, 0xBB});
    poke(0x80010200u, {0x10, 0x20, 0x33, 0x40});
    commit({main_write(0x80010100u, {0xAA, 0xBB}, {1, 1}), main_write(0x80010200u, {0x10, 0x20, 0x30, 0x40}, {2, 2, 2, 2})});
    const vxtest::Printed p = printed_by([] { mod_runtime_on_dispatch(kEntry); });
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "vantrelix: mod plan " + kPlan +
                         " rejected at 0x80010202 (expected-byte guard failed; booting unmodified)\n");
    EXPECT_EQ(peek(0x80010100u, 2), ModBytes({0xAA, 0xBB}));
    EXPECT_TRUE(mod_runtime_state().plan_handled);
    EXPECT_FALSE(mod_runtime_state().plan_applied);
}

TEST_F(RamPlan, SparseWritesAndDiscOnlyPlans) {
    // A sparse write stores only its fields; the guard's other bytes stay as RAM has them.
    poke(0x80010300u, {1, 2, 3, 4, 5, 6});
    ModResolution::Write sparse = main_write(0x80010300u, {1, 2, 3, 4, 5, 6}, {});
    sparse.fields = {{1, {0xE1}}, {4, {0xE4, 0xE5}}};
    commit({sparse});
    EXPECT_EQ(dispatch(kEntry), kApplied);
    EXPECT_EQ(peek(0x80010300u, 6), ModBytes({1, 0xE1, 3, 4, 0xE4, 0xE5}));

    // A plan whose writes all target the disc still reports itself at the trigger.
    ModResolution::Write disc = main_write(0x800, {0}, {1});
    disc.target = ModPatchTarget::disc_user;
    commit({disc});
    EXPECT_EQ(dispatch(kEntry), kApplied);
    // And one without any write says nothing.
    commit({});
    EXPECT_EQ(dispatch(kEntry), "");
    EXPECT_TRUE(mod_runtime_state().plan_handled);
}

TEST_F(RamPlan, RestoresBeforeTheTrigger) {
    const ModBytes stock = {0x11, 0x22, 0x33, 0x44};
    const ModBytes modded = {0x91, 0x92, 0x93, 0x94};
    // RAM from a state saved after the mod was applied: it already carries the planned bytes.
    commit({main_write(0x80010400u, stock, modded)});
    poke(0x80010400u, modded);
    vxtest::Printed p = restore();
    EXPECT_EQ(p.out, kReapplied);
    EXPECT_TRUE(mod_runtime_state().plan_handled);
    EXPECT_EQ(dispatch(kEntry), "");  // the trigger has nothing left to do

    // Unrelated RAM: refused after the restore; the trigger checks again later.
    commit({main_write(0x80010400u, stock, modded)});
    poke(0x80010400u, {0x11, 0x22, 0x00, 0x44});
    p = restore();
    EXPECT_EQ(p.err, "vantrelix: mod plan " + kPlan +
                         " rejected after savestate restore at 0x80010402 (expected-byte guard failed)\n");
    EXPECT_FALSE(mod_runtime_state().plan_handled);
    poke(0x80010400u, stock);
    EXPECT_EQ(dispatch(kEntry), kApplied);
    EXPECT_EQ(peek(0x80010400u, 4), modded);

    // Two writes owning one address: the restore guard accepts the later one's byte only.
    const auto overlapping = [] {
        return std::vector<ModResolution::Write>{main_write(0x80010500u, {0, 0}, {0xA1, 0xA2}),
                                                 main_write(0x80010501u, {0}, {0xB2})};
    };
    commit(overlapping());
    poke(0x80010500u, {0xA1, 0xB2});
    EXPECT_EQ(restore().out, kReapplied);
    commit(overlapping());
    poke(0x80010500u, {0xA1, 0xA2});
    EXPECT_NE(restore().err.find("at 0x80010501"), std::string::npos);
}

TEST_F(RamPlan, RestoresAfterTheTrigger) {
    const ModBytes stock = {0x11, 0x22};
    const ModBytes modded = {0x91, 0x92};
    // Applied at the trigger: a restore puts the writes back without looking.
    poke(0x80010600u, stock);
    commit({main_write(0x80010600u, stock, modded)});
    ASSERT_EQ(dispatch(kEntry), kApplied);
    poke(0x80010600u, {0x55, 0x66});
    vxtest::Printed p = printed_by([] { psx_frontend_on_savestate_loaded(); });  // the frontend's restore hook
    EXPECT_EQ(p.out, kReapplied);
    EXPECT_EQ(peek(0x80010600u, 2), modded);

    // Rejected at the trigger: a restore does not write the plan the game was told it boots
    // without, unless the guard holds then.
    poke(0x80010600u, {0x55, 0x66});
    commit({main_write(0x80010600u, stock, modded)});
    ASSERT_NE(printed_by([] { mod_runtime_on_dispatch(kEntry); }).err.find(" rejected at 0x80010600 "), std::string::npos);
    p = restore();
    EXPECT_EQ(p.out, "");
    EXPECT_NE(p.err.find("rejected after savestate restore at 0x80010600"), std::string::npos) << p.err;
    EXPECT_EQ(peek(0x80010600u, 2), ModBytes({0x55, 0x66}));
    poke(0x80010600u, stock);
    EXPECT_EQ(restore().out, kReapplied);
    EXPECT_EQ(peek(0x80010600u, 2), modded);

    // No committed plan: a restore changes nothing.
    RuntimeMods& s = mod_runtime_state();
    s.active = ModResolution{};
    poke(0x80010600u, stock);
    EXPECT_EQ(restore().out, "");
    EXPECT_EQ(peek(0x80010600u, 2), stock);
}
