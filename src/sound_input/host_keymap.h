// The host hotkeys: eight frontend actions (full screen, turbo, volume, ...), each bound to up to
// four keys with optional Shift, Ctrl and Alt, read from the [KeyMap] section of config.ini and
// filled with built-in defaults. The frontend tests key events and the held-key state against
// them; the save-state menu shows an action's key as a short label. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>

enum HostHotkey : int {
    HOTKEY_FULLSCREEN = 0,
    HOTKEY_TURBO = 1,
    HOTKEY_VOLUME_UP = 2,
    HOTKEY_VOLUME_DOWN = 3,
    HOTKEY_DISPLAY_PERF = 4,
    HOTKEY_REWIND = 5,
    HOTKEY_SAVE_STATE_MENU = 6,
    HOTKEY_SCANLINES = 7,
    HOTKEY_COUNT = 8,
};

inline constexpr int k_hotkey_max_bindings = 4;

struct HotkeyBinding {
    int32_t keycode;   // SDL keycode
    int32_t scancode;  // SDL scancode
    int32_t mods;      // 0x0003 Shift, 0x00C0 Ctrl, 0x0300 Alt (either side's key)
};

struct HotkeyAction {
    HotkeyBinding bindings[k_hotkey_max_bindings];
    int32_t count;  // 0..4
};

extern "C" {
// Resets every action, reads the [KeyMap] section of the file at `path` (null or empty, or a file
// that cannot be opened: none), then gives each action left without keys its defaults. Unknown
// key names are reported on standard error and skipped; unknown action names are ignored.
void host_keymap_load(const char* path);
// 1 when a binding of `action` matches a key event: same keycode, or (for a scancode above 0)
// same scancode, with exactly the binding's Shift/Ctrl/Alt held; else 0.
int host_keymap_match_event(int action, int keycode, int scancode, int mods);
// The same test on the keycode alone.
int host_keymap_match(int action, int keycode, int mods);
// 1 while a binding's key (its scancode) is held in the SDL keyboard state array `keys` with
// exactly its modifiers; 0 for a null array.
int host_keymap_down(int action, const uint8_t* keys, int mods);
// Writes the label of the action's first binding ("Ctrl+F", "F7", "SLASH") into buf and returns
// buf; an empty constant text for a null buffer or a size of 0.
const char* host_keymap_label(int action, char* buf, size_t size);
}

// Loads config.ini beside the executable (`exe_dir`) when it is a regular file, else config.ini
// in the working directory when that is one, else the defaults only.
void host_keymap_load_beside(const std::filesystem::path& exe_dir);
// `host_keymap_down` with SDL's current keyboard and modifier state: the per-frame hotkey poll.
int host_keymap_poll_down(int action);
// The action's bindings; null for an action outside 0..7.
const HotkeyAction* host_keymap_action(int action);
