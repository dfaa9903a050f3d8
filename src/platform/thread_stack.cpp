// One sample at a time moves through four states: idle, claimed by the sampler, requested (the
// signal is on its way), capturing (the handler runs), done. The handler only acts on a request
// addressed to its own thread, so a late or stray signal is harmless, and a sampler that gives up
// withdraws its request unless the handler has already begun, in which case it waits for the
// handler to finish before the storage is used again.
//
// backtrace() is safe in the handler once the unwinder is loaded (the crash handlers load it at
// start-up, and install below does too); GCC 12's unwinder finds frame tables through
// _dl_find_object, without the loader lock.
#include "platform/thread_stack.h"

#include <dlfcn.h>
#include <pthread.h>
#include <errno.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>

namespace vx::platform {
namespace {

enum SampleState : int { kIdle, kClaimed, kRequested, kCapturing, kDone };

constexpr int kMaxFrames = 192;
void* s_frames[kMaxFrames];
int s_count = 0;
uintptr_t s_pc = 0;
std::atomic<int> s_state{kIdle};
std::atomic<long> s_target{0};
std::atomic<bool> s_installed{false};

// A real-time signal that nothing else in the process uses.
int sample_signal() { return SIGRTMIN + 4; }

void sample_handler(int, siginfo_t*, void* uctx) {
    const int saved_errno = errno;
    int requested = kRequested;
    if (s_target.load(std::memory_order_relaxed) == long(gettid()) &&
        s_state.compare_exchange_strong(requested, kCapturing, std::memory_order_acquire)) {
        s_count = backtrace(s_frames, kMaxFrames);
        s_pc = 0;
#if defined(__x86_64__)
        if (uctx) s_pc = uintptr_t(static_cast<const ucontext_t*>(uctx)->uc_mcontext.gregs[REG_RIP]);
#else
        (void)uctx;
#endif
        s_state.store(kDone, std::memory_order_release);
    }
    errno = saved_errno;
}

void sleep_micros(long us) {
    const struct timespec ts = {0, us * 1000};
    nanosleep(&ts, nullptr);
}

// Waits up to `ms` for the handler to finish.
bool wait_done(int ms) {
    for (long waited = 0; waited < long(ms) * 1000; waited += 200) {
        if (s_state.load(std::memory_order_acquire) == kDone) return true;
        sleep_micros(200);
    }
    return s_state.load(std::memory_order_acquire) == kDone;
}

// Copies the sample from the interrupted instruction on (the frames before it are the handler's
// and the signal trampoline's) and frees the storage.
int take_sample(uintptr_t* frames, int max) {
    int first = 0;
    for (int i = 0; i < s_count; ++i) {
        if (reinterpret_cast<uintptr_t>(s_frames[i]) == s_pc) {
            first = i;
            break;
        }
    }
    int n = 0;
    for (int i = first; i < s_count && n < max; ++i) frames[n++] = reinterpret_cast<uintptr_t>(s_frames[i]);
    s_state.store(kIdle, std::memory_order_release);
    return n;
}

}  // namespace

bool thread_sampler_install() {
    if (s_installed.load()) return true;
    void* warm[4];
    backtrace(warm, 4);  // loads the unwinder here, not in the handler
    struct sigaction sa = {};
    sa.sa_sigaction = sample_handler;
    sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sample_signal(), &sa, nullptr) != 0) return false;
    s_installed.store(true);
    return true;
}

int thread_sample_stack(long tid, uintptr_t* frames, int max, int timeout_ms) {
    if (!s_installed.load() || !frames || max <= 0 || tid <= 0 || tid == long(gettid())) return -1;
    // A sample left behind by a handler that finished after its sampler gave up is discarded.
    int idle = kIdle, stale = kDone;
    if (!s_state.compare_exchange_strong(idle, kClaimed) && !s_state.compare_exchange_strong(stale, kClaimed))
        return -1;
    s_target.store(tid, std::memory_order_relaxed);
    s_state.store(kRequested, std::memory_order_release);
    if (syscall(SYS_tgkill, getpid(), pid_t(tid), sample_signal()) != 0) {
        s_state.store(kIdle);
        return -1;
    }
    if (wait_done(timeout_ms)) return take_sample(frames, max);
    int requested = kRequested;
    if (s_state.compare_exchange_strong(requested, kIdle)) return -1;  // withdrawn before it began
    // The handler has begun: it only walks the stack, so it ends soon.
    if (wait_done(1000)) take_sample(frames, 0);
    return -1;
}

bool describe_code_address(uintptr_t addr, CodeSymbol* out) {
    Dl_info info = {};
    if (!out || dladdr(reinterpret_cast<void*>(addr), &info) == 0 || !info.dli_fname) return false;
    out->symbol = info.dli_sname;
    out->symbol_addr = reinterpret_cast<uintptr_t>(info.dli_saddr);
    out->module = info.dli_fname;
    out->module_base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    return true;
}

bool current_thread_stack_range(uintptr_t* low, uintptr_t* high) {
    // Asked once per thread: for the main thread the answer comes from reading the whole of
    // /proc/self/maps, and a thread's reserved stack never moves while the thread runs.
    thread_local uintptr_t t_low = 0, t_high = 0;
    if (t_high == 0) {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
        void* addr = nullptr;
        size_t size = 0;
        const bool ok = pthread_attr_getstack(&attr, &addr, &size) == 0 && size > 0;
        pthread_attr_destroy(&attr);
        if (!ok) return false;
        t_low = reinterpret_cast<uintptr_t>(addr);
        t_high = t_low + size;
    }
    *low = t_low;
    *high = t_high;
    return true;
}

}  // namespace vx::platform
