// Timed loads: region access times, the load-latency scoreboard, the switches, and the unaligned
// load/store merges.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/memory.h"
#include "core/psx_loads.h"
#include "interp/ls_shadow.h"
#include "timing_fixture.h"

namespace {

using vxtest::TimingTest;

constexpr uint32_t RT = 8, RT2 = 9, BASE_MASK = 1u << 29;  // load into t0/t1 based on sp

class Loads : public TimingTest {
protected:
    // The switches as the environment leaves them when it sets none.
    static void clear_switches() {
        unsetenv("PSX_LOAD_DELAY");
        unsetenv("PSX_MMIO_WAIT");
        unsetenv("PSX_POLL_PROOF");
        psx_loads_reset_switches();
    }
    void SetUp() override {
        clear_switches();
        TimingTest::SetUp();
        g_psx_cyc_bb_defer = 1;  // inside a translated function: charges only batch
    }
    void TearDown() override {
        g_psx_cyc_bb_defer = 0;
        clear_switches();
        TimingTest::TearDown();
    }
    // Cycles charged by f.
    template <typename F> uint64_t cost(F f) {
        const uint64_t before = psx_get_cycle_count();
        f();
        return psx_get_cycle_count() - before;
    }
    uint64_t step(uint32_t mask) {
        return cost([&] { psx_cyc_step(&ctx, mask); });
    }
};

// Outside translated functions the batch starts empty: the instruction's cycle and the access
// reach the counter together, whatever the distance to the next service, and a cycle hidden under
// an outstanding load's window is not charged.
TEST_F(Loads, DeviceLoadOutsideTranslatedCode) {
    const struct {
        const char* name;
        uint64_t gap;  // cycles to the next service point
        uint8_t hidden;  // the open window's cycles left
        uint64_t cycles;
    } cases[] = {
        {"service far", 1000, 0, 1 + 3 + 2},
        {"service two cycles away", 2, 0, 1 + 3 + 2},
        {"service one cycle away", 1, 0, 1 + 3 + 2},
        {"service due", 0, 0, 1 + 3 + 2},
        {"instruction cycle hidden", 1000, 2, 3 + 2},
        {"instruction cycle hidden, service one cycle away", 1, 2, 3 + 2},
    };
    for (const auto& c : cases) {
        SetUp();
        g_psx_cyc_bb_defer = 0;
        ctx.stall_slot = 5;
        ctx.load_stall[5] = c.hidden;
        psx_next_service_cycle = psx_cycle_count + c.gap;
        EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&ctx, 0x1F801814, RT, BASE_MASK); }), c.cycles) << c.name;
        EXPECT_EQ(g_psx_cyc_batch, 0u) << c.name;
        EXPECT_EQ(ctx.pending_load_reg, RT) << c.name;
        EXPECT_EQ(ctx.pending_load_latency, 3) << c.name;
    }
}

TEST_F(Loads, RegionAccessTimesWithNothingPending) {
    struct Case {
        const char* name;
        uint32_t addr;
        uint32_t (*load)(CPUState*, uint32_t, uint32_t, uint32_t);
        uint64_t cycles;  // instruction cycle + access + 2 (no load pending)
    };
    const Case cases[] = {
        {"RAM word", 0x80001000, psx_cyc_load_word_slow, 1 + 5 + 2},
        {"RAM half", 0x80001000, psx_cyc_load_half_slow, 1 + 5 + 2},
        {"RAM byte", 0x80001001, psx_cyc_load_byte, 1 + 5 + 2},
        {"RAM word, inline path", 0xA0001000, psx_cyc_load_word, 1 + 5 + 2},
        {"scratchpad word: instruction cycle only", 0x1F800010, psx_cyc_load_word_slow, 1},
        {"scratchpad through the inline entry", 0x1F800010, psx_cyc_load_word, 1},
        {"BIOS ROM word", 0xBFC00000, psx_cyc_load_word_slow, 1 + 2 + 2},
        {"SPU word", 0x1F801C00, psx_cyc_load_word_slow, 1 + 38 + 2},
        {"SPU half", 0x1F801C00, psx_cyc_load_half_slow, 1 + 18 + 2},
        {"CD-ROM word", 0x1F801800, psx_cyc_load_word_slow, 1 + 26 + 2},
        {"CD-ROM half", 0x1F801802, psx_cyc_load_half_slow, 1 + 14 + 2},
        {"CD-ROM byte", 0x1F801801, psx_cyc_load_byte, 1 + 8 + 2},
        {"GPUSTAT", 0x1F801814, psx_cyc_load_word_slow, 1 + 3 + 2},
        {"I_STAT", 0x1F801070, psx_cyc_load_word_slow, 1 + 3 + 2},
        {"root counter", 0x1F801120, psx_cyc_load_word_slow, 1 + 3 + 2},
        {"other I/O", 0x1F801200, psx_cyc_load_word_slow, 1 + 2 + 2},
        {"expansion 2", 0x1F802000, psx_cyc_load_word_slow, 1 + 2 + 2},
        {"expansion 3 window", 0x1F803000, psx_cyc_load_word_slow, 1 + 2 + 2},
        {"expansion 1", 0x1F000000, psx_cyc_load_byte, 1 + 2 + 2},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_EQ(cost([&] { c.load(&ctx, c.addr, RT, BASE_MASK); }), c.cycles) << c.name;
        EXPECT_EQ(ctx.pending_load_reg, RT) << c.name;
    }
    SetUp();
    psx_cyc_load_word_slow(&ctx, 0x1F800010, RT, BASE_MASK);
    EXPECT_EQ(ctx.pending_load_latency, 0);
}

TEST_F(Loads, FlatIoCostWithoutDeviceWaits) {
    setenv("PSX_MMIO_WAIT", "0", 1);
    psx_loads_reset_switches();
    EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&ctx, 0x1F801C00, RT, BASE_MASK); }), 1u + 2 + 2);
    EXPECT_EQ(psx_load_region_wait(0x1F801800, PSX_LOAD_WORD), 2u);
    EXPECT_EQ(psx_load_region_wait(0x1F801814, PSX_LOAD_LWC2), 1u);
    EXPECT_EQ(psx_load_region_wait(0x80000000, PSX_LOAD_WORD), 5u) << "RAM is not I/O";
}

TEST_F(Loads, BackToBackLoadsCancelTheFirstWindow) {
    EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&ctx, 0x1000, RT, BASE_MASK); }), 8u);
    EXPECT_EQ(cost([&] { psx_cyc_load_word_slow(&ctx, 0x1004, RT2, BASE_MASK); }), 6u);
    EXPECT_EQ(ctx.load_stall[RT], 0) << "the first load's window is closed";
    EXPECT_EQ(ctx.pending_load_reg, RT2);
}

TEST_F(Loads, LaterInstructionsHideUnderAnOutstandingLoad) {
    psx_cyc_load_word_slow(&ctx, 0x1000, RT, BASE_MASK);
    // The first instruction after the load pays its cycle and commits the load.
    EXPECT_EQ(step(1u << 2), 1u);
    EXPECT_EQ(ctx.load_stall[RT], 5);
    EXPECT_EQ(ctx.stall_slot, RT);
    EXPECT_EQ(ctx.pending_load_reg, 32);
    // The next two hide their cycles in the load's window.
    EXPECT_EQ(step(1u << 3), 0u);
    EXPECT_EQ(step(1u << 3), 0u);
    EXPECT_EQ(ctx.load_stall[RT], 3);
    // Reading the loaded register: its own cycle is still hidden, then the window ends.
    EXPECT_EQ(step(1u << RT), 0u);
    EXPECT_EQ(ctx.load_stall[RT], 0);
    EXPECT_EQ(step(1u << RT), 1u);
}

TEST_F(Loads, LoadDelayOffMakesTimedLoadsFree) {
    setenv("PSX_LOAD_DELAY", "0", 1);
    psx_loads_reset_switches();
    psx_write_word(0x2000, 0xDEADBEEF);
    uint32_t v = 0;
    EXPECT_EQ(cost([&] { v = psx_cyc_load_word(&ctx, 0x2000, RT, BASE_MASK); }), 0u);
    EXPECT_EQ(v, 0xDEADBEEFu);
    EXPECT_EQ(cost([&] { psx_cyc_load_byte(&ctx, 0x1F801C00, RT, BASE_MASK); }), 0u);
    EXPECT_EQ(ctx.pending_load_reg, 32) << "the scoreboard does not move";
    EXPECT_EQ(g_psx_load_delay, 0);
    // LWC2 is timed regardless.
    ctx.last_load_reg = 32;
    EXPECT_EQ(cost([&] { psx_cyc_lwc2_read(&ctx, 0x2000); }), 4u + 2);
}

TEST_F(Loads, PollProofChargesOutOfLineRamLoadsOnly) {
    setenv("PSX_POLL_PROOF", "12", 1);
    psx_loads_reset_switches();
    EXPECT_EQ(cost([&] { psx_cyc_load_byte(&ctx, 0x3000, RT, BASE_MASK); }), 8u + 12);
    EXPECT_EQ(cost([&] { psx_cyc_load_byte(&ctx, 0x1F800000, RT2, BASE_MASK); }), 1u);
    EXPECT_EQ(cost([&] { psx_cyc_load_word(&ctx, 0x3000, RT, BASE_MASK); }), 6u) << "the inline path skips it";
}

TEST_F(Loads, Lwc2Timing) {
    // No instruction cycle of its own; 2 more when the last commit had nothing pending.
    ctx.last_load_reg = 32;
    EXPECT_EQ(cost([&] { psx_cyc_lwc2_read(&ctx, 0x80004000); }), 4u + 2);
    EXPECT_EQ(ctx.pending_load_reg, 32);
    EXPECT_EQ(ctx.pending_load_latency, 4);
    ctx.last_load_reg = 5;
    EXPECT_EQ(cost([&] { psx_cyc_lwc2_read(&ctx, 0x1F801C00); }), 37u);
    EXPECT_EQ(cost([&] { psx_cyc_lwc2_read(&ctx, 0x1F800000); }), 0u);
    EXPECT_EQ(ctx.pending_load_latency, 0);
    // An open window is closed.
    ctx.stall_slot = 3;
    ctx.load_stall[3] = 4;
    psx_cyc_lwc2_read(&ctx, 0x80004000);
    EXPECT_EQ(ctx.load_stall[3], 0);
    EXPECT_EQ(ctx.stall_slot, 0);
}

TEST_F(Loads, ValuesThroughEveryPath) {
    uint8_t* ram = memory_get_ram_ptr();
    const uint8_t bytes[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::memcpy(ram + 0x1000, bytes, 8);
    std::memcpy(ram + 0x1FFFFC, bytes, 4);
    // Mirrors and segments read RAM at A & 0x1FFFFF on the inline path.
    for (uint32_t a : {0x00001000u, 0x00601000u, 0x80201000u, 0xA0001000u}) {
        EXPECT_EQ(psx_cyc_load_word(&ctx, a, RT, 0), 0x44332211u) << std::hex << a;
        EXPECT_EQ(psx_cyc_load_half(&ctx, a + 2, RT, 0), 0x4433u) << std::hex << a;
    }
    EXPECT_EQ(psx_cyc_load_word_slow(&ctx, 0x80001004, RT, 0), 0x88776655u);
    EXPECT_EQ(psx_cyc_load_byte(&ctx, 0x80001003, RT, 0), 0x44u);
    EXPECT_EQ(psx_cyc_lwc2_read(&ctx, 0x80001004), 0x88776655u);
    EXPECT_EQ(psx_cyc_lwc2_read(&ctx, 0x801FFFFC), 0x44332211u);
    // A misaligned inline load never leaves the RAM buffer.
    EXPECT_EQ(psx_cyc_load_word(&ctx, 0x801FFFFF, RT, 0), 0x44332211u);
    EXPECT_EQ(psx_cyc_load_half(&ctx, 0x801FFFFF, RT, 0), 0x4433u);
    psx_write_word(0x1F800020, 0xCAFEF00D);
    EXPECT_EQ(psx_cyc_load_word(&ctx, 0x1F800020, RT, 0), 0xCAFEF00Du);
    EXPECT_EQ(psx_cyc_load_word_timing_only(&ctx, 0x80001000, RT, 0), 0u);
}

// Timed loads of device registers read the I/O window straight away only when nothing redirects
// the access: a KSEG2 alias of a register reads nothing, the shadow check records and replays the
// load, and each width reads its own lane.
TEST_F(Loads, DeviceLoadsKeepTheEntryRules) {
    psx_write_word(0x1F801074, 0x5A5);  // I_MASK
    EXPECT_EQ(psx_cyc_load_word_slow(&ctx, 0x1F801074, RT, 0), 0x5A5u);
    EXPECT_EQ(psx_cyc_load_half_slow(&ctx, 0xBF801074, RT, 0), 0x5A5u);
    EXPECT_EQ(psx_cyc_load_half_slow(&ctx, 0x1F801076, RT, 0), 0u) << "the upper lane";
    psx_write_word(0x1F801010, 0x0013243F);  // a memory-control word: every bit reads back
    EXPECT_EQ(psx_cyc_load_word_slow(&ctx, 0x1F801010, RT, 0), 0x0013243Fu);
    EXPECT_EQ(psx_cyc_load_half_slow(&ctx, 0x1F801010, RT, 0), 0x243Fu);
    EXPECT_EQ(psx_cyc_load_half_slow(&ctx, 0x1F801012, RT, 0), 0x0013u);

    const uint64_t kseg2 = g_kseg2_ignored_reads;
    EXPECT_EQ(psx_cyc_load_word_slow(&ctx, 0xDF801074, RT, 0), 0u) << "a KSEG2 address is not the register";
    EXPECT_EQ(psx_cyc_load_half_slow(&ctx, 0xDF801074, RT, 0), 0u);
    EXPECT_EQ(g_kseg2_ignored_reads, kseg2 + 2);

    // Recorded as the guest saw it, replayed without reading the register again.
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    EXPECT_EQ(psx_cyc_load_word_slow(&ctx, 0x1F801074, RT, 0), 0x5A5u);
    EXPECT_EQ(psx_cyc_load_half_slow(&ctx, 0x1F801074, RT, 0), 0x5A5u);
    int recorded = 0;
    ASSERT_EQ(ls_shadow_record_end(&recorded, nullptr), 1);
    EXPECT_EQ(recorded, 2) << "both device loads are in the record";
    psx_write_word(0x1F801074, 0x001);
    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    EXPECT_EQ(psx_cyc_load_word_slow(&ctx, 0x1F801074, RT, 0), 0x5A5u);
    EXPECT_EQ(psx_cyc_load_half_slow(&ctx, 0x1F801074, RT, 0), 0x5A5u);
    int consumed = 0;
    EXPECT_EQ(ls_shadow_replay_end(&consumed, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(consumed, 2);
    EXPECT_EQ(psx_cyc_load_word_slow(&ctx, 0x1F801074, RT, 0), 0x001u);
}

TEST_F(Loads, TimingOnlyChargesLikeTheWordLoad) {
    const uint64_t a = cost([&] { psx_cyc_load_word_slow(&ctx, 0x1F801C00, RT, BASE_MASK); });
    SetUp();
    const uint64_t b = cost([&] { psx_cyc_load_word_timing_only(&ctx, 0x1F801C00, RT, BASE_MASK); });
    EXPECT_EQ(a, b);
    EXPECT_EQ(ctx.pending_load_reg, RT);
}

TEST_F(Loads, UnalignedLoadMerges) {
    psx_write_word(0x5000, 0x44332211);
    const uint32_t reg = 0xAABBCCDD;
    struct Case {
        uint32_t n, lwl, lwr;
    };
    const Case cases[] = {
        {0, 0x11BBCCDD, 0x44332211},
        {1, 0x2211CCDD, 0xAA443322},
        {2, 0x332211DD, 0xAABB4433},
        {3, 0x44332211, 0xAABBCC44},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(psx_lwl(&ctx, 0x5000 + c.n, reg, RT, 0), c.lwl) << c.n;
        EXPECT_EQ(psx_lwr(&ctx, 0x5000 + c.n, reg, RT, 0), c.lwr) << c.n;
    }
    // Timed like a word load of the aligned word.
    SetUp();
    EXPECT_EQ(cost([&] { psx_lwl(&ctx, 0x5003, reg, RT, BASE_MASK); }), 8u);
}

TEST_F(Loads, UnalignedStoreMerges) {
    const uint32_t reg = 0xAABBCCDD;
    struct Case {
        uint32_t n, swl, swr;
    };
    const Case cases[] = {
        {0, 0x443322AA, 0xAABBCCDD},
        {1, 0x4433AABB, 0xBBCCDD11},
        {2, 0x44AABBCC, 0xCCDD2211},
        {3, 0xAABBCCDD, 0xDD332211},
    };
    for (const Case& c : cases) {
        psx_write_word(0x6000, 0x44332211);
        psx_swl(&ctx, 0x6000 + c.n, reg);
        EXPECT_EQ(psx_read_word(0x6000), c.swl) << c.n;
        psx_write_word(0x6000, 0x44332211);
        psx_swr(&ctx, 0x6000 + c.n, reg);
        EXPECT_EQ(psx_read_word(0x6000), c.swr) << c.n;
    }
}

}  // namespace
