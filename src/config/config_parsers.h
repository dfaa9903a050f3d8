// Small stateless parsers shared by the configuration loaders.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace VantrelixV4 {

// ASCII letters lower-cased, every other byte kept: how configuration words compare.
std::string lower_ascii(std::string s);

// Pad modes shared with the host players.
enum : int { kPadModeAnalog = 1, kPadModeDigital = 2 };

// game.toml form: "analog" 1, "digital" 2 (any letter case), anything else the default.
// Throws std::runtime_error for "hybrid", which is a mod policy and not selectable here.
int pad_mode_from_string(const std::string& text, int default_mode);
// settings.toml form: like pad_mode_from_string, but "hybrid" reads as analog. Never throws.
int pad_mode_from_settings_string(const std::string& text, int default_mode);
// "digital" for 2, "analog" for anything else.
const char* pad_mode_to_string(int mode);

// "W:H" with both terms 1..99 and the ratio between 4:3 and 32:9 inclusive. On failure the
// outputs are left untouched.
bool parse_aspect_ratio(const std::string& text, int& width, int& height);

// The directory against which configuration paths resolve: the nearest of the configuration
// file's directory and its 7 closest ancestors that holds ".gitignore", ".git" or
// "CMakeLists.txt"; the file's own directory when none does.
std::filesystem::path find_project_root(const std::filesystem::path& config_file);

// The stem of generated output files: the name without a trailing ".bin"/".exe" (any case).
std::string derive_out_stem(const std::string& file_name);

// A hexadecimal configuration value ("0x" optional; conversion stops at the first non-digit).
// Throws std::runtime_error naming `field` when no digit converts or the value exceeds 32 bits.
uint32_t parse_hex(const std::string& text, const std::string& field);

}  // namespace VantrelixV4
