// The runtime diagnostics' pieces that need no running guest: the two switches' texts and their
// refusals, the accounting's start-up line, the present and load-transition rings, the stack
// profile's JSON and the FPS readout's texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/host_state.h"
#include "diagnostics/stack_profile.h"
#include "frontend/fps_readout.h"
#include "frontend/frontend_rings.h"
#include "frontend/present_gl.h"
#include "frontend/runtime_perf.h"

// The interval is a whole decimal number that is clamped to 250..600000: "100" and "-3" both give
// 250, and the twenty-digit number gives 600000 instead of being refused as an overflow.
// Exponents, unit suffixes, hex, empty text and a null pointer are refused.
TEST(RuntimePerf, IntervalText) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t ms;
    } cases[] = {
        {"5000", true, 5000}, {"100", true, 250},   {"700000", true, 600000}, {"-3", true, 250},
        {"250", true, 250},   {"99999999999999999999", true, 600000},
        {"1e3", false, 0},    {"", false, 0},       {"12ms", false, 0},     {"0x100", false, 0},
        {nullptr, false, 0},
    };
    for (const Case& c : cases) {
        // 77 lies outside the clamped range, so finding it again after a refusal proves that the
        // output was left untouched.
        uint32_t ms = 77;
        EXPECT_EQ(runtime_perf_parse_interval(c.text, &ms), c.ok) << (c.text ? c.text : "(null)");
        EXPECT_EQ(ms, c.ok ? c.ms : 77u) << (c.text ? c.text : "(null)");
    }
}

// Both numbers must be plain digits with nothing before, between or after them but the one colon,
// the start must be at least 1 and the end must be greater than the start. Unlike the interval, a
// number too large for 64 bits is refused, not clamped.
TEST(RuntimePerf, BenchWindowText) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t start, end;
    } cases[] = {
        {"300:900", true, 300, 900}, {"1:2", true, 1, 2},
        {"0:900", false, 0, 0},      {"5:5", false, 0, 0},  {"9:5", false, 0, 0},   {"300", false, 0, 0},
        {"300:", false, 0, 0},       {":900", false, 0, 0}, {"-1:5", false, 0, 0},  {"3:+5", false, 0, 0},
        {" 3:5", false, 0, 0},       {"3:5:7", false, 0, 0}, {"3:99999999999999999999", false, 0, 0},
    };
    for (const Case& c : cases) {
        // A refused text must leave both outputs at 0, even when its first half is readable:
        // "300:" may not store 300 in start.
        uint64_t start = 0, end = 0;
        EXPECT_EQ(runtime_perf_parse_bench(c.text, &start, &end), c.ok) << c.text;
        EXPECT_EQ(start, c.start) << c.text;
        EXPECT_EQ(end, c.end) << c.text;
    }
}

// The first switch gates the other two: when it is unset, empty or "0", a valid interval and
// window print nothing. Another value, such as "yes", turns the diagnostics on. A bad interval
// falls back to 5000 ms and a bad window is dropped, each with its own message on stderr, while
// the diagnostics stay on.
TEST(RuntimePerf, SwitchesAreReadOnceAtTheFirstTick) {
    struct Case {
        const char *diag, *ms, *bench;
        const char *out, *err;
    } cases[] = {
        {nullptr, "100", "1:2", "", ""},
        {"0", nullptr, nullptr, "", ""},
        {"", nullptr, nullptr, "", ""},
        {"1", nullptr, nullptr, "vantrelix: runtime perf diagnostics enabled: interval=5000 ms\n", ""},
        {"yes", "100", "300:900", "vantrelix: runtime perf diagnostics enabled: interval=250 ms, bench=300:900\n", ""},
        {"1", "1e3", "0:900", "vantrelix: runtime perf diagnostics enabled: interval=5000 ms\n",
         "vantrelix: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='1e3'\n"
         "vantrelix: ignoring invalid PSX_BENCH_WINDOW='0:900' (expected start:end, start >= 1, end > start)\n"},
    };
    // A null entry removes the variable, which keeps "unset" and "set to empty" as separate cases.
    auto set = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
    for (const Case& c : cases) {
        set("PSX_RUNTIME_PERF_DIAG", c.diag);
        set("PSX_RUNTIME_PERF_DIAG_MS", c.ms);
        set("PSX_BENCH_WINDOW", c.bench);
        // Without the reset, the settings read for the previous row would still hold and this
        // row's environment would not be looked at.
        runtime_perf_reset();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        runtime_perf_tick_begin();
        setenv("PSX_RUNTIME_PERF_DIAG", "0", 1);  // a later change is not seen
        runtime_perf_tick_begin();
        // The whole captured text is compared, so a start-up line printed again by the second tick
        // would fail here.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(g_runtime_perf.enabled, c.out[0] != 0);
        // Stamps cost nothing while off.
        EXPECT_EQ(runtime_perf_stamp() != 0, c.out[0] != 0);
    }
    // The environment and the accounting are shared by the whole process, so both are put back for
    // the tests that follow.
    for (const char* name : {"PSX_RUNTIME_PERF_DIAG", "PSX_RUNTIME_PERF_DIAG_MS", "PSX_BENCH_WINDOW"}) unsetenv(name);
    runtime_perf_reset();
}

// The clock values are passed in by hand, so the rates in the line are exact and nothing has to
// wait.
TEST(RuntimePerf, CadenceLineComesOneIntervalAfterTheBaseline) {
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    setenv("PSX_RUNTIME_PERF_DIAG_MS", "250", 1);
    runtime_perf_reset();
    ::testing::internal::CaptureStdout();
    runtime_perf_tick_begin();
    const uint64_t freq = g_runtime_perf.freq, interval = freq / 4, t0 = 1000000;
    const uint64_t saved = host_frame_count();
    runtime_perf_diag_tick_at(t0);  // the baseline only
    // 15 frames in a quarter of a second make the 60.00 Hz expected below. The work is scaled the
    // same way: freq / 10 ticks are 100 ms, or 400 ms per second, and freq / 20 ticks are 50 ms,
    // or 200 ms per second.
    host_frame_count_set(host_frame_count() + 15);
    g_runtime_perf.guest_ticks += freq / 10;
    g_runtime_perf.pacer_ticks += freq / 20;
    // One tick short of the interval must still print nothing.
    runtime_perf_diag_tick_at(t0 + interval - 1);
    const std::string before = ::testing::internal::GetCapturedStdout();
    // The start-up line is in this capture too, so the test looks for the cadence text instead of
    // expecting no output. The second capture then holds the cadence line alone, from its first
    // character.
    EXPECT_EQ(before.find("runtime cadence"), std::string::npos) << before;
    ::testing::internal::CaptureStdout();
    runtime_perf_diag_tick_at(t0 + interval);
    runtime_perf_diag_tick_at(t0 + interval + 1);  // the next line waits for another interval
    const std::string line = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(line.rfind("vantrelix: runtime cadence: guest=60.00 Hz, spu=", 0), 0u) << line;
    EXPECT_NE(line.find("; work guest=400.0 pacer=200.0 autocapture=0.0 provider_poll=0.0 ms/s, dirty="), std::string::npos)
        << line;
    EXPECT_NE(line.find("; capture triggers=+0 overlays=+0 last_dispatch_delta=0\n"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    host_frame_count_set(saved);
    unsetenv("PSX_RUNTIME_PERF_DIAG");
    unsetenv("PSX_RUNTIME_PERF_DIAG_MS");
    runtime_perf_reset();
}

// Records are numbered from 0 by commit and keep their number when older ones are dropped. After
// 5000 commits, numbers 904 to 4999 are readable, since 5000 - 4096 = 904.
TEST(FrontendRings, PresentRingKeepsTheNewest4096) {
    frontend_rings_reset();
    PresentRingRecord r{};
    EXPECT_EQ(present_ring_get(0, &r), 0);
    // The width changes with the number, so a record read from the wrong slot is likely to show:
    // number 904 must have width 321.
    for (int i = 0; i < 5000; ++i) present_ring_commit(PRESENT_CANONICAL, 320 + (i % 7), 240, 320);
    EXPECT_EQ(present_ring_total(), 5000u);
    EXPECT_EQ(present_ring_get(900, &r), 0);  // overwritten
    ASSERT_EQ(present_ring_get(904, &r), 1);
    EXPECT_EQ(r.width, 320 + 904 % 7);
    EXPECT_EQ(present_ring_get(5000, &r), 0);  // not yet written
    // A wide render that fell back is rewritten in place; sizes saturate, negatives become 0.
    present_ring_commit(PRESENT_WIDE, 70000, -4, 424);
    // This acts on the latest record, number 5000. Only the kind, the fallback mark and the output
    // width (424 to 320) change; the clamped width and height stay as committed.
    present_ring_mark_wide_fallback(320);
    ASSERT_EQ(present_ring_get(5000, &r), 1);
    EXPECT_EQ(r.kind, PRESENT_CANONICAL);
    EXPECT_EQ(r.wide_fallback, 1);
    EXPECT_EQ(r.out_width, 320);
    EXPECT_EQ(r.width, 65535);
    EXPECT_EQ(r.height, 0);
    frontend_rings_reset();
}

// A record is made only when one of the three flags differs from the previous note, and the state
// after a reset counts as all zero, so the first tick adds nothing. The run field counts
// consecutive ticks with load set, including those not recorded: the second record has run 3
// because the repeated tick before it counted too.
TEST(FrontendRings, LoadTransitionsRecordChangesOnly) {
    frontend_rings_reset();
    const uint64_t saved = host_frame_count();
    struct Tick {
        int read, load, turbo;
    } ticks[] = {{0, 0, 0}, {1, 1, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 0}, {0, 0, 0}};
    for (const Tick& t : ticks) {
        // The counter advances before the note, so the first tick has offset 1 and the first
        // change, on the second tick, has offset 2.
        host_frame_count_advance();
        load_transition_note(t.read, t.load, t.turbo);
    }
    ASSERT_EQ(load_transition_total(), 4u);
    LoadTransitionRecord r{};
    struct Want {
        uint64_t frame_offset;
        uint16_t run;
        uint8_t read, load, turbo;
    } want[] = {{2, 1, 1, 1, 0}, {4, 3, 0, 1, 0}, {5, 4, 0, 1, 1}, {6, 0, 0, 0, 0}};
    for (uint64_t i = 0; i < 4; ++i) {
        ASSERT_EQ(load_transition_get(i, &r), 1);
        EXPECT_EQ(r.frame, uint32_t(saved + want[i].frame_offset));
        EXPECT_EQ(r.load_run, want[i].run);
        EXPECT_EQ(r.read, want[i].read);
        EXPECT_EQ(r.load, want[i].load);
        EXPECT_EQ(r.turbo, want[i].turbo);
    }
    // The first of these notes repeats the last state, so 599 records are added to the 4, making
    // 603. The ring holds 512, so number 91 is the oldest readable one and 90 is gone.
    for (int i = 0; i < 600; ++i) load_transition_note(i & 1, 0, 0);
    EXPECT_EQ(load_transition_get(load_transition_total() - 513, &r), 0);
    EXPECT_EQ(load_transition_get(load_transition_total() - 512, &r), 1);
    host_frame_count_set(saved);
    frontend_rings_reset();
}

// The returned length leaves out the terminating zero: the empty profile is 69 characters long.
TEST(StackProfile, JsonOfTheSamples) {
    stack_profile_reset();
    char buf[24576];
    ASSERT_EQ(stack_profile_json(buf, sizeof buf), 69);
    EXPECT_STREQ(buf, "{\"now\":{\"f\":0,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":0,\"samples\":[]}");
    // A local of this frame lies inside the thread's stack: some depth, never absurd.
    int local = 0;
    // One call in 128 is stored, giving 600 samples from 76800 calls. The newest 512 remain, so
    // the oldest one listed is the 89th, at frame 89 * 128 = 11392.
    for (uint32_t frame = 1; frame <= 128 * 600; ++frame) stack_profile_sample(&local, frame);
    EXPECT_LT(g_stack_used_now_kb, 8u * 1024);
    EXPECT_EQ(g_stack_frame_now, 128u * 600);
    EXPECT_EQ(g_stack_prof_seq, 600u);
    const int n = stack_profile_json(buf, sizeof buf);
    const std::string json(buf, size_t(n));
    // The same address is sampled every time, so the current depth, the maximum and each listed
    // sample share this one number.
    const std::string kb = std::to_string(g_stack_used_now_kb);
    EXPECT_EQ(json.rfind("{\"now\":{\"f\":76800,\"kb\":" + kb + "},\"max_kb\":" + kb +
                             ",\"stride\":128,\"count\":512,\"samples\":[{\"f\":11392,\"kb\":" + kb + "},",
                         0),
              0u)
        << json;
    EXPECT_NE(json.find(",{\"f\":76800,\"kb\":" + kb + "}]}"), std::string::npos);
    // A fiber's stack is not the thread's: depth 0.
    static char elsewhere[64];
    stack_profile_sample(elsewhere, 3);
    EXPECT_EQ(g_stack_used_now_kb, 0u);
    // A small buffer stops early but still closes the JSON.
    char small[120];
    // The ring still holds its 512 samples here, far more than 120 bytes can take.
    const int m = stack_profile_json(small, sizeof small);
    EXPECT_LT(m, 120);
    EXPECT_EQ(std::string(small, size_t(m)).substr(size_t(m) - 2), "]}");
    stack_profile_reset();
}

// The title and status round the rate to a whole number while the log line keeps one decimal, so
// 59.94 reads 60 and 59.9. A display rate of 0 leaves the display part out, and the log line does
// not show that rate even when it is 120.
TEST(FpsReadout, Texts) {
    struct Case {
        double game, display;
        unsigned long long frames;
        const char *title, *status, *line;
    } cases[] = {
        {59.94, 0, 60, "Brackwind  [Game 60 fps 1.00x]", "Game 60 FPS  1.00x", "[FPS] game: 59.9 fps (1.00x) | frames: 60\n"},
        {29.97, 120, 31, "Brackwind  [Game 30 fps 0.50x | Display 120 fps]", "Game 30 FPS  0.50x | Display 120 FPS",
         "[FPS] game: 30.0 fps (0.50x) | frames: 31\n"},
    };
    for (const Case& c : cases) {
        const FpsTexts t = fps_readout_texts("Brackwind", c.game, c.display, c.frames);
        EXPECT_EQ(t.title, c.title);
        EXPECT_EQ(t.status, c.status);
        EXPECT_EQ(t.line, c.line);
    }
}
