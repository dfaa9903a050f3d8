// The start-button diagnostics (see start_diag.h): each switch is read once from the environment,
// and the lines go to standard error.
#include "sound_input/start_diag.h"

#include <cstdio>
#include <initializer_list>

#include "core/psx_switch.h"
#include "platform/host_clock.h"

namespace {

constexpr uint16_t kPadStartBit = 0x0008;  // active low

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

// The environment is consulted only while state is negative; the answer is then cached, so later
// changes to the variable go unnoticed until psx_start_diag_reset puts -1 back. Printing sits
// inside that first-read branch, which keeps the announcement to one per reading, and the test of
// line keeps a null pointer from fputs.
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
// The last note taken for one pad slot. While seen is false, sim and start hold no earlier note
// and must not be compared for an edge.
struct ConsumerSlot {
    bool seen;
    uint32_t sim;
    int start;
};
ConsumerSlot s_consumer_slots[2] = {};


// Keeps the low 32 bits of the host tick, so the printed value wraps to 0 after 4294967295.
uint32_t wall_ms() { return uint32_t(vx::platform::host_tick_ms()); }

// Any positive value counts as set: -1 gives "na", 0 gives "0" and 5 gives "1".
const char* tri_state(int v) { return v < 0 ? "na" : (v ? "1" : "0"); }

}  // namespace

extern "C" {

int psx_start_bisect_enabled(void) { return switch_on(s_bisect); }
int psx_start_bisect_no_gc_update_in_admit(void) { return switch_on(s_no_gc_update); }
int psx_start_bisect_no_tiphold_capture(void) { return switch_on(s_no_tiphold); }
int psx_start_bisect_no_catchup(void) { return switch_on(s_no_catchup); }
int psx_start_bisect_no_replay_produce(void) { return switch_on(s_no_replay); }
int psx_start_bisect_spin_log(void) { return switch_on(s_spin); }
int psx_start_consumer_enabled(void) { return switch_on(s_consumer); }

// The four states from sdl to sio can be unknown, whereas latch, tip_hold and resim are plain
// flags for which any nonzero value, even a negative one, prints 1.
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
    // The increment comes first, so the first frame is 1 and 0 stays free to mean off; the count
    // stands still while the switch is off.
    return psx_start_consumer_enabled() ? ++g_start_consumer_offline_frame : 0;
}

void psx_start_consumer_note(int slot, uint32_t sim, uint16_t buttons) {
    // The slot test must precede the array access below, which has room for slots 0 and 1 only.
    if (!psx_start_consumer_enabled() || slot < 0 || slot > 1) return;
    ConsumerSlot& s = s_consumer_slots[slot];
    // A clear bit means pressed: 0xFFF7 gives 1, 0xFFFF gives 0.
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
    // Stored even when no line was printed, so the next call compares with the latest note. Noting
    // tick 10 released, 10 released, 10 pressed, 11 pressed prints, skips, prints a down edge,
    // then prints with edge "-".
    s.seen = true;
    s.sim = sim;
    s.start = start;
}

void psx_start_diag_reset(void) {
    // A new switch must join this list, or its cached state outlives the reset.
    for (DiagSwitch* s : {&s_bisect, &s_no_gc_update, &s_no_tiphold, &s_no_catchup, &s_no_replay, &s_spin, &s_consumer})
        s->state = -1;
    g_start_bisect_lines = g_start_consumer_lines = g_start_consumer_offline_frame = 0;
    s_consumer_slots[0] = s_consumer_slots[1] = ConsumerSlot{};
}
}
