// Host fibers on ucontext: cooperative contexts on one OS thread, each with its own stack and a
// guard page below it, switched explicitly. They stand in for the Win32 fiber calls, with the
// same contract: a fiber's start routine never returns.
#include "platform/fiber.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace vx::platform {

struct Fiber {
    ucontext_t ctx;
    void* map = nullptr;  // stack mapping including the guard page; null for a converted thread
    size_t map_bytes = 0;
    FiberStart start = nullptr;
    void* param = nullptr;
};

namespace {

thread_local Fiber* s_current = nullptr;
thread_local Fiber s_thread_fiber;

// makecontext passes int arguments only: split the pointer in two.
void trampoline(unsigned lo, unsigned hi) {
    Fiber* f = reinterpret_cast<Fiber*>((uintptr_t(hi) << 32) | uintptr_t(lo));
    f->start(f->param);
    // A start routine that returns has nowhere to go on its own stack.
    std::fprintf(stderr, "vantrelix: fiber start routine returned\n");
    std::abort();
}

}  // namespace

Fiber* fiber_convert_thread() {
    if (!s_current) s_current = &s_thread_fiber;
    return s_current;
}

Fiber* fiber_current() { return s_current; }

Fiber* fiber_create(size_t stack_bytes, FiberStart start, void* param) {
    if (!start) return nullptr;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t stack = (stack_bytes + page - 1) / page * page;
    const size_t total = stack + page;
    void* map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    // Guard page at the low end: a stack overflow faults instead of corrupting memory.
    if (mprotect(map, page, PROT_NONE) != 0) {
        munmap(map, total);
        return nullptr;
    }
    Fiber* f = new Fiber;
    f->map = map;
    f->map_bytes = total;
    f->start = start;
    f->param = param;
    if (getcontext(&f->ctx) != 0) {
        munmap(map, total);
        delete f;
        return nullptr;
    }
    f->ctx.uc_stack.ss_sp = static_cast<char*>(map) + page;
    f->ctx.uc_stack.ss_size = stack;
    f->ctx.uc_link = nullptr;
    const uintptr_t p = reinterpret_cast<uintptr_t>(f);
    makecontext(&f->ctx, reinterpret_cast<void (*)()>(trampoline), 2, unsigned(p & 0xFFFFFFFFu), unsigned(p >> 32));
    return f;
}

void fiber_switch(Fiber* to) {
    Fiber* from = fiber_convert_thread();
    if (!to || to == from) return;
    s_current = to;
    swapcontext(&from->ctx, &to->ctx);
}

void fiber_destroy(Fiber* f) {
    if (!f || f == &s_thread_fiber || f == s_current) return;
    munmap(f->map, f->map_bytes);
    delete f;
}

}  // namespace vx::platform
