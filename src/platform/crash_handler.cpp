// The POSIX stand-in for the Win32 crash handling: fatal signals run on an alternate stack and
// reach the runtime's callbacks with what a report needs (signal, address, native backtrace with
// module names); SIGINT, SIGTERM and SIGHUP only record an exit request for the main thread. Code
// that runs in a handler is async-signal-safe and uses static storage only.
//
// The main thread acts on an exit request at its per-frame safe point, but a run may have no next
// frame (start-up stuck in a read, a guest that never reaches a vblank). So the handler also wakes
// the grace thread (sem_post is async-signal-safe), which hands a request still pending after the
// grace to the runtime's on_stop_overdue: one signal always ends the run.
#include "platform/crash_handler.h"

#include <elf.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/thread_stack.h"

namespace vx::platform {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kExitSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Big enough for the report writer's frames and the unwinder even after a stack overflow.
alignas(16) char s_altstack[256 * 1024];

CrashCallbacks s_callbacks = {};
std::atomic<bool> s_installed{false};       // everything (crash_handlers_install)
std::atomic<bool> s_exit_installed{false};  // the exit signals and the grace thread
std::atomic<int> s_exit_signal{0};
sem_t s_stop_posted;  // posted once, by the first exit request
bool s_grace_thread_started = false;
char s_stop_message[160];  // formatted at install: a handler may not format
long s_main_tid = 0;
uintptr_t s_main_stack_base = 0;
uintptr_t s_main_stack_limit = 0;

struct ModuleEntry {
    char path[256];
    uintptr_t base;  // lowest mapped address
    uintptr_t end;   // one past the highest mapped address
};
constexpr int kMaxModules = 128;
ModuleEntry s_modules[kMaxModules];
std::atomic<int> s_module_count{0};
uintptr_t s_self_base = 0, s_self_text_lo = 0, s_self_text_hi = 0;
bool s_self_known = false;
char s_self_path[256];

void restore_default_and_raise(int signo) {
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(signo, &sa, nullptr);
    // Blocked while this handler runs: delivered (with the default action) when it returns. A
    // hardware fault that returns re-executes the faulting instruction and ends the same way.
    raise(signo);
}

void fault_handler(int signo, siginfo_t* info, void* uctx) {
    CrashFault f = {};
    f.signo = signo;
    f.code = info ? info->si_code : 0;
    f.fault_addr = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    f.access = -1;
    f.thread_id = crash_thread_id();
#if defined(__x86_64__)
    if (uctx) {
        const greg_t* g = static_cast<const ucontext_t*>(uctx)->uc_mcontext.gregs;
        f.pc = uintptr_t(g[REG_RIP]);
        f.sp = uintptr_t(g[REG_RSP]);
        f.rax = uint64_t(g[REG_RAX]);
        f.rcx = uint64_t(g[REG_RCX]);
        f.rdx = uint64_t(g[REG_RDX]);
        f.r8 = uint64_t(g[REG_R8]);
        f.r9 = uint64_t(g[REG_R9]);
        if (signo == SIGSEGV) {
            // Page-fault error code: bit 4 instruction fetch, bit 1 write.
            const uint64_t err = uint64_t(g[REG_ERR]);
            f.access = (err & 0x10) ? 2 : (err & 0x2) ? 1 : 0;
        }
    }
#else
    (void)uctx;
#endif
    if (s_callbacks.on_fault) s_callbacks.on_fault(f);
    restore_default_and_raise(signo);
}

void abort_handler(int signo, siginfo_t*, void*) {
    if (s_callbacks.on_abort) s_callbacks.on_abort(signo);
    restore_default_and_raise(signo);
}

void exit_request_handler(int signo, siginfo_t*, void*) {
    int none = 0;
    if (s_exit_signal.compare_exchange_strong(none, signo)) {
        crash_write_stderr(s_stop_message);
        if (s_grace_thread_started) sem_post(&s_stop_posted);
        return;
    }
    // Asked again before the main thread got to it (it may be stuck): end now, as an abort.
    if (s_callbacks.on_abort) s_callbacks.on_abort(signo);
    restore_default_and_raise(signo);
}

// Waits for the first exit request, then for the grace; a request still pending then (the process
// would have ended at a frame) goes to on_stop_overdue, here, outside any signal handler.
void* grace_thread(void*) {
    while (sem_wait(&s_stop_posted) != 0) {
        if (errno != EINTR) return nullptr;
    }
    timespec grace = {k_stop_grace_ms / 1000, (k_stop_grace_ms % 1000) * 1000000L};
    while (nanosleep(&grace, &grace) != 0 && errno == EINTR) {
    }
    const int signo = s_exit_signal.load();
    if (signo && s_callbacks.on_stop_overdue) s_callbacks.on_stop_overdue(signo);
    return nullptr;
}

void start_grace_thread() {
    static_assert(k_stop_grace_ms > 0, "a stop request waits for a frame first");
    if (s_grace_thread_started) return;  // installed again: the thread already waits
    std::snprintf(s_stop_message, sizeof s_stop_message,
                  "vantrelix: stop requested; the run ends at the next frame, or in %d ms without one (repeat to "
                  "end it at once)\n",
                  k_stop_grace_ms);
    if (sem_init(&s_stop_posted, 0, 0) != 0) return;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Started with every signal blocked, so none is ever delivered to it.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_t t;
    s_grace_thread_started = pthread_create(&t, &attr, grace_thread, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
}

void set_handler(int signo, void (*fn)(int, siginfo_t*, void*)) {
    struct sigaction sa = {};
    sa.sa_sigaction = fn;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    // One report writer at a time: the other fatal signals wait while a handler runs (a fault
    // inside the handler itself still ends the process at once).
    sigemptyset(&sa.sa_mask);
    for (int s : kFatalSignals) sigaddset(&sa.sa_mask, s);
    for (int s : kExitSignals) sigaddset(&sa.sa_mask, s);
    sigaction(signo, &sa, nullptr);
}

void copy_path(char* dst, size_t cap, const char* src) {
    size_t n = src ? std::strlen(src) : 0;
    if (n >= cap) n = cap - 1;
    std::memcpy(dst, src ? src : "", n);
    dst[n] = 0;
}

int note_module(struct dl_phdr_info* info, size_t, void* data) {
    int& count = *static_cast<int*>(data);
    uintptr_t lo = UINTPTR_MAX, hi = 0, text_lo = 0, text_hi = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const uintptr_t a = info->dlpi_addr + ph.p_vaddr;
        if (a < lo) lo = a;
        if (a + ph.p_memsz > hi) hi = a + ph.p_memsz;
        if ((ph.p_flags & PF_X) && text_hi == 0) {
            text_lo = a;
            text_hi = a + ph.p_memsz;
        }
    }
    if (hi == 0) return 0;
    lo &= ~uintptr_t(0xFFF);
    // The first entry is the executable itself, listed without a name.
    const bool self = count == 0 && (!info->dlpi_name || !info->dlpi_name[0]);
    if (self) {
        s_self_base = lo;
        s_self_text_lo = text_lo - lo;
        s_self_text_hi = text_hi - lo;
        s_self_known = text_hi != 0;
    }
    if (count < kMaxModules) {
        ModuleEntry& m = s_modules[count++];
        copy_path(m.path, sizeof(m.path), self ? s_self_path : info->dlpi_name);
        m.base = lo;
        m.end = hi;
    }
    return 0;
}

}  // namespace

void crash_modules_refresh() {
    if (!s_self_path[0]) {
        const ssize_t n = readlink("/proc/self/exe", s_self_path, sizeof(s_self_path) - 1);
        s_self_path[n > 0 ? n : 0] = 0;
    }
    // Readers in a signal handler see either no table or a complete one.
    s_module_count.store(0);
    int count = 0;
    dl_iterate_phdr(note_module, &count);
    s_module_count.store(count);
}

bool crash_module_for(uintptr_t addr, CrashModule* out) {
    const int n = s_module_count.load();
    for (int i = 0; i < n; ++i) {
        if (addr >= s_modules[i].base && addr < s_modules[i].end) {
            out->path = s_modules[i].path;
            out->base = s_modules[i].base;
            return true;
        }
    }
    return false;
}

bool crash_self_text(uintptr_t* base, uintptr_t* text_lo, uintptr_t* text_hi) {
    if (!s_self_known) return false;
    *base = s_self_base;
    *text_lo = s_self_text_lo;
    *text_hi = s_self_text_hi;
    return true;
}

void crash_exit_handlers_install(const CrashCallbacks& callbacks) {
    s_callbacks = callbacks;
    if (s_exit_installed.exchange(true)) return;
    start_grace_thread();
    for (int s : kExitSignals) {
        // A signal the parent set to be ignored (nohup, background jobs) stays ignored.
        struct sigaction old = {};
        if (sigaction(s, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN)
            continue;
        set_handler(s, exit_request_handler);
    }
}

void crash_handlers_install(const CrashCallbacks& callbacks) {
    // The exit signals first: a stop is what a user may ask for while start-up is still under way.
    crash_exit_handlers_install(callbacks);
    if (s_installed.exchange(true)) return;

    stack_t ss = {};
    ss.ss_sp = s_altstack;
    ss.ss_size = sizeof(s_altstack);
    sigaltstack(&ss, nullptr);

    s_main_tid = crash_thread_id();
    uintptr_t low = 0, high = 0;
    if (current_thread_stack_range(&low, &high)) {
        s_main_stack_limit = low;
        s_main_stack_base = high;
    }
    // The first backtrace loads the unwinder library (with allocation): do it here, not in a
    // handler.
    void* warm[4];
    backtrace(warm, 4);
    crash_modules_refresh();

    for (int s : kFatalSignals) set_handler(s, s == SIGABRT ? abort_handler : fault_handler);
}

bool crash_handlers_installed() { return s_installed.load(); }

int crash_exit_request_signal() { return s_exit_signal.load(); }

int crash_capture_backtrace(void** frames, int max) { return max > 0 ? backtrace(frames, max) : 0; }

void crash_stack_bounds(uintptr_t* base, uintptr_t* limit) {
    const bool main = s_main_tid != 0 && crash_thread_id() == s_main_tid;
    *base = main ? s_main_stack_base : 0;
    *limit = main ? s_main_stack_limit : 0;
}

long crash_thread_id() { return long(gettid()); }

void crash_write_stderr(const char* text) {
    size_t n = std::strlen(text);
    while (n > 0) {
        const ssize_t w = ::write(2, text, n);
        if (w <= 0) return;
        text += w;
        n -= size_t(w);
    }
}

}  // namespace vx::platform
