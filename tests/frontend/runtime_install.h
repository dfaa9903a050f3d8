// The `vantrelix` executable installed in a temporary folder, as a user has it: the executable (a
// hard link to the built one, a copy where linking fails) with the shipped BIOS image at
// bios/openbios.bin beside it. Files the runtime keeps beside its executable (settings.toml,
// bios.cfg, disc.cfg, memory cards) then belong to one test alone, and every run gets a working
// directory of its own inside the folder. Runs are started without a shell, with an argument
// vector, and without a display, so that no dialog or box can ever wait for a user.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "test_util.h"

extern char** environ;

namespace vxtest {

struct ProcessRun {
    int status = -1;  // exit status; -1 when the process did not exit
    std::string out;  // standard output
    std::string err;  // standard error
    std::filesystem::path work;  // its working directory
};

class RuntimeInstall {
public:
#ifdef VX_VANTRELIX
    RuntimeInstall() : RuntimeInstall(VX_VANTRELIX, fixture("testbios.rom")) {}
#endif
    // Another build of the runtime (`executable`) shipping another BIOS image (`rom`).
    RuntimeInstall(const std::string& executable, const std::string& rom) {
        namespace fs = std::filesystem;
        root_ = fs::path(scratch_.path()) / "app";
        fs::create_directories(root_ / "bios");
        exe_ = root_ / "vantrelix";
        std::error_code ec;
        fs::create_hard_link(executable, exe_, ec);
        if (ec) fs::copy_file(executable, exe_);
        fs::copy_file(rom, root_ / "bios/openbios.bin");
    }
    const std::filesystem::path& root() const { return root_; }
    // A fresh working directory for one run.
    std::filesystem::path new_work_dir() {
        const std::filesystem::path d = std::filesystem::path(scratch_.path()) / ("run" + std::to_string(++runs_));
        std::filesystem::create_directories(d);
        return d;
    }

    // Runs the executable with `args` in `work` (a new working directory when empty) and the test's
    // environment without PSX_* variables, displays and a video driver, plus `env` ("NAME=value"
    // entries).
    ProcessRun run(const std::vector<std::string>& args, std::filesystem::path work = {},
                   const std::vector<std::string>& env = {}) {
        if (work.empty()) work = new_work_dir();
        ProcessRun r;
        r.work = work;
        const std::string out_file = work.string() + ".out", err_file = work.string() + ".err";
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("PSX_", 0) == 0 || v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
                v.rfind("SDL_VIDEODRIVER=", 0) == 0)
                continue;
            envs.push_back(v);
        }
        envs.insert(envs.end(), env.begin(), env.end());
        std::vector<std::string> argv_s = {exe_.string()};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (std::string& a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addchdir_np(&fa, work.c_str());
        posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) return r;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = read_text(out_file);
        r.err = read_text(err_file);
        return r;
    }

private:
    ScratchDir scratch_;
    std::filesystem::path root_, exe_;
    int runs_ = 0;
};

}  // namespace vxtest
