// Runtime performance accounting of the vblank tick (PSX_RUNTIME_PERF_DIAG): where the wall-clock
// time between two ticks goes (the guest running, the pacer, overlay autocapture, the code
// provider's poll), a cadence line every interval (PSX_RUNTIME_PERF_DIAG_MS, 5000 ms by default)
// with rates of the guest, audio, uploads and overlays, and an optional benchmark window
// (PSX_BENCH_WINDOW "start:end", frame numbers) that prints one "[BENCH]" line of the differences
// between its two ends. Everything is off, and costs one flag test a tick, unless the switch is
// on; the switches are read once, at the first tick. Main thread only.
#pragma once
#include <cstdint>

// What the accounting compares between two moments.
struct RuntimePerfSnapshot {
    uint64_t time;                 // performance counter
    uint64_t frames;               // s_frame_count
    uint64_t guest, pacer, autocapture, provider_poll;  // the accumulators, counter ticks
    uint64_t dirty_insns, dirty_dispatches;
    uint32_t dll_loads, invalidations, no_manifest;
    uint64_t native, interp, stale;
    uint32_t revalidations;
    uint32_t hot_native_addr;      // taken: reading resets the loader's hot-function table
    uint64_t hot_native_calls;
    uint64_t shadow_calls, shadow_divergences;
    uint32_t first_div_addr;
    uint32_t capture_triggers;
    uint64_t last_dispatch_delta;
    int capture_overlays;
};

struct RuntimePerf {
    uint8_t initialised;           // the environment was read
    uint8_t enabled;
    uint32_t interval_ms;          // cadence line interval, 250..600,000
    uint64_t freq;                 // counter ticks per second (1 when SDL reports 0)
    uint64_t last_tick_end;        // counter at the end of the previous tick, 0 = none
    uint64_t guest_ticks, pacer_ticks, autocapture_ticks, provider_poll_ticks;
    uint8_t bench_enabled, bench_started, bench_done;
    uint64_t bench_start, bench_end;  // frame numbers
    RuntimePerfSnapshot bench_base;
};
extern RuntimePerf g_runtime_perf;

// Which accumulator a timed call of the tick adds to.
enum class PerfWork { Pacer, Autocapture, ProviderPoll };

// Tick step 2: on the first tick reads the switches and announces them; then adds the time since
// the last tick's end to the guest's account and runs the benchmark window.
void runtime_perf_tick_begin();
// Tick step 3: the cadence line, once an interval has passed (the first call stores the baseline).
void runtime_perf_diag_tick();
// The same at counter value `now` (tests).
void runtime_perf_diag_tick_at(uint64_t now);
// End of the tick: stamps it.
void runtime_perf_tick_end();
// The counter now when the accounting is on, else 0; pass it to runtime_perf_add after the call.
uint64_t runtime_perf_stamp();
// Adds the time since `t0` (a stamp; 0 adds nothing) to one accumulator.
void runtime_perf_add(PerfWork work, uint64_t t0);
// Forgets everything, the switches' answers included (start-up and tests).
void runtime_perf_reset();

// ---- the switches' texts, exposed for tests ----
// PSX_RUNTIME_PERF_DIAG_MS: a base-10 integer using the whole text, clamped to 250..600,000.
// False for anything else (null included).
bool runtime_perf_parse_interval(const char* text, uint32_t* ms);
// PSX_BENCH_WINDOW: "start:end", two base-10 unsigned numbers with start >= 1 and end > start.
bool runtime_perf_parse_bench(const char* text, uint64_t* start, uint64_t* end);
