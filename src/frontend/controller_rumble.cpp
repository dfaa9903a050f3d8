// Controller rumble (see controller_rumble.h). What was sent is kept in the player's record, which
// closing the controller clears, so a newly opened controller starts from "nothing sent".
#include "frontend/controller_rumble.h"

#include <SDL.h>

#include <cstdio>

#include "core/psx_switch.h"
#include "sound_input/host_players.h"
#include "sound_input/sio.h"

namespace {

// 255 x 257 is exactly 65535, so a full motor gives full strength and the product cannot overflow
// 16 bits; 128 gives 32896.
constexpr uint16_t kLargeScale = 257;  // 0..255 onto 0..65535
constexpr uint16_t kSmallOn = 0xFFFF;
// Has to outlast the gap between two ticks, or a steady rumble would break up before its renewal.
constexpr uint32_t kRenewMs = 100;

bool rumble_trace() {
    static const bool on = psx_switch_on("PSX_RUMBLE_TRACE", 0) != 0;
    return on;
}

}  // namespace

// Works only from its arguments. `changed` feeds the trace alone; `send` does not depend on it,
// because an unchanged running motor must still be renewed.
RumblePlan rumble_plan(const PlayerRumble& last, uint8_t small_motor, uint8_t large_motor, bool has_controller) {
    RumblePlan p{};
    const bool running = small_motor || large_motor;
    const bool was_running = last.small_motor || last.large_motor;
    p.changed = small_motor != last.small_motor || large_motor != last.large_motor || (has_controller && !last.valid && running);
    if (running) {
        p.send = has_controller;
        p.low = uint16_t(large_motor * kLargeScale);
        p.high = small_motor ? kSmallOn : 0;
        p.ms = kRenewMs;
    } else {
        // Strengths and duration stay 0 from the initialiser, which makes this the stop call. It
        // goes out once, since the caller then records both motors as 0.
        p.send = has_controller && was_running;
    }
    return p;
}

void update_controller_rumble() {
    for (int i = 0; i < k_host_players; ++i) {
        PlayerInput& player = g_players[i];
        uint8_t small_motor = 0, large_motor = 0;
        sio_get_pad_rumble(i, &small_motor, &large_motor);
        const RumblePlan plan = rumble_plan(player.rumble, small_motor, large_motor, player.controller != nullptr);
        if (plan.changed && rumble_trace())
            std::printf("vantrelix rumble: slot=%d small=%u large=%u\n", i + 1, unsigned(small_motor),
                        unsigned(large_motor));
        // A refusal silences only later reports; the call itself is still tried whenever one is
        // due.
        if (plan.send && SDL_GameControllerRumble(player.controller, plan.low, plan.high, plan.ms) != 0 &&
            !player.rumble.reject_reported) {
            std::fprintf(stderr, "vantrelix runtime: controller for slot %d rejected rumble: %s\n", i + 1,
                         SDL_GetError());
            player.rumble.reject_reported = 1;
        }
        // Recorded even without a controller. `valid` is then false, so a controller opened while
        // a motor runs counts as a change although the values are equal.
        player.rumble.small_motor = small_motor;
        player.rumble.large_motor = large_motor;
        player.rumble.valid = player.controller != nullptr;
    }
}
