// Host dialogs standing in for MessageBoxA and GetOpenFileNameA: a modal notice through SDL's
// message box, and an open-file dialog from whatever the desktop offers (zenity or kdialog, when
// installed). Both only talk to the user; they decide nothing. Callers that run without a screen
// (headless runs) must not call them: a box would wait for a user who is not there.
#pragma once
#include <cstddef>
#include <string>

namespace vx::platform {

enum class NoticeIcon { warning, information };

// Whether a desktop display is named: DISPLAY or WAYLAND_DISPLAY set and not empty. Boxes and
// dialogs show nothing without one.
bool have_display();

// Shows a modal box with the title, the text, the icon and one OK button, and returns when it is
// closed. Needs no initialised SDL subsystem. False when no box could be shown (no display).
bool show_notice_box(const char* title, const char* text, NoticeIcon icon);

// One choice of an open-file dialog's type list: a description and patterns separated by ';'
// ("*.cue;*.bin"); "*.*" stands for every file.
struct FileFilter {
    const char* description;
    const char* patterns;
};

// Whether a program that shows the open-file dialog (zenity or kdialog) is installed: an
// executable of that name in a folder of PATH.
bool file_picker_available();

// Asks the user for one existing regular file, with `filters[0]` selected first. The dialog
// program is started directly (posix_spawnp, an argument vector, no shell), so no text of the
// title or filter is ever read as a command. Returns true with the chosen file's path in `out`;
// false (out untouched) on Cancel, when no dialog program is installed or runs, when its answer
// is longer than 4,095 bytes, or when the answer does not name an existing regular file.
bool pick_existing_file(const char* title, const FileFilter* filters, size_t count, std::string& out);

}  // namespace vx::platform
