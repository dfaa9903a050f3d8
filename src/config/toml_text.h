// Writing TOML text without the TOML library: basic strings and bare keys. The writers of
// settings.toml and of the mod system's state.toml share these, so both only write what reads back
// as written.
#pragma once
#include <cstddef>
#include <string>

namespace VantrelixV4 {

// The largest TOML file read (translation tables are the largest, far below this).
inline constexpr size_t k_toml_file_max_bytes = size_t(16) << 20;

// Appends `s` as a TOML basic string: '"' and '\' escaped, the control characters that have a
// short escape (\b \t \n \f \r) written so and the others as \u00XX, everything else copied.
// False when `s` is not well-formed UTF-8, which no TOML string can hold; `out` then holds a part.
bool append_toml_string(std::string& out, const std::string& s);

// Whether the key may be written bare: non-empty, only A-Z, a-z, 0-9, "_" and "-". A null key is
// not bare.
bool toml_bare_key(const char* key);

}  // namespace VantrelixV4
