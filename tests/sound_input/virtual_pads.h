// Host input under test: SDL with its dummy video driver, game controllers made with SDL's
// virtual joysticks (each with its own vendor id, so its own GUID), and the keyboard state array
// written directly, as SDL's own event handling would. The host players start each test without
// devices, policies or guard, on the default maps and binds.
#pragma once
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sound_input/host_players.h"
#include "sound_input/psx_keybinds.h"

namespace vxtest {

// SDL video (dummy driver) and game controllers; false when SDL could not start.
inline bool start_sdl_input() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    return SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) == 0;
}

// One virtual game controller with every button and axis; detached when it goes out of scope.
// SDL names a controller after the first mapping made for its vendor and product, so pads whose
// names are checked need vendor ids of their own.
class VirtualPad {
public:
    VirtualPad(uint16_t vendor, const char* name) {
        SDL_VirtualJoystickDesc d;
        SDL_zero(d);
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.vendor_id = vendor;
        d.product_id = 0x0001;
        d.name = name;
        d.userdata = this;
        d.Rumble = [](void* self, Uint16 low, Uint16 high) {
            static_cast<VirtualPad*>(self)->rumbles.emplace_back(low, high);
            return 0;
        };
        const int index = SDL_JoystickAttachVirtualEx(&d);
        joystick_ = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
        instance_ = joystick_ ? SDL_JoystickInstanceID(joystick_) : -1;
    }
    ~VirtualPad() { detach(); }
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    bool ok() const { return joystick_ != nullptr; }
    SDL_JoystickID instance() const { return instance_; }
    int device_index() const {
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == instance_) return i;
        return -1;
    }
    std::string guid() const {
        char text[40] = {};
        SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick_), text, sizeof text);
        return text;
    }
    // The values reach the controllers at the next SDL_GameControllerUpdate.
    void button(SDL_GameControllerButton b, bool down) {
        SDL_JoystickSetVirtualButton(joystick_, b, down);
        update();
    }
    void axis(SDL_GameControllerAxis a, int value) {
        SDL_JoystickSetVirtualAxis(joystick_, a, Sint16(value));
        update();
    }
    // A trigger as the controller reads it, 0..32,767 (the raw axis spans the full range).
    void trigger(SDL_GameControllerAxis a, int value) { axis(a, value * 2 - 32767); }
    void release_all() {
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) SDL_JoystickSetVirtualButton(joystick_, b, 0);
        for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) SDL_JoystickSetVirtualAxis(joystick_, a, 0);
        trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);
        trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
    }
    void detach() {
        if (!joystick_) return;
        const int index = device_index();
        SDL_JoystickClose(joystick_);
        joystick_ = nullptr;
        if (index >= 0) SDL_JoystickDetachVirtual(index);
    }
    static void update() { SDL_GameControllerUpdate(); }

    std::vector<std::pair<uint16_t, uint16_t>> rumbles;  // every rumble request, (low, high)

private:
    SDL_Joystick* joystick_ = nullptr;
    SDL_JoystickID instance_ = -1;
};

// SDL's keyboard state array, written as SDL's event handling writes it.
inline uint8_t* keyboard() { return const_cast<uint8_t*>(SDL_GetKeyboardState(nullptr)); }
inline void release_keyboard() { std::memset(keyboard(), 0, SDL_NUM_SCANCODES); }

// Hands every queued SDL event to the players, as the frontend's tick does; returns how many
// were controller device events.
inline int pump_controller_events() {
    int n = 0;
    SDL_Event e;
    while (SDL_PollEvent(&e)) n += players_handle_controller_event(e);
    return n;
}

// Host players back to their start: no devices, no policies, no guard, default maps and binds.
inline void reset_host_input() {
    close_players();
    for (PlayerInput& p : g_players) {
        p = {};
        p.mode = 1;
        p.instance_id = -1;
    }
    for (ModControllerPolicy& m : g_mod_controller_policy) m = {nullptr, 1, 0};
    g_offline_pad_count = 2;
    controller_deadzone = 3277;
    controller_anti_deadzone = 0;
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    controller_map = default_controller_map();
    controller_maps_by_guid.clear();
    for (int p = 1; p <= PSX_KEYBINDS_PLAYERS; ++p) psx_keybinds_reset_player(p);
    release_keyboard();
}

}  // namespace vxtest
