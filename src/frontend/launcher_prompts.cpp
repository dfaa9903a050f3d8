// Launcher notices, the open-file dialog and the remembered-path files. Every notice goes to
// standard error first, so a headless run (and the log of a windowed one) keeps the whole
// conversation; boxes and dialogs are shown only with a screen, through the platform layer.
// The remembered paths are rewritten whole through a temporary file and a rename, so an
// interrupted write never leaves half a path behind.
#include "frontend/launcher_prompts.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "config/runtime_paths.h"
#include "core/host_state.h"
#include "platform/host_paths.h"

namespace {

std::string s_picker_game_name = "Vantrelix";

// A remembered path is one line: far below this.
constexpr size_t k_path_file_max_bytes = 64 * 1024;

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

// A box wider than this many characters runs off small screens.
constexpr size_t kBoxTextWidth = 72;

// UTF-8 punctuation of the texts and its plain spelling.
const std::pair<const char*, const char*> kAsciiPunctuation[] = {
    {"\u2014", "-"}, {"\u2013", "-"}, {"\u2018", "'"}, {"\u2019", "'"},
    {"\u201C", "\""}, {"\u201D", "\""}, {"\u2026", "..."}, {"\u00A0", " "},
};

std::string ascii_punctuation(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [from, to] : kAsciiPunctuation) {
            const size_t n = std::strlen(from);
            if (text.compare(i, n, from) == 0) {
                out += to;
                i += n;
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

void notify(const std::string& title, const std::string& text, vx::platform::NoticeIcon icon) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    if (!g_headless)
        vx::platform::show_notice_box(ascii_punctuation(title).c_str(), notice_box_text(text, kBoxTextWidth).c_str(),
                                      icon);
}

}  // namespace

void launcher_warning(const std::string& title, const std::string& text) {
    notify(title, text, vx::platform::NoticeIcon::warning);
}

void launcher_notice(const std::string& caption, const std::string& text) {
    notify(caption, text, vx::platform::NoticeIcon::information);
}

std::string notice_box_text(const std::string& text, size_t width) {
    const std::string plain = ascii_punctuation(text);
    std::string out;
    size_t line_start = 0;  // where the current output line begins in `out`
    for (size_t i = 0; i <= plain.size();) {
        const size_t nl = plain.find('\n', i);
        const size_t end = nl == std::string::npos ? plain.size() : nl;
        // Words of one input line, separated by single spaces as given.
        for (size_t w = i; w < end;) {
            size_t space = plain.find(' ', w);
            if (space == std::string::npos || space > end) space = end;
            const std::string word = plain.substr(w, space - w);
            const size_t line_len = out.size() - line_start;
            if (line_len > 0 && line_len + 1 + word.size() > width) {
                out += '\n';
                line_start = out.size();
            } else if (w > i) {
                out += ' ';
            }
            out += word;
            w = space + 1;
        }
        if (nl == std::string::npos) break;
        out += '\n';
        line_start = out.size();
        i = nl + 1;
    }
    return out;
}

bool runtime_file_picker_ready(const std::string& title, const char* option) {
    const char* why = nullptr;
    if (g_headless) why = "headless";
    else if (!vx::platform::have_display()) why = "no display";
    else if (!vx::platform::file_picker_available()) why = "no file dialog program (zenity or kdialog) is installed";
    if (!why) return true;
    std::fprintf(stderr,
                 "vantrelix: %s — cannot prompt for '%s'.\n"
                 "  Supply it on the command line:  %s <path>   (or set it in game.toml).\n",
                 why, title.c_str(), option);
    return false;
}

bool pick_runtime_file(const std::string& title, const vx::platform::FileFilter* filter, size_t count,
                       std::filesystem::path& out, const char* option) {
    if (!runtime_file_picker_ready(title, option)) return false;
    std::string chosen;
    if (!vx::platform::pick_existing_file(title.c_str(), filter, count, chosen)) return false;
    out = chosen;
    return true;
}

std::filesystem::path read_path_file(const std::filesystem::path& file) {
    vx::platform::WholeFile f = vx::platform::read_whole_file(file.string(), k_path_file_max_bytes);
    if (!f.ok()) {
        // A missing file is the usual first start; anything else there is worth a word.
        if (f.status != vx::platform::ReadStatus::missing) std::fprintf(stderr, "vantrelix: %s\n", f.error.c_str());
        return {};
    }
    std::string line = f.text.substr(0, f.text.find('\n'));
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
