// Reports of unusable settings (see setting_report.h). One fprintf per report, so that reports
// from different threads never interleave within a line.
#include "platform/setting_report.h"

#include <cstdio>

namespace vx::platform {

namespace {

// User text may hold anything; a report stays one line.
std::string one_line(std::string_view s) { return printable(s); }

// The text is passed as an argument, not as the format, so a percent sign in a user's line prints
// as itself.
void print(const std::string& text) { std::fprintf(stderr, "vantrelix: %s\n", text.c_str()); }

}  // namespace

std::string setting_report_text(std::string_view file, int line, std::string_view key, std::string_view problem,
                                std::string_view used) {
    std::string t = one_line(file);
    // Callers without a line number pass 0; a negative one is dropped in the same way.
    if (line > 0) t += ":" + std::to_string(line);
    if (!key.empty()) t += ": " + one_line(key);
    t += ": " + one_line(problem);
    if (!used.empty()) t += "; " + one_line(used);
    return t;
}

void report_setting(std::string_view file, int line, std::string_view key, std::string_view problem,
                    std::string_view used) {
    print(setting_report_text(file, line, key, problem, used));
}

void report_placed(std::string_view placed, std::string_view used) {
    print(one_line(placed) + (used.empty() ? "" : "; " + one_line(used)));
}

void report_switch(std::string_view name, std::string_view value, std::string_view problem, std::string_view used) {
    print(setting_report_text(std::string(name) + "=" + std::string(value), 0, {}, problem, used));
}

// The result may pass through one_line again inside a report without changing, because escapes
// consist of printable bytes. A quote or backslash within the text is not escaped.
std::string quoted(std::string_view text) { return "\"" + one_line(text) + "\""; }

std::string printable(std::string_view text, bool keep_line_breaks) {
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative, fail the range test and
        // index k_hex out of bounds; as unsigned, UTF-8 text passes through unchanged.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 0x20 && b != 0x7F) || (keep_line_breaks && c == '\n')) {
            out += c;
            continue;
        }
        out += "\\x";
        // High digit first: byte 0x1B gives 1 and then 11, written as "\x1b".
        out += k_hex[b >> 4];
        out += k_hex[b & 15];
    }
    return out;
}

}  // namespace vx::platform
