// The two controller pads behind the SIO0 port: a digital pad and a DualShock-style analog pad
// with configuration mode, mode lock and two rumble motors.
//
// The port hands every byte of a pad conversation to `pad_process_byte`. A conversation is the
// address byte 0x01, a command byte answered with the pad's ID, then as many bytes as the reply
// holds; each reply is built whole when the command arrives, and the parameter bytes the guest
// sends along with it are captured as they come (motor values, the rumble map, the mode). The host
// side feeds buttons and sticks, connects pads and asks for a mode; only what the guest changes is
// saved with the port.
#include <cstring>

#include "sound_input/sio.h"
#include "sound_input/sio_internal.h"

extern "C" {
static int g_pad_legacy_cfg = 0;
}

namespace vx::sio {

namespace {

int sio_multitap_analog_hack = 0;  // stored for the frontend; no effect on the pads

enum PadCommand : uint8_t {
    k_cmd_poll = 0x42, k_cmd_config = 0x43, k_cmd_set_mode = 0x44, k_cmd_status = 0x45, k_cmd_const_46 = 0x46,
    k_cmd_const_47 = 0x47, k_cmd_const_4c = 0x4C, k_cmd_rumble_map = 0x4D, k_cmd_4f = 0x4F,
};

constexpr uint8_t k_id_digital = 0x41, k_id_analog = 0x73, k_id_config = 0xF3;
constexpr uint8_t k_reply_ready = 0x5A;

bool valid(int pad) { return pad == 0 || pad == 1; }
Pad& pad_at(int pad) { return state().pads[pad]; }

bool connected(uint32_t pad) { return pad <= 1 && (state().pad_connected >> pad) & 1; }

void stop_motors(Pad& p) { p.rumble_small = p.rumble_large = 0; }

// Ends the exchange without acknowledge: the guest's wait for the ACK interrupt ends it there.
void refuse() {
    SioState& s = state();
    s.rx_data = 0xFF;
    s.pad_x.state = k_pad_idle;
    s.stat |= k_stat_byte_done;
}

void acknowledge(uint8_t reply) {
    SioState& s = state();
    s.rx_data = reply;
    s.stat |= k_stat_ack | k_stat_byte_done;
}

// The configuration commands whose answer never changes: the six bytes after F3 5A.
struct FixedReply {
    uint8_t cmd;
    uint8_t tail[6];
};
constexpr FixedReply k_fixed_replies[] = {
    {k_cmd_const_46, {0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
    {k_cmd_const_47, {0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
    {k_cmd_const_4c, {0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
};

// Builds the reply to a command byte; false when the pad refuses the command.
bool build_reply(const Pad& p, uint8_t cmd, uint8_t id) {
    PadExchange& x = state().pad_x;
    const bool legacy = g_pad_legacy_cfg != 0;
    const bool cap = p.supports_config != 0;
    const bool cfg = p.in_config != 0;
    auto with_buttons = [&](uint8_t head, bool sticks) {
        const uint8_t b[8] = {head, k_reply_ready, uint8_t(p.buttons), uint8_t(p.buttons >> 8),
                              p.stick[2], p.stick[3], p.stick[0], p.stick[1]};  // RX RY LX LY
        x.len = sticks ? 8 : 4;
        std::memcpy(x.response, b, x.len);
    };
    auto config_reply = [&](const uint8_t* tail) {
        x.response[0] = k_id_config;
        x.response[1] = k_reply_ready;
        std::memcpy(x.response + 2, tail, 6);
        x.len = 8;
    };
    static constexpr uint8_t k_zero[6] = {};
    // Status-style commands need configuration mode, except in the legacy behaviour.
    const bool status_ok = cap && (cfg || legacy);
    const bool mode_ok = cap && cfg && !legacy;
    switch (cmd) {
        case k_cmd_poll: with_buttons(id, cfg || p.analog); return true;
        case k_cmd_config:
            if (!cap) return false;
            if (legacy || cfg) config_reply(k_zero);
            else with_buttons(id, p.analog);
            return true;
        case k_cmd_set_mode:
        case k_cmd_4f:
            if (!mode_ok) return false;
            config_reply(k_zero);
            return true;
        case k_cmd_status: {
            if (!status_ok) return false;
            const uint8_t tail[6] = {0x03, uint8_t(p.analog ? 0x01 : 0x00), 0x01, 0x02, 0x01, 0x00};
            config_reply(tail);
            return true;
        }
        case k_cmd_rumble_map:
            if (!status_ok) return false;
            config_reply(legacy ? k_zero : p.rumble_map);
            return true;
        default:
            for (const FixedReply& f : k_fixed_replies) {
                if (f.cmd != cmd) continue;
                if (!status_ok) return false;
                config_reply(f.tail);
                return true;
            }
            return false;  // 0x48-0x4B, 0x4E and everything else
    }
}

void address_byte(uint8_t b) {
    SioState& s = state();
    // A host request for another mode takes effect between conversations, and only while the guest
    // neither configures the pad nor holds its mode locked.
    for (Pad& p : s.pads) {
        if (p.type_req >= 0 && !p.in_config && !p.locked) {
            p.analog = p.type_req != 0;
            p.type_req = -1;
        }
    }
    if (b == k_addr_pad && connected(s.selected_slot)) {
        s.pad_x.state = k_pad_addressed;
        s.pad_x.active_logical = s.selected_slot;
        acknowledge(0xFF);
        return;
    }
    refuse();
}

void command_byte(uint8_t b) {
    SioState& s = state();
    PadExchange& x = s.pad_x;
    x.idx = 1;
    if (!connected(x.active_logical)) return refuse();
    const Pad& p = s.pads[x.active_logical];
    x.cmd = b;
    const uint8_t id = p.in_config ? k_id_config : p.analog ? k_id_analog : k_id_digital;
    if (!build_reply(p, b, id)) return refuse();
    x.state = k_pad_replying;
    acknowledge(x.response[0]);
}

// Parameter bytes the guest sends with reply byte k.
void capture(Pad& p, uint8_t cmd, int k, uint8_t b) {
    const bool legacy = g_pad_legacy_cfg != 0;
    if (cmd == k_cmd_poll && k >= 2 && k <= 7) {
        const uint8_t motor = p.rumble_map[k - 2];
        if (motor == 0) p.rumble_small = b;
        else if (motor == 1) p.rumble_large = b;
    } else if (cmd == k_cmd_rumble_map && k >= 2 && k <= 7) {
        p.rumble_map[k - 2] = b;
    } else if (cmd == k_cmd_config && !legacy && k == 2) {
        p.in_config = b == 0x01;
    } else if (cmd == k_cmd_set_mode && !legacy) {
        if (k == 2) {
            p.analog = b == 0x01;
            p.type_req = -1;
        } else if (k == 3) {
            if (b == 0x03) p.locked = 1;
            else if (b == 0x02) p.locked = 0;
        }
    }
}

void reply_byte(uint8_t b) {
    SioState& s = state();
    PadExchange& x = s.pad_x;
    const uint32_t who = x.active_logical <= 1 ? x.active_logical : s.selected_slot;
    if (who <= 1) capture(s.pads[who], x.cmd, x.idx, b);
    if (x.idx >= x.len || x.len > k_pad_reply_max) return refuse();
    const uint8_t reply = x.response[x.idx++];
    if (x.idx == x.len) {  // the last reply byte is not acknowledged
        s.rx_data = reply;
        s.stat |= k_stat_byte_done;
        x.state = k_pad_idle;
        return;
    }
    acknowledge(reply);
}

}  // namespace

void pad_process_byte(uint8_t b) {
    switch (state().pad_x.state) {
        case k_pad_idle: return address_byte(b);
        case k_pad_addressed: return command_byte(b);
        case k_pad_replying: return reply_byte(b);
        default: return refuse();  // a state no conversation reaches
    }
}

void pad_exchange_reset() { state().pad_x = PadExchange{}; }

void pad_reset_all() {
    SioState& s = state();
    s.pad_connected = 0;
    for (Pad& p : s.pads) p = Pad{};
    pad_exchange_reset();
}

}  // namespace vx::sio

using namespace vx::sio;

extern "C" {

void sio_set_pad_connected(int pad, int on) {
    if (!valid(pad)) return;
    if (on) {
        state().pad_connected |= uint8_t(1u << pad);
    } else {
        state().pad_connected &= uint8_t(~(1u << pad));
        stop_motors(pad_at(pad));
    }
}

void sio_connect_pad(int pad) {
    if (valid(pad)) state().pad_connected |= uint8_t(1u << pad);
}

void sio_set_pad_config_capable(int pad, int capable) {
    if (!valid(pad)) return;
    Pad& p = pad_at(pad);
    p.supports_config = capable ? 1 : 0;
    if (!capable) {
        p.in_config = 0;
        stop_motors(p);
    }
}

void sio_set_pad_state_slot(int pad, uint16_t buttons) {
    if (valid(pad)) pad_at(pad).buttons = buttons;
}

void sio_set_pad_state(uint16_t buttons) { pad_at(0).buttons = buttons; }

void sio_set_pad_sticks(int pad, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!valid(pad)) return;
    uint8_t* st = pad_at(pad).stick;
    st[0] = lx, st[1] = ly, st[2] = rx, st[3] = ry;
}

void sio_set_pad_analog(int pad, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!valid(pad)) return;
    Pad& p = pad_at(pad);
    p.analog = analog ? 1 : 0;
    p.type_req = -1;
    sio_set_pad_sticks(pad, lx, ly, rx, ry);
}

void sio_request_pad_type(int pad, int analog) {
    if (!valid(pad)) return;
    Pad& p = pad_at(pad);
    const uint8_t want = analog ? 1 : 0;
    p.type_req = p.analog == want ? -1 : int8_t(want);
}

void sio_get_pad_rumble(int pad, uint8_t* small_motor, uint8_t* large_motor) {
    const bool on = valid(pad) && connected(uint32_t(pad));
    if (small_motor) *small_motor = on ? pad_at(pad).rumble_small : 0;
    if (large_motor) *large_motor = on ? pad_at(pad).rumble_large : 0;
}

uint16_t sio_get_pad_buttons(void) { return pad_at(0).buttons; }
int sio_get_pad_buttons_slot(int pad) { return valid(pad) ? pad_at(pad).buttons : -1; }
int sio_get_pad_connected(int pad) { return valid(pad) && connected(uint32_t(pad)) ? 1 : 0; }
int sio_get_pad_analog(int pad) { return valid(pad) ? pad_at(pad).analog : 0; }

void sio_get_pad_sticks(int pad, uint8_t* out4) {
    if (!out4) return;
    for (int i = 0; i < 4; ++i) out4[i] = valid(pad) ? pad_at(pad).stick[i] : 0x80;
}

void sio_set_legacy_cfg(int on) {
    g_pad_legacy_cfg = on ? 1 : 0;
    for (Pad& p : state().pads) p.in_config = 0;
}
int sio_get_legacy_cfg(void) { return g_pad_legacy_cfg; }

void sio_set_multitap_analog(int on) { sio_multitap_analog_hack = on ? 1 : 0; }
int sio_get_multitap_analog(void) { return sio_multitap_analog_hack; }
void sio_set_multitap(int) {}
void sio_set_multitap_port(int) {}
int sio_get_multitap(void) { return 0; }
int sio_get_multitap_port(void) { return 0; }
int sio_pad_on_multitap(int) { return 0; }

void sio_netplay_canonicalize_session_pads(void) {
    SioState& s = state();
    pad_exchange_reset();
    if (s.active_device == k_dev_pad) s.active_device = k_dev_none;
    s.selected_slot = 0;
    for (Pad& p : s.pads) p = Pad{};
    s.pad_connected = 0x03;
}

}  // extern "C"
