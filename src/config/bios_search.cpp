// BIOS dump search by model token. Dumps circulate under many spellings of one model number
// (SCPH1001.BIN, scph1001.rom, dump-SCPH1001.bin); the token reduces each name to the model, so
// one request finds whichever spelling the user has. Errors of the file system only end a search.
#include "config/bios_search.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "config/config_parsers.h"
#include "config/runtime_paths.h"
#include "platform/host_paths.h"

namespace VantrelixV4 {

namespace {

bool rom_candidate(const std::filesystem::directory_entry& e) {
    std::error_code ec;
    if (!e.is_regular_file(ec)) return false;  // follows symbolic links
    const std::string ext = lower_ascii(e.path().extension().string());
    return ext == ".bin" || ext == ".rom";
}

// The first ROM candidate in `dir` (one level, by file name, so that two dumps of one model give
// the same answer on every file system) whose token is `token`; empty when there is none, the
// folder is missing, or listing it fails.
std::filesystem::path scan_for_token(const std::filesystem::path& dir, const std::string& token) {
    std::error_code ec;
    if (dir.empty() || token.empty() || !std::filesystem::is_directory(dir, ec)) return {};
    std::vector<std::filesystem::path> names;
    std::filesystem::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec))
        if (rom_candidate(*it) && bios_model_token(it->path()) == token) names.push_back(it->path().filename());
    if (ec || names.empty()) return {};
    return dir / *std::min_element(names.begin(), names.end());
}

}  // namespace

std::string bios_model_token(const std::filesystem::path& path) {
    std::string stem = path.stem().string();
    if (const size_t dash = stem.rfind('-'); dash != std::string::npos) stem.erase(0, dash + 1);
    return uppercase_ascii(std::move(stem));
}

std::filesystem::path resolve_bios_rom(const std::filesystem::path& requested) {
    if (requested.empty()) return requested;
    std::error_code ec;
    const auto st = std::filesystem::status(requested, ec);
    if (std::filesystem::exists(st) && !std::filesystem::is_directory(st)) return requested;
    const std::string token = bios_model_token(requested);
    const std::filesystem::path dir = requested.parent_path();
    for (const std::filesystem::path& d : {dir, dir / "bios"})
        if (auto hit = scan_for_token(d, token); !hit.empty()) return hit;
    return requested;
}

}  // namespace VantrelixV4

std::filesystem::path resolve_bios_path(const char* text, const char* argv0) {
    namespace fs = std::filesystem;
    using VantrelixV4::resolve_bios_rom;
    if (!text || !*text) return {};
    const fs::path path(text);
    if (runtime_path_exists(path)) return absolute_or_self(path);
    if (fs::path hit = resolve_bios_rom(path); hit != path) return absolute_or_self(hit);
    if (vx::platform::is_absolute_path(path)) return path;
    const fs::path exe_dir = exe_dir_from_argv(argv0);
    if (const fs::path dir = find_upward(exe_dir, path); !dir.empty()) return dir / path;
    // The token search again beside the executable and in every ancestor, nearest first.
    for (fs::path dir = absolute_or_self(exe_dir);;) {
        const fs::path candidate = dir / path;
        const fs::path hit = resolve_bios_rom(candidate);
        if (hit != candidate && runtime_path_exists(hit)) return hit;
        fs::path parent = dir.parent_path();
        if (parent.empty() || parent == dir) break;
        dir = std::move(parent);
    }
    const fs::path bundle = fs::path("vantrelix-v4") / path;
    if (const fs::path found = find_upward(exe_dir, bundle); !found.empty()) return found / bundle;
    return path;
}
