// Text handling shared by the host input readers (input.ini, keybinds.ini, the key map of
// config.ini): each is read line by line, leniently, and a line that cannot be understood is
// reported once and skipped, never fatal.
#pragma once
#include <cstdio>

namespace vx::input {

// "vantrelix: <file> line <n>: <why>; skipped" on standard error.
inline void report_skipped_line(const char* file, int line_no, const char* why) {
    std::fprintf(stderr, "vantrelix: %s line %d: %s; skipped\n", file, line_no, why);
}

}  // namespace vx::input
