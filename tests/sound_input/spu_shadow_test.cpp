// The shadow mix's switch, its verifier (windows, trust, drops, calibration) and its take-over of
// the output, and the interpolation table the integer mix uses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sound_input/spu_debug.h"
#include "sound_input/spu_gauss.h"
#include "sound_input/spu_shadow.h"
#include "spu_test_util.h"

namespace {

using namespace spu_test;

// Checks the interpolation table against known entries and a reference file, then drives the
// shadow mix at three depths. The verifier is first fed plain float levels, which pins its rules
// on trust, strikes, calibration and quiet windows. Next a real scene goes through spu_render
// twice, with the shadow off and on, to see when the output changes hands. Last, hand-made voice
// taps and canonical frames go straight to spu_shadow_process. Judging works in windows of 65,536
// frames, so frame counts derive from k_window. The switch is shared state, and tests that turn it
// on turn it off at the end.
constexpr int k_window = 65536;

TEST(SpuGaussTable, MatchesThePublishedTable) {
    for (int i = 0; i <= 15; ++i) EXPECT_EQ(k_spu_gauss[i], -1) << i;
    for (int i = 16; i <= 22; ++i) EXPECT_EQ(k_spu_gauss[i], 0) << i;
    EXPECT_EQ(k_spu_gauss[256], 4871);
    EXPECT_EQ(k_spu_gauss[511], 22963);
    for (int i = 0; i < 256; ++i) {
        // The four weights used together at phase i: for i = 0 they are entries 255, 511, 256 and
        // 0. Taken as fractions of 32,768, a sum of at most 32,641 keeps a constant sample from
        // growing.
        const int sum = k_spu_gauss[255 - i] + k_spu_gauss[511 - i] + k_spu_gauss[256 + i] + k_spu_gauss[i];
        EXPECT_LE(sum, 32641) << "phase " << i;
    }
    std::ifstream in(std::string(VX_SHARED_DIR) + "/data/spu_gauss_table.txt");
    if (!in) GTEST_SKIP() << "shared data directory not present: the table is not compared with its source";
    std::vector<int> file;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') file.push_back(std::stoi(line));
    // Stops on a short file, since the loop below indexes 512 entries.
    ASSERT_EQ(file.size(), 512u);
    for (int i = 0; i < 512; ++i) EXPECT_EQ(k_spu_gauss[i], file[size_t(i)]) << i;
}

TEST(SpuShadow, EnvironmentSwitchDecidesOverTheDefault) {
    struct Case {
        const char* value;  // null: unset
        int fallback;
        int want;
    };
    // A set variable wins even when it is not a known word: x reads as off over a default of 1.
    // The argument gets through when the variable is unset, as the two null rows show.
    const Case cases[] = {{"Yes", 0, 1}, {"1", 0, 1}, {"on", 0, 1}, {"True", 0, 1}, {"no", 1, 0},
                          {"0", 1, 0},   {"", 1, 0},  {"x", 1, 0},   {nullptr, 1, 1}, {nullptr, 0, 0}};
    for (const Case& c : cases) {
        if (c.value) setenv("PSX_AUDIO_SHADOW", c.value, 1);
        else unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(c.fallback);
        EXPECT_EQ(spu_shadow_enabled(), c.want) << (c.value ? c.value : "(unset)") << " over " << c.fallback;
    }
    // Later tests switch the shadow through the argument, which a variable left set would
    // override.
    unsetenv("PSX_AUDIO_SHADOW");
    spu_shadow_set_enabled(0);
}

// Feeds `windows` windows of a slowly varying level: canonical `level(i)`, shadow `ratio` times it.
int feed(ShadowVerifier& v, int windows, float ratio, float base = 0.1f) {
    // Keeps the last nonzero verdict; 0 means that no window gave one.
    int last = 0;
    for (int i = 0; i < windows * k_window; ++i) {
        // One swing takes 2 pi / 0.0004, about 15,700 frames, so a window holds some four of them
        // and has a shape to correlate. With base 0.1 the level runs from 0.05 to 0.15.
        const float c = base * (1.0f + 0.5f * std::sin(float(i) * 0.0004f));
        const int verdict = shadow_verifier_judge(&v, c, c * 0.9f, c * ratio, c * 0.9f * ratio);
        if (verdict) last = verdict;
    }
    return last;
}

TEST(SpuShadow, TrustDropsAndTheGrowingProbation) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    EXPECT_EQ(v.needed, 1u);
    EXPECT_FLOAT_EQ(v.gain, 1.0f);
    // The verdict of a window arrives with its 65,536th frame. Followers already at the level make
    // a flat window, which counts as fully correlated.
    for (float& e : v.env) e = 0.1f;
    for (int i = 0; i < k_window - 1; ++i) ASSERT_EQ(shadow_verifier_judge(&v, 0.1f, 0.1f, 0.1f, 0.1f), 0);
    EXPECT_EQ(shadow_verifier_judge(&v, 0.1f, 0.1f, 0.1f, 0.1f), 1) << "a flat, equal window is good";
    EXPECT_EQ(v.trusted, 1);
    EXPECT_FLOAT_EQ(v.last_corr, 1.0f);

    // The good windows needed to regain trust double from 1 with each drop and stop at 16, which
    // is why 16 appears twice.
    for (uint32_t needed : {2u, 4u, 8u, 16u, 16u}) {
        // Each round needs three bad windows again, so strikes from the round before must not
        // linger.
        EXPECT_EQ(feed(v, 2, 6.0f), 2);
        EXPECT_EQ(v.trusted, 1) << "two strikes are not enough";
        EXPECT_EQ(feed(v, 1, 6.0f), 2);
        EXPECT_EQ(v.trusted, 0);
        EXPECT_EQ(v.needed, needed);
        EXPECT_NE(std::string(v.reason).find("level ratio 6.00"), std::string::npos) << v.reason;
        // Verdict 1 marks a good window even while trust is still missing, so trusted has to be
        // checked separately. With 4 needed, three good windows leave it at 0 and the fourth sets
        // it.
        EXPECT_EQ(feed(v, int(needed) - 1, 1.0f), 1);
        EXPECT_EQ(v.trusted, 0) << "one good window short";
        EXPECT_EQ(feed(v, 1, 1.0f), 1);
        EXPECT_EQ(v.trusted, 1);
    }
    EXPECT_EQ(v.degrades, 5u);
    // A good window takes a strike back.
    feed(v, 2, 6.0f);
    feed(v, 1, 1.0f);
    // Two strikes less one for the good window.
    EXPECT_EQ(v.strikes, 1u);
}

TEST(SpuShadow, QuietWindowsChangeNothing) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    feed(v, 1, 1.0f);
    const ShadowVerifier before = v;
    // Base 0.001 puts the canonical level at 0.0015 at most. Judged, a ratio of 8 would be a
    // strike; here not even last_ratio is updated.
    EXPECT_EQ(feed(v, 2, 8.0f, 0.001f), 0);
    EXPECT_EQ(v.trusted, before.trusted);
    EXPECT_EQ(v.strikes, before.strikes);
    EXPECT_EQ(v.streak, before.streak);
    EXPECT_EQ(v.cal_count, before.cal_count);
    EXPECT_EQ(v.degrades, before.degrades);
    EXPECT_EQ(v.last_ratio, before.last_ratio);
}

TEST(SpuShadow, CalibratesASteadyLevelOffset) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    // A shadow that starts out 1.3 times too loud is measured over three windows first, whereas
    // equal levels earn trust in the first window.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(feed(v, 1, 1.3f), 0) << "calibration windows give no verdict";
    EXPECT_EQ(v.calibrated, 1);
    // The gain is the inverse of the measured ratio, 1 / 1.3 = 0.769. last_ratio still reports the
    // raw 1.3.
    EXPECT_NEAR(v.gain, 1.0f / 1.3f, 0.01f);
    EXPECT_GT(v.last_corr, 0.99f);
    EXPECT_NEAR(v.last_ratio, 1.3f, 0.01f);
}

// The mixer's voice tap feeds the shadow; while trusted, the shadow replaces the output, starting
// with the render in which the first good window completes.
TEST(SpuShadow, TakesOverTheOutputOnceTrusted) {
    auto scene = [](bool shadow) {
        // The switch is set before a fresh init, so the two runs differ in the shadow alone.
        spu_shadow_set_enabled(shadow);
        spu_init();
        upload(w, 0x1000, concat({sine_block(0x04), sine_block(0x03, 0.4)}));
        w(0x180, 0x3FFF);
        w(0x182, 0x3FFF);
        w(0x1AA, 0x8000);
        // Rate 0x38 = 56 adds 7 every 8 frames, so full level 32,767 takes 4681 steps, or 37,448
        // frames. The rise gives the window a level change to correlate.
        w(voff(0, 0x0), 0x8038);  // both volumes sweep up over most of the window
        w(voff(0, 0x2), 0x8038);
        w(voff(0, 0x4), 0x0400);
        w(voff(0, 0x6), 0x1000 / 8);
        w(voff(0, 0x8), 0x00FF);
        w(voff(0, 0xA), 0x1FC0);
        w(0x188, 1);
    };
    // 65,536 / 2000 gives 32 whole calls, or 64,000 frames, and the window ends 1536 frames into
    // call 33.
    const int chunk = 2000, calls = k_window / chunk + 1;  // the window completes in the last call
    std::vector<std::vector<int16_t>> canon(calls, std::vector<int16_t>(2 * chunk)), shadow = canon;
    scene(false);
    for (auto& c : canon) spu_render(c.data(), chunk);
    scene(true);
    SpuShadowInfo info;
    for (int i = 0; i < calls; ++i) {
        spu_render(shadow[size_t(i)].data(), chunk);
        spu_shadow_get_info(&info);
        // Until trust is earned the output must match the canonical mix sample for sample,
        // although the shadow is already being judged.
        if (i < calls - 1) {
            ASSERT_EQ(info.active, 0u) << "call " << i;
            ASSERT_EQ(shadow[size_t(i)], canon[size_t(i)]) << "call " << i;
        }
    }
    EXPECT_EQ(info.enabled, 1u);
    EXPECT_EQ(info.active, 1u) << "ratio " << info.last_ratio << ", correlation " << info.last_corr;
    EXPECT_NE(shadow.back(), canon.back());
    auto rms = [](const std::vector<int16_t>& x) {
        double sum = 0;
        for (int16_t v : x) sum += double(v) * v;
        return std::sqrt(sum / double(x.size()));
    };
    EXPECT_NEAR(rms(shadow.back()) / rms(canon.back()), 1.0, 0.15) << "the shadow is as loud as the canonical mix";
    spu_shadow_set_enabled(0);
}

// Three failed windows while trusted drop the shadow and say so once.
TEST(SpuShadow, DegradedLineOnceWhenDropped) {
    spu_shadow_set_enabled(1);
    spu_init();
    SpuShadowFrameTap* taps = spu_shadow_tap_buffer();
    // One voice entry at a constant sample; the canonical frames carry `canon` x the shadow's level.
    auto run_windows = [&](int windows, float canon) {
        std::vector<int16_t> frames(2 * 2048);
        // 32 blocks of 2048 frames make exactly one window, so no partial window is left for the
        // next call.
        for (int done = 0; done < windows * k_window; done += 2048) {
            spu::shadow_tap_begin(2048);
            for (int i = 0; i < 2048; ++i) {
                SpuShadowFrameTap& f = taps[i];
                // Multiples of 10 keep the canonical tenth whole, 3000 giving 300, so the cast to
                // int16_t does not pull the ratio away from 10.00.
                const int16_t s = int16_t(10 * std::lround(300 + 150 * std::sin(float(done + i) * 0.0003f)));
                f.voice[0] = SpuShadowVoiceTap{{s, s, s, s}, 0.0f, 32767, 16383, 16383, 1};
                f.main_l = f.main_r = 16383;
                f.spu_enabled = 1;
                frames[2 * size_t(i)] = frames[2 * size_t(i) + 1] = int16_t(s * canon);
            }
            spu::shadow_tap_set_count(2048);
            spu_shadow_process(frames.data(), 2048);
        }
    };
    run_windows(1, 1.0f);
    SpuShadowInfo info;
    spu_shadow_get_info(&info);
    ASSERT_EQ(info.active, 1u);
    // Capturing starts after trust is earned, so only output from the failing windows is compared.
    testing::internal::CaptureStderr();
    run_windows(3, 0.1f);  // the shadow at ten times the canonical level
    const std::string err = testing::internal::GetCapturedStderr();
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.active, 0u);
    EXPECT_EQ(info.degrades, 1u);
    // Compares all of stderr, so a second line would fail. Correlation 1.00 beside ratio 10.00
    // shows that level alone can drop the shadow.
    EXPECT_EQ(err,
              "[spu_shadow] DEGRADED: reverting to canon SPU mix \u2014 shadow/canon correlation 1.00, level ratio "
              "10.00 (driver variant or unsupported feature)\n");
    EXPECT_NE(std::string(info.reason).find("level ratio 10.00"), std::string::npos);
    spu_shadow_set_enabled(0);
}

}  // namespace
