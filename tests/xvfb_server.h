// An X server of a test's own: Xvfb on the first free display, which it reports, stopped when the
// object goes. Tests that need a real X11 window (and OpenGL through GLX) run under it, so they
// neither need nor disturb a display of the machine.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace vxtest {

// display() is empty when Xvfb could not be started. screen: the one screen's "WxHxDepth".
class Xvfb {
public:
    explicit Xvfb(const char* screen = "320x240x24") {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);  // the display number arrives on fd 3
        posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // Nothing else of the test's: a server holding a pipe of the test open would keep its
        // reader waiting after the test is done.
        posix_spawn_file_actions_addclosefrom_np(&fa, 4);
        char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                        const_cast<char*>("-screen"), const_cast<char*>("0"), const_cast<char*>(screen),
                        const_cast<char*>("-nolisten"), const_cast<char*>("tcp"), nullptr};
        const bool started = posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        if (!started) pid_ = -1;
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (started && poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace vxtest
