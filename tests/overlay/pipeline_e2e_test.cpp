// The overlay pipeline end to end, headless, each run in a fresh process: our guest program loads
// an overlay from our test disc by CD-ROM DMA and calls its functions for 320 frames; capture
// records it, autocapture writes the capture store and starts the compile job (vantrelix-shardgen,
// configured in game.toml), the shard is prepared off the emulation thread and committed, and the
// later calls run natively. A second run with PSX_OVERLAY_NATIVE_OFF=1 compiles and loads the same
// shard but interprets every call: both end with the same state digests and guest results.
//
// At frame 200 the runs wait (the guest's time stands still) until the compile job has finished,
// so that the frames after it see the shard whatever the host's speed. Autocapture's clock follows
// the guest's frames for the same reason: on a slow or busy host its wall-clock intervals would
// pass sooner in guest time and start a second compile run whose end no frame waits for.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "config/game_config.h"
#include "core/guest_context.h"
#include "fixture_machine.h"
#include "frontend/overlay_startup.h"
#include "overlay/autocompile.h"
#include "overlay/code_provider.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "shard_cache.h"
#include "state/state_test_util.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kWaitFrame = 200;
constexpr int kCompileWaitMs = 60000;
constexpr uint32_t kGuestFrames = 320;  // FRAMES of ovl_demo.c

struct RunResult {
    vxstate::Digests digests;
    uint32_t mailbox[7];
    uint64_t native_runs;
    int dlls_loaded;
    autocompile_counters job;
    uint32_t autocapture_requests;
};

CPUState g_ctx;

fs::path work_of(const char* tag) { return fs::path(VX_TEST_WORK_DIR) / tag; }

// Milliseconds of guest time, from the vblanks seen so far (NTSC, 60 a second).
uint64_t guest_ms() { return host_frame_count() * 1000 / 60; }

void demo_vblank() {
    sdl_vblank_present();
    if (host_frame_count() != kWaitFrame) return;
    for (int waited = 0; waited < kCompileWaitMs; waited += 10) {
        autocompile_counters c;
        autocompile_get_counters(&c);
        if (c.runs >= 1 && c.state == AUTOCOMPILE_IDLE) return;
        overlay_autocapture_tick();
        code_provider_active()->poll_main();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "the compile job did not finish: %s\n", overlay_autocapture_gate_name());
}

std::string game_toml(const std::string& command) {
    return "[game]\nname = \"Ovltest\"\nid = \"SLUS-00000\"\nexe = \"OVLDEMO.EXE\"\nload_address = \"0x80010000\"\n"
           "entry_pc = \"0x80010000\"\ntext_size = \"0xF0000\"\nstack_base = \"0x801FFFF0\"\n\n"
           "[recompiler]\nseeds = \"seeds.toml\"\n\n[runtime]\noverlay_cache = true\noverlay_autocompile_cmd = '" +
           command + "'\n";
}

[[noreturn]] void run_demo(const char* tag, bool native_off) {
    vxtest::clear_overlay_switches();
    if (native_off) setenv("PSX_OVERLAY_NATIVE_OFF", "1", 1);
    const fs::path work = work_of(tag);
    fs::remove_all(work);
    fs::create_directories(work);
    fs::permissions(work, fs::perms(0755));
    const fs::path toml = work / "game.toml";
    std::ofstream(toml) << game_toml("\"" + std::string(VX_SHARDGEN) + "\" --game-toml \"" + toml.string() +
                                     "\" --runtime-include \"" + VX_SOURCE_DIR + "/src\" --compiler gcc");
    if (chdir(work.c_str()) != 0) std::exit(2);
    std::string error;
    if (!vxtest::boot_fixture_machine(g_ctx, vxtest::fixture("overlay/ovl_demo_bios.rom"), error)) std::exit(3);
    cdrom_init(vxtest::fixture("overlay/disc/ovltest/ovltest.cue").c_str());
    const VantrelixV4::GameConfig game = VantrelixV4::load_game_config(toml);
    g_overlay_region_floor = VantrelixV4::overlay_region_floor_of(game, g_overlay_region_floor);
    const std::vector<uint8_t> exe = vxtest::read_file(vxtest::fixture("overlay/ovl_demo.exe"));
    vxtest::configure_fixture_state(g_ctx, work.string(), vxtest::rd32(exe, 0x10), 0);
    OverlayStartupInputs in = overlay_startup_inputs(game, nullptr);
    in.exe_dir = work;
    overlay_pipeline_startup(in);
    overlay_autocapture_set_clock(guest_ms);
    gpu_set_vblank_callback(demo_vblank);
    vxtest::run_fixture_guest(g_ctx);

    RunResult r{};
    r.digests = vxstate::digests(&g_ctx);
    for (int i = 0; i < 7; ++i) r.mailbox[i] = vxtest::mailbox(i);
    overlay_loader_get_counters(&r.dlls_loaded, nullptr, nullptr, &r.native_runs, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr);
    autocompile_get_counters(&r.job);
    overlay_autocapture_get_status(nullptr, &r.autocapture_requests, nullptr);
    overlay_pipeline_shutdown();
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
    vxtest::write_file((work / "result.bin").string(), std::vector<uint8_t>(p, p + sizeof r));
    std::exit(0);
}

RunResult result_of(const char* tag) {
    RunResult r{};
    const std::vector<uint8_t> b = vxtest::read_file((work_of(tag) / "result.bin").string());
    if (b.size() == sizeof r) std::memcpy(&r, b.data(), sizeof r);
    return r;
}

TEST(OverlayPipelineE2E, CompiledOverlayCallsRunNativelyAndLeaveTheInterpretersState) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_demo("native", false), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run_demo("interpreted", true), ::testing::ExitedWithCode(0), "");
    const RunResult native = result_of("native"), interpreted = result_of("interpreted");

    // The guest loaded the overlay and ran to its end in both runs, with the same results.
    EXPECT_EQ(native.mailbox[0], 0xD0E5u);
    EXPECT_EQ(native.mailbox[2], 1u) << "the overlay was read from the disc";
    EXPECT_EQ(native.mailbox[6], kGuestFrames);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(native.mailbox[i], interpreted.mailbox[i]) << "mailbox word " << i;

    // One compile run, started by autocapture, published the shard and succeeded.
    for (const RunResult* r : {&native, &interpreted}) {
        EXPECT_GE(r->autocapture_requests, 1u);
        EXPECT_GE(r->job.runs, 1u);
        EXPECT_EQ(r->job.last_exit, 0);
        EXPECT_EQ(r->job.result_seen, 1);
        // ovl_checksum and ovl_span at least (the two that multiply stay interpreted), and the
        // interpreter's resume points inside them that the capture saw.
        EXPECT_GE(r->job.shard_ok, 2u);
        EXPECT_EQ(r->job.shard_failed, 0u);
        EXPECT_EQ(r->job.prepared, 1u);
        EXPECT_EQ(r->job.parse_failures + r->job.load_failures + r->job.drops, 0u);
        EXPECT_EQ(r->dlls_loaded, 1);
    }
    EXPECT_GT(native.native_runs, 100u) << "later calls ran natively";
    EXPECT_EQ(interpreted.native_runs, 0u);

    // The same machine state at the end.
    EXPECT_TRUE(native.digests == interpreted.digests)
        << "differing digests: " << vxstate::diff_names(native.digests, interpreted.digests);

    // The capture store, its history and the shard are where they belong.
    const fs::path work = work_of("native");
    EXPECT_TRUE(fs::exists(work / "overlay_captures.json"));
    EXPECT_FALSE(fs::is_empty(work / "overlay_captures.json.d"));
    int shards = 0;
    for (const auto& e : fs::recursive_directory_iterator(work / "cache" / "SLUS-00000" / "gcc"))
        shards += e.path().extension() == ".dll";
    EXPECT_EQ(shards, 1);
}

}  // namespace
