// Speed decisions of the vblank tick (see tick_speed.h).
#include "frontend/tick_speed.h"

#include <cstring>

#include "core/psx_switch.h"

namespace {

constexpr int kDefaultMultiplier = 4;
constexpr int kMinMultiplier = 2, kMaxMultiplier = 16;
constexpr int kUnlimited = 0;
constexpr int kLoadRunCap = 0xFFFFF;
constexpr int kLoadEngageAfter = 3;  // engaged once more than this many loading ticks in a row
constexpr int kXaHold = 4;

}  // namespace

int fast_forward_multiplier_parse(const char* text) {
    if (!text || !text[0]) return kDefaultMultiplier;
    if (!std::strcmp(text, "max") || !std::strcmp(text, "MAX") || !std::strcmp(text, "0")) return kUnlimited;
    int v = 0;
    for (const char* p = text; *p; ++p) {
        // Testing `v` before each further digit keeps it at 169 or less, so a long number cannot
        // overflow: "1000" stops at its last digit with v = 100, while "160" is read whole and
        // fails the range test below.
        if (*p < '0' || *p > '9' || v > kMaxMultiplier) return kDefaultMultiplier;
        v = v * 10 + (*p - '0');
    }
    return v >= kMinMultiplier && v <= kMaxMultiplier ? v : kDefaultMultiplier;
}

int manual_fast_forward_multiplier() {
    static const int m = fast_forward_multiplier_parse(psx_switch_text("PSX_FAST_FORWARD_SPEED"));
    return m;
}

int fast_forward_thinning(int multiplier) { return multiplier == kUnlimited || multiplier > 4 ? 4 : 2; }

bool fast_forward_presents(int& turbo_skip, int ratio) {
    // With a ratio of 4 the counter runs 1, 2, 3, 0, so the fourth held tick presents. The ratio
    // must not be 0.
    turbo_skip = (turbo_skip + 1) % ratio;
    return turbo_skip == 0;
}

bool load_accel_step(LoadAccel& s, bool allowed, bool loading, int release_frames) {
    if (!allowed) {
        s.load_run = s.release_run = 0;
        return false;
    }
    if (loading) {
        if (s.load_run <= kLoadRunCap) ++s.load_run;
        // Three loading ticks leave load_run at 3 and the fourth engages. If loading resumes while
        // release ticks remain, it engages at once without a new run of four.
        const bool engaged = s.load_run > kLoadEngageAfter || s.release_run > 0;
        if (engaged) s.release_run = release_frames;
        return engaged;
    }
    s.load_run = 0;
    if (s.release_run <= 0) return false;
    --s.release_run;
    return true;
}

bool movie_skip_step(MovieSkip& s, uint32_t decodes, bool xa, bool no_xa, int no_xa_hold) {
    // Any difference counts as new decodes, so a counter that wraps or restarts is noticed too.
    const bool fresh = decodes != s.last_mdec;
    s.last_mdec = decodes;
    if (fresh) {
        if (xa) {
            // The decoding tick counts as the first of the four: three quiet ticks take the hold
            // to 1 and still skip if XA plays or `no_xa` is on, and the next one clears it.
            s.hold = kXaHold;
            return true;
        }
        if (no_xa) {
            s.hold = no_xa_hold;
            return s.hold > 0;
        }
        if (s.hold > 0) --s.hold;
        return false;
    }
    if (s.hold > 1) {
        // The hold runs down even on ticks that do not skip.
        --s.hold;
        return xa || no_xa;
    }
    if (s.hold == 1) s.hold = 0;
    return false;
}
