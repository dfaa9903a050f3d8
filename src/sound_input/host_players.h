// The two host players: which device drives each emulated pad (nothing, the keyboard, or an SDL
// game controller), and the once-per-frame sampling that turns the device into the pad's button
// word, stick bytes and analog/digital request. A mod may register a controller policy that
// chooses the pad mode per frame. Everything runs on the main (emulation) thread.
//
// Entry points for the frontend, in the order it uses them: `player_input_configure` (from the
// settings), `load_input_config` (input_config.h), `refresh_player_devices` (start-up and after
// `players_handle_controller_event` saw a controller come or go), `sample_pad_into_sio` once per
// vblank, `close_players` at shutdown.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>
#include <string>

#include "config/config_parsers.h"  // pad modes
#include "sound_input/input_config.h"

enum : int { k_player_none = 0, k_player_keyboard = 1, k_player_controller = 2 };
enum : int { k_host_players = 2 };
inline constexpr int k_guid_text_size = 40;  // SDL's GUID text with its terminator

// What the frontend's rumble update last sent to a player's controller.
struct PlayerRumble {
    uint8_t small_motor;      // last small-motor value sent
    uint8_t large_motor;      // last large-motor value sent
    uint8_t valid;            // the two values above were sent to the open controller
    uint8_t reject_reported;  // a refused rumble was already reported for this controller
};

struct PlayerInput {
    int kind;                           // k_player_none, k_player_keyboard, k_player_controller
    char guid[k_guid_text_size];        // wanted controller (empty: any); then the one opened
    int mode;                           // configured pad mode: 1 analog, 2 digital
    int deadzone;                       // stick and trigger threshold; 0 or less: controller_deadzone
    SDL_GameController* controller;     // null when none is open
    int instance_id;                    // joystick instance id of the open controller, -1 none
    PlayerRumble rumble;
};

// The mode query handed to a mod's controller policy: 48 bytes, the layout is the plugin ABI.
struct PadPolicyQuery {
    uint32_t size;             // 48
    uint32_t player_number;    // 1 or 2
    uint32_t player_index;     // 0 or 1
    uint32_t current_mode;     // 1 analog, 2 digital
    uint32_t current_mode_again;
    uint32_t stick_active;     // 1: the left stick is pushed beyond the dead zone
    uint32_t dpad_active;      // 1: a D-pad direction is pressed
    uint32_t buttons;          // the button word sampled so far (active low)
    uint32_t sticks[4];        // left X, left Y, right X, right Y sampled so far
};
static_assert(sizeof(PadPolicyQuery) == 48);

// A policy answers 1 (analog) or 2 (digital).
typedef uint32_t (*psx_pad_policy_fn)(const PadPolicyQuery* query);

struct ModControllerPolicy {
    psx_pad_policy_fn callback;  // null: no policy
    uint32_t initial_mode;       // 1 or 2
    int config_capable;          // 0 or 1: the pad answers configuration commands
};

// Which inputs take part in a player's mode query.
struct PadSources {
    int own_device;       // the player's own device (its kind is not none)
    int keyboard;         // the player's keyboard binds (always 1)
    int all_controllers;  // every connected controller (developer input, player 1 only)
};

extern PlayerInput g_players[k_host_players];
extern ModControllerPolicy g_mod_controller_policy[k_host_players];
extern "C" {
extern int g_offline_pad_count;          // players sampled, clamped to 1..2 when used (2 at start)
extern int controller_anti_deadzone;     // stick anti-dead zone (0 at start)
// SDL tick deadlines of the input guard after savestate actions (0: no guard): before the first
// the pads read nothing; until the second they read nothing while a key or button is still held.
extern uint32_t g_savestate_input_guard_min_until;
extern uint32_t g_savestate_input_guard_max_until;
// Opens the guard window: now + 90 ms / now + 700 ms (after a load, or when a save-state menu
// action is taken).
void psx_frontend_arm_input_guard(void);
}

// Fills a player from its settings: `device_text` trimmed and compared in lower case, empty or
// "none" no device, "keyboard" the keyboard, "auto", "gamepad" or "controller" any game
// controller, any other text the controller with that GUID text (as written, at most 39
// characters). Closes nothing; call `refresh_player_devices` afterwards.
void player_input_configure(PlayerInput& player, const std::string& device_text, int mode, int deadzone);

// Opens each controller player's controller (the one with its GUID, else the first free one),
// closes the controller of a player that is not a controller player, and configures both pads'
// connection, mode and configuration capability. A controller that cannot be opened leaves the
// player without one (its pad still connected, nothing pressed).
void refresh_player_devices(void);
// A controller added: refresh. A removed controller that a player has open: close both players'
// controllers and refresh. Returns 1 for a controller device event, 0 for any other event.
int players_handle_controller_event(const SDL_Event& event);
// Stops a running rumble, closes the controller (handle null, instance -1) and clears the rumble
// bookkeeping.
void close_player(PlayerInput& player);
void close_players(void);

// Samples every player into its pad (word, sticks, mode request), once per frame.
void sample_pad_into_sio(void);
// Pad 1 gets `buttons`, with sticks and mode chosen for a forced word (diagnostic override).
void apply_input_override_to_sio(uint16_t buttons);

// The controller map for the player's GUID, else the default map.
const ControllerMap& controller_map_for(const PlayerInput& player);
// The active-low word `controller` presses through `map` (0xFFFFFFFF without controller). Axis
// sources count beyond `threshold` (0 or less: controller_deadzone); in analog mode only the
// triggers count, in digital mode the stick directions also press their D-pad bits.
uint32_t controller_pad_buttons(const ControllerMap& map, SDL_GameController* controller, bool analog, int threshold);
// The player's stick bytes: an analog stick while its four directions keep their default axes,
// else the mapped directions pushed to the extremes.
void pad_sticks_for(const PlayerInput& player, uint8_t out[4]);
// The mode the player's mod policy chooses (1 analog, 2 digital); `current_mode` without policy
// or when the policy answers something else (reported).
int controller_policy_resolve_mode(int player_index, int player_number, int current_mode, const PadSources& sources,
                                   const PlayerInput& player, uint16_t buttons, const uint8_t sticks[4]);
// Developer input (PSX_DEV_INPUT "1", "true", "yes" or "on"): every connected controller also
// drives player 1. Read once.
bool dev_any_input_enabled(void);

extern "C" {
// 1 while player 1's controller holds the binding `code`: 1..21 button code-1, 100..111 an axis
// direction (both with Back held), above 1000 a chord of the buttons in bits 0..20 of code-1000.
int hotkey_pad_binding_down(int code);
// 1 while the pad's Start is held on its host device (0 or 1), else 0.
int netplay_sdl_start_held(int pad);
// The mod interface of the policy table: refuses a player above 1, a null callback or a mode
// other than 1 or 2 with a line on standard error and 0; otherwise stores it and returns 1.
int psx_mod_set_controller_presentation_policy(uint32_t player, psx_pad_policy_fn callback, uint32_t initial_mode,
                                               int config_capable);
}
