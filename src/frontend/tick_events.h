// Host events of the vblank tick: SDL's event queue (window close, controllers coming and going,
// the hotkeys) and the controller bindings that open the save-state menu and the rewind browser.
// Main thread only.
#pragma once

union SDL_Event;

// Drains SDL's event queue (windowed runs only). A window close records the exit origin, runs the
// runtime shutdown and ends the process with status 0; it does not return.
void tick_drain_host_events();
// Handles one event as the drain does; exposed for tests (a window close does not return).
void tick_handle_event(const SDL_Event& e);
// The controller bindings' press edges, only while the rewind browser is closed: the save-state
// menu's binding toggles the menu; the rewind browser's toggles the browser, after which the
// browser notes the frame.
void savestate_menu_poll_toggle_buttons();
void rewind_poll_toggle_buttons();
// The modal loops' hooks: the menu's toggle binding, the window close, the held-frame present.
void tick_install_modal_hooks();
// Window close: exit origin "sdl_window_close", the runtime shutdown, exit(0).
[[noreturn]] void tick_quit_from_window();
