// CD-ROM read acceleration: data loads may run faster than the drive. A speed divisor (or instant
// mode, a number of sectors per 60 Hz frame) shortens sector periods and motor and seek delays;
// warm routes, known sequences of Setloc targets, get a rate of their own; and for a short while
// after a savestate load every pending deadline is pulled close. XA streams and CD-DA keep drive
// timing: audio and movies must play at their own speed.
//
// Also the activity queries through which the frontend, savestates and load acceleration see
// whether the disc is busy.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/psx_switch.h"
#include "disc/cdrom_internal.h"
#include "core/host_state.h"

extern "C" {
int32_t g_disc_speed_divisor = 1;
int32_t g_game_divisor = 1;
int32_t g_instant_max_per_frame = 32;
}

namespace cdrom {

namespace {

constexpr int k_max_routes = 16;
constexpr uint32_t k_max_route_lbas = 64;
constexpr int32_t k_max_rate = 4096;
constexpr uint32_t k_invalid_route_period = 17640;   // 32 sectors per frame
// About three seconds at 60 Hz.
constexpr int k_boost_vblanks = 180;
constexpr uint32_t k_boost_delay_cap = 4096;
constexpr uint32_t k_burst_gap_frames = 30;

// `lbas[0]` is the target that turns an armed route active; the later entries must then follow in
// order. Several routes may share one `arm_lba` and differ in `lbas[0]`.
struct WarmRoute {
    int32_t arm_lba;
    int32_t lbas[k_max_route_lbas];
    int32_t count;  // 1..64
    int32_t rate;   // sectors per frame, 1..4,096
};

// The tracker is idle, armed or active; `armed` and `active` are not set together. The counters at
// the end outlive every change of state and are zeroed only by `warm_routes_reset`.
struct RouteTracking {
    int32_t configured;
    int32_t enabled;
    int32_t armed;
    int32_t armed_lba;     // -1 when not armed
    int32_t active;
    int32_t active_index;  // -1 when none
    int32_t next;          // index of the next expected LBA in the active route
    int32_t last_lba;      // -1 when none
    uint64_t matches, mismatches, sectors, consumer_waits, consumer_wait_cycles;
};

WarmRoute s_warm_routes[k_max_routes];
int32_t s_warm_routes_count = 0;
RouteTracking s_route{0, 0, 0, -1, 0, -1, 0, -1, 0, 0, 0, 0, 0};
int32_t s_savestate_cd_boost_vblanks = 0;

// Clamping the rate first rules out a division by zero, and the floor keeps a high rate from
// giving a period shorter than `k_min_delay`.
uint32_t per_frame(int32_t rate) { return std::max(k_frame_cycles / uint32_t(std::clamp(rate, 1, k_max_rate)), k_min_delay); }

// Null means either no active route or an index outside the table, so a caller that must tell
// these apart checks `s_route.active` as well.
const WarmRoute* active_route() {
    if (!s_route.active || s_route.active_index < 0 || s_route.active_index >= s_warm_routes_count) return nullptr;
    return &s_warm_routes[s_route.active_index];
}

// Returns to idle but keeps `configured`, `enabled` and the counters.
void clear_tracking() {
    s_route.armed = 0;
    s_route.armed_lba = -1;
    s_route.active = 0;
    s_route.active_index = -1;
    s_route.next = 0;
    s_route.last_lba = -1;
}

void route_mismatch() {
    ++s_route.mismatches;
    clear_tracking();
}

// PSX_POST_LOAD_PROBE: read at every call, on when its value begins with "1".
bool post_load_probe_on() { return psx_switch_begins_1("PSX_POST_LOAD_PROBE"); }

// Pulls the pending second response, the read timer and the interrupt presentation to at most
// 4,096 cycles away.
void clamp_deadlines(bool probe) {
    // Deadlines are only ever brought closer: one already within the cap keeps its time.
    const uint64_t t = now(), cap = t + k_boost_delay_cap;
    if (cd.pending.active && cd.pending.due_cycle > cap) {
        if (probe)
            std::fprintf(stderr, "cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d\n", cd.pending.cmd,
                         cycles_until(cd.pending.due_cycle), int(k_boost_delay_cap));
        cd.pending.due_cycle = cap;
    }
    // An active XA stream is left out, since its sectors must arrive at the speed its audio plays.
    if (cd.reading && !cd.xa.active && cd.read_delay > int32_t(k_boost_delay_cap)) {
        if (probe)
            std::fprintf(stderr, "cdrom: savestate clamped read_delay %d -> %d\n", cd.read_delay, int(k_boost_delay_cap));
        // The countdown and the absolute deadline describe the same moment, so both have to move
        // together.
        cd.read_delay = int32_t(k_boost_delay_cap);
        cd.next_due = cap;
    }
    if (cd.irq_present_due > cap) cd.irq_present_due = cap;
}

}  // namespace

// With divisor 4 a delay of 40,000 cycles becomes 10,000, subject to the floor. Divisor 0 is
// instant mode: `base` is ignored and every delay shrinks to the period of one sector.
uint32_t accelerated_command_delay(uint32_t base) {
    if (g_disc_speed_divisor != 0) return std::max(uint32_t(int64_t(base) / g_disc_speed_divisor), k_min_delay);
    return per_frame(g_instant_max_per_frame);
}

uint32_t accelerated_sector_period(uint32_t base) {
    // An active route overrides the divisor altogether, even a divisor of 1.
    if (s_route.active) {
        const WarmRoute* r = active_route();
        return r ? per_frame(r->rate) : k_invalid_route_period;
    }
    return accelerated_command_delay(base);
}

bool warm_route_active() { return s_route.active != 0; }

int32_t burst_rate() {
    const WarmRoute* r = active_route();
    return r ? r->rate : g_instant_max_per_frame;
}

// Follows the Setloc targets through idle, armed and active. With arm LBA 100 and list {200, 300}:
// 100 arms, 200 activates with `next` = 1, 300 moves `next` to 2, and a repeated 300 changes
// nothing. Any other target, such as 400, counts a mismatch and returns to idle.
void warm_route_on_setloc(int32_t t) {
    if (!s_route.configured || !s_route.enabled) return;
    for (int i = 0; i < s_warm_routes_count; ++i) {
        if (s_warm_routes[i].arm_lba != t) continue;
        // Arming applies even while another route is active.
        clear_tracking();
        s_route.armed = 1;
        s_route.armed_lba = t;
        s_route.last_lba = t;
        return;
    }
    if (s_route.active) {
        const WarmRoute* r = active_route();
        if (!r) {
            // Repeating the current target is not a step, so a retried Setloc does not break the
            // route.
            if (t != s_route.last_lba) route_mismatch();
        } else if (t != s_route.last_lba) {
            // Once the list is used up, the next different target fails this test and ends the
            // route.
            if (s_route.next < r->count && r->lbas[s_route.next] == t) {
                s_route.last_lba = t;
                ++s_route.next;
            } else {
                route_mismatch();
            }
        }
        return;
    }
    if (!s_route.armed) return;
    // Routes sharing the arm LBA are told apart by their first entry; on a tie the one registered
    // first wins.
    for (int i = 0; i < s_warm_routes_count; ++i) {
        const WarmRoute& r = s_warm_routes[i];
        if (r.arm_lba != s_route.armed_lba || r.lbas[0] != t) continue;
        s_route.active_index = i;
        ++s_route.matches;
        s_route.armed = 0;
        s_route.armed_lba = -1;
        s_route.active = 1;
        // Entry 0 has just been consumed, so entry 1 is expected next.
        s_route.next = 1;
        s_route.last_lba = t;
        return;
    }
    // An armed route gets one chance: the first target that neither arms nor starts a route
    // disarms it.
    ++s_route.mismatches;
    s_route.armed = 0;
    s_route.armed_lba = -1;
}

void warm_route_count_wait(uint32_t n) {
    ++s_route.consumer_waits;
    s_route.consumer_wait_cycles += n;
}

void warm_route_count_sector() {
    if (s_route.active) ++s_route.sectors;
}

void warm_routes_reset() {
    s_warm_routes_count = 0;
    std::memset(s_warm_routes, 0, sizeof s_warm_routes);
    s_route = RouteTracking{0, 0, 0, -1, 0, -1, 0, -1, 0, 0, 0, 0, 0};
}

}  // namespace cdrom

using namespace cdrom;

extern "C" {

void cdrom_set_speed(int divisor) { g_disc_speed_divisor = divisor; }
void cdrom_set_game_speed(int divisor) { g_game_divisor = divisor; }

int cdrom_notify_game_started(void) {
    g_disc_speed_divisor = g_game_divisor;
    return g_disc_speed_divisor;
}

void cdrom_set_instant_rate(int rate) { g_instant_max_per_frame = std::clamp(rate, 1, int(k_max_rate)); }
int cdrom_get_instant_rate(void) { return g_instant_max_per_frame; }

// The list is copied, so the caller keeps ownership of its array. Registering also switches routes
// back on after a disable and drops any armed or active tracking.
void cdrom_register_warm_route(int arm_lba, const int32_t* lbas, uint32_t count, int sectors_per_frame) {
    if (count == 0 || count > k_max_route_lbas || !lbas || arm_lba < 0 || s_warm_routes_count >= k_max_routes) return;
    WarmRoute& r = s_warm_routes[s_warm_routes_count++];
    r.arm_lba = arm_lba;
    std::memcpy(r.lbas, lbas, count * sizeof(int32_t));
    r.count = int32_t(count);
    r.rate = std::clamp(sectors_per_frame, 1, int(k_max_rate));
    s_route.configured = 1;
    s_route.enabled = 1;
    clear_tracking();
}

int cdrom_warm_route_set_enabled(int enabled) {
    s_route.enabled = enabled ? 1 : 0;
    if (!enabled) clear_tracking();
    return s_route.enabled;
}

int cdrom_warm_route_stats_json(char* buf, int size) {
    if (!buf || size <= 0) return size;
    const WarmRoute* shown = active_route();
    // With no route active, the first registered one supplies the arm LBA, entry count and rate,
    // while `active_route` stays -1.
    if (!shown && s_warm_routes_count > 0) shown = &s_warm_routes[0];
    return std::snprintf(
        buf, size_t(size),
        "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
        "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,\"mismatches\":%llu,"
        "\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
        s_route.configured, s_route.enabled, s_route.armed, s_route.active, s_warm_routes_count,
        s_route.active ? s_route.active_index : -1, shown ? shown->arm_lba : -1, shown ? shown->count : 0,
        s_route.next, shown ? shown->rate : 0, (unsigned long long)s_route.matches,
        (unsigned long long)s_route.mismatches, (unsigned long long)s_route.sectors,
        (unsigned long long)s_route.consumer_waits, (unsigned long long)s_route.consumer_wait_cycles);
}

// Pulls in what is pending now; `cdrom_savestate_boost_vblank` repeats this for the next 180
// vblanks, to catch deadlines set by later commands and sectors.
void cdrom_accelerate_after_savestate(void) {
    const bool probe = post_load_probe_on();
    s_savestate_cd_boost_vblanks = k_boost_vblanks;
    clamp_deadlines(probe);
    if (probe)
        std::fprintf(stderr, "cdrom: savestate boost armed for %d vblanks (delay cap %d)\n", k_boost_vblanks,
                     int(k_boost_delay_cap));
}

void cdrom_savestate_boost_vblank(void) {
    if (s_savestate_cd_boost_vblanks <= 0) return;
    clamp_deadlines(false);
    --s_savestate_cd_boost_vblanks;
}

// Reports a wait only inside the boost window; afterwards it is 0 even while a read is running.
int cdrom_savestate_cd_wait_active(void) {
    if (s_savestate_cd_boost_vblanks <= 0) return 0;
    const bool second_pending = cd.pending.active && now() < cd.pending.due_cycle;
    return second_pending || cdrom_data_read_active() ? 1 : 0;
}

int cdrom_savestate_boost_vblanks_remaining(void) { return s_savestate_cd_boost_vblanks; }

int cdrom_load_in_progress(void) {
    if (cd.xa.active) return 0;
    if (cd.reading) return 1;
    bool any = false;
    const uint32_t last = uint32_t(latest_burst_last_frame(&any));
    // Bridges short pauses between reads: with the last sector in frame 100, the load lasts
    // through frame 130 and is over at 131. The sum is 64-bit so that it cannot wrap near the top
    // of the frame counter.
    return any && uint64_t(last) + k_burst_gap_frames >= uint32_t(host_frame_count()) ? 1 : 0;
}

int cdrom_data_read_active(void) { return cd.reading && !cd.xa.active ? 1 : 0; }
int cdrom_xa_stream_active(void) { return cd.xa.active; }

// The mode bits let a stream count from the start of its read, before the first accepted audio
// sector sets `cd.xa.active`.
int cdrom_fmv_stream_pending(void) {
    return cd.xa.active || (cd.reading && (cd.mode_reg & MODE_HOLD_EXEMPT_BITS)) ? 1 : 0;
}

// Rebuilds the absolute deadline from the countdown against the current cycle count: a
// `read_delay` of 5,000 falls due 5,000 cycles from now. With no read under way the deadline is
// cleared.
void cdrom_resync_deadlines_after_restore(void) {
    if (cd.reading && cd.read_delay > 0) cd.next_due = now() + uint32_t(cd.read_delay);
    else if (!cd.reading) cd.next_due = 0;
    // A simulated lid opening and its interrupt do not carry over into the restored state.
    cd.lid = Lid{};
    cd.lid_irq_pending = 0;
}

}  // extern "C"
