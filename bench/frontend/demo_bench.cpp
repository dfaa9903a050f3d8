// How fast `vantrelix` runs the built-in default headless: the test BIOS boots the demo disc and
// the demo runs for a fixed number of frames, everything interpreted, with the software renderer.
// Figures: frames per second as a multiple of the console's 60 Hz (from the runtime's own summary
// line), the process's peak resident memory and page faults, and how long the process takes from
// its start to its first vblank. The executable runs as a child process with the default media
// beside it, from an empty working folder, with its memory cards there too.
//
// The first-frame figure is measured from outside, so the runtime carries no bench-only code: a
// run limited to one frame prints its summary line right after the first vblank is counted (and
// flushes it), before shutdown; the time from just before posix_spawn to that line arriving on a
// pipe is exec, dynamic linking, start-up and the guest's first frame. The whole process (shutdown
// included) is printed beside it as an upper bound.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrames = 600;
constexpr int kStartRuns = 15;  // one-frame runs per figure: wall times on a shared host vary
const std::string kDoneMark = "vantrelix: headless run done: ";

struct RunFigures {
    bool ok = false;
    double fps = 0;             // from the summary line
    double first_frame_ms = 0;  // spawn to the summary line (one-frame runs only)
    double process_ms = 0;      // spawn to the child reaped
    double peak_rss_mb = 0;
    long minor_faults = 0;
};

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// One run of the executable for `frames` frames. Standard output comes through a pipe read as it
// arrives, so the summary line is timed when the child writes it, not when it exits.
RunFigures run_once(const std::string& work, int frames) {
    RunFigures f;
    std::vector<std::string> args = {VX_VANTRELIX, "--headless", "--renderer", "software", "--memcard-dir", work};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("PSX_", 0) != 0) env.push_back(*e);
    env.push_back("PSX_HEADLESS_FRAMES=" + std::to_string(frames));
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int pipe_fd[2];
    if (pipe2(pipe_fd, O_CLOEXEC) != 0) return f;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, work.c_str());
    posix_spawn_file_actions_adddup2(&fa, pipe_fd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const Clock::time_point start = Clock::now();
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(pipe_fd[1]);
    if (rc != 0) {
        close(pipe_fd[0]);
        return f;
    }
    std::string text;
    bool done_seen = false;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(pipe_fd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, size_t(n));
        if (done_seen) continue;
        // Timed when the whole line is in: the child writes and flushes it in one piece.
        const size_t mark = text.find(kDoneMark);
        if (mark != std::string::npos && text.find('\n', mark) != std::string::npos) {
            done_seen = true;
            f.first_frame_ms = ms_between(start, Clock::now());
        }
    }
    close(pipe_fd[0]);
    int status = 0;
    rusage use{};
    if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return f;
    f.process_ms = ms_between(start, Clock::now());
    const size_t at = text.find(kDoneMark);
    if (at == std::string::npos) return f;
    // "... <n> frames in <s> s, <fps> fps (...)"
    const size_t comma = text.find(", ", at);
    if (comma == std::string::npos) return f;
    f.fps = std::strtod(text.c_str() + comma + 2, nullptr);
    f.ok = f.fps > 0;
    f.peak_rss_mb = double(use.ru_maxrss) / 1024.0;
    f.minor_faults = use.ru_minflt;
    return f;
}

struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        char tmpl[] = "/tmp/vx-bench-demo-XXXXXX";
        if (const char* d = mkdtemp(tmpl)) path = d;
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

void BM_DemoHeadless(benchmark::State& state) {
    ScratchFolder dir;
    if (dir.path.empty()) return state.SkipWithError("no scratch folder");
    RunFigures last;
    for (auto _ : state) {
        last = run_once(dir.path, kFrames);
        if (!last.ok) return state.SkipWithError("the run failed");
    }
    state.counters["frames"] = kFrames;
    state.counters["fps"] = last.fps;
    state.counters["x_60hz"] = last.fps / 60.0;
    state.counters["peak_rss_mb"] = last.peak_rss_mb;
    state.counters["minor_faults"] = double(last.minor_faults);
}
BENCHMARK(BM_DemoHeadless)->Iterations(3)->Unit(benchmark::kMillisecond);

// Start-up: many one-frame runs in the same folder after one that creates the memory cards (a
// user's second start), with the fastest, median and slowest first frame, since one wall time on
// a shared host says little.
void BM_FirstFrameHeadless(benchmark::State& state) {
    ScratchFolder dir;
    if (dir.path.empty()) return state.SkipWithError("no scratch folder");
    if (!run_once(dir.path, 1).ok) return state.SkipWithError("the first run failed");
    std::vector<double> first, whole;
    RunFigures last;
    for (auto _ : state) {
        last = run_once(dir.path, 1);
        if (!last.ok || last.first_frame_ms <= 0) return state.SkipWithError("the run failed");
        first.push_back(last.first_frame_ms);
        whole.push_back(last.process_ms);
    }
    std::sort(first.begin(), first.end());
    std::sort(whole.begin(), whole.end());
    state.counters["first_frame_ms_min"] = first.front();
    state.counters["first_frame_ms_med"] = first[first.size() / 2];
    state.counters["first_frame_ms_max"] = first.back();
    state.counters["process_ms_med"] = whole[whole.size() / 2];
    state.counters["peak_rss_mb"] = last.peak_rss_mb;
    state.counters["minor_faults"] = double(last.minor_faults);
}
BENCHMARK(BM_FirstFrameHeadless)->Iterations(kStartRuns)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
