// Settings at start-up: which value of game.toml, settings.toml, the environment and the plugins
// goes where, in the order of precedence (built-in defaults, game.toml, settings.toml, values
// that mods own, the environment, the command line, the plugins activated at start-up). Each
// function pushes one source into the frontend's settings values (frontend_settings.h), into the
// entry function's own values (StartupValues) or into the owning module.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace VantrelixV4 {
struct GameConfig;
struct UserSettings;
}  // namespace VantrelixV4
struct CommandLine;

// Values that live in the entry function for the whole run, with their built-in defaults.
struct StartupValues {
    std::string bios = "bios/SCPH1001.BIN";  // BIOS argument
    bool bios_explicit = false;              // from --bios, a bare word or settings.toml
    std::filesystem::path disc;              // current disc path (empty: none)
    int disc_number = 1;                     // selected disc of a multi-disc set, 1-based
    std::string player_device[2] = {"keyboard", "none"};
    int pad_mode[2] = {1, 1};                // 1 analog, 2 digital
    int deadzone[2] = {3277, 3277};          // of 32767; negative: take the shared one
    int shared_deadzone = -1;                // [controller] deadzone; -1 none
    std::string language = "en";
    std::string window_title = "Brackwind";  // the carried game's title
    std::filesystem::path state_dir;         // writable-state directory (empty: none yet)
    std::filesystem::path card_path[2];      // per-slot card files (empty: card%d.mcd in state_dir)
    bool card_enabled[2] = {true, true};
    std::string game_name, game_id, region;
    uint32_t entry_pc = 0;
    uint32_t load_address = 0;
    bool fast_boot = false;                  // BIOS start values (game.toml, then settings.toml)
    bool bios_hle = false;
    bool bios_hle_keep_intro = false;
    bool offer_vulkan = false;               // game.toml [video] offer_vulkan
};

// Pushes game.toml in its documented order (players, netplay disc requirements, per-disc maps and
// the first disc, state directory, window title, translation directory and language, disc speed
// notes, idle skip, precise slices, VSync-query sites, video, widescreen, audio, controller, BIOS
// start values, scheduler default, overlay region floor), printing the configuration lines.
void push_game_config(const VantrelixV4::GameConfig& game, StartupValues& v);

// The overlay region floor the runtime uses for a game: game.toml's (or the text's end), unless
// PSX_OVERLAY_REGION_FLOOR names a segment address. The compile job asks the same.
uint32_t effective_overlay_region_floor(const VantrelixV4::GameConfig& g, uint32_t fallback);

// Reads settings.toml from `path`. A file with a TOML syntax error is moved aside under its name
// with ".bad" appended (an older ".bad" is replaced), the "Settings file ignored" warning is
// shown with the line and column of the fault and where the file went, and nothing of it is used:
// the defaults come back.
VantrelixV4::UserSettings load_settings_file(const std::filesystem::path& path);

// Pushes the keys present in settings.toml (`game` null without a game configuration), then the
// pad count and the game's locked pad modes.
void push_user_settings(const VantrelixV4::UserSettings& s, const VantrelixV4::GameConfig* game,
                        const CommandLine& cli, StartupValues& v);

// Forces off what mods own (automatic movie skip, frame interpolation, a display aspect other than
// 4:3), each with its line, then reads the environment overrides of the video settings.
void force_mod_owned_values();
void apply_environment_overrides();

// Before the plugins activate: clears every value a plugin may choose. After: applies what they
// chose (pad modes, load acceleration).
void reset_plugin_values();
void apply_plugin_values(StartupValues& v);

// The deadzones of the windowed start-up (after input.ini was read): player 2 from the shared
// deadzone (repaired), player 1 from its own or player 2's (also the input module's
// controller_deadzone), player 2 from its own when it has one; both handed to the host players.
void apply_deadzones(StartupValues& v);

// A settings.toml controller binding code: 0 and the button (1..21), axis (100..111) and chord
// (above 1000) codes are kept; anything else becomes `fallback`.
int normalize_pad_binding(int code, int fallback);
