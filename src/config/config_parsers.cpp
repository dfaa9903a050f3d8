// The small parsers every configuration loader shares: ASCII case folding, pad modes, integers
// read whole, hex words. They are stateless and throw on a value the user must correct, with a
// message naming the field or the accepted values, so that every loader reports bad input alike.
#include "config/config_parsers.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

namespace VantrelixV4 {

namespace {

// The whole text as a base-10 int, as std::stoi reads it (leading space and a sign allowed),
// with nothing left over.
bool parse_int_whole(const std::string& text, int& out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    if (size_t(end - begin) != text.size()) return false;
    out = int(v);
    return true;
}

}  // namespace

std::string lower_ascii(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int pad_mode_from_string(const std::string& text, int default_mode) {
    const std::string s = lower_ascii(text);
    if (s == "hybrid")
        throw std::runtime_error(
            "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, "
            "not a game.toml value. Use \"analog\" or \"digital\" here.");
    if (s == "analog") return kPadModeAnalog;
    if (s == "digital") return kPadModeDigital;
    return default_mode;
}

int pad_mode_from_settings_string(const std::string& text, int default_mode) {
    const std::string s = lower_ascii(text);
    if (s == "analog" || s == "hybrid") return kPadModeAnalog;
    if (s == "digital") return kPadModeDigital;
    return default_mode;
}

const char* pad_mode_to_string(int mode) { return mode == kPadModeDigital ? "digital" : "analog"; }

bool parse_aspect_ratio(const std::string& text, int& width, int& height) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    int w = 0, h = 0;
    if (!parse_int_whole(text.substr(0, colon), w) || !parse_int_whole(text.substr(colon + 1), h))
        return false;
    if (w < 1 || w > 99 || h < 1 || h > 99) return false;
    if (3 * w < 4 * h || 32 * h < 9 * w) return false;  // narrower than 4:3, wider than 32:9
    width = w;
    height = h;
    return true;
}

std::filesystem::path find_project_root(const std::filesystem::path& config_file) {
    static const char* const kMarkers[] = {".gitignore", ".git", "CMakeLists.txt"};
    const std::filesystem::path fallback = std::filesystem::absolute(config_file).parent_path();
    std::filesystem::path dir = fallback;
    for (int i = 0; i < 8; ++i) {
        for (const char* m : kMarkers)
            if (std::filesystem::exists(dir / m)) return dir;
        std::filesystem::path parent = dir.parent_path();
        if (parent == dir) break;
        dir = std::move(parent);
    }
    return fallback;
}

std::string derive_out_stem(const std::string& file_name) {
    if (file_name.size() >= 4) {
        const std::string ext = lower_ascii(file_name.substr(file_name.size() - 4));
        if (ext == ".bin" || ext == ".exe") return file_name.substr(0, file_name.size() - 4);
    }
    return file_name;
}

uint32_t parse_hex(const std::string& text, const std::string& field) {
    // strtoul's base-16 rules: leading space, a sign and "0x" are accepted and the conversion
    // stops at the first non-digit. Converted wide so that a value past 32 bits is caught on
    // every host, whatever the width of unsigned long.
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(begin, &end, 16);
    if (end == begin || errno == ERANGE || v > 0xFFFFFFFFull)
        throw std::runtime_error(
            fmt::format("config field '{}': expected hex string, got '{}' ({})", field, text, "stoul"));
    return uint32_t(v);
}

}  // namespace VantrelixV4
