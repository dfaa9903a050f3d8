// The executable's directory, the upward search and the runtime path resolution. The executable's
// path comes from the platform layer (the module file name on Windows, /proc/self/exe here); an
// AppImage reports its image file instead, and the first argument is the last resort before the
// working directory. The working directory wins over the executable's directory, which wins over
// its ancestors, so a file placed where the user starts the program always takes precedence.
#include "config/runtime_paths.h"

#include <cstdlib>
#include <system_error>

#include "disc/cue_sheet.h"
#include "platform/host_paths.h"

namespace fs = std::filesystem;

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The parent directory of `p` made absolute; empty when that fails.
fs::path absolute_parent(const char* p) {
    std::error_code ec;
    const fs::path abs = fs::absolute(p, ec);
    return ec ? fs::path() : abs.parent_path();
}

}  // namespace

std::string path_utf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

fs::path absolute_or_self(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return ec ? p : abs;
}

std::string trim_copy(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && is_ascii_space(s[b])) ++b;
    while (e > b && is_ascii_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string uppercase_ascii(std::string s) { return VantrelixV4::upper_ascii(std::move(s)); }

fs::path exe_dir_from_argv(const char* argv0) {
    fs::path dir = vx::platform::executable_dir();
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

bool runtime_path_exists(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    return !ec && fs::exists(st);
}

fs::path find_upward(fs::path start, const fs::path& name) {
    std::error_code ec;
    fs::path dir = fs::absolute(start, ec);
    if (ec) {
        dir = fs::current_path(ec);
        if (ec) return {};
    }
    // "a/b/" names the directory b: drop the empty last element so that its parent is a.
    if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
    if (!fs::is_directory(dir, ec)) dir = dir.parent_path();
    for (;;) {
        if (runtime_path_exists(dir / name)) return dir;
        fs::path parent = dir.parent_path();
        if (parent.empty() || parent == dir) return {};
        dir = std::move(parent);
    }
}

fs::path resolve_existing_runtime_path(const char* raw, const char* argv0) {
    if (!raw || !*raw) return {};
    const fs::path p(raw);
    if (runtime_path_exists(p)) return absolute_or_self(p);
    // An absolute path names one place only.
    if (vx::platform::is_absolute_path(p)) return {};
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    if (runtime_path_exists(exe_dir / p)) return absolute_or_self(exe_dir / p);
    const fs::path found = find_upward(exe_dir, p);
    return found.empty() ? fs::path() : absolute_or_self(found / p);
}
