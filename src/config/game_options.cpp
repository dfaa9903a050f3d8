// game_options.toml reader. Strict like game.toml: an option whose address or width is wrong
// would write the wrong guest memory, so any doubt refuses the whole list.
#include "config/game_options.h"

#include "config/toml_config.h"

namespace VantrelixV4 {

std::vector<GameOption> load_game_options(const std::filesystem::path& path) {
    std::vector<GameOption> options;
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return options;
    const toml::value root = parse_toml_file(path);
    if (!root.contains("option")) return options;
    for (const toml::value& t : root.at("option").as_array()) {
        GameOption o;
        o.name = cfg::str(t, "name");
        o.addr = cfg::hex(t, "addr", fmt::format("game_options [[option]] '{}' addr", o.name));
        // Checked before narrowing, so that no wider number passes for 1 or 2.
        const int64_t size = cfg::integer(t, "size");
        if (size != 1 && size != 2) cfg::fail("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size);
        o.size = uint32_t(size);
        if (t.contains("init_store_pc"))
            o.init_store_pc = cfg::hex(t, "init_store_pc", fmt::format("game_options '{}' init_store_pc", o.name));
        if (t.contains("max")) {
            o.max = cfg::integer(t, "max");
            if (t.contains("min")) o.min = cfg::integer(t, "min");
            if (o.max < o.min) cfg::fail("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min);
            o.has_range = true;
        }
        options.push_back(std::move(o));
    }
    return options;
}

}  // namespace VantrelixV4
