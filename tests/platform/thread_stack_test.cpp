// Stack samples of another thread by signal: the sample starts at the sampled thread's own code,
// a thread that does not answer is given up, and the storage is reused after that.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/crash_handler.h"
#include "platform/thread_stack.h"

namespace {

std::atomic<long> s_tid{0};
std::atomic<bool> s_stop{false};

__attribute__((noinline)) void wait_here() {
    while (!s_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void worker(bool block_signals) {
    if (block_signals) {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
    }
    s_tid.store(vx::platform::crash_thread_id());
    wait_here();
}

long start_worker(std::thread& t, bool block) {
    s_tid = 0;
    s_stop = false;
    t = std::thread(worker, block);
    while (s_tid.load() == 0) std::this_thread::yield();
    return s_tid.load();
}

TEST(ThreadStack, SamplesAnotherThread) {
    ASSERT_TRUE(vx::platform::thread_sampler_install());
    std::thread t;
    const long tid = start_worker(t, false);
    uintptr_t frames[64];
    // Generous: the sampled thread only has to be scheduled once.
    const int n = vx::platform::thread_sample_stack(tid, frames, 64, 5000);
    s_stop = true;
    t.join();
    ASSERT_GT(n, 2);
    vx::platform::CodeSymbol sym = {};
    bool in_test = false;
    for (int i = 0; i < n; ++i)
        if (vx::platform::describe_code_address(frames[i], &sym) && std::strstr(sym.module, "test_platform_thread_stack"))
            in_test = true;
    EXPECT_TRUE(in_test) << "the worker's own frames are in the sample";
    EXPECT_EQ(vx::platform::thread_sample_stack(vx::platform::crash_thread_id(), frames, 64, 100), -1)
        << "a thread does not sample itself";
}

TEST(ThreadStack, ThreadThatBlocksTheSignalIsGivenUp) {
    ASSERT_TRUE(vx::platform::thread_sampler_install());
    std::thread t;
    const long tid = start_worker(t, true);
    uintptr_t frames[8];
    EXPECT_EQ(vx::platform::thread_sample_stack(tid, frames, 8, 50), -1);
    s_stop = true;
    t.join();
    // The request was withdrawn: the next sample works.
    const long tid2 = start_worker(t, false);
    EXPECT_GT(vx::platform::thread_sample_stack(tid2, frames, 8, 5000), 0);
    s_stop = true;
    t.join();
    EXPECT_EQ(vx::platform::thread_sample_stack(999999999, frames, 8, 50), -1) << "no such thread";
}

}  // namespace
