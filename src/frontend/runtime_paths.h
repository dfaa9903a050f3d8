// Where the runtime's own files sit: the directory of the running executable, and the white-space
// trim that the start-up, the launcher and the input readers share. Both are plain queries with no
// state between calls; neither reports an error.
#pragma once
#include <filesystem>
#include <string>

// A copy of `s` without leading and trailing ASCII white space (space, tab, line feed, vertical
// tab, form feed, carriage return). Bytes from 0x80 up are never white space.
std::string trim_copy(const std::string& s);

// The directory of the running executable, never empty. Tried in order, the first that yields a
// directory wins: the executable's own path as the system reports it, the environment variable
// APPIMAGE (set and not empty), the program's first argument `argv0` (may be null) made absolute,
// and at worst ".".
std::filesystem::path exe_dir_from_argv(const char* argv0);
