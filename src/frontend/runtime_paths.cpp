// The executable's directory and the shared white-space trim. The executable's path comes from
// the platform layer (the module file name on Windows, /proc/self/exe here); an AppImage reports
// its image file instead, and the first argument is the last resort before the working directory.
#include "frontend/runtime_paths.h"

#include <cstdlib>
#include <system_error>

#include "platform/host_paths.h"

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The parent directory of `p` made absolute; empty when that fails.
std::filesystem::path absolute_parent(const char* p) {
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(p, ec);
    return ec ? std::filesystem::path() : abs.parent_path();
}

}  // namespace

std::string trim_copy(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && is_ascii_space(s[b])) ++b;
    while (e > b && is_ascii_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::filesystem::path exe_dir_from_argv(const char* argv0) {
    std::filesystem::path dir = vx::platform::executable_dir();
    if (!dir.empty()) return dir;
    if (const char* image = std::getenv("APPIMAGE"); image && *image) {
        dir = absolute_parent(image);
        if (!dir.empty()) return dir;
    }
    if (argv0 && *argv0) {
        dir = absolute_parent(argv0);
        if (!dir.empty()) return dir;
    }
    return ".";
}
