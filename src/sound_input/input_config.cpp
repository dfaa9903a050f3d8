// input.ini: the controller mapping. The map's entries, their pad bits and their default sources
// are one table; the default map, the default file text and the reader all come from it.
//
// Reading is lenient: a comment starts at ';' or '#', section and key names are compared in lower
// case, unknown sections, keys and source names are ignored, and a line without '=' is reported
// and skipped. A [mapping.<guid>] section starts from a copy of the default map as it stands when
// the section first appears, so its place in the file matters.
#include "sound_input/input_config.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <sstream>
#include <system_error>

#include "config/config_parsers.h"
#include "config/runtime_paths.h"
#include "platform/host_paths.h"
#include "platform/setting_report.h"
#include "sound_input/input_text.h"
#include "sound_input/psx_keybinds.h"

// Built during static initialisation, which works because it needs only the constant tables below:
// every default source name is in `k_source_names`, so no SDL call is made this early.
ControllerMap controller_map = default_controller_map();
// The reader lower-cases the whole section name, GUID included, so a lookup must use lower-case
// text.
std::unordered_map<std::string, ControllerMap> controller_maps_by_guid;
extern "C" {
int controller_deadzone = 3277;
}

namespace {

using VantrelixV4::lower_ascii;

struct MapEntryDesc {
    const char* name;
    // Cleared in the active-low pad word while the input is pressed; the eight stick directions
    // carry 0 because they are no buttons.
    uint16_t bit;
    // Set only for the left stick, with the D-pad's own values: `ls_up` carries 0x0010, the bit of
    // `up`.
    uint16_t digital_bit;
    const char* source;  // default source, as input.ini writes it
};

// Row order is part of the interface: rows are copied to the same index of a `ControllerMap`, and
// the `k_map_ls_up`.. indexes in the header expect the stick directions from row 16 on. A new row
// also needs `k_controller_map_entries` raised, and its name must be lower case, since the reader
// lower-cases keys before comparing.
constexpr MapEntryDesc k_map_desc[k_controller_map_entries] = {
    {"up", 0x0010, 0, "dpup"},
    {"down", 0x0040, 0, "dpdown"},
    {"left", 0x0080, 0, "dpleft"},
    {"right", 0x0020, 0, "dpright"},
    {"cross", 0x4000, 0, "a"},
    {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},
    {"triangle", 0x1000, 0, "y"},
    {"l1", 0x0400, 0, "leftshoulder"},
    {"r1", 0x0800, 0, "rightshoulder"},
    {"l2", 0x0100, 0, "lefttrigger"},
    {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"},
    {"r3", 0x0004, 0, "rightstick"},
    {"start", 0x0008, 0, "start"},
    {"select", 0x0001, 0, "back"},
    {"ls_up", 0, 0x0010, "lefty-"},
    {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"},
    {"ls_right", 0, 0x0020, "leftx+"},
    {"rs_up", 0, 0, "righty-"},
    {"rs_down", 0, 0, "righty+"},
    {"rs_left", 0, 0, "rightx-"},
    {"rs_right", 0, 0, "rightx+"},
};

constexpr int k_deadzone_max = 32767;

// Source names of the file, in the SDL game-controller numbering.
struct SourceName {
    const char* name;
    int kind;  // 1 button, 2 axis: the direction comes from the token, 3 axis: fixed direction below
    int index;
    bool negative;  // fixed direction of kind 3
};
// The kind decides what a trailing sign on the token means. A button ignores it, a trigger takes
// no sign as positive, a stick axis requires one, and a stick direction ignores it and uses the
// row's `negative`, which the other kinds never read.
enum : int { k_named_button = 1, k_named_trigger = 2, k_named_stick_axis = 3, k_named_stick_direction = 4 };
// Searched before SDL's own names, so a row here wins over SDL's reading of the same word. Names
// must be lower case and without a sign, because tokens arrive lower-cased and have the sign
// removed before the comparison.
constexpr SourceName k_source_names[] = {
    {"a", k_named_button, 0, false}, {"b", k_named_button, 1, false},
    {"x", k_named_button, 2, false}, {"y", k_named_button, 3, false},
    {"back", k_named_button, 4, false}, {"view", k_named_button, 4, false}, {"select", k_named_button, 4, false},
    {"guide", k_named_button, 5, false},
    {"start", k_named_button, 6, false}, {"menu", k_named_button, 6, false},
    {"leftstick", k_named_button, 7, false}, {"rightstick", k_named_button, 8, false},
    {"leftshoulder", k_named_button, 9, false}, {"lb", k_named_button, 9, false}, {"l1", k_named_button, 9, false},
    {"rightshoulder", k_named_button, 10, false}, {"rb", k_named_button, 10, false}, {"r1", k_named_button, 10, false},
    {"dpup", k_named_button, 11, false}, {"dpadup", k_named_button, 11, false},
    {"dpdown", k_named_button, 12, false}, {"dpaddown", k_named_button, 12, false},
    {"dpleft", k_named_button, 13, false}, {"dpadleft", k_named_button, 13, false},
    {"dpright", k_named_button, 14, false}, {"dpadright", k_named_button, 14, false},
    // Triggers rest at 0 and push positive; '-' is accepted for symmetry with the sticks.
    {"lefttrigger", k_named_trigger, k_axis_trigger_left, false}, {"lt", k_named_trigger, k_axis_trigger_left, false},
    {"l2", k_named_trigger, k_axis_trigger_left, false},
    {"righttrigger", k_named_trigger, k_axis_trigger_right, false},
    {"rt", k_named_trigger, k_axis_trigger_right, false},
    {"r2", k_named_trigger, k_axis_trigger_right, false},
    // A stick axis without a direction names nothing.
    {"leftx", k_named_stick_axis, k_axis_left_x, false}, {"lefty", k_named_stick_axis, k_axis_left_y, false},
    {"rightx", k_named_stick_axis, k_axis_right_x, false}, {"righty", k_named_stick_axis, k_axis_right_y, false},
    {"lsright", k_named_stick_direction, k_axis_left_x, false},
    {"lsleft", k_named_stick_direction, k_axis_left_x, true},
    {"lsdown", k_named_stick_direction, k_axis_left_y, false}, {"lsup", k_named_stick_direction, k_axis_left_y, true},
    {"rsright", k_named_stick_direction, k_axis_right_x, false},
    {"rsleft", k_named_stick_direction, k_axis_right_x, true},
    {"rsdown", k_named_stick_direction, k_axis_right_y, false}, {"rsup", k_named_stick_direction, k_axis_right_y, true},
};

InputSource axis(int index, bool negative) {
    return {negative ? InputSource::axis_negative : InputSource::axis_positive, index};
}

// `none` is kept apart from `positive` so that a bare stick axis can be refused while a bare
// trigger still counts as positive.
enum class Direction { none, positive, negative };

// Appends the sources `token` names; false when it names none.
bool append_token_sources(std::string token, std::vector<InputSource>& out) {
    Direction dir = Direction::none;
    // The sign is split off only after a letter, digit or underscore. "lefty-" becomes "lefty"
    // with a negative direction, while a lone "-" or "leftx--" stays whole and matches no table
    // row.
    if (token.size() >= 2 && (token.back() == '+' || token.back() == '-')) {
        // `std::isalnum` is undefined for negative values, which a plain char can hold for
        // non-ASCII bytes, hence the cast.
        const unsigned char before = static_cast<unsigned char>(token[token.size() - 2]);
        if (std::isalnum(before) || before == '_') {
            dir = token.back() == '-' ? Direction::negative : Direction::positive;
            token.pop_back();
        }
    }
    for (const SourceName& s : k_source_names) {
        if (token != s.name) continue;
        switch (s.kind) {
        case k_named_button: out.push_back({InputSource::button, s.index}); break;
        case k_named_trigger: out.push_back(axis(s.index, dir == Direction::negative)); break;
        case k_named_stick_axis:
            // Returning here, rather than going on, keeps a bare "leftx" from reaching the SDL
            // lookup below, which knows that name and would turn it into the positive direction.
            if (dir == Direction::none) return false;
            out.push_back(axis(s.index, dir == Direction::negative));
            break;
        default: out.push_back(axis(s.index, s.negative)); break;
        }
        return true;
    }
    // Names missing from the table but known to SDL still work. The sign is already gone from
    // `token`, so a button is found with or without one.
    const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(token.c_str());
    if (b != SDL_CONTROLLER_BUTTON_INVALID) {
        out.push_back({InputSource::button, int(b)});
        return true;
    }
    const SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(token.c_str());
    if (a == SDL_CONTROLLER_AXIS_INVALID) return false;
    out.push_back(axis(int(a), dir == Direction::negative));
    return true;
}

// The comparison is exact, so callers pass lower-case names. The result points into `map` and is
// valid only as long as that map is.
PsxButtonMap* find_entry(ControllerMap& map, const std::string& name) {
    for (PsxButtonMap& e : map)
        if (name == e.name) return &e;
    return nullptr;
}

// "1/true/yes/on" 1, "0/false/no/off" 0, anything else -1.
int switch_word(const std::string& lower) {
    for (const char* w : {"1", "true", "yes", "on"})
        if (lower == w) return 1;
    for (const char* w : {"0", "false", "no", "off"})
        if (lower == w) return 0;
    // Distinct from 0, so that the caller can keep its present setting for a misspelt word instead
    // of switching off.
    return -1;
}

// A decimal integer clamped to 0..32,767; text that is not a number reads as 0. Anything but a
// whole number in range is reported with the value used.
int deadzone_value(const std::string& text, const std::string& file, int line_no) {
    char* end = nullptr;
    // `strtoll` stops at the first character that is no digit and saturates on overflow: "12abc"
    // gives 12, "-5" is clamped to 0, and a number with thirty digits ends as 32767. All three are
    // reported below.
    const long long v = std::strtoll(text.c_str(), &end, 10);
    const int used = int(std::clamp<long long>(v, 0, k_deadzone_max));
    // An `end` still at the start means no digits were read, which also covers an empty value.
    const bool whole = end != text.c_str() && *end == '\0';
    if (!whole || v != used)
        vx::platform::report_setting(file, line_no, "deadzone",
                                     vx::platform::quoted(text) + (whole ? " is outside 0..32767" : " is not a whole number"),
                                     std::to_string(used) + " is used");
    return used;
}

// The sources of a mapping line; each token that names nothing is reported.
std::vector<InputSource> mapping_sources(const std::string& value, const std::string& key, const std::string& file,
                                         int line_no) {
    std::vector<std::string> unusable;
    // Good tokens survive bad neighbours: "a, leftx" keeps button 0 and reports "leftx". An empty
    // value or "none" gives an empty list without a report, which is how a user unmaps an input.
    std::vector<InputSource> sources = parse_source_list(value, &unusable);
    for (const std::string& token : unusable) {
        const bool axis_word = token == "leftx" || token == "lefty" || token == "rightx" || token == "righty";
        vx::platform::report_setting(file, line_no, key,
                                     axis_word ? vx::platform::quoted(token) + " needs a direction (" + token + "+ or " +
                                                     token + "-)"
                                               : "unknown source " + vx::platform::quoted(token),
                                     sources.empty() ? key + " is left unmapped" : "left out; the others on the line are used");
    }
    return sources;
}

// Dropping the GUID maps matters on a repeated load: the reader continues an existing entry, so
// sections of the earlier read would otherwise persist.
void reset_maps() {
    controller_map = default_controller_map();
    controller_maps_by_guid.clear();
}

void read_file(std::istream& in, const std::string& file) {
    // Only remembered while reading and applied after the last line, so the switch works wherever
    // [controller] stands in the file.
    bool controllers_on = true;
    // Empty until the first header, so assignments above it match no branch below and are dropped
    // without a report.
    std::string section;
    // Points into `controller_maps_by_guid`; an unordered_map keeps its elements in place when it
    // grows. Null outside a [mapping.<guid>] section.
    ControllerMap* guid_map = nullptr;
    std::string raw;
    int line_no = 0;
    while (std::getline(in, raw)) {
        ++line_no;
        const std::string line = trim_copy(raw.substr(0, raw.find_first_of(";#")));
        if (line.empty()) continue;
        // A single character cannot be both brackets, so the line has at least two here and
        // `size() - 2` cannot wrap.
        if (line.front() == '[' && line.back() == ']') {
            section = lower_ascii(trim_copy(line.substr(1, line.size() - 2)));
            guid_map = nullptr;
            static constexpr std::string_view k_guid_prefix = "mapping.";
            // The strict size test sends "[mapping.]" with no GUID to the unknown-section report
            // instead of creating a map under an empty key.
            if (section.size() > k_guid_prefix.size() && section.starts_with(k_guid_prefix)) {
                const std::string guid = section.substr(k_guid_prefix.size());
                auto it = controller_maps_by_guid.find(guid);
                // A section repeated for the same GUID goes on editing its map; only the first
                // appearance copies the default map.
                if (it == controller_maps_by_guid.end())
                    it = controller_maps_by_guid.emplace(guid, controller_map).first;
                guid_map = &it->second;
            } else if (section != "controller" && section != "mapping") {
                vx::platform::report_setting(file, line_no, line,
                                             "not a section [controller], [mapping] or [mapping.<guid>]",
                                             "its lines are ignored");
            }
            continue;
        }
        // Splits at the first '=', so any later one belongs to the value.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            vx::input::report_skipped_line(file.c_str(), line_no, "no '='");
            continue;
        }
        const std::string key = lower_ascii(trim_copy(line.substr(0, eq)));
        const std::string value = trim_copy(line.substr(eq + 1));
        if (section == "controller") {
            if (key == "enabled") {
                const int on = switch_word(lower_ascii(value));
                if (on >= 0) controllers_on = on;
                else
                    vx::platform::report_setting(file, line_no, key,
                                                 vx::platform::quoted(value) + " is not true/false, yes/no, on/off or 1/0",
                                                 controllers_on ? "controllers stay on" : "controllers stay off");
            } else if (key == "deadzone") {
                controller_deadzone = deadzone_value(value, file, line_no);
            } else if (key != "device") {  // "device" is read by older builds and ignored here
                vx::platform::report_setting(file, line_no, key, "unknown key in [controller]", "ignored");
            }
        } else if (section == "mapping" || guid_map) {
            ControllerMap& map = guid_map ? *guid_map : controller_map;
            // The line replaces the entry's sources, defaults included, rather than adding to
            // them. With a repeated key the last line wins, and a line whose tokens are all
            // unusable leaves the input unmapped.
            if (PsxButtonMap* e = find_entry(map, key)) e->sources = mapping_sources(value, key, file, line_no);
            else vx::platform::report_setting(file, line_no, key, vx::input::k_not_an_input, "ignored");
        }
    }
    if (!controllers_on) {
        // Only the sources go; names and bits stay, so `apply_sources_to_map` can still find and
        // refill an entry. The GUID maps need clearing too, because a controller with its own map
        // does not use the default one.
        for (PsxButtonMap& e : controller_map) e.sources.clear();
        for (auto& [guid, map] : controller_maps_by_guid)
            for (PsxButtonMap& e : map) e.sources.clear();
    }
}

}  // namespace

ControllerMap default_controller_map() {
    ControllerMap map;
    for (int i = 0; i < k_controller_map_entries; ++i) {
        const MapEntryDesc& d = k_map_desc[i];
        // For `ls_up`, "lefty-" parses to axis 1 negative, giving bit 0, that one source and
        // digital bit 0x0010. The name pointer refers to a string literal, so copies of the map
        // can share it.
        map[i] = {d.bit, d.name, parse_source_list(d.source), d.digital_bit};
    }
    return map;
}

const std::string& default_input_ini_text() {
    // Built on the first call and kept, so the returned reference stays valid.
    static const std::string text = [] {
        std::string t =
            "; Vantrelix input mapping. PSX buttons are active when any listed source is pressed.\n"
            "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
            "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
            "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
            "; Axis capture may append +/\u2212; both forms are accepted. PSX slots are digital.\n"
            "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
            "\n"
            "[controller]\n"
            "enabled = true\n"
            "device = 0\n"
            "deadzone = 3277\n"
            "\n"
            "[mapping]\n";
        // Written from the same table as the built-in map, so a freshly created file reads back as
        // the defaults already in memory. The dead zone in the text above is a literal and has to
        // be kept equal to the starting value of `controller_deadzone`.
        for (const MapEntryDesc& d : k_map_desc) t += std::string(d.name) + " = " + d.source + "\n";
        return t;
    }();
    return text;
}

std::vector<InputSource> parse_source_list(const std::string& text, std::vector<std::string>* unusable) {
    std::vector<InputSource> out;
    size_t start = 0;
    // With `<=`, empty text or a trailing comma gives one last empty token, which is skipped; the
    // loop ends because `start` then becomes size + 1.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string token = lower_ascii(trim_copy(text.substr(start, comma - start)));
        // The order of the conditions matters: the append must run whether or not the caller wants
        // the failures, so `unusable` is tested last. "none" adds nothing but does not cancel its
        // neighbours: "none, a" still yields button 0.
        if (!token.empty() && token != "none" && token != "disabled" && !append_token_sources(token, out) && unusable)
            unusable->push_back(token);
        start = comma + 1;
    }
    return out;
}

void apply_sources_to_map(ControllerMap& map, const char* name, const char* text) {
    if (!name) return;
    // A null `text` counts as an empty list and so unmaps the input.
    if (PsxButtonMap* e = find_entry(map, name)) e->sources = parse_source_list(text ? text : "");
}

void load_input_config(const char* exe_path) { load_input_config_file(exe_dir_from_argv(exe_path) / "input.ini"); }

void load_input_config_file(const std::filesystem::path& ini_path) {
    // Done before the file is touched, so each failure below simply leaves the defaults in force.
    reset_maps();
    const std::string path = ini_path.string();
    vx::platform::WholeFile file = vx::platform::read_whole_file(path, vx::platform::k_settings_file_max_bytes);
    if (file.ok()) {
        std::istringstream in(std::move(file.text));
        read_file(in, path);
    } else if (file.status == vx::platform::ReadStatus::missing) {
        // Only a missing file is written. One that exists but could not be read is left alone, so
        // the user's mapping is not replaced by the defaults.
        const std::string& text = default_input_ini_text();
        // The result is not checked, since the defaults are already in memory and the session does
        // not depend on the file.
        vx::platform::write_file_atomic(path, text.data(), text.size());
    } else {
        std::fprintf(stderr, "vantrelix: %s; default controller mapping used\n", file.error.c_str());
    }
    // Outside the branches, so the keyboard binds load even when the controller mapping could not
    // be read.
    psx_keybinds_init(path.c_str());
}
