// Running an outside program to completion, standing in for CreateProcess without a window and a
// wait without a time-out. The program gets exactly the argument vector given (no shell, no
// quoting, no PATH search), the caller's environment, /dev/null as standard input, output and
// error, no other inherited descriptor, and default signal dispositions with nothing blocked.
#pragma once
#include <string>
#include <vector>

namespace vx::platform {

struct ProcessOutcome {
    int start_error = 0;  // errno when the program could not be started (or waited for); 0 otherwise
    bool exited = false;  // it ended by returning or exiting (then `exit_code` holds the status)
    int exit_code = -1;
    int signal = 0;       // the signal that ended it, when it did not exit
};

// Starts argv[0] (a path; relative paths are taken from the working directory) with `argv` and
// waits until it ends. An empty vector fails with EINVAL.
ProcessOutcome run_quiet_process(const std::vector<std::string>& argv);

}  // namespace vx::platform
