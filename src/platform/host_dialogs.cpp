// Notice boxes and the open-file dialog on a POSIX desktop. SDL draws the box itself (it needs no
// initialised video subsystem for that). For the file dialog the desktop's own helper programs are
// asked, zenity first and then kdialog; each is spawned with an argument vector, its standard
// output read through a pipe, and its exit status tells a choice (0) from Cancel (1). A helper
// that is missing or fails in any other way hands over to the next; when none answers, the
// dialog counts as cancelled, which callers already handle.
#include "platform/host_dialogs.h"

#include <SDL.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace vx::platform {

namespace {

// The longest answer taken: the open-file dialog's path limit.
constexpr size_t kMaxPathBytes = 4095;

enum class SpawnResult { chosen, cancelled, unavailable };

// "*.cue;*.bin" -> "*.cue *.bin"; "*.*" -> "*" (names without a dot count as files too).
std::string patterns_spaced(const char* patterns) {
    std::string out;
    std::string one;
    auto flush = [&] {
        if (one.empty()) return;
        if (!out.empty()) out += ' ';
        out += one == "*.*" ? "*" : one;
        one.clear();
    };
    for (const char* p = patterns; p && *p; ++p) {
        if (*p == ';') flush();
        else one += *p;
    }
    flush();
    return out;
}

// Runs `argv` with its standard output on a pipe. The answer is the output without its final
// line end; `cancelled` for exit status 1, `unavailable` when the program cannot run or fails.
SpawnResult run_helper(const std::vector<std::string>& args, std::string& answer) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return SpawnResult::unavailable;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return SpawnResult::unavailable;
    }
    // Read everything so that the helper never blocks on a full pipe; keep one byte past the
    // limit to tell an over-long answer.
    std::string out;
    char buf[1024];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (out.size() <= kMaxPathBytes + 1) out.append(buf, size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status)) return SpawnResult::unavailable;
    if (WEXITSTATUS(status) == 1) return SpawnResult::cancelled;
    if (WEXITSTATUS(status) != 0) return SpawnResult::unavailable;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (out.empty() || out.size() > kMaxPathBytes) return SpawnResult::cancelled;
    answer = out;
    return SpawnResult::chosen;
}

std::vector<std::string> zenity_args(const char* title, const FileFilter* filters, size_t count) {
    std::vector<std::string> a = {"zenity", "--file-selection", std::string("--title=") + (title ? title : "")};
    for (size_t i = 0; i < count; ++i)
        a.push_back(std::string("--file-filter=") + filters[i].description + " | " + patterns_spaced(filters[i].patterns));
    return a;
}

std::vector<std::string> kdialog_args(const char* title, const FileFilter* filters, size_t count) {
    std::string filter;
    for (size_t i = 0; i < count; ++i) {
        if (i) filter += '\n';
        filter += patterns_spaced(filters[i].patterns) + "|" + filters[i].description;
    }
    return {"kdialog", "--title", title ? title : "", "--getopenfilename", ".", filter};
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The dialog programs, in the order they are asked.
const char* const kPickerPrograms[] = {"zenity", "kdialog"};

// Whether `name` is an executable regular file in a folder of PATH (as posix_spawnp finds it).
bool on_path(const char* name) {
    const char* path = std::getenv("PATH");
    if (!path || !*path) return false;
    for (const char* p = path;;) {
        const char* end = std::strchr(p, ':');
        std::string dir(p, end ? size_t(end - p) : std::strlen(p));
        const std::string file = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (is_regular_file(file) && ::access(file.c_str(), X_OK) == 0) return true;
        if (!end) return false;
        p = end + 1;
    }
}

}  // namespace

bool have_display() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

bool file_picker_available() {
    for (const char* program : kPickerPrograms)
        if (on_path(program)) return true;
    return false;
}

bool show_notice_box(const char* title, const char* text, NoticeIcon icon) {
    if (!have_display()) return false;
    const Uint32 flags = icon == NoticeIcon::warning ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION;
    return SDL_ShowSimpleMessageBox(flags, title ? title : "", text ? text : "", nullptr) == 0;
}

bool pick_existing_file(const char* title, const FileFilter* filters, size_t count, std::string& out) {
    if (!have_display()) return false;
    const std::vector<std::string> helpers[] = {zenity_args(title, filters, count),
                                                kdialog_args(title, filters, count)};
    for (const std::vector<std::string>& args : helpers) {
        std::string answer;
        switch (run_helper(args, answer)) {
        case SpawnResult::chosen:
            // Only an existing file may be chosen, whatever the helper allowed.
            if (!is_regular_file(answer)) return false;
            out = answer;
            return true;
        case SpawnResult::cancelled:
            return false;
        case SpawnResult::unavailable:
            break;
        }
    }
    return false;
}

}  // namespace vx::platform
