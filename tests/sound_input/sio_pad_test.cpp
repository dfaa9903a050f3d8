// Controller pads through the SIO0 port: every command in each mode (digital, analog,
// configuration, legacy configuration, a pad without configuration commands), mode changes and
// the lock, host mode requests, the rumble map and motors, and the host-side accessors.
#include <gtest/gtest.h>

#include <cstdio>

#include "sio_fixture.h"

namespace {

using namespace vxtest;
using Bytes = std::vector<uint8_t>;

// The two halves differ, so a reply with the bytes swapped fails: 0xA5F0 must appear as 0xF0, then
// 0xA5.
constexpr uint16_t BUTTONS = 0xA5F0;  // low byte first on the wire
// Four distinct values, so exchanged axes show up in a reply. The setters take the left stick
// first, while the pad sends RX, RY, LX, LY.
constexpr uint8_t LX = 0x10, LY = 0x20, RX = 0x30, RY = 0x40;

// Starts each test with a pad on slot 0 that has known buttons and sticks. No mode is set here,
// and the tests that set none find the pad in digital mode.
class SioPad : public SioTest {
protected:
    void SetUp() override {
        SioTest::SetUp();
        sio_set_legacy_cfg(0);
        sio_set_pad_connected(0, 1);
        sio_set_pad_state_slot(0, BUTTONS);
        sio_set_pad_sticks(0, LX, LY, RX, RY);
    }
    void TearDown() override {
        // Clears the flag again because LegacyConfiguration leaves it at 1.
        sio_set_legacy_cfg(0);
        SioTest::TearDown();
    }

    // Address byte, command byte, then `params`; checks the replies and that every byte but the
    // last was acknowledged. An empty `reply` means the pad refuses the command.
    void expect_command(const char* mode, uint8_t cmd, const Bytes& params, const Bytes& reply, int port = 0) {
        Bytes sent = {0x01, cmd};
        sent.insert(sent.end(), params.begin(), params.end());
        const std::vector<Xfer> got = talk(port, sent);
        char what[64];
        std::snprintf(what, sizeof what, "%s, command 0x%02X", mode, cmd);
        // Only the exchange of the command byte is compared: a refusing pad gives 0xFF and no
        // acknowledge there, so whatever follows has no bearing on the result.
        if (reply.empty()) {
            EXPECT_EQ(got[1], (Xfer{0xFF, false})) << what << ": refused";
            return;
        }
        // The address byte is answered with 0xFF before the pad's own reply starts. The lengths
        // must therefore match: a 4-byte reply needs 3 parameters (2 + 3 sent, 1 + 4 expected),
        // and an 8-byte reply needs 7.
        Bytes want = {0xFF};
        want.insert(want.end(), reply.begin(), reply.end());
        EXPECT_EQ(replies(got), want) << what;
        EXPECT_EQ(acks(got), all_but_last(want.size())) << what;
    }

    // The entering command is still answered in the old mode, like a poll, so the caller passes
    // the ID the pad has before it; 0xF3 appears from the next command on. The expected bytes are
    // the fixture's buttons and sticks, so this suits slot 0 with those values in place.
    void enter_config(uint8_t id_before, bool analog) {
        Bytes reply = {id_before, 0x5A, 0xF0, 0xA5};
        Bytes params = {0x00, 0x01, 0x00};
        // An analog pad answers with four more stick bytes, and each needs one more parameter byte
        // to clock it out.
        if (analog) reply.insert(reply.end(), {RX, RY, LX, LY}), params.insert(params.end(), 4, 0x00);
        expect_command("entering configuration", 0x43, params, reply);
    }
};

const Bytes CFG_ZERO = {0xF3, 0x5A, 0, 0, 0, 0, 0, 0};
const Bytes SIX_ZERO = {0, 0, 0, 0, 0, 0};
const Bytes SEVEN_ZERO = {0, 0, 0, 0, 0, 0, 0};
const Bytes THREE_ZERO = {0, 0, 0};
// Commands tried in digital, analog and configuration mode alike, and refused in each of them.
const uint8_t REFUSED_EVERYWHERE[] = {0x40, 0x41, 0x48, 0x49, 0x4A, 0x4B, 0x4E};

TEST_F(SioPad, DigitalMode) {
    expect_command("digital", 0x42, THREE_ZERO, {0x41, 0x5A, 0xF0, 0xA5});
    expect_command("digital", 0x43, THREE_ZERO, {0x41, 0x5A, 0xF0, 0xA5});  // parameter 0: stays out
    // These commands are answered only once 0x43 has opened configuration mode;
    // ConfigurationModeFromDigital sends the same ones and gets replies.
    for (uint8_t c : {0x44, 0x45, 0x46, 0x47, 0x4C, 0x4D, 0x4F}) expect_command("digital", c, THREE_ZERO, {});
    for (uint8_t c : REFUSED_EVERYWHERE) expect_command("digital", c, THREE_ZERO, {});
    EXPECT_EQ(sio_get_pad_analog(0), 0);
}

TEST_F(SioPad, AnalogMode) {
    sio_set_pad_analog(0, 1, LX, LY, RX, RY);
    const Bytes poll = {0x73, 0x5A, 0xF0, 0xA5, RX, RY, LX, LY};
    expect_command("analog", 0x42, SEVEN_ZERO, poll);
    expect_command("analog", 0x43, SEVEN_ZERO, poll);
    for (uint8_t c : {0x44, 0x45, 0x46, 0x47, 0x4C, 0x4D, 0x4F}) expect_command("analog", c, THREE_ZERO, {});
    for (uint8_t c : REFUSED_EVERYWHERE) expect_command("analog", c, THREE_ZERO, {});
}

TEST_F(SioPad, ConfigurationModeFromDigital) {
    enter_config(0x41, false);
    const char* m = "configuration (digital)";
    // While configuring, a poll returns the full eight bytes with the sticks, even though the pad
    // underneath is digital.
    expect_command(m, 0x42, SEVEN_ZERO, {0xF3, 0x5A, 0xF0, 0xA5, RX, RY, LX, LY});
    expect_command(m, 0x43, {0x00, 0x01, 0, 0, 0, 0, 0}, CFG_ZERO);  // parameter 1: stays in
    expect_command(m, 0x44, SEVEN_ZERO, CFG_ZERO);                  // digital, lock unchanged
    expect_command(m, 0x45, SEVEN_ZERO, {0xF3, 0x5A, 0x03, 0x00, 0x01, 0x02, 0x01, 0x00});
    expect_command(m, 0x46, SEVEN_ZERO, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
    expect_command(m, 0x46, {0x00, 0x01, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
    expect_command(m, 0x47, SEVEN_ZERO, {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00});
    expect_command(m, 0x4C, {0x00, 0x01, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
    // Before a map has been stored, the six entries read back as 0xFF.
    expect_command(m, 0x4D, {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    expect_command(m, 0x4F, SEVEN_ZERO, CFG_ZERO);
    // A refused command does not end configuration mode: the 0x43 after this loop is still
    // answered with 0xF3.
    for (uint8_t c : REFUSED_EVERYWHERE) expect_command(m, c, THREE_ZERO, {});
    expect_command(m, 0x43, SEVEN_ZERO, CFG_ZERO);  // parameter 0: leaves
    expect_command("after leaving configuration", 0x42, THREE_ZERO, {0x41, 0x5A, 0xF0, 0xA5});
}

TEST_F(SioPad, ConfigurationModeFromAnalogReportsAnalog) {
    sio_set_pad_analog(0, 1, LX, LY, RX, RY);
    enter_config(0x73, true);
    // The fourth reply byte tells the mode underneath: 0x01 here, 0x00 when configuration was
    // entered from digital.
    expect_command("configuration (analog)", 0x45, SEVEN_ZERO, {0xF3, 0x5A, 0x03, 0x01, 0x01, 0x02, 0x01, 0x00});
}

TEST_F(SioPad, LegacyConfiguration) {
    sio_set_legacy_cfg(1);
    const char* m = "legacy";
    expect_command(m, 0x43, {0x00, 0x01, 0, 0, 0, 0, 0}, CFG_ZERO);  // parameter ignored
    expect_command(m, 0x42, THREE_ZERO, {0x41, 0x5A, 0xF0, 0xA5}) ;   // so still not configuring
    for (uint8_t c : {0x44, 0x4F}) expect_command(m, c, THREE_ZERO, {});
    // From here the query commands are answered although the pad never entered configuration,
    // which ordinary digital mode refuses.
    expect_command(m, 0x45, SEVEN_ZERO, {0xF3, 0x5A, 0x03, 0x00, 0x01, 0x02, 0x01, 0x00});
    expect_command(m, 0x46, SEVEN_ZERO, {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A});
    expect_command(m, 0x47, SEVEN_ZERO, {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00});
    expect_command(m, 0x4C, SEVEN_ZERO, {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00});
    expect_command(m, 0x4D, {0, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, CFG_ZERO);  // the map is not shown
    EXPECT_EQ(sio_get_legacy_cfg(), 1);
}

TEST_F(SioPad, PadWithoutConfigurationCommands) {
    sio_set_pad_config_capable(0, 0);
    for (uint8_t c : {0x43, 0x44, 0x45, 0x46, 0x47, 0x4C, 0x4D, 0x4F})
        expect_command("not configuration-capable", c, THREE_ZERO, {});
    // Refusing the configuration commands leaves plain polling unaffected.
    expect_command("not configuration-capable", 0x42, THREE_ZERO, {0x41, 0x5A, 0xF0, 0xA5});
}

// 0x43 01, 0x44 01 03, 0x43 00: analog and locked; host requests wait for the unlock.
TEST_F(SioPad, GuestSetsAndLocksTheMode) {
    enter_config(0x41, false);
    // After the leading zero come the mode (0x01, analog) and the lock byte (0x03, locked). The
    // mode is still analog after configuration is left.
    expect_command("set mode", 0x44, {0x00, 0x01, 0x03, 0, 0, 0, 0}, CFG_ZERO);
    expect_command("leave", 0x43, SEVEN_ZERO, CFG_ZERO);
    EXPECT_EQ(sio_get_pad_analog(0), 1);
    sio_request_pad_type(0, 0);
    expect_command("locked", 0x42, SEVEN_ZERO, {0x73, 0x5A, 0xF0, 0xA5, RX, RY, LX, LY});
    EXPECT_EQ(sio_get_pad_analog(0), 1) << "the lock holds the mode";

    // The lock holds off host requests, not the guest, which can still enter configuration and
    // change the lock.
    enter_config(0x73, true);
    // Lock byte 0x02 releases the lock, while mode 0x01 keeps the pad analog, so the later switch
    // to digital can only come from the host request.
    expect_command("unlock", 0x44, {0x00, 0x01, 0x02, 0, 0, 0, 0}, CFG_ZERO);
    expect_command("leave", 0x43, SEVEN_ZERO, CFG_ZERO);
    sio_request_pad_type(0, 0);
    EXPECT_EQ(sio_get_pad_analog(0), 1) << "a request waits for the next conversation";
    expect_command("unlocked", 0x42, THREE_ZERO, {0x41, 0x5A, 0xF0, 0xA5});
}

TEST_F(SioPad, HostRequestsAndDirectMode) {
    sio_request_pad_type(0, 1);
    EXPECT_EQ(sio_get_pad_analog(0), 0);
    // The request takes effect as this conversation begins, so this very poll already carries the
    // analog ID and the sticks.
    expect_command("requested analog", 0x42, SEVEN_ZERO, {0x73, 0x5A, 0xF0, 0xA5, RX, RY, LX, LY});
    sio_request_pad_type(0, 1);  // already analog: nothing pending
    sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
    expect_command("set digital", 0x42, THREE_ZERO, {0x41, 0x5A, 0xF0, 0xA5});
    uint8_t st[4];
    sio_get_pad_sticks(0, st);
    EXPECT_EQ(Bytes(st, st + 4), Bytes(4, 0x80));
    sio_get_pad_sticks(7, st);
    EXPECT_EQ(Bytes(st, st + 4), Bytes(4, 0x80));

    // A request is not applied while the guest configures the pad.
    enter_config(0x41, false);
    sio_request_pad_type(0, 1);
    // The fourth byte is still 0x00, so the pad has stayed digital despite the request.
    expect_command("configuring", 0x45, SEVEN_ZERO, {0xF3, 0x5A, 0x03, 0x00, 0x01, 0x02, 0x01, 0x00});
}

// The rumble map decides which poll byte drives which motor.
TEST_F(SioPad, RumbleMapAndMotors) {
    sio_set_pad_analog(0, 1, LX, LY, RX, RY);
    enter_config(0x73, true);
    // The first parameter is filler sent while the pad returns 0x5A; the six after it are the map.
    // The reply shows the map held before this command, hence 0xFF throughout, and the new one
    // appears only when the command is sent again.
    expect_command("map", 0x4D, {0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
                   {0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    expect_command("map shown", 0x4D, {0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
                   {0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    expect_command("leave", 0x43, SEVEN_ZERO, CFG_ZERO);
    // Map entry 0 is 0x00 (small motor) and entry 1 is 0x01 (large motor), so after the filler
    // byte 0x01 drives the small motor and 0xC0 the large one.
    expect_command("poll with motors", 0x42, {0x00, 0x01, 0xC0, 0, 0, 0, 0},
                   {0x73, 0x5A, 0xF0, 0xA5, RX, RY, LX, LY});
    uint8_t small = 0, large = 0;
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small, 0x01);
    EXPECT_EQ(large, 0xC0);
    // Both output pointers may be null.
    sio_get_pad_rumble(0, nullptr, nullptr);
    sio_set_pad_connected(0, 0);
    sio_set_pad_connected(0, 1);
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small | large, 0) << "unplugging stops the motors";

    // The 0x73 reply also shows that analog mode outlasted the unplugging.
    expect_command("poll with motors", 0x42, {0x00, 0x40, 0x80, 0, 0, 0, 0},
                   {0x73, 0x5A, 0xF0, 0xA5, RX, RY, LX, LY});
    sio_set_pad_config_capable(0, 0);
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small | large, 0) << "turning configuration off stops the motors";
}

TEST_F(SioPad, SecondPortIsItsOwnPad) {
    sio_set_pad_connected(1, 1);
    sio_set_pad_analog(1, 1, 1, 2, 3, 4);
    sio_set_pad_state_slot(1, 0x1234);
    // Slots count from 0 but these labels count from 1. Sticks set as 1, 2, 3, 4 come back as 3,
    // 4, 1, 2, and 0x1234 as 0x34, 0x12.
    expect_command("port 2", 0x42, SEVEN_ZERO, {0x73, 0x5A, 0x34, 0x12, 3, 4, 1, 2}, 1);
    expect_command("port 1", 0x42, THREE_ZERO, {0x41, 0x5A, 0xF0, 0xA5}, 0);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0x1234);
    // There is no slot 2; -1 cannot be mistaken for a 16-bit button state.
    EXPECT_EQ(sio_get_pad_buttons_slot(2), -1);
    sio_set_pad_state(0xFFFE);
    EXPECT_EQ(sio_get_pad_buttons(), 0xFFFE);
}

// A conversation cut short leaves the pad idle for the next one.
TEST_F(SioPad, DeselectMidReply) {
    const std::vector<Xfer> half = talk(0, {0x01, 0x42, 0x00});
    EXPECT_EQ(replies(half), (Bytes{0xFF, 0x41, 0x5A}));
    // Had the pad kept its place in the cut reply, the address byte would draw 0xF0, the next
    // button byte, instead of 0xFF.
    expect_command("after a cut", 0x42, THREE_ZERO, {0x41, 0x5A, 0xF0, 0xA5});
    const std::vector<Xfer> extra = talk(0, {0x01, 0x42, 0, 0, 0, 0});
    EXPECT_EQ(extra.back(), (Xfer{0xFF, false})) << "a byte after the whole reply";
}

TEST_F(SioPad, CanonicalSessionPads) {
    // The two pads are first moved away from the expected result: slot 0 is analog with each
    // button bit at 0, which means pressed, and slot 1 refuses configuration commands.
    sio_set_pad_analog(0, 1, 1, 2, 3, 4);
    sio_set_pad_state_slot(0, 0x0000);
    sio_set_pad_config_capable(1, 0);
    sio_netplay_canonicalize_session_pads();
    for (int p : {0, 1}) {
        EXPECT_EQ(sio_get_pad_connected(p), 1);
        EXPECT_EQ(sio_get_pad_analog(p), 0);
        EXPECT_EQ(sio_get_pad_buttons_slot(p), 0xFFFF);
    }
    // A pad without configuration commands refuses 0x43, so this answer shows that slot 1 had the
    // ability restored. 0xFF, 0xFF means no button is pressed.
    expect_command("canonical port 2", 0x43, THREE_ZERO, {0x41, 0x5A, 0xFF, 0xFF}, 1);
    EXPECT_EQ(sio_get_multitap(), 0);
    EXPECT_EQ(sio_pad_on_multitap(0), 0);
    // The setting is kept as a flag, so 5 reads back as 1.
    sio_set_multitap_analog(5);
    EXPECT_EQ(sio_get_multitap_analog(), 1);
}

}  // namespace
