// Helpers for the diagnostics tests: a scratch working directory, child processes and JSON files.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_util.h"

namespace diagtest {

using vxtest::ScratchDir;

// The working directory is `dir` for the lifetime of the object.
class InDir {
public:
    explicit InDir(const std::string& dir) : old_(std::filesystem::current_path()) { std::filesystem::current_path(dir); }
    ~InDir() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

struct ProcessEnd {
    bool exited = false;
    int status = -1;   // exit status when exited
    int signal = 0;    // terminating signal otherwise
};

// Runs `argv` with `dir` as its working directory, standard error discarded.
inline ProcessEnd run_in(const std::string& dir, const std::vector<std::string>& argv) {
    ProcessEnd end;
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (FILE* f = std::freopen("/dev/null", "w", stderr); !f) _exit(127);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) return end;
    end.exited = WIFEXITED(st);
    end.status = end.exited ? WEXITSTATUS(st) : -1;
    end.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    return end;
}

using vxtest::read_text;

// Parses a JSON file; a discarded value when the file is missing or not JSON.
inline nlohmann::json read_json(const std::string& path) {
    return nlohmann::json::parse(read_text(path), nullptr, /*allow_exceptions=*/false);
}

}  // namespace diagtest
