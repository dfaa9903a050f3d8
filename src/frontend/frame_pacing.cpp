// Frame pacer (see frame_pacing.h). The sleep is kept one millisecond short of the deadline and the
// rest is spun, because a coarse sleep may overshoot by about a millisecond while the spin cannot.
#include "frontend/frame_pacing.h"

#include <SDL.h>

#include <algorithm>

#include "platform/host_time.h"

namespace {

// Late by this many periods or more: restart from now rather than catch up.
constexpr uint64_t kRestartPeriods = 12;

FramePacer s_frame_pacer{0};

uint64_t sdl_counter() { return SDL_GetPerformanceCounter(); }
uint64_t sdl_frequency() { return SDL_GetPerformanceFrequency(); }
void host_sleep(uint32_t ms) { psx_host_sleep_ms(ms); }

const PacerClock k_host_clock{sdl_counter, sdl_frequency, host_sleep};

uint64_t sleep_span_ms(uint64_t now, uint64_t deadline, uint64_t freq, uint64_t period_ticks) {
    return std::min(deadline - now, period_ticks) * 1000 / freq;
}

}  // namespace

const PacerClock& frame_pacer_host_clock() { return k_host_clock; }

FramePacer* frontend_frame_pacer() { return &s_frame_pacer; }

void frame_pacer_wait_on(FramePacer* pacer, double period_ms, const PacerClock& clock) {
    const uint64_t freq = clock.frequency();
    const uint64_t period = uint64_t(period_ms / 1000.0 * double(freq));
    const uint64_t now = clock.counter();
    if (pacer->deadline == 0 || now >= pacer->deadline + kRestartPeriods * period) {
        pacer->deadline = now + period;
        return;
    }
    if (now >= pacer->deadline) {
        pacer->deadline += period;
        return;
    }
    if (freq != 0) {
        for (;;) {
            const uint64_t t = clock.counter();
            if (t >= pacer->deadline) break;
            const uint64_t ms = sleep_span_ms(t, pacer->deadline, freq, period);
            if (ms <= 1) break;
            clock.sleep_ms(uint32_t(ms - 1));
        }
    }
    while (clock.counter() < pacer->deadline) {
    }
    pacer->deadline += period;
}

extern "C" {

void frame_pacer_wait(FramePacer* pacer, double period_ms) { frame_pacer_wait_on(pacer, period_ms, k_host_clock); }

uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t freq, uint64_t period_ticks) {
    if (now >= deadline || freq == 0) return 0;
    const uint64_t r = sleep_span_ms(now, deadline, freq, period_ticks);
    return r > 1 ? uint32_t(r - 1) : 0;
}
}
