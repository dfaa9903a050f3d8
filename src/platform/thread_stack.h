// Stack samples of another thread of this process: the POSIX stand-in for suspending a thread,
// reading its context and walking its stack with a debugging library. The sampled thread is sent
// a signal whose handler records its return addresses with backtrace() into static storage and
// returns at once; the sampler waits for that with a time limit. The sampled thread is therefore
// never held stopped while the sampler symbolises or allocates, which could deadlock on a lock
// the stopped thread holds (the allocator's, the loader's).
#pragma once
#include <cstdint>

namespace vx::platform {

// Installs the sampling signal's handler for the whole process; safe to call again. False when it
// cannot be installed (then every sample fails).
bool thread_sampler_install();

// Return addresses of thread `tid` (a thread id of this process), innermost first, the first
// being the instruction the thread was running. Returns how many were stored (at most `max`), or
// -1 when the sampler is not installed, the thread does not exist, another sample is in
// progress, or the thread did not answer within `timeout_ms` (a thread that blocks the signal).
// Only one thread should sample at a time; never call it from a signal handler.
int thread_sample_stack(long tid, uintptr_t* frames, int max, int timeout_ms);

// What the loaded images say about a code address. Pointers stay valid while the image stays
// loaded; `symbol` is null when no exported symbol covers the address.
struct CodeSymbol {
    const char* symbol;
    uintptr_t symbol_addr;
    const char* module;  // path of the image
    uintptr_t module_base;
};
// False when no loaded image holds the address. Takes the loader's lock: not for signal handlers.
bool describe_code_address(uintptr_t addr, CodeSymbol* out);

// The calling thread's stack as the system reserved it: [*low, *high), growing down from *high
// (the stand-in for the thread block's stack base and limit). False when the system cannot say.
bool current_thread_stack_range(uintptr_t* low, uintptr_t* high);

}  // namespace vx::platform
