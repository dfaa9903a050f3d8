// The resampling bridge on one thread: configuration checks, the start at the target fill with its
// 3 ms fade-in, overflow and underrun counting, the rate controller's dead band, limits and slew,
// and resampling that keeps a tone's pitch.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sound_input/audio_bridge.h"

namespace {

rab_config startup_config(double out_rate = 44100.0) {
    rab_config c;
    rab_config_defaults(&c);
    c.in_rate = 44100.0;
    c.out_rate = out_rate;
    return c;
}

struct Ring {
    rab_ring r{};
    explicit Ring(const rab_config& c) { EXPECT_EQ(rab_init(&r, &c), 0); }
    ~Ring() { rab_free(&r); }
    void push_const(int frames, int16_t l, int16_t rr) {
        std::vector<int16_t> buf(2 * size_t(frames));
        for (int i = 0; i < frames; ++i) buf[2 * size_t(i)] = l, buf[2 * size_t(i) + 1] = rr;
        rab_push(&r, buf.data(), frames);
    }
    std::vector<int16_t> pull(int frames) {
        std::vector<int16_t> out(2 * size_t(frames));
        EXPECT_EQ(rab_pull(&r, out.data(), frames), frames);
        return out;
    }
    rab_stats stats() const {
        rab_stats s{};
        rab_get_stats(&r, &s);
        return s;
    }
};

TEST(AudioBridge, ConfigurationAndInitErrors) {
    rab_config c;
    rab_config_defaults(&c);
    EXPECT_EQ(c.channels, 2);
    EXPECT_EQ(c.in_rate, 48000.0);
    EXPECT_EQ(c.taps, 32);
    EXPECT_EQ(c.phases, 512);
    EXPECT_EQ(c.target_ms, 180.0);
    EXPECT_EQ(c.max_ms, 280.0);
    EXPECT_EQ(c.kp, 0.02);
    EXPECT_EQ(c.ki, 0.0);
    EXPECT_EQ(c.max_correction, 0.005);
    EXPECT_EQ(c.smooth_ms, 75.0);
    EXPECT_EQ(c.slew_pct_per_s, 0.75);
    EXPECT_EQ(c.deadband_ms, 1.0);
    EXPECT_EQ(c.spare_low_ms, 12.0);
    EXPECT_EQ(c.spare_high_ms, 235.0);

    struct Case {
        const char* what;
        void (*change)(rab_config&);
        int code;
    };
    const Case cases[] = {
        {"3 channels", [](rab_config& k) { k.channels = 3; }, 2},
        {"0 channels", [](rab_config& k) { k.channels = 0; }, 2},
        {"odd taps", [](rab_config& k) { k.taps = 31; }, 3},
        {"2 taps", [](rab_config& k) { k.taps = 2; }, 3},
        {"15 phases", [](rab_config& k) { k.phases = 15; }, 4},
        {"no input rate", [](rab_config& k) { k.in_rate = 0; }, 5},
        {"negative output rate", [](rab_config& k) { k.out_rate = -1; }, 5},
        {"mono is fine", [](rab_config& k) { k.channels = 1; }, 0},
    };
    for (const Case& t : cases) {
        rab_config k = startup_config();
        t.change(k);
        rab_ring r{};
        EXPECT_EQ(rab_init(&r, &k), t.code) << t.what;
        EXPECT_EQ(r.ring != nullptr, t.code == 0) << t.what;
        rab_free(&r);
        EXPECT_EQ(r.ring, nullptr);
    }
    rab_ring r{};
    EXPECT_EQ(rab_init(nullptr, &c), 1);
    EXPECT_EQ(rab_init(&r, nullptr), 1);
    rab_free(nullptr);

    Ring ring(startup_config(48000.0));
    EXPECT_EQ(ring.r.capacity, 12382u);
    EXPECT_EQ(ring.r.read_pos, 15.0);
    EXPECT_DOUBLE_EQ(ring.r.step, 44100.0 / 48000.0);
    // Every phase of the filter sums to 1: a constant passes unchanged.
    for (int p = 0; p < 512; ++p) {
        double sum = 0;
        for (int k = 0; k < 32; ++k) sum += ring.r.filter[p * 32 + k];
        ASSERT_NEAR(sum, 1.0, 1e-5) << "phase " << p;
    }
}

TEST(AudioBridge, SilentUntilTheTargetThenFadesInOver3ms) {
    Ring ring(startup_config());
    ring.push_const(7937, 10000, -10000);  // 179.98 ms
    for (int16_t s : ring.pull(100)) ASSERT_EQ(s, 0);
    EXPECT_EQ(ring.r.started, 0);
    EXPECT_EQ(ring.stats().underruns, 0u) << "no underrun is counted before the start";
    ring.push_const(100, 10000, -10000);  // 182 ms
    const std::vector<int16_t> out = ring.pull(400);
    EXPECT_EQ(ring.r.started, 1);
    // The gain rises by 1 / 132.3 a frame: the left channel reaches 10,000 after 133 frames.
    EXPECT_NEAR(out[0], 10000 / 132.3, 1.0);
    EXPECT_NEAR(out[2 * 66], 10000 * 67 / 132.3, 2.0);
    EXPECT_LT(out[2 * 131], 10000);
    EXPECT_EQ(out[2 * 133], 10000);
    EXPECT_EQ(out[2 * 399 + 1], -10000);
    const rab_stats s = ring.stats();
    EXPECT_EQ(s.pushed, 8037u);
    EXPECT_EQ(s.pulled, 500u);
}

TEST(AudioBridge, OverflowDropsTheOldestFrames) {
    Ring ring(startup_config());
    // A frame is dropped once write_pos - read_pos reaches capacity - 1 (read_pos starts at 15).
    ring.push_const(int(ring.r.capacity) + 14, 1, 1);
    EXPECT_EQ(ring.stats().overflow_drops, 0u);
    ring.push_const(1000, 2, 2);
    EXPECT_EQ(ring.stats().overflow_drops, 1000u) << "each frame pushed into a full ring drops one";
    EXPECT_EQ(ring.r.read_pos, 15.0 + 1000);
    EXPECT_NEAR(rab_fill_ms(&ring.r), (ring.r.capacity - 1) * 1000.0 / 44100.0, 1e-6);
}

TEST(AudioBridge, UnderrunRepeatsTheLastSampleFadingOut) {
    Ring ring(startup_config());
    ring.push_const(8000, 8000, 8000);
    ring.pull(200);  // started, at full gain
    const uint64_t before = ring.stats().underruns;
    // 8,000 frames in, about 7,985 can be read before the filter runs past the newest frame.
    std::vector<int16_t> out = ring.pull(8100);
    const uint64_t under = ring.stats().underruns - before;
    EXPECT_GT(under, 200u);
    EXPECT_LT(under, 400u);
    EXPECT_EQ(out[2 * 8099], 0) << "faded out after 3 ms";
    int last_full = -1;
    for (int i = 0; i < 8100; ++i)
        if (out[2 * size_t(i)] == 8000) last_full = i;
    ASSERT_GT(last_full, 7000);
    EXPECT_LT(out[2 * size_t(last_full) + 2 * 10], 8000) << "fading after the last real frame";
    EXPECT_GT(out[2 * size_t(last_full) + 2 * 10], 0);
    // More input resumes output and stops counting.
    ring.push_const(2000, 8000, 8000);
    const uint64_t at = ring.stats().underruns;
    out = ring.pull(500);
    EXPECT_EQ(ring.stats().underruns, at);
    EXPECT_EQ(out[2 * 499], 8000);
}

// Pulls of 10 ms while pushing what they consumed, holding the fill near `fill_ms`; returns the
// correction after each pull.
std::vector<double> hold_fill(Ring& ring, double fill_ms, int pulls) {
    std::vector<double> corrections;
    const int want = int(std::lround(fill_ms * 44.1));
    ring.push_const(want + 15, 1000, 1000);
    for (int i = 0; i < pulls; ++i) {
        const double held = double(ring.r.write_pos) - ring.r.read_pos;
        const int top_up = int(std::lround(want - held));
        if (top_up > 0) ring.push_const(top_up, 1000, 1000);
        ring.pull(441);
        corrections.push_back(ring.stats().correction_out);
    }
    return corrections;
}

TEST(AudioBridge, RateControllerDeadBandLimitAndSlew) {
    {
        Ring ring(startup_config());
        const std::vector<double> c = hold_fill(ring, 180.5, 100);
        EXPECT_EQ(c.back(), 0.0) << "inside the dead band";
        EXPECT_DOUBLE_EQ(ring.r.step, 1.0);
    }
    {
        Ring ring(startup_config());
        const std::vector<double> c = hold_fill(ring, 200.0, 300);
        // e = 20 / 180 = 0.111; the correction heads for kp x e = 0.00222 at 0.0075 a second.
        for (size_t i = 0; i < c.size(); ++i) ASSERT_LE(c[i], 0.0075 * 0.01 * double(i + 1) + 1e-12) << i;
        EXPECT_NEAR(c.back(), 0.02 * 20.0 / 180.0, 0.0001);
        EXPECT_NEAR(ring.r.step, 1.0 + c.back(), 1e-12) << "a fuller ring reads faster";
    }
    {
        Ring ring(startup_config());
        const std::vector<double> c = hold_fill(ring, 40.0, 300);
        EXPECT_DOUBLE_EQ(c.back(), -0.005) << "an emptier ring reads slower, at most 0.5 % slower";
    }
    {
        // With an integral gain a small steady error winds the correction up to the limit.
        rab_config k = startup_config();
        k.ki = 0.05;
        Ring ring(k);
        const std::vector<double> c = hold_fill(ring, 190.0, 1000);
        EXPECT_DOUBLE_EQ(c.back(), 0.005);
        EXPECT_LE(ring.r.integral, 0.005);
    }
}

// A 1 kHz tone at 44.1 kHz comes out at 1 kHz at 48 kHz.
TEST(AudioBridge, ResamplingKeepsThePitch) {
    Ring ring(startup_config(48000.0));
    std::vector<int16_t> in(2 * 44100);
    for (int i = 0; i < 44100; ++i) in[2 * size_t(i)] = in[2 * size_t(i) + 1] = int16_t(12000 * std::sin(2 * M_PI * 1000.0 * i / 44100.0));
    rab_push(&ring.r, in.data(), 8820);  // 200 ms, then 10 ms in for every 10 ms out
    std::vector<int16_t> out;
    for (int k = 0; k < 50; ++k) {
        rab_push(&ring.r, &in[2 * size_t(8820 + 441 * k)], 441);
        const std::vector<int16_t> part = ring.pull(480);
        out.insert(out.end(), part.begin(), part.end());
    }
    // Rising zero crossings after the fade-in, with linear interpolation.
    std::vector<double> crossings;
    for (int i = 1000; i < 24000; ++i) {
        const int a = out[2 * size_t(i - 1)], b = out[2 * size_t(i)];
        if (a < 0 && b >= 0) crossings.push_back(i - 1 + double(-a) / double(b - a));
    }
    ASSERT_GT(crossings.size(), 400u);
    const double freq = double(crossings.size() - 1) / (crossings.back() - crossings.front()) * 48000.0;
    // The ring holds more than the target: the controller reads about 0.2 % faster.
    EXPECT_NEAR(freq, 1000.0, 6.0);
}

}  // namespace
