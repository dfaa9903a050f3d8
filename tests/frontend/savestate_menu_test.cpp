// Input handling of the modal save-state menu: keys, the key that opened it, controller edges and
// the held-direction repeat; and the freeze watchdog's pause while the menu's loop runs.
#include <gtest/gtest.h>

#include <SDL.h>

#include <vector>

#include "diagnostics/freeze_heartbeat.h"
#include "frontend/savestate_menu.h"
#include "sound_input/host_keymap.h"
#include "state/host_osd.h"
#include "state/savestate.h"
#include "test_util.h"

namespace {

// Drives the modal save-state menu with made-up key events and controller samples, then checks the
// global open flag and slot number the menu works on. The fixture opens the menu before each of
// its tests, so a body starts at slot 0 with F7 counted as still held. Polls take their time as an
// argument, so repeat timing is tested without sleeping. The last two tests need no fixture: they
// check how the rewind browser decodes held input, and that its loop returns.
SDL_KeyboardEvent key(SDL_Keycode k, uint16_t mod = 0, uint8_t repeat = 0) {
    SDL_KeyboardEvent e{};
    e.type = SDL_KEYDOWN;
    e.repeat = repeat;
    e.keysym.sym = k;
    e.keysym.mod = mod;
    return e;
}

class SavestateMenu : public ::testing::Test {
protected:
    void SetUp() override {
        host_keymap_load(nullptr);  // the built-in keys: F7 opens and closes the menu
        savestate_reset_for_tests();
        savestate_configure(dir_.path().c_str(), 1, 0x80010000u, "", 0);
        // These globals outlive a test, and the F7 call below is a toggle: a menu left open
        // earlier would be closed by it.
        savestate_menu_open = 0;
        savestate_menu_slot = 0;
        vx::savestate_menu_toggle_from_key(SDLK_F7);
        vx::savestate_menu_poll_nav({}, false, 0);  // settle the controller state
    }
    // Each slot reading also checks that the menu asks to be presented exactly while it is open.
    static int shown() {
        EXPECT_EQ(psx_savestate_menu_needs_present(), savestate_menu_open);
        return savestate_menu_slot;
    }
    vxtest::ScratchDir dir_;
};

TEST_F(SavestateMenu, KeysSelectAndWrap) {
    // Row order matters, as the arrows move from the slot the previous row left: Equals picks 11,
    // Right wraps to 0, Left wraps back to 11.
    const std::pair<SDL_Keycode, int> table[] = {
        {SDLK_1, 0}, {SDLK_9, 8}, {SDLK_0, 9}, {SDLK_MINUS, 10}, {SDLK_EQUALS, 11},
        {SDLK_RIGHT, 0}, {SDLK_LEFT, 11}, {SDLK_UP, 10}, {SDLK_DOWN, 11}, {SDLK_a, 11},
    };
    for (const auto& [k, slot] : table) {
        vx::savestate_menu_handle_key_down(key(k));
        EXPECT_EQ(shown(), slot) << SDL_GetKeyName(k);
        EXPECT_EQ(savestate_menu_open, 1);
    }
    // Were this repeat accepted, Right would wrap 11 to 0.
    vx::savestate_menu_handle_key_down(key(SDLK_RIGHT, 0, 1));
    EXPECT_EQ(shown(), 11) << "key repeat is ignored";
}

TEST_F(SavestateMenu, OpeningKeyIsIgnoredUntilReleased) {
    vx::savestate_menu_handle_key_down(key(SDLK_F7));
    EXPECT_EQ(savestate_menu_open, 1) << "the held opening key does not close the menu";
    // key() builds key-down events, so the type is changed to make the release that lets F7 close
    // the menu.
    SDL_KeyboardEvent up = key(SDLK_F7);
    up.type = SDL_KEYUP;
    vx::savestate_menu_handle_key_up(up);
    vx::savestate_menu_handle_key_down(key(SDLK_F7));
    EXPECT_EQ(savestate_menu_open, 0);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
    vx::savestate_menu_toggle_from_key(SDLK_F7);
    vx::savestate_menu_handle_key_down(key(SDLK_ESCAPE));
    EXPECT_EQ(savestate_menu_open, 0);
}

TEST_F(SavestateMenu, ReturnLoadsShiftReturnSaves) {
    // Key 3 selects slot 2, the number expected in the status text below.
    vx::savestate_menu_handle_key_down(key(SDLK_3));
    vx::savestate_menu_handle_key_down(key(SDLK_RETURN));
    EXPECT_EQ(savestate_pending(), 0) << "an empty slot loads nothing";
    EXPECT_EQ(savestate_menu_open, 1);
    vx::savestate_menu_handle_key_down(key(SDLK_RETURN, KMOD_LSHIFT));
    EXPECT_EQ(savestate_pending(), 1);
    EXPECT_EQ(savestate_menu_open, 0) << "an accepted save closes the menu";
    char status[160];
    savestate_status_json(status, sizeof status);
    EXPECT_NE(std::string(status).find("\"last_op\":\"save\",\"last_slot\":2"), std::string::npos) << status;
}

TEST_F(SavestateMenu, HeldDirectionRepeatsEvery160ms) {
    vx::savestate_menu_handle_key_down(key(SDLK_EQUALS));  // slot 11
    vx::SavestateMenuPad right{};
    right.next = true;
    vx::savestate_menu_poll_nav(right, false, 1000);
    EXPECT_EQ(shown(), 0) << "a step at once, wrapping from 11";
    vx::savestate_menu_poll_nav(right, false, 1159);
    EXPECT_EQ(shown(), 0);
    vx::savestate_menu_poll_nav(right, false, 1160);
    EXPECT_EQ(shown(), 1);
    // The neutral sample ends the hold. Without it, 1180 would be only 20 ms after the step at
    // 1160, too early for a repeat.
    vx::savestate_menu_poll_nav({}, false, 1170);
    vx::savestate_menu_poll_nav(right, false, 1180);
    EXPECT_EQ(shown(), 2) << "a new press steps at once";
}

TEST_F(SavestateMenu, ControllerToggleNeedsARelease) {
    // The fixture opened the menu by key; closing it first lets the controller be the opener.
    vx::savestate_menu_toggle_from_key(SDLK_F7);  // close
    vx::savestate_menu_toggle_from_pad();
    vx::savestate_menu_poll_nav({}, true, 0);
    EXPECT_EQ(savestate_menu_open, 1) << "the binding that opened the menu is still held";
    vx::savestate_menu_poll_nav({}, false, 10);
    vx::savestate_menu_poll_nav({}, true, 20);
    EXPECT_EQ(savestate_menu_open, 0);
    vx::savestate_menu_toggle_from_pad();
    vx::SavestateMenuPad b{};
    b.cancel = true;
    vx::savestate_menu_poll_nav(b, false, 30);
    EXPECT_EQ(savestate_menu_open, 0) << "B closes";
}

// While the loop runs the guest stands still on purpose: the freeze watchdog is told so for as
// long as the menu is open, and no longer.
TEST_F(SavestateMenu, TheLoopPausesTheFreezeWatchdog) {
    // Static, so the hook can reach it without a capture; cleared below because it survives a
    // repeated run of the test.
    static std::vector<int> paused;
    paused.clear();
    vx::savestate_menu_set_hooks({nullptr, nullptr, [] {
                                      paused.push_back(freeze_heartbeat_paused());
                                      // The third pass sends Escape from inside the loop, which
                                      // ends it and gives exactly three samples.
                                      if (paused.size() == 3) vx::savestate_menu_handle_key_down(key(SDLK_ESCAPE));
                                  }});
    EXPECT_EQ(freeze_heartbeat_paused(), 0);
    vx::savestate_menu_loop();
    vx::savestate_menu_set_hooks({});
    EXPECT_EQ(paused, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(freeze_heartbeat_paused(), 0) << "the pause outlived the menu";
}

}  // namespace

namespace {

// The pad word is active low: 0xFFFF means nothing held, and clearing bit 7 (0xFF7F) presses one
// button. Keys and pad merge into one set of flags.
TEST(RewindLoop, HeldFlagsFromKeysAndPadWord) {
    uint8_t keys[SDL_NUM_SCANCODES] = {};
    vx::RewindNav n = vx::rewind_nav_held(keys, 0xFFFF, nullptr);
    EXPECT_FALSE(n.left || n.right || n.confirm || n.cancel) << "nothing held";
    keys[SDL_SCANCODE_Z] = 1;
    keys[SDL_SCANCODE_BACKSPACE] = 1;
    n = vx::rewind_nav_held(keys, 0xFFFF & ~(1u << 7), nullptr);
    EXPECT_TRUE(n.left && n.confirm && n.cancel);
    EXPECT_FALSE(n.right);
    // With both keys up again, the flags below can come only from the pad word.
    keys[SDL_SCANCODE_Z] = keys[SDL_SCANCODE_BACKSPACE] = 0;
    for (const uint32_t bit : {0u, 2u, 13u}) EXPECT_TRUE(vx::rewind_nav_held(keys, 0xFFFF & ~(1u << bit), nullptr).cancel);
    EXPECT_TRUE(vx::rewind_nav_held(keys, 0xFFFF & ~(1u << 5), nullptr).right);
    EXPECT_TRUE(vx::rewind_nav_held(keys, 0xFFFF & ~(1u << 14), nullptr).confirm);
}

TEST(RewindLoop, NeverOpensHere) {
    vx::rewind_loop();  // returns at once: the browser is never open in this build
    SUCCEED();
}

}  // namespace
