// The live parts of the netplay interface: the configuration record with its defaults and
// environment overrides, pad normalisation, the fixed diagnostic answers, and the start-button
// diagnostics that the offline pad sampling calls too. The session itself never starts in this
// build (psx_netplay_inert.cpp).
#include "state/psx_netplay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/psx_switch.h"
#include "platform/host_clock.h"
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
constexpr uint16_t kPadStartBit = 0x0008;  // active low

// The kind of netplay layer this build has, as the diagnostics name it.
const char* const g_np_diag_arch = "off";

// Copies at most size - 1 characters and terminates (nothing for a zero size).
void copy_text(char* dst, size_t size, const char* text) {
    if (!dst || size == 0) return;
    const size_t n = std::min(size - 1, std::strlen(text));
    std::memcpy(dst, text, n);
    dst[n] = 0;
}

// ---- start-button diagnostics ----

// One switch: read on first use, on only for exactly "1", announced once.
struct DiagSwitch {
    const char* variable;
    const char* line;  // null: silent
    int state;         // -1 unread, 0 off, 1 on
};

DiagSwitch s_bisect{"PSX_START_BISECT",
                    "vantrelix: start-bisect ON (PSX_START_BISECT=1 — every SDL/cap/stage/sio Start sample; "
                    "hold Start 1s offline + online; compare streams)\n",
                    -1};
DiagSwitch s_no_gc_update{"PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT",
                          "vantrelix: start-bisect NO GameControllerUpdate in admit spin\n", -1};
DiagSwitch s_no_tiphold{"PSX_START_BISECT_NO_TIPHOLD_CAPTURE", "vantrelix: start-bisect NO TipHold capture refresh\n",
                        -1};
DiagSwitch s_no_catchup{"PSX_START_BISECT_NO_CATCHUP", "vantrelix: start-bisect NO catch-up budget\n", -1};
DiagSwitch s_no_replay{"PSX_START_BISECT_NO_REPLAY_PRODUCE", "vantrelix: start-bisect NO Replay tip produce\n", -1};
DiagSwitch s_spin{"PSX_START_BISECT_SPIN", nullptr, -1};
DiagSwitch s_consumer{"PSX_START_CONSUMER",
                      "vantrelix: start-consumer ON (PSX_START_CONSUMER=1 — per-sim Start bit at SIO apply; "
                      "hold Start offline + online; compare game-visible timelines)\n",
                      -1};

int switch_on(DiagSwitch& s) {
    if (s.state < 0) {
        s.state = psx_switch_is(s.variable, "1");
        if (s.state && s.line) std::fputs(s.line, stderr);
    }
    return s.state;
}

uint32_t g_start_bisect_lines = 0;
uint32_t g_start_consumer_lines = 0;
uint32_t g_start_consumer_offline_frame = 0;
struct ConsumerSlot {
    bool seen;
    uint32_t sim;
    int start;
};
ConsumerSlot s_consumer_slots[2] = {};

uint32_t wall_ms() { return uint32_t(vx::platform::host_tick_ms()); }

const char* tri_state(int v) { return v < 0 ? "na" : (v ? "1" : "0"); }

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

int psx_start_bisect_enabled(void) { return switch_on(s_bisect); }
int psx_start_bisect_no_gc_update_in_admit(void) { return switch_on(s_no_gc_update); }
int psx_start_bisect_no_tiphold_capture(void) { return switch_on(s_no_tiphold); }
int psx_start_bisect_no_catchup(void) { return switch_on(s_no_catchup); }
int psx_start_bisect_no_replay_produce(void) { return switch_on(s_no_replay); }
int psx_start_bisect_spin_log(void) { return switch_on(s_spin); }
int psx_start_consumer_enabled(void) { return switch_on(s_consumer); }

void psx_start_bisect_log(const char* path, uint32_t sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim) {
    if (!psx_start_bisect_enabled()) return;
    ++g_start_bisect_lines;
    std::fprintf(stderr,
                 "vantrelix: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s "
                 "latch=%d tip_hold=%d resim=%d\n",
                 g_start_bisect_lines, "offline", path ? path : "?", wall_ms(), sim, tri_state(sdl), tri_state(cap),
                 tri_state(deb), tri_state(sio), latch ? 1 : 0, tip_hold ? 1 : 0, resim ? 1 : 0);
}

uint32_t psx_start_consumer_offline_frame(void) {
    return psx_start_consumer_enabled() ? ++g_start_consumer_offline_frame : 0;
}

void psx_start_consumer_note(int slot, uint32_t sim, uint16_t buttons) {
    if (!psx_start_consumer_enabled() || slot < 0 || slot > 1) return;
    ConsumerSlot& s = s_consumer_slots[slot];
    const int start = (buttons & kPadStartBit) == 0;
    const bool changed = s.seen && start != s.start;
    const char* edge = !changed ? "-" : (start ? "↓" : "↑");
    // A repeat of the same tick is worth a line only when START changed within it.
    if (!s.seen || sim != s.sim || changed) {
        ++g_start_consumer_lines;
        std::fprintf(stderr,
                     "vantrelix: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
                     "resim=%d\n",
                     g_start_consumer_lines, "offline", sim, slot, start, edge, buttons, wall_ms(), 0);
    }
    s.seen = true;
    s.sim = sim;
    s.start = start;
}

void psx_start_diag_reset(void) {
    for (DiagSwitch* s : {&s_bisect, &s_no_gc_update, &s_no_tiphold, &s_no_catchup, &s_no_replay, &s_spin, &s_consumer})
        s->state = -1;
    g_start_bisect_lines = g_start_consumer_lines = g_start_consumer_offline_frame = 0;
    s_consumer_slots[0] = s_consumer_slots[1] = ConsumerSlot{};
}
}
