// Decisions of the vblank tick: the hotkeys (which follow key repeat and which act only on the
// first press), the fast-forward multiplier and the thinning of presents, load acceleration's
// engage and release, the automatic movie skip's hold, and what controller rumble sends each tick.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "frontend/controller_rumble.h"
#include "frontend/frontend_settings.h"
#include "frontend/savestate_menu.h"
#include "frontend/tick_events.h"
#include "frontend/tick_speed.h"
#include "sound_input/host_keymap.h"
#include "sound_input/host_players.h"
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

}  // namespace
