// The one instantiation of the TOML parser; the loaders share it. Every TOML file the project
// reads comes through parse_toml_file, which refuses, before the parser sees them, the documents
// the parser cannot be trusted with: text that is not well-formed UTF-8 (the parser reads past its
// buffer on some malformed sequences) and nesting deep enough to exhaust the stack. The flat-array
// reader of toml_flat.h lives here too, so that its callers need not compile the parser.
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "config/toml_config.h"
#include "config/toml_flat.h"
#include "diagnostics/report_text.h"
#include "platform/host_paths.h"

namespace VantrelixV4 {

namespace {

// The TOML parser recurses once per level of nesting (arrays, inline tables, dotted keys) and
// slows down quadratically with long dotted keys: a hostile file of a few kilobytes overflows
// the stack. No configuration needs more than a handful of levels.
constexpr int kMaxNesting = 64;

bool bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Skips the string starting at s[i] (a quote); returns the index after it. Newlines inside a
// multi-line string are counted into `line`; a single-line string stops at the end of its line.
size_t skip_string(std::string_view s, size_t i, size_t& line) {
    const char q = s[i];
    const bool basic = q == '"';
    if (s.substr(i, 3) == std::string_view(basic ? "\"\"\"" : "'''")) {
        for (i += 3; i < s.size(); ++i) {
            if (basic && s[i] == '\\') {
                if (i + 1 < s.size() && s[i + 1] == '\n') ++line;
                ++i;
            } else if (s[i] == '\n') {
                ++line;
            } else if (s.substr(i, 3) == std::string_view(basic ? "\"\"\"" : "'''")) {
                i += 3;
                for (int extra = 0; extra < 2 && i < s.size() && s[i] == q; ++extra) ++i;  // """"" ends "" + delimiter
                return i;
            }
        }
        return s.size();
    }
    for (++i; i < s.size() && s[i] != '\n'; ++i) {
        if (basic && s[i] == '\\') ++i;
        else if (s[i] == q) return i + 1;
    }
    return std::min(i, s.size());
}

// The 1-based line on which the document nests deeper than kMaxNesting levels, or 0. Counts
// conservatively: every dot-joined run of keys or words is taken as nested tables, and a
// bracket opened after `key =` as one level more than the key.
size_t excess_nesting_line(std::string_view s) {
    std::vector<int> open;  // weight of each open bracket
    int depth = 0;          // levels of the current header plus the open brackets
    int run = -1;           // dots in the current dot-joined run; -1 outside one
    int key_levels = 0;     // levels of the key just before '='
    int header_levels = 0;  // levels of the [table] header being read
    bool in_header = false, line_start = true;
    size_t line = 1;
    auto end_run = [&]() {
        const int levels = run < 0 ? 0 : run + 1;
        run = -1;
        return levels;
    };
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '#') {
            while (i < s.size() && s[i] != '\n') ++i;
            continue;
        }
        const bool first_on_line = line_start;
        line_start = false;
        if (c == '"' || c == '\'') {
            i = skip_string(s, i, line);
            run = std::max(run, 0);
            continue;
        }
        if (bare_key_char(c) || c == '.') {
            run = std::max(run, 0) + (c == '.' ? 1 : 0);
            ++i;
            continue;
        }
        const int levels = end_run();
        if (depth + levels > kMaxNesting) return line;
        if (in_header) header_levels = std::max(header_levels, levels);
        switch (c) {
            case '\n':
                ++line;
                line_start = true;
                key_levels = 0;
                break;
            case '=':
                key_levels = levels;
                break;
            case '[':
            case '{': {
                if (c == '[' && open.empty() && first_on_line) {  // a [table] or [[array]] header
                    in_header = true;
                    header_levels = 0;
                    depth = 0;
                }
                const int weight = key_levels + 1;
                key_levels = 0;
                open.push_back(weight);
                depth += weight;
                if (depth > kMaxNesting) return line;
                break;
            }
            case ']':
            case '}':
                if (!open.empty()) {
                    depth -= open.back();
                    open.pop_back();
                    if (open.empty() && in_header) {
                        in_header = false;
                        depth = header_levels;  // the keys below nest inside the header's tables
                    }
                }
                break;
            default:  // ',' and anything the parser will refuse
                key_levels = 0;
                break;
        }
        ++i;
    }
    return (depth + end_run() > kMaxNesting) ? line : 0;
}

}  // namespace

toml::value parse_toml_file(const std::filesystem::path& path) {
    // Only regular files of a size a configuration can have: a FIFO or device is refused without
    // waiting on it, and a link to an endless device stops at the limit.
    vx::platform::WholeFile file = vx::platform::read_whole_file(path.string(), k_toml_file_max_bytes);
    if (!file.ok()) {
        throw std::runtime_error("toml::parse: file open error -> " + path.string() + ": " + file.reason);
    }
    const std::string text = std::move(file.text);
    // The parser reads past its buffer on some malformed sequences: it never sees one.
    if (const size_t bad = vx::debug::utf8_first_invalid(text.c_str(), text.size()); bad != text.size()) {
        const size_t line = 1 + size_t(std::count(text.begin(), text.begin() + std::ptrdiff_t(bad), '\n'));
        const size_t line_start = text.rfind('\n', bad == 0 ? std::string::npos : bad - 1);
        const size_t column = bad - (line_start == std::string::npos ? 0 : line_start + 1) + 1;
        throw TomlTextError(fmt::format("line {}, byte offset {} of {}: malformed UTF-8 sequence starting with "
                                        "byte 0x{:02X}; TOML files must be UTF-8",
                                        line, bad, path.filename().string(), uint8_t(text[bad])),
                            int(line), int(column));
    }
    if (const size_t line = excess_nesting_line(text))
        throw TomlTextError(
            fmt::format("line {}: tables, arrays and dotted keys nest deeper than {} levels", line, kMaxNesting),
            int(line), 0);
    std::istringstream stream(text);
    return toml::parse(stream, path.string());
}

// ---- Where a parse failed ----

std::string TomlErrorAt::text() const {
    if (line <= 0) return what;
    return column > 0 ? fmt::format("line {}, column {}: {}", line, column, what)
                      : fmt::format("line {}: {}", line, what);
}

std::string TomlErrorAt::at_file(const std::string& file) const {
    std::string t = file;
    if (line > 0) t += ":" + std::to_string(line);
    if (line > 0 && column > 0) t += ":" + std::to_string(column);
    return t + ": " + what;
}

TomlErrorAt toml_error_at(const std::exception& e) {
    TomlErrorAt at;
    const std::string all = e.what();
    if (const auto* pre = dynamic_cast<const TomlTextError*>(&e)) {
        at.line = pre->line;
        at.column = pre->column;
        // The message starts with its own place ("line N, ...: " or "line N: "); the rest is the why.
        const size_t colon = all.find(": ");
        at.what = colon == std::string::npos ? all : all.substr(colon + 2);
        return at;
    }
    // The library's message: "[error] <what>\n --> <file>\n   |\n L | <text>\n   |   ^--- <note>".
    std::istringstream lines(all);
    std::string first, l, quoted_line;
    std::getline(lines, first);
    static constexpr std::string_view kTag = "[error] ";
    at.what = first.starts_with(kTag) ? first.substr(kTag.size()) : first;
    if (at.what.starts_with("toml::"))  // the parser's function name says nothing to a user
        if (const size_t colon = at.what.find(": "); colon != std::string::npos) at.what.erase(0, colon + 2);
    if (at.what.ends_with('.')) at.what.pop_back();  // what follows is joined on with a ';' or ':'
    const auto* te = dynamic_cast<const toml::exception*>(&e);
    if (!te || te->location().line() == 0) return at;
    at.line = int(te->location().line());
    const std::string mark = " " + std::to_string(at.line) + " | ";
    while (std::getline(lines, l)) {
        if (!quoted_line.empty()) {
            // The caret line lines up with the quoted text, which starts two places after '|'.
            const size_t bar = l.find('|'), caret = l.find('^');
            if (bar != std::string::npos && caret != std::string::npos && caret > bar + 1)
                at.column = int(caret - bar - 1);
            break;
        }
        if (l.find(mark) != std::string::npos) quoted_line = l;
    }
    return at;
}

// ---- Flat arrays of tables (toml_flat.h) ----

const std::string* TomlFlatTable::str(const std::string& key) const {
    const auto it = keys.find(key);
    return it == keys.end() ? nullptr : std::get_if<std::string>(&it->second);
}

const int64_t* TomlFlatTable::integer(const std::string& key) const {
    const auto it = keys.find(key);
    return it == keys.end() ? nullptr : std::get_if<int64_t>(&it->second);
}

bool read_toml_flat_arrays(const std::filesystem::path& path, const std::vector<std::string>& names,
                           TomlFlatArrays& out, std::string* error) {
    out.clear();
    try {
        const toml::value root = parse_toml_file(path);
        for (const std::string& name : names) {
            std::vector<TomlFlatTable>& tables = out[name];
            if (!root.contains(name) || !root.at(name).is_array()) continue;
            for (const toml::value& element : root.at(name).as_array()) {
                if (!element.is_table()) continue;
                TomlFlatTable& t = tables.emplace_back();
                for (const auto& [key, value] : element.as_table()) {
                    if (value.is_integer()) t.keys.emplace(key, int64_t(value.as_integer()));
                    else if (value.is_string()) t.keys.emplace(key, value.as_string().str);
                }
            }
        }
        return true;
    } catch (const std::exception& e) {
        out.clear();
        if (error) *error = toml_error_at(e).at_file(path.string());
        return false;
    }
}

}  // namespace VantrelixV4
