// Start-up rules that repair values (binding codes, deadzones, the window size), a broken
// settings.toml moved aside, environment switches whose values cannot be used, and the exit
// trace's exact shape.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "board/board.h"
#include "config/game_config.h"
#include "config/user_settings.h"
#include "core/cpu_state.h"
#include "core/fntrace.h"
#include "frontend/frontend_settings.h"
#include "core/host_state.h"
#include "frontend/headless_run.h"
#include "frontend/host_window.h"
#include "frontend/shutdown.h"
#include "frontend/startup_config.h"
#include "sound_input/host_players.h"
#include "sound_input/input_config.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// The runtime and the compile job ask one rule for the overlay region floor, environment included.
TEST(StartupRules, OverlayRegionFloorWithTheEnvironmentOverride) {
    VantrelixV4::GameConfig g;
    g.runtime.has_overlay_region_floor = true;
    g.runtime.overlay_region_floor = 0x80020000u;
    const struct {
        const char* env;
        uint32_t floor;
    } cases[] = {{nullptr, 0x20000}, {"0x80030000", 0x30000}, {"0x30", 0x20000}, {"", 0x20000}};
    for (const auto& c : cases) {
        if (c.env) setenv("PSX_OVERLAY_REGION_FLOOR", c.env, 1);
        else unsetenv("PSX_OVERLAY_REGION_FLOOR");
        EXPECT_EQ(effective_overlay_region_floor(g, 0x98000), c.floor) << (c.env ? c.env : "unset");
    }
    unsetenv("PSX_OVERLAY_REGION_FLOOR");
}

TEST(StartupRules, PadBindingCodes) {
    const std::pair<int, int> cases[] = {{0, 0},      {1, 1},       {21, 21},     {22, 1272},  {99, 1272},
                                         {100, 100}, {111, 111},   {112, 1272},  {999, 1272}, {1000, 1272},
                                         {1001, 1001}, {2098151, 2098151}, {-5, 1272}};
    for (const auto& [code, want] : cases) EXPECT_EQ(normalize_pad_binding(code, 1272), want) << code;
}

TEST(StartupRules, Deadzones) {
    struct Case {
        int shared, p1, p2;
        int want1, want2;
    } cases[] = {
        {40000, 40000, 40000, 32767, 32767},  // game.toml deadzone 40000 sets all three
        {40000, 3277, -1, 3277, 32767},       // player 2 without its own takes the repaired shared one
        {-1, -1, -1, 3277, 3277},             // nothing anywhere: the default
        {-1, -1, 5000, 3277, 5000},           // player 1 falls back before player 2 takes its own
        {8000, -1, -1, 8000, 8000},
    };
    for (const Case& c : cases) {
        StartupValues v;
        v.shared_deadzone = c.shared;
        v.deadzone[0] = c.p1;
        v.deadzone[1] = c.p2;
        apply_deadzones(v);
        EXPECT_EQ(v.deadzone[0], c.want1) << c.shared << " " << c.p1 << " " << c.p2;
        EXPECT_EQ(controller_deadzone, c.want1);
        EXPECT_EQ(v.deadzone[1], c.want2);
        EXPECT_EQ(g_players[0].deadzone, c.want1);
        EXPECT_EQ(g_players[1].deadzone, c.want2);
    }
}

TEST(StartupRules, WindowSize) {
    struct Case {
        int usable_w, usable_h, configured, num, den;
        int w, h;
    } cases[] = {
        {1920, 1040, 1600, 4, 3, 1386, 1039},  // too tall: fitted to the usable height
        {0, 0, 0, 4, 3, 1280, 960},            // no bounds, no width
        {0, 0, 500, 4, 3, 640, 480},           // at least 640
        {1920, 1040, 0, 4, 3, 1386, 1039},     // no width: the usable width, then fitted
        {2560, 1400, 800, 4, 3, 800, 600},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        host_window_size(c.usable_w, c.usable_h, c.configured, c.num, c.den, &w, &h);
        EXPECT_EQ(w, c.w) << c.usable_w << "x" << c.usable_h << " " << c.configured;
        EXPECT_EQ(h, c.h);
    }
}

TEST(StartupRules, ABrokenSettingsFileIsMovedAsideAndIgnored) {
    vxtest::ScratchDir tmp;
    const fs::path settings = tmp.file("settings.toml");
    const std::string broken = "[video\nrenderer = \"software\"\n";
    std::ofstream(settings) << broken;
    std::ofstream(tmp.file("settings.toml.bad")) << "older";
    g_headless = 1;
    testing::internal::CaptureStderr();
    const VantrelixV4::UserSettings s = load_settings_file(settings);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(s.renderer.present);
    EXPECT_FALSE(s.parse_failed);
    EXPECT_FALSE(fs::exists(settings));
    EXPECT_EQ(vxtest::read_text(tmp.file("settings.toml.bad")), broken);  // the older .bad replaced
    // The fault's line and column and where the file went; no outside program is named.
    EXPECT_EQ(err, "Settings file ignored: settings.toml could not be read: line 1, column 1: an invalid key "
                   "appeared\n\nNone of its settings were used this run (renderer, BIOS and disc paths, "
                   "everything).\n\nThe file was moved to:\n" +
                       tmp.file("settings.toml.bad") + "\n\nFix that line, then move the file back to settings.toml.\n");
    EXPECT_EQ(err.find("launcher"), std::string::npos);

    // A folder that cannot be written: the file stays and is reported where it is.
    std::ofstream(settings) << broken;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0500), 0);
    if (::access(tmp.path().c_str(), W_OK) != 0) {  // root renames anyway
        testing::internal::CaptureStderr();
        load_settings_file(settings);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("The file could not be moved and was left at:\n" +
                                                              settings.string()),
                  std::string::npos);
        EXPECT_TRUE(fs::exists(settings));
    }
    ::chmod(tmp.path().c_str(), 0700);
    g_headless = 0;
}

// PSX_HEADLESS_FRAMES: a value that gives no frame count says so and the run has no limit; a plain
// 0 asks for none without a word.
TEST(StartupRules, HeadlessFrameLimitNamesAnUnusableValue) {
    const struct {
        const char* value;
        uint64_t limit;
        const char* report;  // empty: nothing on standard error
    } cases[] = {
        {"200", 200, ""},
        {"0", 0, ""},
        {"abc", 0, "PSX_HEADLESS_FRAMES=abc: not a positive whole number; running with no frame limit"},
        {"-1", 0, "PSX_HEADLESS_FRAMES=-1: not a positive whole number; running with no frame limit"},
        {"0x10", 0, "PSX_HEADLESS_FRAMES=0x10: not a positive whole number; running with no frame limit"},
        {"16abc", 16, "PSX_HEADLESS_FRAMES=16abc: not a whole number; 16 is used"},
    };
    for (const auto& c : cases) {
        ::setenv("PSX_HEADLESS_FRAMES", c.value, 1);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        headless_run_configure(1);
        const std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(headless_run_frame_limit(), c.limit) << c.value;
        EXPECT_EQ(err, *c.report ? std::string("vantrelix: ") + c.report + "\n" : "") << c.value;
    }
    ::unsetenv("PSX_HEADLESS_FRAMES");
    headless_run_configure(0);
}

// The start-up switches with a rule of their own name a value that rule refuses.
TEST(StartupRules, EnvironmentValuesThatCannotBeUsedAreNamed) {
    const struct {
        const char* name;
        const char* value;
        const char* report;
    } cases[] = {
        {"PSX_FRAME_INTERPOLATION_FPS", "60", "PSX_FRAME_INTERPOLATION_FPS=60: not 0 or 90 and above; ignored, the target stays 0"},
        {"PSX_VSYNC", "on", "PSX_VSYNC=on: not a whole number; 0 is used"},
        {"PSX_FRAME_INTERPOLATION_FPS", "120", ""},
    };
    for (const auto& c : cases) {
        g_frame_interpolation_fps = 0;
        const int vsync = g_video_vsync;
        ::setenv(c.name, c.value, 1);
        testing::internal::CaptureStderr();
        apply_environment_overrides();
        const std::string err = testing::internal::GetCapturedStderr();
        ::unsetenv(c.name);
        EXPECT_EQ(err, *c.report ? std::string("vantrelix: ") + c.report + "\n" : "") << c.value;
        g_video_vsync = vsync;
    }
    EXPECT_EQ(g_frame_interpolation_fps, 120);
    g_frame_interpolation_fps = 0;
}

// A guest read slot for the exit trace: the address as the value.
uint32_t address_as_value(uint32_t addr) { return addr ^ 0xA5000000u; }

TEST(ExitTrace, Shape) {
    CPUState ctx;
    board_connect();
    psx_cpu_state_init(&ctx);
    ctx.read_word = address_as_value;
    ctx.pc = 0;
    ctx.gpr[31] = 0x80010034u;
    ctx.gpr[29] = 0x801FFF02u;  // not word aligned: the window starts at (sp - 0x40) & ~3
    g_fntrace_seq = 0;
    std::string t = exit_trace_text(ctx);
    EXPECT_EQ(t.substr(0, t.find("  \"stack\"")),
              "{\n  \"final_pc\": \"0x00000000\",\n  \"final_ra\": \"0x80010034\",\n  \"final_sp\": \"0x801FFF02\",\n"
              "  \"fntrace_seq\": 0,\n  \"tail\": [\n  ],\n");
    EXPECT_NE(t.find("  \"stack\": [\n    {\"addr\":\"0x801FFEC0\",\"val\":\"0x251FFEC0\"},\n"), std::string::npos);
    EXPECT_NE(t.find("    {\"addr\":\"0x801FFF5C\",\"val\":\"0x251FFF5C\"}\n  ]\n}\n"), std::string::npos);
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 6 + 2 + 40 + 2);

    // 130 records: the last 128, oldest first, each from its ring slot; the last without a comma.
    for (uint64_t seq = 0; seq < 130; ++seq) {
        fntrace_rec& r = g_fntrace_ring[seq & (FNTRACE_RING - 1)];
        r = {};
        r.frame = uint32_t(seq);
        r.pc = 0x80000000u + uint32_t(seq);
        r.ra = 1, r.sp = 2, r.a[0] = 3, r.a[1] = 4;
    }
    g_fntrace_seq = 130;
    t = exit_trace_text(ctx);
    EXPECT_EQ(t.find("{\"seq\":1,"), std::string::npos);
    EXPECT_NE(t.find("  \"tail\": [\n    {\"seq\":2,\"frame\":2,\"target\":\"0x80000002\",\"ra\":\"0x00000001\","
                     "\"sp\":\"0x00000002\",\"a0\":\"0x00000003\",\"a1\":\"0x00000004\"},\n"),
              std::string::npos);
    EXPECT_NE(t.find("{\"seq\":129,\"frame\":129,\"target\":\"0x80000081\",\"ra\":\"0x00000001\",\"sp\":\"0x00000002\","
                     "\"a0\":\"0x00000003\",\"a1\":\"0x00000004\"}\n  ],\n"),
              std::string::npos);
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 6 + 128 + 2 + 40 + 2);
    g_fntrace_seq = 0;
}

}  // namespace
