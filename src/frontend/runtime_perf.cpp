// Runtime performance accounting (see runtime_perf.h). The guest's share is measured as the gap
// between the end of one tick and the start of the next: the tick is the only time the frontend
// has the thread, so everything else in that gap is the guest and its devices.
#include "frontend/runtime_perf.h"

#include <SDL.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "core/psx_switch.h"
#include "core/host_state.h"
#include "interp/dirty_ram_interp.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "renderer_gl/gpu_gl_renderer.h"
#include "sound_input/audio_trace.h"
#include "sound_input/psx_sdl_audio.h"

// Zero is the working start state: initialised 0 makes the next runtime_perf_tick_begin read the
// environment, and enabled 0 keeps the other entry points idle until then.
RuntimePerf g_runtime_perf{};

namespace {

constexpr uint32_t kDefaultIntervalMs = 5000;
constexpr long long kMinIntervalMs = 250, kMaxIntervalMs = 600000;

// The renderer's upload statistics, in the order gl_renderer_runtime_diag gives them.
enum UploadDiag { kUpCalls, kUpRects, kUpPixels, kUpCpuTicks, kUpTexTicks, kUpDrawTicks, kUpCount };

// What the cadence line compares besides the snapshot.
struct CadenceBase {
    RuntimePerfSnapshot snap;
    uint64_t spu_frames;
    uint64_t underruns, overflows;
    uint64_t upload[kUpCount];
    uint64_t load_total_us;
};
// Guards both the interval test and the printing: without a base there is nothing to subtract
// from, so the first call stores its values and prints nothing.
bool s_cadence_have_base = false;
uint64_t s_cadence_last = 0;
CadenceBase s_cadence{};

uint64_t counter_now() { return SDL_GetPerformanceCounter(); }

// Gathers the counters for both the benchmark and the cadence line. This is not a pure read:
// taking the hot native function resets the loader's table, so a benchmark snapshot that falls
// between two cadence lines shortens the period the next line's hot_native count covers.
RuntimePerfSnapshot take_snapshot(uint64_t now) {
    const RuntimePerf& p = g_runtime_perf;
    RuntimePerfSnapshot s{};
    s.time = now;
    s.frames = host_frame_count();
    s.guest = p.guest_ticks, s.pacer = p.pacer_ticks;
    s.autocapture = p.autocapture_ticks, s.provider_poll = p.provider_poll_ticks;
    s.dirty_insns = g_dirty_ram_insns_run;
    s.dirty_dispatches = g_dirty_window_dispatches;
    // The loader reports through out-parameters; pc, addr, size and loads_again only fill their
    // places in the call and are dropped, as is autocapture_on further down.
    int loads = 0, invalidations = 0, no_manifest = 0, loads_again = 0, revalidations = 0;
    uint32_t pc = 0, addr = 0, size = 0;
    overlay_loader_get_counters(&loads, &invalidations, &no_manifest, &s.native, &s.interp, &s.stale, &pc, &addr,
                                &size, &loads_again, &revalidations);
    // Stored unsigned so that later differences are plain modular subtractions.
    s.dll_loads = uint32_t(loads), s.invalidations = uint32_t(invalidations), s.no_manifest = uint32_t(no_manifest);
    s.revalidations = uint32_t(revalidations);
    uint32_t hot_calls = 0;
    overlay_loader_take_hot_native(&s.hot_native_addr, &hot_calls);
    s.hot_native_calls = hot_calls;
    overlay_loader_get_shadow_summary(&s.shadow_calls, &s.shadow_divergences, &s.first_div_addr);
    uint32_t autocapture_on = 0;
    overlay_autocapture_get_status(&autocapture_on, &s.capture_triggers, &s.last_dispatch_delta);
    s.capture_overlays = int(overlay_capture_count());
    return s;
}

// Valid only once read_switches has set freq, which happens when the diagnostics are on; before
// that the divisor is 0. With freq 10,000,000, for example, 25,000 ticks give 2.5 ms.
double ticks_ms(uint64_t ticks) { return double(ticks) * 1000.0 / double(g_runtime_perf.freq); }

// Here a is the snapshot at the window's start and b the one at its end. Values are printed as b
// minus a, except last_dispatch_delta, which is shown as it stood at the end.
void print_bench(const RuntimePerfSnapshot& a, const RuntimePerfSnapshot& b) {
    const RuntimePerf& p = g_runtime_perf;
    std::printf("[BENCH] window=%" PRIu64 ":%" PRIu64 " frames=%" PRIu64
                " wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f autocapture_main_ms=%.3f provider_poll_ms=%.3f"
                " dirty_insns=+%" PRIu64 " dirty_dispatches=+%" PRIu64 " overlay_native=+%" PRIu64
                " overlay_interp=+%" PRIu64 " overlay_loads=+%u overlay_invalidations=+%u overlay_unregistered=+%u"
                " overlay_stale=+%" PRIu64 " overlay_revalidations=+%u capture_triggers=+%u capture_overlays=+%d"
                " capture_last_dispatch_delta=%" PRIu64 "\n",
                p.bench_start, p.bench_end, b.frames - a.frames, ticks_ms(b.time - a.time), ticks_ms(b.guest - a.guest),
                ticks_ms(b.pacer - a.pacer), ticks_ms(b.autocapture - a.autocapture),
                ticks_ms(b.provider_poll - a.provider_poll), b.dirty_insns - a.dirty_insns,
                b.dirty_dispatches - a.dirty_dispatches, b.native - a.native, b.interp - a.interp,
                b.dll_loads - a.dll_loads, b.invalidations - a.invalidations, b.no_manifest - a.no_manifest,
                b.stale - a.stale, b.revalidations - a.revalidations, b.capture_triggers - a.capture_triggers,
                b.capture_overlays - a.capture_overlays, b.last_dispatch_delta);
    // Flushed so that the line appears at once even when stdout is a buffered pipe or file.
    std::fflush(stdout);
}

void read_switches() {
    RuntimePerf& p = g_runtime_perf;
    // Set before the switch is tested, so that an "off" answer is remembered too and later ticks
    // do not query the environment again.
    p.initialised = 1;
    p.interval_ms = kDefaultIntervalMs;
    if (!psx_switch_on_nonempty("PSX_RUNTIME_PERF_DIAG", 0)) return;
    p.enabled = 1;
    p.freq = SDL_GetPerformanceFrequency();
    // Keeps the divisions by freq defined.
    if (p.freq == 0) p.freq = 1;
    // The parser writes its result only on success, so a rejected text leaves the default interval
    // in place.
    if (const char* ms = psx_switch_text("PSX_RUNTIME_PERF_DIAG_MS")) {
        if (!runtime_perf_parse_interval(ms, &p.interval_ms))
            std::fprintf(stderr, "vantrelix: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", ms);
    }
    if (const char* bench = psx_switch_text("PSX_BENCH_WINDOW")) {
        // A rejected window disables the benchmark alone; the cadence line goes on working.
        p.bench_enabled = runtime_perf_parse_bench(bench, &p.bench_start, &p.bench_end);
        if (!p.bench_enabled)
            std::fprintf(stderr,
                         "vantrelix: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > start)\n",
                         bench);
    }
    std::printf("vantrelix: runtime perf diagnostics enabled: interval=%u ms", p.interval_ms);
    if (p.bench_enabled) std::printf(", bench=%" PRIu64 ":%" PRIu64, p.bench_start, p.bench_end);
    std::printf("\n");
}

// Digits only, at least one, no overflow.
bool parse_unsigned(const char* begin, const char* end, uint64_t* out) {
    if (begin == end) return false;
    uint64_t v = 0;
    for (const char* c = begin; c != end; ++c) {
        if (*c < '0' || *c > '9') return false;
        const uint64_t digit = uint64_t(*c - '0');
        // Tests before multiplying whether v * 10 + digit still fits. For v = 1844674407370955161,
        // digit 5 gives a limit of exactly v and is accepted as UINT64_MAX; digit 6 lowers the
        // limit by one and is refused.
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *out = v;
    return true;
}

}  // namespace

bool runtime_perf_parse_interval(const char* text, uint32_t* ms) {
    if (!text || !text[0]) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    // Refuses trailing characters, as in "5000x", and also text without digits, where end stays at
    // the start of the text. Leading white space and a sign pass, so "-5" is accepted and clamped
    // to 250.
    if (*end != '\0') return false;
    // Out of range saturates in strtoll and then clamps like any other large value.
    *ms = uint32_t(v < kMinIntervalMs ? kMinIntervalMs : v > kMaxIntervalMs ? kMaxIntervalMs : v);
    return true;
}

// Splits at the first colon and writes the outputs only when both halves pass. "100:700" gives 100
// and 700; "10:20:30" fails because the second half still holds a colon, and ":5" fails on its
// empty first half.
bool runtime_perf_parse_bench(const char* text, uint64_t* start, uint64_t* end) {
    if (!text) return false;
    const char* colon = text;
    while (*colon && *colon != ':') ++colon;
    if (*colon != ':') return false;
    const char* tail = colon + 1;
    const char* stop = tail;
    while (*stop) ++stop;
    uint64_t a = 0, b = 0;
    if (!parse_unsigned(text, colon, &a) || !parse_unsigned(tail, stop, &b) || a < 1 || b <= a) return false;
    *start = a, *end = b;
    return true;
}

void runtime_perf_tick_begin() {
    RuntimePerf& p = g_runtime_perf;
    if (!p.initialised) read_switches();
    if (!p.enabled) return;
    const uint64_t now = counter_now();
    // Skipped on the first tick, which has no previous end, and when the counter appears to have
    // gone backwards, where the unsigned difference would be huge. It runs before the snapshots
    // below, so the gap that leads up to a window boundary is already counted in them.
    if (p.last_tick_end && p.last_tick_end <= now) p.guest_ticks += now - p.last_tick_end;
    if (!p.bench_enabled || p.bench_done) return;
    // Both boundaries are matched by equality, so a frame number that no tick sees opens or closes
    // nothing. The end is always greater than the start, so one tick cannot match both, and
    // bench_started stops an end without a base from printing.
    if (host_frame_count() == p.bench_start) {
        p.bench_base = take_snapshot(now);
        p.bench_started = 1;
    } else if (host_frame_count() == p.bench_end && p.bench_started) {
        print_bench(p.bench_base, take_snapshot(now));
        p.bench_done = 1;
    }
}

void runtime_perf_diag_tick() {
    // Tests the flag here as well, so that the counter is not read while the diagnostics are off.
    if (g_runtime_perf.enabled) runtime_perf_diag_tick_at(counter_now());
}

void runtime_perf_diag_tick_at(uint64_t now) {
    const RuntimePerf& p = g_runtime_perf;
    if (!p.enabled) return;
    // The interval is converted to counter ticks in 64-bit arithmetic, multiplying before dividing
    // to keep precision: 5000 ms at 10,000,000 ticks per second is 50,000,000 ticks.
    if (s_cadence_have_base && now - s_cadence_last < uint64_t(p.interval_ms) * p.freq / 1000) return;
    CadenceBase cur{};
    cur.snap = take_snapshot(now);
    AudioTraceStats audio{};
    audio_trace_get_stats(&audio);
    cur.spu_frames = audio.frames[AUDIO_TAP_SPU_OUT];
    double fill_ms = 0, target_ms = 0, corr = 0;
    int legacy = 0, host_rate = 0;
    psx_audio_out_stats(&fill_ms, &target_ms, &cur.underruns, &cur.overflows, &corr, &legacy, &host_rate);
    gl_renderer_runtime_diag(cur.upload);
    uint64_t load_max_us = 0, load_last_us = 0;
    overlay_loader_get_load_timing(&cur.load_total_us, &load_max_us, &load_last_us);
    if (s_cadence_have_base) {
        const CadenceBase& b = s_cadence;
        const RuntimePerfSnapshot &x = b.snap, &y = cur.snap;
        // Uses the time that really passed, not the configured interval, so a late line still
        // shows true rates: 330 frames over 5.5 s is 60 Hz.
        const double t = double(y.time - x.time) / double(p.freq);
        // The elapsed time can be 0: with freq 1 and an interval of 250 ms the tick threshold
        // rounds down to 0, so two calls at the same counter value both get here.
        auto rate = [t](uint64_t d) { return t > 0 ? double(d) / t : 0.0; };
        // Time spent per second of wall clock: 2500 ms of work within 5 s shows as 500 ms/s, half
        // of the thread's time.
        auto ms_per_s = [&](uint64_t ticks) { return t > 0 ? ticks_ms(ticks) / t : 0.0; };
        const uint64_t* u = cur.upload;
        // Cumulative counters are printed as differences from the base. The audio fill and
        // correction, the longest and last load times, first_div and last_dispatch_delta are shown
        // as read, and so is the hot_native count, because its table restarts with each reading.
        std::printf(
            "vantrelix: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%" PRIu64
            ", overflows=+%" PRIu64 ", corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f"
            " draw=%.1f ms/s; work guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f insn/s"
            " %.0f dispatch/s; overlay native=+%" PRIu64 " interp=+%" PRIu64 " hot_native=0x%08X/+%" PRIu64
            " shadow=+%" PRIu64 " div=+%" PRIu64 " first_div=0x%08X loads=+%u revalidations=+%u load_wall=%.1f ms"
            " max=%.1f last=%.1f ms; capture triggers=+%u overlays=+%d last_dispatch_delta=%" PRIu64 "\n",
            rate(y.frames - x.frames), rate(cur.spu_frames - b.spu_frames), fill_ms, cur.underruns - b.underruns,
            cur.overflows - b.overflows, corr, rate(u[kUpCalls] - b.upload[kUpCalls]),
            rate(u[kUpRects] - b.upload[kUpRects]), rate(u[kUpPixels] - b.upload[kUpPixels]) / 1e6,
            ms_per_s(u[kUpCpuTicks] - b.upload[kUpCpuTicks]), ms_per_s(u[kUpTexTicks] - b.upload[kUpTexTicks]),
            ms_per_s(u[kUpDrawTicks] - b.upload[kUpDrawTicks]), ms_per_s(y.guest - x.guest),
            ms_per_s(y.pacer - x.pacer), ms_per_s(y.autocapture - x.autocapture),
            ms_per_s(y.provider_poll - x.provider_poll), rate(y.dirty_insns - x.dirty_insns),
            rate(y.dirty_dispatches - x.dirty_dispatches), y.native - x.native, y.interp - x.interp,
            y.hot_native_addr, y.hot_native_calls, y.shadow_calls - x.shadow_calls,
            y.shadow_divergences - x.shadow_divergences, y.first_div_addr, y.dll_loads - x.dll_loads,
            y.revalidations - x.revalidations, double(cur.load_total_us - b.load_total_us) / 1000.0,
            double(load_max_us) / 1000.0, double(load_last_us) / 1000.0, y.capture_triggers - x.capture_triggers,
            y.capture_overlays - x.capture_overlays, y.last_dispatch_delta);
        std::fflush(stdout);
    }
    // The base moves forward with each line, so the next one covers only the time since this one.
    s_cadence = cur;
    s_cadence_have_base = true;
    s_cadence_last = now;
}

void runtime_perf_tick_end() {
    // While the diagnostics are off the stamp stays 0, which runtime_perf_tick_begin takes as no
    // previous tick.
    if (g_runtime_perf.enabled) g_runtime_perf.last_tick_end = counter_now();
}

uint64_t runtime_perf_stamp() { return g_runtime_perf.enabled ? counter_now() : 0; }

void runtime_perf_add(PerfWork work, uint64_t t0) {
    RuntimePerf& p = g_runtime_perf;
    // A zero stamp comes from a call timed while the accounting was off; adding it would credit
    // the counter's whole value.
    if (!p.enabled || t0 == 0) return;
    const uint64_t now = counter_now();
    if (now < t0) return;
    // Anything other than Pacer or Autocapture lands in the provider poll account, so a new
    // PerfWork value needs its own branch here.
    uint64_t& acc = work == PerfWork::Pacer         ? p.pacer_ticks
                    : work == PerfWork::Autocapture ? p.autocapture_ticks
                                                    : p.provider_poll_ticks;
    acc += now - t0;
}

void runtime_perf_reset() {
    // Clears initialised too, so the next tick reads the environment afresh and can run a
    // benchmark window again.
    g_runtime_perf = RuntimePerf{};
    s_cadence_have_base = false;
    s_cadence_last = 0;
    s_cadence = CadenceBase{};
}
