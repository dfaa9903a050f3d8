// Small stateless parsers shared by the configuration loaders.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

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

// A word of an enumerated setting and the number it stands for. game.toml and settings.toml
// spell these settings alike; words compare exactly, letter case included.
struct ConfigWord {
    const char* word;
    int32_t value;
};
inline constexpr ConfigWord kRendererWords[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
inline constexpr ConfigWord kTextureFilterWords[] = {{"nearest", 0}, {"bilinear", 1}};
inline constexpr ConfigWord kFmvFilterWords[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
inline constexpr ConfigWord kScreenKindWords[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
inline constexpr ConfigWord kVsyncWords[] = {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}};

// The number of `text` in `words`; false (out untouched) when it is none of them.
inline bool config_word_value(std::span<const ConfigWord> words, std::string_view text, int32_t& out) {
    for (const ConfigWord& w : words)
        if (text == w.word) {
            out = w.value;
            return true;
        }
    return false;
}

// Scanline strength and other unit-range floats: below 0 gives 0, above 1 gives 1.
inline double clamp_unit(double v) { return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v; }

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
