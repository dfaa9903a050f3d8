// Decisions of the vblank tick: the hotkeys (which follow key repeat and which act only on the
// first press), the fast-forward multiplier and the thinning of presents, load acceleration's
// engage and release, the automatic movie skip's hold, and what controller rumble sends each tick.
// Then whole ticks on a fake host (the Turbo key, a counter that moves only when the pacer waits,
// a presenter that counts): how the tick combines those decisions with pacing, presenting and the
// audio step.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "core/bios_hle.h"
#include "core/host_state.h"
#include "core/psx_bios_backend.h"
#include "frontend/controller_rumble.h"
#include "frontend/frame_pacing.h"
#include "frontend/frontend_settings.h"
#include "frontend/frontend_tick.h"
#include "frontend/savestate_menu.h"
#include "frontend/tick_audio.h"
#include "frontend/tick_events.h"
#include "frontend/tick_speed.h"
#include "gpu/mdec.h"
#include "sound_input/audio_trace.h"
#include "sound_input/host_keymap.h"
#include "sound_input/host_players.h"
#include "sound_input/psx_sdl_audio.h"
#include "sound_input/spu.h"
#include "state/host_osd.h"

namespace {

void key_down(SDL_Keycode sym, SDL_Scancode scan, bool repeat) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = scan;
    e.key.repeat = repeat;
    tick_handle_event(e);
}

TEST(Hotkeys, RepeatOnlyForTheVolume) {
    host_keymap_load(nullptr);  // the built-in bindings
    host_volume_set(50);
    key_down(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, false);
    key_down(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, true);
    EXPECT_EQ(host_volume_get(), 60) << "volume follows key repeat";
    key_down(SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, true);
    EXPECT_EQ(host_volume_get(), 55);

    g_video_scanlines = 0;
    key_down(SDLK_F6, SDL_SCANCODE_F6, false);
    EXPECT_EQ(g_video_scanlines, 1);
    key_down(SDLK_F6, SDL_SCANCODE_F6, true);
    EXPECT_EQ(g_video_scanlines, 1) << "a held key does not toggle again";
    key_down(SDLK_F6, SDL_SCANCODE_F6, false);
    EXPECT_EQ(g_video_scanlines, 0);

    ASSERT_EQ(savestate_menu_open, 0);
    key_down(SDLK_F7, SDL_SCANCODE_F7, false);
    EXPECT_EQ(savestate_menu_open, 1);
    EXPECT_EQ(savestate_menu_open_key, SDLK_F7);
    EXPECT_EQ(savestate_menu_ignore_toggle_release, 1);
    key_down(SDLK_F7, SDL_SCANCODE_F7, true);
    EXPECT_EQ(savestate_menu_open, 1);
    key_down(SDLK_F7, SDL_SCANCODE_F7, false);
    EXPECT_EQ(savestate_menu_open, 0);
}

TEST(FastForward, MultiplierFromTheSwitch) {
    struct Case {
        const char* text;
        int m;
    } cases[] = {{nullptr, 4}, {"", 4},    {"3", 3},   {"2", 2},    {"16", 16}, {"max", 0},  {"MAX", 0},
                 {"0", 0},     {"17", 4},  {"1", 4},   {"Max", 4},  {"3x", 4},  {" 3", 4},   {"-3", 4},
                 {"00", 4},    {"99999999999", 4}};
    for (const Case& c : cases) EXPECT_EQ(fast_forward_multiplier_parse(c.text), c.m) << (c.text ? c.text : "(unset)");
}

TEST(FastForward, PresentsOneTickInR) {
    struct Case {
        int m;
        const char* pattern;  // P presents, - thinned out
    } cases[] = {{3, "-P-P-P-P"}, {4, "-P-P-P-P"}, {5, "---P---P"}, {0, "---P---P"}};
    for (const Case& c : cases) {
        int turbo_skip = 0;
        std::string got;
        for (int i = 0; i < 8; ++i) got += fast_forward_presents(turbo_skip, fast_forward_thinning(c.m)) ? 'P' : '-';
        EXPECT_EQ(got, c.pattern) << c.m << "x";
    }
}

TEST(LoadAcceleration, EngagesOnTheFourthLoadingTickAndReleasesLater) {
    LoadAccel s{};
    // Loading for 6 ticks, then not for 8, with 6 release frames.
    std::string got;
    for (int i = 0; i < 14; ++i) got += load_accel_step(s, true, i < 6, 6) ? 'T' : '-';
    EXPECT_EQ(got, "---TTTTTTTTT--");
    // Switched off (or re-simulating): nothing engages and the counters drop.
    s = {5, 4};
    EXPECT_FALSE(load_accel_step(s, false, true, 6));
    EXPECT_EQ(s.load_run, 0);
    EXPECT_EQ(s.release_run, 0);
    // The run counter stops counting.
    s = {0xFFFFF + 1, 0};
    load_accel_step(s, true, true, 6);
    EXPECT_EQ(s.load_run, 0xFFFFF + 1);
}

TEST(MovieSkip, HoldsWhileAMovieDecodes) {
    struct Tick {
        uint32_t decodes;
        bool xa;
    };
    auto run = [](bool no_xa, int no_xa_hold, std::initializer_list<Tick> ticks) {
        MovieSkip s{};
        std::string got;
        for (const Tick& t : ticks) got += movie_skip_step(s, t.decodes, t.xa, no_xa, no_xa_hold) ? 'S' : '-';
        return got;
    };
    // Decodes with XA: 4 ticks of hold; the skip goes on while XA plays, a hold of 1 ends it.
    EXPECT_EQ(run(false, 4, {{1, true}, {1, true}, {1, true}, {1, true}, {1, true}, {1, true}}), "SSSS--");
    EXPECT_EQ(run(false, 4, {{1, true}, {1, false}, {1, false}}), "S--");
    // Decodes without XA: skipped only with the no-XA switch, for its hold.
    EXPECT_EQ(run(false, 4, {{1, false}, {2, false}, {3, false}}), "---");
    EXPECT_EQ(run(true, 3, {{1, false}, {1, false}, {1, false}, {1, false}}), "SSS-");
    EXPECT_EQ(run(true, 0, {{1, false}, {2, false}}), "--");
    // No decodes at all: nothing.
    EXPECT_EQ(run(true, 4, {{0, true}, {0, true}}), "--");
}

TEST(Rumble, WhatEachTickSends) {
    struct Case {
        const char* what;
        PlayerRumble last;
        uint8_t small_motor, large_motor;
        bool controller;
        RumblePlan want;
    } cases[] = {
        {"small motor only", {0, 0, 1, 0}, 1, 0, true, {true, true, 0, 0xFFFF, 100}},
        {"renewed while it runs", {1, 0, 1, 0}, 1, 0, true, {false, true, 0, 0xFFFF, 100}},
        {"large motor", {0, 0, 1, 0}, 0, 128, true, {true, true, 32896, 0, 100}},
        {"both", {0, 0, 1, 0}, 1, 255, true, {true, true, 65535, 0xFFFF, 100}},
        {"just stopped", {1, 200, 1, 0}, 0, 0, true, {true, true, 0, 0, 0}},
        {"stays stopped", {0, 0, 1, 0}, 0, 0, true, {false, false, 0, 0, 0}},
        {"a fresh controller with a running motor", {1, 0, 0, 0}, 1, 0, true, {true, true, 0, 0xFFFF, 100}},
        {"no controller", {0, 0, 0, 0}, 1, 0, false, {true, false, 0, 0xFFFF, 100}},
        {"no controller, unchanged", {1, 0, 0, 0}, 1, 0, false, {false, false, 0, 0xFFFF, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RumblePlan p = rumble_plan(c.last, c.small_motor, c.large_motor, c.controller);
        EXPECT_EQ(p.changed, c.want.changed);
        EXPECT_EQ(p.send, c.want.send);
        if (!c.want.send) continue;
        EXPECT_EQ(p.low, c.want.low);
        EXPECT_EQ(p.high, c.want.high);
        EXPECT_EQ(p.ms, c.want.ms);
    }
}

// ---- whole ticks ----

// The fake host. The counter runs at 1,000,000 ticks a second and stands still but for the pacer:
// each read moves it 1 tick, each sleep by the time slept. So the time that passes over some ticks
// is the time the pacer made them wait.
struct FakeHost {
    bool turbo = false;
    int multiplier = 4;
    uint64_t now = 1;
    int presents = 0;
} g_host;

uint64_t host_counter() { return g_host.now++; }
uint64_t host_frequency() { return 1000000; }
void host_sleep(uint32_t ms) { g_host.now += uint64_t(ms) * 1000; }
const PacerClock kClock{host_counter, host_frequency, host_sleep};
const TickHost kHost{[] { return g_host.turbo; }, [] { return g_host.multiplier; }, &kClock, [] {
                         ++g_host.presents;
                         return 1;
                     }};

constexpr double kPeriodMs = 16.0;
constexpr uint64_t kPeriod = 16000;  // counter ticks

class WholeTick : public ::testing::Test {
protected:
    void SetUp() override {
        frontend_tick_set_host(&kHost);
        spu_init();
        g_headless = 0;
        g_frame_period_ms = kPeriodMs;
        g_fmv_skip_no_xa = 1;
        g_fmv_skip_no_xa_hold = 4;
        g_fmv_skip_total_table = 0;
        savestate_menu_open = 0;
        fresh();
    }
    void TearDown() override {
        fresh();
        frontend_tick_set_host(nullptr);
    }
    // A run from its start: the tick's state, the fake host and the switches the cases set.
    static void fresh() {
        g_host = FakeHost{};
        frontend_tick_reset();
        audio_trace_init();
        boot_turbo(false);
        g_auto_skip_fmv = 0;
        g_mdec_decode_count = 0;
        g_turbo_load_wall_multiplier = 0;
        g_turbo_audio_sink_enabled = 0;
    }
    // Load acceleration's turbo, here through the BIOS boot turbo (on until the game starts).
    static void boot_turbo(bool on) {
        psx_bios_image.shell_entry_phys = on ? 0x1000 : 0;
        psx_bios_hle_configure(0, on);
        ASSERT_EQ(psx_bios_hle_boot_turbo_active(), on ? 1 : 0);
    }
    static void tick() {
        TickResult r;
        sdl_vblank_present_body(&r);
    }
    // The pacer's waits over `n` ticks, in frame periods, and the ticks of them that presented.
    struct Run {
        double periods;
        int presents;
    };
    static Run run(int n, void (*each)() = [] {}) {
        const uint64_t t0 = g_host.now;
        const int p0 = g_host.presents;
        for (int i = 0; i < n; ++i) {
            each();
            tick();
        }
        return {double(g_host.now - t0) / double(kPeriod), g_host.presents - p0};
    }
};

TEST_F(WholeTick, FastForwardAndLoadAccelerationPaceAndPresent) {
    struct Case {
        const char* what;
        bool turbo_key;
        int multiplier;
        bool load;
        int wall_multiplier;
        double ticks_per_period;  // 0: no wait at all
        int present_one_in;
    } cases[] = {
        {"normal speed", false, 4, false, 0, 1, 1},
        {"fast forward 3x", true, 3, false, 0, 3, 2},
        {"fast forward 8x", true, 8, false, 0, 8, 4},
        {"fast forward max: no tick waits, the presenting one neither", true, 0, false, 0, 0, 4},
        {"load acceleration: only the presenting tick waits", false, 4, true, 0, 30, 30},
        {"load acceleration at twice the wall speed", false, 4, true, 2, 2, 30},
        {"fast forward 3x during load acceleration", true, 3, true, 0, 3, 60},
    };
    constexpr int kTicks = 120;  // a multiple of every thinning ratio
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        g_host.turbo = c.turbo_key;
        g_host.multiplier = c.multiplier;
        g_turbo_load_wall_multiplier = c.wall_multiplier;
        boot_turbo(c.load);
        run(kTicks);  // the pacer started and every thinning counter back at its start
        const Run r = run(kTicks);
        const double want = c.ticks_per_period ? kTicks / c.ticks_per_period : 0.0;
        EXPECT_NEAR(r.periods, want, 0.01) << "frame periods waited over " << kTicks << " ticks";
        EXPECT_EQ(r.presents, kTicks / c.present_one_in);
    }
}

// A movie decodes: a new MDEC decode every tick, skipped without XA audio (the switch is on).
TEST_F(WholeTick, AMovieSkipPresentsOneTickIn30AndWaitsOnlyForIt) {
    g_auto_skip_fmv = 1;
    auto decode = [] { ++g_mdec_decode_count; };
    run(60, decode);  // the pacer started
    const Run r = run(60, decode);
    EXPECT_EQ(r.presents, 2);
    EXPECT_NEAR(r.periods, 2.0, 0.01);
}

TEST_F(WholeTick, AudioIsMutedForAMovieSkipAndComesBackEightTicksAfterIt) {
    // One character per tick: the gate the tick leaves for the mid-frame pump ('.' open, 'M' muted,
    // 'S' the turbo sink), '+' where the sound came back fading in.
    std::string got;
    auto record = [&](int n, bool decoding, bool load) {
        for (int i = 0; i < n; ++i) {
            if (decoding) ++g_mdec_decode_count;
            boot_turbo(load);
            sdl_audio_fadein_left = 0;
            g_audio_unmute_resync = 0;
            tick();
            const bool back = sdl_audio_fadein_left == 1764 && g_audio_unmute_resync == 1;
            got += back ? '+' : ".MS"[host_audio_gate()];
        }
    };
    g_auto_skip_fmv = 1;
    record(3, false, false);
    record(5, true, false);    // decoding: the skip acts from the first tick
    record(14, false, false);  // three more ticks of hold, eight of hangover, then the sound
    EXPECT_EQ(got, "..." "MMMMM" "MMM" "MMMMMMMM" "+" "..");
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.mutes, 1u) << "one fade-out block for the whole skip";
    EXPECT_EQ(st.unmutes, 1u);

    // Load acceleration with the sink switch on renders without playing; leaving it fades in.
    got.clear();
    g_auto_skip_fmv = 0;
    g_turbo_audio_sink_enabled = 1;
    record(3, false, true);
    EXPECT_EQ(g_turbo_audio_sink_active, 1);
    record(2, false, false);
    EXPECT_EQ(got, "SSS+.");
    EXPECT_EQ(g_turbo_audio_sink_active, 0);
}

}  // namespace
