// game_options.toml reader. Strict like game.toml: an option whose address or width is wrong
// would write the wrong guest memory, so any doubt refuses the whole list. Every refusal names
// the file, the line and the key in one line; a key no rule reads (a misspelt "max" would
// silently drop the range) is reported and ignored.
#include "config/game_options.h"

#include <string_view>

#include "config/toml_config.h"
#include "platform/setting_report.h"

namespace VantrelixV4 {

namespace {

constexpr std::string_view kOptionKeys[] = {"name", "addr", "size", "init_store_pc", "max", "min"};

// "<file>:<line>: <key>: ", the place of the key being read: its own line when the table holds
// it, else the line of the table.
std::string place(const std::string& file, const toml::value& t, const char* key) {
    const toml::value& at = key && t.is_table() && t.contains(key) ? t.at(key) : t;
    std::string p = file + ":" + std::to_string(at.location().line()) + ": ";
    if (key) p += std::string(key) + ": ";
    return p;
}

// What a key holds, for a refusal of the wrong type.
const char* expected_type(const char* key) {
    const std::string_view k = key ? key : "";
    if (k == "size" || k == "max" || k == "min") return "a whole number";
    if (k.empty()) return "an array of [[option]] tables";
    return "a text";
}

// Rethrows the exception being handled as the same kind, its message one line that starts with
// the place: the caller's reaction to each kind stays as it was.
[[noreturn]] void rethrow_at(const std::string& where, const char* key) {
    try {
        throw;
    } catch (const toml::type_error& e) {
        throw toml::type_error(where + "expected " + expected_type(key), e.location());
    } catch (const std::out_of_range&) {
        throw std::out_of_range(where + "missing; every [[option]] needs name, addr and size");
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(where + e.what());
    }
}

void report_unknown_keys(const std::string& file, const toml::value& t, const std::string& name) {
    for (const auto& [key, v] : t.as_table()) {
        bool known = false;
        for (std::string_view k : kOptionKeys) known |= key == k;
        if (!known)
            vx::platform::report_setting(file, int(v.location().line()), key,
                                         "unknown key in [[option]] '" + name + "'", "ignored");
    }
}

}  // namespace

std::vector<GameOption> load_game_options(const std::filesystem::path& path) {
    std::vector<GameOption> options;
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return options;
    const std::string file = path.string();
    toml::value root;
    try {
        root = parse_toml_file(path);
    } catch (const toml::syntax_error& e) {
        throw toml::syntax_error(toml_error_at(e).at_file(file), e.location());
    }
    for (const auto& [key, v] : root.as_table())
        if (key != "option")
            vx::platform::report_setting(file, int(v.location().line()), key,
                                         "unknown key (options are [[option]] tables)", "ignored");
    if (!root.contains("option")) return options;
    const toml::value& list = root.at("option");
    if (!list.is_array()) {
        try {
            list.as_array();
        } catch (...) {
            rethrow_at(place(file, list, nullptr) + "option: ", nullptr);
        }
    }
    for (const toml::value& t : list.as_array()) {
        const char* key = nullptr;  // the key being read, for the place of a refusal
        try {
            GameOption o;
            key = "name";
            o.name = cfg::str(t, key);
            report_unknown_keys(file, t, o.name);
            key = "addr";
            o.addr = cfg::hex(t, key, fmt::format("game_options [[option]] '{}' addr", o.name));
            // Checked before narrowing, so that no wider number passes for 1 or 2.
            key = "size";
            const int64_t size = cfg::integer(t, key);
            if (size != 1 && size != 2) cfg::fail("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size);
            o.size = uint32_t(size);
            key = "init_store_pc";
            if (t.contains(key))
                o.init_store_pc = cfg::hex(t, key, fmt::format("game_options '{}' init_store_pc", o.name));
            key = "max";
            if (t.contains(key)) {
                o.max = cfg::integer(t, key);
                key = "min";
                if (t.contains(key)) o.min = cfg::integer(t, key);
                key = "max";
                if (o.max < o.min) cfg::fail("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min);
                o.has_range = true;
            }
            options.push_back(std::move(o));
        } catch (...) {
            if (!t.is_table()) rethrow_at(place(file, t, "option"), nullptr);  // an element that is no table
            rethrow_at(place(file, t, key), key);
        }
    }
    return options;
}

}  // namespace VantrelixV4
