// The netplay interface of this build: the configuration record with its environment overrides,
// pad normalisation, the fixed answers that send every caller down its offline path, and the
// start-button diagnostics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "board/board.h"
#include "core/cpu_state.h"
#include "state/psx_lobby_client.h"
#include "state/psx_netplay.h"
#include "state/psx_rewind.h"

namespace {

// Sets environment variables for one scope, and unsets them again.
class EnvScope {
public:
    // A name given twice ends up with its later value, because setenv is told to overwrite.
    EnvScope(std::initializer_list<std::pair<const char*, const char*>> vars) {
        for (const auto& [name, value] : vars) {
            setenv(name, value, 1);
            names_.push_back(name);
        }
    }
    ~EnvScope() {
        for (const char* n : names_) unsetenv(n);
    }

private:
    // Holds the callers' pointers, not copies, so the name strings must outlive the scope; the
    // tests pass literals.
    std::vector<const char*> names_;
};

// Builds a record the way a start-up would: defaults first, then the environment, which changes
// just the fields whose variables have a usable value. The variables are gone again once the
// record is returned.
psx_netplay_config from_env(std::initializer_list<std::pair<const char*, const char*>> vars) {
    EnvScope env(vars);
    psx_netplay_config c;
    // Filled with a pattern first, so a field that the defaults forget to set shows up as 0x7F
    // bytes instead of a lucky zero.
    std::memset(&c, 0x7F, sizeof c);
    psx_netplay_config_defaults(&c);
    psx_netplay_apply_env(&c);
    return c;
}

TEST(NetplayConfig, DefaultsThenEnvironment) {
    // No variables are added here, so this expects a test environment that does not set any of
    // them itself.
    const psx_netplay_config d = from_env({});
    EXPECT_EQ(d.enabled, 0);
    EXPECT_EQ(d.local_slot, 0);
    EXPECT_EQ(d.slot_count, 2);
    // The OR is zero only if all three fields are zero.
    EXPECT_EQ(d.reserved0 | d.reserved1 | d.reserved2, 0);
    EXPECT_EQ(d.input_player, -1);
    EXPECT_EQ(d.input_delay, 2);
    EXPECT_EQ(d.prediction, 4);
    EXPECT_EQ(d.force_turn, 0);
    EXPECT_EQ(d.transport, 0);
    EXPECT_EQ(d.mode, 0);
    EXPECT_EQ(d.session_id, 1u);
    EXPECT_STREQ(d.bind, "0.0.0.0:7777");
    EXPECT_STREQ(d.peer, "");

    const std::string long_peer(70, 'q');
    // Nearly every value differs from its default, so an override that is not applied is noticed.
    // The session id is above 2147483647 and so needs an unsigned parse, while the slot needs a
    // signed one.
    const psx_netplay_config e = from_env({{"PSX_NETPLAY", "yes"}, {"PSX_NET_SLOT", "-1"}, {"PSX_NET_SLOTS", "4"},
                                           {"PSX_NET_INPUT_PLAYER", "1"}, {"PSX_NET_DELAY", "5"},
                                           {"PSX_NET_PREDICTION", "8"}, {"PSX_NET_FORCE_TURN", "1"},
                                           {"PSX_NET_TRANSPORT", "LAN"}, {"PSX_NET_MODE", "rb"},
                                           {"PSX_NET_SESSION_ID", "4000000000"}, {"PSX_NET_BIND", ""},
                                           {"PSX_NET_PEER", long_peer.c_str()}});
    EXPECT_EQ(e.enabled, 1);
    EXPECT_EQ(e.local_slot, -1);
    EXPECT_EQ(e.slot_count, 4);
    EXPECT_EQ(e.input_player, 1);
    EXPECT_EQ(e.input_delay, 5);
    EXPECT_EQ(e.prediction, 8);
    EXPECT_EQ(e.force_turn, 1);
    EXPECT_EQ(e.transport, 2);
    EXPECT_EQ(e.mode, 1);
    EXPECT_EQ(e.session_id, 4000000000u);
    EXPECT_STREQ(e.bind, "0.0.0.0:7777");  // an empty value leaves the field
    // A peer that is too long is cut, not refused: 63 of the 70 characters remain, followed by the
    // terminator.
    EXPECT_EQ(std::string(e.peer), long_peer.substr(0, 63));

    // Words are matched exactly; others leave their field.
    struct Case {
        const char* name;
        const char* value;
        // A pointer to member lets one table check different int fields.
        int psx_netplay_config::*field;
        int want;
    } cases[] = {
        {"PSX_NET_MODE", "RB", &psx_netplay_config::mode, 0},
        {"PSX_NET_MODE", "rollback2", &psx_netplay_config::mode, 0},
        {"PSX_NET_MODE", "rollback", &psx_netplay_config::mode, 1},
        {"PSX_NET_TRANSPORT", "Ice", &psx_netplay_config::transport, 0},
        {"PSX_NET_TRANSPORT", "ice", &psx_netplay_config::transport, 1},
        {"PSX_NETPLAY", "0", &psx_netplay_config::enabled, 0},
        {"PSX_NET_FORCE_TURN", "", &psx_netplay_config::force_turn, 0},
    };
    // Each case starts from fresh defaults, so a word that is not recognised shows as the default
    // 0.
    for (const Case& c : cases) EXPECT_EQ(from_env({{c.name, c.value}}).*c.field, c.want) << c.name << "=" << c.value;
    EXPECT_EQ(from_env({{"PSX_NET_MODE", "rb"}, {"PSX_NET_MODE", "delay-sync"}}).mode, 0);
    // Both functions have to accept a null record; a crash here would end the test run.
    psx_netplay_config_defaults(nullptr);
    psx_netplay_apply_env(nullptr);
}

TEST(NetplayPads, Normalised) {
    // With the sixth field 0 the sticks are not used, and all four axes are centred at 128
    // whatever they held.
    PsxNetPad digital{0xFFF7, 10, 200, 151, 152, 0, 0};
    psx_netplay_normalize_pad(&digital);
    EXPECT_EQ(digital.valid, 1);
    // Packs the axes into one word to check them together. The cast keeps 0x80 << 24 out of signed
    // int.
    EXPECT_EQ(digital.lx | digital.ly << 8 | digital.rx << 16 | uint32_t(digital.ry) << 24, 0x80808080u);
    // With the sixth field 1, axes near the centre snap to 128. The values sit on both edges: 105
    // and 151, 23 away from 128, are centred, while 104 and 152, 24 away, are kept.
    PsxNetPad analog{0xFFFF, 104, 105, 151, 152, 1, 0};
    psx_netplay_normalize_pad(&analog);
    EXPECT_EQ(analog.lx, 104);
    EXPECT_EQ(analog.ly, 128);
    EXPECT_EQ(analog.rx, 128);
    EXPECT_EQ(analog.ry, 152);
    EXPECT_EQ(analog.buttons, 0xFFFF);
    // Starts at 0 so that the written 0xFFFF is visible. Buttons are active low, so this means
    // nothing is pressed.
    uint16_t buttons = 0;
    EXPECT_EQ(psx_netplay_live_pad_buttons(&buttons), 0);
    EXPECT_EQ(buttons, 0xFFFF);
}

TEST(NetplayInterfaces, AnswerAsInactive) {
    EXPECT_EQ(psx_netplay_active(), 0);
    EXPECT_EQ(psx_netplay_start(nullptr), -1);
    EXPECT_EQ(psx_netplay_local_slot(), -1);
    EXPECT_STREQ(psx_netplay_transport_name(), "none");
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500u);
    EXPECT_EQ(psx_netplay_poll_admit(), 1);
    EXPECT_EQ(psx_netplay_input_delay(), 2);
    EXPECT_EQ(np_sched_wire_for_sim(77), 77u);
    const char* reason = nullptr;
    EXPECT_EQ(np_sched_on_remote_miss(1, 2, 3, 4, 5, &reason), 1);
    EXPECT_STREQ(reason, "stub");
    EXPECT_EQ(psx_lobby_connect("ws://x"), -1);
    EXPECT_STREQ(psx_lobby_game_version(), "dev");
    EXPECT_EQ(psx_rewind_is_open(), 0);

    char text[16];
    std::memset(text, 'z', sizeof text);
    // "openbios" takes 8 characters and a terminator: a size of 8 is refused and 9 is just enough.
    // The buffer is filled with 'z', so a missing terminator would fail the string comparison.
    EXPECT_EQ(psx_lobby_settle_session_bios(text, 8), -1);
    EXPECT_EQ(psx_lobby_settle_session_bios(nullptr, 16), -1);
    EXPECT_EQ(psx_lobby_settle_session_bios(text, 9), 0);
    EXPECT_STREQ(text, "openbios");
    // Nonzero, so the sum of 0 below shows that the call wrote to them.
    int a = 5, b = 6;
    EXPECT_EQ(psx_netplay_diag_snapshot(text, sizeof text, &a, &b), 0);
    EXPECT_STREQ(text, "off");
    EXPECT_EQ(a + b, 0);
    // Size 1 has room for the terminator alone, so the earlier "off" becomes an empty string. The
    // two null outputs must be accepted.
    psx_netplay_admit_wait_info(text, 1, nullptr, nullptr);
    EXPECT_STREQ(text, "");
    {
        EnvScope env({{"PSX_NET_LOBBY_URL", "ws://lobby.example:9000"}});
        EXPECT_STREQ(psx_lobby_default_url(), "ws://lobby.example:9000");
    }
    // The override ended with the block above, so this is the built-in address; only its prefix is
    // checked.
    EXPECT_EQ(std::string(psx_lobby_default_url()).rfind("ws://", 0), 0u);

    CPUState ctx, copy;
    board_connect();
    psx_cpu_state_init(&ctx);
    ctx.pc = 0x80010000u;
    ctx.gpr[4] = 9;
    // The copy keeps the registers and the read_word member but has its pc cleared, so a digest of
    // it does not depend on where the CPU stood.
    psx_netplay_rb_cpu_for_present_digest(&copy, &ctx);
    EXPECT_EQ(copy.pc, 0u);
    EXPECT_EQ(copy.gpr[4], 9u);
    EXPECT_EQ(copy.read_word, ctx.read_word);
}

TEST(StartDiagnostics, OnOnlyForExactlyOne) {
    for (const char* value : {"11", "true", ""}) {
        EnvScope env({{"PSX_START_BISECT", value}, {"PSX_START_CONSUMER", value}});
        // Comes after the environment is set and before the first query, so the switches are read
        // afresh for each value.
        psx_start_diag_reset();
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_start_bisect_enabled(), 0) << value;
        EXPECT_EQ(psx_start_consumer_offline_frame(), 0u);
        psx_start_bisect_log("sdl", 1, 1, 0, -1, 1, 0, 0, 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    EnvScope env({{"PSX_START_BISECT", "1"}, {"PSX_START_CONSUMER", "1"}});
    psx_start_diag_reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_start_bisect_enabled(), 1);
    EXPECT_EQ(psx_start_bisect_enabled(), 1);  // announced once
    // A null path is printed as "?", the -1 as "na", and the 3 as latch=1, since that column is a
    // flag.
    psx_start_bisect_log(nullptr, 7, 1, 0, -1, 1, 3, 0, 0);
    std::string err = testing::internal::GetCapturedStderr();
    // The time after wall_ms= varies, so the text is checked in two parts around it. As the n=1
    // line directly follows the announcement, this also shows that the second query printed
    // nothing.
    EXPECT_EQ(err.rfind("vantrelix: start-bisect ON (PSX_START_BISECT=1 — every SDL/cap/stage/sio Start sample; hold "
                        "Start 1s offline + online; compare streams)\nvantrelix: start-bisect n=1 mode=offline path=? "
                        "wall_ms=",
                        0),
              0u)
        << err;
    EXPECT_NE(err.find(" sim=7 sdl=1 cap=0 deb=na sio=1 latch=1 tip_hold=0 resim=0\n"), std::string::npos);

    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_start_consumer_offline_frame(), 1u);
    EXPECT_EQ(psx_start_consumer_offline_frame(), 2u);
    // Each call is judged against the tick and buttons left by the one before, so the order of
    // these six matters. Start is bit 3: 0xFFF7 has it clear, which means pressed.
    psx_start_consumer_note(0, 10, 0xFFFF);  // first note: "-"
    psx_start_consumer_note(0, 10, 0xFFFF);  // same tick, unchanged: nothing
    psx_start_consumer_note(0, 10, 0xFFF7);  // same tick, pressed: down arrow
    psx_start_consumer_note(0, 11, 0xFFF7);  // new tick, unchanged: "-"
    psx_start_consumer_note(0, 12, 0xFFFF);  // new tick, released: up arrow
    psx_start_consumer_note(2, 12, 0xFFFF);  // no such slot
    err = testing::internal::GetCapturedStderr();
    std::vector<std::string> edges;
    // Collects the text between each "edge=", five characters long, and the next space. The arrows
    // are several bytes each, so they are compared as strings.
    for (size_t at = err.find("edge="); at != std::string::npos; at = err.find("edge=", at + 1))
        edges.push_back(err.substr(at + 5, err.find(' ', at) - at - 5));
    EXPECT_EQ(edges, (std::vector<std::string>{"-", "↓", "-", "↑"})) << err;
    EXPECT_NE(err.find("vantrelix: start-consumer n=2 mode=offline sim=10 slot=0 start=1 edge=↓ buttons=fff7 wall_ms="),
              std::string::npos);
    // Leaves no diagnostics switched on for tests that run later in the same process.
    psx_start_diag_reset();
}

}  // namespace
