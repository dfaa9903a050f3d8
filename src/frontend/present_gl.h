// The OpenGL paths of the frontend's presentation step: given what the tick decided to show, they
// present from the OpenGL renderer's own target, or tell the caller to stage a 32-bit CPU frame
// and then show it through OpenGL. The decision itself, the CPU-frame staging and the SDL 2D
// presenter are the tick's.
#pragma once
#include <cstdint>

#include "gpu/gpu.h"

// What the tick decided for one presented frame.
enum PresentKind : int { PRESENT_BLANK = 0, PRESENT_NATIVE43 = 1, PRESENT_WIDE = 2, PRESENT_CANONICAL = 3 };
struct PresentDecision {
    int kind;       // PresentKind
    int width;      // display width in VRAM pixels
    int height;     // display height (24-bit: the frame height when not 0)
    int out_width;  // width of the frame to show (width, or widened for PRESENT_WIDE)
    int native43;   // shown as 4:3
    int wide;       // present from a native-wide target
    int force43;    // fit the VRAM present at 4:3
    int pillar;     // pillarboxed to 4:3 inside a wider output
};

extern "C" {
// Before the display is read: after a savestate load, pending CPU writes reach the card.
void gl_present_before_display(int force_after_load);
// A disabled display, shown once.
void gl_present_blank_frame(void);
// Presents a real frame from the renderer's target. 1 when presented; 0 when the caller must stage
// a CPU frame and pass it to gl_present_cpu_frame (the CPU VRAM has then been made current, except
// for a 24-bit display, whose movie frames the CPU VRAM always holds). fbo_present 0 always asks
// for a CPU frame; linear selects bilinear sampling.
int gl_present_from_target(const GpuDisplayInfo* info, const PresentDecision* d, int fbo_present, int linear);
// Shows a staged CPU frame (B, G, R, A bytes; rows top first) with the movie filter fmv_filter.
void gl_present_cpu_frame(const uint32_t* pixels, int w, int h, int linear, int pillar, int fmv_filter);
// Shows the last frame again while the guest is held; 1 when presented.
int gl_present_hold_last(void);
}
