// The wall-clock frame pacer. Each call waits until the pacer's deadline and moves the deadline on
// by exactly one period, so wake-up latency never accumulates into drift. A frame that comes late
// is not waited for and the deadline catches up one period per call; a guest that falls 12 periods
// behind (a load, a stall, a debugger stop) restarts the pacer from "now" instead of racing to
// catch up. The clock is injected so the deadline arithmetic can be exercised without waiting.
// Main thread only.
#pragma once
#include <cstdint>

// The pacer's only state: the next deadline in counter ticks; 0 = not started.
struct FramePacer {
    uint64_t deadline;
};

// Where the pacer reads time and how it sleeps.
struct PacerClock {
    uint64_t (*counter)();         // now, in counter ticks
    uint64_t (*frequency)();       // counter ticks per second (0: unknown, nothing is waited)
    void (*sleep_ms)(uint32_t);    // a coarse sleep of whole milliseconds
};

// The SDL performance counter with the host's precise sleep.
const PacerClock& frame_pacer_host_clock();

// Waits until the deadline (sleeping whole milliseconds while at least 2 remain, one short, then
// spinning), then advances the deadline by one period of `period_ms`. Does not wait when the pacer
// is not started or the deadline has passed (see the file comment).
void frame_pacer_wait_on(FramePacer* pacer, double period_ms, const PacerClock& clock);

// The pacer the vblank tick paces with; a savestate load restarts it.
FramePacer* frontend_frame_pacer();

extern "C" {
// frame_pacer_wait_on with the host clock.
void frame_pacer_wait(FramePacer* pacer, double period_ms);
// Whole milliseconds to sleep before `deadline` at `now`: 0 when now >= deadline or freq is 0;
// else r = min(deadline - now, period_ticks) * 1000 / freq, then r - 1 when r > 1, else 0.
uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t freq, uint64_t period_ticks);
}
