// The one instantiation of the TOML parser; the loaders share it.
#include "config/toml_config.h"

namespace VantrelixV4 {

toml::value parse_toml_file(const std::filesystem::path& path) { return toml::parse(path.string()); }

}  // namespace VantrelixV4
