// The debug server: a TCP server on 127.0.0.1 that lets an outside tool query and steer the
// running machine. One request line per connection (at most 8,191 characters before its line
// feed; a longer one is refused with an error reply and runs nothing), one reply, then the
// connection closes. An I/O thread owns the sockets and never blocks on one: requests are served in
// the order their lines come whole and replies leave as fast as each client reads, so a connection
// that sends nothing or reads nothing holds up no other. Every command runs on the emulation
// thread when it reaches a safe point and calls debug_server_poll, so handlers read and change
// machine state without locks.
//
// The server starts only when asked (`--debug-port`); until then every poll returns at once.
#pragma once
#include <cstdint>

#include "diagnostics/debug_hooks.h"  // debug_server_poll, debug_server_set_cpu

struct CPUState;

// The port the server listens on when none is named.
inline constexpr int k_debug_server_default_port = 4370;

extern "C" {
// Starts the server on `port` (4370 when the port is 0 or less): binds 127.0.0.1 only, prints
// "vantrelix: debug server LISTENING on 127.0.0.1:<port>" and starts the I/O thread and the phase
// sampler. On a socket or bind failure prints why, keeps the error for debug_server_get_status
// and starts nothing; the game runs on. Call once, on the emulation thread; later calls do nothing.
void debug_server_init(int port);
// The same on a port the system chooses (tests and tools that run several servers at once); the
// port comes back (0 on failure) and from debug_server_get_status.
int debug_server_init_any_port(void);
// Runs at most one pending command; returns at once when a command is already running or the I/O
// thread holds the hand-off (it never waits for a client). The server installs it in its table of
// operations (core/machine_hooks.h) when it starts; the machine reaches it through debug_server_poll.
void debug_server_serve(void);
// Stops the I/O thread and closes the listening socket. The phase sampler keeps running.
void debug_server_shutdown(void);
// Listening flag, port and last socket error (errno of a failed socket() or bind()); each may be null.
void debug_server_get_status(int* listening, int* port, int* last_error);
int debug_server_is_connected(void);  // 0: no connection outlives its request

// Milliseconds replies took to leave (from the first byte offered to the last one sent, or to the
// cut), summed over all replies; and clients dropped (nothing counts them: 0).
uint64_t debug_server_get_tcp_stall_ms(void);
uint32_t debug_server_get_tcp_drops(void);

// For the quit command: once the running command's reply has been sent (or after 2 s), the server
// shuts down and the process exits with status 0.
void debug_server_quit_after_reply(void);

// Tests: how long the I/O thread waits for a reply before answering "emu busy or frozen" (30,000
// ms by default) and for a request line to arrive whole (5,000 ms); values below 1 keep the setting.
void debug_server_set_wait_limits(int reply_give_up_ms, int receive_limit_ms);
}
