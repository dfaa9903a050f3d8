// Root counters: clock sources, target and wrap, pulse and toggle, one-shot and repeat, the
// cycles-to-IRQ query, and snapshot section 5.
#include <gtest/gtest.h>

#include <vector>

#include "core/timers.h"
#include "timing_fixture.h"

namespace {

using vxtest::TimingTest;

constexpr uint32_t RESET_ON_TARGET = 1u << 3, IRQ_TARGET = 1u << 4, IRQ_WRAP = 1u << 5, REPEAT = 1u << 6,
                   TOGGLE = 1u << 7, CLOCK_DIV01 = 1u << 8, CLOCK_DIV2 = 1u << 9, NO_REQUEST = 1u << 10,
                   REACHED_TARGET = 1u << 11, REACHED_WRAP = 1u << 12;

// Each timer has a 16-byte block with its counter at 0, mode at 4 and target at 8, so timer 2's
// mode is at 0x1F801124.
uint32_t reg(int timer, int r) { return 0x1F801100u + 16u * uint32_t(timer) + uint32_t(r); }
uint32_t counter(int t) { return timers_read(reg(t, 0)); }
// Reads the mode through the debug call because a register read would clear the reached flags that
// the tests want to see.
uint32_t mode_peek(int t) {
    uint32_t m = 0;
    timers_get_debug(t, nullptr, nullptr, &m, nullptr);
    return m;
}
// The start value must be written last, since a mode write sets the counter back to 0.
void setup_timer(int t, uint32_t mode, uint16_t target, uint16_t start = 0) {
    timers_write(reg(t, 8), target);
    timers_write(reg(t, 4), mode);
    timers_write(reg(t, 0), start);
}
// Timers 0 to 2 use I_STAT bits 4 to 6. Clearing the bit after reading it lets the next call tell
// a new interrupt from an old one.
bool take_irq(int t) {
    const uint32_t bit = 1u << (4 + t);
    const bool raised = i_stat & bit;
    i_stat &= ~bit;
    return raised;
}

class Timers : public TimingTest {};

TEST_F(Timers, ClockSources) {
    struct Case {
        const char* name;
        int timer;
        uint32_t mode;
        uint32_t cycles;
        uint32_t count;
        uint32_t remainder;
    };
    // The expected count and remainder are the quotient and rest of the division: 1003 cycles at 5
    // a tick give 200 ticks and 3 left over.
    const Case cases[] = {
        {"system clock", 0, 0, 1000, 1000, 0},
        {"dot clock: 5 cycles a tick", 0, CLOCK_DIV01, 1003, 200, 3},
        {"scanline: 2,145 cycles do not tick", 1, CLOCK_DIV01, 2145, 0, 2145},
        {"scanline: 2,146 cycles tick once", 1, CLOCK_DIV01, 2146, 1, 0},
        {"system clock / 8", 2, CLOCK_DIV2, 1001, 125, 1},
        {"counter 2 ignores bit 8", 2, CLOCK_DIV01, 1001, 1001, 0},
    };
    for (const Case& c : cases) {
        timers_init();
        setup_timer(c.timer, c.mode, 0);
        timers_advance(c.cycles);
        uint16_t counters[3], targets[3];
        uint32_t modes[3], toggles[3], rem[3];
        timers_get_snapshot(counters, modes, targets, toggles, rem);
        EXPECT_EQ(counters[c.timer], c.count) << c.name;
        EXPECT_EQ(rem[c.timer], c.remainder) << c.name;
    }
    // A mode write clears a pending remainder.
    timers_init();
    setup_timer(1, CLOCK_DIV01, 0);
    timers_advance(2145);
    // Had the 2,145 cycles survived this write, the single cycle after it would complete a
    // scanline and the counter would read 1.
    timers_write(reg(1, 4), CLOCK_DIV01);
    timers_advance(1);
    EXPECT_EQ(counter(1), 0u);
}

TEST_F(Timers, TargetResetFiresOnce) {
    // The counter starts one below the target, so a single cycle reaches 0x10, raises the
    // interrupt and resets the count to 0.
    setup_timer(0, RESET_ON_TARGET | IRQ_TARGET, 0x10, 0x0F);
    timers_advance(1);
    EXPECT_TRUE(take_irq(0));
    EXPECT_EQ(counter(0), 0u);
    EXPECT_EQ(g_timer_irq_fired[0] > 0, true);
    // One-shot: the next match sets the flag but raises nothing.
    timers_advance(0x10);
    EXPECT_FALSE(take_irq(0));
    EXPECT_TRUE(mode_peek(0) & REACHED_TARGET);
    EXPECT_FALSE(mode_peek(0) & IRQ_TARGET) << "one-shot clears the enables";
}

TEST_F(Timers, ReachedFlagsClearOnModeRead) {
    setup_timer(0, IRQ_WRAP | REPEAT, 0x100, 0xFFF0);
    timers_advance(0x10);
    EXPECT_TRUE(take_irq(0));
    EXPECT_EQ(counter(0), 0u);
    // The first read returns the wrap flag and clears it, so it is kept in a variable and the
    // second read finds both reached flags gone.
    const uint32_t first = timers_read(reg(0, 4));
    EXPECT_EQ(first & REACHED_WRAP, REACHED_WRAP);
    EXPECT_EQ(first & NO_REQUEST, NO_REQUEST) << "pulse mode ends with no request";
    EXPECT_EQ(timers_read(reg(0, 4)) & (REACHED_WRAP | REACHED_TARGET), 0u);
}

TEST_F(Timers, ToggleModeRaisesEveryOtherFiring) {
    // In toggle mode each firing flips the no-request bit, which a mode write leaves set. Only the
    // flip from set to clear raises the interrupt, so firings 1, 3 and 5 raise it, while 2 and 4
    // just set the bit again.
    setup_timer(2, RESET_ON_TARGET | IRQ_TARGET | REPEAT | TOGGLE, 10);
    std::vector<bool> raised;
    std::vector<bool> request_flag_set;
    for (int i = 0; i < 5; ++i) {
        timers_advance(10);
        raised.push_back(take_irq(2));
        request_flag_set.push_back(mode_peek(2) & NO_REQUEST);
    }
    EXPECT_EQ(raised, (std::vector<bool>{true, false, true, false, true}));
    EXPECT_EQ(request_flag_set, (std::vector<bool>{false, true, false, true, false}));
}

TEST_F(Timers, TargetZeroFiresTwiceInOneStep) {
    // Two cycles take 0xFFFE to the wrap, and the new value 0 is also the target. The two events
    // are counted as separate firings, hence fired + 2.
    setup_timer(1, IRQ_TARGET | IRQ_WRAP | REPEAT, 0, 0xFFFE);
    const uint64_t fired = g_timer_irq_fired[1];
    timers_advance(2);
    EXPECT_EQ(g_timer_irq_fired[1], fired + 2);
    EXPECT_EQ(mode_peek(1) & (REACHED_TARGET | REACHED_WRAP), REACHED_TARGET | REACHED_WRAP);
}

TEST_F(Timers, LargeAdvancesStepByEvents) {
    setup_timer(0, RESET_ON_TARGET | IRQ_TARGET | REPEAT, 1000);
    const uint64_t fired = g_timer_irq_fired[0];
    // With a reset at 1000 the period is 1000 cycles, so one call must handle 10,000 firings and
    // leave 500 on the counter.
    timers_advance(10000500);
    EXPECT_EQ(g_timer_irq_fired[0], fired + 10000);
    EXPECT_EQ(counter(0), 500u);
}

TEST_F(Timers, CyclesToIrq) {
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 0xFFFFFFFFu) << "no interrupt enabled";
    setup_timer(0, IRQ_TARGET, 100, 40);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 60u);
    EXPECT_EQ(timers_cycles_to_irq(~(1u << 4)), 0xFFFFFFFFu) << "its I_MASK bit is clear";
    // From 0xFFF0 the wrap is 16 cycles away, while target 10 is reached only after it, at 26
    // cycles, so the smaller distance is the answer.
    setup_timer(0, IRQ_TARGET | IRQ_WRAP, 10, 0xFFF0);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 0x10u) << "the wrap comes first";
    setup_timer(0, IRQ_WRAP, 0, 0xFF00);
    EXPECT_EQ(timers_cycles_to_irq(1u << 4), 0x100u);
    // Divided clocks count in cycles, less what is already counted towards the next tick.
    setup_timer(0, 0, 0);
    setup_timer(2, IRQ_TARGET | CLOCK_DIV2, 4);
    timers_advance(3);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 4u * 8 - 3);
    setup_timer(1, IRQ_TARGET | CLOCK_DIV01, 1);
    // The mask selects timer 1 alone. Timer 2 is still due in 29 cycles and would otherwise be the
    // answer.
    EXPECT_EQ(timers_cycles_to_irq(1u << 5), 2146u);
}

// Advances too short to reach a target or wrap are added up: the count, the remainder and the
// cycles-to-IRQ answer move with each one, and the interrupt comes on the cycle announced.
TEST_F(Timers, ShortAdvancesAddUpToTheAnnouncedInterrupt) {
    struct Case {
        const char* name;
        int timer;
        uint32_t mode;
        uint16_t target, start;
    };
    const Case cases[] = {
        {"target, system clock", 0, IRQ_TARGET | RESET_ON_TARGET | REPEAT, 9000, 10},
        {"wrap, system clock", 1, IRQ_WRAP | REPEAT, 0, 0xFC00},
        {"target, clock / 8", 2, IRQ_TARGET | CLOCK_DIV2, 300, 5},
        {"target, scanlines", 1, IRQ_TARGET | CLOCK_DIV01, 2, 0},
    };
    // Uneven steps make the divided clocks stop at varying remainders, so whole ticks and leftover
    // cycles are both exercised.
    const uint32_t steps[] = {1, 7, 333, 64, 2};
    for (const Case& c : cases) {
        timers_init();
        i_stat = 0;
        setup_timer(c.timer, c.mode, c.target, c.start);
        // Taken once before any advance, and later answers must equal this value less the cycles
        // done. For the clock / 8 case it is (300 - 5) * 8 = 2360.
        const uint32_t due = timers_cycles_to_irq(0xFFFFFFFF);
        ASSERT_GT(due, 1000u) << c.name;
        const uint32_t per = c.mode & CLOCK_DIV2 ? 8 : c.mode & CLOCK_DIV01 ? 2146 : 1;
        uint32_t done = 0;
        // The margin of 400 exceeds the largest step, 333, so no step in this loop reaches the
        // event. At least 68 cycles remain afterwards for the exact check.
        for (int k = 0; done + 400 < due; ++k) {
            const uint32_t n = steps[k % 5];
            timers_advance(n);
            done += n;
            EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), due - done) << c.name << " after " << done;
            EXPECT_EQ(timers_cycles_to_irq(1u << (4 + c.timer)), due - done) << c.name;
            uint16_t counters[3], targets[3];
            uint32_t modes[3], toggles[3], rem[3];
            timers_get_snapshot(counters, modes, targets, toggles, rem);
            EXPECT_EQ(counters[c.timer], uint16_t(c.start + done / per)) << c.name << " after " << done;
            EXPECT_EQ(rem[c.timer], done % per) << c.name;
        }
        EXPECT_EQ(counter(c.timer), uint16_t(c.start + done / per)) << c.name << ": a register read agrees";
        // Stops one cycle short of the announced interrupt, so that the next single cycle alone
        // has to raise it.
        timers_advance(due - done - 1);
        EXPECT_FALSE(take_irq(c.timer)) << c.name << ": one cycle early";
        timers_advance(1);
        EXPECT_TRUE(take_irq(c.timer)) << c.name << ": on the cycle announced";
    }
}

TEST_F(Timers, InterruptFallsOnItsCycleWithoutAnotherIoAccess) {
    g_psx_cyc_bb_defer = 0;
    psx_write_word(reg(0, 8), 100);
    psx_write_word(reg(0, 4), IRQ_TARGET);
    // Each step with an argument of 0 counts one cycle. Nothing touches a timer register after the
    // two writes above, so the interrupt has to come from the event scheduled for cycle 100.
    for (int i = 0; i < 99; ++i) psx_cyc_step(&ctx, 0);
    EXPECT_EQ(i_stat & (1u << 4), 0u);
    psx_cyc_step(&ctx, 0);
    EXPECT_EQ(psx_cycle_count, 100u);
    EXPECT_EQ(i_stat & (1u << 4), 1u << 4);
}

TEST_F(Timers, RegistersAndDebugAccess) {
    timers_write(reg(1, 0), 0x12345);
    timers_write(reg(1, 8), 0xABCDE);
    // The written mode keeps only bits 0 to 9. Bit 10 is set by the write itself and the reached
    // flags start clear, which gives 0x7FF.
    timers_write(reg(1, 4), 0xFFFFFFFF);
    EXPECT_EQ(counter(1), 0u) << "a mode write restarts the counter";
    EXPECT_EQ(timers_read(reg(1, 8)), 0xBCDEu);
    EXPECT_EQ(timers_read(reg(1, 4)), 0x3FFu | NO_REQUEST);
    EXPECT_EQ(timers_read(reg(1, 0xC)), 0u);
    // This address is just past timer 2's block, so it belongs to no timer and reads as 0.
    EXPECT_EQ(timers_read(0x1F801130), 0u);
    timers_write(0x1F801130, 5);  // outside: ignored
    uint32_t c = 1, t = 0;
    uint64_t fired = 0;
    timers_get_debug(1, &c, &t, nullptr, &fired);
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(t, 0xBCDEu);
    c = 7;
    // Timer index 3 does not exist, so the output keeps its 7. Null pointers stand for values the
    // caller does not want.
    timers_get_debug(3, &c, nullptr, nullptr, nullptr);
    EXPECT_EQ(c, 7u);
}

TEST_F(Timers, WholeUnitTick) {
    setup_timer(1, CLOCK_DIV01, 0);
    setup_timer(2, CLOCK_DIV2, 0);
    setup_timer(0, CLOCK_DIV01, 0);
    // The 20 units reach timer 2 as system clock cycles, giving 20 / 8 = 2 whole ticks, while
    // timer 1 moves by 263 lines whatever the unit count.
    timers_tick(20);
    EXPECT_EQ(counter(0), 0u) << "the dot clock does not advance";
    EXPECT_EQ(counter(1), 263u) << "one frame of scanlines";
    EXPECT_EQ(counter(2), 2u);
}

TEST_F(Timers, SnapshotSectionRoundTripsAndRefusesWrongSizes) {
    setup_timer(0, IRQ_TARGET | CLOCK_DIV01, 0x1234, 0x0102);
    setup_timer(1, TOGGLE | IRQ_TARGET | REPEAT, 3, 2);
    setup_timer(2, CLOCK_DIV2, 0xFFFF, 0xFFFE);
    // Seven cycles leave a different trace in each timer. Timer 0 ticks once with 2 cycles over,
    // timer 1 hits target 3 once and runs on without a reset, and timer 2 holds 7 of the 8 cycles
    // it needs.
    timers_advance(7);
    // Three timers take 6 bytes of counters, 12 of modes, 6 of targets, 12 of toggles and 12 of
    // remainders.
    ASSERT_EQ(timers_snapshot_bytes(), 48u);
    uint8_t saved[48];
    timers_snapshot_write(saved);
    // Packed: counters at 0, modes at 6, targets at 18, toggles at 24, remainders at 36.
    EXPECT_EQ(saved[0] | saved[1] << 8, 0x0103);
    EXPECT_EQ(saved[18] | saved[19] << 8, 0x1234);
    EXPECT_EQ(saved[24 + 4], 1) << "timer 1 toggled once";
    EXPECT_EQ(saved[36], 2) << "dot-clock remainder";
    EXPECT_EQ(saved[44], 7) << "timer 2 remainder";

    // Fresh timers differ from the saved state, so a refused read that had applied even part of
    // the data would show up in the comparison.
    timers_init();
    uint8_t before[48];
    timers_snapshot_write(before);
    for (uint32_t bad : {0u, 47u, 49u, 64u}) {
        EXPECT_EQ(timers_snapshot_read(saved, bad), 0) << bad;
        uint8_t now[48];
        timers_snapshot_write(now);
        EXPECT_EQ(std::memcmp(now, before, 48), 0) << bad;
    }
    ASSERT_EQ(timers_snapshot_read(saved, 48), 1);
    uint8_t again[48];
    // Writing the restored state out again compares every field at once, including the toggles and
    // remainders that no register shows.
    timers_snapshot_write(again);
    EXPECT_EQ(std::memcmp(again, saved, 48), 0);
}

}  // namespace
