// Host clock and precise sleep over the POSIX monotonic clock (see host_clock.h). The sleep runs
// to an absolute deadline so that a signal that interrupts it neither shortens the wait nor, by
// restarting a relative sleep, lengthens it.
#include "platform/host_clock.h"

#include <time.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace vx::platform {

namespace {
constexpr uint64_t kNsPerSecond = 1000000000ull;
}  // namespace

uint64_t host_tick_ms() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0) return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool host_timer_sleep_ns(uint64_t ns) {
    if (ns == 0) return true;
    timespec deadline{};
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) return false;
    const uint64_t total = uint64_t(deadline.tv_nsec) + ns % kNsPerSecond;
    deadline.tv_sec += time_t(ns / kNsPerSecond + total / kNsPerSecond);
    deadline.tv_nsec = long(total % kNsPerSecond);
    int rc;
    while ((rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr)) == EINTR) {
    }
    return rc == 0;
}

void host_coarse_sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace vx::platform
