// Transport of the debug server: the listening socket on 127.0.0.1, the I/O thread that keeps the
// open connections, reads one request line from each and writes one reply, and the emulation-side
// poll that runs the pending command. The hand-off between the two threads is debug_handoff.h;
// field readers and the reply buffer are debug_request.h; the command table is debug_commands.h.
//
// The I/O thread answers a request that contains "ping" (quoted) by itself, so a client can tell
// a live process from a stuck emulation thread. Everything else waits for the emulation thread;
// after the give-up time the client gets "emu busy or frozen" and the request stays pending.
// Every wait is bounded and no socket call blocks: a client that sends nothing, or reads nothing,
// holds only its own connection. A line longer than the request limit is refused whole: a request cut short could run with other
// values than the client sent.
#include "debug/debug_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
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
constexpr uint64_t k_send_budget_ms = 15000;  // a reply that takes longer is cut
constexpr size_t k_send_piece = 1u << 20;
constexpr int k_drain_ms = 200;  // after a reply, unread request bytes are read away for at most this long
constexpr int k_poll_slice_ms = 100;  // polls are sliced so shutdown and deadlines are seen
// Replies waiting for slow readers hold at most this much memory: past it, no further request is
// handed to the emulation thread until some of it has left.
constexpr size_t k_unsent_limit = size_t(256) << 20;

const char k_pong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char k_busy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

int s_port = k_default_port;
std::atomic<int> s_listen{-1};
int s_client = -1;  // no connection outlives its request, so nothing sets it
int s_listen_err = 0;
std::atomic<bool> s_io_running{false};
int s_wake_fd = -1;  // eventfd: a reply is ready, or shutdown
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

// Wakes the I/O thread out of its poll.
void wake_io_thread() {
    const uint64_t one = 1;
    if (s_wake_fd >= 0) (void)!write(s_wake_fd, &one, sizeof one);
}

// ---- connections ----
//
// The I/O thread holds every open connection in one table and polls them all with the listening
// socket; nothing it does on a socket blocks. Each connection goes its own way through the phases
// below, with its own deadline, so a client that sends nothing or reads nothing holds only its own
// slot: one that never reads a large reply delays nobody else. Requests go to the emulation
// thread one at a time, in the order their lines came whole.

constexpr int k_max_connections = 64;              // open at once; an idle one gives way to a new one
constexpr size_t k_line_room = k_request_max + 2;  // the longest line, a carriage return and the LF

const char k_too_long[] = "{\"id\":0,\"ok\":false,\"error\":\"request line too long\"}\n";

enum class Phase {
    free,      // no connection in the slot
    reading,   // the request line is arriving (deadline: the receive limit)
    queued,    // the line is whole; it waits its turn for the emulation thread
    waiting,   // handed to the emulation thread as request `seq` (deadline: the give-up time)
    sending,   // the reply is leaving (deadline: the send budget)
    draining,  // the reply has left; request bytes still arriving are read away (deadline: 200 ms)
};

struct Connection {
    int fd = -1;
    Phase phase = Phase::free;
    uint64_t order = 0;     // accepted as the order-th connection: a lower one waited longer
    uint64_t deadline = 0;  // the phase must end by then (milliseconds since boot)
    uint64_t turn = 0;      // queued: the order in which lines came whole
    uint64_t seq = 0;       // the hand-off's number of the request (0: none went to the emulation thread)
    size_t got = 0;         // bytes in `buf`
    char buf[k_line_room + 1];
    std::string reply;      // sending: the whole reply, `sent` bytes of it gone
    size_t sent = 0;
    uint64_t send_start = 0;
};

// I/O thread only. Filled when the server starts: as a static table its initial free-slot marks
// alone would touch a quarter of a megabyte at every start, server or not.
std::vector<Connection> s_conns;
uint64_t s_accepted = 0;                // connections accepted so far
uint64_t s_turns = 0;                   // lines that came whole so far
size_t s_unsent = 0;                    // reply bytes of all connections not sent yet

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

// Closes the connection and frees its slot. A client whose request reached the emulation thread
// is done with it now: a quit waiting for its reply to leave may go on.
void close_connection(Connection& c) {
    close(c.fd);
    if (c.phase == Phase::sending) {
        s_unsent -= c.reply.size() - c.sent;
        s_tcp_send_stall_ms.fetch_add(now_ms() - c.send_start);
    }
    if (c.seq) s_handoff->reply_done(c.seq);
    c.fd = -1;
    c.phase = Phase::free;
    c.got = 0;
    c.seq = 0;
    std::string().swap(c.reply);  // a large reply's memory goes back at once
    c.sent = 0;
}

// Starts sending `reply` (may be empty: the connection then just ends).
void start_reply(Connection& c, std::string reply) {
    c.reply = std::move(reply);
    c.sent = 0;
    c.send_start = now_ms();
    c.deadline = c.send_start + k_send_budget_ms;
    c.phase = Phase::sending;
    s_unsent += c.reply.size();
}

// Sends what the socket takes now. Once everything is gone, the sending side is shut (the client
// reads to the end of the stream) and the connection drains: closing a socket that still holds
// unread request bytes would reset the connection, and the peer could lose the reply in flight.
void send_some(Connection& c) {
    while (c.sent < c.reply.size()) {
        const size_t piece = std::min(c.reply.size() - c.sent, k_send_piece);
        // No SIGPIPE: a client that went away must not end the process.
        const ssize_t n = send(c.fd, c.reply.data() + c.sent, piece, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // POLLOUT says when to go on
        if (n <= 0) return close_connection(c);  // the client went away: the rest is lost
        c.sent += size_t(n);
        s_unsent -= size_t(n);
        starvation_watchdog_heartbeat();
    }
    s_tcp_send_stall_ms.fetch_add(now_ms() - c.send_start);
    std::string().swap(c.reply);
    c.sent = 0;
    shutdown(c.fd, SHUT_WR);
    c.phase = Phase::draining;
    c.deadline = now_ms() + k_drain_ms;
}

// Reads request bytes away until the client closes its side.
void drain_some(Connection& c) {
    char scratch[512];
    for (;;) {
        const ssize_t n = recv(c.fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        return close_connection(c);
    }
}

// A whole line: the I/O thread's own pong at once; anything else waits its turn for the
// emulation thread.
void line_whole(Connection& c, size_t len) {
    if (std::strstr(c.buf, "\"ping\"")) return start_reply(c, k_pong);
    c.got = len;  // the line, without its end
    c.phase = Phase::queued;
    c.turn = ++s_turns;
}

// Reads what arrived on `c`; a line over the limit is refused without running anything, and a
// connection whose peer closes before its line is whole is closed without a reply.
void read_some(Connection& c) {
    const ssize_t n = recv(c.fd, c.buf + c.got, k_line_room - c.got, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) return close_connection(c);
    const size_t before = c.got;
    c.got += size_t(n);
    size_t len = 0;
    switch (scan_line(c, before, &len)) {
    case LineState::partial: return;
    case LineState::whole: return line_whole(c, len);
    case LineState::too_long: return start_reply(c, k_too_long);
    }
}

// Hands the next queued request to the emulation thread when none is out and the replies still
// unsent leave room.
void post_next() {
    Connection* next = nullptr;
    for (Connection& c : s_conns) {
        if (c.phase == Phase::waiting) return;
        if (c.phase == Phase::queued && (!next || c.turn < next->turn)) next = &c;
    }
    if (!next || s_unsent > k_unsent_limit) return;
    std::unique_lock<std::mutex> lock(s_handoff->mutex());
    next->seq = s_handoff->post(lock, next->buf, next->got);
    next->phase = Phase::waiting;
    next->deadline = now_ms() + uint64_t(s_give_up_ms.load());
}

// Takes the reply of the request out, once the emulation thread has published it.
void collect_reply() {
    for (Connection& c : s_conns) {
        if (c.phase != Phase::waiting) continue;
        std::string reply;
        {
            std::unique_lock<std::mutex> lock(s_handoff->mutex());
            if (!s_handoff->reply_ready(lock, c.seq)) return;
            size_t n = 0;
            const char* text = vx::debug::reply_text(&n);
            reply.assign(text, n);
            s_handoff->reply_taken(lock, c.seq);
        }
        return start_reply(c, std::move(reply));
    }
}

// Ends the phases whose deadline passed: a line that never came whole gets no reply; a request
// the emulation thread did not answer in time gets "emu busy or frozen" (it stays pending, and
// may still run); a reply that takes longer than its budget is cut; a drain simply ends.
void expire(uint64_t now) {
    for (Connection& c : s_conns) {
        if (c.phase == Phase::free || c.phase == Phase::queued || now < c.deadline) continue;
        if (c.phase == Phase::waiting) {
            start_reply(c, k_busy);
        } else {
            close_connection(c);
        }
    }
}

// How readily a connection gives its slot to a new one: idle ones first, then those whose reply
// is already on its way; never one whose request is queued or with the emulation thread.
int give_way_rank(Phase p) {
    switch (p) {
    case Phase::reading: return 0;
    case Phase::draining: return 1;
    case Phase::sending: return 2;
    default: return -1;
    }
}

// A slot for a new connection: a free one, or else the one of those that may give way that has
// waited longest. Null when every slot holds a request in progress.
Connection* slot_for_new() {
    Connection* best = nullptr;
    for (Connection& c : s_conns) {
        if (c.phase == Phase::free) return &c;
        const int rank = give_way_rank(c.phase);
        if (rank < 0) continue;
        const int best_rank = best ? give_way_rank(best->phase) : 3;
        if (rank < best_rank || (rank == best_rank && c.order < best->order)) best = &c;
    }
    if (best) close_connection(*best);
    return best;
}

void accept_connection() {
    const int fd = accept4(s_listen.load(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        // A failure other than a vanished peer (descriptors used up): let it pass before retrying.
        if (s_io_running.load() && errno != EAGAIN && errno != ECONNABORTED && errno != EINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return;
    }
    Connection* c = slot_for_new();
    if (!c) {
        close(fd);  // every slot holds a request in progress
        return;
    }
    c->fd = fd;
    c->phase = Phase::reading;
    c->got = 0;
    c->seq = 0;
    c->order = ++s_accepted;
    c->deadline = now_ms() + uint64_t(s_receive_limit_ms.load());
}

// What poll() watches for on a connection (0: nothing, it waits for the emulation thread).
short events_of(Phase p) {
    switch (p) {
    case Phase::reading:
    case Phase::draining: return POLLIN;
    case Phase::sending: return POLLOUT;
    default: return 0;
    }
}

void io_thread_main() {
    pthread_setname_np(pthread_self(), "psx-dbg-io");
    pollfd fds[k_max_connections + 2];
    int slot_of[k_max_connections + 2];  // the connection behind each pollfd
    while (s_io_running.load()) {
        int n = 0;
        fds[n++] = {s_listen.load(), POLLIN, 0};
        fds[n++] = {s_wake_fd, POLLIN, 0};
        uint64_t now = now_ms(), soonest = now + k_poll_slice_ms;
        for (int i = 0; i < k_max_connections; ++i) {
            const Connection& c = s_conns[i];
            if (c.phase == Phase::free) continue;
            if (c.phase != Phase::queued) soonest = std::min(soonest, c.deadline);
            if (const short events = events_of(c.phase)) {
                fds[n] = {c.fd, events, 0};
                slot_of[n++] = i;
            }
        }
        const int r = poll(fds, nfds_t(n), int(soonest > now ? soonest - now : 0));
        if (r < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!s_io_running.load()) break;
        if (r > 0 && fds[1].revents) {
            uint64_t count = 0;
            (void)!read(s_wake_fd, &count, sizeof count);
        }
        for (int k = 2; r > 0 && k < n; ++k) {
            if (!fds[k].revents) continue;
            Connection& c = s_conns[slot_of[k]];
            if (c.phase == Phase::reading) read_some(c);
            else if (c.phase == Phase::sending) send_some(c);
            else if (c.phase == Phase::draining) drain_some(c);
        }
        collect_reply();
        expire(now_ms());
        post_next();
        if (r > 0 && fds[0].revents) accept_connection();
    }
    for (Connection& c : s_conns)
        if (c.phase != Phase::free) close_connection(c);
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
    s_handoff->wait_done(seq, 2000);
    debug_server_shutdown();
    std::fflush(stdout);
    std::exit(0);
}

// Binds and listens on 127.0.0.1:`port` (0: any), then starts the threads. Returns the port, or 0.
int start(int port) {
    if (s_init_called) return s_listen.load() >= 0 ? s_port : 0;
    s_init_called = true;
    static constexpr psx_debug_ops k_debug = {debug_server_serve, debug_server_get_status,
                                              debug_server_get_tcp_stall_ms, debug_server_get_tcp_drops,
                                              debug_record_ram_read};
    psx_debug_install(&k_debug);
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
    s_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!s_handoff || s_wake_fd < 0 || !vx::debug::reply_reserve()) return s_port;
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
    if (s_handoff->publish(seq)) wake_io_thread();
    if (s_quit_requested) quit_now(seq);
}

void debug_server_shutdown(void) {
    s_io_running.store(false);
    const int fd = s_listen.load();
    // The descriptor is closed only after the thread has ended, so it never polls a number that
    // was meanwhile reused.
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    if (s_io_thread) {
        wake_io_thread();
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
