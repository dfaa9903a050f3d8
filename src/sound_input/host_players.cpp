// Host players and pad sampling. Each frame a player's device is read through the controller map
// (input_config) and ANDed with the player's keyboard binds (psx_keybinds), a mod policy may pick
// analog or digital, and the result goes to the pad of SIO0. The D-pad follows the left stick
// only in digital mode; in analog mode the stick travels as stick bytes instead.
//
// Controllers are opened lazily: by the device refresh for the players, and by sampling itself
// for developer input, the policy query and the savestate guard, which look at every connected
// controller (those handles stay open; SDL hands back the same one next time).
#include "sound_input/host_players.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/runtime_paths.h"
#include "core/host_state.h"
#include "core/machine_hooks.h"
#include "core/psx_switch.h"
#include "sound_input/psx_keybinds.h"
#include "sound_input/psx_stick.h"
#include "sound_input/sio.h"
#include "sound_input/start_diag.h"

using VantrelixV4::kPadModeAnalog;
using VantrelixV4::kPadModeDigital;

// A null controller goes with instance_id -1; close_player restores that pair.
PlayerInput g_players[k_host_players] = {
    {k_player_none, "", kPadModeAnalog, 0, nullptr, -1, {}},
    {k_player_none, "", kPadModeAnalog, 0, nullptr, -1, {}},
};
// Indexed like g_players. A null callback means no policy, and the other two values are then not
// used.
ModControllerPolicy g_mod_controller_policy[k_host_players] = {{nullptr, 1, 0}, {nullptr, 1, 0}};

extern "C" {
int g_offline_pad_count = 2;
int controller_anti_deadzone = 0;
// Both deadlines are SDL_GetTicks milliseconds; a maximum of 0 means that the guard is not armed.
uint32_t g_savestate_input_guard_min_until = 0;
uint32_t g_savestate_input_guard_max_until = 0;

void psx_frontend_arm_input_guard(void) {
    const uint32_t now = SDL_GetTicks();
    // Armed at 10000, the guard holds back all sampled input until 10090, then goes on while a
    // watched key or button is down, but ends at 10700 at the latest.
    g_savestate_input_guard_min_until = now + 90;
    g_savestate_input_guard_max_until = now + 700;
}
}

namespace {

constexpr uint8_t k_stick_centre = 0x80;
// A pressed button is a 0 bit, so Start alone is 0xFFF7. This is why sources are merged with AND
// and why a source with nothing pressed is all ones.
constexpr uint16_t k_released = 0xFFFF;
constexpr uint16_t k_dpad_bits = 0x00F0;  // Up, Right, Down, Left
constexpr uint16_t k_bit_start = 0x0008;
constexpr uint16_t k_bit_up = 0x0010, k_bit_right = 0x0020, k_bit_down = 0x0040, k_bit_left = 0x0080;
constexpr int k_hotkey_axis_threshold = 16000;
constexpr int k_chord_base = 1000;
constexpr uint32_t k_chord_buttons = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;  // bits 0..20

bool is_controller_player(const PlayerInput& p) { return p.kind == k_player_controller; }
bool has_policy(int index) { return g_mod_controller_policy[index].callback != nullptr; }
// A player's deadzone of 0 or less means the shared controller_deadzone.
int threshold_of(const PlayerInput& p) { return p.deadzone > 0 ? p.deadzone : controller_deadzone; }
const uint8_t* keyboard_state() { return SDL_GetKeyboardState(nullptr); }

std::string guid_text(SDL_JoystickGUID guid) {
    char text[k_guid_text_size] = {};
    SDL_JoystickGetGUIDString(guid, text, sizeof text);
    return text;
}

// Calls fn(controller, device index) for every connected game controller, opening those that are
// not open yet; a controller that cannot be opened is passed over.
template <class Fn>
void for_each_connected_controller(Fn fn) {
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        if (!SDL_IsGameController(i)) continue;
        // Looking up the open handle first matters because this runs during sampling: SDL counts
        // opens, so calling SDL_GameControllerOpen again on an open controller would raise its
        // count each time.
        SDL_GameController* c = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
        if (!c) c = SDL_GameControllerOpen(i);
        if (c) fn(c, i);
    }
}

// In analog mode stick axes must not press buttons because they travel as stick bytes, so
// triggers_only keeps just the two trigger axes as button sources.
enum class Axes { triggers_only, all };

bool source_pressed(SDL_GameController* c, const InputSource& s, Axes axes, int threshold) {
    if (s.kind == InputSource::button) return SDL_GameControllerGetButton(c, SDL_GameControllerButton(s.index));
    if (axes == Axes::triggers_only && s.index != k_axis_trigger_left && s.index != k_axis_trigger_right) return false;
    const int v = SDL_GameControllerGetAxis(c, SDL_GameControllerAxis(s.index));
    // The comparison is strict: with a threshold of 8000, an axis value of 8000 is not pressed and
    // 8001 is.
    return s.kind == InputSource::axis_positive ? v > threshold : v < -threshold;
}

bool entry_pressed(SDL_GameController* c, const PsxButtonMap& e, Axes axes, int threshold) {
    for (const InputSource& s : e.sources)
        if (source_pressed(c, s, axes, threshold)) return true;
    return false;
}

bool left_stick_beyond(SDL_GameController* c, int threshold) {
    // The values are doubles because two full deflections overflow an int: 32768 squared twice is
    // 2147483648. The distance is radial, so x = y = 6000 gives about 8485 and passes a threshold
    // of 8000 that neither axis reaches.
    const double x = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    const double y = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
    return std::sqrt(x * x + y * y) > threshold;
}

// One stick of a controller: analog while its four map entries keep exactly their default axes,
// else the mapped directions as extremes (later entries win).
void stick_for(const ControllerMap& map, SDL_GameController* c, int first_entry, int axis_x, int threshold,
               uint8_t* out_xy) {
    // Relies on the map keeping a stick's entries in the order up, down, left, right, and on SDL
    // numbering a stick's Y axis right after its X axis.
    const int up = first_entry, down = first_entry + 1, left = first_entry + 2, right = first_entry + 3;
    const int axis_y = axis_x + 1;
    auto only = [&](int entry, InputSource want) {
        const auto& s = map[entry].sources;
        // A second source on an entry is enough to fail this, so adding one button to one
        // direction moves the whole stick to the mapped branch below.
        return s.size() == 1 && s[0] == want;
    };
    if (only(up, {InputSource::axis_negative, axis_y}) && only(down, {InputSource::axis_positive, axis_y}) &&
        only(left, {InputSource::axis_negative, axis_x}) && only(right, {InputSource::axis_positive, axis_x})) {
        psx_stick_to_dualshock(SDL_GameControllerGetAxis(c, SDL_GameControllerAxis(axis_x)),
                               SDL_GameControllerGetAxis(c, SDL_GameControllerAxis(axis_y)), threshold,
                               controller_anti_deadzone, &out_xy[0], &out_xy[1]);
        return;
    }
    out_xy[0] = out_xy[1] = k_stick_centre;
    // Axes::all is needed although this serves analog mode, since a direction may be mapped to a
    // stick axis, which triggers_only would ignore. With opposite directions held, right beats
    // left and down beats up.
    if (entry_pressed(c, map[left], Axes::all, threshold)) out_xy[0] = 0x00;
    if (entry_pressed(c, map[right], Axes::all, threshold)) out_xy[0] = 0xFF;
    if (entry_pressed(c, map[up], Axes::all, threshold)) out_xy[1] = 0x00;
    if (entry_pressed(c, map[down], Axes::all, threshold)) out_xy[1] = 0xFF;
}

const ControllerMap& map_for_guid(const std::string& guid) {
    const auto it = controller_maps_by_guid.find(guid);
    // Both results refer to global maps, so the reference stays good after the caller's temporary
    // GUID string is gone.
    return it == controller_maps_by_guid.end() ? controller_map : it->second;
}

const ControllerMap& map_for_device(int device_index) {
    return map_for_guid(guid_text(SDL_JoystickGetDeviceGUID(device_index)));
}

uint32_t ask_policy(int index, int number, int current_mode, bool stick_active, bool dpad_active, uint16_t buttons,
                    const uint8_t sticks[4]) {
    PadPolicyQuery q{};
    q.size = sizeof q;
    q.player_number = uint32_t(number);
    q.player_index = uint32_t(index);
    q.current_mode = q.current_mode_again = uint32_t(current_mode);
    q.stick_active = stick_active;
    q.dpad_active = dpad_active;
    q.buttons = buttons;
    for (int i = 0; i < 4; ++i) q.sticks[i] = sticks[i];
    // Called without a null test, so callers check has_policy first. Only the analog and digital
    // mode values are accepted back; for others the current mode stands.
    const uint32_t mode = g_mod_controller_policy[index].callback(&q);
    if (mode == uint32_t(kPadModeAnalog) || mode == uint32_t(kPadModeDigital)) return mode;
    std::fprintf(stderr, "vantrelix: mod controller policy returned invalid mode %u (player %u)\n", mode,
                 unsigned(number));
    return uint32_t(current_mode);
}

// Opens a controller for a controller player that has none; see refresh_player_devices.
void open_player_controller(PlayerInput& p, const PlayerInput& other) {
    const int n = SDL_NumJoysticks();
    int chosen = -1;
    for (int i = 0; i < n; ++i) {
        if (!SDL_IsGameController(i)) continue;
        // Compares instance ids because two controllers of the same model can share a GUID.
        if (other.controller && SDL_JoystickGetDeviceInstanceID(i) == other.instance_id) continue;
        if (p.guid[0] && guid_text(SDL_JoystickGetDeviceGUID(i)) == p.guid) {
            chosen = i;
            break;
        }
        // Remembers the first free controller as a fallback while the search for the wanted GUID
        // goes on. With devices 0 and 1 free and the GUID on 1, chosen goes 0, then 1; without a
        // match it stays 0.
        if (chosen < 0) chosen = i;
    }
    // With nothing free the player simply stays without a controller, and the next refresh tries
    // again.
    if (chosen < 0) return;
    SDL_GameController* c = SDL_GameControllerOpen(chosen);
    if (!c) return;
    p.controller = c;
    SDL_Joystick* j = SDL_GameControllerGetJoystick(c);
    p.instance_id = j ? int(SDL_JoystickInstanceID(j)) : -1;
    // Stores the GUID of the device really opened, which may not be the one asked for.
    // controller_map_for picks the map by it, and a later reopening prefers the same model.
    std::snprintf(p.guid, sizeof p.guid, "%s", guid_text(SDL_JoystickGetDeviceGUID(chosen)).c_str());
    const char* name = SDL_GameControllerName(c);
    std::printf("vantrelix runtime: opened controller for slot: %s\n", name ? name : "(unnamed)");
    p.rumble.valid = 0;
    p.rumble.reject_reported = 0;
}

void configure_pad(int index) {
    const PlayerInput& p = g_players[index];
    // A keyboard player is digital whatever p.mode says. A policy overrides both this mode and the
    // config-capable setting derived from it.
    const int configured = p.kind == k_player_keyboard ? kPadModeDigital : p.mode;
    const ModControllerPolicy& policy = g_mod_controller_policy[index];
    const int mode = has_policy(index) ? int(policy.initial_mode) : configured;
    // Depends on the configured kind and not on an open handle, so a controller player's pad stays
    // connected while the controller is unplugged.
    sio_set_pad_connected(index, p.kind != k_player_none);
    sio_set_pad_analog(index, mode == kPadModeAnalog, k_stick_centre, k_stick_centre, k_stick_centre, k_stick_centre);
    sio_set_pad_config_capable(index, has_policy(index) ? policy.config_capable : configured != kPadModeDigital);
}

// The savestate input guard: true while this frame's input is to be held back.
bool input_guard_holds(const uint8_t* keys) {
    if (!g_savestate_input_guard_max_until) return false;
    const uint32_t now = SDL_GetTicks();
    auto clear = [] { g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0; };
    if (now >= g_savestate_input_guard_max_until) {
        clear();
        return false;
    }
    if (now < g_savestate_input_guard_min_until) return true;
    // Between the deadlines: wait for the key or button that closed the menu to be let go.
    bool held = false;
    for (SDL_Scancode sc : {SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_SPACE, SDL_SCANCODE_L})
        held |= keys[sc] != 0;
    // Looks at player 1's binds alone, whichever player is being sampled.
    held |= psx_keybinds_any_held(keys, 1) != 0;
    for_each_connected_controller([&](SDL_GameController* c, int) {
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
            held |= SDL_GameControllerGetButton(c, SDL_GameControllerButton(b)) != 0;
    });
    // Once nothing is held the guard disarms, and this same call already lets the input through.
    // The state is shared, so the next player sampled in that frame finds the guard unarmed.
    if (!held) clear();
    return held;
}

uint16_t keyboard_word(const uint8_t* keys, int number) { return uint16_t(psx_keybinds_pad_word(keys, number)); }

bool start_pressed(uint32_t word) { return (word & k_bit_start) == 0; }

// Hands one player's sample to its pad and to the self-check and start diagnostics.
void deliver(int index, uint16_t word, const uint8_t sticks[4], bool analog, uint32_t consumer_frame) {
    sio_set_pad_state_slot(index, word);
    sio_set_pad_sticks(index, sticks[0], sticks[1], sticks[2], sticks[3]);
    sio_request_pad_type(index, analog);
    g_psx_selfcheck->note_pad(index, word, sticks[0], sticks[1], sticks[2], sticks[3], analog);
    if (psx_start_consumer_enabled()) psx_start_consumer_note(index, consumer_frame, word);
    // Reads the buttons back from SIO as one of the logged values, so it has to come after the
    // store at the top.
    if (index == 0 && psx_start_bisect_enabled())
        psx_start_bisect_log("offline", uint32_t(host_frame_count()), netplay_sdl_start_held(0), start_pressed(word), -1,
                             start_pressed(uint32_t(sio_get_pad_buttons_slot(0))), 0, 0, 0);
}

void sample_player(int index, const uint8_t* keys, bool dev_input, uint32_t consumer_frame) {
    PlayerInput& p = g_players[index];
    const int number = index + 1;
    const bool policy = has_policy(index);

    // 1. Pre-sample for the policy.
    uint8_t sticks[4] = {k_stick_centre, k_stick_centre, k_stick_centre, k_stick_centre};
    int current = p.mode;
    uint16_t pre_word = k_released;
    if (p.kind == k_player_keyboard) {
        current = kPadModeDigital;
        // Without a policy a keyboard player ends up digital with centred sticks, so reading them
        // here matters to a policy alone.
        if (policy) psx_keybinds_sticks(keys, number, sticks);
        pre_word = keyboard_word(keys, number);
    } else if (is_controller_player(p)) {
        // A policy may turn a digital player analog, so with one set the sticks are read in either
        // mode; step 5 does not read the player's own controller again.
        if ((current == kPadModeAnalog || policy) && p.controller) pad_sticks_for(p, sticks);
        // Passing analog as true keeps the stick from showing up as D-pad bits, so the policy can
        // tell the two apart. Without an open controller the word is all ones.
        pre_word = uint16_t(controller_pad_buttons(controller_map_for(p), p.controller, true, p.deadzone));
    }

    // 2. The mode.
    const PadSources sources = {p.kind != k_player_none, 1, dev_input};
    const int mode = controller_policy_resolve_mode(index, number, current, sources, p, pre_word, sticks);
    const bool analog = mode == kPadModeAnalog;

    // 3. The input guard after savestate actions.
    if (input_guard_holds(keys)) {
        // The mode was settled before this point, so the pad type is still requested while buttons
        // and sticks are withheld.
        const uint8_t centred[4] = {k_stick_centre, k_stick_centre, k_stick_centre, k_stick_centre};
        deliver(index, k_released, centred, analog, consumer_frame);
        return;
    }

    // 4. Keyboard binds ANDed with the device.
    uint32_t word = keyboard_word(keys, number);
    if (is_controller_player(p))
        word &= controller_pad_buttons(controller_map_for(p), p.controller, analog, p.deadzone);

    // 5. Developer input adds every connected controller; then the sticks.
    if (analog) psx_keybinds_sticks(keys, number, sticks);
    if (dev_input) {
        for_each_connected_controller([&](SDL_GameController* c, int device) {
            word &= controller_pad_buttons(map_for_device(device), c, analog, controller_deadzone);
            if (!analog) return;
            // The axis numbers double as offsets into sticks: 0 for the left pair and 2 for the
            // right pair. Here the axes are read directly, without the map's stick entries.
            for (int axis_x : {k_axis_left_x, k_axis_right_x}) {
                uint8_t xy[2];
                psx_stick_to_dualshock(SDL_GameControllerGetAxis(c, SDL_GameControllerAxis(axis_x)),
                                       SDL_GameControllerGetAxis(c, SDL_GameControllerAxis(axis_x + 1)),
                                       controller_deadzone, controller_anti_deadzone, &xy[0], &xy[1]);
                // A centred stick leaves the earlier value alone, so an idle controller does not
                // cancel a moving one; of several moving sticks the last device wins.
                if (xy[0] != k_stick_centre || xy[1] != k_stick_centre) std::memcpy(&sticks[axis_x], xy, 2);
            }
        });
    }
    // The pre-sample may have filled the sticks for the policy, so a digital result has to centre
    // them again.
    if (!analog) std::fill(sticks, sticks + 4, k_stick_centre);

    // 6. The pad.
    deliver(index, uint16_t(word), sticks, analog, consumer_frame);
}

bool dev_input_switch() {
    const char* v = psx_switch_text("PSX_DEV_INPUT");  // its own rule: whole words, trimmed
    if (!v) return false;
    const std::string w = VantrelixV4::lower_ascii(trim_copy(v));
    return w == "1" || w == "true" || w == "yes" || w == "on";
}

}  // namespace

void player_input_configure(PlayerInput& player, const std::string& device_text, int mode, int deadzone) {
    // Changes settings without touching an open device. refresh_player_devices applies them, and
    // since it opens a controller just for a player that has none, switching between controllers
    // needs close_player first.
    const std::string text = trim_copy(device_text);
    const std::string word = VantrelixV4::lower_ascii(text);
    player.guid[0] = '\0';
    if (word.empty() || word == "none") {
        player.kind = k_player_none;
    } else if (word == "keyboard") {
        player.kind = k_player_keyboard;
    } else {
        player.kind = k_player_controller;
        // Other text is kept as the wanted GUID, in its original case, and later compared exactly.
        // If no device has it, open_player_controller takes the first free one.
        if (word != "auto" && word != "gamepad" && word != "controller")
            std::snprintf(player.guid, sizeof player.guid, "%s", text.c_str());
    }
    player.mode = mode;
    player.deadzone = deadzone;
}

void refresh_player_devices(void) {
    for (int i = 0; i < k_host_players; ++i) {
        PlayerInput& p = g_players[i];
        if (!is_controller_player(p)) close_player(p);
        else if (!p.controller) open_player_controller(p, g_players[1 - i]);
        // During netplay the pad setup is left as it is, though devices are still opened and
        // closed.
        if (!g_psx_netplay_on) configure_pad(i);
    }
}

int players_handle_controller_event(const SDL_Event& event) {
    if (event.type == SDL_CONTROLLERDEVICEADDED) {
        refresh_player_devices();
        return 1;
    }
    if (event.type != SDL_CONTROLLERDEVICEREMOVED) return 0;
    // For a removal SDL puts the instance id in which, whereas for an added device it is a device
    // index; that is why it can be compared with instance_id.
    const int gone = event.cdevice.which;
    bool ours = false;
    for (const PlayerInput& p : g_players) ours |= p.controller && p.instance_id == gone;
    if (ours) {
        // Both players are released and assigned afresh. With two controllers of one model, losing
        // player 0's moves the remaining one to player 0 and leaves player 1 without. The GUIDs
        // survive closing and guide the new choice.
        close_players();
        refresh_player_devices();
    }
    return 1;
}

void close_player(PlayerInput& player) {
    if (player.controller) {
        // The motors are stopped explicitly because SDL may keep the controller open after this
        // close when it was also opened elsewhere, for instance by for_each_connected_controller.
        if (player.rumble.small_motor || player.rumble.large_motor)
            SDL_GameControllerRumble(player.controller, 0, 0, 0);
        SDL_GameControllerClose(player.controller);
        player.controller = nullptr;
        player.instance_id = -1;
    }
    player.rumble = {};
}

void close_players(void) {
    for (PlayerInput& p : g_players) close_player(p);
}

void sample_pad_into_sio(void) {
    // At least one player is sampled, and never more than the arrays hold, whatever the global
    // count says.
    const int count = std::clamp(g_offline_pad_count, 1, int(k_host_players));
    const uint8_t* keys = keyboard_state();
    const bool dev_input = dev_any_input_enabled();
    const uint32_t consumer_frame = psx_start_consumer_offline_frame();
    for (int i = 0; i < count; ++i) {
        // Developer input belongs to player 0, who is then sampled even without a device of their
        // own.
        const bool dev = i == 0 && dev_input;
        if (g_players[i].kind == k_player_none && !dev) continue;  // keeps its last state
        sample_player(i, keys, dev, consumer_frame);
    }
}

void apply_input_override_to_sio(uint16_t buttons) {
    constexpr int index = 0;
    const PlayerInput& p = g_players[index];
    // A policy is asked with these centred sticks; the stick values made from the D-pad come after
    // its answer.
    uint8_t sticks[4] = {k_stick_centre, k_stick_centre, k_stick_centre, k_stick_centre};
    sio_set_pad_state_slot(index, buttons);
    int mode;
    if (p.kind == k_player_keyboard && !has_policy(index)) {
        mode = kPadModeDigital;
    } else {
        mode = p.kind == k_player_keyboard                          ? kPadModeDigital
               : p.kind == k_player_none && dev_any_input_enabled() ? kPadModeAnalog
                                                                    : p.mode;
        // Any of the four bits at 0 means a direction is pressed: 0xFFEF (Up) leaves 0x00E0, which
        // differs from 0x00F0.
        const bool dpad = (buttons & k_dpad_bits) != k_dpad_bits;
        if (has_policy(index)) mode = int(ask_policy(index, index + 1, mode, false, dpad, buttons, sticks));
    }
    const bool analog = mode == kPadModeAnalog;
    if (analog) {
        // In analog mode the D-pad also moves the left stick: 0xFFDF (Right) gives X = 0xFF while
        // its bit stays pressed in the button word. Right beats left and down beats up; the right
        // stick stays centred.
        sticks[0] = !(buttons & k_bit_right) ? 0xFF : !(buttons & k_bit_left) ? 0x00 : k_stick_centre;
        sticks[1] = !(buttons & k_bit_down) ? 0xFF : !(buttons & k_bit_up) ? 0x00 : k_stick_centre;
    }
    sio_set_pad_sticks(index, sticks[0], sticks[1], sticks[2], sticks[3]);
    sio_request_pad_type(index, analog);
    g_psx_selfcheck->note_pad(index, buttons, sticks[0], sticks[1], sticks[2], sticks[3], analog);
}

const ControllerMap& controller_map_for(const PlayerInput& player) { return map_for_guid(player.guid); }

uint32_t controller_pad_buttons(const ControllerMap& map, SDL_GameController* controller, bool analog, int threshold) {
    // All ones changes nothing when ANDed, so callers need no test for a missing controller.
    if (!controller) return 0xFFFFFFFFu;
    const int t = threshold > 0 ? threshold : controller_deadzone;
    const Axes axes = analog ? Axes::triggers_only : Axes::all;
    uint32_t word = 0xFFFFFFFFu;
    for (const PsxButtonMap& e : map) {
        if (!entry_pressed(controller, e, axes, t)) continue;
        word &= ~uint32_t(e.bit);
        // digital_bit lets an entry press a second button in digital mode; in analog mode it is
        // left out, so the left stick does not act as the D-pad.
        if (!analog) word &= ~uint32_t(e.digital_bit);
    }
    return word;
}

void pad_sticks_for(const PlayerInput& player, uint8_t out[4]) {
    if (!player.controller) {
        std::fill(out, out + 4, k_stick_centre);
        return;
    }
    const ControllerMap& map = controller_map_for(player);
    const int t = threshold_of(player);
    // The output order is left X, left Y, right X, right Y.
    stick_for(map, player.controller, k_map_ls_up, k_axis_left_x, t, &out[0]);
    stick_for(map, player.controller, k_map_rs_up, k_axis_right_x, t, &out[2]);
}

int controller_policy_resolve_mode(int player_index, int player_number, int current_mode, const PadSources& sources,
                                   const PlayerInput& player, uint16_t buttons, const uint8_t sticks[4]) {
    // Without a policy the mode passes through unchanged and no device is read here.
    if (player_index < 0 || player_index >= k_host_players || !has_policy(player_index)) return current_mode;
    const bool own = sources.own_device && is_controller_player(player) && player.controller;
    bool stick = own && left_stick_beyond(player.controller, threshold_of(player));
    // Read as analog so that a tilted stick is not counted as the D-pad; it is reported separately
    // through stick.
    bool dpad = own && (controller_pad_buttons(controller_map_for(player), player.controller, true, player.deadzone) &
                        k_dpad_bits) != k_dpad_bits;
    if (sources.all_controllers) {
        bool any_dpad = false;
        for_each_connected_controller([&](SDL_GameController* c, int device) {
            stick |= left_stick_beyond(c, controller_deadzone);
            any_dpad |= (controller_pad_buttons(map_for_device(device), c, true, controller_deadzone) & k_dpad_bits) !=
                        k_dpad_bits;
        });
        dpad |= any_dpad;
    }
    // The keyboard is asked just when no controller has already shown a D-pad press.
    if (!dpad && sources.keyboard) dpad = psx_keybinds_dpad_active(keyboard_state(), player_number) != 0;
    return int(ask_policy(player_index, player_number, current_mode, stick, dpad, buttons, sticks));
}

bool dev_any_input_enabled(void) {
    // The environment switch is read once, on the first call; later changes to it have no effect.
    static const bool on = dev_input_switch();
    return on;
}

extern "C" {

int hotkey_pad_binding_down(int code) {
    SDL_GameController* c = g_players[0].controller;
    if (!c || code <= 0) return 0;
    auto down = [c](int button) { return SDL_GameControllerGetButton(c, SDL_GameControllerButton(button)) != 0; };
    // Codes above 1000 are a button mask plus 1000: Back (bit 4) with A (bit 0) is 0x11, so 1017.
    // All buttons in the mask must be down.
    if (code > k_chord_base) {
        const uint32_t chord = uint32_t(code - k_chord_base) & k_chord_buttons;
        // A mask with no existing button left is refused here, because the loop below would find
        // nothing missing and report it as held.
        if (!chord) return 0;
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
            if ((chord >> b) & 1 && !down(b)) return 0;
        return 1;
    }
    // Single buttons and axes count just while Back is held too; chords returned earlier and name
    // all their buttons themselves.
    if (!down(SDL_CONTROLLER_BUTTON_BACK)) return 0;
    // Button codes are one above SDL's number, since 0 means no binding: code 1 is button 0.
    if (code <= SDL_CONTROLLER_BUTTON_MAX) return down(code - 1);
    if (code >= 100 && code <= 111) {
        // Two codes per axis, even for negative and odd for positive: 100 is axis 0 negative, 101
        // is axis 0 positive, and 111 is axis 5 positive.
        const int v = SDL_GameControllerGetAxis(c, SDL_GameControllerAxis(code / 2 - 50));
        return code & 1 ? v > k_hotkey_axis_threshold : v < -k_hotkey_axis_threshold;
    }
    return 0;
}

int netplay_sdl_start_held(int pad) {
    if (pad < 0 || pad >= k_host_players) return 0;
    const PlayerInput& p = g_players[pad];
    if (is_controller_player(p) && p.controller)
        return SDL_GameControllerGetButton(p.controller, SDL_CONTROLLER_BUTTON_START) != 0;
    if (p.kind == k_player_keyboard) return start_pressed(uint32_t(psx_keybinds_pad_word(keyboard_state(), pad + 1)));
    return 0;
}

int psx_mod_set_controller_presentation_policy(uint32_t player, psx_pad_policy_fn callback, uint32_t initial_mode,
                                               int config_capable) {
    const bool mode_ok = initial_mode == uint32_t(kPadModeAnalog) || initial_mode == uint32_t(kPadModeDigital);
    // A null callback is rejected, so this call can replace a policy but not remove one.
    if (player > 1 || !callback || !mode_ok) {
        std::fprintf(stderr, "vantrelix: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     player, initial_mode);
        return 0;
    }
    // Sampling asks the new policy from the next frame on, but initial_mode and config_capable
    // reach the pad when configure_pad next runs, through refresh_player_devices.
    g_mod_controller_policy[player] = {callback, initial_mode, config_capable ? 1 : 0};
    return 1;
}
}
