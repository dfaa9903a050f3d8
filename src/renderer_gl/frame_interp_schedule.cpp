// The frame interpolation schedule (see frame_interp_schedule.h). The half-tick slack when testing
// for a used-up window lets a present that lands on the window's end, give or take the rounding
// of a non-integer period, still be made: it is the one that shows the current frame whole.
#include "renderer_gl/frame_interp_schedule.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMaxRate = 1000.0;
constexpr double kMinGuestRate = 1.0;
// A window that ended more than this many guest periods ago is a stall: start afresh.
constexpr double kStallPeriods = 4.0;

bool rates_ok(double guest_fps, double present_fps) {
    return std::isfinite(guest_fps) && std::isfinite(present_fps) && guest_fps >= kMinGuestRate &&
           guest_fps <= present_fps && guest_fps <= kMaxRate && present_fps <= kMaxRate;
}

uint64_t round_ticks(double t) { return uint64_t(t + 0.5); }

}  // namespace

extern "C" {

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s) {
    if (s) *s = FrameInterpolationSchedule{};
}

int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now, uint64_t ticks_per_second,
                                       double guest_fps, double present_fps) {
    if (!s) return 0;
    if (ticks_per_second == 0 || !rates_ok(guest_fps, present_fps)) {
        frame_interpolation_schedule_reset(s);
        return 0;
    }
    const double tps = double(ticks_per_second), t = double(now);
    const double guest_period = tps / guest_fps, present_period = tps / present_fps;
    if (guest_period < 1.0 || present_period < 1.0) {
        frame_interpolation_schedule_reset(s);
        return 0;
    }
    const bool reanchor = s->anchor_end <= 0.0 || s->anchor_end > t + guest_period ||
                          t > s->anchor_end + kStallPeriods * guest_period;
    if (reanchor) {
        s->window_start = t;
        s->next_present = t + present_period;
    } else {
        s->window_start = s->anchor_end;  // contiguous windows; next_present keeps its place
    }
    s->window_end = s->window_start + guest_period;
    s->anchor_end = s->window_end;
    s->present_period = present_period;
    if (t >= s->next_present + present_period) {
        // Presents missed while the guest ran late are dropped, keeping the grid's phase.
        double k = std::floor((t - s->next_present) / present_period);
        if (k > 1.0 && s->next_present + k * present_period > t) k -= 1.0;  // rounding of the division
        s->next_present += k * present_period;
    }
    return 1;
}

int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now, uint64_t* present_time,
                                      float* blend) {
    if (!s || s->present_period <= 0.0) return 0;
    if (s->next_present > s->window_end + 0.5) return 0;
    double t = s->next_present;
    s->next_present += s->present_period;
    t = std::min(std::max(t, double(now)), s->window_end);
    const double length = s->window_end - s->window_start;
    const double b = length > 0.0 ? std::clamp((t - s->window_start) / length, 0.0, 1.0) : 1.0;
    if (present_time) *present_time = round_ticks(t);
    if (blend) *blend = float(b);
    return 1;
}

uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s) {
    if (!s || s->window_end <= 0.0) return 0;
    return round_ticks(s->window_end);
}
}
