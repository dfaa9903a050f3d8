// The frontend's present and load-transition rings (see frontend_rings.h). The total of a ring is
// advanced after its record is filled, so a reader that checks the total first never copies a
// record still being written.
#include "frontend/frontend_rings.h"

#include <SDL.h>

#include <algorithm>
#include <limits>

#include "core/host_state.h"
#include "renderer_gl/widescreen.h"
#include "frontend/present_gl.h"
#include "renderer_gl/ws_gte_hooks.h"

namespace {

constexpr uint64_t kPresentRing = 4096, kTransitionRing = 512;

PresentRingRecord s_pres_ring[kPresentRing];
uint64_t s_pres_ring_total = 0;
LoadTransitionRecord s_load_transitions[kTransitionRing];
// Both the count of records and the number of the next one; its slot is that number modulo the
// ring size.
uint64_t s_load_transition_total = 0;
// The previous tick's loading state and the current run of loading ticks.
int s_prev_read = 0, s_prev_load = 0, s_prev_turbo = 0;
uint32_t s_load_run = 0;

// What the widescreen layer says about the current frame, from its debug record.
struct WsView {
    uint32_t cur_frame, last_tag_frame;
    int nw_extra, game_mode, present_native_43;
    uint32_t gte_verts, ovh_prims;
};
WsView ws_view() {
    gpu_ws_debug d;
    gpu_ws_get_debug(&d);
    return WsView{uint32_t(d.cur_frame), d.last_tag_stamp, d.nw_extra, d.game_mode, d.present_native_43,
                  d.gte_prev_verts, d.ovh_prev};
}

// Clamps only from above. A negative int converted to uint64_t would turn huge and come out as
// 65,535, which is why callers apply max(x, 0) first.
uint16_t u16_sat(uint64_t v) { return uint16_t(std::min<uint64_t>(v, 0xFFFF)); }

// Subtracts in 64 bits so the result keeps its sign: cur 5 and last 8 give -3, while cur
// 0xFFFFFFFF and last 0 clamp to 2,147,483,647.
int32_t age(uint32_t cur, uint32_t last) {
    const int64_t d = int64_t(cur) - int64_t(last);
    return int32_t(std::clamp<int64_t>(d, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

template <class Record>
int ring_get(const Record* ring, uint64_t size, uint64_t total, uint64_t seq, Record* out) {
    // Testing seq against total first keeps the unsigned subtraction from wrapping. With size
    // 4,096 and total 5,000, record 904 is the oldest still held; 903 gives 4,097 and is refused,
    // its slot having been reused.
    if (seq >= total || total - seq > size || !out) return 0;
    *out = ring[seq % size];
    return 1;
}

}  // namespace

extern "C" {

uint64_t present_ring_total(void) { return s_pres_ring_total; }

int present_ring_get(uint64_t seq, PresentRingRecord* out) {
    return ring_get(s_pres_ring, kPresentRing, s_pres_ring_total, seq, out);
}

uint64_t load_transition_total(void) { return s_load_transition_total; }

int load_transition_get(uint64_t seq, LoadTransitionRecord* out) {
    return ring_get(s_load_transitions, kTransitionRing, s_load_transition_total, seq, out);
}
}

// The returned pointer aims into the ring itself, so a later patch changes what readers get; the
// slot is reused after 4,096 more commits. Every field set here replaces what an older record left
// in the slot.
PresentRingRecord* present_ring_commit(int kind, int width, int height, int out_width) {
    const WsView ws = ws_view();
    PresentRingRecord& r = s_pres_ring[s_pres_ring_total % kPresentRing];
    r.frame = ws.cur_frame;
    r.width = u16_sat(uint64_t(std::max(width, 0)));
    r.height = u16_sat(uint64_t(std::max(height, 0)));
    r.out_width = u16_sat(uint64_t(std::max(out_width, 0)));
    r.nw_extra = u16_sat(uint64_t(std::max(ws.nw_extra, 0)));
    r.kind = uint8_t(kind);
    r.wide_fallback = 0;
    r.game_mode = uint8_t(ws.game_mode);
    r.present_native_43 = uint8_t(ws.present_native_43);
    r.tag_age = age(ws.cur_frame, ws.last_tag_frame);
    r.gte_verts = u16_sat(ws.gte_verts);
    r.ovh_prims = u16_sat(ws.ovh_prims);
    ++s_pres_ring_total;
    return &r;
}

void present_ring_mark_wide_fallback(int width) {
    // The total has already moved past the last record, hence the - 1 below; with no record it
    // would wrap.
    if (s_pres_ring_total == 0) return;
    PresentRingRecord& r = s_pres_ring[(s_pres_ring_total - 1) % kPresentRing];
    r.kind = PRESENT_CANONICAL;
    r.wide_fallback = 1;
    r.out_width = u16_sat(uint64_t(std::max(width, 0)));
}

void load_transition_note(int read, int load, int turbo) {
    // Reduced to 0 or 1 so that a change between two non-zero values does not count as a
    // transition.
    read = read != 0, load = load != 0, turbo = turbo != 0;
    // Counted before the early return, so ticks without a transition still lengthen the run. If
    // read changes on the tenth loading tick the record says 10; the record of the load ending
    // says 0.
    s_load_run = load ? s_load_run + 1 : 0;
    if (read == s_prev_read && load == s_prev_load && turbo == s_prev_turbo) return;
    s_prev_read = read, s_prev_load = load, s_prev_turbo = turbo;
    LoadTransitionRecord& r = s_load_transitions[s_load_transition_total % kTransitionRing];
    r = {uint32_t(host_frame_count()), SDL_GetTicks(), u16_sat(s_load_run), uint8_t(read), uint8_t(load), uint8_t(turbo)};
    ++s_load_transition_total;
}

// The slots keep their old contents, but a total of 0 makes ring_get refuse every number. With the
// previous states at 0, a state already on is recorded as a new transition at the next tick.
void frontend_rings_reset() {
    s_pres_ring_total = s_load_transition_total = 0;
    s_prev_read = s_prev_load = s_prev_turbo = 0;
    s_load_run = 0;
}
