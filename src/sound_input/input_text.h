// Text handling shared by the host input readers (input.ini, keybinds.ini, the key map of
// config.ini): each is read line by line, leniently, and a line that cannot be understood is
// reported once and skipped, never fatal.
#pragma once
#include "platform/setting_report.h"

namespace vx::input {

// The problem of a key that names none of the pad's inputs (keybinds.ini and input.ini share the
// input names).
inline constexpr const char* k_not_an_input = "not an input (up, cross, l1, ls_up, ...)";

// "vantrelix: <file>:<n>: <why>; line skipped" on standard error.
inline void report_skipped_line(const char* file, int line_no, const char* why) {
    vx::platform::report_setting(file, line_no, {}, why, "line skipped");
}

}  // namespace vx::input
