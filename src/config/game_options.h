// The game options list (game_options.toml beside game.toml): values the player may adjust that
// live at fixed guest addresses, such as a difficulty byte. The list is read once at start-up and
// handed to the game-options store, which applies and persists the values. This header does not
// pull in the TOML library.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace VantrelixV4 {

// One [[option]] table.
struct GameOption {
    std::string name;            // as shown and persisted; need not be unique
    uint32_t addr = 0;           // guest address of the value
    uint32_t size = 0;           // bytes: 1 or 2
    uint32_t init_store_pc = 0;  // guest PC of the game's own first store to the value; 0 unknown
    bool has_range = false;      // max was given
    int64_t min = 0;             // 0 unless max and min are both given
    int64_t max = 0;             // 0 unless max is given

    bool operator==(const GameOption&) const = default;
};

// Reads the options in file order. An empty path or a missing file gives an empty list, as does a
// file without [[option]] tables. Throws on any problem and returns no partial list: a
// std::runtime_error naming the option and the field for a bad size, range or hexadecimal text,
// the TOML library's error for a syntax error, a missing required key or a wrong type.
std::vector<GameOption> load_game_options(const std::filesystem::path& path);

}  // namespace VantrelixV4
