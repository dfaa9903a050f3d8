// The frontend's setters for the built-in plugins: every bound, what an accepted call stores and
// the line a refusal prints.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "frontend/frontend_settings.h"
#include "frontend/mod_settings.h"

namespace {

std::string refused_by(const std::function<int()>& call) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(call(), 0);
    return ::testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(ModSettings, DiscSpeed) {
    struct Case {
        uint32_t divisor, budget;
        int stored_divisor, stored_rate;
    } accepted[] = {{1, 0, 1, -1}, {1024, 7, 1024, -1}, {3, 999, 3, -1}, {0, 1, 0, 1}, {0, 256, 0, 256}};
    for (const Case& c : accepted) {
        g_mod_disc_speed_divisor = g_mod_disc_instant_rate = 99;
        EXPECT_EQ(psx_mod_set_disc_speed(c.divisor, c.budget), 1);
        EXPECT_EQ(g_mod_disc_speed_divisor, c.stored_divisor);
        EXPECT_EQ(g_mod_disc_instant_rate, c.stored_rate);
    }
    g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
    for (auto [divisor, budget] : {std::pair<uint32_t, uint32_t>{0, 0}, {0, 257}, {1025, 5}}) {
        EXPECT_EQ(refused_by([=] { return psx_mod_set_disc_speed(divisor, budget); }),
                  "vantrelix: mod rejected disc speed (divisor " + std::to_string(divisor) + ", instant budget " +
                      std::to_string(budget) + ")\n");
    }
    EXPECT_EQ(g_mod_disc_speed_divisor, -1);
    EXPECT_EQ(g_mod_disc_instant_rate, -1);
}

TEST(ModSettings, LoadAccelerationAndBezel) {
    EXPECT_EQ(psx_mod_set_load_acceleration(0, 0), 1);
    EXPECT_EQ(psx_mod_set_load_acceleration(1024, 60), 1);
    EXPECT_EQ(g_mod_load_wall_multiplier, 1024);
    EXPECT_EQ(g_mod_load_release_frames, 60);
    EXPECT_EQ(refused_by([] { return psx_mod_set_load_acceleration(1025, 0); }),
              "vantrelix: mod rejected load acceleration (multiplier 1025, release frames 0)\n");
    EXPECT_EQ(refused_by([] { return psx_mod_set_load_acceleration(4, 61); }),
              "vantrelix: mod rejected load acceleration (multiplier 4, release frames 61)\n");
    EXPECT_EQ(g_mod_load_wall_multiplier, 1024);

    for (const char* empty : {static_cast<const char*>(nullptr), ""})
        EXPECT_EQ(refused_by([=] { return psx_mod_set_bezel_artwork(empty); }),
                  "vantrelix: mod rejected empty bezel artwork path\n");
    g_video_renderer = 0;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(psx_mod_set_bezel_artwork("art/frame.png"), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "vantrelix: mod selected bezel artwork art/frame.png\n");
    EXPECT_EQ(g_bezel_path, "art/frame.png");
    EXPECT_EQ(g_video_renderer, 1);
}
