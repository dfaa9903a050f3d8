// The window's icon: vantrelix.png looked up near the executable, decoded to 8-bit RGBA with
// stb_image and handed to SDL right after the window is created. A missing, unreadable or
// undecodable file leaves SDL's default icon and prints nothing: an icon is never worth a message.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>

struct SDL_Window;

// The icon file for the base directory `base`: base/assets/vantrelix.png, base/vantrelix.png,
// base/../assets/vantrelix.png, the first that is a regular file (symbolic links followed); empty
// when none is.
std::filesystem::path window_icon_path_in(const std::filesystem::path& base);

// Decoded icon pixels: width x height x 4 bytes R, G, B, A, rows top first.
struct WindowIconImage {
    int width = 0, height = 0;
    std::unique_ptr<uint8_t, void (*)(void*)> rgba{nullptr, nullptr};
};
// Reads and decodes the file; false (out untouched) when it is not a readable regular file, is
// empty or larger than 16 MiB, or does not decode to a picture of at least 1 x 1.
bool window_icon_load(const std::filesystem::path& file, WindowIconImage& out);

extern "C" {
// The icon path, computed on the first call and kept for the process ("" when no file exists).
// The base directory is the executable's (else APPIMAGE's, else argv0's, which may be null), else
// SDL's base path, else ".".
const char* psx_window_icon_path(const char* argv0);
// Sets the icon on the window; nothing for a null window or when no icon loads.
void psx_apply_window_icon(SDL_Window* window, const char* argv0);
}
