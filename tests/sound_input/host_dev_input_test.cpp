// Developer input (PSX_DEV_INPUT, read once per process): every connected controller also drives
// player 1, even a player 1 without a device of its own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sound_input/host_players.h"
#include "sound_input/sio.h"
#include "virtual_pads.h"

namespace {

TEST(DevInput, EveryControllerDrivesPlayerOne) {
    setenv("PSX_DEV_INPUT", " On ", 1);
    ASSERT_TRUE(vxtest::start_sdl_input()) << SDL_GetError();
    EXPECT_TRUE(dev_any_input_enabled());
    sio_init();
    vxtest::reset_host_input();
    {
        vxtest::VirtualPad a(0x1111, "A"), b(0x2222, "B");
        controller_deadzone = 3277;
        a.button(SDL_CONTROLLER_BUTTON_A, true);
        b.button(SDL_CONTROLLER_BUTTON_Y, true);
        b.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
        sample_pad_into_sio();
        EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xAFFF) << "Cross from one, Triangle from the other";
        uint8_t s[4];
        sio_get_pad_sticks(0, s);
        EXPECT_EQ(std::vector<uint8_t>(s, s + 4), (std::vector<uint8_t>{0xFF, 0x80, 0x80, 0x80}));
        EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF) << "player 2 without a device is not sampled";

        // In digital mode the sticks stay centred and the stick presses the D-pad.
        g_players[0].mode = 2;
        sample_pad_into_sio();
        EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xAFDF);
        sio_get_pad_sticks(0, s);
        EXPECT_EQ(std::vector<uint8_t>(s, s + 4), (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x80}));
        vxtest::reset_host_input();
    }
    SDL_Quit();
}

}  // namespace
