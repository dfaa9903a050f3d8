// BIOS dump search by model token. Dumps circulate under many spellings of one model number
// (SCPH1001.BIN, scph1001.rom, dump-SCPH1001.bin); the token reduces each name to the model, so
// one request finds whichever spelling the user has. Errors of the file system only end a search.
#include "frontend/bios_search.h"

#include <system_error>

#include "config/config_parsers.h"

namespace VantrelixV4 {

namespace {

bool rom_candidate(const std::filesystem::directory_entry& e) {
    std::error_code ec;
    if (!e.is_regular_file(ec)) return false;  // follows symbolic links
    const std::string ext = lower_ascii(e.path().extension().string());
    return ext == ".bin" || ext == ".rom";
}

// The first ROM candidate in `dir` (one level, listing order) whose token is `token`; empty
// when there is none, the folder is missing, or listing it fails.
std::filesystem::path scan_for_token(const std::filesystem::path& dir, const std::string& token) {
    std::error_code ec;
    if (dir.empty() || token.empty() || !std::filesystem::is_directory(dir, ec)) return {};
    std::filesystem::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec))
        if (rom_candidate(*it) && bios_model_token(it->path()) == token) return dir / it->path().filename();
    return {};
}

}  // namespace

std::string bios_model_token(const std::filesystem::path& path) {
    std::string stem = path.stem().string();
    if (const size_t dash = stem.rfind('-'); dash != std::string::npos) stem.erase(0, dash + 1);
    for (char& c : stem)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return stem;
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
