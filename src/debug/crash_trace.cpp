/*
 * Ends the process at once with status 1, after printing the reason and flushing output.
 */
#include "debug/crash_trace.h"

#include <cstdio>
#include <cstdlib>

extern "C" {
void psx_fatal_halt(const char* reason) {
    std::fprintf(stderr, "vantrelix: fatal: %s\n", reason ? reason : "(fatal)");
    std::fflush(nullptr);
    std::_Exit(1);
}
}
