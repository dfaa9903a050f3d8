// The executable handles the exit signals (SIGINT, SIGTERM, SIGHUP) from before its own static
// initialisation. Bringing up the program's static objects takes tens of milliseconds on a cold
// start; a stop asked for in that time (a launcher that gives up at once, a Ctrl-C typed right
// after the command) would otherwise end the process by the signal's default action, with no
// report and nothing flushed. Recorded instead, it ends the run as any stop does: at the first
// frame, or after the grace without one.
//
// This file is linked into the executable only, never into the libraries: test programs keep
// the default actions.
#include "diagnostics/crash_trace.h"

namespace {

// 101 is the first priority a program may use: before every constructor of default priority, in
// whichever file it is.
__attribute__((constructor(101))) void install_exit_handlers_first() { psx_crash_trace_install_exit_handlers(); }

}  // namespace
