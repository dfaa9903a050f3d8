// Liveness, switch and statistics commands through the server: every reply parses, on an idle
// machine and while a test-BIOS program runs (the guest's own safe points poll the server); the
// switches act only on 0 and 1.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/cpu_state.h"
#include "core/guest_context.h"
#include "core/memory.h"
#include "debug_client.h"
#include "spin_guest.h"
#include "fixture_machine.h"

using nlohmann::json;

namespace {

using dbgtest::parsed;

// Gives 0 until ServerEnvironment::SetUp has run inside RUN_ALL_TESTS, so call it from test bodies
// and not while statics are being initialised.
int port() { return dbgtest::ServerEnvironment::port(); }

// Polls the server on the calling thread until the reply is complete, so it suits an idle machine;
// the test with a running guest calls dbgtest::request instead. The line feed is added here, so
// callers pass the bare command.
std::string ask(const std::string& line) { return dbgtest::pumped(port(), line + "\n"); }
// A reply that is not JSON becomes a discarded value, on which a [] lookup throws and fails the
// test. A missing member reads as null, which equals none of the expected values.
json ask_json(const std::string& line) { return parsed(ask(line)); }

struct Probe {
    // Either a JSON object or a bare command word; its first character decides which id
    // check_probes expects back.
    const char* line;
    const char* member;  // a member the reply must have ("" for none)
    // The value of the reply's "ok". The four run-control probes expect false, together with an
    // "error" member.
    bool ok;
};

// One request per command of the family, with a member that shows its producer's text arrived.
const Probe k_probes[] = {
    {"{\"cmd\":\"phase_profile\",\"id\":1}", "interp_share", true},
    {"{\"cmd\":\"phase_hot\",\"id\":2,\"set\":\"static\"}", "top", true},
    {"{\"cmd\":\"data_shards\",\"id\":20}", "poison_stale", true},
    {"{\"cmd\":\"vsync_query_hle\",\"id\":3}", "enabled", true},
    {"{\"cmd\":\"warm_cd_route\",\"id\":4}", "enabled", true},
    {"{\"cmd\":\"idle_skip\",\"id\":5}", "cycles_skipped", true},
    {"{\"cmd\":\"lockstep\",\"id\":6}", "lockstep", true},
    {"{\"cmd\":\"lockstep_func\",\"id\":7}", "lockstep_func", true},
    {"ping", "dispatch_miss_unique", true},
    {"{\"cmd\":\"vk_perf\",\"id\":9,\"count\":5}", "vk_perf", true},
    {"{\"cmd\":\"stack_profile\",\"id\":10}", "sp", true},
    {"{\"cmd\":\"xprobe\",\"id\":11}", "xprobe", true},
    {"{\"cmd\":\"xprobe_arm\",\"id\":12}", "warmup", true},
    {"{\"cmd\":\"xprobe_watch\",\"id\":13}", "watching", true},
    {"{\"cmd\":\"ce_profile\",\"id\":14}", "ce", true},
    {"{\"cmd\":\"kernel_bless\",\"id\":15}", "invalidations", true},
    {"{\"cmd\":\"pause\",\"id\":16}", "error", false},
    {"{\"cmd\":\"continue\",\"id\":17}", "error", false},
    {"{\"cmd\":\"step\",\"id\":18}", "error", false},
    {"{\"cmd\":\"run_to_frame\",\"id\":19}", "error", false},
    {"{\"cmd\":\"xlate\",\"id\":21}", "xlate", true},
    {"{\"cmd\":\"xlate\",\"id\":23,\"sub\":\"vpatch\"}", "xlate", true},
    {"{\"cmd\":\"game_options\",\"id\":22}", "go", true},
};

// Checks the replies of k_probes, `reply(line)` giving each; returns the ping's frame.
template <class Reply> uint64_t check_probes(Reply reply) {
    // Each reply with a "frame" member overwrites this, so the last one wins; it stays 0 when none
    // has the member.
    uint64_t frame = 0;
    for (const Probe& p : k_probes) {
        SCOPED_TRACE(p.line);
        const std::string text = reply(p.line);
        const json j = parsed(text);
        // Recorded without leaving the loop, so one malformed reply does not hide the results of
        // the probes after it.
        if (!j.is_object()) {
            ADD_FAILURE() << "not a JSON object: " << text;
            continue;
        }
        EXPECT_EQ(j["ok"], p.ok);
        // The server echoes the request's own id; the bare word "ping" carries none and must come
        // back with 0.
        EXPECT_EQ(j["id"], p.line[0] == '{' ? json::parse(p.line)["id"] : json(0));
        EXPECT_TRUE(j.contains(p.member)) << text;
        if (j.contains("frame")) frame = j["frame"];
    }
    // The warm-route reply ends with an empty line; the empty command answers nothing.
    const std::string warm = reply("{\"cmd\":\"warm_cd_route\"}");
    EXPECT_EQ(warm.substr(warm.size() - 3), "}\n\n");
    EXPECT_EQ(reply("{\"cmd\":\"synth_recurse\"}"), "");
    return frame;
}

TEST(DebugCommands, EveryReplyParsesOnAnIdleMachine) {
    ASSERT_GT(port(), 0);
    check_probes([](const char* line) { return ask(line); });
}

TEST(DebugCommands, SwitchesActOnlyOnZeroAndOne) {
    // The switch is a global of this process, which the later guest test shares, so its value is
    // put back below.
    const int saved = g_idle_skip_enabled;
    g_idle_skip_enabled = 1;
    EXPECT_EQ(ask_json("{\"cmd\":\"idle_skip\",\"enable\":2}")["enabled"], 1) << "2 only reports";
    EXPECT_EQ(ask_json("{\"cmd\":\"idle_skip\",\"enable\":0}")["enabled"], 0);
    EXPECT_EQ(g_idle_skip_enabled, 0);
    // 4294967297 is 2^32 + 1: cut to 32 bits it would be 1 and turn the switch on. The 0 set just
    // before makes that visible.
    EXPECT_EQ(ask_json("{\"cmd\":\"idle_skip\",\"enable\":4294967297}")["enabled"], 0) << "no wrap into 1";
    g_idle_skip_enabled = saved;

    // These steps build on each other: 1 switches on, -1 must leave it on, and 0 switches off.
    EXPECT_EQ(ask_json("{\"cmd\":\"data_shards\",\"enable\":1}")["enabled"], 1);
    EXPECT_EQ(ask_json("{\"cmd\":\"data_shards\",\"enable\":-1}")["enabled"], 1);
    EXPECT_EQ(ask_json("{\"cmd\":\"data_shards\",\"enable\":0}")["enabled"], 0);
    EXPECT_EQ(ask_json("{\"cmd\":\"vsync_query_hle\",\"enable\":0,\"horizon\":7}")["enabled"], 0);
    EXPECT_EQ(ask_json("{\"cmd\":\"vsync_query_hle\",\"enable\":1}")["enabled"], 1);

    // Both bounds are needed to change the window.
    EXPECT_EQ(ask_json("{\"cmd\":\"lockstep\",\"lo\":5}")["lockstep"]["window"], json::parse("[0,0]"));
    EXPECT_EQ(ask_json("{\"cmd\":\"lockstep\",\"lo\":5,\"hi\":9}")["lockstep"]["window"], json::parse("[5,9]"));
    // Puts the window back to the [0,0] the first lockstep check found, so later requests meet the
    // initial state.
    EXPECT_EQ(ask_json("{\"cmd\":\"lockstep\",\"lo\":0,\"hi\":0}")["lockstep"]["window"], json::parse("[0,0]"));

    json j = ask_json("{\"cmd\":\"xprobe_watch\",\"targets\":\"0x00010000,0x00020000\"}");
    EXPECT_EQ(j["count"], 2);
    EXPECT_EQ(j["watching"], json::parse("[\"0x00010000\",\"0x00020000\"]"));
    EXPECT_FALSE(j.contains("note"));
    EXPECT_EQ(ask_json("{\"cmd\":\"xprobe_watch\"}")["count"], 2) << "without targets it only reports";
    // Present but empty targets clear the list, unlike the absent field above, which kept both
    // entries.
    j = ask_json("{\"cmd\":\"xprobe_watch\",\"targets\":\"\"}");
    EXPECT_EQ(j["count"], 0);
    EXPECT_TRUE(j.contains("note"));

    j = ask_json("{\"cmd\":\"xprobe_arm\",\"frame_trip\":0,\"stk_kb\":0,\"warmup\":3}");
    // The whole object is compared, so an extra member fails too; id is 0 because the request
    // names none.
    EXPECT_EQ(j, json::parse("{\"id\":0,\"ok\":true,\"frame_trip\":0,\"stk_kb\":0,\"warmup\":3}"));
    ask("{\"cmd\":\"xprobe_arm\"}");
}

// ---- while a guest runs ----

TEST(DebugCommands, EveryReplyParsesWhileTheTestBiosRuns) {
    std::vector<std::string> lines;
    for (const Probe& p : k_probes) lines.push_back(p.line);
    bool booted = false;
    std::string error;
    const std::vector<std::string> replies = dbgtest::run_with_spin_guest(
        [&] {
            // Plain requests without polling here: the guest's safe points serve them while it
            // runs.
            std::vector<std::string> out;
            // Wait until the guest has run frames, so the replies come from a live machine.
            for (int i = 0; i < 2000; ++i) {
                const json j = parsed(dbgtest::request(port(), "ping\n"));
                // Gives up after 2,000 tries, at least 10 s of sleeping; the requests are still
                // sent then, and the frame check at the end reports the failure.
                if (j.is_object() && j["frame"].get<uint64_t>() >= 2) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Must keep the order in which check_probes asks: the 23 probes, then the warm-route
            // command, then the empty one, giving replies 0 to 24.
            for (const std::string& line : lines) out.push_back(dbgtest::request(port(), line + "\n"));
            out.push_back(dbgtest::request(port(), "{\"cmd\":\"warm_cd_route\"}\n"));
            out.push_back(dbgtest::request(port(), "{\"cmd\":\"synth_recurse\"}\n"));
            return out;
        },
        &booted, &error);
    ASSERT_TRUE(booted) << error;
    EXPECT_EQ(vxtest::mailbox(0), 0xD0E5u) << "the program did not finish";
    EXPECT_GE(vxtest::mailbox(3), 2u) << "it took vblank interrupts";

    size_t next = 0;
    // Replays the collected replies by position and ignores the line asked for. A request added to
    // check_probes must also be added to the lambda above, or at() throws once the replies run
    // out.
    const uint64_t frame = check_probes([&](const char*) { return replies.at(next++); });
    EXPECT_GE(frame, 2u) << "ping saw the running machine's frames";
}

}  // namespace

// The environment must be registered before RUN_ALL_TESTS, which runs its SetUp ahead of the first
// test. GoogleTest owns the object and deletes it.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new dbgtest::ServerEnvironment);
    return RUN_ALL_TESTS();
}
