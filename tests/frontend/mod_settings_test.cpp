// The frontend's settings API for mods and built-in plugins: every setter's bounds, the line it
// prints on each side of them and the value it leaves; the presentation switches; and the mod
// frame hooks' order.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "frontend/frontend_settings.h"
#include "frontend/mod_settings.h"
#include "frontend/present_frame.h"
#include "renderer_gl/ws_gpu_hooks.h"

namespace {

// One call's return value with both streams kept apart, so a test can tell a message on the wrong
// stream from a missing one.
struct Printed {
    int result;
    std::string out, err;
};

// Both captures start before f runs and end when their text is fetched. GoogleTest allows one
// capture per stream at a time, so f must not start its own. Its result must convert to int.
template <class F> Printed call(F f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int r = f();
    Printed p{r, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return p;
}

// Success means 1, the exact text on standard output and silence on standard error. Passing ""
// checks that a setter succeeds without a word. The checks are non-fatal, so the caller still goes
// on to look at the settings.
void expect_accepted(const Printed& p, const std::string& out) {
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.out, out);
    EXPECT_EQ(p.err, "");
}

// Refusal is the mirror image: 0, with the text on standard error. Whether the old setting
// survived is not seen here; the caller has to check that itself.
void expect_refused(const Printed& p, const std::string& err) {
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, err);
}

TEST(ModSettings, DisplayAspect) {
    // 4:3 and 32:9 are the accepted ends; 5:4 (1.25) falls below them and 33:9 (3.67) above. The
    // size of the terms counts too: 100:75 equals 4:3 but is refused, while 99:74 (1.338) passes.
    // A zero in either place is refused.
    struct Case {
        uint32_t num, den;
        bool ok;
    } cases[] = {{4, 3, true},   {32, 9, true},  {16, 9, true}, {5, 4, false}, {33, 9, false},
                 {100, 75, false}, {0, 1, false}, {4, 0, false}, {99, 74, true}};
    for (const Case& c : cases) {
        // A failure inside the two helpers is reported at the helper's line, so the trace is what
        // names the pair.
        SCOPED_TRACE(std::to_string(c.num) + ":" + std::to_string(c.den));
        // Set again for each pair, so that nothing stored by the previous one can pass for this
        // one's result. The adaptive view starts on because choosing a fixed aspect has to turn it
        // off.
        g_video_aspect_num = 4, g_video_aspect_den = 3, g_ws_adaptive_view = 1;
        const Printed p = call([&] { return psx_mod_set_fixed_display_aspect(c.num, c.den); });
        const std::string pair = std::to_string(c.num) + ":" + std::to_string(c.den);
        if (c.ok) {
            expect_accepted(p, "vantrelix: mod selected fixed display aspect " + pair + "\n");
            EXPECT_EQ(g_video_aspect_num, int(c.num));
            EXPECT_EQ(g_video_aspect_den, int(c.den));
            EXPECT_EQ(g_ws_adaptive_view, 0);
        } else {
            expect_refused(p, "vantrelix: mod rejected invalid display aspect " + pair + "\n");
            EXPECT_EQ(g_video_aspect_num, 4);
            EXPECT_EQ(g_ws_adaptive_view, 1);
        }
        g_video_aspect_num = 4, g_video_aspect_den = 3;  // the current aspect, which the message shows
        // The opposite start for the adaptive setter: it must turn the view on and store the pair
        // as the maximum, not as the current aspect.
        g_ws_adaptive_view = 0, g_ws_adaptive_max_num = 16, g_ws_adaptive_max_den = 9;
        const Printed a = call([&] { return psx_mod_set_adaptive_display_aspect(c.num, c.den); });
        if (c.ok) {
            expect_accepted(a, "vantrelix: mod selected adaptive display aspect (initial 4:3, range 4:3 through " + pair + ")\n");
            EXPECT_EQ(g_ws_adaptive_view, 1);
            EXPECT_EQ(g_ws_adaptive_max_num, int(c.num));
        } else {
            expect_refused(a, "vantrelix: mod rejected invalid adaptive display aspect " + pair + "\n");
            EXPECT_EQ(g_ws_adaptive_view, 0);
            EXPECT_EQ(g_ws_adaptive_max_num, 16);
        }
    }
}

TEST(ModSettings, NativeVblankRate) {
    // Both periods start at 59.94 Hz, which is no whole rate, so any stored rate shows up as a
    // change. The final call puts stock pacing back, as these are globals that outlive the test.
    auto reset = [] {
        g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 59.94;
        g_video_vsync = 1;
    };
    reset();
    // 1000 / 61 = 16.3934 ms. The guest and host periods must move together, and one step above 60
    // Hz is already enough to turn vsync off.
    expect_accepted(call([] { return psx_mod_set_native_vblank_rate(61); }),
                    "vantrelix: mod selected native guest VBlank pacing at 61 FPS (16.3934 ms/frame)\n");
    EXPECT_DOUBLE_EQ(g_frame_period_ms, 1000.0 / 61);
    EXPECT_DOUBLE_EQ(g_guest_frame_period_ms, 1000.0 / 61);
    EXPECT_EQ(g_video_vsync, 0);
    reset();
    expect_accepted(call([] { return psx_mod_set_native_vblank_rate(60); }),
                    "vantrelix: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n");
    EXPECT_EQ(g_video_vsync, 1) << "60 Hz keeps vsync";
    reset();
    // Zero is a request of its own and not a rate to divide by: both periods become exactly 0.0,
    // which stands for no cap.
    expect_accepted(call([] { return psx_mod_set_native_vblank_rate(0); }),
                    "vantrelix: mod selected uncapped native guest VBlank pacing\n");
    EXPECT_EQ(g_frame_period_ms, 0.0);
    EXPECT_EQ(g_guest_frame_period_ms, 0.0);
    EXPECT_EQ(g_video_vsync, 0);
    // 59 lies just under the lowest rate and 1001 is too high; 1 shows that a small rate is not
    // taken for the uncapped 0.
    for (uint32_t bad : {59u, 1001u, 1u}) {
        reset();
        expect_refused(call([&] { return psx_mod_set_native_vblank_rate(bad); }),
                       "vantrelix: mod rejected invalid native VBlank rate " + std::to_string(bad) + " FPS\n");
        EXPECT_DOUBLE_EQ(g_frame_period_ms, 1000.0 / 59.94);
        EXPECT_EQ(g_video_vsync, 1);
    }
    reset();
}

TEST(ModSettings, FrameInterpolation) {
    // Each value differs from what the first call must leave, so its side effects are visible:
    // renderer 1, vsync off, interpolation on and the rate replaced.
    g_video_renderer = 0, g_video_vsync = 1, g_frame_interpolation = 0, g_frame_interpolation_fps = 7;
    expect_accepted(call([] { return psx_mod_set_frame_interpolation(120); }),
                    "vantrelix: mod selected presentation-only temporal blending at 120 presents/s; guest timing "
                    "remains stock (no motion vectors)\n");
    EXPECT_EQ(g_video_renderer, 1);
    EXPECT_EQ(g_video_vsync, 0);
    EXPECT_EQ(g_frame_interpolation, 1);
    EXPECT_EQ(g_frame_interpolation_fps, 120);
    // Here 0 selects the display's own refresh rate; it does not mean off.
    expect_accepted(call([] { return psx_mod_set_frame_interpolation(0); }),
                    "vantrelix: mod selected display-refresh presentation-only temporal blending; guest timing "
                    "remains stock (no motion vectors)\n");
    EXPECT_EQ(g_frame_interpolation_fps, 0);
    expect_refused(call([] { return psx_mod_set_frame_interpolation(59); }),
                   "vantrelix: mod rejected invalid interpolated frame rate 59 FPS\n");
    expect_refused(call([] { return psx_mod_set_frame_interpolation(1001); }),
                   "vantrelix: mod rejected invalid interpolated frame rate 1001 FPS\n");
    EXPECT_EQ(g_frame_interpolation_fps, 0);

    expect_accepted(call([] { return psx_mod_set_frame_interpolation_blend(1); }),
                    "vantrelix: frame-interpolation blend = motion-adaptive clarity\n");
    EXPECT_EQ(g_frame_interpolation_blend, 1);
    expect_accepted(call([] { return psx_mod_set_frame_interpolation_blend(0); }),
                    "vantrelix: frame-interpolation blend = linear crossfade\n");
    expect_refused(call([] { return psx_mod_set_frame_interpolation_blend(2); }),
                   "vantrelix: mod rejected invalid frame-interpolation blend 2\n");
    EXPECT_EQ(g_frame_interpolation_blend, 0);
    g_frame_interpolation = 0;
}

TEST(ModSettings, MovieSkipAndBezel) {
    expect_accepted(call([] { return psx_mod_set_auto_skip_fmv(1); }), "vantrelix: mod enabled automatic FMV skipping\n");
    EXPECT_EQ(g_auto_skip_fmv, 1);
    expect_accepted(call([] { return psx_mod_set_auto_skip_fmv(0); }), "vantrelix: mod disabled automatic FMV skipping\n");
    // Only 0 and 1 are accepted. This setter does not read any non-zero value as on, unlike the
    // scanline and native-wide switches tested below.
    expect_refused(call([] { return psx_mod_set_auto_skip_fmv(2); }), "vantrelix: mod rejected invalid auto-skip-FMV value 2\n");
    expect_refused(call([] { return psx_mod_set_auto_skip_fmv(-1); }), "vantrelix: mod rejected invalid auto-skip-FMV value -1\n");
    EXPECT_EQ(g_auto_skip_fmv, 0);

    // Accepted artwork also selects renderer 1. Starting from 0 shows that a null or empty path is
    // turned away before that switch is made.
    g_video_renderer = 0;
    g_bezel_path.clear();
    expect_refused(call([] { return psx_mod_set_bezel_artwork(""); }), "vantrelix: mod rejected empty bezel artwork path\n");
    expect_refused(call([] { return psx_mod_set_bezel_artwork(nullptr); }), "vantrelix: mod rejected empty bezel artwork path\n");
    EXPECT_EQ(g_video_renderer, 0);
    expect_accepted(call([] { return psx_mod_set_bezel_artwork("art/frame.png"); }),
                    "vantrelix: mod selected bezel artwork art/frame.png\n");
    EXPECT_EQ(g_bezel_path, "art/frame.png");
    EXPECT_EQ(g_video_renderer, 1);
    g_bezel_path.clear();
}

TEST(ModSettings, LoadAccelerationDiscSpeedAndPadModes) {
    // -1 is never a value these calls store, so the first check proves that both fields were
    // written. 1024 and 60 are accepted as the highest values.
    g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
    expect_accepted(call([] { return psx_mod_set_load_acceleration(1024, 60); }), "");
    EXPECT_EQ(g_mod_load_wall_multiplier, 1024);
    EXPECT_EQ(g_mod_load_release_frames, 60);
    expect_accepted(call([] { return psx_mod_set_load_acceleration(0, 0); }), "");
    EXPECT_EQ(g_mod_load_wall_multiplier, 0);
    expect_refused(call([] { return psx_mod_set_load_acceleration(1025, 0); }),
                   "vantrelix: mod rejected load acceleration (multiplier 1025, release frames 0)\n");
    expect_refused(call([] { return psx_mod_set_load_acceleration(4, 61); }),
                   "vantrelix: mod rejected load acceleration (multiplier 4, release frames 61)\n");
    // Still 0 from the last accepted call. The second refusal carried a valid multiplier of 4, so
    // both arguments must be checked before either is stored.
    EXPECT_EQ(g_mod_load_wall_multiplier, 0);

    // A non-zero divisor decides alone: 3 with budget 999 is accepted, the budget is ignored and
    // the rate becomes -1. With divisor 0 the budget is the instant rate and must be 1 to 256.
    // 1025 is refused even though its budget of 5 would fit. The wanted values are not read for
    // refused rows.
    struct Disc {
        uint32_t divisor, budget;
        bool ok;
        int want_divisor, want_rate;
    } discs[] = {{1, 0, true, 1, -1},    {3, 999, true, 3, -1}, {1024, 0, true, 1024, -1}, {0, 1, true, 0, 1},
                 {0, 256, true, 0, 256}, {0, 0, false, 0, 0},   {0, 257, false, 0, 0},      {1025, 5, false, 0, 0}};
    for (const Disc& d : discs) {
        // -7 matches no wanted value, so an accepted call must write both fields, and a refused
        // one is seen to leave the divisor alone.
        g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -7;
        const Printed p = call([&] { return psx_mod_set_disc_speed(d.divisor, d.budget); });
        if (d.ok) {
            expect_accepted(p, "");
            EXPECT_EQ(g_mod_disc_speed_divisor, d.want_divisor);
            EXPECT_EQ(g_mod_disc_instant_rate, d.want_rate);
        } else {
            expect_refused(p, "vantrelix: mod rejected disc speed (divisor " + std::to_string(d.divisor) +
                                  ", instant budget " + std::to_string(d.budget) + ")\n");
            EXPECT_EQ(g_mod_disc_speed_divisor, -7);
        }
    }

    // The player is a zero-based index, so 1 is the second pad and 2 is refused. Mode 0 is refused
    // as well; it does not clear an override.
    g_mod_controller_mode_override[0] = g_mod_controller_mode_override[1] = -1;
    expect_accepted(call([] { return psx_mod_set_controller_mode_override(1, 2); }), "");
    EXPECT_EQ(g_mod_controller_mode_override[1], 2);
    expect_refused(call([] { return psx_mod_set_controller_mode_override(2, 1); }),
                   "vantrelix: mod rejected controller-mode override (player 2, mode 1)\n");
    expect_refused(call([] { return psx_mod_set_controller_mode_override(0, 3); }),
                   "vantrelix: mod rejected controller-mode override (player 0, mode 3)\n");
    expect_refused(call([] { return psx_mod_set_controller_mode_override(0, 0); }),
                   "vantrelix: mod rejected controller-mode override (player 0, mode 0)\n");
    EXPECT_EQ(g_mod_controller_mode_override[0], -1);
    g_mod_controller_mode_override[1] = -1;
}

TEST(ModSettings, PresentationSwitches) {
    g_video_scanline_strength = 0.5f;
    psx_video_set_scanlines(1, 0.25f);
    float s = 0;
    EXPECT_EQ(psx_video_get_scanlines(&s), 1);
    EXPECT_FLOAT_EQ(s, 0.25f);
    psx_video_set_scanlines(0, 1.5f);  // out of range: the strength stays
    EXPECT_EQ(psx_video_get_scanlines(&s), 0);
    EXPECT_FLOAT_EQ(s, 0.25f);
    // The switch and the strength are judged separately: 7 still turns scanlines on, stored as 1,
    // while -0.1 is dropped and 0.25 stays. The getter accepts null when the strength is not
    // wanted.
    psx_video_set_scanlines(7, -0.1f);
    EXPECT_EQ(psx_video_get_scanlines(nullptr), 1);
    EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.25f);
    psx_video_set_scanlines(0, 0.5f);

    // A mod switching native wide at 16:9 moves the widescreen layer between squash and native wide.
    g_ws_engaged = 1;
    g_video_aspect_num = 16, g_video_aspect_den = 9;
    g_ws_projection_mode = 2;
    psx_ws_set_native_wide(0);
    EXPECT_EQ(psx_ws_get_native_wide(), 0);
    EXPECT_EQ(g_ws_projection_mode, 1) << "the projection is recomputed";
    EXPECT_EQ(ws_mode, 1);
    psx_ws_set_native_wide(5);
    EXPECT_EQ(psx_ws_get_native_wide(), 1);
    EXPECT_EQ(ws_mode, 2);
    // The setter works the mode out from the current aspect, so the aspect has to change first. At
    // 4:3 the mode drops to 0 although native wide is requested.
    g_video_aspect_num = 4, g_video_aspect_den = 3;
    psx_ws_set_native_wide(1);
    EXPECT_EQ(ws_mode, 0);

    // The setter returns the state it stored, reduced to 0 or 1.
    EXPECT_EQ(psx_smooth_60fps_set(3), 1);
    EXPECT_EQ(g_smooth_60fps, 1);
    EXPECT_EQ(psx_smooth_60fps_set(0), 0);

    // Four different values, so that two swapped outputs would be noticed.
    g_auto_skip_fmv = 1, g_fmv_skip_total_table = 0x80012340u, g_fmv_skip_movie_id = 0x80056780u, g_fmv_skip_no_xa_hold = 9;
    int skip = 0, hold = 0;
    uint32_t table = 0, movie = 0;
    const char* path = nullptr;
    // With no active config the path comes back as the text "(null)", not a null pointer. The
    // second call shows that each of the other outputs may be null while the path is still filled
    // in.
    g_active_config_path = nullptr;
    debug_get_fmv_config(&skip, &table, &movie, &hold, &path);
    EXPECT_EQ(skip, 1);
    EXPECT_EQ(table, 0x80012340u);
    EXPECT_EQ(movie, 0x80056780u);
    EXPECT_EQ(hold, 9);
    EXPECT_STREQ(path, "(null)");
    g_active_config_path = "game.toml";
    debug_get_fmv_config(nullptr, nullptr, nullptr, nullptr, &path);
    EXPECT_STREQ(path, "game.toml");
    g_active_config_path = nullptr;
    g_auto_skip_fmv = 0, g_fmv_skip_total_table = g_fmv_skip_movie_id = 0, g_fmv_skip_no_xa_hold = 4;
}

// The hooks take no arguments, so they log their numbers in this shared list, which records both
// which ones ran and in what order.
std::vector<int> g_calls;
void hook_a() { g_calls.push_back(1); }
void hook_c() { g_calls.push_back(3); }
// Registers a hook while the hooks are being run. The static flag limits that to once; without it
// each tick would add another hook_c and the list would keep growing.
void hook_b() {
    g_calls.push_back(2);
    static bool once = false;
    if (!once) mod_register_frame_hook(hook_c), once = true;  // runs from the next tick
}

// The exact lists hold only if no other hook was registered earlier in this process. The null
// between the two real hooks must be ignored. Tick one gives 1, 2 although hook_c joins during it;
// tick two gives 1, 2, 3.
TEST(ModSettings, FrameHooksRunInRegistrationOrder) {
    mod_register_frame_hook(hook_a);
    mod_register_frame_hook(nullptr);
    mod_register_frame_hook(hook_b);
    mod_frame_hooks_run();
    EXPECT_EQ(g_calls, std::vector<int>({1, 2}));
    g_calls.clear();
    mod_frame_hooks_run();
    EXPECT_EQ(g_calls, std::vector<int>({1, 2, 3}));
}

}  // namespace
