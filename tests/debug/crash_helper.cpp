// Ends its process in the way the first argument names, so the tests can look at the exit status
// and the last-run report it leaves in its working directory.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "diagnostics/crash_trace.h"
#include "diagnostics/debug_hooks.h"
#include "core/host_state.h"

namespace {

CPUState s_cpu;

// Stands in for the frontend's memory-card flush: leaves a mark and bumps the frame counter, so
// a report written after it shows frame 777.
void flush_handler() {
    if (FILE* f = std::fopen("flushed", "w")) std::fclose(f);
    host_frame_count_set(777);
}

void fatal_from_exit_handler() { psx_fatal_halt("second fatal stop"); }

int recurse(volatile int* depth) {
    volatile char pad[512];
    pad[0] = char(*depth);
    *depth = *depth + 1;
    if (*depth < 0) return 0;  // never: the stack runs out first
    return recurse(depth) + pad[0];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const char* mode = argv[1];
    const char* arg = argc > 2 ? argv[2] : nullptr;
    psx_crash_trace_install_handlers();
    psx_crash_trace_register_exit_handler(flush_handler);
    s_cpu.gpr[PSX_REG_RA] = 0x80010020;
    s_cpu.pc = 0x80010000;
    debug_server_set_cpu(&s_cpu);

    if (!std::strcmp(mode, "fatal")) psx_fatal_halt(arg && std::strcmp(arg, "null") ? arg : nullptr);
    if (!std::strcmp(mode, "fatal-in-exit")) {
        psx_crash_trace_register_exit_handler(fatal_from_exit_handler);
        psx_fatal_halt("first fatal stop");
    }
    if (!std::strcmp(mode, "exit")) return 0;
    if (!std::strcmp(mode, "window-close")) {
        psx_crash_trace_set_exit_origin("sdl_window_close");
        std::exit(0);
    }
    if (!std::strcmp(mode, "signal") || !std::strcmp(mode, "signal-twice")) {
        const int sig = std::atoi(arg ? arg : "2");
        raise(sig);
        if (!std::strcmp(mode, "signal-twice")) raise(sig);
        // The per-vblank safe point.
        psx_crash_trace_service_exit_request();
        return 3;  // not reached
    }
    if (!std::strcmp(mode, "signal-no-frame")) {
        // A run stuck before its next frame (a read that never returns): no safe point follows.
        alarm(60);  // a stop that never ends the run fails the test (SIGALRM) instead of hanging it
        raise(std::atoi(arg ? arg : "15"));
        for (;;) pause();
    }
    if (!std::strcmp(mode, "segv")) {
        volatile uintptr_t unmapped = 0x10;
        *reinterpret_cast<volatile int*>(unmapped) = 1;
    }
    if (!std::strcmp(mode, "abort")) std::abort();
    if (!std::strcmp(mode, "overflow")) {
        volatile int depth = 0;
        return recurse(&depth);
    }
    return 2;
}
