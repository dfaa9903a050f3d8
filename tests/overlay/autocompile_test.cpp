// The compile job with a fake toolchain (tests/fixtures/overlay/fake_compiler.sh): the result-line
// parser and the back-off schedule; a published shard prepared off the emulation thread, committed
// by the per-frame poll and followed by a rescan; failed runs refused until their retry time and
// reported once after three in a row; a hanging child killed with its whole process group at
// shutdown; and the built command, whose capture store path with a quote and a semicolon reaches
// the toolchain unchanged as one argument, without the runtime's own environment changing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frontend/overlay_startup.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_capture.h"
#include "shard_cache.h"

namespace {

namespace fs = std::filesystem;

const std::string kFake = VX_SOURCE_DIR "/tests/fixtures/overlay/fake_compiler.sh";

uint64_t s_now = 100000;
uint64_t fake_clock() { return s_now; }

autocompile_counters counters() {
    autocompile_counters c;
    autocompile_get_counters(&c);
    return c;
}

// Polls as the frontend tick does until a run has been collected.
bool run_to_idle(uint32_t runs) {
    for (int i = 0; i < 2000; ++i) {
        autocompile_poll_main();
        const autocompile_counters c = counters();
        if (c.runs >= runs && c.state == AUTOCOMPILE_IDLE) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(vxtest::read_text(path));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A process that has ended: gone, or a zombie nobody reaped yet.
bool ended(pid_t pid) {
    const std::string stat = vxtest::read_text("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

struct Autocompile : ::testing::Test {
    vxtest::ShardCache cache;
    vxtest::ScratchDir work;

    void SetUp() override {
        autocompile_set_clock(fake_clock);
        s_now = 100000;
    }
    void TearDown() override {
        autocompile_reset();
        autocompile_set_clock(nullptr);
        for (const char* v : {"VX_FAKE_MODE", "VX_FAKE_SOURCE", "VX_FAKE_DEST", "VX_FAKE_ARGS", "VX_FAKE_PIDS",
                              "PSX_OVERLAY_CAPTURES"})
            unsetenv(v);
    }
    void configure(const char* mode) {
        setenv("VX_FAKE_MODE", mode, 1);
        autocompile_configure(("sh \"" + kFake + "\"").c_str(), work.path().c_str());
    }
};

TEST(AutocompileLines, ResultLinesAreParsedStrictly) {
    struct Case {
        const char* line;
        int ok;
        uint32_t values[3];
    } cases[] = {
        {"PSX_SHARD_RESULT ok=3 failed=1 skipped=2", 1, {3, 1, 2}},
        {"PSX_SHARD_RESULT ok=0 failed=0 skipped=0 elapsed_ms=15 cache_v2=1", 1, {0, 0, 0}},
        {"PSX_SHARD_RESULT  ok=7\tfailed=0 skipped=9 \r", 1, {7, 0, 9}},
        {"PSX_SHARD_RESULT ok=1 failed=0", 0, {}},
        {"PSX_SHARD_RESULT ok=1 failed=0 skipped=0 note", 0, {}},
        {"PSX_SHARD_RESULT ok=1 failed=0 skipped=0 a-b=1", 0, {}},
        {"PSX_SHARD_RESULT ok=1 failed=0 skipped=0x", 0, {}},
        {"PSX_SHARD_RESULT ok=-1 failed=0 skipped=0", 0, {}},
        {"PSX_SHARD_RESULT ok=4294967296 failed=0 skipped=0", 0, {}},
        {"PSX_SHARD_RESULTS ok=1 failed=0 skipped=0", 0, {}},
        {" PSX_SHARD_RESULT ok=1 failed=0 skipped=0", 0, {}},
    };
    for (const Case& c : cases) {
        uint32_t v[3] = {99, 99, 99};
        EXPECT_EQ(autocompile_parse_result_line(c.line, std::strlen(c.line), &v[0], &v[1], &v[2]), c.ok) << c.line;
        if (c.ok) {
            EXPECT_TRUE(v[0] == c.values[0] && v[1] == c.values[1] && v[2] == c.values[2]) << c.line;
        }
    }
}

TEST(AutocompileBackoff, DoublesFromOneSecondUpToFiveMinutes) {
    uint32_t n = 0;
    std::vector<uint64_t> delays;
    for (int i = 0; i < 12; ++i) delays.push_back(autocompile_backoff_ms(&n));
    EXPECT_EQ(delays, (std::vector<uint64_t>{1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000,
                                             300000, 300000}));
    n = 30;
    EXPECT_EQ(autocompile_backoff_ms(&n), 300000u);
    EXPECT_EQ(n, 31u);
    EXPECT_EQ(autocompile_backoff_ms(&n), 300000u);
    EXPECT_EQ(n, 31u) << "beyond 30 failures the count stays";
}

// The toolchain probe only looks at gcc, cc and clang in each PATH folder: an executable file
// there counts; a FIFO of such a name (which an open would wait on for ever, holding start-up), a
// folder or a file without execute permission does not.
TEST(AutocompileToolchain, OnlyAnExecutableFileOnPathCounts) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        int found;
    };
    const auto file_with_mode = [](mode_t mode) {
        return [mode](const std::string& p) {
            std::ofstream(p) << "#!/bin/sh\n";
            ASSERT_EQ(::chmod(p.c_str(), mode), 0);
        };
    };
    const std::vector<Case> cases = {
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0755), 0); }, 0},
        {"a folder", [](const std::string& p) { fs::create_directory(p); }, 0},
        {"a file without execute permission", file_with_mode(0644), 0},
        {"an executable file", file_with_mode(0755), 1},
    };
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    for (const Case& c : cases) {
        for (const char* tool : {"gcc", "cc", "clang"}) {
            SCOPED_TRACE(std::string(c.what) + " called " + tool);
            const vxtest::ScratchDir dir;
            const std::string at = dir.file(tool);
            c.make(at);
            setenv("PATH", (dir.path() + ":" + dir.file("missing")).c_str(), 1);
            autocompile_reset();
            int found = -1;
            EXPECT_TRUE(vxtest::finishes_beside_fifos({at}, [&] { found = autocompile_toolchain_available(); }))
                << "the probe waited on the name";
            EXPECT_EQ(found, c.found);
        }
    }
    setenv("PATH", saved.c_str(), 1);
    autocompile_reset();
}

TEST_F(Autocompile, APublishedShardIsPreparedCommittedAndTheCacheRescanned) {
    cache.start();
    cache.make_dirs(cache.tag_dir());
    setenv("VX_FAKE_SOURCE", vxtest::shard_fixture(vxtest::shard::GOOD, "").c_str(), 1);
    setenv("VX_FAKE_DEST", (cache.tag_dir() + "/00100000_0000000A").c_str(), 1);
    configure("publish");
    EXPECT_EQ(autocompile_configured(), 1);
    ASSERT_EQ(autocompile_request(), 1);
    EXPECT_EQ(autocompile_busy(), 1);
    EXPECT_EQ(autocompile_request(), 0) << "one job at a time";
    ASSERT_TRUE(run_to_idle(1));
    const autocompile_counters c = counters();
    EXPECT_EQ(c.result_seen, 1);
    EXPECT_EQ(c.shard_ok, 2u);
    EXPECT_EQ(c.last_exit, 0);
    EXPECT_EQ(c.prepared, 1u);
    EXPECT_EQ(c.fails, 0u);
    EXPECT_EQ(c.rescans, 2u) << "one after the commit, one after the run";
    int loads = 0, registered = 0;
    overlay_loader_get_reload_debug(nullptr, nullptr, &registered, &loads, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(registered, 2) << "both functions of the shard are candidates";
    char status[4096];
    autocompile_status_json(status, sizeof status);
    const std::string s = status;
    EXPECT_EQ(s.rfind("{\"degraded\":0,\"degraded_reason\":\"\",\"configured\":1,\"state\":\"idle\",\"runs\":1,\"fails\":0,"
                      "\"rescans\":2,\"last_exit\":0,\"consecutive_fails\":0,\"retry_ms\":0,\"shard_ok\":2,",
                      0),
              0u)
        << s;
    EXPECT_NE(s.find("\"publish_prepare_count\":1,\"publish_prepare_fail\":0"), std::string::npos) << s;
    EXPECT_NE(s.find("\"output_tail\":\"compiling...\\nPSX_SHARD_PUBLISHED "), std::string::npos) << s;
    EXPECT_NE(s.find("skipped=0 elapsed_ms=5\\n\"}"), std::string::npos) << "carriage returns dropped: " << s;
}

TEST_F(Autocompile, FailedRunsBackOffAndAreReportedOnce) {
    configure("fail");
    testing::internal::CaptureStdout();
    ASSERT_EQ(autocompile_request(), 1);
    ASSERT_TRUE(run_to_idle(1));
    EXPECT_EQ(counters().last_exit, 3);
    EXPECT_EQ(counters().consecutive_fails, 1u);
    s_now += 500;
    EXPECT_EQ(autocompile_request(), 0) << "500 ms after the first failure";
    s_now += 500;
    ASSERT_EQ(autocompile_request(), 1) << "1 s after it";
    ASSERT_TRUE(run_to_idle(2));
    s_now += 2000;
    setenv("VX_FAKE_MODE", "silent", 1);
    ASSERT_EQ(autocompile_request(), 1);
    ASSERT_TRUE(run_to_idle(3));
    EXPECT_EQ(counters().last_exit, 0);
    EXPECT_EQ(counters().fails, 3u) << "exit 0 without a result line is a failure";
    s_now += 4000;
    ASSERT_EQ(autocompile_request(), 1);
    ASSERT_TRUE(run_to_idle(4));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string warning = "vantrelix: WARNING: overlay autocompile has failed 3 consecutive runs (last exit 0).\n";
    ASSERT_NE(out.find(warning), std::string::npos) << out;
    EXPECT_EQ(out.find(warning, out.find(warning) + 1), std::string::npos) << "reported once";
    EXPECT_NE(out.find("  Last compiler output:\nnothing to report\n"), std::string::npos) << out;
    ASSERT_NE(autocompile_degraded_reason(), nullptr);
    const std::string reason = autocompile_degraded_reason();
    EXPECT_EQ(reason.rfind("overlay autocompile failed 3 consecutive runs (last exit 0);", 0), 0u) << reason;
}

TEST_F(Autocompile, ShutdownKillsAHangingChildWithItsWholeGroup) {
    const std::string pids = work.file("pids");
    setenv("VX_FAKE_PIDS", pids.c_str(), 1);
    configure("hang");
    ASSERT_EQ(autocompile_request(), 1);
    for (int i = 0; i < 1000 && !fs::exists(pids); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::istringstream in(vxtest::read_text(pids));
    pid_t child = 0, grandchild = 0;
    in >> child >> grandchild;
    ASSERT_GT(child, 0);
    ASSERT_GT(grandchild, 0);
    EXPECT_FALSE(ended(child));
    EXPECT_EQ(autocompile_shutdown(), AUTOCOMPILE_RUNNING);
    EXPECT_EQ(autocompile_busy(), 0);
    for (int i = 0; i < 2000 && !ended(child); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ended(child)) << vxtest::read_text("/proc/" + std::to_string(child) + "/stat");
    for (int i = 0; i < 2000 && !ended(grandchild); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ended(grandchild)) << "the grandchild went with the group";
}

TEST_F(Autocompile, TheBuiltCommandPassesEveryPathAsOneArgument) {
    // The toolchain beside the executable: the fake stands in for its interpreter.
    const fs::path e = work.path(), t = e / "overlay_toolchain";
    fs::create_directories(t / "python");
    fs::create_directories(t / "include");
    fs::copy_file(kFake, t / "python" / "python");
    fs::permissions(t / "python" / "python", fs::perms(0755));
    std::ofstream(t / "vantrelix-game").close();
    const std::string store = work.file("we\"ird;dir") + "/overlay_captures.json";
    setenv("PSX_OVERLAY_CAPTURES", store.c_str(), 1);
    const std::string args = work.file("args");
    setenv("VX_FAKE_ARGS", args.c_str(), 1);
    setenv("VX_FAKE_MODE", "args", 1);

    OverlayStartupInputs in;
    in.exe_dir = e;
    in.project_root = e;
    in.game_id = "VXTEST";
    testing::internal::CaptureStdout();
    overlay_pipeline_startup(in);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("vantrelix: gcc tier using bundled toolchain (" + t.string() + ") with gcc from PATH\n"),
              std::string::npos)
        << out;
    ASSERT_EQ(autocompile_request(), 1);
    ASSERT_TRUE(run_to_idle(1));
    const std::vector<std::string> want = {(t / "compile_overlays.py").string(),
                                           "--captures",
                                           store,
                                           "--game-toml",
                                           "game.toml",
                                           "--recompiler",
                                           (t / "vantrelix-game").string(),
                                           "--runtime-include",
                                           (t / "include").string(),
                                           "--out-dir",
                                           (e / "cache").string(),
                                           "--compiler",
                                           "gcc",
                                           "captures=" + store,
                                           "cache=" + (e / "cache").string(),
                                           "live=1",
                                           "flavor=0"};
    EXPECT_EQ(lines_of(args), want);
    EXPECT_EQ(std::getenv("PSX_OVERLAY_LIVE_AUTOCOMPILE"), nullptr) << "the runtime's own environment is unchanged";
    overlay_capture_reset();
    overlay_capture_store_reset();
    overlay_autocapture_reset();
}

}  // namespace
