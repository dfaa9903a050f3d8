// Host players on SDL virtual game controllers: controllers found by GUID, two players on two
// ports, hot plug and unplug, the D-pad from the left stick in digital mode only, trigger
// thresholds, dead zone and anti-dead zone, rumble stopped on close, the input guard after
// savestate actions, keyboard binds, the mod controller policy and the controller hotkeys. The
// sampled state is read back through the SIO0 pad protocol, as the guest reads it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sio_fixture.h"
#include "sound_input/host_players.h"
#include "sound_input/psx_keybinds.h"
#include "virtual_pads.h"

namespace {

using namespace vxtest;
using Bytes = std::vector<uint8_t>;

// Drives host input from end to end: a test configures g_players, opens devices, changes the state
// of VirtualPad objects or the keyboard array, samples that state into the pads and reads it back
// with word(), sticks() or poll(). Players, dead zones, controller maps, guard deadlines and the
// mod policy are process globals, so the fixture resets host input around each test, while SDL
// itself is started once for the suite. Configuring a player opens nothing;
// refresh_player_devices() or a pumped device event does. A change on a virtual pad reaches the
// button word and stick bytes with the next sample_pad_into_sio().
constexpr uint16_t RELEASED = 0xFFFF, CROSS = 0x4000, CIRCLE = 0x2000, START = 0x0008, LEFT = 0x0080,
                   UP = 0x0010, RIGHT = 0x0020, DOWN = 0x0040, L2 = 0x0100, R2 = 0x0200;
// The second byte of a poll reply, by which the guest tells the pad modes apart. An analog pad
// follows the two button bytes with four stick bytes; a digital pad does not, and the rest of a
// nine-byte poll then reads 0xFF.
constexpr uint8_t ID_DIGITAL = 0x41, ID_ANALOG = 0x73;

// Pad words are active low: a held button is a 0 bit. pressed(CROSS | START) is ~0x4008, that is
// 0xBFF7, and pressed(0) would equal RELEASED. The cast drops the upper bits that ~ sets after
// promotion to int, without which no comparison with a 16-bit word would hold.
uint16_t pressed(uint16_t bits) { return uint16_t(~bits); }

// Adds SDL and the host players to the SIO fixture. The reset work is split by cost: SDL starts
// and stops with the suite, and the globals are reset for each test, so a test may leave players,
// maps and binds as it likes.
class HostPlayers : public SioTest {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(start_sdl_input()) << SDL_GetError(); }
    static void TearDownTestSuite() {
        // Must come before SDL_Quit, which ends the life of controller handles that the players
        // could still hold.
        reset_host_input();
        SDL_Quit();
    }
    void SetUp() override {
        SioTest::SetUp();
        reset_host_input();
        // Uses up device events still queued from an earlier test, such as the removal of its
        // virtual pads. Left in the queue, they would be handled in the middle of this test and
        // could satisfy its checks on the number of events pumped.
        pump_controller_events();
    }
    void TearDown() override {
        // Runs in the reverse order of SetUp, host input first and the SIO base after it. The test
        // body has returned by now, so its local virtual pads are already destroyed.
        reset_host_input();
        SioTest::TearDown();
    }

    // The defaults give an analog pad (mode 1) on whichever controller is free. A dead zone of 0
    // means that the player has none of its own and that controller_deadzone applies. The device
    // is opened later, by refresh() or by a device event.
    static void controller_player(int i, const std::string& device = "auto", int mode = 1, int deadzone = 0) {
        player_input_configure(g_players[i], device, mode, deadzone);
    }
    // Opens devices without the console line.
    static void refresh() {
        // GoogleTest allows one stdout capture at a time, so refresh() cannot be called inside
        // another one. Tests that check the console line call refresh_player_devices() directly.
        testing::internal::CaptureStdout();
        refresh_player_devices();
        testing::internal::GetCapturedStdout();
    }
    static uint16_t word(int pad) { return uint16_t(sio_get_pad_buttons_slot(pad)); }
    // The left stick comes first here, X then Y, whereas a poll reply carries the right stick
    // before the left. Expected values therefore cannot be copied from one form to the other.
    static Bytes sticks(int pad) {
        uint8_t s[4];
        sio_get_pad_sticks(pad, s);
        return Bytes(s, s + 4);
    }
    // The guest's poll: address, 0x42, then as many bytes as an analog pad answers.
    Bytes poll(int port) { return replies(talk(port, {0x01, 0x42, 0, 0, 0, 0, 0, 0, 0})); }
};

// Player 1 names the second device by its GUID, with blanks around it that must be trimmed, and
// player 2 takes what is left. Players are served in order, so the line for Pad B is printed
// before the one for Pad A.
TEST_F(HostPlayers, ControllersFoundByGuidAndTwoPlayersOnTwoPorts) {
    VirtualPad a(0x1111, "Pad A"), b(0x2222, "Pad B");
    ASSERT_TRUE(a.ok() && b.ok());
    // With equal GUIDs the lookup could pick either pad and the test would prove nothing about it.
    ASSERT_NE(a.guid(), b.guid());
    controller_player(0, "  " + b.guid() + " ");  // the second device, by GUID
    controller_player(1, "gamepad");
    testing::internal::CaptureStdout();
    refresh_player_devices();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "vantrelix runtime: opened controller for slot: Pad B\n"
              "vantrelix runtime: opened controller for slot: Pad A\n");
    EXPECT_EQ(g_players[0].instance_id, b.instance());
    EXPECT_EQ(g_players[1].instance_id, a.instance());
    EXPECT_EQ(std::string(g_players[1].guid), a.guid()) << "the GUID of the controller opened";
    EXPECT_TRUE(sio_get_pad_connected(0) && sio_get_pad_connected(1));

    b.button(SDL_CONTROLLER_BUTTON_A, true);
    a.button(SDL_CONTROLLER_BUTTON_B, true);
    a.axis(SDL_CONTROLLER_AXIS_RIGHTY, 32767);
    sample_pad_into_sio();
    EXPECT_EQ(poll(0), (Bytes{0xFF, ID_ANALOG, 0x5A, 0xFF, 0xBF, 0x80, 0x80, 0x80, 0x80})) << "Cross on port 1";
    // The low button byte comes first: 0xFF, 0xDF is the word 0xDFFF, Circle held. The right stick
    // pushed fully down puts 0xFF in the second of the four stick bytes, which is right Y.
    EXPECT_EQ(poll(1), (Bytes{0xFF, ID_ANALOG, 0x5A, 0xFF, 0xDF, 0x80, 0xFF, 0x80, 0x80})) << "Circle on port 2";

    // A per-controller map applies to its controller only.
    controller_maps_by_guid[b.guid()] = default_controller_map();
    // Replaces the sources of Cross in pad B's own map and leaves Circle on B as well. That is why
    // the B button later clears two bits, giving 0x9FFF, while the A button, still held, does
    // nothing on this pad.
    apply_sources_to_map(controller_maps_by_guid[b.guid()], "cross", "b");
    sample_pad_into_sio();
    EXPECT_EQ(word(0), RELEASED) << "A no longer presses Cross on pad B";
    EXPECT_EQ(word(1), pressed(CIRCLE)) << "but still does on pad A";
    b.button(SDL_CONTROLLER_BUTTON_B, true);
    sample_pad_into_sio();
    EXPECT_EQ(word(0), pressed(CROSS | CIRCLE)) << "B presses Cross and still Circle";
}

// Player 1 is served first and takes the one controller; player 2 must end with a null handle and
// instance -1 rather than a second handle to the same device. Its pad still counts as connected,
// because that follows from the player's setting and not from an open device.
TEST_F(HostPlayers, OneControllerForTwoPlayers) {
    VirtualPad a(0x1111, "Pad A");
    controller_player(0);
    controller_player(1);
    refresh();
    EXPECT_EQ(g_players[0].instance_id, a.instance());
    EXPECT_EQ(g_players[1].controller, nullptr) << "the other player's controller is not shared";
    EXPECT_EQ(g_players[1].instance_id, -1);
    a.button(SDL_CONTROLLER_BUTTON_A, true);
    sample_pad_into_sio();
    EXPECT_EQ(word(0), pressed(CROSS));
    EXPECT_EQ(word(1), RELEASED) << "connected, nothing pressed";
    EXPECT_TRUE(sio_get_pad_connected(1));
}

TEST_F(HostPlayers, HotPlugAndUnplug) {
    controller_player(0);
    refresh();
    EXPECT_EQ(g_players[0].controller, nullptr);
    EXPECT_TRUE(sio_get_pad_connected(0));

    auto first = std::make_unique<VirtualPad>(0x4444, "First");
    testing::internal::CaptureStdout();
    // The event alone must open the device, without a call to refresh(). The check is for at least
    // one event because a single attachment may queue several.
    EXPECT_GE(pump_controller_events(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "vantrelix runtime: opened controller for slot: First\n");
    first->button(SDL_CONTROLLER_BUTTON_A, true);
    sample_pad_into_sio();
    EXPECT_EQ(word(0), pressed(CROSS));

    // A device no player holds comes and goes: player 1 keeps its controller.
    {
        VirtualPad other(0x3333, "Other");
        pump_controller_events();
    }
    pump_controller_events();
    EXPECT_EQ(g_players[0].instance_id, first->instance());

    // Destroying the virtual pad detaches the device. Cross is still held at that moment, so the
    // next sample has to return to the released word instead of repeating the last one read.
    first.reset();  // unplugged with Cross held
    EXPECT_GE(pump_controller_events(), 1);
    EXPECT_EQ(g_players[0].controller, nullptr);
    EXPECT_EQ(g_players[0].instance_id, -1);
    sample_pad_into_sio();
    EXPECT_EQ(word(0), RELEASED);

    VirtualPad second(0x5555, "Second");
    refresh();  // as the device-added event would
    // Player 1 already holds the second controller here, so an added event still in the queue must
    // leave that controller open.
    pump_controller_events();
    EXPECT_EQ(g_players[0].instance_id, second.instance());
    second.button(SDL_CONTROLLER_BUTTON_START, true);
    sample_pad_into_sio();
    EXPECT_EQ(word(0), pressed(START));
}

// The player's dead zone of 10000 serves as the threshold for both the stick's D-pad and the
// trigger: 12000 presses L2 and 9000 does not. In analog mode -20000 is rescaled to -(20000 -
// 10000) * 32767 / 22767, about -14392, and (-14392 + 32768) / 256 rounds down to 71, the 0x47 in
// the table.
TEST_F(HostPlayers, DpadFromTheStickInDigitalModeOnlyAndTriggerThresholds) {
    VirtualPad pad(0x1111, "Pad");
    const struct {
        int mode;
        int left_x, trigger;  // stick X, left trigger as read
        uint16_t word;
        uint8_t id;
        Bytes sticks;
    } cases[] = {
        {2, -20000, 0, pressed(LEFT), ID_DIGITAL, {0x80, 0x80, 0x80, 0x80}},
        {2, -9000, 0, RELEASED, ID_DIGITAL, {0x80, 0x80, 0x80, 0x80}},  // inside the threshold of 10,000
        {2, 20000, 12000, pressed(RIGHT | L2), ID_DIGITAL, {0x80, 0x80, 0x80, 0x80}},
        {1, -20000, 0, RELEASED, ID_ANALOG, {0x47, 0x80, 0x80, 0x80}},  // analog: the stick, no D-pad
        {1, -20000, 12000, pressed(L2), ID_ANALOG, {0x47, 0x80, 0x80, 0x80}},
        {1, 0, 9000, RELEASED, ID_ANALOG, {0x80, 0x80, 0x80, 0x80}},   // trigger below the threshold
    };
    for (const auto& c : cases) {
        controller_player(0, "auto", c.mode, 10000);
        refresh();
        pad.axis(SDL_CONTROLLER_AXIS_LEFTX, c.left_x);
        pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, c.trigger);
        sample_pad_into_sio();
        const Bytes reply = poll(0);
        const std::string what = "mode " + std::to_string(c.mode) + " x " + std::to_string(c.left_x) + " trigger " +
                                 std::to_string(c.trigger);
        EXPECT_EQ(word(0), c.word) << what;
        EXPECT_EQ(sticks(0), c.sticks) << what;
        // Fatal, because the lines below index up to reply[4].
        ASSERT_GE(reply.size(), 5u);
        EXPECT_EQ(reply[1], c.id) << what;
        // The shift binds tighter than the |, so this joins the low and the high button byte. With
        // Left held the bytes are 0x7F and 0xFF, which make 0xFF7F.
        EXPECT_EQ(reply[3] | reply[4] << 8, c.word) << what;
    }
    // The right trigger of a digital pad, with the player's own threshold unset: controller_deadzone.
    controller_player(0, "auto", 2, 0);
    // The trigger value of 25000 stays below this threshold, so the R2 bit remains set, meaning
    // released. Lowering the threshold to 20000 with the trigger unmoved clears the bit at the
    // next sample.
    controller_deadzone = 30000;
    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 25000);
    sample_pad_into_sio();
    EXPECT_EQ(word(0) & R2, R2);
    controller_deadzone = 20000;
    sample_pad_into_sio();
    EXPECT_EQ(word(0) & R2, 0);
}

TEST_F(HostPlayers, DeadZoneAndAntiDeadZone) {
    VirtualPad pad(0x1111, "Pad");
    controller_player(0, "auto", 1, 0);
    refresh();
    // A player dead zone of 0 falls back to the shared one; otherwise the player's own is used, so
    // 10000 stays centred under 12000 although it is past 3277. The byte 151 comes from 8001: one
    // step past the dead zone yields about 6001, the anti-dead zone plus one, and (6001 + 32768) /
    // 256 rounds down to 151.
    const struct {
        int player_dz, shared_dz, anti;
        int x, y;
        Bytes sticks;
    } cases[] = {
        {0, 8000, 0, 8000, 0, {0x80, 0x80, 0x80, 0x80}},      // the shared dead zone
        {0, 8000, 0, 32767, 0, {0xFF, 0x80, 0x80, 0x80}},
        {0, 8000, 6000, 8001, 0, {151, 0x80, 0x80, 0x80}},    // just past it: the anti-dead zone
        {12000, 3277, 0, 10000, 0, {0x80, 0x80, 0x80, 0x80}},  // the player's own dead zone wins
        {12000, 3277, 0, 0, 32767, {0x80, 0xFF, 0x80, 0x80}},
    };
    for (const auto& c : cases) {
        g_players[0].deadzone = c.player_dz;
        controller_deadzone = c.shared_dz;
        controller_anti_deadzone = c.anti;
        pad.axis(SDL_CONTROLLER_AXIS_LEFTX, c.x);
        pad.axis(SDL_CONTROLLER_AXIS_LEFTY, c.y);
        sample_pad_into_sio();
        EXPECT_EQ(sticks(0), c.sticks) << c.player_dz << " " << c.shared_dz << " " << c.anti << " " << c.x;
    }

    // A remapped stick direction makes the stick digital.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    // Replaces the axis source of this one direction by a button. A held button has no travel to
    // scale, so the paddle sends the stick straight to 0x00, and the stick byte rests at 0x80
    // until then.
    apply_sources_to_map(controller_map, "ls_left", "paddle1");
    sample_pad_into_sio();
    EXPECT_EQ(sticks(0), (Bytes{0x80, 0x80, 0x80, 0x80}));
    pad.button(SDL_CONTROLLER_BUTTON_PADDLE1, true);
    sample_pad_into_sio();
    EXPECT_EQ(sticks(0), (Bytes{0x00, 0x80, 0x80, 0x80}));
    EXPECT_EQ(word(0), RELEASED) << "ls_left presses no button";
}

TEST_F(HostPlayers, RumbleStoppedOnClose) {
    VirtualPad pad(0x1111, "Pad");
    controller_player(0);
    refresh();
    ASSERT_NE(g_players[0].controller, nullptr);
    // Runs for 60000 ms, far longer than the test, so the zero report expected below has to come
    // from close_player() and not from the effect running out.
    ASSERT_EQ(SDL_GameControllerRumble(g_players[0].controller, 0x4000, 0xFFFF, 60000), 0);
    g_players[0].rumble = {1, 0x40, 1, 0};  // what the frontend's rumble update recorded
    ASSERT_EQ(pad.rumbles.size(), 1u);
    close_player(g_players[0]);
    // At least one more report must have arrived, and the last one must be zero on both motors.
    // How many stop reports are sent is left open.
    ASSERT_GE(pad.rumbles.size(), 2u);
    EXPECT_EQ(pad.rumbles.back(), (std::pair<uint16_t, uint16_t>{0, 0}));
    EXPECT_EQ(g_players[0].controller, nullptr);
    EXPECT_EQ(g_players[0].instance_id, -1);
    EXPECT_EQ(g_players[0].rumble.small_motor | g_players[0].rumble.large_motor | g_players[0].rumble.valid, 0);

    // A player moved to the keyboard loses its controller at the next refresh.
    refresh();
    // The earlier close did not change the player's setting, so refresh() opens the same device
    // again. It is the change to the keyboard that makes the following refresh close it.
    ASSERT_NE(g_players[0].controller, nullptr);
    player_input_configure(g_players[0], "Keyboard", 1, 0);
    refresh();
    EXPECT_EQ(g_players[0].controller, nullptr);
    EXPECT_EQ(sio_get_pad_analog(0), 0) << "a keyboard pad is digital";
}

// Uses one keyboard player and one controller player to show that the guard holds back both pads.
// It has two deadlines: until the first, input is blocked whatever is held; between the two, it is
// blocked while something is held; after the second, it flows. A cleared guard shows as
// g_savestate_input_guard_max_until being 0.
TEST_F(HostPlayers, InputGuardAfterSavestateActions) {
    VirtualPad pad(0x1111, "Pad");
    player_input_configure(g_players[0], "keyboard", 1, 0);
    controller_player(1, "auto", 2);
    refresh();
    const uint32_t now = SDL_GetTicks();
    // A million milliseconds ahead, over sixteen minutes, so this deadline cannot pass while the
    // cases run.
    const uint32_t far = now + 1000000;
    enum Held { nothing, space, bind, button };
    const struct {
        uint32_t min, max;
        Held held;
        bool suppressed, cleared;
    } cases[] = {
        {far, far, bind, true, false},            // before the first deadline: nothing reaches the pads
        {now, far, space, true, false},           // then: held back while Space is still down,
        {now, far, bind, true, false},            //   or a bind of player 1,
        {now, far, button, true, false},          //   or a controller button
        {now, far, nothing, false, true},         //   and let go once nothing is held
        {now > 0 ? now - 1 : 0, now, bind, false, true},  // the last deadline passed: input flows
    };
    for (const auto& c : cases) {
        g_savestate_input_guard_min_until = c.min;
        g_savestate_input_guard_max_until = c.max;
        // The keyboard array keeps its state between cases, so a key held by the previous case has
        // to be let go first.
        release_keyboard();
        keyboard()[SDL_SCANCODE_SPACE] = c.held == space;
        keyboard()[SDL_SCANCODE_X] = c.held == bind;
        pad.button(SDL_CONTROLLER_BUTTON_Y, c.held == button);
        sample_pad_into_sio();
        // The X key is Cross in the default binds of both players, so the same expected word
        // serves for pad 2 unless its controller button is the thing held.
        const uint16_t want0 = c.held == bind && !c.suppressed ? pressed(CROSS) : RELEASED;
        EXPECT_EQ(word(0), want0) << c.held << " " << c.suppressed;
        EXPECT_EQ(word(1), c.held == button && !c.suppressed ? pressed(0x1000) : want0) << c.held;
        EXPECT_EQ(g_savestate_input_guard_max_until == 0, c.cleared) << c.held;
    }
}

TEST_F(HostPlayers, KeyboardBindsDriveThePad) {
    player_input_configure(g_players[0], "keyboard", 1, 0);  // configured analog, still digital
    controller_player(1, "auto", 2);
    refresh();
    // The bind functions count players from 1, while g_players and the pad helpers count from 0.
    // Index 4 is the cross entry of the bind table.
    psx_keybinds_set_button(2, 4, SDL_SCANCODE_K);  // player 2's Cross on K
    keyboard()[SDL_SCANCODE_X] = 1;
    keyboard()[SDL_SCANCODE_RETURN] = 1;
    keyboard()[SDL_SCANCODE_K] = 1;
    sample_pad_into_sio();
    // 0xF7 and 0xBF are Start and Cross held. The four bytes after them are 0xFF because a digital
    // pad ends its reply with the buttons.
    EXPECT_EQ(poll(0), (Bytes{0xFF, ID_DIGITAL, 0x5A, 0xF7, 0xBF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(word(1), pressed(CROSS | START)) << "a controller player's keyboard binds count too";
    EXPECT_EQ(sticks(0), (Bytes{0x80, 0x80, 0x80, 0x80}));
    EXPECT_EQ(netplay_sdl_start_held(0), 1);
    EXPECT_EQ(netplay_sdl_start_held(1), 0) << "no controller open";

    // One pad only: player 2 keeps its last state.
    g_offline_pad_count = 1;
    release_keyboard();
    // Player 2's keys are released as well, so its unchanged word shows that its pad was skipped
    // and not sampled again.
    sample_pad_into_sio();
    EXPECT_EQ(word(0), RELEASED);
    EXPECT_EQ(word(1), pressed(CROSS | START));
}

uint32_t g_policy_answer = 1;
std::vector<PadPolicyQuery> g_queries;
// Stores a copy of the query, since the pointer belongs to the caller and is not relied on after
// the call. The answer is read from a global because the callback takes no context argument.
uint32_t record_policy(const PadPolicyQuery* q) {
    g_queries.push_back(*q);
    return g_policy_answer;
}

// The three refused calls each have one bad argument: a player index of 2, a null callback and an
// initial mode of 3. Each returns 0 and prints one line. The accepted call turns the capability
// argument 7 into 1.
TEST_F(HostPlayers, ModControllerPolicy) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(2, record_policy, 1, 1), 0);
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, nullptr, 1, 1), 0);
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, record_policy, 3, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vantrelix: mod rejected controller-presentation policy (player 2, initial mode 1)\n"
              "vantrelix: mod rejected controller-presentation policy (player 0, initial mode 1)\n"
              "vantrelix: mod rejected controller-presentation policy (player 0, initial mode 3)\n");
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, record_policy, 2, 7), 1);
    EXPECT_EQ(g_mod_controller_policy[0].config_capable, 1);

    VirtualPad pad(0x1111, "Pad");
    controller_player(0, "auto", 1, 5000);
    refresh();
    EXPECT_EQ(sio_get_pad_analog(0), 0) << "the policy's initial mode";

    // 6000 with a dead zone of 5000 becomes 1000 * 32767 / 27767, about 1180, and (1180 + 32768) /
    // 256 rounds down to the 132 expected in the query.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 6000);  // beyond the player's dead zone
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    keyboard()[SDL_SCANCODE_UP] = 1;            // a D-pad bind of player 1
    g_queries.clear();
    g_policy_answer = 1;
    sample_pad_into_sio();
    ASSERT_EQ(g_queries.size(), 1u) << "asked for the sampled players only";
    // This reference points into a vector that the next sample appends to, which may move its
    // elements. Read it before that sample; the later checks use g_queries.back() instead.
    const PadPolicyQuery& q = g_queries[0];
    EXPECT_EQ(q.size, 48u);
    EXPECT_EQ(q.player_number, 1u);
    EXPECT_EQ(q.player_index, 0u);
    EXPECT_EQ(q.current_mode, 1u);
    EXPECT_EQ(q.current_mode_again, 1u);
    EXPECT_EQ(q.stick_active, 1u);
    // Set by the Up key alone, so the activity flag takes in the keyboard, although the buttons
    // word in the same query does not.
    EXPECT_EQ(q.dpad_active, 1u);
    EXPECT_EQ(q.buttons, pressed(CROSS)) << "the controller's word before the keyboard is merged";
    EXPECT_EQ(std::vector<uint32_t>(q.sticks, q.sticks + 4), (std::vector<uint32_t>{132, 0x80, 0x80, 0x80}));
    EXPECT_EQ(poll(0)[1], ID_ANALOG) << "the policy chose analog";
    EXPECT_EQ(word(0), pressed(CROSS | UP));

    testing::internal::CaptureStderr();
    g_policy_answer = 5;
    sample_pad_into_sio();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vantrelix: mod controller policy returned invalid mode 5 (player 1)\n");
    EXPECT_EQ(poll(0)[1], ID_ANALOG) << "the configured mode stays";

    // A forced word: D-pad bits become the left stick in analog mode.
    g_policy_answer = 1;
    apply_input_override_to_sio(pressed(RIGHT | UP | START));
    // The A button and the Up key are still held from before, yet Cross is absent: the forced word
    // replaces sampled input and is not merged with it.
    EXPECT_EQ(word(0), pressed(RIGHT | UP | START));
    EXPECT_EQ(sticks(0), (Bytes{0xFF, 0x00, 0x80, 0x80}));
    EXPECT_EQ(g_queries.back().dpad_active, 1u);
    // The stick is still pushed to 6000, but a forced word brings no stick activity of its own.
    EXPECT_EQ(g_queries.back().stick_active, 0u);
    g_policy_answer = 2;
    apply_input_override_to_sio(pressed(LEFT | DOWN));
    EXPECT_EQ(sticks(0), (Bytes{0x80, 0x80, 0x80, 0x80}));
    EXPECT_EQ(poll(0)[1], ID_DIGITAL);
}

TEST_F(HostPlayers, ForcedWordForAKeyboardPlayer) {
    player_input_configure(g_players[0], "keyboard", 1, 0);
    refresh();
    apply_input_override_to_sio(pressed(LEFT));
    EXPECT_EQ(word(0), pressed(LEFT));
    EXPECT_EQ(sticks(0), (Bytes{0x80, 0x80, 0x80, 0x80}));
    EXPECT_EQ(poll(0)[1], ID_DIGITAL);
}

// Codes from 1000 up hold a button mask: 1272 is 1000 + (1 << 4) + (1 << 8), and every button in
// the mask must be down. Small codes are a button number plus one, and codes from 100 are 100 + 2
// * axis, plus one for the positive side, so 106 is axis 3 negative. These two kinds also need
// Back held.
TEST_F(HostPlayers, ControllerHotkeyBindings) {
    VirtualPad pad(0x1111, "Pad");
    EXPECT_EQ(hotkey_pad_binding_down(1005), 0) << "no controller";
    controller_player(0);
    refresh();
    enum {
        BACK = SDL_CONTROLLER_BUTTON_BACK,
        RSTICK = SDL_CONTROLLER_BUTTON_RIGHTSTICK,
        RSHOULDER = SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    };
    const struct {
        std::vector<int> buttons;
        int axis, value;
        int code, down;
    } cases[] = {
        {{BACK, RSTICK}, -1, 0, 1272, 1},     // the rewind default: Back + right stick click
        {{RSTICK}, -1, 0, 1272, 0},
        {{BACK, RSHOULDER}, -1, 0, 2040, 1},  // the save-state menu default
        {{BACK}, -1, 0, 1000, 0},
        {{}, -1, 0, 0, 0},
        {{BACK, SDL_CONTROLLER_BUTTON_A}, -1, 0, 1, 1},  // button code - 1, with Back
        {{SDL_CONTROLLER_BUTTON_A}, -1, 0, 1, 0},
        {{BACK, SDL_CONTROLLER_BUTTON_PADDLE4}, -1, 0, 20, 1},
        {{BACK}, SDL_CONTROLLER_AXIS_LEFTX, 20000, 101, 1},   // odd: axis 0 positive
        {{BACK}, SDL_CONTROLLER_AXIS_LEFTX, 20000, 100, 0},
        {{BACK}, SDL_CONTROLLER_AXIS_RIGHTY, -20000, 106, 1},  // even: axis 3 negative
        {{BACK}, SDL_CONTROLLER_AXIS_RIGHTY, -15000, 106, 0},  // not beyond 16,000
        {{BACK}, -1, 0, 50, 0},
    };
    for (const auto& c : cases) {
        // The same virtual pad serves all cases, so buttons and axes of the previous one must be
        // let go.
        pad.release_all();
        for (int b : c.buttons) pad.button(SDL_GameControllerButton(b), true);
        if (c.axis >= 0) pad.axis(SDL_GameControllerAxis(c.axis), c.value);
        EXPECT_EQ(hotkey_pad_binding_down(c.code), c.down) << c.code;
    }
}

// Keywords are matched without regard to case or surrounding blanks, and other text is taken as a
// GUID with its case kept. The last case is cut to 39 characters, the most the GUID field returns
// as a terminated string.
TEST_F(HostPlayers, DeviceSettingsText) {
    const struct {
        const char* text;
        int kind;
        const char* guid;
    } cases[] = {
        {"", k_player_none, ""},
        {" NONE ", k_player_none, ""},
        {"Keyboard", k_player_keyboard, ""},
        {"auto", k_player_controller, ""},
        {"GamePad", k_player_controller, ""},
        {"controller", k_player_controller, ""},
        {" 03000000AbCd ", k_player_controller, "03000000AbCd"},
        {"0123456789012345678901234567890123456789xyz", k_player_controller, "012345678901234567890123456789012345678"},
    };
    for (const auto& c : cases) {
        PlayerInput p{};
        player_input_configure(p, c.text, 2, 1234);
        EXPECT_EQ(p.kind, c.kind) << c.text;
        EXPECT_STREQ(p.guid, c.guid) << c.text;
        EXPECT_EQ(p.mode, 2);
        EXPECT_EQ(p.deadzone, 1234);
    }
}

}  // namespace
