// settings.toml reader. Lenient by design, the opposite of game.toml: the file is the user's,
// hand edits are expected, and one bad value must not cost the user every other choice. So each
// key is read on its own and a value that fails its check is simply left absent; only a file
// that cannot be parsed at all is flagged, for the caller to move aside.
#include <cmath>

#include "config/settings_walk.h"
#include "config/toml_config.h"

namespace VantrelixV4 {

namespace {

// Reads the keys of the table the walk is in. Every read is isolated: whatever the value does
// wrong (type above all), that key stays absent and the walk goes on.
class Reader {
public:
    explicit Reader(const toml::value& root) : root_(root) {}

    void table(const char* name, int, bool) {
        t_ = nullptr;
        if (!root_.contains(name)) return;
        const toml::value& t = root_.at(name);
        if (t.is_table()) t_ = &t;  // `video = 1` is a bad value like any other
    }
    void end() { t_ = nullptr; }

    void boolean(const char* key, Setting<bool>& out, int = 0) {
        read(key, [&](const toml::value& v) { out.set(v.as_boolean()); });
    }
    void unsaved_boolean(const char* key, Setting<bool>& out) { boolean(key, out); }

    void word(const char* key, Setting<int32_t>& out, std::span<const ConfigWord> words, const char* (*)(int32_t)) {
        read(key, [&](const toml::value& v) {
            int32_t n = 0;
            if (config_word_value(words, toml::get<std::string>(v), n)) out.set(n);
        });
    }
    // Checked on the whole 64-bit value.
    void int_range(const char* key, Setting<int32_t>& out, int64_t lo, int64_t hi) {
        read(key, [&](const toml::value& v) {
            const int64_t n = v.as_integer();
            if (n >= lo && n <= hi) out.set(int32_t(n));
        });
    }
    // Taken as a 32-bit int first, then checked.
    void int32(const char* key, Setting<int32_t>& out, bool (*accept)(int32_t&)) {
        read(key, [&](const toml::value& v) {
            int32_t n = low32(v);
            if (accept(n)) out.set(n);
        });
    }
    // An integer, or a boolean for the first two modes; an unknown mode means windowed.
    void fullscreen(const char* key, Setting<int32_t>& out) {
        read(key, [&](const toml::value& v) {
            const int32_t n = v.is_integer() ? low32(v) : (v.as_boolean() ? 1 : 0);
            out.set(n >= 0 && n <= 2 ? n : 0);
        });
    }
    // Clamped into 0..1; nan has no place in that range and is left out.
    void unit_float(const char* key, Setting<double>& out) {
        read(key, [&](const toml::value& v) {
            if (const double d = v.as_floating(); !std::isnan(d)) out.set(clamp_unit(d));
        });
    }
    void aspect_ratio(const char* key, Setting<UserSettings::AspectRatio>& out) {
        read(key, [&](const toml::value& v) {
            UserSettings::AspectRatio r;
            if (parse_aspect_ratio(toml::get<std::string>(v), r.width, r.height)) out.set(r);
        });
    }
    void text(const char* key, Setting<std::string>& out) {
        read(key, [&](const toml::value& v) {
            std::string s = toml::get<std::string>(v);
            if (!s.empty()) out.set(std::move(s));
        });
    }
    void word_lower(const char* key, Setting<std::string>& out, std::span<const char* const> words) {
        read(key, [&](const toml::value& v) {
            const std::string s = lower_ascii(toml::get<std::string>(v));
            for (const char* w : words)
                if (s == w) return out.set(s);
        });
    }
    void path(const char* key, Setting<std::filesystem::path>& out) {
        read(key, [&](const toml::value& v) {
            const std::string s = toml::get<std::string>(v);
            if (!s.empty()) out.set(std::filesystem::path(s));
        });
    }
    void analog(const char* key, Setting<int32_t>& mode) {
        read(key, [&](const toml::value& v) { mode.set(v.as_boolean() ? kPadModeAnalog : kPadModeDigital); });
    }
    void pad_mode(const char* key, Setting<int32_t>& mode) {
        read(key, [&](const toml::value& v) {
            mode.set(pad_mode_from_settings_string(toml::get<std::string>(v), kPadModeAnalog));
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

    template <class F>
    void read(const char* key, F&& accept) {
        if (!t_ || !t_->contains(key)) return;
        try {
            accept(t_->at(key));
        } catch (const std::exception&) {
            // the key stays absent
        }
    }

    const toml::value& root_;
    const toml::value* t_ = nullptr;
};

}  // namespace

UserSettings load_user_settings(const std::filesystem::path& path) {
    UserSettings s;
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return s;
    toml::value root;
    try {
        root = parse_toml_file(path);
    } catch (const std::exception&) {
        s.parse_failed = true;  // syntax, encoding or an unreadable file: nothing of it counts
        return s;
    }
    Reader reader(root);
    settings_fields::walk(reader, s);
    return s;
}

}  // namespace VantrelixV4
