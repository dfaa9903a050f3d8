// Widescreen projection: the x term of every projected vertex may be squashed towards the centre
// (so a 4:3 scene fills a wider display) or, for far vertices, expanded (dome backdrops).
#include <cstring>

#include "core/ws_hooks.h"
#include "gte/gte_ext.h"

namespace {

// Guest return address of the code issuing a projection. Nothing assigns it in this build, so no
// projection comes from a dome site and every probe record lands on site 0.
uint32_t s_gte_caller_ra = 0;

// One record per distinct projection return address. A count of 0 marks a free slot, because site
// 0 is itself a possible value.
struct DomeProbeSlot {
    uint32_t site;
    uint32_t count;
    int32_t max_sz;
};

// The squash is applied as xnum/xden, and equal values switch it off.
int32_t s_ws_xnum = 1, s_ws_xden = 1;
int32_t s_ws_suppress = 0;
int32_t s_ws_far_threshold = 900;
// The minimum starts at the largest int32, so the first sample replaces it. gte_ws_get_sz_stats
// restores these starting values after each read.
int32_t s_ws_sz_min = 0x7FFFFFFF, s_ws_sz_max = 0;
int32_t s_ws_sz_n = 0, s_ws_sz_far = 0;
int32_t s_ws_dome_on = 0;
int32_t s_ws_dome_num = 1, s_ws_dome_den = 1;
uint32_t s_ws_dome_call_sites[32];
int32_t s_ws_dome_call_sites_n = 0;
int32_t s_dome_probe_on = 0;
int32_t s_dome_probe_thr = 4000;
DomeProbeSlot s_dome_probe[48];

// The projection gate follows the three settings gte_ext_project_x starts from.
void refresh_projection_gate() {
    // A setter that changes one of these settings has to call this afterwards, or the gate keeps
    // its old state. s_ws_suppress is left out because it matters only when the squash ratio is
    // not 1:1.
    const bool on = s_ws_xnum != s_ws_xden || s_ws_dome_on || s_dome_probe_on;
    g_gte_ext_projection = (g_gte_ext_projection & ~GTE_EXT_PROJECT_X) | (on ? GTE_EXT_PROJECT_X : 0u);
}

// Euclid's algorithm; for positive inputs the result is at least 1, so it can be used as a
// divisor.
int gcd(int a, int b) {
    while (b) {
        const int t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The 64-bit product is divided towards zero, so 7 and -7 at 3/4 give 5 and -5 and both sides of
// the centre shrink alike.
inline int64_t scale(int64_t px, int32_t num, int32_t den) { return px * num / den; }  // truncates

bool from_dome_site() {
    // A MIPS call returns to the instruction after its delay slot, 8 bytes past the call, and the
    // mask drops the segment bits. 0x80012348 becomes 0x00012340, the form
    // gte_ws_configure_dome_sites stores.
    const uint32_t site = (s_gte_caller_ra - 8) & 0x1FFFFFFF;
    for (int i = 0; i < s_ws_dome_call_sites_n; ++i)
        if (s_ws_dome_call_sites[i] == site) return true;
    return false;
}

void note_sz(int32_t sz3, bool sandbox) {
    if (sandbox) return;
    if (sz3 < s_ws_sz_min) s_ws_sz_min = sz3;
    if (sz3 > s_ws_sz_max) s_ws_sz_max = sz3;
    ++s_ws_sz_n;
}

void probe(int32_t sz3) {
    if (!s_dome_probe_on || sz3 < s_dome_probe_thr) return;
    // An existing record must be looked for in the whole table before a free slot is taken,
    // otherwise one site could end up in two slots.
    DomeProbeSlot* slot = nullptr;
    for (auto& p : s_dome_probe)
        if (p.count != 0 && p.site == s_gte_caller_ra) {
            slot = &p;
            break;
        }
    if (!slot)
        for (auto& p : s_dome_probe)
            if (p.count == 0) {
                slot = &p;
                break;
            }
    if (!slot) return;  // all slots taken by other sites
    ++slot->count;
    slot->site = s_gte_caller_ra;
    if (sz3 > slot->max_sz) slot->max_sz = sz3;
}

// Dome expansion of far vertices (step 3 of the x term).
int64_t dome(int64_t px, int32_t sz3, bool sandbox) {
    // With the dome off, at ratio 1:1, or in native 4:3 presentation, x passes through and no
    // depth is recorded.
    if (!s_ws_dome_on || s_ws_dome_num == s_ws_dome_den || g_psx_ws->present_native_43()) return px;
    note_sz(sz3, sandbox);
    if (sz3 < s_ws_far_threshold) return px;
    if (!sandbox) ++s_ws_sz_far;
    return scale(px, s_ws_dome_num, s_ws_dome_den);
}

}  // namespace

extern "C" {

uint32_t g_gte_ext_projection = 0;

uint32_t gte_ext_caller_ra(void) { return s_gte_caller_ra; }
void gte_ext_set_caller_ra(uint32_t ra) { s_gte_caller_ra = ra; }

int64_t gte_ext_project_x(int64_t px, uint32_t sz3_in) {
    // This repeats the test of refresh_projection_gate, so a call made with the gate closed
    // returns px unchanged.
    if (s_ws_xnum == s_ws_xden && !s_ws_dome_on && !s_dome_probe_on) return px;
    const int32_t sz3 = int32_t(sz3_in);
    const bool sandbox = gte_replay_sandbox_active();
    bool squash = false;
    if (s_ws_xnum != s_ws_xden && !g_psx_ws->present_native_43() && !from_dome_site()) squash = true;
    if (squash) {
        if (!s_ws_suppress) {
            px = scale(px, s_ws_xnum, s_ws_xden);
        } else {
            // Suppression still squashes vertices nearer than the threshold; those at or beyond it
            // keep their width or, with the dome on, are expanded.
            note_sz(sz3, sandbox);
            if (sz3 < s_ws_far_threshold) {
                px = scale(px, s_ws_xnum, s_ws_xden);
            } else {
                if (!sandbox) ++s_ws_sz_far;
                if (s_ws_dome_on) px = dome(px, sz3, sandbox);
            }
        }
    } else {
        px = dome(px, sz3, sandbox);
    }
    // The probe sees the depth whether or not x was changed, but replayed projections must not add
    // to its counts.
    if (!sandbox) probe(sz3);
    return px;
}

void gte_set_display_aspect(int num, int den) {
    if (num <= 0 || den <= 0) {
        s_ws_xnum = s_ws_xden = 1;
    } else {
        // The ratio is 4:3 divided by the display aspect. For 16:9, a = 36 and b = 48 with gcd 12,
        // giving 3/4; for 4:3 both are 12, giving 1/1, which is no squash.
        const int a = den * 4, b = num * 3, g = gcd(a, b);
        s_ws_xnum = a / g;
        s_ws_xden = b / g;
    }
    refresh_projection_gate();
}

int gte_ws_set_suppress(int on) { return s_ws_suppress = on ? 1 : 0; }
void gte_ws_set_far_threshold(int sz) { s_ws_far_threshold = sz; }
int gte_ws_get_far_threshold(void) { return s_ws_far_threshold; }

void gte_ws_get_sz_stats(int* min, int* max, int* n, int* far) {
    // Without samples the minimum reads as 0 instead of the starting value. The reset below
    // happens even if every pointer is null.
    if (min) *min = s_ws_sz_n == 0 ? 0 : s_ws_sz_min;
    if (max) *max = s_ws_sz_max;
    if (n) *n = s_ws_sz_n;
    if (far) *far = s_ws_sz_far;
    s_ws_sz_min = 0x7FFFFFFF;
    s_ws_sz_max = s_ws_sz_n = s_ws_sz_far = 0;
}

void gte_ws_set_dome_expand(int on, int num, int den) {
    s_ws_dome_on = on ? 1 : 0;
    const int32_t d4 = int32_t(uint32_t(den) * 4u), n3 = int32_t(uint32_t(num) * 3u);
    // Accepts only ratios above 1: 16:9 gives 48/36, while 4:3 gives 12/12 and falls back to 1/1,
    // which dome() treats as no expansion. The unsigned multiplications above wrap instead of
    // overflowing a signed int.
    if (d4 > 0 && d4 < n3) {
        s_ws_dome_num = n3;
        s_ws_dome_den = d4;
    } else {
        s_ws_dome_num = s_ws_dome_den = 1;
    }
    refresh_projection_gate();
}

void gte_ws_configure_dome_sites(const uint32_t* sites, int count) {
    // The count is clamped to the table size, so entries past the 32nd are ignored and a negative
    // count empties the list.
    s_ws_dome_call_sites_n = count < 0 ? 0 : (count > 32 ? 32 : count);
    for (int i = 0; i < s_ws_dome_call_sites_n; ++i) s_ws_dome_call_sites[i] = sites[i] & 0x1FFFFFFF;
}

void gte_dome_probe(int on, int threshold) {
    s_dome_probe_on = on ? 1 : 0;
    if (threshold > 0) s_dome_probe_thr = threshold;
    // Switching on starts a fresh table; switching off keeps the records so they can still be
    // dumped.
    if (on) std::memset(s_dome_probe, 0, sizeof s_dome_probe);
    refresh_projection_gate();
}

int gte_dome_probe_dump(uint32_t* sites, uint32_t* counts, int32_t* maxes, int capacity) {
    int n = 0;
    for (const auto& p : s_dome_probe) {
        if (n >= capacity) break;
        // Free slots are skipped, so the output is packed and the return value is the number of
        // records written.
        if (p.count == 0) continue;
        if (sites) sites[n] = p.site;
        if (counts) counts[n] = p.count;
        if (maxes) maxes[n] = p.max_sz;
        ++n;
    }
    return n;
}

}  // extern "C"
