// Controller rumble, once per tick: each pad's motor values as the game last set them go to the
// player's game controller. A running motor is renewed every tick with a 100 ms duration, so a
// rumble stops by itself when the game (or the tick) stops; a motor that just stopped is stopped
// at once. Main thread only.
#pragma once
#include <cstdint>

struct PlayerRumble;

// What one tick sends to a player's controller.
struct RumblePlan {
    bool changed;    // the values differ from those sent last, or a fresh controller gets a running motor
    bool send;       // a rumble call is due (only with a controller)
    uint16_t low;    // low-frequency strength: large motor x 257
    uint16_t high;   // high-frequency strength: 0xFFFF while the small motor runs
    uint32_t ms;     // 100 while a motor runs, 0 to stop
};
RumblePlan rumble_plan(const PlayerRumble& last, uint8_t small_motor, uint8_t large_motor, bool has_controller);

// The tick's step for players 1 and 2 (skipped in headless runs). A refused call is reported on
// standard error once per opened controller; PSX_RUMBLE_TRACE (read once) prints every change.
void update_controller_rumble();
