// The live parts of the netplay interface: the configuration record with its defaults and
// environment overrides, pad normalisation and the fixed diagnostic answers. The session itself
// never starts in this build (psx_netplay_inert.cpp).
#include "state/psx_netplay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/psx_switch.h"
#include "platform/text_number.h"
#include "sound_input/sio.h"

namespace {

using vx::platform::parse_leading_u32;

// The text of a set, non-empty variable; null otherwise (empty values leave their field).
const char* set_text(const char* name) {
    const char* v = psx_switch_text(name);
    return v && *v ? v : nullptr;
}

// Stick axes within this band around the centre count as centred: analog noise at rest must not
// look like input to the other side.
constexpr uint8_t kStickDeadLo = 105;
constexpr uint8_t kStickDeadHi = 151;

// The kind of netplay layer this build has, as the diagnostics name it.
const char* const g_np_diag_arch = "off";

// Copies at most size - 1 characters and terminates (nothing for a zero size).
void copy_text(char* dst, size_t size, const char* text) {
    if (!dst || size == 0) return;
    const size_t n = std::min(size - 1, std::strlen(text));
    std::memcpy(dst, text, n);
    dst[n] = 0;
}

}  // namespace

extern "C" {

void psx_netplay_copy_address(char dst[64], const char* text) { copy_text(dst, 64, text ? text : ""); }

void psx_netplay_config_defaults(psx_netplay_config* cfg) {
    if (!cfg) return;
    std::memset(cfg, 0, sizeof *cfg);
    cfg->slot_count = 2;
    cfg->input_player = -1;
    cfg->input_delay = 2;
    cfg->prediction = 4;
    cfg->session_id = 1;
    psx_netplay_copy_address(cfg->bind, "0.0.0.0:7777");
}

void psx_netplay_apply_env(psx_netplay_config* cfg) {
    if (!cfg) return;
    if (psx_switch_on_nonempty("PSX_NETPLAY", 0)) cfg->enabled = 1;
    cfg->local_slot = psx_switch_int("PSX_NET_SLOT", cfg->local_slot);
    cfg->slot_count = psx_switch_int("PSX_NET_SLOTS", cfg->slot_count);
    cfg->input_player = psx_switch_int("PSX_NET_INPUT_PLAYER", cfg->input_player);
    cfg->input_delay = psx_switch_int("PSX_NET_DELAY", cfg->input_delay);
    cfg->prediction = psx_switch_int("PSX_NET_PREDICTION", cfg->prediction);
    if (psx_switch_on_nonempty("PSX_NET_FORCE_TURN", 0)) cfg->force_turn = 1;
    if (const char* t = set_text("PSX_NET_TRANSPORT")) {
        if (!std::strcmp(t, "ice") || !std::strcmp(t, "ICE")) cfg->transport = 1;
        else if (!std::strcmp(t, "lan") || !std::strcmp(t, "LAN")) cfg->transport = 2;
    }
    if (const char* m = set_text("PSX_NET_MODE")) {
        if (!std::strcmp(m, "rollback") || !std::strcmp(m, "rb")) cfg->mode = 1;
        else if (!std::strcmp(m, "delay") || !std::strcmp(m, "delay-sync")) cfg->mode = 0;
    }
    if (const char* id = set_text("PSX_NET_SESSION_ID")) cfg->session_id = parse_leading_u32(id);
    if (const char* bind = set_text("PSX_NET_BIND")) psx_netplay_copy_address(cfg->bind, bind);
    if (const char* peer = set_text("PSX_NET_PEER")) psx_netplay_copy_address(cfg->peer, peer);
}

void psx_netplay_normalize_pad(PsxNetPad* pad) {
    if (!pad) return;
    pad->valid = 1;
    for (uint8_t* axis : {&pad->lx, &pad->ly, &pad->rx, &pad->ry}) {
        if (!pad->analog) *axis = 0x80;
        else if (*axis >= kStickDeadLo && *axis <= kStickDeadHi) *axis = 128;
    }
}

void psx_netplay_release_pads(void) { sio_netplay_canonicalize_session_pads(); }

int psx_netplay_live_pad_buttons(uint16_t* out) {
    if (out) *out = 0xFFFF;
    return 0;
}

int psx_netplay_diag_snapshot(char* text, size_t size, int* a, int* b) {
    copy_text(text, size, g_np_diag_arch);
    if (a) *a = 0;
    if (b) *b = 0;
    return 0;
}

void psx_netplay_admit_wait_info(char* text, size_t size, int* a, int* b) {
    copy_text(text, size, "off");
    if (a) *a = 0;
    if (b) *b = 0;
}
}
