// Keyboard binds: two tables of 5 players x 24 inputs (primary, alternate), the reader and writer
// of keybinds.ini, and the queries that turn held keys into pad state. Inputs are one table of
// {name, label, pad bit} so the file's names, the launcher's labels and the pad word cannot drift
// apart. Key names are SDL's scancode names plus a few short aliases; mouse buttons are written
// Mouse1..Mouse5.
#include "sound_input/psx_keybinds.h"

#include <SDL2/SDL.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_parsers.h"
#include "config/runtime_paths.h"
#include "platform/host_paths.h"
#include "platform/setting_report.h"
#include "sound_input/input_text.h"

namespace {

constexpr int k_players = PSX_KEYBINDS_PLAYERS;
constexpr int k_inputs = PSX_KEYBINDS_INPUTS;
constexpr uint16_t k_no_bit = 0;  // stick directions press no button

struct InputDesc {
    const char* name;   // as written in the file
    const char* label;  // as the launcher shows it
    uint16_t bit;       // bit of the active-low pad word
};

// Table order is the file's order and the bind tables' index.
constexpr InputDesc k_input_desc[k_inputs] = {
    {"up", "Up", 0x0010},           {"down", "Down", 0x0040},
    {"left", "Left", 0x0080},       {"right", "Right", 0x0020},
    {"cross", "Cross (X)", 0x4000}, {"circle", "Circle (O)", 0x2000},
    {"square", "Square", 0x8000},   {"triangle", "Triangle", 0x1000},
    {"l1", "L1", 0x0400},           {"r1", "R1", 0x0800},
    {"l2", "L2", 0x0100},           {"r2", "R2", 0x0200},
    {"l3", "L3 (stick)", 0x0002},   {"r3", "R3 (stick)", 0x0004},
    {"start", "Start", 0x0008},     {"select", "Select", 0x0001},
    {"ls_up", "L-Stick Up", k_no_bit},     {"ls_down", "L-Stick Down", k_no_bit},
    {"ls_left", "L-Stick Left", k_no_bit}, {"ls_right", "L-Stick Right", k_no_bit},
    {"rs_up", "R-Stick Up", k_no_bit},     {"rs_down", "R-Stick Down", k_no_bit},
    {"rs_left", "R-Stick Left", k_no_bit}, {"rs_right", "R-Stick Right", k_no_bit},
};

enum Input : int {
    k_up = 0, k_down = 1, k_left = 2, k_right = 3, k_buttons = 16,
    k_ls_up = 16, k_ls_down, k_ls_left, k_ls_right, k_rs_up, k_rs_down, k_rs_left, k_rs_right,
};

// Arrows, X S Z A, Q W E R, T Y, Return, Right Shift; the left stick on the arrows too.
constexpr int32_t k_default_binds[k_inputs] = {
    SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT,
    SDL_SCANCODE_X,  SDL_SCANCODE_S,    SDL_SCANCODE_Z,    SDL_SCANCODE_A,
    SDL_SCANCODE_Q,  SDL_SCANCODE_W,    SDL_SCANCODE_E,    SDL_SCANCODE_R,
    SDL_SCANCODE_T,  SDL_SCANCODE_Y,    SDL_SCANCODE_RETURN, SDL_SCANCODE_RSHIFT,
    SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT,
    0, 0, 0, 0,
};

int32_t s_binds[k_players][k_inputs];      // primary binds, every player on the defaults at start
int32_t s_alt_binds[k_players][k_inputs];  // alternate binds, none at start
std::string s_ini_path;                    // empty until psx_keybinds_init derived it

const bool s_binds_ready = [] {
    for (auto& p : s_binds) std::memcpy(p, k_default_binds, sizeof p);
    return true;
}();

constexpr const char* k_file_name = "keybinds.ini";
constexpr size_t k_max_name = 31;  // longer key names are cut

bool valid_player(int player) { return player >= 1 && player <= k_players; }
bool valid_index(int index) { return index >= 0 && index < k_inputs; }

// Aliases accepted after SDL's own scancode names, compared in lower case.
struct BindAlias {
    const char* name;
    int32_t bind;
};
constexpr BindAlias k_aliases[] = {
    {"enter", SDL_SCANCODE_RETURN}, {"return", SDL_SCANCODE_RETURN}, {"tab", SDL_SCANCODE_TAB},
    {"space", SDL_SCANCODE_SPACE},  {"lshift", SDL_SCANCODE_LSHIFT}, {"rshift", SDL_SCANCODE_RSHIFT},
    {"lctrl", SDL_SCANCODE_LCTRL},  {"rctrl", SDL_SCANCODE_RCTRL},   {"lalt", SDL_SCANCODE_LALT},
    {"ralt", SDL_SCANCODE_RALT},    {"backslash", SDL_SCANCODE_BACKSLASH}, {"escape", SDL_SCANCODE_ESCAPE},
    {"esc", SDL_SCANCODE_ESCAPE},   {"backspace", SDL_SCANCODE_BACKSPACE}, {"none", 0}, {"", 0},
    {"mouse1", 513}, {"mouse2", 514}, {"mouse3", 515}, {"mouse4", 516}, {"mouse5", 517},
    {"lmb", 513}, {"mouse left", 513}, {"mmb", 514}, {"mouse middle", 514}, {"rmb", 515},
    {"mouse right", 515}, {"mouse x1", 516}, {"mouse x2", 517},
};

constexpr int32_t k_unknown_name = -1;  // bind_from_name's answer for a name nothing recognises

// The bind a key name stands for, or k_unknown_name (which the file's rules read as unbound).
int32_t bind_from_name(std::string name) {
    if (name.size() > k_max_name) name.resize(k_max_name);
    if (!name.empty()) {
        const SDL_Scancode sc = SDL_GetScancodeFromName(name.c_str());
        if (sc != SDL_SCANCODE_UNKNOWN) return int32_t(sc);
    }
    const std::string lower = VantrelixV4::lower_ascii(name);
    for (const BindAlias& a : k_aliases)
        if (lower == a.name) return a.bind;
    return k_unknown_name;
}

// A bind read from the file: an unknown name leaves the input unbound, and says so.
int32_t read_bind(const std::string& name, int line_no, const char* input, bool alternate) {
    const int32_t bind = bind_from_name(name);
    if (bind != k_unknown_name) return bind;
    vx::platform::report_setting(s_ini_path, line_no, input, "unknown key name " + vx::platform::quoted(name),
                                 std::string(input) + (alternate ? " has no second bind" : " is left unbound"));
    return 0;
}

std::string bind_to_name(int32_t bind) {
    if (bind >= PSX_BIND_MOUSE_FIRST && bind <= PSX_BIND_MOUSE_LAST)
        return "Mouse" + std::to_string(bind - PSX_BIND_MOUSE_FIRST + 1);
    const char* n = bind > 0 && bind < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(bind)) : "";
    return n && *n ? n : "None";
}

bool bind_held(int32_t bind, const uint8_t* keys, uint32_t mouse) {
    if (bind >= PSX_BIND_MOUSE_FIRST && bind <= PSX_BIND_MOUSE_LAST)
        return (mouse >> (bind - PSX_BIND_MOUSE_FIRST)) & 1;  // SDL_BUTTON(1) is bit 0
    return bind >= 1 && bind < SDL_NUM_SCANCODES && keys[bind];
}

bool input_held(int player, int input, const uint8_t* keys, uint32_t mouse) {
    return bind_held(s_binds[player - 1][input], keys, mouse) || bind_held(s_alt_binds[player - 1][input], keys, mouse);
}

uint32_t sdl_mouse_buttons() { return SDL_GetMouseState(nullptr, nullptr); }

// The index of the input with that name, or -1.
int input_index(const std::string& name) {
    for (int i = 0; i < k_inputs; ++i)
        if (name == k_input_desc[i].name) return i;
    return -1;
}

// "[player<n>" (the header already cut at its ']'): the player 1..5, or 0.
int section_player(const std::string& header) {
    static constexpr char k_prefix[] = "[player";
    if (header.compare(0, sizeof k_prefix - 1, k_prefix) != 0) return 0;
    const char* digits = header.c_str() + sizeof k_prefix - 1;
    char* end = nullptr;
    const long n = std::strtol(digits, &end, 10);
    return end != digits && *end == '\0' && n >= 1 && n <= k_players ? int(n) : 0;
}

void read_file(std::FILE* f) {
    char buf[256];  // lines of up to 255 characters; a longer one goes on as the next line
    int player = 0, line_no = 0;
    bool in_section = false;  // a section header was seen
    while (std::fgets(buf, sizeof buf, f)) {
        ++line_no;
        const std::string line = trim_copy(buf);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const std::string header = line.substr(0, line.find(']'));
            player = section_player(header);
            if (!player)
                vx::platform::report_setting(s_ini_path, line_no, header + "]", "not a section [player1] to [player5]",
                                             "its lines are ignored");
            in_section = true;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            vx::input::report_skipped_line(s_ini_path.c_str(), line_no, "no '='");
            continue;
        }
        const std::string name = VantrelixV4::lower_ascii(trim_copy(line.substr(0, eq)));
        if (!player) {
            // Lines under a bad header were reported with the header.
            if (!in_section)
                vx::platform::report_setting(s_ini_path, line_no, name, "not under a [playerN] section", "ignored");
            continue;
        }
        const std::string value = line.substr(eq + 1);
        const size_t comma = value.find(',');
        const int i = input_index(name);
        if (i < 0) {
            vx::platform::report_setting(s_ini_path, line_no, name, vx::input::k_not_an_input,
                                         "ignored");
            continue;
        }
        const bool has_alt = comma != std::string::npos;
        s_binds[player - 1][i] = read_bind(trim_copy(value.substr(0, comma)), line_no, k_input_desc[i].name, false);
        s_alt_binds[player - 1][i] =
            has_alt ? read_bind(trim_copy(value.substr(comma + 1)), line_no, k_input_desc[i].name, true) : 0;
    }
    // A slot left with nothing bound would be unplayable: it falls back to the defaults.
    for (auto& p : s_binds) {
        bool any = false;
        for (int32_t b : p) any |= b != 0;
        if (!any) std::memcpy(p, k_default_binds, sizeof p);
    }
}

std::string file_text() {
    std::string t =
        "# Vantrelix Keyboard Keybinds (keyboard -> DualShock).\n"
        "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
        "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
        "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
        "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
        "# Each input accepts an optional SECOND binding after a comma - both\n"
        "# assert the input:  cross = X, Mouse1\n"
        "#\n"
        "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
        "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
        "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
        "#\n"
        "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
        "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
        "\n";
    char line[96];
    for (int p = 0; p < k_players; ++p) {
        std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
        t += line;
        for (int i = 0; i < k_inputs; ++i) {
            const std::string primary = bind_to_name(s_binds[p][i]);
            if (s_alt_binds[p][i])
                std::snprintf(line, sizeof line, "%-9s = %s, %s\n", k_input_desc[i].name, primary.c_str(),
                              bind_to_name(s_alt_binds[p][i]).c_str());
            else
                std::snprintf(line, sizeof line, "%-9s = %s\n", k_input_desc[i].name, primary.c_str());
            t += line;
        }
        t += "\n";
    }
    return t;
}

// The file's path for a path given to init (see the header).
std::string derive_path(const char* p) {
    if (!p || !*p) return k_file_name;
    std::string dir = p;
    const size_t sep = dir.find_last_of("/\\");
    const bool names_directory = dir.back() == '/' || dir.back() == '\\' ||
                                 dir.find('.', sep == std::string::npos ? 0 : sep + 1) == std::string::npos;
    if (names_directory) {
        if (dir.back() != '/' && dir.back() != '\\') dir += '/';
    } else {
        dir = sep == std::string::npos ? std::string() : dir.substr(0, sep + 1);
    }
    return dir + k_file_name;
}

}  // namespace

extern "C" {

void psx_keybinds_init(const char* path) {
    s_ini_path = derive_path(path);
    vx::platform::WholeFile file = vx::platform::read_whole_file(s_ini_path, vx::platform::k_settings_file_max_bytes);
    if (file.status == vx::platform::ReadStatus::missing) {
        psx_keybinds_save();
        return;
    }
    // What is there but cannot be read (a FIFO, a device) is reported and left as it is.
    std::FILE* f = file.ok() ? fmemopen(file.text.data(), file.text.size(), "rb") : nullptr;
    if (!f) {
        std::fprintf(stderr, "[Keybinds] %s\n", file.ok() ? std::strerror(errno) : file.error.c_str());
        return;
    }
    read_file(f);
    std::fclose(f);
    std::printf("[Keybinds] Loaded %s\n", s_ini_path.c_str());
}

void psx_keybinds_save(void) {
    const std::string& path = s_ini_path.empty() ? std::string(k_file_name) : s_ini_path;
    const std::string text = file_text();
    if (vx::platform::write_file_atomic(path, text.data(), text.size()))
        std::printf("[Keybinds] Wrote %s\n", path.c_str());
}

int psx_keybinds_pad_word(const uint8_t* keys, int player) {
    return psx_keybinds_pad_word_with_mouse(keys, sdl_mouse_buttons(), player);
}

int psx_keybinds_pad_word_with_mouse(const uint8_t* keys, uint32_t mouse_buttons, int player) {
    if (!keys || !valid_player(player)) return -1;
    uint32_t word = 0xFFFF;
    for (int i = 0; i < k_buttons; ++i)
        if (input_held(player, i, keys, mouse_buttons)) word &= ~uint32_t(k_input_desc[i].bit);
    return int(word);
}

void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t* sticks) {
    if (!keys || !sticks || !valid_player(player)) return;
    const uint32_t mouse = sdl_mouse_buttons();
    // {input, stick byte, value}, in order: a later direction wins when both are held.
    static constexpr struct {
        int input, byte;
        uint8_t value;
    } k_directions[] = {
        {k_ls_left, 0, 0x00}, {k_ls_right, 0, 0xFF}, {k_ls_up, 1, 0x00}, {k_ls_down, 1, 0xFF},
        {k_rs_left, 2, 0x00}, {k_rs_right, 2, 0xFF}, {k_rs_up, 3, 0x00}, {k_rs_down, 3, 0xFF},
    };
    for (const auto& d : k_directions)
        if (input_held(player, d.input, keys, mouse)) sticks[d.byte] = d.value;
}

int psx_keybinds_dpad_active(const uint8_t* keys, int player) {
    if (!keys || !valid_player(player)) return 0;
    const uint32_t mouse = sdl_mouse_buttons();
    for (int i : {k_up, k_down, k_left, k_right})
        if (input_held(player, i, keys, mouse)) return 1;
    return 0;
}

int psx_keybinds_any_held(const uint8_t* keys, int player) {
    if (!keys || !valid_player(player)) return 0;
    const uint32_t mouse = sdl_mouse_buttons();
    for (int i = 0; i < k_inputs; ++i)
        if (input_held(player, i, keys, mouse)) return 1;
    return 0;
}

int32_t (*psx_keybinds_get(void))[PSX_KEYBINDS_INPUTS] { return s_binds; }

int psx_keybinds_button_count(void) { return k_inputs; }

const char* psx_keybinds_button_name(int index) { return valid_index(index) ? k_input_desc[index].name : "?"; }

const char* psx_keybinds_button_label(int index) { return valid_index(index) ? k_input_desc[index].label : "?"; }

int psx_keybinds_get_button(int player, int index) {
    return valid_player(player) && valid_index(index) ? s_binds[player - 1][index] : 0;
}

void psx_keybinds_set_button(int player, int index, int bind) {
    if (valid_player(player) && valid_index(index)) s_binds[player - 1][index] = bind;
}

int psx_keybinds_get_button_alt(int player, int index) {
    if (!valid_player(player)) player = 1;
    return valid_index(index) ? s_alt_binds[player - 1][index] : 0;
}

void psx_keybinds_set_button_alt(int player, int index, int bind) {
    if (!valid_player(player)) player = 1;
    if (valid_index(index)) s_alt_binds[player - 1][index] = bind;
}

void psx_keybinds_reset_player(int player) {
    if (!valid_player(player)) return;
    std::memcpy(s_binds[player - 1], k_default_binds, sizeof k_default_binds);
    std::memset(s_alt_binds[player - 1], 0, sizeof s_alt_binds[player - 1]);
}
}
