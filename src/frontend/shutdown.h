// How the runtime ends. Four ways out: the guest's top-level run returns (finish_guest_run), the
// user closes the window (the vblank tick runs shutdown_runtime and exits), a guest state that
// cannot continue goes through the fatal halt, or start-up fails. shutdown_runtime is the one
// orderly teardown of the runtime's files, threads and devices; the host window and SDL are torn
// down only on the normal return path.
#pragma once
#include <string>

struct CPUState;

// The file written to the working directory when the guest's run returns.
inline constexpr const char* k_exit_trace_file = "psx_cps_exit_trace.json";

// Netplay and rewind, memory cards, the overlay compile job and captures, audio, controllers, the
// debug server, in that order. Reports nothing; each step does what it can.
void shutdown_runtime();

// The exit trace as text: final pc, ra and sp, the function-trace count, the last (up to 128)
// function-trace records oldest first, and 40 guest stack words around sp read through the
// context's read_word.
std::string exit_trace_text(const CPUState& ctx);
// Writes exit_trace_text to `path`, replacing the file through a temporary name; false (nothing
// written) when it cannot be written.
bool write_exit_trace(const CPUState& ctx, const char* path);

// After the scheduler's run returned: the exit trace, the fatal halt when PSX_EXIT_HALT is on
// (does not return then), the "execution completed" and slice-diagnostics lines, the runtime
// shutdown and the host teardown. Returns the entry function's status, 0.
int finish_guest_run(CPUState& ctx);
