// Host side of crash handling: the POSIX stand-in for the Win32 exception filter, console control
// handler and dbghelp stack walks. Fatal signals run on an alternate stack and reach the callbacks
// below; everything a callback may call here is async-signal-safe and uses static storage only.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vx::platform {

// What a fatal signal leaves for a report, in place of the exception record and thread context.
struct CrashFault {
    int signo;
    int code;               // si_code
    uintptr_t fault_addr;   // si_addr: the faulting data address (SIGSEGV, SIGBUS) or instruction
    int access;             // SIGSEGV: 0 read, 1 write, 2 execute; -1 otherwise or unknown
    uintptr_t pc;
    uintptr_t sp;
    uint64_t rax, rcx, rdx, r8, r9;
    long thread_id;
};

struct CrashCallbacks {
    // SIGSEGV, SIGBUS, SIGILL, SIGFPE. The signal's default action follows (the process ends).
    void (*on_fault)(const CrashFault& fault);
    // SIGABRT, and a second SIGINT/SIGTERM/SIGHUP while the first is still pending. The signal's
    // default action follows.
    void (*on_abort)(int signo);
    // An exit request that the main thread has not acted on within k_stop_grace_ms (no frame came:
    // start-up stuck in a read, a guest that never reaches a vblank). Runs on a thread of its own,
    // outside any signal handler; expected to end the process. Null: the request keeps waiting.
    void (*on_stop_overdue)(int signo);
};

// How long an exit request waits for the main thread's next safe point before on_stop_overdue.
constexpr int k_stop_grace_ms = 2000;

// Installs the handlers on the calling (main) thread: the alternate signal stack, the fatal
// signals, and SIGINT, SIGTERM and SIGHUP, which only record an exit request (exit() is not
// async-signal-safe: the main thread acts on the request at its next safe point, or the grace
// thread after k_stop_grace_ms). Safe to call again; the callbacks are replaced.
void crash_handlers_install(const CrashCallbacks& callbacks);
bool crash_handlers_installed();
// Only the exit-request part of crash_handlers_install (SIGINT, SIGTERM, SIGHUP and the grace
// thread; the callbacks are stored): a few system calls and static storage, so it can run before
// the process's own static initialisation, ahead of everything else. crash_handlers_install
// completes it later. Safe to call again.
void crash_exit_handlers_install(const CrashCallbacks& callbacks);

// The signal of a pending exit request (SIGINT, SIGTERM or SIGHUP), 0 when none.
int crash_exit_request_signal();

// Return addresses of the calling thread, innermost first; `frames` is caller storage.
int crash_capture_backtrace(void** frames, int max);

// Loaded images, noted at install and refreshed on demand (not from a signal handler).
struct CrashModule {
    const char* path;  // full path, "" when unknown
    uintptr_t base;    // lowest mapped address of the image
};
void crash_modules_refresh();
bool crash_module_for(uintptr_t addr, CrashModule* out);
// The executable's own image: its base and the extent of its code relative to that base.
bool crash_self_text(uintptr_t* base, uintptr_t* text_lo, uintptr_t* text_hi);

// Stack bounds of the calling thread when it is the thread that installed the handlers
// (base = highest address, limit = lowest); zeros for other threads.
void crash_stack_bounds(uintptr_t* base, uintptr_t* limit);
long crash_thread_id();
void crash_write_stderr(const char* text);

}  // namespace vx::platform
