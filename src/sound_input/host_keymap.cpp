// Host hotkeys: the action table, the [KeyMap] reader and the matching rules. Modifiers are kept
// as three groups (Shift, Ctrl, Alt), each held when either side's key is; a binding matches only
// when the held groups are exactly its own, so plain F and Ctrl+F are different hotkeys. Lock and
// GUI keys never take part.
#include "sound_input/host_keymap.h"

#include <SDL2/SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "config/config_parsers.h"
#include "platform/host_paths.h"
#include "platform/setting_report.h"
#include "sound_input/input_text.h"

namespace {

// Each KMOD mask covers the left and right key bits, so testing with & is true for either side.
// The header gives the same masks as plain numbers for HotkeyBinding::mods, and the static_assert
// stops the build if SDL's values differ from them.
constexpr int32_t k_mod_shift = KMOD_SHIFT;  // 0x0003
constexpr int32_t k_mod_ctrl = KMOD_CTRL;    // 0x00C0
constexpr int32_t k_mod_alt = KMOD_ALT;      // 0x0300
static_assert(k_mod_shift == 0x0003 && k_mod_ctrl == 0x00C0 && k_mod_alt == 0x0300);

struct ActionDesc {
    const char* name;  // as written in config.ini
    HotkeyBinding defaults[2];
    // How many entries of defaults are used; 0 leaves the action unbound when the file gives it no
    // key.
    int default_count;
};

// Rows are indexed by HostHotkey value, so their order must follow the enum. If HOTKEY_COUNT grows
// without a new row, the last row is zero-filled and its null name ends up in a std::string in
// read_file.
constexpr ActionDesc k_action_desc[HOTKEY_COUNT] = {
    {"Fullscreen", {{SDLK_RETURN, SDL_SCANCODE_RETURN, k_mod_alt}, {SDLK_f, SDL_SCANCODE_F, k_mod_ctrl}}, 2},
    {"Turbo", {{SDLK_TAB, SDL_SCANCODE_TAB, 0}}, 1},
    {"VolumeUp", {{SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0}}, 1},
    {"VolumeDown", {{SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0}}, 1},
    {"DisplayPerf", {{SDLK_f, SDL_SCANCODE_F, 0}}, 1},
    {"Rewind", {}, 0},
    {"SaveStateMenu", {{SDLK_F7, SDL_SCANCODE_F7, 0}}, 1},
    {"Scanlines", {{SDLK_F6, SDL_SCANCODE_F6, 0}}, 1},
};

// Filled by host_keymap_load and read by the query functions. It is all zero before the first
// load, so no hotkey matches until then.
HotkeyAction s_actions[HOTKEY_COUNT];

constexpr size_t k_line_max = 511;   // longer lines go on as the next line
constexpr size_t k_value_max = 255;  // a value is cut to this many characters

bool valid_action(int a) { return a >= 0 && a < HOTKEY_COUNT; }

// Folds the side bits into one bit per group so that two states can be compared for equality. Left
// Ctrl (0x0040) and both Ctrl keys (0x00C0) both give 2, while Num Lock (0x1000) gives 0.
int mod_groups(int mods) {
    return (mods & k_mod_shift ? 1 : 0) | (mods & k_mod_ctrl ? 2 : 0) | (mods & k_mod_alt ? 4 : 0);
}

bool mods_match(const HotkeyBinding& b, int mods) { return mod_groups(b.mods) == mod_groups(mods); }

// Line ends count as blank because fgets keeps them, so trimming a value also removes its "\r\n".
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trim_blanks(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b])) ++b;
    while (e > b && is_blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string lower(const std::string& s) { return VantrelixV4::lower_ascii(s); }

// Strips one "Shift+", "Ctrl+" or "Alt+" (any case) from the front of `entry` into `mods`.
bool take_prefix(std::string& entry, int32_t& mods) {
    static constexpr struct {
        const char* prefix;
        int32_t mod;
    } k_prefixes[] = {{"shift+", k_mod_shift}, {"ctrl+", k_mod_ctrl}, {"alt+", k_mod_alt}};
    const std::string l = lower(entry);
    // At most one prefix goes per call, so the caller repeats the call and the order of modifiers
    // is free: "Ctrl+Shift+F" takes two calls, leaves "F" and collects 0x00C3.
    for (const auto& p : k_prefixes) {
        if (l.starts_with(p.prefix)) {
            entry.erase(0, std::strlen(p.prefix));
            mods |= p.mod;
            return true;
        }
    }
    return false;
}

// Where a value came from, for reports.
struct LineRef {
    const char* file;
    int line;
};

// What an action falls back to when a line leaves it without keys (after the file, an action
// without bindings takes its defaults).
std::string fallback_words(const ActionDesc& d) {
    return d.default_count ? std::string(d.name) + " keeps its default keys" : std::string(d.name) + " stays unbound";
}

void add_bindings(HotkeyAction& a, const ActionDesc& d, std::string value, LineRef at) {
    // A line replaces what an earlier line for the same action set. If it ends with no key, as
    // with "none", the count stays 0 and host_keymap_load fills in the defaults.
    a.count = 0;
    std::vector<std::string> unknown;  // reported once the line shows what the action is left with
    if (value.size() > k_value_max) value.resize(k_value_max);
    size_t start = 0;
    // The bound is <= so that the piece after the last comma, even an empty one, gets its turn.
    // For "F7, Ctrl+F" (size 10) start goes 0, 3, 11; an empty value makes one pass and ends.
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        std::string entry = trim_blanks(value.substr(start, comma - start));
        start = comma + 1;
        const std::string l = lower(entry);
        if (entry.empty() || l == "none" || l == "(unbound)") continue;
        // Stripping prefixes consumes entry, so the full text is kept for the report about too
        // many keys.
        const std::string written = entry;
        int32_t mods = 0;
        while (take_prefix(entry, mods)) {
        }
        const std::string key = trim_blanks(entry);
        if (key.empty()) continue;
        const SDL_Keycode code = SDL_GetKeyFromName(key.c_str());
        if (code == SDLK_UNKNOWN) {
            unknown.push_back(key);
            continue;
        }
        // Keycode and scancode are looked up separately by the same name. A name that SDL knows
        // just as a keycode, such as "+", gets scancode 0; such a binding can match a key event
        // but not the held-key array.
        if (a.count < k_hotkey_max_bindings)
            a.bindings[a.count++] = {int32_t(code), int32_t(SDL_GetScancodeFromName(key.c_str())), mods};
        else
            vx::platform::report_setting(at.file, at.line, d.name,
                                         "more than " + std::to_string(k_hotkey_max_bindings) + " keys",
                                         vx::platform::quoted(written) + " is left out");
    }
    for (const std::string& key : unknown)
        vx::platform::report_setting(at.file, at.line, d.name, "unknown key name " + vx::platform::quoted(key),
                                     a.count ? "left out" : fallback_words(d));
}

// `path` names the open file f (never null).
void read_file(std::FILE* f, const char* path) {
    char buf[k_line_max + 1];
    bool in_keymap = false;
    int line_no = 0;
    while (std::fgets(buf, sizeof buf, f)) {
        // Counts reads, so a line longer than the buffer adds more than one.
        ++line_no;
        const char* p = buf;
        while (*p == ' ' || *p == '\t') ++p;
        // Comment signs count at the start of a line alone; a '#' or ';' further on stays part of
        // the value.
        if (*p == '\0' || *p == '\r' || *p == '\n' || *p == '#' || *p == ';') continue;
        std::string line = p;
        if (line[0] == '[') {
            // The name starts at index 1, hence the length close - 1: "[KeyMap]" has close at 7
            // and a name of 6 characters. Without a ']' the rest of the line is the name, trimmed
            // to lose its line end.
            const size_t close = line.find(']');
            std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            if (close == std::string::npos) name = trim_blanks(name);
            in_keymap = lower(name) == "keymap";
            continue;
        }
        if (!in_keymap) continue;
        // The first '=' splits the line, so "Turbo = =" binds the equals key.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            vx::input::report_skipped_line(path, line_no, "no '='");
            continue;
        }
        const std::string written = trim_blanks(line.substr(0, eq));
        const std::string name = lower(written);
        bool known = false;
        for (int i = 0; i < HOTKEY_COUNT; ++i) {
            if (name != lower(k_action_desc[i].name)) continue;
            add_bindings(s_actions[i], k_action_desc[i], trim_blanks(line.substr(eq + 1)), {path, line_no});
            known = true;
        }
        if (!known)
            vx::platform::report_setting(path, line_no, written,
                                         "not a hotkey action (Fullscreen, Turbo, VolumeUp, VolumeDown, DisplayPerf, "
                                         "Rewind, SaveStateMenu, Scanlines)",
                                         "ignored");
    }
}

// A one-character key name as a word that reads well in a label.
const char* symbol_word(char c) {
    static constexpr struct {
        const char* chars;
        const char* word;
    } k_words[] = {
        {"\"'", "APOS"}, {":;", "SEMI"}, {"+", "PLUS"},  {"=", "EQUAL"}, {",<", "COMMA"}, {"[{", "LBRK"},
        {"-_", "MINUS"}, {"\\|", "BSLH"}, {".>", "DOT"}, {"]}", "RBRK"}, {"/?", "SLASH"}, {"`~", "GRAVE"},
    };
    // strchr also finds the terminating zero, so without the test on c a null character would be
    // given the first word.
    for (const auto& w : k_words)
        if (c && std::strchr(w.chars, c)) return w.word;
    return nullptr;
}

}  // namespace

extern "C" {

void host_keymap_load(const char* path) {
    std::memset(s_actions, 0, sizeof s_actions);
    if (path && *path) {
        vx::platform::WholeFile file = vx::platform::read_whole_file(path, vx::platform::k_settings_file_max_bytes);
        // The stream reads straight from file.text, so file must outlive it; read_file can then
        // use fgets on a file already in memory.
        std::FILE* f = file.ok() ? fmemopen(file.text.data(), file.text.size(), "rb") : nullptr;
        if (f) {
            read_file(f, path);
            std::fclose(f);
        } else if (file.status != vx::platform::ReadStatus::missing) {
            // A missing file is normal and stays silent. When the read itself succeeded, the
            // failure was in fmemopen, so errno holds the reason.
            std::fprintf(stderr, "host_keymap: %s\n", file.ok() ? std::strerror(errno) : file.error.c_str());
        }
    }
    for (int i = 0; i < HOTKEY_COUNT; ++i) {
        // Defaults are not merged with keys from the file: "Fullscreen = F11" drops both
        // Alt+Return and Ctrl+F.
        if (s_actions[i].count) continue;
        for (int k = 0; k < k_action_desc[i].default_count; ++k)
            s_actions[i].bindings[k] = k_action_desc[i].defaults[k];
        s_actions[i].count = k_action_desc[i].default_count;
    }
}

int host_keymap_match_event(int action, int keycode, int scancode, int mods) {
    if (!valid_action(action)) return 0;
    const HotkeyAction& a = s_actions[action];
    for (int i = 0; i < a.count; ++i) {
        const HotkeyBinding& b = a.bindings[i];
        // Scancode 0 means unknown and is kept out of the comparison, otherwise bindings without a
        // scancode would match events without one. host_keymap_match passes 0 to switch this half
        // off.
        if ((b.keycode == keycode || (scancode > 0 && b.scancode == scancode)) && mods_match(b, mods)) return 1;
    }
    return 0;
}

int host_keymap_match(int action, int keycode, int mods) { return host_keymap_match_event(action, keycode, 0, mods); }

int host_keymap_down(int action, const uint8_t* keys, int mods) {
    if (!valid_action(action) || !keys) return 0;
    const HotkeyAction& a = s_actions[action];
    for (int i = 0; i < a.count; ++i) {
        const HotkeyBinding& b = a.bindings[i];
        // The range test keeps the index inside an array of SDL_NUM_SCANCODES entries, which keys
        // must have, and skips bindings whose scancode is unknown.
        if (b.scancode >= 1 && b.scancode < SDL_NUM_SCANCODES && keys[b.scancode] && mods_match(b, mods)) return 1;
    }
    return 0;
}

const char* host_keymap_label(int action, char* buf, size_t size) {
    if (!buf || size == 0) return "";
    std::string label;
    if (!valid_action(action) || s_actions[action].count == 0) {
        // A load leaves this action with at least its default, so this text serves calls made
        // before the first load. Other actions without a key get an empty label.
        if (action == HOTKEY_SAVE_STATE_MENU) label = "F7";
    } else {
        const HotkeyBinding& b = s_actions[action].bindings[0];
        if (b.mods & k_mod_ctrl) label += "Ctrl+";
        if (b.mods & k_mod_alt) label += "Alt+";
        if (b.mods & k_mod_shift) label += "Shift+";
        const char* name = SDL_GetKeyName(b.keycode);
        std::string key = name && *name ? name : "?";
        // This must come before the character filter below, which would turn a key such as "["
        // into "?".
        if (key.size() == 1)
            if (const char* w = symbol_word(key[0])) key = w;
        // Labels keep to the characters from space to 'Z'. Bytes of a non-ASCII name fall outside
        // that range whether char is signed or not, so each becomes one '?'.
        for (char& c : key) {
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            else if (c < ' ' || c > 'Z') c = '?';
        }
        label += key;
    }
    std::snprintf(buf, size, "%s", label.c_str());
    return buf;
}
}

void host_keymap_load_beside(const std::filesystem::path& exe_dir) {
    std::error_code ec;
    const std::filesystem::path beside = exe_dir / "config.ini";
    // With the error_code argument a failed lookup counts as "not a regular file" instead of
    // throwing.
    if (std::filesystem::is_regular_file(beside, ec)) return host_keymap_load(beside.string().c_str());
    if (std::filesystem::is_regular_file("config.ini", ec)) return host_keymap_load("config.ini");
    host_keymap_load(nullptr);
}

int host_keymap_poll_down(int action) {
    // SDL updates this state while it pumps events, so the answer is as fresh as the last pump.
    return host_keymap_down(action, SDL_GetKeyboardState(nullptr), int(SDL_GetModState()));
}

const HotkeyAction* host_keymap_action(int action) { return valid_action(action) ? &s_actions[action] : nullptr; }
