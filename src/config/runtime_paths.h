// Where the runtime's own files sit: the directory of the running executable, an upward search
// through the parents of a directory, the resolution of a runtime path against the working
// directory, the executable's directory and its ancestors, and the white-space trim and ASCII
// upper-casing that the start-up, the launcher and the input readers share. All are plain queries
// with no state between calls; none reports an error (a failed query counts as "absent").
#pragma once
#include <filesystem>
#include <string>

// A copy of `s` without leading and trailing ASCII white space (space, tab, line feed, vertical
// tab, form feed, carriage return). Bytes from 0x80 up are never white space.
std::string trim_copy(const std::string& s);

// `s` with the ASCII letters a..z upper-cased; every other byte (UTF-8 included) unchanged.
std::string uppercase_ascii(std::string s);

// The directory of the running executable, never empty. Tried in order, the first that yields a
// directory wins: the executable's own path as the system reports it, the environment variable
// APPIMAGE (set and not empty), the program's first argument `argv0` (may be null) made absolute,
// and at worst ".".
std::filesystem::path exe_dir_from_argv(const char* argv0);

// The path's text as UTF-8 (the form bios.cfg, disc.cfg and the messages carry).
std::string path_utf8(const std::filesystem::path& p);
// `p` made absolute against the working directory; `p` itself when that fails.
std::filesystem::path absolute_or_self(const std::filesystem::path& p);

// Whether something of any type is at `path` (symbolic links followed); errors count as no.
bool runtime_path_exists(const std::filesystem::path& path);

// The directory at or above `start` (made absolute; the working directory when that fails; its
// parent when `start` is not a directory) that contains `name`; empty when none up to the root
// does. Returns the directory, not the joined path.
std::filesystem::path find_upward(std::filesystem::path start, const std::filesystem::path& name);

// The absolute path of the existing file or directory that `raw` (UTF-8, may be null) names:
// relative to the working directory first; then, unless `raw` is absolute, beside the executable
// and in its ancestors, nearest first. Empty when none exists.
std::filesystem::path resolve_existing_runtime_path(const char* raw, const char* argv0);
