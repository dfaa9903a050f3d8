// The CPU frame filters: what may happen to a 32-bit frame (0xAARRGGBB) the CPU prepared before
// the frontend shows it.
//   - 24-bit staging builds the frame of a 24-bit display (the console's movie mode) and blanks
//     the first frames after a movie starts, which still hold the previous scene's bytes;
//   - 60 FPS smoothing turns a game that draws a new picture every second vblank into alternating
//     real and averaged pictures, leaving the guest's own timing alone;
//   - the frame blend (PSX_FRAME_BLEND, a diagnostic) averages every frame with the previous one.
// All three work in place and produce opaque pixels. Main thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "gpu/gpu.h"

// The 60 FPS smoothing's memory of the last frame it stored.
struct Smooth60State {
    std::vector<uint32_t> prev;  // its pixels; the storage is kept when the frame is forgotten
    uint64_t hash;               // sampled hash of the stored frame
    uint32_t width, height;      // its size
    uint8_t valid;               // a frame is stored
    uint8_t repeat_pending;      // the last frame seen repeated the stored one exactly
    uint8_t announced;           // the activation line was printed
};
extern Smooth60State g_smooth_60_state;

// Opaque average of two pixels, per channel rounded down.
uint32_t frame_filter_avg(uint32_t a, uint32_t b);

// The smoothing step for a width x height frame, modified in place. An ineligible call (OpenGL
// presentation, a 24-bit or native 4:3 frame, a blank), a null frame or g_smooth_60fps off forget
// the stored frame and change nothing.
void smooth_60_present(uint32_t* frame, int width, int height, bool eligible);

// The frame blend of the SDL present; the caller has checked the frame may be blended (neither
// 24-bit nor wide high-resolution, scale 1, smoothing off). Does nothing unless PSX_FRAME_BLEND
// begins with "1" (read once) or the frame holds more than 327,680 pixels.
void frame_blend_apply(uint32_t* frame, int width, int height);
// Forgets the switch's answer and the stored frame (tests).
void frame_blend_reset(void);

// The 24-bit cut-over tracking of a tick that read the display.
void depth24_track(int depth24);
// Sets the tracking state after a load; a negative argument keeps that value.
void depth24_cutover_set(int cutover_blank, int saw_gap, int prev_mdec);
// Presents still to blank (tests and diagnostics).
int depth24_cutover_blank(void);

extern "C" {
// Fills out (stride x frame_height pixels) with the 24-bit picture at its output rows, on black;
// blanks the picture while a cut-over is pending, else blacks out its right margin (the last 8
// columns and whatever lies right of the extent already uploaded). Nothing for a null out, stride
// 0 or frame height 0.
void depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* out, int stride);
}
