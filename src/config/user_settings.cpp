// settings.toml reader. Lenient by design, the opposite of game.toml: the file is the user's,
// hand edits are expected, and one bad value must not cost the user every other choice. So each
// key is read on its own and a value that fails its check is left absent; only a file that cannot
// be parsed at all is flagged, for the caller to move aside. Nothing is dropped in silence: every
// refused or adjusted value, unknown key and unknown table is reported with its line.
#include <cmath>
#include <set>
#include <string>

#include "config/settings_walk.h"
#include "config/toml_table.h"
#include "platform/setting_report.h"

namespace VantrelixV4 {

namespace {

using cfg::float_text;
using cfg::shown;

// What stands in for a key that is left absent.
constexpr const char* kKept = "ignored (game.toml or the default applies)";

// "a, b or c"
template <class Range, class Name>
std::string one_of(const Range& items, Name name) {
    std::string out;
    const size_t n = std::size(items);
    size_t i = 0;
    for (const auto& item : items) {
        if (i) out += i + 1 == n ? " or " : ", ";
        out += name(item);
        ++i;
    }
    return out;
}

// Reads the keys of the table the walk is in. Every read is isolated: whatever the value does
// wrong (type above all), that key stays absent, the mistake is reported and the walk goes on.
class Reader {
public:
    Reader(const toml::value& root, std::string file) : root_(root), file_(std::move(file)) {}

    void table(const char* name, int, bool) {
        finish_table();
        name_ = name;
        tables_.insert(name);
        if (!root_.contains(name)) return;
        const toml::value& t = root_.at(name);
        if (t.is_table()) t_ = &t;  // `video = 1` is a bad value like any other
        else report(t, name, "expected a table, found " + shown(t), kKept);
    }
    // After the last table: the tables nobody reads.
    void end() {
        finish_table();
        if (!root_.is_table()) return;
        for (const auto& [name, v] : root_.as_table())
            if (!tables_.count(name))
                report(v, v.is_table() ? "[" + name + "]" : name,
                       v.is_table() ? "unknown table" : "unknown key outside the tables",
                       v.is_table() ? "its keys are ignored" : "ignored");
    }

    void boolean(const char* key, Setting<bool>& out, int = 0) {
        read(key, "true or false", [&](const toml::value& v) { out.set(v.as_boolean()); });
    }
    void unsaved_boolean(const char* key, Setting<bool>& out) { boolean(key, out); }

    void word(const char* key, Setting<int32_t>& out, std::span<const ConfigWord> words, const char* (*)(int32_t)) {
        read(key, "a text", [&](const toml::value& v) {
            int32_t n = 0;
            if (config_word_value(words, toml::get<std::string>(v), n)) return out.set(n);
            refuse(v, key, shown(v) + " is not " + one_of(words, [](const ConfigWord& w) { return quoted(w.word); }));
        });
    }
    // Checked on the whole 64-bit value.
    void int_range(const char* key, Setting<int32_t>& out, int64_t lo, int64_t hi) {
        read(key, "a whole number", [&](const toml::value& v) {
            const int64_t n = v.as_integer();
            if (n >= lo && n <= hi) return out.set(int32_t(n));
            refuse(v, key, fmt::format("{} is outside {}..{}", n, lo, hi));
        });
    }
    // Taken as a 32-bit int first, then checked; an adjusted value is reported with what is used.
    void int32(const char* key, Setting<int32_t>& out, const settings_fields::Int32Rule* rule) {
        read(key, "a whole number", [&](const toml::value& v) {
            int32_t n = low32(v);
            const int64_t written = v.as_integer();
            const std::string problem = fmt::format("{} is not {}", written, rule->takes);
            if (!rule->accept(n)) return refuse(v, key, problem);
            out.set(n);
            if (n != written) report(v, key, problem, fmt::format("{} is used", n));
        });
    }
    // An integer, or a boolean for the first two modes; an unknown mode means windowed.
    void fullscreen(const char* key, Setting<int32_t>& out) {
        read(key, "0, 1, 2, true or false", [&](const toml::value& v) {
            const int32_t n = v.is_integer() ? low32(v) : (v.as_boolean() ? 1 : 0);
            const bool known = n >= 0 && n <= 2 && (!v.is_integer() || n == v.as_integer());
            out.set(known ? n : 0);
            if (!known) report(v, key, shown(v) + " is not 0, 1 or 2", "0 (windowed) is used");
        });
    }
    // Clamped into 0..1; nan has no place in that range and is left out.
    void unit_float(const char* key, Setting<double>& out) {
        read(key, "a number with a decimal point, 0.0 to 1.0", [&](const toml::value& v) {
            const double d = v.as_floating();
            if (std::isnan(d)) return refuse(v, key, "nan is not in 0.0..1.0");
            out.set(clamp_unit(d));
            if (out.value != d) report(v, key, shown(v) + " is outside 0.0..1.0", float_text(out.value) + " is used");
        });
    }
    void aspect_ratio(const char* key, Setting<UserSettings::AspectRatio>& out) {
        read(key, "a text such as \"16:9\"", [&](const toml::value& v) {
            UserSettings::AspectRatio r;
            if (parse_aspect_ratio(toml::get<std::string>(v), r.width, r.height)) return out.set(r);
            refuse(v, key, shown(v) + " is not W:H with terms 1..99 between 4:3 and 32:9");
        });
    }
    // An empty text means "not set" and is left absent without a word.
    void text(const char* key, Setting<std::string>& out) {
        read(key, "a text", [&](const toml::value& v) {
            std::string s = toml::get<std::string>(v);
            if (!s.empty()) out.set(std::move(s));
        });
    }
    void word_lower(const char* key, Setting<std::string>& out, std::span<const char* const> words) {
        read(key, "a text", [&](const toml::value& v) {
            const std::string s = lower_ascii(toml::get<std::string>(v));
            for (const char* w : words)
                if (s == w) return out.set(s);
            refuse(v, key, shown(v) + " is not " + one_of(words, [](const char* w) { return quoted(w); }));
        });
    }
    void path(const char* key, Setting<std::filesystem::path>& out) {
        read(key, "a text", [&](const toml::value& v) {
            const std::string s = toml::get<std::string>(v);
            if (!s.empty()) out.set(std::filesystem::path(s));
        });
    }
    void analog(const char* key, Setting<int32_t>& mode) {
        read(key, "true or false", [&](const toml::value& v) {
            mode.set(v.as_boolean() ? kPadModeAnalog : kPadModeDigital);
        });
    }
    // Any word the mode reader does not know reads as analog.
    void pad_mode(const char* key, Setting<int32_t>& mode) {
        read(key, "a text", [&](const toml::value& v) {
            const std::string s = toml::get<std::string>(v);
            mode.set(pad_mode_from_settings_string(s, kPadModeAnalog));
            const std::string l = lower_ascii(s);
            if (l != "analog" && l != "digital" && l != "hybrid")
                report(v, key, shown(v) + " is not \"analog\", \"digital\" or \"hybrid\"", "analog is used");
        });
    }
    // The shared dead zone also stands in for every player left without one of its own.
    void shared_deadzone(const char* key, Setting<int32_t>& out, std::span<Setting<int32_t>> players) {
        int_range(key, out, 0, 32767);
        if (!out.present) return;
        for (Setting<int32_t>& p : players)
            if (!p.present) p.set(out.value);
    }

private:
    static int32_t low32(const toml::value& v) { return int32_t(uint32_t(v.as_integer())); }
    static std::string quoted(const char* w) { return vx::platform::quoted(w); }

    template <class F>
    void read(const char* key, const char* expected, F&& accept) {
        keys_.insert(key);
        if (!t_ || !t_->contains(key)) return;
        const toml::value& v = t_->at(key);
        try {
            accept(v);
        } catch (const std::exception&) {
            // The wrong TOML type: the key stays absent.
            refuse(v, key, std::string("expected ") + expected + ", found " + shown(v));
        }
    }

    void refuse(const toml::value& v, const std::string& key, const std::string& problem) {
        report(v, key, problem, kKept);
    }
    // `key` is named with its table, as the user would search for it.
    void report(const toml::value& v, const std::string& key, const std::string& problem, const std::string& used) {
        const std::string where = t_ && !name_.empty() && key != name_ ? "[" + name_ + "] " + key : key;
        vx::platform::report_setting(file_, int(v.location().line()), where, problem, used);
    }

    // The keys of the table just read that no rule asked for.
    void finish_table() {
        if (t_)
            for (const auto& [key, v] : t_->as_table())
                if (!keys_.count(key)) report(v, key, "unknown key", "ignored");
        t_ = nullptr;
        keys_.clear();
    }

    const toml::value& root_;
    const std::string file_;
    const toml::value* t_ = nullptr;
    std::string name_;                // the table being read
    std::set<std::string> keys_;      // the keys asked for in it
    std::set<std::string> tables_;    // the tables the walk knows
};

}  // namespace

UserSettings load_user_settings(const std::filesystem::path& path) {
    UserSettings s;
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return s;
    toml::value root;
    try {
        root = parse_toml_file(path);
    } catch (const std::exception& e) {
        s.parse_failed = true;  // syntax, encoding or an unreadable file: nothing of it counts
        s.parse_error = toml_error_at(e).text();
        return s;
    }
    Reader reader(root, path.string());
    settings_fields::walk(reader, s);
    return s;
}

}  // namespace VantrelixV4
