// The load/store shadow check: an interpreted run recorded through the bus and replayed against
// its record, the hooks' edge cases, and the block- and function-level checks driven from their
// leader hook with a stand-in for native code (host-side bus accesses and register results), whose
// divergences come out of the JSON producers with their kind names.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "core/psx_cycles.h"
#include "core/host_state.h"
#include "guest_machine.h"
#include "interp/ls_shadow.h"

namespace {

using namespace vxtest::mips;
using json = nlohmann::json;
using vxtest::GuestMachine;

constexpr uint32_t T0 = 8, T1 = 9, A0 = 4, V0 = 2, SP = 29, RA = 31;
constexpr uint32_t CODE = 0x80100000u, RET = 0x80100F00u, DATA = 0x80120000u;

constexpr uint32_t lbu(uint32_t rt, int32_t off, uint32_t base) { return I(0x24, base, rt, uint32_t(off)); }
constexpr uint32_t lh(uint32_t rt, int32_t off, uint32_t base) { return I(0x21, base, rt, uint32_t(off)); }

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

json diverge_json() {
    std::vector<char> b(4096);
    const int n = ls_get_diverge_json(b.data(), b.size());
    return json::parse(std::string(b.data(), size_t(n)));
}

json func_json() {
    std::vector<char> b(8192);
    const int n = ls_get_func_json(b.data(), b.size());
    return json::parse(std::string(b.data(), size_t(n)));
}

struct Shadow : ::testing::Test {
    GuestMachine m;
    void SetUp() override {
        ls_shadow_abort();
        m.ctx.gpr[SP] = 0x801FFF00u;
        m.ctx.gpr[RA] = RET;
        m.ctx.gpr[A0] = DATA;
        m.poke(DATA, {0x11223344u, 0, 0, 0}, false);
    }
    void TearDown() override { ls_shadow_abort(); }
};

TEST_F(Shadow, RecordedRunReplaysAccessByAccessWithoutTouchingMemory) {
    // Loads and stores of every width, a result in v0, and the return.
    m.poke(CODE, {lw(T0, 0, A0), addiu(T0, T0, 5), sw(T0, 4, A0), sh(T0, 8, A0), sb(T0, 10, A0), lbu(T1, 1, A0),
                  lh(V0, 8, A0), addu(V0, V0, T1), jr(RA), nop});
    const CPUState start = m.ctx;
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    EXPECT_EQ(ls_shadow_record_begin(), 0) << "the trace is taken";
    ASSERT_EQ(dirty_ram_dispatch(&m.ctx, CODE, RET), 1);
    int count = 0, saw = 1;
    ASSERT_EQ(ls_shadow_record_end(&count, &saw), 1);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(saw, 0);
    const CPUState recorded = m.ctx;
    EXPECT_EQ(recorded.gpr[V0], 0x3349u + 0x33u);

    // The replay reads nothing and writes nothing: memory changed meanwhile does not matter.
    m.poke(DATA, {0xDEADBEEFu, 0x55555555u, 0x66666666u, 0}, false);
    std::vector<uint8_t> ram_before(m.ram() + (DATA & 0x1FFFFF), m.ram() + (DATA & 0x1FFFFF) + 16);
    m.ctx = start;
    const uint64_t cycles = psx_get_cycle_count();
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    EXPECT_EQ(g_ls_replay_active, 1);
    ASSERT_EQ(dirty_ram_dispatch(&m.ctx, CODE, RET), 1);
    int consumed = -1, kind = -1;
    uint32_t pc = 0, addr = 0, expected = 0, actual = 0;
    EXPECT_EQ(ls_shadow_replay_end(&consumed, &kind, &pc, &addr, &expected, &actual), 1);
    EXPECT_EQ(consumed, count);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(g_ls_mode, 0);
    EXPECT_EQ(g_ls_replay_active, 0);
    EXPECT_EQ(std::memcmp(ram_before.data(), m.ram() + (DATA & 0x1FFFFF), 16), 0);
    EXPECT_EQ(std::memcmp(m.ctx.gpr, recorded.gpr, sizeof recorded.gpr), 0);
    EXPECT_EQ(psx_get_cycle_count(), cycles) << "a replay charges no cycles";

    // Replayed from another register state, the first store's value differs: kind 3.
    m.ctx = start;
    m.ctx.gpr[A0] = DATA;
    m.poke(CODE + 4, {addiu(T0, T0, 6)});
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    ASSERT_EQ(dirty_ram_dispatch(&m.ctx, CODE, RET), 1);
    EXPECT_EQ(ls_shadow_replay_end(&consumed, &kind, &pc, &addr, &expected, &actual), 0);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(addr, DATA + 4);
    EXPECT_EQ(expected, 0x11223344u + 6);
    EXPECT_EQ(actual, 0x11223344u + 5);
    EXPECT_EQ(consumed, count) << "a value mismatch still advances";
}

TEST_F(Shadow, HookEdges) {
    // Record directly through the hooks.
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ls_read_hook(0x1000, 4, 0xAAAA5555u);
    ls_write_hook(0x2000, 2, 0x1234);
    ls_write_hook(0x2004, 4, 7);
    int count = 0;
    ASSERT_EQ(ls_shadow_record_end(&count, nullptr), 1);
    EXPECT_EQ(ls_shadow_record_end(&count, nullptr), 0) << "not recording any more";

    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    EXPECT_EQ(ls_read_hook(0x1000, 2, 0), 0u) << "another size: 0, position kept, kind 1";
    EXPECT_EQ(ls_read_hook(0x1000, 4, 0), 0xAAAA5555u);
    ls_write_hook(0x2000, 2, 0x9999);  // another value: advances
    ls_write_hook(0x2004, 4, 7);
    int consumed = 0, kind = 0;
    uint32_t expected = 0, actual = 0;
    EXPECT_EQ(ls_shadow_replay_end(&consumed, &kind, nullptr, nullptr, &expected, &actual), 0);
    EXPECT_EQ(consumed, 3);
    EXPECT_EQ(kind, 1) << "the first mismatch is kept";
    EXPECT_EQ(expected, 0x1000u);
    EXPECT_EQ(actual, 0x1000u);

    // Past the end of the trace: loads give 0, the replay fails.
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    for (int i = 0; i < 4; ++i) (void)ls_read_hook(0x1000, 4, 0);
    EXPECT_EQ(ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    // 65,537 accesses keep 65,536, and the overflowed record is never replayed.
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    for (int i = 0; i < 65537; ++i) ls_write_hook(uint32_t(i) * 4, 4, uint32_t(i));
    EXPECT_EQ(ls_shadow_record_end(&count, nullptr), 0);
    EXPECT_EQ(count, 65536);
    EXPECT_EQ(ls_shadow_replay_begin(), 0);

    ls_suppress_end();
    EXPECT_EQ(g_ls_suppress_record, 0);
    ls_suppress_begin();
    ls_suppress_begin();
    ls_suppress_end();
    EXPECT_EQ(g_ls_suppress_record, 1);
    ls_suppress_end();
}

// A native block stood in for by host code: the load and store the block's code makes, with the
// value the store writes.
void native_block(CPUState& ctx, uint32_t stored_delta) {
    const uint32_t v = psx_read_word(DATA);
    psx_write_word(DATA + 4, v + stored_delta);
    ctx.gpr[T0] = v + 1;
}

TEST_F(Shadow, BlockCheckFindsAStoreOfAnotherValue) {
    // Each block: t0 = [a0] + 1, [a0 + 4] = t0, then the next block.
    m.poke(CODE, {lw(T0, 0, A0), addiu(T0, T0, 1), sw(T0, 4, A0), nop});
    host_frame_count_set(10);
    ls_set_window(5, 20);
    const json idle = diverge_json();
    EXPECT_EQ(idle["found"], 0);
    EXPECT_EQ(idle["kind"], "none");
    EXPECT_EQ(idle["window"], json::array({5, 20}));

    ls_at_leader(CODE, &m.ctx);
    EXPECT_EQ(g_ls_mode, 1);
    native_block(m.ctx, 1);
    ls_at_leader(CODE + 12, &m.ctx);  // replays CODE .. CODE + 8: the same accesses
    json j = diverge_json();
    EXPECT_EQ(j["found"], 0);
    EXPECT_EQ(j["blocks_checked"], 1);

    ls_at_leader(CODE, &m.ctx);
    native_block(m.ctx, 2);  // the "compiled" block stores one more
    ls_at_leader(CODE + 12, &m.ctx);
    j = diverge_json();
    EXPECT_EQ(j["found"], 1);
    EXPECT_EQ(j["kind"], "write-val");
    EXPECT_EQ(j["frame"], 10);
    EXPECT_EQ(j["block"], hex(CODE));
    EXPECT_EQ(j["pc"], hex(CODE + 8));
    EXPECT_EQ(j["addr"], hex(DATA + 4));
    EXPECT_EQ(j["interp_expected"], hex(0x11223345u));
    EXPECT_EQ(j["compiled_actual"], hex(0x11223346u));
    EXPECT_EQ(j["div_idx"], 2);
    EXPECT_EQ(j["trace"], json::array({"R4:80120000=11223344", "W4:80120004=11223346"}));
    EXPECT_EQ(g_ls_mode, 0);
    EXPECT_EQ(g_ls_replay_active, 0);
    ls_set_window(0, 0);
    host_frame_count_set(0);
}

TEST_F(Shadow, FunctionCheckReplaysTheCallAndComparesRegisters) {
    // The "native" function: t0 = [a0] + 1, [a0 + 4] = t0, v0 = t0 << 1, return.
    constexpr uint32_t FUNC = CODE + 0x40;
    m.poke(FUNC, {lw(T0, 0, A0), addiu(T0, T0, 1), sw(T0, 4, A0), sll(V0, T0, 1), jr(RA), nop});
    host_frame_count_set(3);
    ls_func_set_window(1, 9);
    const auto call = [&](uint32_t v0_delta) {
        ls_func_enter(FUNC, &m.ctx);
        ls_at_leader(FUNC, &m.ctx);
        native_block(m.ctx, 1);
        m.ctx.gpr[V0] = (m.ctx.gpr[T0] << 1) + v0_delta;
        m.ctx.pc = 0;  // returned normally
        ls_func_exit(FUNC, &m.ctx, 1);
    };
    // A call armed but never recorded (no leader) is skipped; outside the window none is armed.
    ls_func_enter(FUNC, &m.ctx);
    ls_func_exit(FUNC, &m.ctx, 1);
    host_frame_count_set(50);
    ls_func_enter(FUNC, &m.ctx);
    ls_func_exit(FUNC, &m.ctx, 1);
    host_frame_count_set(3);
    json j = func_json();
    EXPECT_EQ(j["skipped_unhandled"], 1);
    EXPECT_EQ(j["skipped_disabled"], 1);

    call(0);
    j = func_json();
    EXPECT_EQ(j["found"], 0);
    EXPECT_EQ(j["segments_checked"], 1);
    call(4);
    j = func_json();
    EXPECT_EQ(j["found"], 1);
    EXPECT_EQ(j["kind"], "gpr");
    EXPECT_EQ(j["reg"], 2);
    EXPECT_EQ(j["entry"], hex(FUNC));
    EXPECT_EQ(j["interp_expected"], hex(0x11223345u << 1));
    EXPECT_EQ(j["compiled_actual"], hex((0x11223345u << 1) + 4));
    EXPECT_EQ(j["trace_ops"], 2);
    EXPECT_EQ(j["replay_ops"], 2);
    EXPECT_EQ(j["steps"], 5);
    EXPECT_EQ(j["trace"].size(), 2u);
    ls_func_set_window(0, 0);
    host_frame_count_set(0);
}

}  // namespace
