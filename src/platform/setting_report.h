// One way to tell the user that something they wrote could not be used: a key of a file they
// edit (keybinds.ini, input.ini, config.ini, settings.toml, game_options.toml, a translation
// table) or an environment switch. Every reader stays lenient or strict as it was; what this
// adds is that nothing is dropped without a word. Each report is one line on standard error that
// names where (file and line, or the switch), what (the key), what is wrong and what is used
// instead, so the user can find and fix the line without reading the code:
//
//   vantrelix: cfg/keybinds.ini:5: cross: unknown key name "Xx"; cross is left unbound
//   vantrelix: PSX_HEADLESS_FRAMES=abc: not a positive whole number; running with no frame limit
//
// The pieces are the caller's words; the helper only joins them and keeps the line one line:
// control characters in them are shown escaped (see printable), never sent to the terminal raw.
#pragma once
#include <string>
#include <string_view>

namespace vx::platform {

// The text of a file report without the "vantrelix: " prefix and the line break:
// "<file>:<line>: <key>: <problem>; <used>". A line of 0 (unknown) is left out, and so is an
// empty key.
std::string setting_report_text(std::string_view file, int line, std::string_view key, std::string_view problem,
                                std::string_view used);

// Prints setting_report_text as one line on standard error.
void report_setting(std::string_view file, int line, std::string_view key, std::string_view problem,
                    std::string_view used);

// A problem whose text already names its place (a parser's "<file>:<line>:<column>: <what>"):
// "<placed>; <used>".
void report_placed(std::string_view placed, std::string_view used);

// An environment switch whose value cannot be used: "<name>=<value>: <problem>; <used>".
void report_switch(std::string_view name, std::string_view value, std::string_view problem, std::string_view used);

// `text` in double quotes, for naming a user's value inside a problem.
std::string quoted(std::string_view text);

// The one rule by which every report shows text it did not write itself (a user's line, a file
// name, a library's message): each control character (below 0x20) and DEL as "\xNN" with two
// lower-case hexadecimal digits, every other byte unchanged, so that no escape sequence reaches
// the terminal and the bytes can still be told apart. With `keep_line_breaks` a line feed stays
// one, for a message that spans lines on purpose (a parser's excerpt of the source).
std::string printable(std::string_view text, bool keep_line_breaks = false);

}  // namespace vx::platform
