// Window icon (see window_icon.h). The path is looked up once per process; the file is read through
// the platform's regular-file reader, so a directory or device that happens to carry the icon's
// name is skipped rather than opened.
#include "frontend/window_icon.h"

#include <SDL.h>
#include <stb/stb_image.h>

#include <string>
#include <system_error>

#include "config/runtime_paths.h"
#include "platform/host_paths.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kIconFile = "vantrelix.png";
constexpr const char* kAssetsDir = "assets";
constexpr size_t kMaxIconBytes = 16u << 20;
// SDL surface masks for bytes R, G, B, A in memory order on a little-endian host.
constexpr uint32_t kMaskR = 0x000000FFu, kMaskG = 0x0000FF00u, kMaskB = 0x00FF0000u, kMaskA = 0xFF000000u;

bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The executable's directory chain; SDL's own idea of it only when that chain found nothing.
fs::path icon_base_dir(const char* argv0) {
    const fs::path dir = exe_dir_from_argv(argv0);
    if (dir != ".") return dir;
    fs::path base;
    if (char* sdl_base = SDL_GetBasePath()) {
        base = sdl_base;
        SDL_free(sdl_base);
    }
    return base.empty() ? fs::path(".") : base;
}

}  // namespace

fs::path window_icon_path_in(const fs::path& base) {
    for (const fs::path& candidate : {base / kAssetsDir / kIconFile, base / kIconFile, base / ".." / kAssetsDir / kIconFile})
        if (is_regular(candidate)) return candidate;
    return {};
}

bool window_icon_load(const fs::path& file, WindowIconImage& out) {
    const vx::platform::FileRead r = vx::platform::read_regular_file(file.string(), kMaxIconBytes);
    if (r.status != vx::platform::ReadStatus::ok || r.truncated || r.bytes.empty()) return false;
    int w = 0, h = 0, channels = 0;
    uint8_t* pixels = stbi_load_from_memory(r.bytes.data(), int(r.bytes.size()), &w, &h, &channels, 4);
    if (!pixels) return false;
    if (w <= 0 || h <= 0) {
        stbi_image_free(pixels);
        return false;
    }
    out.width = w;
    out.height = h;
    out.rgba = {pixels, stbi_image_free};
    return true;
}

extern "C" {

const char* psx_window_icon_path(const char* argv0) {
    static const std::string path = window_icon_path_in(icon_base_dir(argv0)).string();
    return path.c_str();
}

void psx_apply_window_icon(SDL_Window* window, const char* argv0) {
    if (!window) return;
    const char* path = psx_window_icon_path(argv0);
    WindowIconImage icon;
    if (!path[0] || !window_icon_load(path, icon)) return;
    SDL_Surface* surface = SDL_CreateRGBSurfaceFrom(icon.rgba.get(), icon.width, icon.height, 32, icon.width * 4,
                                                    kMaskR, kMaskG, kMaskB, kMaskA);
    if (!surface) return;
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}
}
