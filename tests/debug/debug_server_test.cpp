// The debug server's transport: request lines as clients send them, the I/O thread's own answers,
// the give-up, bounded waits for silent clients, quit, shutdown; and the hand-off between the I/O thread
// and the emulation thread, step by step.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/crash_trace.h"
#include "debug/debug_handoff.h"
#include "debug/debug_server.h"
#include "debug_client.h"
#include "test_util.h"

namespace {

using dbgtest::parsed;
using dbgtest::pumped;
using dbgtest::request;
using vx::debug::k_request_max;
using vx::debug::RequestHandoff;

int port() { return dbgtest::ServerEnvironment::port(); }

const std::string k_pong = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const std::string k_busy = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

TEST(DebugTransport, QuotedPingIsAnsweredByTheIoThreadAlone) {
    ASSERT_GT(port(), 0);
    int listening = 0, status_port = 0;
    debug_server_get_status(&listening, &status_port, nullptr);
    EXPECT_EQ(listening, 1);
    EXPECT_EQ(status_port, port());
    EXPECT_EQ(k_pong.size(), 48u);  // the line feed counted
    // Nobody polls here: only the I/O thread can answer.
    for (const char* line : {"{\"cmd\":\"ping\",\"id\":5}\n", "{\"id\":9,\"note\":\"ping\"}\n"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(request(port(), line), k_pong);
    }
}

TEST(DebugTransport, RequestLinesAsClientsSendThem) {
    // A command name past 63 characters is cut before the lookup and never matches.
    const std::string long_name = "{\"cmd\":\"idle_skip" + std::string(60, 'x') + "\",\"id\":2}\n";
    struct Case {
        std::string bytes;
        std::string reply;  // exact bytes
    } cases[] = {
        {"{\"cmd\":\"Ping\",\"id\":4}\n", "{\"id\":4,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {long_name, "{\"id\":2,\"ok\":false,\"error\":\"unknown command\"}\n"},
        {"\n", ""},                                  // empty line: nothing sent
        {"{\"cmd\":\"synth_recurse\"}\n", ""},       // a command that answers nothing
        {"{\"cmd\":\"pause\",\"id\":\"12\"}\r\n",  // CRLF; a quoted id
         "{\"id\":12,\"ok\":false,\"error\":\"pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, "
         "gpu_frame_dump, etc.) instead of synthesizing a snapshot\"}\n"},
        // Bytes after the first line feed are ignored: one request per connection.
        {"{\"cmd\":\"continue\",\"id\":1}\n{\"cmd\":\"quit\"}\n",
         "{\"id\":1,\"ok\":false,\"error\":\"continue is removed (pause is removed; nothing to resume)\"}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(pumped(port(), c.bytes), c.reply);
    }
    // A bare word is a command name; the emulation thread's ping answers with the machine's counters.
    for (const char* bare : {"ping\n", "ping \t\r\n"}) {
        SCOPED_TRACE(bare);
        const auto j = parsed(pumped(port(), bare));
        ASSERT_TRUE(j.is_object());
        EXPECT_EQ(j["id"], 0);
        EXPECT_EQ(j["ok"], true);
        EXPECT_TRUE(j["frame"].is_number_unsigned());
        EXPECT_TRUE(j["dispatch_miss_total"].is_number_unsigned());
        EXPECT_TRUE(j["dispatch_miss_unique"].is_number());
    }
}

TEST(DebugTransport, LongestLineIs8191BytesAndALongerOneRunsNothing) {
    const std::string k_too_long = "{\"id\":0,\"ok\":false,\"error\":\"request line too long\"}\n";
    // The id is the line's last text, so a line cut at the limit would lose its last digit.
    auto line_of = [](size_t size) {
        const std::string head = "{\"cmd\":\"idle_skip\",\"enable\":1,\"pad\":\"";
        const std::string tail = "\",\"id\":77";
        return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    };
    auto enabled = [] { return parsed(pumped(port(), "{\"cmd\":\"idle_skip\"}\n"))["enabled"]; };
    ASSERT_EQ(line_of(k_request_max).size(), 8191u);
    pumped(port(), "{\"cmd\":\"idle_skip\",\"enable\":0}\n");
    const struct {
        std::string bytes;
        bool runs;
    } cases[] = {
        {line_of(k_request_max) + "\n", true},
        {line_of(k_request_max) + "\r\n", true},
        {line_of(k_request_max + 1) + "\n", false},
        {line_of(k_request_max + 1) + "\r\n", false},
        {line_of(k_request_max + 4000) + "\n", false},
        {line_of(k_request_max + 4000), false},  // refused before any line feed arrives
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        EXPECT_EQ(enabled(), 0);
        const std::string reply = pumped(port(), c.bytes);
        if (c.runs) {
            EXPECT_EQ(parsed(reply)["id"], 77);
        } else {
            EXPECT_EQ(reply, k_too_long);
        }
        EXPECT_EQ(enabled(), c.runs ? 1 : 0) << "the refused request set nothing";
        pumped(port(), "{\"cmd\":\"idle_skip\",\"enable\":0}\n");
    }
}

TEST(DebugTransport, IdleConnectionsDoNotHoldUpARequest) {
    // A receive limit far longer than the test: the idle connections stay open throughout.
    debug_server_set_wait_limits(0, 600000);
    std::vector<int> idle;
    for (int i = 0; i < 16; ++i) {
        idle.push_back(dbgtest::connect_to(port()));
        ASSERT_GE(idle.back(), 0);
    }
    ASSERT_EQ(send(idle[0], "{\"cmd\":", 7, MSG_NOSIGNAL), 7) << "one has begun a line";
    EXPECT_EQ(parsed(pumped(port(), "{\"cmd\":\"idle_skip\",\"id\":9}\n"))["id"], 9);
    for (int fd : idle) {
        pollfd p = {fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 0) << "an idle connection was answered or closed";
    }
    // Each is still served once its line comes.
    const std::string rest = "\"idle_skip\",\"id\":10}\n";
    auto reply = std::async(std::launch::async, [&] {
        send(idle[0], rest.data(), rest.size(), MSG_NOSIGNAL);
        std::string text;
        char buf[512];
        for (ssize_t n; (n = recv(idle[0], buf, sizeof buf, 0)) > 0;) text.append(buf, size_t(n));
        return text;
    });
    while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) debug_server_poll();
    EXPECT_EQ(parsed(reply.get())["id"], 10);
    for (int fd : idle) close(fd);
    debug_server_set_wait_limits(0, 5000);
}

// Clients that ask for a 4 MiB reply and never read it hold only their own connections: a ping of
// the I/O thread and a command of the emulation thread still answer at once, and a slow client
// that starts reading at last gets its whole reply.
TEST(DebugTransport, ClientsThatNeverReadDelayOnlyThemselves) {
    const std::string big = "{\"cmd\":\"read_ram\",\"addr\":\"0x80000000\",\"len\":2097152,\"id\":3}\n";
    std::vector<int> slow;
    for (int i = 0; i < 3; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        const int small = 4096;  // the reply cannot hide in the client's buffer
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        timeval tv = {20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(uint16_t(port()));
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(send(fd, big.data(), big.size(), MSG_NOSIGNAL), ssize_t(big.size()));
        slow.push_back(fd);
    }
    // The emulation thread runs the three requests; their replies wait for readers.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
         std::chrono::steady_clock::now() < until;)
        debug_server_poll();
    using ms = std::chrono::milliseconds;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(request(port(), "{\"cmd\":\"ping\"}\n"), k_pong);
    EXPECT_LT(std::chrono::duration_cast<ms>(std::chrono::steady_clock::now() - start).count(), 1000);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(parsed(pumped(port(), "{\"cmd\":\"idle_skip\",\"id\":8}\n"))["id"], 8);
    EXPECT_LT(std::chrono::duration_cast<ms>(std::chrono::steady_clock::now() - start).count(), 1000);

    std::string reply;
    char buf[65536];
    for (ssize_t n; (n = recv(slow[0], buf, sizeof buf, 0)) > 0;) reply.append(buf, size_t(n));
    const auto j = parsed(reply);
    EXPECT_EQ(j["id"], 3);
    EXPECT_EQ(j.value("hex", std::string()).size(), 2u * 2097152u);
    for (int fd : slow) close(fd);
}

// Waits until one of `fds` is closed by the server and returns its index (-1 when none closed
// within 10 s). Connections that sent nothing only ever see the end of the stream.
int first_closed(const std::vector<int>& fds) {
    std::vector<pollfd> p;
    for (int fd : fds) p.push_back({fd, POLLIN, 0});
    if (poll(p.data(), nfds_t(p.size()), 10000) <= 0) return -1;
    for (size_t i = 0; i < p.size(); ++i)
        if (p[i].revents) return int(i);
    return -1;
}

// With all 64 client slots held by clients that send nothing, each newcomer takes the place of
// the client that has waited longest, never the place of the newcomer before it.
TEST(DebugTransport, FullTableGivesWayOldestIdleClientFirst) {
    constexpr int k_slots = 64, k_newcomers = 4;
    debug_server_set_wait_limits(0, 600000);
    // The server has seen earlier tests' connections close: their slots are free.
    EXPECT_EQ(parsed(pumped(port(), "{\"cmd\":\"idle_skip\",\"id\":1}\n"))["id"], 1);
    std::vector<int> idle;
    for (int i = 0; i < k_slots; ++i) {
        idle.push_back(dbgtest::connect_to(port()));
        ASSERT_GE(idle.back(), 0);
    }
    std::vector<int> newcomers;
    for (int k = 0; k < k_newcomers; ++k) {
        SCOPED_TRACE(k);
        newcomers.push_back(dbgtest::connect_to(port()));
        ASSERT_GE(newcomers.back(), 0);
        std::vector<int> open(idle.begin() + k, idle.end());
        open.insert(open.end(), newcomers.begin(), newcomers.end() - 1);
        EXPECT_EQ(first_closed(open), 0) << "not the oldest idle client gave way";
    }
    for (int fd : newcomers) {
        pollfd p = {fd, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 0), 0) << "a newcomer was closed";
    }
    for (int fd : idle) close(fd);
    for (int fd : newcomers) close(fd);
    debug_server_set_wait_limits(0, 5000);
}

TEST(DebugTransport, GiveUpAnswersBusyAndTheReplyNeverReachesTheNextClient) {
    debug_server_set_wait_limits(300, 0);
    EXPECT_EQ(k_busy.size(), 40u);
    // Nobody polls: the I/O thread gives up; the request stays pending.
    EXPECT_EQ(request(port(), "{\"cmd\":\"idle_skip\",\"id\":1}\n"), k_busy);
    debug_server_poll();  // runs it late; its reply has no client any more
    EXPECT_EQ(parsed(pumped(port(), "{\"cmd\":\"idle_skip\",\"id\":2}\n"))["id"], 2);

    // Given up, then replaced by a newer request before any poll: the newer one runs and answers.
    EXPECT_EQ(request(port(), "{\"cmd\":\"idle_skip\",\"id\":3}\n"), k_busy);
    EXPECT_EQ(parsed(pumped(port(), "{\"cmd\":\"idle_skip\",\"id\":4}\n"))["id"], 4);
    debug_server_set_wait_limits(30000, 0);
}

TEST(DebugTransport, SilentClientDoesNotHoldTheServer) {
    debug_server_set_wait_limits(0, 300);
    const int silent = dbgtest::connect_to(port());
    ASSERT_GE(silent, 0);
    // Served after the silent connection's receive limit ran out.
    EXPECT_EQ(parsed(pumped(port(), "{\"cmd\":\"idle_skip\",\"id\":6}\n"))["id"], 6);
    char byte = 0;
    EXPECT_EQ(recv(silent, &byte, 1, 0), 0) << "closed without a reply";
    close(silent);
    debug_server_set_wait_limits(0, 5000);
}

// In a child process of its own: the I/O thread waits for connections; shutdown must end it.
void shut_down_and_check() {
    alarm(20);  // a shutdown that hangs ends the child by SIGALRM
    const int p = port();
    debug_server_shutdown();
    int listening = 1;
    debug_server_get_status(&listening, nullptr, nullptr);
    if (listening != 0) std::_Exit(2);
    const int fd = dbgtest::connect_to(p);
    if (fd >= 0) std::_Exit(3);
    debug_server_shutdown();  // a second shutdown does nothing
    debug_server_poll();      // polls after shutdown return at once
    std::_Exit(0);
}

TEST(DebugTransport, ShutdownEndsTheIoThreadBlockedInAccept) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(shut_down_and_check(), ::testing::ExitedWithCode(0), "");
}

// In a child process of its own: a client asks to quit while this thread polls as the emulation
// thread does. The process must end with status 0, its exit origin recorded for the report.
[[noreturn]] void quit_from_a_client() {
    alarm(20);
    if (chdir(VX_TEST_WORK_DIR) != 0) std::_Exit(3);
    std::remove("psx_last_run_report.json");
    psx_crash_trace_install_handlers();
    std::thread([] { request(port(), "{\"cmd\":\"quit\",\"id\":9}\n"); }).detach();
    for (;;) {
        debug_server_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(DebugTransport, QuitEndsTheProcessWithStatusZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(quit_from_a_client(), ::testing::ExitedWithCode(0), "");
    const auto report = parsed(vxtest::read_text(std::string(VX_TEST_WORK_DIR) + "/psx_last_run_report.json"));
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["exit_origin"], "tcp_quit");
}

// ---- the hand-off, driven step by step ----

TEST(DebugHandoff, LateReplyIsDroppedAndTheNewerRequestStillRuns) {
    RequestHandoff h;
    char line[k_request_max + 1];

    std::unique_lock<std::mutex> io(h.mutex());
    const uint64_t a = h.post(io, "A", 1);
    io.unlock();
    ASSERT_EQ(h.try_take(line), a);  // the handler of A starts...
    EXPECT_STREQ(line, "A");
    io.lock();
    EXPECT_FALSE(h.reply_ready(io, a));     // ...and outlives the give-up
    const uint64_t b = h.post(io, "B", 1);  // the next client's request
    io.unlock();
    EXPECT_FALSE(h.publish(a)) << "A's reply must not be taken for B's";
    EXPECT_EQ(h.state(), RequestHandoff::pending);
    ASSERT_EQ(h.try_take(line), b);
    EXPECT_STREQ(line, "B");
    EXPECT_EQ(h.try_take(line), 0u) << "a request runs once";
    EXPECT_TRUE(h.publish(b));
    io.lock();
    EXPECT_FALSE(h.reply_ready(io, a));
    EXPECT_TRUE(h.reply_ready(io, b));
    h.reply_taken(io, b);
    io.unlock();
    EXPECT_EQ(h.state(), RequestHandoff::idle);
    EXPECT_FALSE(h.wait_done(b, 0)) << "taken out is not yet delivered";
    h.reply_done(b);
    EXPECT_TRUE(h.wait_done(b, 0));
    EXPECT_TRUE(h.wait_done(a, 0)) << "an older request is done with too";
}

TEST(DebugHandoff, EmulationSideNeverWaitsForTheLock) {
    RequestHandoff h;
    std::unique_lock<std::mutex> io(h.mutex());
    h.post(io, "A", 1);
    // The I/O thread keeps the lock (as while copying a large reply out): polls come back empty.
    auto taken = std::async(std::launch::async, [&] {
        char line[k_request_max + 1];
        return h.try_take(line);
    });
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "try_take blocked";
    EXPECT_EQ(taken.get(), 0u);
    io.unlock();
    char line[k_request_max + 1];
    EXPECT_NE(h.try_take(line), 0u);
}

TEST(DebugHandoff, LongRequestIsCut) {
    RequestHandoff h;
    const std::string big(9000, 'q');
    char line[k_request_max + 1];
    std::unique_lock<std::mutex> io(h.mutex());
    const uint64_t seq = h.post(io, big.data(), big.size());
    EXPECT_FALSE(h.reply_ready(io, seq));
    io.unlock();
    ASSERT_EQ(h.try_take(line), seq);
    EXPECT_EQ(std::strlen(line), k_request_max);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new dbgtest::ServerEnvironment);
    return RUN_ALL_TESTS();
}
