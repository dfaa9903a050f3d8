// The frame interpolation schedule: the present times and blend weights of a window, contiguous
// windows, the catch-up and re-anchor rules, and the rates it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "renderer_gl/frame_interp_schedule.h"

namespace {

constexpr uint64_t kHz = 10000000;  // a 10 MHz counter
constexpr double kNtsc = 59.94;

struct Present {
    uint64_t time;
    float blend;
};

std::vector<Present> drain(FrameInterpolationSchedule& s, uint64_t now) {
    std::vector<Present> out;
    Present p{};
    while (frame_interpolation_schedule_next(&s, now, &p.time, &p.blend)) out.push_back(p);
    return out;
}

bool is_zero(const FrameInterpolationSchedule& s) {
    return s.anchor_end == 0 && s.next_present == 0 && s.window_start == 0 && s.window_end == 0 &&
           s.present_period == 0;
}

}  // namespace

TEST(FrameInterpSchedule, FirstWindowAfterAnchor) {
    FrameInterpolationSchedule s{};
    const uint64_t now = 1000000;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, now, kHz, kNtsc, 120.0), 1);
    EXPECT_DOUBLE_EQ(s.window_end - s.window_start, kHz / kNtsc);  // 166,833.5 ticks
    EXPECT_NEAR(s.present_period, 83333.33, 0.01);
    EXPECT_EQ(frame_interpolation_schedule_end(&s), now + 166834);
    const std::vector<Present> p = drain(s, now);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].time, now + 83333);
    EXPECT_FLOAT_EQ(p[0].blend, float(kNtsc / 120.0));  // 0.4995
    EXPECT_EQ(p[1].time, now + 166667);
    EXPECT_FLOAT_EQ(p[1].blend, float(2 * kNtsc / 120.0));  // 0.999
    // Either output may be missing; a used-up window stays used up.
    EXPECT_EQ(frame_interpolation_schedule_next(&s, now, nullptr, nullptr), 0);
}

TEST(FrameInterpSchedule, ContiguousWindowsKeepTheGrid) {
    FrameInterpolationSchedule s{};
    uint64_t now = 5000;
    int total = 0;
    const int windows = 600;
    for (int i = 0; i < windows; ++i) {
        ASSERT_EQ(frame_interpolation_schedule_begin(&s, now, kHz, kNtsc, 120.0), 1);
        const uint64_t start = uint64_t(s.window_start + 0.5);
        const std::vector<Present> p = drain(s, now);
        ASSERT_GE(p.size(), 2u);
        ASSERT_LE(p.size(), 3u);
        for (const Present& x : p) {
            EXPECT_GE(x.time, start);
            EXPECT_LE(x.time, frame_interpolation_schedule_end(&s));
            EXPECT_GE(x.blend, 0.0f);
            EXPECT_LE(x.blend, 1.0f);
        }
        total += int(p.size());
        now = frame_interpolation_schedule_end(&s);  // the guest's next frame arrives on time
        if (i > 0) {
            EXPECT_DOUBLE_EQ(s.window_start, s.anchor_end - kHz / kNtsc);
        }
    }
    // About 120 / 59.94 presents per guest frame, no drift over ten seconds.
    EXPECT_NEAR(total, windows * 120.0 / kNtsc, 2.0);
}

TEST(FrameInterpSchedule, LateCallsCatchUpOrReanchor) {
    FrameInterpolationSchedule s{};
    const double period = kHz / kNtsc;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000, kHz, kNtsc, 120.0), 1);
    drain(s, 1000);
    const double first_end = s.window_end;

    // 1.3 periods late: still contiguous; missed presents are dropped to the last one not after
    // now, and that one, before now and past the window, is made at once and shows the frame whole.
    const uint64_t late = uint64_t(first_end + 1.3 * period);
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, late, kHz, kNtsc, 120.0), 1);
    EXPECT_DOUBLE_EQ(s.window_start, first_end);
    EXPECT_LE(s.next_present, double(late));
    EXPECT_GT(s.next_present + s.present_period, double(late));
    std::vector<Present> p = drain(s, late);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].time, frame_interpolation_schedule_end(&s));
    EXPECT_FLOAT_EQ(p[0].blend, 1.0f);

    // More than four periods after the last window: a stall, re-anchored at now.
    const uint64_t stalled = uint64_t(s.anchor_end + 4 * period) + 10;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, stalled, kHz, kNtsc, 120.0), 1);
    EXPECT_EQ(s.window_start, double(stalled));
    EXPECT_DOUBLE_EQ(s.next_present, double(stalled) + s.present_period);

    // A present scheduled before now inside the window is moved to now.
    FrameInterpolationSchedule m{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&m, 1, kHz, kNtsc, 120.0), 1);
    const uint64_t mid = 1 + uint64_t(period * 0.75);
    Present x{};
    ASSERT_EQ(frame_interpolation_schedule_next(&m, mid, &x.time, &x.blend), 1);
    EXPECT_EQ(x.time, mid);
    EXPECT_NEAR(x.blend, 0.75, 1e-5);
}

TEST(FrameInterpSchedule, RefusedRatesZeroTheRecord) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        uint64_t tps;
        double guest, present;
    } refused[] = {
        {kHz, 60.0, 59.0},    // guest above present
        {kHz, 59.94, 1000.5}, // present above 1000
        {kHz, 1000.5, 1000.5},
        {kHz, 0.5, 120.0},    // guest below 1
        {kHz, nan, 120.0},
        {kHz, 59.94, inf},
        {0, 59.94, 120.0},    // no counter
        {100, 59.94, 120.0},  // a present period below one tick
    };
    for (const Case& c : refused) {
        FrameInterpolationSchedule s{};
        ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000, kHz, kNtsc, 120.0), 1);
        EXPECT_EQ(frame_interpolation_schedule_begin(&s, 2000, c.tps, c.guest, c.present), 0)
            << c.tps << " " << c.guest << " " << c.present;
        EXPECT_TRUE(is_zero(s));
        EXPECT_EQ(frame_interpolation_schedule_next(&s, 2000, nullptr, nullptr), 0);
        EXPECT_EQ(frame_interpolation_schedule_end(&s), 0u);
    }
    // Equal rates and the 1000 bound are fine; a null record is refused and ignored.
    FrameInterpolationSchedule s{};
    EXPECT_EQ(frame_interpolation_schedule_begin(&s, 1, kHz, 1000.0, 1000.0), 1);
    EXPECT_EQ(drain(s, 1).size(), 1u);
    EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, 1, kHz, kNtsc, 120.0), 0);
    frame_interpolation_schedule_reset(nullptr);
    frame_interpolation_schedule_reset(&s);
    EXPECT_TRUE(is_zero(s));
}
