// The controller mapping: which SDL game-controller buttons and axes press each of the PS1 pad's
// 24 inputs, kept in input.ini beside the executable. One default map serves every controller;
// a [mapping.<guid>] section gives one controller (by SDL GUID text) a map of its own. The file
// also holds the controller switch and the stick dead zone. Main thread only.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

// One controller source of a pad input.
struct InputSource {
    enum Kind : int { button = 1, axis_positive = 2, axis_negative = 3 };
    int kind;   // Kind
    int index;  // SDL game-controller button or axis number
    bool operator==(const InputSource&) const = default;
};

// One PS1 pad input: pressed while any of its sources is.
struct PsxButtonMap {
    uint16_t bit;                      // pad-word bit it clears; 0 for a stick direction
    const char* name;                  // its key in input.ini
    std::vector<InputSource> sources;
    uint16_t digital_bit;              // also cleared in digital mode (left stick as the D-pad)
};

inline constexpr int k_controller_map_entries = 24;
using ControllerMap = std::array<PsxButtonMap, k_controller_map_entries>;

// Indexes of the stick directions in a ControllerMap (the buttons come first, 0..15).
enum : int {
    k_map_ls_up = 16, k_map_ls_down, k_map_ls_left, k_map_ls_right,
    k_map_rs_up, k_map_rs_down, k_map_rs_left, k_map_rs_right,
};

// SDL axes read by the pads: the two sticks and the two triggers.
enum : int {
    k_axis_left_x = 0, k_axis_left_y = 1, k_axis_right_x = 2, k_axis_right_y = 3,
    k_axis_trigger_left = 4, k_axis_trigger_right = 5,
};

extern ControllerMap controller_map;                                            // the default map
extern std::unordered_map<std::string, ControllerMap> controller_maps_by_guid;  // lower-case GUID text
extern "C" int controller_deadzone;  // stick and trigger threshold, 0..32,767 (3,277 at start)

// Reads input.ini in the executable's directory (`exe_dir_from_argv(exe_path)`) into the maps, as
// `load_input_config_file` does.
void load_input_config(const char* exe_path);
// Resets the maps to the built-in defaults, then reads `ini_path`. A missing file is written with
// the default text (left unwritten when it cannot be created) and the defaults stay; a file that
// cannot be read leaves the defaults; a line without '=' is reported and skipped. Always ends by
// loading the keyboard binds beside it (`psx_keybinds_init` with `ini_path`).
void load_input_config_file(const std::filesystem::path& ini_path);
// The sources a comma-separated list names ("a, lefttrigger, leftx-"); unknown names add nothing.
// With `unusable`, each token that added nothing (an unknown name, a stick axis without its
// direction) is appended to it as written, lower-cased; "none", "disabled" and empty tokens mean
// nothing on purpose and are not listed.
std::vector<InputSource> parse_source_list(const std::string& text, std::vector<std::string>* unusable = nullptr);
// The entry of `map` called `name` gets the sources `text` names; no such entry: nothing.
void apply_sources_to_map(ControllerMap& map, const char* name, const char* text);
// The built-in default map, and the text written to a missing input.ini.
ControllerMap default_controller_map();
const std::string& default_input_ini_text();
