// The presentation step of the vblank tick: what the host shows for the emulated frame, and how.
// A disabled display is shown black once; a real frame is classified (native 4:3, native-wide or
// canonical), then shown from the OpenGL renderer's own target when it can, else staged as a
// 32-bit CPU frame into the staging buffer and shown through OpenGL or the SDL 2D presenter. This
// module owns the SDL 2D presenter: its logical size, the scale mode of its streaming texture, the
// last frame's rectangles for re-showing it while a modal menu holds the guest, the screenshot of
// its viewport, and the switch that turns its vsync off after repeated slow presents
// (g_present_slow_count, g_present_vsync_disabled in core/host_state.h). Main thread only; the
// screenshot request is read through its mailbox (platform/present_shot.h).
#pragma once
#include <cstdint>

#include "frontend/present_gl.h"
#include "gpu/gpu.h"

struct SDL_Rect;
struct SDL_Renderer;

extern "C" {
extern int g_logical_w;                // the SDL presenter's logical width (640 at 4:3, scale 1)
extern int g_ws_engaged;               // widescreen decisions apply (1; 0 from a wide start-up to game entry)
extern int g_ws_projection_mode;       // last applied widescreen projection; -1 forces a new one

// 0 when the SDL renderer, texture and staging buffer exist (creating what is missing), -1 after
// printing what could not be created; -1 without a window.
int ensure_sw_sdl_present(void);
// Shows the last frame again (with the on-screen images) while a modal loop holds the guest.
void rewind_pause_present(void);
}

// The step: 1 when a frame or a blank counts as presented this tick, 0 when nothing was presented
// (a 24-bit present hold).
int present_emulated_frame();
// A savestate or snapshot load: the next tick presents a frame or a blank even when unchanged.
void present_force_after_load();
// 1 while that present is still to come.
int present_force_after_load_pending();
// Start-up's per-run reset of the presentation state kept here.
void present_reset_statics();
// Sets g_logical_w for aspect num:den at the presenter's scale (640 x scale when not positive)
// and, with an SDL renderer, its logical size g_logical_w x (480 x scale).
void present_set_logical_size(int num, int den);

// ---- the decisions, exposed for tests ----
// The display aspect that follows a W x H window: wider than 4:3 gives the maximum max_num:max_den,
// or the window's own reduced ratio when it is narrower than that maximum; otherwise 4:3.
void adaptive_display_aspect(int w, int h, int max_num, int max_den, int* num, int* den);
// What the widescreen layer says about this frame.
struct PresentWideState {
    int engaged;             // g_ws_engaged
    int native43_frame;      // gpu_ws_present_native_43: this frame shows at 4:3
    int native_wide_active;  // a native-wide target holds this frame
    int wide_supported;      // the backend converts wide targets (gr_wide_supported)
    int native_wide_cfg;     // g_ws_native_wide
    int nw_extra;            // columns the wide target adds
};
// The kind decision for a shown display (not disabled, width and height not 0). Sets
// *suspend_always when OpenGL interpolation is suspended for every frame of this kind (else only
// while a movie decodes).
PresentDecision present_decide(const GpuDisplayInfo& info, const PresentWideState& ws, bool* suspend_always);
// Where the SDL presenter draws a frame in the logical area of width `logical_w` at scale `scale`:
// pillarboxed frames keep 4:3 centred (a display of at most 239 lines at its own line count,
// doubled, centred vertically); others fill the area.
void present_sdl_destination(bool pillar, int logical_w, int scale, int display_height, SDL_Rect* out);
// The screenshot of the SDL presenter: takes a pending request, reads the viewport back and
// writes the PNG; completes the request with the result. Nothing when no request waits.
void present_take_sdl_screenshot(SDL_Renderer* renderer);
