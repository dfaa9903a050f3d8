// Aspect-cone visibility. Some games decide which objects exist by a view-cone test in world
// space: an object lives only while the camera-to-object vector lies inside the 4:3 cone. At such
// a test (a cone site: an SLT/SLTI whose 1 means "outside, cull") the widened answer replaces the
// game's, with two protections: a hysteresis band so objects near the edge do not flicker, and a
// guard on the game's object queues so widening never activates more objects than the game has
// room for. Per-object visibility lives in a small open-addressed table keyed by (site, object)
// whose entries expire after 120 frames; it is cleared the first time a decision is made without
// a margin, so visibility never carries over from an earlier widened stretch.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/cpu_state.h"
#include "core/memory.h"
#include "renderer_gl/widescreen.h"
#include "renderer_gl/ws_internal.h"
#include "renderer_gl/ws_interp_hooks.h"

namespace {

constexpr uint32_t k_addr_mask = 0x1FFFFFFFu;
// gpu_ws_set_aspect_cone clamps its count to this, so sites past the 64th are dropped.
constexpr int k_max_sites = 64;
constexpr int k_states = 512, k_probes = 8;
constexpr uint32_t k_state_expiry = 120;
constexpr int k_cos_max = 1023;  // thresholds are in 1/1024 units
constexpr double k_fixed_one = 4096.0;
// Half of a 320-pixel reference width; margins count in these pixels, so a margin of 40 widens the
// cone by (160 + 40) / 160 = 1.25.
constexpr double k_ref_half = 160.0;

enum Counter { C_CALLS, C_IDENTITY, C_VANILLA, C_VISIBLE, C_GUARD, C_HYSTERESIS, C_OUTSIDE, C_QUEUE, C_N };

struct Site {
    uint32_t addr, expected;
    int32_t cos_threshold;
    uint8_t object_reg, x_reg, z_reg, y_reg, queue_guard;
    uint64_t counters[C_N];
};

struct State {
    // An object of 0 marks a free slot, which is why zero-filling the table empties it.
    uint32_t site, object, frame;
    uint8_t visible;
};

struct Config {
    Site sites[k_max_sites];
    int n;
    uint32_t forward_addr;
    int type_offset, hysteresis, reserve;
    uint32_t queue_count_addr[3];
    int32_t queue_capacity[3];
    uint32_t queue_type_mask[3];
};
Config s_cfg = {};
uint64_t s_counters[C_N] = {};
uint32_t s_highwater[3] = {};
int s_wide_latched = 0;
State s_state[k_states] = {};

// Compares without the top three address bits, so 0x80012340 and 0xA0012340 find the same site.
// Site addresses are stored already masked.
Site* find_site(uint32_t pc) {
    const uint32_t p = pc & k_addr_mask;
    for (int i = 0; i < s_cfg.n; ++i)
        if (s_cfg.sites[i].addr == p) return &s_cfg.sites[i];
    return nullptr;
}

void count(Site* s, Counter c) {
    ++s_counters[c];
    ++s->counters[c];
}

// Probes eight consecutive slots, wrapping at the table end. A hit refreshes the stamp. A miss
// takes the first free or expired slot, or else evicts the least recently used of the eight. A new
// entry starts invisible, so an evicted object loses its hysteresis. Null objects never match and
// start afresh on each call.
State* state_for(uint32_t site, uint32_t object) {
    const uint32_t now = ws::now();
    const uint32_t h = ((object >> 2) * 0x9E3779B1u) ^ ((site >> 2) * 0x85EBCA77u);
    State* take = nullptr;
    State* oldest = nullptr;
    for (int i = 0; i < k_probes; ++i) {
        State& e = s_state[(h + uint32_t(i)) % k_states];
        if (e.object != 0 && e.site == site && e.object == object) {
            e.frame = now;
            return &e;
        }
        // The unsigned subtraction gives the right age even after the frame counter wraps.
        if (!take && (e.object == 0 || now - e.frame > k_state_expiry)) take = &e;
        if (!oldest || now - e.frame > now - oldest->frame) oldest = &e;
    }
    State* e = take ? take : oldest;
    *e = {site, object, now, 0};
    return e;
}

// The camera direction is three consecutive signed halfwords, hence offsets 0, 2 and 4; 0xF000
// reads as -4096.
int32_t forward(uint32_t off) { return int16_t(psx_read_half(s_cfg.forward_addr + off) & 0xFFFF); }

}  // namespace

namespace ws {

bool cone_sites_configured() { return s_cfg.n > 0; }

ConeDebug cone_debug() {
    ConeDebug d = {s_counters[C_CALLS],   s_counters[C_IDENTITY],   s_counters[C_VANILLA], s_counters[C_VISIBLE],
                   s_counters[C_GUARD],   s_counters[C_HYSTERESIS], s_counters[C_OUTSIDE], s_counters[C_QUEUE],
                   {}};
    std::memcpy(d.highwater, s_highwater, sizeof s_highwater);
    return d;
}

}  // namespace ws

extern "C" {

void gpu_ws_set_aspect_cone(const uint32_t* sites, const uint32_t* expected, const int32_t* cos_thresholds,
                            const int32_t* object_regs, const int32_t* x_regs, const int32_t* z_regs,
                            const int32_t* y_regs, const int32_t* queue_guards, int count, uint32_t forward_addr,
                            int type_offset, int hysteresis, int reserve, const uint32_t* queue_count_addrs,
                            const int32_t* queue_capacities, const uint32_t* queue_type_masks) {
    s_cfg = {};
    s_cfg.n = sites ? std::clamp(count, 0, k_max_sites) : 0;
    auto reg = [](const int32_t* a, int i) { return uint8_t(a ? (a[i] & 0xFF) & 0x1F : 0); };
    for (int i = 0; i < s_cfg.n; ++i) {
        Site& s = s_cfg.sites[i];
        s.addr = sites[i] & k_addr_mask;
        s.expected = expected ? expected[i] : 0;
        s.cos_threshold = cos_thresholds ? cos_thresholds[i] : 0;
        s.object_reg = reg(object_regs, i);
        s.x_reg = reg(x_regs, i);
        s.z_reg = reg(z_regs, i);
        s.y_reg = reg(y_regs, i);
        // Without the array every site gets the queue guard, whereas the other optional arrays
        // default to 0.
        s.queue_guard = queue_guards ? queue_guards[i] != 0 : 1;
    }
    s_cfg.forward_addr = forward_addr;
    s_cfg.type_offset = type_offset;
    s_cfg.hysteresis = hysteresis;
    s_cfg.reserve = reserve;
    for (int q = 0; q < 3; ++q) {
        s_cfg.queue_count_addr[q] = queue_count_addrs ? queue_count_addrs[q] : 0;
        s_cfg.queue_capacity[q] = queue_capacities ? queue_capacities[q] : 0;
        s_cfg.queue_type_mask[q] = queue_type_masks ? queue_type_masks[q] : 0;
    }
    // Remembered visibility, counters and highwater marks belong to the previous site list, so
    // they restart with the new one.
    std::memset(s_state, 0, sizeof s_state);
    s_wide_latched = 0;
    std::memset(s_counters, 0, sizeof s_counters);
    std::memset(s_highwater, 0, sizeof s_highwater);
    ws::rearm_interp_sites();
}

// Returns 1 when the instruction is a configured site, even if out or ctx is null and nothing gets
// evaluated. A nonzero word must equal the expected instruction; zero skips that check.
int psx_ws_aspect_cone_site(CPUState* ctx, uint32_t pc, uint32_t word, int32_t own, int32_t* out) {
    const uint32_t p = pc & k_addr_mask;
    for (int i = 0; i < s_cfg.n; ++i) {
        const Site& s = s_cfg.sites[i];
        if (s.addr != p || (word != 0 && s.expected != word)) continue;
        // Only the low halfword of each coordinate register counts, sign-extended: 0x0001FFFF
        // becomes -1.
        if (out && ctx)
            *out = psx_ws_aspect_cone_result(pc, own, ctx->gpr[s.object_reg], int16_t(ctx->gpr[s.x_reg] & 0xFFFF),
                                             int16_t(ctx->gpr[s.z_reg] & 0xFFFF), int16_t(ctx->gpr[s.y_reg] & 0xFFFF));
        return 1;
    }
    return 0;
}

// Returns 0 to keep the object and 1 to cull it, like the game's own test. The order matters: the
// game's own keeps come first, then the cone without the cull guard, and only objects beyond that
// face the queue check.
int psx_ws_aspect_cone_result(uint32_t pc, int32_t own, uint32_t object, int32_t x, int32_t z, int32_t y) {
    Site* s = find_site(pc);
    if (!s) return own;
    count(s, C_CALLS);
    const int m = psx_ws_x_margin();
    if (m <= 0) {
        count(s, C_IDENTITY);
        // The latch limits the clearing to the first call after a widened stretch; later calls
        // without a margin leave the table alone.
        if (s_wide_latched) {
            std::memset(s_state, 0, sizeof s_state);
            s_wide_latched = 0;
        }
        return own;
    }
    s_wide_latched = 1;
    uint16_t counts[3] = {};
    // Sampled before any decision, so the highwater marks also cover calls that return early
    // below. A zero address leaves the count at 0.
    for (int q = 0; q < 3; ++q) {
        if (!s_cfg.queue_count_addr[q]) continue;
        counts[q] = uint16_t(psx_read_half(s_cfg.queue_count_addr[q]));
        s_highwater[q] = std::max<uint32_t>(s_highwater[q], counts[q]);
    }
    State* st = state_for(s->addr, object);
    auto decide = [&](Counter c, bool visible) {
        count(s, c);
        st->visible = visible;
        return visible ? 0 : 1;
    };
    if (own == 0) return decide(C_VANILLA, true);
    const int32_t f0 = forward(0), f1 = forward(2), f2 = forward(4);
    auto inside = [&](int margin) {
        return psx_ws_aspect_cone_contains(x, z, y, f0, f1, f2, s->cos_threshold, margin) != 0;
    };
    // The x margin normally already includes the cull guard, so this takes it off again: 69 with a
    // guard of 16 tests at 53. Objects inside this narrower cone skip the queue check.
    if (inside(std::max(m - ws::cull_guard_pixels(), 0))) return decide(C_VISIBLE, true);
    const bool inside_guard = inside(m);
    if (inside_guard && !s->queue_guard) return decide(C_GUARD, true);
    if (!inside_guard) {
        // st->visible still holds the previous decision here, because decide overwrites it only on
        // return. The extra band therefore keeps visible objects but never admits new ones.
        if (!st->visible || !inside(m + s_cfg.hysteresis)) return decide(C_OUTSIDE, false);
        if (!s->queue_guard) return decide(C_HYSTERESIS, true);
    }
    // Without an object there is no type byte to read, so a guarded site culls it.
    if (object == 0) return decide(C_QUEUE, false);
    const uint32_t type = psx_read_byte(object + uint32_t(s_cfg.type_offset));
    // The type indexes a 32-bit mask, and shifting by 32 or more would be undefined. Larger types
    // belong to no queue and pass.
    if (type < 32) {
        for (int q = 0; q < 3; ++q) {
            if (!(s_cfg.queue_type_mask[q] & (1u << type))) continue;
            const int cap = s_cfg.queue_capacity[q];
            // With a capacity of 40 and a reserve of 4, culling starts at a count of 36. A zero
            // capacity or address turns the check off for that queue.
            if (cap != 0 && s_cfg.queue_count_addr[q] != 0 &&
                (s_cfg.reserve >= cap || int(counts[q]) >= cap - s_cfg.reserve))
                return decide(C_QUEUE, false);
            // Only the first queue whose mask holds the type is consulted.
            break;
        }
    }
    return decide(inside_guard ? C_GUARD : C_HYSTERESIS, true);
}

// Splits the offset into depth d along the view, height v and sideways distance u, then compares v
// and u with t, the cone's radius at that depth. Only the sideways limit grows with the margin.
// Looking along z with threshold 724 and z = 1000, t is about 1000, so x = 1200 fails at margin 0
// but passes at margin 40, where the limit is about 1250.
int psx_ws_aspect_cone_contains(int32_t x, int32_t z, int32_t y, int32_t f0, int32_t f1, int32_t f2,
                                int32_t cos_threshold, int margin) {
    if (cos_threshold < 1 || cos_threshold > k_cos_max || margin < 0) return 0;
    const double h = std::hypot(double(f0), double(f1));
    // A view almost straight up or down has no usable horizontal direction, and h is a divisor
    // below.
    if (h < 1.0) return 0;
    const double d = (double(f0) * x + double(f1) * z + double(f2) * y) / k_fixed_one;
    if (d <= 0.0) return 0;
    const double k = cos_threshold / 1024.0;
    // Turns the cosine into a tangent, so t is depth times the tangent of the half angle.
    const double t = std::sqrt((1.0 - k * k) / (k * k)) * d;
    const double v = (double(f0) * f2 * x + double(f1) * f2 * z - h * h * y) / (k_fixed_one * h);
    if (std::fabs(v) > t) return 0;
    const double u = (double(f1) * x - double(f0) * z) / h;
    return std::fabs(u) <= (k_ref_half + margin) / k_ref_half * t ? 1 : 0;
}

int gpu_ws_get_aspect_cone_site_debug(uint32_t pc, gpu_ws_aspect_cone_site_debug* out) {
    Site* s = find_site(pc);
    if (!s || !out) return 0;
    const uint64_t* c = s->counters;
    *out = {s->addr | 0x80000000u, c[C_CALLS], c[C_IDENTITY], c[C_VANILLA], c[C_VISIBLE],
            c[C_GUARD], c[C_HYSTERESIS], c[C_OUTSIDE], c[C_QUEUE]};
    return 1;
}

}  // extern "C"
