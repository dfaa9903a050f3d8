// Frame pacing and the present cadence: the pacer's deadline arithmetic on an injected clock (on
// time, late, far behind, the sleep-then-spin wait), the sleep rule it offers, and the cadence
// rule and display probe for the 59.94 Hz guest on a 60 Hz and a 75 Hz panel, with the lines they
// print.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/frame_pacing.h"
#include "frontend/frontend_settings.h"
#include "core/host_state.h"
#include "frontend/present_cadence.h"

namespace {

// A counter of 1,000,000 ticks a second. Every read advances it by `step`; a sleep advances it by
// the time slept. The sleeps are recorded.
struct FakeClock {
    uint64_t now = 0, step = 0, freq = 1000000;
    std::vector<uint32_t> sleeps;
} g_clock;

uint64_t fake_counter() {
    const uint64_t t = g_clock.now;
    g_clock.now += g_clock.step;
    return t;
}
uint64_t fake_frequency() { return g_clock.freq; }
void fake_sleep(uint32_t ms) {
    g_clock.sleeps.push_back(ms);
    g_clock.now += uint64_t(ms) * g_clock.freq / 1000;
}
const PacerClock kFake{fake_counter, fake_frequency, fake_sleep};

constexpr double kPeriodMs = 16.0;
constexpr uint64_t kPeriod = 16000;  // ticks

class Pacer : public ::testing::Test {
protected:
    void SetUp() override { g_clock = FakeClock{}; }
    FramePacer pacer_{0};
};

TEST_F(Pacer, FirstCallStartsWithoutWaitingThenWaitsOnePeriodAtATime) {
    g_clock.now = 5000;
    frame_pacer_wait_on(&pacer_, kPeriodMs, kFake);
    EXPECT_EQ(pacer_.deadline, 5000 + kPeriod);
    EXPECT_TRUE(g_clock.sleeps.empty());

    // 10 ms of work, then the wait: with just under 6 ms left (each read costs a tick) it sleeps
    // the whole milliseconds but one, then spins the rest; the next deadline is exactly one
    // period on, whatever the wake-up latency was.
    g_clock.now = 5000 + 10000;
    g_clock.step = 1;
    frame_pacer_wait_on(&pacer_, kPeriodMs, kFake);
    EXPECT_EQ(g_clock.sleeps, std::vector<uint32_t>({4}));
    EXPECT_GE(g_clock.now, 5000 + kPeriod);
    EXPECT_LT(g_clock.now, 5000 + kPeriod + 10);
    EXPECT_EQ(pacer_.deadline, 5000 + 2 * kPeriod);
}

TEST_F(Pacer, ALateFrameCatchesUpOnePeriodPerCall) {
    pacer_.deadline = 100000;
    g_clock.now = pacer_.deadline + 11 * kPeriod - 1000;  // 1 ms short of 11 periods late
    g_clock.step = 1;
    int immediate = 0;
    while (immediate < 20) {
        const uint64_t before = pacer_.deadline, t0 = g_clock.now;
        frame_pacer_wait_on(&pacer_, kPeriodMs, kFake);
        ASSERT_EQ(pacer_.deadline, before + kPeriod) << "the deadline moves one period per call";
        if (g_clock.now - t0 > 100) break;  // this call waited for its deadline
        ++immediate;
    }
    EXPECT_EQ(immediate, 11) << "returns at once 11 times, then waits again";
}

TEST_F(Pacer, TwelvePeriodsBehindRestartsFromNow) {
    pacer_.deadline = 100000;
    g_clock.now = pacer_.deadline + 12 * kPeriod;
    frame_pacer_wait_on(&pacer_, kPeriodMs, kFake);
    EXPECT_EQ(pacer_.deadline, g_clock.now + kPeriod);
    EXPECT_TRUE(g_clock.sleeps.empty());
    // A deadline of 0 means "not started" (a savestate load resets it): also from now.
    pacer_.deadline = 0;
    frame_pacer_wait_on(&pacer_, kPeriodMs, kFake);
    EXPECT_EQ(pacer_.deadline, g_clock.now + kPeriod);
}

TEST_F(Pacer, NoFrequencyMeansNoWait) {
    g_clock.freq = 0;
    for (int i = 0; i < 3; ++i) frame_pacer_wait_on(&pacer_, kPeriodMs, kFake);
    EXPECT_TRUE(g_clock.sleeps.empty());
}

TEST(PacerSleepRule, WholeMillisecondsOneShort) {
    struct Case {
        uint64_t now, deadline, freq, period;
        uint32_t ms;
    } cases[] = {
        {0, 16000, 1000000, 16000, 15},  // 16 ms away: 15
        {0, 40000, 1000000, 16000, 15},  // never more than one period
        {0, 2000, 1000000, 16000, 1},
        {0, 1999, 1000000, 16000, 0},    // under 2 ms: spin only
        {5, 5, 1000000, 16000, 0},       // at the deadline
        {9, 5, 1000000, 16000, 0},       // past it
        {0, 16000, 0, 16000, 0},         // no frequency
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_pacing_sleep_ms(c.now, c.deadline, c.freq, c.period), c.ms) << c.deadline << " at " << c.now;
}

// ---- cadence ----

constexpr double kGuestPeriod = 1000.0 / 59.94;

double g_panel_hz = 0.0;
int g_rate_reads = 0;
double panel_rate(int) {
    ++g_rate_reads;
    return g_panel_hz;
}

class Cadence : public ::testing::Test {
protected:
    void SetUp() override {
        g_video_vsync = 1;
        g_frame_interpolation = 0;
        g_present_vsync_disabled = 0;
        g_netplay_vsync_forced_off = 0;
        g_guest_frame_period_ms = g_frame_period_ms = kGuestPeriod;
        g_host_refresh_hz = 0.0;
        g_host_refresh_display_idx = -2;
        g_host_refresh_last_probe_ms = 0;
        g_rate_reads = 0;
    }
    // One probe at now_ms on display idx, returning what it printed.
    std::string probe(double hz, uint64_t now_ms, int idx = 0, int force = 0, int always = 0) {
        g_panel_hz = hz;
        testing::internal::CaptureStdout();
        host_display_cadence_probe(force, always, now_ms, idx, panel_rate);
        return testing::internal::GetCapturedStdout();
    }
    std::string announce() {
        testing::internal::CaptureStdout();
        announce_present_cadence();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(Cadence, SixtyHertzPanelOwnsTheCadence) {
    EXPECT_EQ(probe(60.0, 5000, 0, 1, 1),
              "vantrelix: sync-to-host-refresh: pacing to 60.0 Hz panel (16.6667 ms/frame)\n");
    EXPECT_NEAR(g_frame_period_ms, 1000.0 / 60.0, 1e-12);
    EXPECT_TRUE(present_vsync_owns_cadence());
    EXPECT_EQ(psx_present_vsync_owns_cadence(), 1);
    EXPECT_EQ(present_effective_swap_interval(), 1);
    EXPECT_EQ(announce(),
              "vantrelix: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)\n");
    // Anything that switches vsync off gives the cadence back to the pacer.
    struct Off {
        const char* what;
        int* flag;
        int value;
    } offs[] = {{"vsync off", &g_video_vsync, 0},
                {"slow presents", &g_present_vsync_disabled, 1},
                {"frame interpolation", &g_frame_interpolation, 1},
                {"netplay override", &g_netplay_vsync_forced_off, 1}};
    for (const Off& o : offs) {
        const int keep = *o.flag;
        *o.flag = o.value;
        EXPECT_FALSE(present_vsync_owns_cadence()) << o.what;
        EXPECT_EQ(present_effective_swap_interval(), 0) << o.what;
        *o.flag = keep;
    }
    g_video_vsync = -1;  // adaptive vsync is passed on as it is
    EXPECT_EQ(present_effective_swap_interval(), -1);
}

TEST_F(Cadence, SeventyFiveHertzPanelKeepsTheGuestPeriod) {
    EXPECT_EQ(probe(75.0, 5000, 0, 1, 1),
              "vantrelix: host panel 75.0 Hz does not match guest cadence; keeping 59.94 Hz pacing\n");
    EXPECT_DOUBLE_EQ(g_frame_period_ms, kGuestPeriod);
    EXPECT_FALSE(present_vsync_owns_cadence());
    EXPECT_EQ(present_effective_swap_interval(), 0);
    EXPECT_EQ(announce(), "vantrelix: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 75 Hz "
                          "panel\n");
}

TEST_F(Cadence, TheTwoPercentBand) {
    // 59.94 x 0.02 = 1.1988 Hz either side.
    struct Case {
        double hz;
        bool owns;
    } cases[] = {{58.75, true}, {58.74, false}, {61.13, true}, {61.14, false}, {59.94, true}};
    for (const Case& c : cases) {
        SetUp();
        probe(c.hz, 5000, 0, 1, 1);
        EXPECT_EQ(present_vsync_owns_cadence(), c.owns) << c.hz;
    }
    // A PAL guest (20 ms) on a 50 Hz panel.
    SetUp();
    g_guest_frame_period_ms = g_frame_period_ms = 20.0;
    EXPECT_EQ(probe(50.0, 5000, 0, 1, 1), "vantrelix: sync-to-host-refresh: pacing to 50.0 Hz panel (20.0000 ms/frame)\n");
    EXPECT_TRUE(present_vsync_owns_cadence());
}

TEST_F(Cadence, UnknownRateAndUncappedRuns) {
    EXPECT_EQ(probe(0.0, 5000, 0, 1, 1), "vantrelix: host refresh unknown; keeping 59.94 Hz pacing\n");
    EXPECT_FALSE(present_vsync_owns_cadence());
    EXPECT_EQ(announce(), "vantrelix: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host "
                          "refresh unknown)\n");
    g_video_vsync = 0;
    EXPECT_EQ(announce(), "vantrelix: present cadence: wall-clock pacer (16.6834 ms/frame)\n");
    g_guest_frame_period_ms = g_frame_period_ms = 0.0;
    EXPECT_EQ(probe(60.0, 9000, 0, 1, 1), "vantrelix: host panel 60.0 Hz does not match guest cadence; keeping 0.00 Hz pacing\n");
    EXPECT_EQ(announce(), "vantrelix: present cadence: uncapped (no pacer, no vsync)\n");
}

TEST_F(Cadence, ProbesAreRateLimitedAndSmallChangesIgnored) {
    probe(60.0, 5000, 0, 1, 1);
    EXPECT_EQ(g_rate_reads, 1);
    // Within a second on the same display: not even read.
    EXPECT_EQ(probe(75.0, 5999, 0), "");
    EXPECT_EQ(g_rate_reads, 1);
    // A second later it is read; a change of 0.05 Hz or less changes nothing.
    EXPECT_EQ(probe(60.05, 6000, 0), "");
    EXPECT_EQ(g_rate_reads, 2);
    EXPECT_DOUBLE_EQ(g_host_refresh_hz, 60.0);
    // Another display is probed at once, and a real change is taken.
    EXPECT_EQ(probe(75.0, 6001, 1), "vantrelix: host panel 75.0 Hz does not match guest cadence; keeping 59.94 Hz pacing\n");
    EXPECT_EQ(g_host_refresh_display_idx, 1);
    EXPECT_DOUBLE_EQ(g_frame_period_ms, kGuestPeriod);
    // The start-up's forced probe re-derives even an unchanged rate.
    EXPECT_NE(probe(75.0, 6002, 1, 1, 1), "");
}

}  // namespace
