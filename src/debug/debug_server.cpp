// Transport of the debug server: the listening socket on 127.0.0.1, the I/O thread that keeps the
// open connections, reads one request line from each and writes one reply, and the emulation-side
// poll that runs the pending command. The hand-off between the two threads is debug_handoff.h;
// field readers and the reply buffer are debug_request.h; the command table is debug_commands.h.
//
// The I/O thread answers a request that contains "ping" (quoted) by itself, so a client can tell
// a live process from a stuck emulation thread. Everything else waits for the emulation thread;
// after the give-up time the client gets "emu busy or frozen" and the request stays pending.
// Every wait is bounded: a client that sends nothing, or reads nothing, cannot hold the server. A
// line longer than the request limit is refused whole: a request cut short could run with other
// values than the client sent.
#include "debug/debug_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "core/cpu_state.h"
#include "core/machine_hooks.h"
#include "core/psx_cycles.h"
#include "debug/debug_commands.h"
#include "debug/debug_handoff.h"
#include "diagnostics/debug_hooks.h"
#include "debug/debug_inspect.h"
#include "debug/debug_request.h"
#include "debug/phase_sampler.h"
#include "diagnostics/starvation_ring.h"
#include "debug/trace_stores.h"
#include "interp/ls_shadow.h"
#include "platform/host_clock.h"

namespace {

using vx::debug::k_request_max;
using vx::debug::RequestHandoff;

constexpr int k_default_port = k_debug_server_default_port;
constexpr int k_backlog = 16;
constexpr int k_name_max = 63;  // characters of a command name
constexpr int k_send_timeout_ms = 2000;
constexpr uint64_t k_send_budget_ms = 15000;  // a reply that takes longer is cut
constexpr size_t k_send_piece = 1u << 20;
constexpr int k_drain_ms = 200;  // after a reply, unread request bytes are read away for at most this long
constexpr int k_receive_slice_ms = 100;  // polls are sliced so shutdown and deadlines are seen

const char k_pong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char k_busy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

int s_port = k_default_port;
std::atomic<int> s_listen{-1};
int s_client = -1;  // no connection outlives its request, so nothing sets it
int s_listen_err = 0;
std::atomic<bool> s_io_running{false};
// Process-lifetime objects, never destroyed: a thread still blocked in them at exit must not
// meet a destroyed mutex, and a joinable std::thread destroyed at exit would end the process.
RequestHandoff* s_handoff = nullptr;
std::thread* s_io_thread = nullptr;
std::atomic<uint64_t> s_tcp_send_stall_ms{0};
std::atomic<int> s_give_up_ms{30000};
std::atomic<int> s_receive_limit_ms{5000};
bool s_init_called = false;
bool s_quit_requested = false;

uint64_t now_ms() { return vx::platform::host_tick_ms(); }

// Sends the whole reply within the send budget; a reply cut short is not reported to anyone.
void send_all_blocking(int fd, const char* data, size_t len) {
    const uint64_t start = now_ms();
    timeval tv = {k_send_timeout_ms / 1000, (k_send_timeout_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    size_t sent = 0;
    while (sent < len && now_ms() - start <= k_send_budget_ms) {
        const size_t piece = len - sent < k_send_piece ? len - sent : k_send_piece;
        // No SIGPIPE: a client that went away must not end the process.
        const ssize_t n = send(fd, data + sent, piece, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += size_t(n);
        starvation_watchdog_heartbeat();
    }
    s_tcp_send_stall_ms.fetch_add(now_ms() - start);
}

// ---- connections ----
//
// The I/O thread holds every open connection in one table and polls them all with the listening
// socket, each with its own line buffer and receive deadline: a client that connects and sends
// nothing only holds its own slot until its deadline, never the others. One request at a time is
// handed to the emulation thread, as soon as its line is whole.

constexpr int k_max_connections = 64;         // open at once; the oldest gives way to a new one
constexpr size_t k_line_room = k_request_max + 2;  // the longest line, a carriage return and the LF

const char k_too_long[] = "{\"id\":0,\"ok\":false,\"error\":\"request line too long\"}\n";

struct Connection {
    int fd = -1;            // -1: a free slot
    uint64_t deadline = 0;  // the line must be whole by then (milliseconds since boot)
    size_t got = 0;         // bytes in `buf`
    char buf[k_line_room + 1];
};

// I/O thread only. Filled when the server starts: as a static table its initial free-slot marks
// alone would touch a quarter of a megabyte at every start, server or not.
std::vector<Connection> s_conns;

// What the bytes of a connection hold so far.
enum class LineState { partial, whole, too_long };

// Looks for the line end among the bytes that arrived since `before`. A whole line is cut at its
// LF (a carriage return before it removed) and NUL-terminated in place; its length is in `len`.
LineState scan_line(Connection& c, size_t before, size_t* len) {
    const void* lf = std::memchr(c.buf + before, '\n', c.got - before);
    if (!lf) return c.got >= k_line_room ? LineState::too_long : LineState::partial;
    size_t n = size_t(static_cast<const char*>(lf) - c.buf);
    if (n > 0 && c.buf[n - 1] == '\r') --n;
    if (n > k_request_max) return LineState::too_long;
    c.buf[n] = 0;
    *len = n;
    return LineState::whole;
}

// Ends a connection without losing the reply: closing a socket that still holds unread request
// bytes would reset the connection, and the peer could lose the reply still in flight.
void close_connection(int fd) {
    shutdown(fd, SHUT_WR);
    const uint64_t deadline = now_ms() + k_drain_ms;
    char scratch[512];
    for (uint64_t now = now_ms(); now < deadline; now = now_ms()) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, int(deadline - now)) <= 0) break;
        if (recv(fd, scratch, sizeof scratch, 0) <= 0) break;
    }
    close(fd);
}

void free_slot(Connection& c) {
    c.fd = -1;
    c.got = 0;
}

// Answers one whole request line: the I/O thread's own pong, or the emulation thread's reply (or
// "emu busy or frozen" after the give-up time).
void serve_line(int fd, const char* line, size_t len) {
    if (std::strstr(line, "\"ping\"")) {
        send_all_blocking(fd, k_pong, sizeof k_pong - 1);
        return;
    }
    std::unique_lock<std::mutex> lock(s_handoff->mutex());
    const uint64_t seq = s_handoff->post(lock, line, len);
    if (s_handoff->wait_reply(lock, seq, s_give_up_ms.load(), s_io_running)) {
        size_t n = 0;
        const char* reply = vx::debug::reply_text(&n);
        if (n) send_all_blocking(fd, reply, n);
        s_handoff->reply_sent(lock, seq);
    } else {
        send_all_blocking(fd, k_busy, sizeof k_busy - 1);
    }
}

// Reads what arrived on `c`; serves and closes it once its line is whole, refuses a line over the
// limit without running anything, and closes it without a reply when the peer closes first.
void read_connection(Connection& c) {
    const ssize_t n = recv(c.fd, c.buf + c.got, k_line_room - c.got, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
        close(c.fd);
        return free_slot(c);
    }
    const size_t before = c.got;
    c.got += size_t(n);
    size_t len = 0;
    switch (scan_line(c, before, &len)) {
    case LineState::partial: return;
    case LineState::whole: serve_line(c.fd, c.buf, len); break;
    case LineState::too_long: send_all_blocking(c.fd, k_too_long, sizeof k_too_long - 1); break;
    }
    close_connection(c.fd);
    free_slot(c);
}

// A slot for a new connection: a free one, or else the one that has waited longest for its line.
Connection& slot_for_new() {
    Connection* oldest = &s_conns[0];
    for (Connection& c : s_conns) {
        if (c.fd < 0) return c;
        if (c.deadline < oldest->deadline) oldest = &c;
    }
    close(oldest->fd);
    free_slot(*oldest);
    return *oldest;
}

void accept_connection() {
    const int fd = accept4(s_listen.load(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        // A failure other than a vanished peer (descriptors used up): let it pass before retrying.
        if (s_io_running.load() && errno != EAGAIN && errno != ECONNABORTED && errno != EINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return;
    }
    Connection& c = slot_for_new();
    c.fd = fd;
    c.got = 0;
    c.deadline = now_ms() + uint64_t(s_receive_limit_ms.load());
}

void io_thread_main() {
    pthread_setname_np(pthread_self(), "psx-dbg-io");
    pollfd fds[k_max_connections + 1];
    int slot_of[k_max_connections + 1];  // the connection behind each pollfd (-1: the listener)
    while (s_io_running.load()) {
        int n = 0;
        fds[n] = {s_listen.load(), POLLIN, 0};
        slot_of[n++] = -1;
        for (int i = 0; i < k_max_connections; ++i) {
            if (s_conns[i].fd < 0) continue;
            fds[n] = {s_conns[i].fd, POLLIN, 0};
            slot_of[n++] = i;
        }
        // Sliced, so a shutdown and the deadlines are seen.
        const int r = poll(fds, nfds_t(n), k_receive_slice_ms);
        if (r < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!s_io_running.load()) break;
        for (int k = 1; r > 0 && k < n; ++k)
            if (fds[k].revents) read_connection(s_conns[slot_of[k]]);
        const uint64_t now = now_ms();
        for (Connection& c : s_conns) {
            if (c.fd >= 0 && now >= c.deadline) {
                close(c.fd);  // the line never came whole: no reply
                free_slot(c);
            }
        }
        if (r > 0 && fds[0].revents) accept_connection();
    }
    for (Connection& c : s_conns) {
        if (c.fd >= 0) close(c.fd);
        free_slot(c);
    }
}

// The command name of a request: the "cmd" value, or else the line itself (so a bare word is a
// request), at most 63 characters, trailing blanks and carriage returns removed.
void command_name(const char* line, char* name) {
    if (json_get_str(line, "cmd", name, k_name_max + 1)) return;
    size_t n = 0;
    for (; line[n] && n < size_t(k_name_max); ++n) name[n] = line[n];
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t' || name[n - 1] == '\r')) --n;
    name[n] = 0;
}

void run_command(const char* line) {
    vx::debug::reply_begin();
    if (line[0]) {
        char name[k_name_max + 1];
        command_name(line, name);
        const int id = json_get_int(line, "id", 0);
        if (const debug_command_fn handler = debug_command_find(name)) {
            // The server's own guest reads stay out of the interpreter's load/store shadow.
            ls_suppress_begin();
            handler(id, line);
            ls_suppress_end();
        } else {
            debug_server_send_error(id, "unknown command");
        }
    }
    vx::debug::reply_end();
}

[[noreturn]] void quit_now(uint64_t seq) {
    // A reply of a few bytes leaves at once unless the client stopped reading.
    s_handoff->wait_sent(seq, 2000);
    debug_server_shutdown();
    std::fflush(stdout);
    std::exit(0);
}

// Binds and listens on 127.0.0.1:`port` (0: any), then starts the threads. Returns the port, or 0.
int start(int port) {
    if (s_init_called) return s_listen.load() >= 0 ? s_port : 0;
    s_init_called = true;
    g_machine_hooks.debug_serve = debug_server_serve;
    g_machine_hooks.debug_status = debug_server_get_status;
    g_machine_hooks.debug_tcp_stall_ms = debug_server_get_tcp_stall_ms;
    g_machine_hooks.debug_tcp_drops = debug_server_get_tcp_drops;
    vx::debug::inspect_arm_from_env();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        s_listen_err = errno;
        std::printf("vantrelix: debug server socket() FAILED\n");
        std::fflush(stdout);
        return 0;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from other machines
    addr.sin_port = htons(uint16_t(port));
    socklen_t addr_len = sizeof addr;
    if (port < 0 || port > 65535 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addr_len) != 0) {
        s_listen_err = (port < 0 || port > 65535) ? EINVAL : errno;
        std::printf("vantrelix: debug server bind(%d) FAILED\n", port);
        std::fflush(stdout);
        close(fd);
        return 0;
    }
    s_port = ntohs(addr.sin_port);
    listen(fd, k_backlog);
    s_listen.store(fd);
    std::printf("vantrelix: debug server LISTENING on 127.0.0.1:%d\n", s_port);
    std::fflush(stdout);

    vx::debug::phase_sampler_start();
    vx::debug::trace_stores_start();
    vx::debug::inspect_allocate_stores();
    // Without the hand-off or the reply buffer nobody accepts: the socket listens, unanswered.
    s_handoff = new (std::nothrow) RequestHandoff;
    if (!s_handoff || !vx::debug::reply_reserve()) return s_port;
    s_io_running.store(true);
    try {
        s_conns.resize(k_max_connections);
        s_io_thread = new std::thread(io_thread_main);
    } catch (const std::exception&) {
        s_io_running.store(false);
    }
    return s_port;
}

}  // namespace

extern "C" {

void debug_server_init(int port) { start(port > 0 ? port : s_port); }

int debug_server_init_any_port(void) { return start(0); }

void debug_server_serve(void) {
    if (!s_handoff || vx::debug::in_command()) return;
    static char line[k_request_max + 1];  // emulation thread only
    const uint64_t seq = s_handoff->try_take(line);
    if (!seq) return;
    run_command(line);
    psx_devices_note_change();  // a command may have set any device's state
    s_handoff->publish(seq);
    if (s_quit_requested) quit_now(seq);
}

void debug_server_shutdown(void) {
    s_io_running.store(false);
    const int fd = s_listen.load();
    // shutdown() wakes an accept() blocked on the socket; close() alone would leave it blocked.
    // The descriptor is closed only after the thread has ended, so it never accepts on a number
    // that was meanwhile reused.
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    if (s_io_thread) {
        if (s_handoff) s_handoff->wake();
        if (s_io_thread->get_id() != std::this_thread::get_id()) s_io_thread->join();
        else s_io_thread->detach();
        delete s_io_thread;
        s_io_thread = nullptr;
    }
    if (fd >= 0) {
        close(fd);
        s_listen.store(-1);
    }
    if (s_client >= 0) {
        close(s_client);
        s_client = -1;
    }
}

void debug_server_get_status(int* listening, int* port, int* last_error) {
    if (listening) *listening = s_listen.load() >= 0 ? 1 : 0;
    if (port) *port = s_port;
    if (last_error) *last_error = s_listen_err;
}

int debug_server_is_connected(void) { return s_client >= 0 ? 1 : 0; }

uint64_t debug_server_get_tcp_stall_ms(void) { return s_tcp_send_stall_ms.load(); }
uint32_t debug_server_get_tcp_drops(void) { return 0; }

void debug_server_quit_after_reply(void) { s_quit_requested = true; }

void debug_server_set_wait_limits(int reply_give_up_ms, int receive_limit_ms) {
    if (reply_give_up_ms > 0) s_give_up_ms.store(reply_give_up_ms);
    if (receive_limit_ms > 0) s_receive_limit_ms.store(receive_limit_ms);
}

}  // extern "C"
