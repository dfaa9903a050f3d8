// Internal to the configuration loaders: the TOML document type and small typed readers.
// Pulls in the TOML library, which is slow to compile: include it only from the loader units.
#pragma once
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <toml.hpp>

#include "config/config_parsers.h"
#include "config/game_config.h"
#include "config/toml_text.h"

namespace VantrelixV4 {

// toml::parse on a file. The parser is instantiated once, in toml_parse.cpp, so that every
// loader unit avoids its compile cost. Throws what the TOML library throws,
// "toml::parse: file open error -> <path>: <why>" for a file that is missing, not a regular file
// or larger than k_toml_file_max_bytes, and TomlTextError for text the parser is not given
// (malformed UTF-8, excessive nesting).
toml::value parse_toml_file(const std::filesystem::path& path);

// A document refused before the parser saw it, with the place of the fault.
struct TomlTextError : toml::syntax_error {
    TomlTextError(const std::string& what, int line_no, int column_no)
        : toml::syntax_error(what, toml::source_location()), line(line_no), column(column_no) {}
    int line;    // 1-based
    int column;  // 1-based; 0 when the fault is the line as a whole
};

// Where and why a TOML file could not be read, from what parse_toml_file threw.
struct TomlErrorAt {
    int line = 0;      // 1-based; 0 when unknown (a file that cannot be opened)
    int column = 0;    // 1-based; 0 when unknown
    std::string what;  // one line, without the place
    // "line L, column C: what", leaving out what is unknown.
    std::string text() const;
    // "<file>:L:C: what", the way compilers place a fault, leaving out what is unknown.
    std::string at_file(const std::string& file) const;
};
TomlErrorAt toml_error_at(const std::exception& e);

// Typed readers for the strict loaders: a value of the wrong TOML type raises the library's
// type error, a missing key its not-found error.
namespace cfg {

// Ends the load: every bad value is a std::runtime_error with a formatted message.
template <class... Args>
[[noreturn]] void fail(fmt::format_string<Args...> f, Args&&... args) {
    throw std::runtime_error(fmt::format(f, std::forward<Args>(args)...));
}

// parse_toml_file for the strict loaders: a syntax error ends the load as
// "TOML syntax error in <path_text>: <the library's message>".
inline toml::value parse_strict(const std::filesystem::path& path, const std::string& path_text) {
    try {
        return parse_toml_file(path);
    } catch (const toml::syntax_error& e) {
        fail("TOML syntax error in {}: {}", path_text, e.what());
    }
}

inline std::string str(const toml::value& t, const char* key) { return toml::find<std::string>(t, key); }
inline bool boolean(const toml::value& t, const char* key) { return toml::find<bool>(t, key); }
inline int64_t integer(const toml::value& t, const char* key) { return toml::find<int64_t>(t, key); }
// A TOML integer whose low 32 bits become a signed 32-bit value.
inline int32_t low32(const toml::value& t, const char* key) { return int32_t(uint32_t(integer(t, key))); }

inline uint32_t hex(const toml::value& t, const char* key, const std::string& label) {
    return parse_hex(str(t, key), label);
}

inline std::vector<uint32_t> hex_list(const toml::value& t, const char* key, const std::string& label) {
    std::vector<uint32_t> out;
    for (const std::string& s : toml::find<std::vector<std::string>>(t, key)) out.push_back(parse_hex(s, label));
    return out;
}

// Assigns the key's value when present; leaves `out` alone otherwise.
template <class T>
inline bool read_if(const toml::value& t, const char* key, T& out) {
    if (!t.contains(key)) return false;
    out = toml::find<T>(t, key);
    return true;
}

// The project-relative path key made absolute (an absolute value stays as written).
inline std::filesystem::path project_path(const std::filesystem::path& root, const std::string& value) {
    return std::filesystem::absolute(root / value);
}

}  // namespace cfg
}  // namespace VantrelixV4
