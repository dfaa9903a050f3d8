// Child processes standing in for Win32 CreateProcess inside a kill-on-close job object: a program
// started from an argument vector (never through a shell unless the caller names one), with its
// environment given as a vector (the running process's own environment is never changed), in a
// process group of its own so that it and everything it starts can be stopped together, and with
// its standard output and standard error joined into one pipe the caller reads.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace vx::platform {

// A started child: its process id, which is also its process group id, and the read end of its
// output pipe (close-on-exec; the caller reads and closes it).
struct ChildProcess {
    pid_t pid = -1;
    int out_fd = -1;
};

// Starts argv[0] (a path, or a name searched on PATH when it holds no "/") with argv and envp
// ("NAME=value" entries), in `cwd` (the caller's own working directory when empty), standard input
// from /dev/null, standard output and standard error into one pipe, in a new process group, at a
// lower scheduling priority. Returns 0 and fills *out, or an errno value (nothing was started).
int spawn_piped(const std::vector<std::string>& argv, const std::vector<std::string>& envp, const std::string& cwd,
                ChildProcess* out);

// Waits for the child to end without reaping it: until reap_child, its process id (and with it
// the group id) stays taken, so signal_group cannot reach an unrelated process. Returns its exit
// code, 128 + the signal number when a signal ended it, or -1 when it cannot be waited for.
int wait_child_exit(pid_t pid);
// Reaps a child that has ended (wait_child_exit returned).
void reap_child(pid_t pid);

// Sends `sig` to every process of the child's group. Returns 0 or an errno value.
int signal_group(pid_t pgid, int sig);

// The running process's environment without the entries named in `drop`, followed by `add`
// ("NAME=value"): the environment handed to a child.
std::vector<std::string> environment_with(const std::vector<std::string>& drop, const std::vector<std::string>& add);

// The entries of PATH in order, as written (an empty entry stays empty); none when PATH is unset.
std::vector<std::string> path_entries();

// Whether `path` is a regular file this process may execute. Decided by stat and access alone:
// nothing is opened, so a FIFO or device at the path can never make the caller wait.
bool is_executable_file(const std::string& path);

// The first executable file called `name` in the directories of PATH (or `name` itself when it
// holds a "/" and is executable). Empty when there is none.
std::string find_executable(const std::string& name);

// Names the calling thread (cut to the 15 characters the host allows) and lowers its scheduling
// priority below the emulation thread's, for background writers and loaders.
void background_thread(const char* name);

}  // namespace vx::platform
