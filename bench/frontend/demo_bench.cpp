// How fast `vantrelix` runs the built-in default headless: the test BIOS boots the demo disc and
// the demo runs for a fixed number of frames, everything interpreted, with the software renderer.
// Figures: frames per second as a multiple of the console's 60 Hz (from the runtime's own summary
// line) and the process's peak resident memory. The executable runs as a child process with the
// default media beside it, from an empty working folder, with its memory cards there too.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kFrames = 600;

struct DemoFigures {
    bool ok = false;
    double fps = 0;
    double peak_rss_mb = 0;
};

// One run of the executable; the summary line gives the speed, wait4 the peak memory.
DemoFigures run_demo_once(const std::string& work) {
    DemoFigures f;
    const std::string out = work + "/out.txt", frames = "PSX_HEADLESS_FRAMES=" + std::to_string(kFrames);
    std::vector<std::string> args = {VX_VANTRELIX, "--headless", "--renderer", "software", "--memcard-dir", work};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("PSX_", 0) != 0) env.push_back(*e);
    env.push_back(frames);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, work.c_str());
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return f;
    int status = 0;
    rusage use{};
    if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return f;
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const std::string mark = "vantrelix: headless run done: ";
        if (line.rfind(mark, 0) != 0) continue;
        // "... <n> frames in <s> s, <fps> fps (...)"
        const size_t comma = line.find(", ");
        if (comma == std::string::npos) return f;
        f.fps = std::strtod(line.c_str() + comma + 2, nullptr);
        f.ok = f.fps > 0;
    }
    f.peak_rss_mb = double(use.ru_maxrss) / 1024.0;
    return f;
}

void BM_DemoHeadless(benchmark::State& state) {
    char tmpl[] = "/tmp/vx-bench-demo-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) return state.SkipWithError("no scratch folder");
    DemoFigures last;
    for (auto _ : state) {
        last = run_demo_once(dir);
        if (!last.ok) return state.SkipWithError("the run failed");
    }
    state.counters["frames"] = kFrames;
    state.counters["fps"] = last.fps;
    state.counters["x_60hz"] = last.fps / 60.0;
    state.counters["peak_rss_mb"] = last.peak_rss_mb;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_DemoHeadless)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
