// The frame interpolation schedule: when the OpenGL renderer presents between two guest frames,
// and with which blend weight. Each guest frame opens a window one guest period long; presents
// are walked through it at the present rate, and each gets a blend factor (0 = previous frame,
// 1 = current frame) from its position in the window. Consecutive windows stay contiguous so the
// present grid does not drift; a stall re-anchors at "now" rather than scheduling presents in the
// past. Pure arithmetic on a caller-owned record, in any monotonic tick unit.
#pragma once
#include <cstdint>

// All times in ticks. All zeros is the reset state.
struct FrameInterpolationSchedule {
    double anchor_end;      // end of the most recently opened window; 0 = no schedule
    double next_present;    // time of the next present
    double window_start;    // start of the current window
    double window_end;      // end of the current window
    double present_period;  // ticks between presents
};

extern "C" {
// Zeroes the record; a null record is ignored.
void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s);
// Opens the window for a new guest frame. 0 (and a zeroed record) when the rates are invalid:
// not finite, guest_fps < 1, guest_fps > present_fps, either above 1000, a period below one tick,
// or ticks_per_second 0. 0 without touching anything for a null record.
int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now, uint64_t ticks_per_second,
                                       double guest_fps, double present_fps);
// The next present of the window: its time (rounded to whole ticks, never before now nor after
// the window's end) and blend factor. 0 when the window holds no more presents. Either output may
// be null.
int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now, uint64_t* present_time,
                                      float* blend);
// The window's end rounded to whole ticks; 0 when there is none.
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s);
}
