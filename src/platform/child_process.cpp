// Child processes with posix_spawn: the argument vector goes to the program as it is, so no value
// in it is ever read by a shell; the process group (POSIX_SPAWN_SETPGROUP) plays the job object's
// part, a kill of the group reaching every process the child started that stayed in it.
#include "platform/child_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Starts a child program with its output on a pipe, then lets the caller signal it, wait for it
// and release it, and supplies the environment and the program path a start needs. The pid from
// spawn_piped doubles as the group id for signal_group. The order matters: wait_child_exit leaves
// the ended child as a zombie so its id cannot be reused, and reap_child gives the id up, so group
// signals belong before the reap. The helpers for environment and PATH only read the process's own
// environment.
extern char** environ;

namespace vx::platform {

namespace {

constexpr int kBackgroundNice = 10;  // below-normal priority of children and background threads

// The closer of a posix_spawn file-actions object.
struct FileActions {
    posix_spawn_file_actions_t fa;
    // Whether init succeeded; destroying an object that was never initialised would be undefined.
    bool ok;
    FileActions() { ok = posix_spawn_file_actions_init(&fa) == 0; }
    ~FileActions() {
        if (ok) posix_spawn_file_actions_destroy(&fa);
    }
};

// The same closer for the spawn attributes, so every return path of spawn_piped releases both
// objects.
struct SpawnAttr {
    posix_spawnattr_t attr;
    bool ok;
    SpawnAttr() { ok = posix_spawnattr_init(&attr) == 0; }
    ~SpawnAttr() {
        if (ok) posix_spawnattr_destroy(&attr);
    }
};

}  // namespace

int spawn_piped(const std::vector<std::string>& argv, const std::vector<std::string>& envp, const std::string& cwd,
                ChildProcess* out) {
    if (argv.empty() || argv[0].empty() || !out) return EINVAL;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;
    FileActions fa;
    SpawnAttr sa;
    // From here each step runs only while rc is 0, so the first error skips the rest, including
    // the spawn, and is the value returned.
    int rc = fa.ok && sa.ok ? 0 : ENOMEM;
    // The child's 1 and 2 are the write end (dup2 clears close-on-exec); both pipe ends as opened
    // here close at exec.
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&fa.fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.fa, pipe_fds[1], STDOUT_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.fa, pipe_fds[1], STDERR_FILENO);
    if (rc == 0 && !cwd.empty()) rc = posix_spawn_file_actions_addchdir_np(&fa.fa, cwd.c_str());
    // The group, mask and default-signal settings below take effect only when their flags are set
    // here.
    if (rc == 0) rc = posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                            POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group whose id is the child's own pid.
    if (rc == 0) rc = posix_spawnattr_setpgroup(&sa.attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // A blocked mask and ignored signals would otherwise be inherited through exec, and the child
    // might not react to a stop signal.
    if (rc == 0) rc = posix_spawnattr_setsigmask(&sa.attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&sa.attr, &all);
    std::vector<char*> args, env;
    // These pointers borrow from argv and envp, which outlive the spawn call; both arrays must end
    // with a null.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : envp) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    pid_t pid = -1;
    if (rc == 0) rc = posix_spawnp(&pid, args[0], &fa.fa, &sa.attr, args.data(), env.data());
    ::close(pipe_fds[1]);
    // The parent's write end is already closed, on success too: while it stayed open, a reader of
    // the pipe would never see end of file.
    if (rc != 0) {
        ::close(pipe_fds[0]);
        return rc;
    }
    ::setpriority(PRIO_PROCESS, id_t(pid), kBackgroundNice);
    out->pid = pid;
    out->out_fd = pipe_fds[0];
    return 0;
}

int wait_child_exit(pid_t pid) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    int r;
    while ((r = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT)) < 0 && errno == EINTR) {
    }
    // info was zeroed, so a si_pid that differs from pid means no child was reported.
    if (r != 0 || info.si_pid != pid) return -1;
    if (info.si_code == CLD_EXITED) return info.si_status;
    // A child ended by SIGKILL (9) gives 137.
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return 128 + info.si_status;
    return -1;
}

void reap_child(pid_t pid) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

int signal_group(pid_t pgid, int sig) {
    // Group 0 would make kill signal the caller's own group, and a negative value would turn into
    // a single process id.
    if (pgid <= 0) return EINVAL;
    return ::kill(-pgid, sig) == 0 ? 0 : errno;
}

std::vector<std::string> environment_with(const std::vector<std::string>& drop, const std::vector<std::string>& add) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        // The length of the name alone; comparing it first keeps a drop of "PATH" from removing
        // "PATHEXT=x". An entry without "=" counts as all name.
        const size_t n = eq ? size_t(eq - *e) : std::strlen(*e);
        bool dropped = false;
        for (const std::string& d : drop) dropped |= d.size() == n && std::strncmp(*e, d.c_str(), n) == 0;
        if (!dropped) out.emplace_back(*e);
    }
    // Added entries are not checked against the kept ones, so a variable being replaced must be
    // named in drop too.
    out.insert(out.end(), add.begin(), add.end());
    return out;
}

std::vector<std::string> path_entries() {
    std::vector<std::string> out;
    const char* path = std::getenv("PATH");
    if (!path) return out;
    // "/bin::/opt" yields "/bin", "" and "/opt"; a PATH that is set but empty yields one empty
    // entry.
    for (const char* p = path;;) {
        const char* end = std::strchr(p, ':');
        out.emplace_back(p, end ? size_t(end - p) : std::strlen(p));
        if (!end) break;
        p = end + 1;
    }
    return out;
}

bool is_executable_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string find_executable(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return is_executable_file(name) ? name : std::string();
    for (const std::string& dir : path_entries()) {
        // An empty PATH entry means the current directory.
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (is_executable_file(candidate)) return candidate;
    }
    return {};
}

void background_thread(const char* name) {
    // Room for 15 characters and the terminator; pthread_setname_np refuses a longer name instead
    // of cutting it.
    char cut[16];
    std::snprintf(cut, sizeof cut, "%s", name ? name : "");
    pthread_setname_np(pthread_self(), cut);
    ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), kBackgroundNice);
}

}  // namespace vx::platform
