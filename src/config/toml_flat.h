// Arrays of flat tables read from a TOML file without the TOML library in the caller: for data
// files such as the translation tables, whose records are arrays of tables ([[entry]]) holding
// only strings and integers, and whose reader decides itself what a missing or mistyped key means.
// The parse goes through the project's one TOML parsing unit (with its UTF-8 and nesting checks).
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace VantrelixV4 {

// One table: its string and integer keys. Keys of any other type (booleans, floats, dates, arrays,
// inline tables) are left out, so that a reader sees them as absent.
struct TomlFlatTable {
    std::map<std::string, std::variant<int64_t, std::string>> keys;

    // The string under `key`; null when absent or not a string.
    const std::string* str(const std::string& key) const;
    // The integer under `key`; null when absent or not an integer.
    const int64_t* integer(const std::string& key) const;
};

// The tables of each named top-level array, in file order; a name that is absent, or whose value
// is not an array, gives no tables, and an element that is not a table is skipped.
using TomlFlatArrays = std::map<std::string, std::vector<TomlFlatTable>>;

// Parses `path` and fills `out` (cleared first) with the arrays named in `names`. False, with the
// parser's message in `error` when given ("<path>:<line>:<column>: <what>", one line), when the
// file cannot be read or is not valid TOML; `out` is then empty. Never throws for a bad file.
bool read_toml_flat_arrays(const std::filesystem::path& path, const std::vector<std::string>& names,
                           TomlFlatArrays& out, std::string* error = nullptr);

}  // namespace VantrelixV4
