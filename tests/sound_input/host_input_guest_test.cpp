// From a virtual game controller to the guest: two players on SDL virtual controllers are
// sampled into the pads, then a guest program of our own, run in the interpreter, polls both
// pads through the SIO0 registers and sees the buttons and sticks the controllers hold.
#include <gtest/gtest.h>

#include <vector>

#include "sio_guest_run.h"
#include "sound_input/host_players.h"
#include "virtual_pads.h"

namespace {

using Words = std::vector<uint32_t>;

TEST(HostInputGuest, GuestSeesWhatTheControllersPress) {
    ASSERT_TRUE(vxtest::start_sdl_input()) << SDL_GetError();
    vxtest::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    sio_guest_out out{};
    {
        vxtest::GuestMachine m;
        const memcard_slot_config no_cards[2] = {{nullptr, 0}, {nullptr, 0}};
        vxtest::reset_for_sio_guest(m, dir.path(), no_cards);
        psx_advance_cycles(0);

        vxtest::reset_host_input();
        vxtest::VirtualPad one(0x1111, "One"), two(0x2222, "Two");
        ASSERT_TRUE(one.ok() && two.ok());
        player_input_configure(g_players[0], one.guid(), 2, 0);  // digital
        player_input_configure(g_players[1], two.guid(), 1, 0);  // analog
        testing::internal::CaptureStdout();
        refresh_player_devices();
        testing::internal::GetCapturedStdout();
        one.button(SDL_CONTROLLER_BUTTON_A, true);
        one.button(SDL_CONTROLLER_BUTTON_START, true);
        one.axis(SDL_CONTROLLER_AXIS_LEFTX, -30000);  // the D-pad in digital mode
        two.button(SDL_CONTROLLER_BUTTON_B, true);
        two.axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
        two.axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
        sample_pad_into_sio();

        ASSERT_TRUE(vxtest::run_sio_guest(m, out));
        vxtest::reset_host_input();
    }
    SDL_Quit();

    ASSERT_EQ(out.done, 0x600DF00Du);
    // Cross, Start and Left held: 0xBF77, low byte first.
    EXPECT_EQ(Words(out.poll_reply[0], out.poll_reply[0] + 5), (Words{0xFF, 0x41, 0x5A, 0x77, 0xBF}));
    EXPECT_EQ(out.poll_count[0], 5u);
    // Circle held, right stick right, left stick up; sticks come right X, right Y, left X, left Y.
    EXPECT_EQ(Words(out.poll_reply[1], out.poll_reply[1] + 9),
              (Words{0xFF, 0x73, 0x5A, 0xFF, 0xDF, 0xFF, 0x80, 0x80, 0x00}));
    EXPECT_EQ(out.poll_count[1], 9u);
}

}  // namespace
