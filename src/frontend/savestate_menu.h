// Modal save-state menu and rewind loops: while the menu is open the guest is paused inside the vblank tick, which runs
// this loop: keys and player 1's controller move the selected slot, load or save, and the last
// frame is shown again with the menu over it. The image and the load and save operations belong
// to the savestate modules (state/host_osd.h, state/savestate.h); this module handles input.
//
// The tick opens the menu through the two toggle entry points and then calls
// savestate_menu_loop; the loop returns once the menu is closed. Keys are matched through the host
// keymap and player 1's controller comes from the host players; what the loop needs of the rest
// of the frontend (the controller toggle binding, presentation, shutdown) comes through
// SavestateMenuHooks, so the input handling can run without a window.
#pragma once
#include <cstdint>

struct SDL_KeyboardEvent;
typedef struct _SDL_GameController SDL_GameController;

extern "C" {
extern int savestate_menu_open;
extern int savestate_menu_slot;
// Key that opened the menu: its key-downs are ignored until its key-up.
extern int savestate_menu_open_key;
// Set on opening until the controller toggle binding is released.
extern int savestate_menu_ignore_toggle_release;
}

namespace vx {

// Every hook may be null: no toggle binding, nothing to present, a window close ignored.
struct SavestateMenuHooks {
    bool (*toggle_binding_down)();  // the controller's menu binding is held
    void (*quit)();                 // window closed: shut down, exit 0; does not return
    void (*present)();              // show the paused frame with the menu
};
void savestate_menu_set_hooks(const SavestateMenuHooks& hooks);

// The tick's toggles: the "SaveStateMenu" key (its key code) and the controller binding's press.
// Opening keeps the current slot; closing says "Save states closed".
void savestate_menu_toggle_from_key(int keycode);
void savestate_menu_toggle_from_pad();

// One pass's inputs, exposed for the loop and its tests.
void savestate_menu_handle_key_down(const SDL_KeyboardEvent& key);
void savestate_menu_handle_key_up(const SDL_KeyboardEvent& key);
struct SavestateMenuPad {
    bool prev, next, load, save, cancel;
};
// Controller edges and the held-direction repeat (at once, then every 160 ms).
void savestate_menu_poll_nav(const SavestateMenuPad& pad, bool toggle_down, uint32_t now_ms);
// Reads player 1's controller into a pad state (all false without one).
SavestateMenuPad savestate_menu_read_pad(SDL_GameController* controller);

// Runs passes until the menu closes, then opens the input guard window. The freeze watchdog is
// told of the pause for as long as it lasts.
void savestate_menu_loop();

// The rewind browser's loop of the same shape (never entered in this build: the browser never
// opens). One pass's held flags come from the keyboard state, player 1's pad word (active low) and
// player 1's controller.
struct RewindNav {
    bool left, right, confirm, cancel;
};
RewindNav rewind_nav_held(const uint8_t* keys, uint32_t pad_word, SDL_GameController* controller);
void rewind_loop();

}  // namespace vx
