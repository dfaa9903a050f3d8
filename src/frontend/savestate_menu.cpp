// Modal save-state menu input loop (see savestate_menu.h). Slot arithmetic wraps modulo 12. The
// keyboard acts on key-down events, the controller on press edges: the four buttons' states of
// the previous pass are kept, and a held direction steps at once and then every 160 ms.
#include "frontend/savestate_menu.h"

#include <SDL.h>

#include "diagnostics/freeze_heartbeat.h"
#include "diagnostics/starvation_ring.h"
#include "sound_input/psx_keybinds.h"
#include "sound_input/host_keymap.h"
#include "sound_input/host_players.h"
#include "state/host_osd.h"
#include "state/psx_netplay.h"
#include "state/savestate.h"

extern "C" {
int savestate_menu_open = 0;
int savestate_menu_slot = 0;
// Zero means that no key is being waited for. Both key handlers test for it before they compare,
// and opening from the controller stores it.
int savestate_menu_open_key = 0;
int savestate_menu_ignore_toggle_release = 0;
}

namespace vx {

namespace {

constexpr int k_slots = int(SAVESTATE_SLOTS);
constexpr uint32_t k_repeat_ms = 160;
// Strict limit on an axis that runs from -32768 to 32767: a tilt of 16000 does nothing, 16001
// counts as held.
constexpr int16_t k_stick_threshold = 16000;
constexpr uint32_t k_pass_delay_ms = 8;
constexpr int k_menu_hotkey = 6;    // the "SaveStateMenu" action of the host hotkeys
constexpr int k_rewind_hotkey = 5;  // "Rewind"
// Pad bits (active low) the rewind browser reads.
constexpr uint32_t k_pad_left = 1u << 7, k_pad_right = 1u << 5, k_pad_cross = 1u << 14;
// Together 0x2005. The bits are active low, so one pressed button makes the masked word differ
// from the whole mask.
constexpr uint32_t k_pad_cancel = (1u << 0) | (1u << 2) | (1u << 13);  // Select, L2, circle

SavestateMenuHooks s_hooks{};

// savestate_menu_poll_nav statics.
bool s_prev_toggle = false, s_prev_cancel = false, s_prev_save = false, s_prev_load = false;
// 1 for next, -1 for previous, 0 for none. Letting go resets it to 0, so a fresh push steps at
// once even within the repeat time.
int s_held_dir = 0;
uint32_t s_last_step_ms = 0;

// The remainder of a negative number is negative in C++, hence the second round: -1 gives -1, then
// 11, and stays 11; 12 gives 0.
int wrap(int slot) { return ((slot % k_slots) + k_slots) % k_slots; }

// Passes on the two variables as they stand, so callers change them first.
void show() { psx_savestate_menu_set_state(savestate_menu_open, savestate_menu_slot); }

void select(int slot) {
    savestate_menu_slot = wrap(slot);
    show();
}

// Leaves the slot alone, so the next opening starts on it. An accepted controller save passes
// false and closes without the message.
void close_menu(bool say) {
    savestate_menu_open = 0;
    psx_savestate_menu_set_state(0, savestate_menu_slot);
    if (say) host_osd_push("Save states closed", 800);
}

void open_menu() {
    savestate_menu_open = 1;
    // Set for key openings too; there the first controller pass that finds the binding up clears
    // it.
    savestate_menu_ignore_toggle_release = 1;
    show();
}

// A submit may close the menu (an accepted load or save); follow the image's open state.
void submit(int save) {
    savestate_menu_submit(save);
    savestate_menu_open = psx_savestate_menu_needs_present();
}

// One pass's SDL events of either loop; the key events go to `on_key`.
template <class OnKey> void drain_events(OnKey on_key) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT:
            if (s_hooks.quit) s_hooks.quit();
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
        case SDL_CONTROLLERDEVICEADDED: players_handle_controller_event(e); break;
        case SDL_KEYUP:
        case SDL_KEYDOWN: on_key(e.key); break;
        default: break;
        }
    }
}

// The end of a pass of either loop: present, tell the watchdog, wait a little.
void end_pass() {
    if (s_hooks.present) s_hooks.present();
    starvation_watchdog_heartbeat();
    SDL_Delay(k_pass_delay_ms);
}

bool menu_hotkey(const SDL_KeyboardEvent& e) {
    return host_keymap_match_event(k_menu_hotkey, e.keysym.sym, e.keysym.scancode, e.keysym.mod) != 0;
}

}  // namespace

void savestate_menu_set_hooks(const SavestateMenuHooks& hooks) { s_hooks = hooks; }

void savestate_menu_toggle_from_key(int keycode) {
    if (savestate_menu_open) return close_menu(true);
    savestate_menu_open_key = keycode;
    open_menu();
}

void savestate_menu_toggle_from_pad() {
    if (savestate_menu_open) return close_menu(true);
    savestate_menu_open_key = 0;
    open_menu();
}

// Until this clears the opening key, its presses are dropped by the key-down handler, so the same
// key can close the menu only after it has been let go.
void savestate_menu_handle_key_up(const SDL_KeyboardEvent& key) {
    if (savestate_menu_open_key && key.keysym.sym == savestate_menu_open_key) savestate_menu_open_key = 0;
}

// The first match wins. The slot keys are tested before the hotkey, so a hotkey bound to one of
// them would select a slot instead of closing.
void savestate_menu_handle_key_down(const SDL_KeyboardEvent& key) {
    const SDL_Keycode k = key.keysym.sym;
    if (key.repeat || (savestate_menu_open_key && k == savestate_menu_open_key)) return;
    // The key codes of 1 to 9 are consecutive and slots count from 0, so key 5 selects slot 4. The
    // keys 0, minus and equals carry the row on to slots 9, 10 and 11.
    if (k >= SDLK_1 && k <= SDLK_9) return select(int(k - SDLK_1));
    if (k == SDLK_0) return select(9);
    if (k == SDLK_MINUS) return select(10);
    if (k == SDLK_EQUALS) return select(11);
    if (menu_hotkey(key) || k == SDLK_ESCAPE || k == SDLK_BACKSPACE) return close_menu(true);
    if (k == SDLK_LEFT || k == SDLK_UP) return select(savestate_menu_slot - 1);
    if (k == SDLK_RIGHT || k == SDLK_DOWN) return select(savestate_menu_slot + 1);
    if (k == SDLK_s) return submit(1);
    if (k == SDLK_l) return submit(0);
    if (k == SDLK_RETURN || k == SDLK_SPACE) return submit((key.keysym.mod & KMOD_SHIFT) ? 1 : 0);
}

// Reports what is held now, not what was just pressed; savestate_menu_poll_nav compares it with
// the previous pass. Of the stick only the horizontal axis is read.
SavestateMenuPad savestate_menu_read_pad(SDL_GameController* c) {
    SavestateMenuPad p{};
    if (!c) return p;
    auto button = [c](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(c, b) != 0; };
    const int16_t x = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    p.prev = button(SDL_CONTROLLER_BUTTON_DPAD_LEFT) || button(SDL_CONTROLLER_BUTTON_DPAD_UP) || x < -k_stick_threshold;
    p.next = button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || button(SDL_CONTROLLER_BUTTON_DPAD_DOWN) || x > k_stick_threshold;
    p.load = button(SDL_CONTROLLER_BUTTON_A);
    p.save = button(SDL_CONTROLLER_BUTTON_X);
    p.cancel = button(SDL_CONTROLLER_BUTTON_B);
    return p;
}

void savestate_menu_poll_nav(const SavestateMenuPad& pad, bool toggle_down, uint32_t now_ms) {
    bool cancel_edge = pad.cancel && !s_prev_cancel;
    // While the flag is set, a held binding makes no edge, so the press that opened the menu
    // cannot close it. The pass that sees it released clears the flag, and the next press closes.
    if (savestate_menu_ignore_toggle_release) {
        if (!toggle_down) savestate_menu_ignore_toggle_release = 0;
    } else if (toggle_down && !s_prev_toggle) {
        cancel_edge = true;
    }
    if (pad.load && !s_prev_load) submit(0);
    // A refused request returns zero and leaves the menu open.
    if (pad.save && !s_prev_save && savestate_request_save(savestate_menu_slot) && savestate_menu_open)
        close_menu(false);
    // A load or save above may already have closed the menu; without the test it would be closed
    // again and the message shown.
    if (cancel_edge && savestate_menu_open) close_menu(true);
    // Stored before the early return, so the button that closed the menu is remembered as held.
    // These values outlive the menu: the first pass after the next opening compares against them.
    s_prev_toggle = toggle_down, s_prev_cancel = pad.cancel, s_prev_save = pad.save, s_prev_load = pad.load;
    if (!savestate_menu_open) return;
    // Next wins when both directions are held.
    const int d = pad.next ? 1 : pad.prev ? -1 : 0;
    if (d == 0) {
        s_held_dir = 0;
    } else if (d != s_held_dir || now_ms - s_last_step_ms >= k_repeat_ms) {
        select(savestate_menu_slot + d);
        s_held_dir = d;
        s_last_step_ms = now_ms;
    }
}

void savestate_menu_loop() {
    freeze_heartbeat_pause_begin();  // the guest stands still on purpose
    while (savestate_menu_open) {
        const uint32_t now = SDL_GetTicks();
        drain_events([](const SDL_KeyboardEvent& k) {
            // One drain can deliver several events. Once a key has closed the menu, the rest are
            // taken off the queue but must not select, load or save.
            if (!savestate_menu_open) return;
            if (k.type == SDL_KEYUP) savestate_menu_handle_key_up(k);
            else savestate_menu_handle_key_down(k);
        });
        // The key events may have closed the menu; polling then could still submit a load from a
        // held button.
        if (savestate_menu_open) {
            const SavestateMenuPad pad = savestate_menu_read_pad(g_players[0].controller);
            savestate_menu_poll_nav(pad, s_hooks.toggle_binding_down && s_hooks.toggle_binding_down(), now);
        }
        // Runs on the closing pass too, so a frame is presented after the image was told that the
        // menu is closed.
        end_pass();
    }
    freeze_heartbeat_pause_end();
    psx_frontend_arm_input_guard();
}

// Merges three sources, each of which may be absent: null keys, a null controller, or a pad word
// of 0xFFFF, which means nothing pressed. The flags are levels, not edges.
RewindNav rewind_nav_held(const uint8_t* keys, uint32_t pad_word, SDL_GameController* c) {
    auto key = [keys](SDL_Scancode sc) { return keys && keys[sc] != 0; };
    RewindNav n{};
    // A cleared bit means pressed: the word 0xFF7F has bit 7 clear and gives left.
    n.left = key(SDL_SCANCODE_LEFT) || !(pad_word & k_pad_left);
    n.right = key(SDL_SCANCODE_RIGHT) || !(pad_word & k_pad_right);
    n.confirm = key(SDL_SCANCODE_RETURN) || key(SDL_SCANCODE_SPACE) || key(SDL_SCANCODE_Z) || key(SDL_SCANCODE_A) ||
                !(pad_word & k_pad_cross);
    n.cancel = key(SDL_SCANCODE_ESCAPE) || key(SDL_SCANCODE_BACKSPACE) || key(SDL_SCANCODE_X) ||
               key(SDL_SCANCODE_B) || (pad_word & k_pad_cancel) != k_pad_cancel;
    // Read directly as well as through the pad word, so these buttons count whatever the player's
    // mapping made of them.
    if (c) {
        auto button = [c](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(c, b) != 0; };
        const int16_t x = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
        n.left = n.left || button(SDL_CONTROLLER_BUTTON_DPAD_LEFT) || x < -k_stick_threshold;
        n.right = n.right || button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || x > k_stick_threshold;
        n.confirm = n.confirm || button(SDL_CONTROLLER_BUTTON_A);
        n.cancel = n.cancel || button(SDL_CONTROLLER_BUTTON_B) || button(SDL_CONTROLLER_BUTTON_BACK) ||
                   button(SDL_CONTROLLER_BUTTON_RIGHTSTICK);
    }
    return n;
}

void rewind_loop() {
    freeze_heartbeat_pause_begin();
    // The loop keeps no open flag of its own; the hotkey or the held flags passed below end it
    // through the rewind module.
    while (psx_rewind_is_open()) {
        drain_events([](const SDL_KeyboardEvent& k) {
            if (k.type == SDL_KEYDOWN && !k.repeat &&
                host_keymap_match_event(k_rewind_hotkey, k.keysym.sym, k.keysym.scancode, k.keysym.mod))
                psx_rewind_toggle();
        });
        // SDL updates this array while it pumps events, so the drain above has to come first for
        // the state to be current.
        const uint8_t* keys = SDL_GetKeyboardState(nullptr);
        const PlayerInput& p1 = g_players[0];
        const uint32_t word = p1.kind == k_player_keyboard ? uint32_t(psx_keybinds_pad_word(keys, 1)) & 0xFFFFu
                              : p1.controller
                                  ? controller_pad_buttons(controller_map_for(p1), p1.controller, p1.mode == 1, 0) & 0xFFFFu
                                  : 0xFFFFu;
        const RewindNav n = rewind_nav_held(keys, word, p1.controller);
        psx_rewind_nav_held(n.left, n.right, n.confirm, n.cancel);
        end_pass();
    }
    freeze_heartbeat_pause_end();
    psx_frontend_arm_input_guard();
}

}  // namespace vx
