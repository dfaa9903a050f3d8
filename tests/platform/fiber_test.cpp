/*
 * Checks that fibers keep their own stacks across switches, that a long jump can stay within one,
 * and that running off a stack kills the process. Each test first converts the thread to a fiber,
 * which gives the others a handle to switch back to. The fiber functions hand control back by
 * switching, not by returning.
 */
#include <gtest/gtest.h>

#include <csetjmp>
#include <vector>

#include "platform/fiber.h"

namespace {

using namespace vx::platform;

struct PingPong {
    Fiber* main = nullptr;
    std::vector<int>* log = nullptr;
    int id = 0;
};

void worker(void* p) {
    auto* s = static_cast<PingPong*>(p);
    // The counter lives on the fiber's own stack, so a second switch to the first fiber logs 101,
    // not 100 again.
    for (int i = 0;; ++i) {
        s->log->push_back(s->id * 100 + i);
        fiber_switch(s->main);
    }
}

TEST(Fiber, SwitchesBetweenStacksAndBack) {
    Fiber* main = fiber_convert_thread();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(fiber_convert_thread(), main);
    EXPECT_EQ(fiber_current(), main);
    std::vector<int> log;
    PingPong a{main, &log, 1}, b{main, &log, 2};
    Fiber* fa = fiber_create(64 * 1024, worker, &a);
    Fiber* fb = fiber_create(64 * 1024, worker, &b);
    ASSERT_TRUE(fa && fb);
    fiber_switch(fa);
    fiber_switch(fb);
    fiber_switch(fa);
    EXPECT_EQ(log, (std::vector<int>{100, 200, 101}));
    EXPECT_EQ(fiber_current(), main);
    fiber_destroy(fa);
    fiber_destroy(fb);
    fiber_destroy(nullptr);
}

// A long jump taken on a fiber to a point armed on the same fiber stays on that fiber.
std::jmp_buf s_jb;
// Must be set before switching to a fiber that runs jumper or overflow, as both switch back
// through it.
Fiber* s_main = nullptr;
int s_reached = 0;

void jumper(void*) {
    if (setjmp(s_jb) == 0) {
        s_reached = 1;
        std::longjmp(s_jb, 7);
    }
    s_reached = 2;
    fiber_switch(s_main);
    for (;;) fiber_switch(s_main);
}

TEST(Fiber, LongJumpWithinAFiber) {
    s_main = fiber_convert_thread();
    Fiber* f = fiber_create(64 * 1024, jumper, nullptr);
    fiber_switch(f);
    EXPECT_EQ(s_reached, 2);
    fiber_destroy(f);
}

// Recursion that touches every page on its way down, so it must reach the guard page.
int deep(int n) {
    volatile char page[1024];
    page[0] = char(n);
    // Reading the page after the call keeps every frame in use.
    return n > 0 ? deep(n - 1) + page[0] : 0;
}

void overflow(void*) {
    // About a million frames of over 1 KiB each, against a 64 KiB stack.
    deep(1 << 20);
    fiber_switch(s_main);
}

TEST(FiberDeathTest, StackOverflowHitsTheGuardPage) {
    EXPECT_DEATH(
        {
            s_main = fiber_convert_thread();
            Fiber* f = fiber_create(64 * 1024, overflow, nullptr);
            fiber_switch(f);
        },
        "");
}

}  // namespace
