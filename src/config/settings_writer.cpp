// The two configuration writers: settings.toml from a UserSettings record, and one boolean under
// [controller] of a hand-kept TOML file. Both build the whole new text first and replace the file
// through a temporary beside it and a rename, so a failed write never leaves a cut-off file, and
// both only write what reads back as written: strings are escaped, keys are bare, and text TOML
// cannot carry is refused. Works on text alone; no TOML parser is needed here.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "config/settings_walk.h"
#include "config/toml_text.h"
#include "platform/host_paths.h"

namespace VantrelixV4 {

namespace {

constexpr const char* kSettingsHeader =
    "# vantrelix user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n";

bool write_whole_file(const std::filesystem::path& path, const std::string& text) {
    return vx::platform::write_file_atomic(path.string(), text.data(), text.size());
}

// The shortest decimal that reads back as the same double, always with a fractional part so
// that TOML takes it for a float: 0.5, 1.0, 0.25.
std::string float_text(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[400];  // the widest fixed form of a double is about 330 characters
    const auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

// Collects one table's lines and puts the table down when it holds any (or always, for the
// tables the layout always shows), each table after an empty line.
class Writer {
public:
    std::string out = kSettingsHeader;
    bool text_ok = true;  // false once a string could not be written

    void table(const char* name, int column, bool always) {
        flush();
        name_ = name;
        column_ = column;
        always_ = always;
    }
    void end() { flush(); }

    void boolean(const char* key, const Setting<bool>& s, int column = 0) {
        if (s.present) line(key, s.value ? "true" : "false", column);
    }
    void unsaved_boolean(const char*, const Setting<bool>&) {}
    void word(const char* key, const Setting<int32_t>& s, std::span<const ConfigWord>, const char* (*name)(int32_t)) {
        if (s.present) quoted_line(key, name(s.value));
    }
    void int_range(const char* key, const Setting<int32_t>& s, int64_t, int64_t) { int32(key, s, nullptr); }
    void int32(const char* key, const Setting<int32_t>& s, const settings_fields::Int32Rule*) {
        if (s.present) line(key, std::to_string(s.value));
    }
    void fullscreen(const char* key, const Setting<int32_t>& s) { int32(key, s, nullptr); }
    void unit_float(const char* key, const Setting<double>& s) {
        if (s.present) line(key, float_text(s.value));
    }
    void aspect_ratio(const char* key, const Setting<UserSettings::AspectRatio>& s) {
        if (s.present) quoted_line(key, std::to_string(s.value.width) + ":" + std::to_string(s.value.height));
    }
    void text(const char* key, const Setting<std::string>& s) {
        if (s.present && !s.value.empty()) quoted_line(key, s.value);
    }
    void word_lower(const char* key, const Setting<std::string>& s, std::span<const char* const>) { text(key, s); }
    void path(const char* key, const Setting<std::filesystem::path>& s) {
        if (s.present) quoted_line(key, s.value.generic_string());
    }
    void analog(const char*, const Setting<int32_t>&) {}  // pN_mode carries the mode
    void pad_mode(const char* key, const Setting<int32_t>& s) {
        if (s.present) quoted_line(key, pad_mode_to_string(s.value));
    }
    // The shared value as it is: writing player 1's value here instead would hand it to every
    // other player without a dead zone of its own when the file is read back.
    void shared_deadzone(const char* key, const Setting<int32_t>& s, std::span<const Setting<int32_t>>) {
        int32(key, s, nullptr);
    }

private:
    void line(const char* key, const std::string& value, int column = 0) {
        const size_t len = std::strlen(key);
        body_ += key;
        body_.append(std::max(size_t(column ? column : column_), len + 1) - len, ' ');
        body_ += "= ";
        body_ += value;
        body_ += '\n';
    }
    void quoted_line(const char* key, const std::string& value) {
        std::string q;
        if (!append_toml_string(q, value)) text_ok = false;
        line(key, q);
    }
    void flush() {
        if (name_ && (always_ || !body_.empty())) {
            out += "\n[";
            out += name_;
            out += "]\n";
            out += body_;
        }
        body_.clear();
        name_ = nullptr;
    }

    const char* name_ = nullptr;
    int column_ = 0;
    bool always_ = false;
    std::string body_;
};

// ---- [controller] upsert ----------------------------------------------------------------

size_t first_non_blank(const std::string& line) {
    const size_t i = line.find_first_not_of(" \t");
    return i == std::string::npos ? line.size() : i;
}
bool is_blank(const std::string& line) { return first_non_blank(line) == line.size(); }
bool starts_with_char(const std::string& line, char c) {
    const size_t i = first_non_blank(line);
    return i < line.size() && line[i] == c;
}

// "[controller]", also with a comment after it; not "[ controller ]" nor "[[controller]]".
bool is_controller_header(const std::string& line) {
    if (!starts_with_char(line, '[')) return false;
    const size_t open = line.find('[');
    const size_t close = line.find(']', open);
    return close != std::string::npos && std::string_view(line).substr(open + 1, close - open - 1) == "controller";
}

// `key`, optional blanks, then '='.
bool assigns_key(const std::string& line, std::string_view key) {
    const size_t i = first_non_blank(line);
    if (std::string_view(line).substr(i, key.size()) != key) return false;
    const size_t eq = line.find_first_not_of(" \t", i + key.size());
    return eq != std::string::npos && line[eq] == '=';
}

// The file's text; a missing file is empty text. False when the file exists but cannot be read
// whole: rewriting it from nothing would lose it.
bool read_existing(const std::filesystem::path& path, std::string& text) {
    vx::platform::WholeFile file = vx::platform::read_whole_file(path.string(), k_toml_file_max_bytes);
    if (file.status == vx::platform::ReadStatus::missing) return true;
    if (!file.ok()) return false;
    text = std::move(file.text);
    return true;
}

}  // namespace

bool save_user_settings(const std::filesystem::path& path, const UserSettings& settings) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);  // a failure shows below
    Writer w;
    settings_fields::walk(w, settings);
    return w.text_ok && write_whole_file(path, w.out);
}

bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const char* key, bool value) {
    if (!toml_bare_key(key)) return false;  // anything else could break out of its line
    std::string text;
    if (!read_existing(path, text)) return false;
    const std::string new_line = std::string(key) + " = " + (value ? "true" : "false");

    const bool ends_with_newline = !text.empty() && text.back() == '\n';
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    auto join = [&]() {
        std::string out;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i) out += '\n';
            out += lines[i];
        }
        if (ends_with_newline) out += '\n';
        return out;
    };

    const auto header = std::find_if(lines.begin(), lines.end(), is_controller_header);
    if (header == lines.end()) {
        std::string out = join();
        if (!out.empty() && out.back() != '\n') out += '\n';
        return write_whole_file(path, out + "\n[controller]\n" + new_line + "\n");
    }
    const auto first = header + 1;
    const auto last = std::find_if(first, lines.end(), [](const std::string& l) { return starts_with_char(l, '['); });
    auto it = std::find_if(first, last, [&](const std::string& l) {
        return !is_blank(l) && !starts_with_char(l, '#') && assigns_key(l, key);
    });
    if (it != last) {
        *it = new_line;
    } else {
        auto after = first;  // after the last line of the table that is not blank, else the header
        for (auto i = first; i != last; ++i)
            if (!is_blank(*i)) after = i + 1;
        lines.insert(after, new_line);
    }
    return write_whole_file(path, join());
}

}  // namespace VantrelixV4
