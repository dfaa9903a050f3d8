// Host millisecond clock over the monotonic clock of the C++ library.
#include "platform/host_clock.h"

#include <chrono>

namespace vx::platform {

uint64_t host_tick_ms() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace vx::platform
