// Fatal halt, exit handlers, the fatal reason and exit origin, and the last-run report
// ("psx_last_run_report.json" in the working directory), which every ending of the process leaves.
#pragma once
#include <cstdint>

namespace vx::platform {
struct CrashFault;
}

extern "C" {
// Reason of the first fatal stop: a text that lives for the whole process, null until then.
// Other threads read it through psx_crash_trace_fatal_reason.
extern const char* g_psx_fatal_reason;

// Nothing in this build records into these; the report lists them.

// Installs the crash, abort and exit handlers; the frontend calls it first of all at start-up.
// The report's exit handler is registered first, so it runs after every exit handler registered
// later (memory-card flush, game-option save).
void psx_crash_trace_install_handlers(void);
// Only the exit-request handling of the above (SIGINT, SIGTERM, SIGHUP: a stop asked for is acted
// on at the next frame, or after the grace without one). Cheap and free of the program's own
// static objects, so the executable runs it before its static initialisation: a stop asked for
// while the process is still starting then ends the run with its report instead of by the
// signal's default action. psx_crash_trace_install_handlers completes it.
void psx_crash_trace_install_exit_handlers(void);

// Registers a handler that runs at process exit (normal exit, window close, fatal halt, an
// acted-on SIGINT/SIGTERM), before the report's own. Returns 1, or 0 when it cannot be registered.
int psx_crash_trace_register_exit_handler(void (*handler)(void));

// SIGINT, SIGTERM and SIGHUP only record an exit request. The main thread calls this at its
// per-vblank safe point: with a request pending it records the exit origin and exits with
// status 0 (exit handlers and report as for any normal exit); otherwise it returns 0.
int psx_crash_trace_service_exit_request(void);

// Common fatal stop: the first call writes the last-run report and the fatal freeze dump with
// the reason ("(fatal)" for null); then exits with status 1, or, while a debug server listens,
// keeps serving it. Never returns.
[[noreturn]] void psx_fatal_halt(const char* reason);

// Builds and writes the last-run report. `fault` is the signal record of a crash, or null.
// Skipped (returns 0) while another report is being written; 1 once written.
int psx_crash_trace_dump(const char* reason, const vx::platform::CrashFault* fault);

// The code path that started a normal exit: a plain identifier that lives for the whole process
// ("sdl_window_close", "tcp_quit", ...). Null is ignored; the last value wins.
void psx_crash_trace_set_exit_origin(const char* origin);
const char* psx_crash_trace_exit_origin(void);
const char* psx_crash_trace_fatal_reason(void);

// Build identity written into the report: short source revision and build time.
const char* psx_build_identity(void);
}
