// How the launcher steps (BIOS, then disc) talk to the user: warnings, information notices and an
// open-file dialog, each of which also works without a window (headless runs write every text to
// standard error and show no dialog), and the two remembered-path files beside the executable,
// bios.cfg and disc.cfg, that spare the user the dialog on the next start.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/host_dialogs.h"

// The game name in the step texts and dialog titles: "Vantrelix" until start-up sets the name
// from the game configuration.
const std::string& launcher_game_name();
void launcher_set_game_name(const std::string& name);

// The dialogs' type lists; the first entry is selected when the dialog opens.
extern const vx::platform::FileFilter k_bios_picker_filter[2];
extern const vx::platform::FileFilter k_disc_picker_filter[2];

// Writes "<title>: <text>\n" to standard error, then, unless the run is headless, shows the text
// in a modal box with the warning icon and waits for it to be closed.
void launcher_warning(const std::string& title, const std::string& text);
// The same with the information icon (the step introductions).
void launcher_notice(const std::string& caption, const std::string& text);

// The text of a notice as its box shows it: the punctuation a box may not draw (dashes, curly
// quotes, ellipses) spelled in plain ASCII, and every line wrapped at spaces to at most `width`
// characters (a longer word stays whole on a line of its own).
std::string notice_box_text(const std::string& text, size_t width);

// Whether the open-file dialog can be shown for `title`: not headless, a display, and a dialog
// program installed. Otherwise writes the lines that say so and name the command-line option
// `option` that supplies the file instead, and returns false. The steps ask this before they
// announce the dialog.
bool runtime_file_picker_ready(const std::string& title, const char* option);

// Asks for an existing file. When the dialog cannot be shown, runtime_file_picker_ready says why
// and it returns false. Otherwise shows the open-file dialog (title, filter list of `count`
// entries); true with the chosen path in `out`, false on Cancel (out untouched). Validates
// nothing else: the caller checks the file.
bool pick_runtime_file(const std::string& title, const vx::platform::FileFilter* filter, size_t count,
                       std::filesystem::path& out, const char* option);

// The path remembered in `file`: its first line without trailing carriage returns and line feeds
// (blanks are part of the path); empty when the file is missing, unreadable or its first line is
// empty. What is not a regular file of at most 64 KiB is refused with one line on standard error.
std::filesystem::path read_path_file(const std::filesystem::path& file);
// Remembers `path` in `file`: its UTF-8 text and one line end, replacing the file through a
// temporary name and a rename. False when it could not be written (the old file stays).
bool write_path_file(const std::filesystem::path& file, const std::filesystem::path& path);

// The same for `name` (bios.cfg, disc.cfg) beside the executable. A failed write only loses the
// memory for the next start; nothing is said.
std::filesystem::path read_cached_path(const char* argv0, const char* name);
void write_cached_path(const char* argv0, const char* name, const std::filesystem::path& path);
