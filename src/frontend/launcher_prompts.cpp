// Launcher notices, the open-file dialog and the remembered-path files. Every notice goes to
// standard error first, so a headless run (and the log of a windowed one) keeps the whole
// conversation; boxes and dialogs are shown only with a screen, through the platform layer.
// The remembered paths are rewritten whole through a temporary file and a rename, so an
// interrupted write never leaves half a path behind.
#include "frontend/launcher_prompts.h"

#include <cstdio>
#include <fstream>

#include "core/host_state.h"
#include "frontend/runtime_paths.h"
#include "platform/host_paths.h"

namespace {

std::string s_picker_game_name = "Vantrelix";

}  // namespace

const vx::platform::FileFilter k_bios_picker_filter[2] = {
    {"PlayStation BIOS (*.bin)", "*.bin"},
    {"All Files (*.*)", "*.*"},
};
const vx::platform::FileFilter k_disc_picker_filter[2] = {
    {"PS1 Disc Images (*.cue;*.bin;*.img;*.iso;*.car;*.chd)", "*.cue;*.bin;*.img;*.iso;*.car;*.chd"},
    {"All Files (*.*)", "*.*"},
};

const std::string& launcher_game_name() { return s_picker_game_name; }
void launcher_set_game_name(const std::string& name) { s_picker_game_name = name; }

namespace {

void notify(const std::string& title, const std::string& text, vx::platform::NoticeIcon icon) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    if (!g_headless) vx::platform::show_notice_box(title.c_str(), text.c_str(), icon);
}

}  // namespace

void launcher_warning(const std::string& title, const std::string& text) {
    notify(title, text, vx::platform::NoticeIcon::warning);
}

void launcher_notice(const std::string& caption, const std::string& text) {
    notify(caption, text, vx::platform::NoticeIcon::information);
}

bool pick_runtime_file(const std::string& title, const vx::platform::FileFilter* filter, size_t count,
                       std::filesystem::path& out, const char* option) {
    if (g_headless) {
        std::fprintf(stderr,
                     "vantrelix: headless — cannot prompt for '%s'.\n"
                     "  Supply it on the command line:  %s <path>   (or set it in game.toml).\n",
                     title.c_str(), option);
        return false;
    }
    std::string chosen;
    if (!vx::platform::pick_existing_file(title.c_str(), filter, count, chosen)) return false;
    out = chosen;
    return true;
}

std::filesystem::path read_path_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::string line;
    std::getline(in, line, '\n');
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line.empty() ? std::filesystem::path() : std::filesystem::path(line);
}

bool write_path_file(const std::filesystem::path& file, const std::filesystem::path& path) {
    const std::string text = path_utf8(path) + '\n';
    return vx::platform::write_file_atomic(file.string(), text.data(), text.size());
}

std::filesystem::path read_cached_path(const char* argv0, const char* name) {
    return read_path_file(exe_dir_from_argv(argv0) / name);
}

void write_cached_path(const char* argv0, const char* name, const std::filesystem::path& path) {
    write_path_file(exe_dir_from_argv(argv0) / name, path);
}
