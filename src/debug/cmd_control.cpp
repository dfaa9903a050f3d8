// What a debug client may ask the running game to do: force the first pad's word (held, for a
// number of pad samples, or as a scripted route of steps) and its sticks, queue a savestate save
// or load, and set a turbo flag for the frontend's pacing. The server only keeps the override
// state; a pad-sampling caller consumes it one sample at a time through
// debug_server_get_input_override and debug_server_get_axis_override.
#include <cstring>

#include "debug/debug_inspect.h"
#include "debug/debug_reply.h"
#include "debug/debug_request.h"
#include "core/host_state.h"
#include "sound_input/sio.h"
#include "state/psx_netplay.h"
#include "state/savestate.h"

namespace {

// Keeps two sources of forced pad words, a single word and a route of steps, which the commands
// fill and the pad sampler drains one call at a time. A running route takes precedence, and
// starting one drops the single word and the forced sticks. Steps are appended only while no route
// runs, then started. The commands check their fields before changing state and answer with either
// an error or an ok reply.
constexpr uint8_t k_stick_centre = 128;
constexpr uint32_t k_route_capacity = 4096;

// Signed and wider than a pad word, so that every 16-bit button value stays distinct from "none".
int32_t s_input_override = -1;  // forced pad word, -1 for none
int32_t s_input_frames = 0;     // samples it still lasts; 0 or less: held until cleared
int s_axis_override = 0;
uint8_t s_axis_st[4] = {k_stick_centre, k_stick_centre, k_stick_centre, k_stick_centre};  // lx, ly, rx, ry

struct RouteStep {
    uint32_t frames;  // at least 1
    uint16_t buttons;
};
RouteStep s_input_route[k_route_capacity];
// Steps from 0 up to this count are valid. Stopping a route or clearing the input leaves them in
// place, so the same route can be started again.
uint32_t s_input_route_count = 0;
uint32_t s_input_route_index = 0;
// Samples left in the current step, including the next one to be taken.
uint32_t s_input_route_remaining = 0;
int s_input_route_active = 0;  // while active: index < count and remaining >= 1

// Kept at 0 or 1 by cmd_turbo.
int s_turbo_enabled = 0;

// Sticks of set_input and press: forced when any of the four fields is 0 or more; each value is
// 128 when negative or absent, at most 255.
void set_sticks(const char* line) {
    static const char* const k_keys[4] = {"lx", "ly", "rx", "ry"};
    int any = 0;
    for (int i = 0; i < 4; ++i) {
        const int v = json_get_int(line, k_keys[i], -1);
        any |= v >= 0;
        // A missing lx gives 128, and 300 is stored as 255.
        s_axis_st[i] = v < 0 ? k_stick_centre : v > 255 ? 255 : uint8_t(v);
    }
    // Also turns the stick override off when a command names no stick, so sticks forced by an
    // earlier command do not carry over.
    s_axis_override = any;
}

// Leaves the index alone, so the status still shows the step at which the route was halted.
void route_stop() {
    s_input_route_active = 0;
    s_input_route_remaining = 0;
}

}  // namespace

extern "C" {

// Each call uses up one sample, so it must be made once per pad sample and not just to look. For
// steps of 3 and 1 samples, calls one to three return the first word, call four returns the second
// and ends the route, and call five falls through to the single word.
int32_t debug_server_get_input_override(void) {
    if (s_input_route_active && s_input_route_index < s_input_route_count) {
        // Read before the countdown, which may already move the index to the next step.
        const int32_t result = s_input_route[s_input_route_index].buttons;
        if (s_input_route_remaining != 0 && --s_input_route_remaining == 0) {
            if (++s_input_route_index < s_input_route_count)
                s_input_route_remaining = s_input_route[s_input_route_index].frames;
            else
                s_input_route_active = 0;
        }
        return result;
    }
    // Copied first so that the last sample still returns the word that is cleared below. A press
    // of 2 samples is seen by exactly two calls. While a route runs this point is not reached, so
    // the countdown waits.
    const int32_t taken = s_input_override;
    if (taken >= 0 && s_input_frames > 0 && --s_input_frames == 0) s_input_override = -1;
    return taken;
}

// Packs lx into the lowest byte, then ly, rx and ry, so centred sticks read 0x80808080. Returns 0
// and leaves the output untouched when no sticks are forced.
int debug_server_get_axis_override(uint32_t* out) {
    if (!s_axis_override || !out) return 0;
    *out = uint32_t(s_axis_st[0]) | uint32_t(s_axis_st[1]) << 8 | uint32_t(s_axis_st[2]) << 16 |
           uint32_t(s_axis_st[3]) << 24;
    return 1;
}

int debug_server_turbo_enabled(void) { return s_turbo_enabled ? 1 : 0; }

}  // extern "C"

namespace vx::debug {

// ---- input override ----

void cmd_set_input(int id, const char* line) {
    uint32_t buttons = 0;
    if (!get_hex_field(line, "buttons", 31, &buttons)) return debug_server_send_error(id, "missing buttons");
    s_input_override = int32_t(buttons);  // not masked: a value with the top bit set means none
    // Zero means no countdown, so the word is held until another command replaces or clears it.
    s_input_frames = 0;
    set_sticks(line);
    send_ok(id);
}

void cmd_press(int id, const char* line) {
    const int buttons = json_get_int(line, "buttons", -1);
    if (buttons < 0) return debug_server_send_error(id, "missing buttons");
    s_input_override = buttons;
    // Lasts two samples unless told otherwise; a count of 0 or less holds the word as set_input
    // does.
    s_input_frames = json_get_int(line, "frames", 2);
    set_sticks(line);
    send_ok(id);
}

// Releases everything that is forced but keeps the route's steps; cmd_input_route_clear is what
// discards them.
void cmd_clear_input(int id, const char*) {
    route_stop();
    s_input_route_index = 0;
    s_input_override = -1;
    s_input_frames = 0;
    s_axis_override = 0;
    std::memset(s_axis_st, k_stick_centre, sizeof s_axis_st);
    send_ok(id);
}

// Prints the override variables directly rather than through the getters, because asking for the
// status must not use up a sample.
void cmd_pad_status(int id, const char*) {
    ReplyText t;
    t.fmt("{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\"", id, sio_get_pad_buttons_slot(0) & 0xFFFF);
    for (int pad = 0; pad < 2; ++pad) {
        uint8_t sticks[4];
        sio_get_pad_sticks(pad, sticks);
        t.fmt(",\"slot%d\":{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s,\"sticks\":[%u,%u,%u,%u]}", pad,
              sio_get_pad_buttons_slot(pad) & 0xFFFF, sio_get_pad_connected(pad) ? "true" : "false",
              sio_get_pad_analog(pad) ? "true" : "false", sticks[0], sticks[1], sticks[2], sticks[3]);
    }
    t.fmt(",\"override\":%d,\"override_frames\":%d,\"override_axes\":[%u,%u,%u,%u],\"override_axes_valid\":%s}",
          s_input_override, s_input_frames, s_axis_st[0], s_axis_st[1], s_axis_st[2], s_axis_st[3],
          s_axis_override ? "true" : "false");
    t.send();
}

void cmd_input_route_clear(int id, const char*) {
    route_stop();
    // Resetting the count is enough, as later appends overwrite the old steps from the start.
    s_input_route_count = 0;
    s_input_route_index = 0;
    send_ok(id);
}

void cmd_input_route_append(int id, const char* line) {
    const int frames = json_get_int(line, "frames", -1);
    // A missing field becomes 0xFFFFFFFF here, so the one range check below catches missing,
    // negative and oversized values.
    const uint32_t buttons = uint32_t(json_get_int(line, "buttons", -1));
    // The step list stays fixed while a route plays, so its end cannot move under the sampler.
    if (s_input_route_active) return debug_server_send_error(id, "input route is active");
    // A step of 0 samples would break the rule that an active route has at least one sample
    // remaining.
    if (frames <= 0) return debug_server_send_error(id, "frames must be positive");
    if (buttons > 0xFFFFu) return debug_server_send_error(id, "buttons must be a 16-bit pad word");
    if (s_input_route_count >= k_route_capacity) return debug_server_send_error(id, "input route is full");
    s_input_route[s_input_route_count++] = {uint32_t(frames), uint16_t(buttons)};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u}", id, s_input_route_count);
}

void cmd_input_route_start(int id, const char*) {
    // An active route needs a valid step at index 0, from which the remaining count is loaded
    // below.
    if (s_input_route_count == 0) return debug_server_send_error(id, "input route is empty");
    // Dropped now so that the pad returns to the player when the route ends, not to a word forced
    // earlier.
    s_input_override = -1;
    s_input_frames = 0;
    s_axis_override = 0;
    s_input_route_index = 0;
    s_input_route_remaining = s_input_route[0].frames;
    s_input_route_active = 1;
    // The frame number lets the client line up the route's steps with what it later observes.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"steps\":%u,\"start_frame\":%llu}", id, s_input_route_count,
                          (unsigned long long)host_frame_count());
}

void cmd_input_route_stop(int id, const char*) {
    route_stop();
    send_ok(id);
}

// A route that played to its end shows an index equal to the number of steps; one that was stopped
// shows the step it had reached, with 0 remaining.
void cmd_input_route_status(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"steps\":%u,\"index\":%u,\"remaining\":%u}", id,
                          s_input_route_active ? "true" : "false", s_input_route_count, s_input_route_index,
                          s_input_route_remaining);
}

// ---- savestates and turbo ----

void cmd_savestate(int id, const char* line) {
    const int slot = json_get_int(line, "slot", -1);
    if (slot < 0) return debug_server_send_error(id, "missing slot");
    char op[16];
    if (!json_get_str(line, "op", op, sizeof op)) return debug_server_send_error(id, "missing op");
    const bool save = std::strcmp(op, "save") == 0;
    if (!save && std::strcmp(op, "load") != 0) return debug_server_send_error(id, "op must be save|load");
    int accepted = 0;
    // In a netplay session the request goes through the netplay layer instead of straight to the
    // savestate code, and only the host may make it.
    if (psx_netplay_active()) {
        if (!psx_netplay_is_host()) return debug_server_send_error(id, "savestate refused (netplay guest; host-only)");
        accepted = save ? psx_netplay_request_save(slot) : psx_netplay_request_load(slot);
    } else {
        accepted = save ? savestate_request_save(slot) : savestate_request_load(slot);
    }
    if (!accepted)
        return debug_server_send_error(id, "savestate request refused (LLE run cannot load states; check slot / "
                                           "configuration / netplay host)");
    // Confirms that the request was accepted, not that the state has been saved or loaded;
    // cmd_savestate_status is there to ask afterwards.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"op\":\"%s\",\"slot\":%d}", id, save ? "save" : "load", slot);
}

void cmd_savestate_status(int id, const char*) {
    char status[256] = {};
    savestate_status_json(status, sizeof status);
    // Forces a terminator whatever the call wrote, since the buffer is printed as a string.
    status[sizeof status - 1] = 0;
    // The status text is inserted as further members of the reply object, so the comma is added
    // only when there is some.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, status[0] ? "," : "", status);
}

void cmd_turbo(int id, const char* line) {
    int v = json_get_int(line, "enabled", -1);
    // "on" is accepted as a second name and is read only when "enabled" is missing or negative.
    if (v < 0) v = json_get_int(line, "on", -1);
    if (v < 0) return debug_server_send_error(id, "missing enabled");
    // Any positive value counts as on, so 5 is stored and reported as 1.
    s_turbo_enabled = v != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

void cmd_turbo_state(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

}  // namespace vx::debug
