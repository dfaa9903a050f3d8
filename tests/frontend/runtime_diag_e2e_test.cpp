// The runtime diagnostics on a running machine (the never-ending state demo, in a child process
// each): a headless run with a benchmark window prints one "[BENCH]" line with its fields; a
// savestate load with the post-load probe switched on traces the 300 vblanks after it; and under
// a real X server with OpenGL, frame interpolation from 59.94 to 120 Hz makes about two blended
// presents per captured guest frame, as the renderer's cadence line reports. Nothing here is
// timed: the lines are read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "fixture_machine.h"
#include "frontend/frontend_settings.h"
#include "frontend/host_window.h"
#include "frontend/post_load_probe.h"
#include "frontend/runtime_perf.h"
#include "renderer_gl/gl_test_util.h"
#include "state/savestate.h"
#include "state/state_test_util.h"
#include "test_util.h"
#include "xvfb_server.h"

namespace {

CPUState g_ctx;
uint64_t g_stop_frame = 0;
enum Stage { kRunning, kSaved, kLoaded } g_stage = kRunning;

std::string out_file(const char* name) { return std::string(VX_TEST_WORK_DIR) + "/" + name; }

std::vector<std::string> lines_starting(const std::string& text, const std::string& head) {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        if (text.compare(at, head.size(), head) == 0) out.push_back(text.substr(at, nl - at));
    return out;
}

void tick_until_stop() {
    sdl_vblank_present();
    if (host_frame_count() < g_stop_frame) return;
    std::fflush(nullptr);
    std::_Exit(0);
}

[[noreturn]] void bench_run() {
    if (!std::freopen(out_file("bench.out").c_str(), "w", stdout)) std::exit(4);
    setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    setenv("PSX_BENCH_WINDOW", "300:900", 1);
    runtime_perf_reset();
    vxstate::boot(g_ctx);
    g_headless = 1;
    g_stop_frame = 905;
    gpu_set_vblank_callback(tick_until_stop);
    vxtest::run_fixture_guest(g_ctx);
    std::exit(5);  // the demo never returns
}

// Saves at frame 60, loads it at frame 90 (the frame counter goes on), then runs until the probe
// is done.
void probe_vblank() {
    sdl_vblank_present();
    if (g_stage == kRunning && host_frame_count() == 60) {
        if (!savestate_request_save(2)) std::exit(6);
        g_stage = kSaved;
    } else if (g_stage == kSaved && host_frame_count() == 90) {
        if (!savestate_request_load(2)) std::exit(7);
        g_stage = kLoaded;
    } else if (g_stage == kLoaded && !post_load_probe_active() && host_frame_count() > 95) {
        std::fflush(nullptr);
        std::_Exit(0);
    } else if (host_frame_count() > 1000) {
        std::exit(8);
    }
}

[[noreturn]] void probe_run() {
    if (!std::freopen(out_file("probe.err").c_str(), "w", stderr)) std::exit(4);
    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    post_load_probe_reset();
    vxstate::boot(g_ctx);
    vxtest::configure_fixture_state(g_ctx, VX_TEST_WORK_DIR, vxstate::demo_entry_pc(), 0);
    g_headless = 1;
    gpu_set_vblank_callback(probe_vblank);
    vxtest::run_fixture_guest(g_ctx);
    std::exit(5);
}

constexpr int kNoOpenGl = 3;

[[noreturn]] void interpolation_run(const std::string& display) {
    if (!std::freopen(out_file("interp.out").c_str(), "w", stdout)) std::exit(4);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("PSX_GL_INTERP_DIAG", "1", 1);
    vxstate::boot(g_ctx);
    std::string why;
    if (!gltest::start(1, &why)) std::exit(kNoOpenGl);
    sdl_window = gltest::window();
    g_gl_active = 1;
    g_headless = 0;
    g_frame_interpolation = 1;
    g_frame_interpolation_fps = 120;
    gl_renderer_set_interpolation(1, 0.0, 120.0, 59.94, 0);
    // About seven seconds of guest frames at 59.94 Hz: the cadence line comes after five.
    g_stop_frame = 420;
    gpu_set_vblank_callback(tick_until_stop);
    vxtest::run_fixture_guest(g_ctx);
    std::exit(5);
}

class RuntimeDiagRun : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

TEST_F(RuntimeDiagRun, BenchWindowPrintsOneLine) {
    EXPECT_EXIT(bench_run(), ::testing::ExitedWithCode(0), "");
    const std::string out = vxtest::read_text(out_file("bench.out"));
    EXPECT_EQ(lines_starting(out, "vantrelix: runtime perf diagnostics enabled:"),
              std::vector<std::string>{"vantrelix: runtime perf diagnostics enabled: interval=5000 ms, bench=300:900"});
    const std::vector<std::string> bench = lines_starting(out, "[BENCH]");
    ASSERT_EQ(bench.size(), 1u) << out;
    const std::string ms = "[0-9]+\\.[0-9]{3}";
    // No overlay is loaded or captured in this run; the demo's code runs in the interpreter.
    const std::regex want("\\[BENCH\\] window=300:900 frames=600 wall_ms=" + ms + " guest_work_ms=" + ms +
                          " pacer_ms=0\\.000 autocapture_main_ms=" + ms + " provider_poll_ms=" + ms +
                          " dirty_insns=\\+[0-9]+ dirty_dispatches=\\+[0-9]+ overlay_native=\\+0 overlay_interp=\\+0"
                          " overlay_loads=\\+0 overlay_invalidations=\\+0 overlay_unregistered=\\+0 overlay_stale=\\+0"
                          " overlay_revalidations=\\+0 capture_triggers=\\+0 capture_overlays=\\+0"
                          " capture_last_dispatch_delta=[0-9]+");
    EXPECT_TRUE(std::regex_match(bench[0], want)) << bench[0];
}

TEST_F(RuntimeDiagRun, PostLoadProbeTracesThe300VblanksAfterALoad) {
    EXPECT_EXIT(probe_run(), ::testing::ExitedWithCode(0), "");
    const std::string err = vxtest::read_text(out_file("probe.err"));
    EXPECT_EQ(lines_starting(err, "savestate: post_load_probe armed"),
              std::vector<std::string>{
                  "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)"});
    const std::vector<std::string> samples = lines_starting(err, "post_load_probe #");
    ASSERT_EQ(samples.size(), 300u) << err;
    // The fields whose values a headless run of the demo fixes; the others only by their form.
    const std::string hex = "0x[0-9A-F]{8}", n = "[0-9]+", sn = "-?[0-9]+";
    const std::regex sample(
        "post_load_probe #([0-9]+): live=" + hex + " ra=" + hex + " irq_pc=" + hex + " resume=" + hex + " func=" + hex +
        " store=" + hex + " idle=" + hex + " unit=" + n + " disp=" + n + " turbo=[01] reached=0 swap=0 skip=0"
        " dirty_marks=0 force=[01] rect_dirty=0 fb=" + n + "x" + n + "@\\(" + n + "," + n + "\\) dis=[01] d24=0"
        " gp0=([0-9]+) cd\\(pend=" + sn + " cmd=0x[0-9A-F]{2} dly=" + sn + " read=" + sn + " rdly=" + sn +
        " xa=[01] wait=[01] boost=" + sn + "\\) exc=[01] cool=" + sn + " istat=0x[0-9A-F]+ imask=0x[0-9A-F]+"
        " vb\\(r=" + n + " d=" + n + " a=" + n + "\\) tcb=" + hex + " gp9f8=" + sn + " gpA48=" + sn +
        " dirty_blks=" + n + " dins=" + n + " dpump=" + n + " stores=([0-9]+) sr=" + hex + " iec=[01] im2=[01]"
        " cause=" + hex + " cyc=([0-9]+) host_ms=[0-9]+\\.[0-9]{2} chk\\(e=" + n + " fsr=" + n + " fn=" + n +
        " mid=" + n + " eval=" + n + " irq=" + n + "\\) ci\\(unit=" + n + " supp=" + n + " none=" + n + " sr=" + n +
        " deliv=" + n + " enter=" + n + "\\) adv\\(n=0 sum=0 max=0 svc=" + n + "\\) idle_skip\\(n=" + n +
        " cyc=" + n + "\\) hz\\(n=" + n + " cyc=" + n + "\\)");
    uint64_t gp0_total = 0, last_stores = 0, last_cycles = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(samples[i], m, sample)) << samples[i];
        EXPECT_EQ(m[1].str(), std::to_string(i + 1));
        gp0_total += std::stoull(m[2].str());
        // Counted since the load: they only grow.
        const uint64_t stores = std::stoull(m[3].str()), cycles = std::stoull(m[4].str());
        EXPECT_GE(stores, last_stores);
        EXPECT_GT(cycles, last_cycles);
        last_stores = stores, last_cycles = cycles;
    }
    EXPECT_GT(gp0_total, 0u) << "the demo draws every frame";
    EXPECT_EQ(lines_starting(err, "post_load_probe DONE:"),
              std::vector<std::string>{"post_load_probe DONE: n=300 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot=" +
                                       std::to_string(gp0_total)});
}

TEST_F(RuntimeDiagRun, InterpolationUnderXvfbMakesAboutTwoPresentsPerFrame) {
    const vxtest::Xvfb x;
    if (x.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    // Forked, not run afresh: a fresh run of this test would start an X server of its own.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(interpolation_run(x.display()),
                [](int status) { return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kNoOpenGl); },
                "");
    const std::string out = vxtest::read_text(out_file("interp.out"));
    if (out.find("GL GPU pipeline ready") == std::string::npos) GTEST_SKIP() << "no OpenGL 3.3 context under Xvfb";
    EXPECT_NE(out.find("vantrelix: GL temporal frame blending enabled: 120.0 presents/s from 59.940 guest frames/s"),
              std::string::npos);
    const std::vector<std::string> cadence = lines_starting(out, "vantrelix: GL temporal-blend cadence: ");
    ASSERT_FALSE(cadence.empty()) << out;
    std::smatch m;
    const std::regex line("vantrelix: GL temporal-blend cadence: ([0-9.]+) captures/s, ([0-9.]+) presents/s \\(single context\\)");
    ASSERT_TRUE(std::regex_match(cadence[0], m, line)) << cadence[0];
    const double captures = std::stod(m[1].str()), presents = std::stod(m[2].str());
    ASSERT_GT(captures, 0.0);
    // About two on a host that keeps up; a busy one (a loaded CI machine) drops some presents, so
    // the bound only asks for clearly more than the one present per frame of a run without blending.
    EXPECT_GT(presents / captures, 1.2) << cadence[0];
    EXPECT_LT(presents / captures, 2.5) << cadence[0];
}
