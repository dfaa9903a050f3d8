// Keyboard and mouse control of the emulated pads: for each of five player slots, each of the 24
// pad inputs (16 buttons and the eight stick directions) has a primary and an alternate bind,
// kept in keybinds.ini. The pad sampling turns the keyboard state and mouse buttons into a
// player's active-low button word and stick bytes through these calls.
//
// A bind is 0 (none), an SDL scancode 1..511, or a mouse button 513..517 (left, middle, right,
// X1, X2). Players are numbered 1..5. Main thread only.
#pragma once
#include <cstdint>

enum : int {
    PSX_KEYBINDS_PLAYERS = 5,
    PSX_KEYBINDS_INPUTS = 24,
    PSX_BIND_MOUSE_FIRST = 513,  // Mouse1 (left); Mouse5 (X2) is 517
    PSX_BIND_MOUSE_LAST = 517,
};

extern "C" {
// Sets the file's path from `path` (null or empty: "keybinds.ini"; a directory, or a path whose
// last component has no '.': that directory; otherwise the path's own directory) and reads it;
// a file that cannot be opened is written from the current binds instead. Never fails: unknown
// key names leave an input unbound, and a line without '=' is reported and skipped.
void psx_keybinds_init(const char* path);
// Writes every player's binds to the file (keybinds.ini in the working directory when no path
// was set). A file that cannot be written is left as it was.
void psx_keybinds_save(void);

// The player's active-low pad word (0xFFFF nothing held) from the SDL keyboard state array and
// the mouse buttons; -1 for a null state or a player outside 1..5.
int psx_keybinds_pad_word(const uint8_t* keys, int player);
// The same with the mouse buttons given as SDL_GetMouseState's mask instead of read from SDL.
int psx_keybinds_pad_word_with_mouse(const uint8_t* keys, uint32_t mouse_buttons, int player);
// Moves sticks[0..3] (left X, left Y, right X, right Y) to 0 or 255 while a stick direction is
// held; directions not held leave their byte as the caller set it. Does nothing for a null state
// or output or a player outside 1..5.
void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t* sticks);
// 1 while a bind of up, down, left or right is held, else 0 (also for bad arguments).
int psx_keybinds_dpad_active(const uint8_t* keys, int player);
// 1 while any bind of any of the player's 24 inputs is held, else 0 (also for bad arguments).
int psx_keybinds_any_held(const uint8_t* keys, int player);

// The primary binds, [player - 1][input].
int32_t (*psx_keybinds_get(void))[PSX_KEYBINDS_INPUTS];
int psx_keybinds_button_count(void);
// The input's name in the file ("cross") or its label ("Cross (X)"); "?" for a bad index.
const char* psx_keybinds_button_name(int index);
const char* psx_keybinds_button_label(int index);
// Primary bind: a player outside 1..5 or an index outside 0..23 reads 0 and writes nothing.
int psx_keybinds_get_button(int player, int index);
void psx_keybinds_set_button(int player, int index, int bind);
// Alternate bind: an index outside 0..23 reads 0 and writes nothing; a player outside 1..5
// addresses player 1.
int psx_keybinds_get_button_alt(int player, int index);
void psx_keybinds_set_button_alt(int player, int index, int bind);
// The player's primary binds become the defaults and its alternates none.
void psx_keybinds_reset_player(int player);
}
