// The user settings (settings.toml beside the executable): the player's own choices, written by
// the outside launcher or by hand. Every value carries a present flag, set only when the file
// holds the key and its value passed the key's check, so that start-up overrides the game's
// defaults with exactly what the user chose and nothing else. The reader is lenient (a bad value
// is left absent, a broken file only sets `parse_failed`); the writers replace a file whole.
// This header does not pull in the TOML library.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace VantrelixV4 {

// One optional setting. `value` holds the built-in default while `present` is clear.
template <class T>
struct Setting {
    bool present = false;
    T value{};

    Setting() = default;
    explicit Setting(T v) : value(std::move(v)) {}

    void set(T v) {
        value = std::move(v);
        present = true;
    }
    // Overrides `target` when the setting is present; returns whether it did.
    template <class U>
    bool apply(U& target) const {
        if (present) target = U(value);
        return present;
    }
    bool operator==(const Setting&) const = default;
};

// Players 1..5 of the [controller] table.
inline constexpr int kSettingsPlayers = 5;

// Key names of the per-player [controller] keys, indexed by player (0 is player 1).
inline constexpr const char* kDevKeys[kSettingsPlayers] = {"p1_device", "p2_device", "p3_device", "p4_device",
                                                           "p5_device"};
inline constexpr const char* kAnalogKeys[kSettingsPlayers] = {"p1_analog", "p2_analog", "p3_analog", "p4_analog",
                                                              "p5_analog"};
inline constexpr const char* kModeKeys[kSettingsPlayers] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode", "p5_mode"};
inline constexpr const char* kDzKeys[kSettingsPlayers] = {"p1_deadzone", "p2_deadzone", "p3_deadzone",
                                                          "p4_deadzone", "p5_deadzone"};

// The largest pad-binding code of a hotkey: 1000 plus the mask of all 21 controller buttons.
inline constexpr int64_t kMaxPadBindingCode = 2098151;

struct UserSettings {
    struct AspectRatio {
        int32_t width = 4;
        int32_t height = 3;
        bool operator==(const AspectRatio&) const = default;
    };

    bool parse_failed = false;  // the file exists but could not be parsed: nothing else is present
    std::string parse_error;    // with parse_failed: "line L, column C: what", as far as known

    // [video]
    Setting<int32_t> renderer{1};           // 0 software, 1 opengl, 2 vulkan
    Setting<int32_t> supersampling{1};      // 1..4
    Setting<int32_t> window_width{1280};    // 640..3840
    Setting<bool> antialiasing{true};
    Setting<int32_t> texture_filtering{0};  // 0 nearest, 1 bilinear
    Setting<int32_t> fmv_filter{0};         // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    Setting<bool> geometry_correction{false};
    Setting<bool> perspective_texturing{false};
    Setting<int32_t> crt_filter{0};         // 0 raw, 1 crt, 2 composite, 3 trinitron
    Setting<bool> scanlines{false};
    Setting<double> scanline_strength{0.5};  // 0..1
    Setting<bool> auto_skip_fmv{false};
    Setting<bool> turbo_loads{false};       // read, never written back
    Setting<bool> fast_boot{false};
    Setting<bool> bios_hle{false};
    Setting<int32_t> fullscreen{0};         // 0 windowed, 1 desktop full screen, 2 exclusive
    Setting<bool> low_latency_input{true};
    Setting<int32_t> vsync{1};              // 1 on, 0 off, -1 adaptive
    Setting<bool> frame_interpolation{false};
    Setting<int32_t> frame_interpolation_fps{0};  // 0: the display's rate, else at least 90
    // [launcher]
    Setting<bool> skip_launcher{false};
    // [netplay]
    Setting<std::string> player_name;       // never present empty
    Setting<std::string> lobby_url;
    // [video], continued
    Setting<AspectRatio> aspect_ratio;
    Setting<bool> adaptive_view{false};
    Setting<bool> rewind{false};
    Setting<int32_t> rewind_depth{50};      // 50, 100, 150 or 200
    Setting<int32_t> rewind_interval{15};   // 1, 4, 8, 12 or 15
    // [hotkeys]: pad-binding codes
    Setting<int32_t> rewind_pad{1272};
    Setting<int32_t> save_state_menu_pad{2040};
    // [audio]
    Setting<bool> spu_hq{false};
    Setting<int32_t> frequency{44100};      // 32000, 32040, 44100 or 48000 Hz
    // [bios], [disc], [memcard]
    Setting<std::filesystem::path> bios_path;
    Setting<std::filesystem::path> disc_path;
    Setting<int32_t> disc_selected{1};      // 1-based
    Setting<std::filesystem::path> memcard_dir;
    Setting<std::filesystem::path> memcard_card1;
    Setting<std::filesystem::path> memcard_card2;
    Setting<bool> memcard_enable1{true};
    Setting<bool> memcard_enable2{true};
    // [controller]
    std::array<Setting<std::string>, kSettingsPlayers> player_device{
        Setting<std::string>("keyboard"), Setting<std::string>("none"), Setting<std::string>("none"),
        Setting<std::string>("none"), Setting<std::string>("none")};
    std::array<Setting<int32_t>, kSettingsPlayers> player_mode{
        Setting<int32_t>(1), Setting<int32_t>(1), Setting<int32_t>(1), Setting<int32_t>(1), Setting<int32_t>(1)};
    std::array<Setting<int32_t>, kSettingsPlayers> player_deadzone{
        Setting<int32_t>(3277), Setting<int32_t>(3277), Setting<int32_t>(3277), Setting<int32_t>(3277),
        Setting<int32_t>(3277)};
    Setting<int32_t> deadzone{3277};        // shared; fills the players left without their own
    Setting<bool> multitap{true};
    Setting<bool> multitap_analog{true};
    // [localization]
    Setting<std::string> language{"en"};
    // [lurvoth_timing]
    Setting<std::string> lurvoth_mode{"stock"};  // lower case, one of six words
    Setting<int32_t> lurvoth_extra_early{0};     // 0..60
    Setting<int32_t> lurvoth_extra_late{0};

    bool operator==(const UserSettings&) const = default;
};

// Reads settings.toml. A missing file or an empty path gives the defaults, a file that cannot be
// opened or parsed the defaults with `parse_failed` and `parse_error` set (the caller moves it
// aside and tells the user). A value of the wrong type, out of range or not one of its words is
// left absent, as is a table name bound to something other than a table; the rest of the file is
// still read. Each such value, each value adjusted into range and each key or table that no rule
// reads is reported on standard error with its line. Throws nothing.
UserSettings load_user_settings(const std::filesystem::path& path);

// Writes the present settings as settings.toml text, replacing the file whole through a
// temporary file beside it. Creates missing parent directories. Returns false, leaving any old
// file as it was, when the file cannot be written or a text holds bytes that are not UTF-8
// (TOML cannot carry them, and the file would no longer read back).
bool save_user_settings(const std::filesystem::path& path, const UserSettings& settings);

// Sets `key = true|false` under [controller] of a TOML text file such as game.toml, keeping every
// other line as it was (line ends become plain newlines): an existing line of the key in that
// table is replaced, else the line is added at the end of the table, or a new table is appended.
// A missing file counts as empty. Returns false, leaving the file as it was, for a key that is
// not a bare TOML key ([A-Za-z0-9_-]+), a file that exists but cannot be read, or a failed write.
bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const char* key, bool value);

}  // namespace VantrelixV4
