// OpenGL renderer: the second implementation of the renderer backend table (the first is the
// software rasteriser). It draws every GPU primitive into a scaled copy of VRAM on the graphics
// card, keeps that copy and the GPU core's CPU-side VRAM coherent, and presents frames from it.
//
// The GPU core reaches it only through the gr_ forwarders (gpu/gpu_render.h); the frontend calls
// the gl_renderer_ functions below directly. Until gl_renderer_init_context succeeds, and after a
// failed initialisation, every operation is carried out by the software renderer alone. All of it
// runs on the main thread. Messages go to standard output.
#pragma once
#include <cstdint>

#include "gpu/gpu_render.h"

struct SDL_Window;

// One entry of the present ring.
struct gl_present_event {
    uint32_t frame;      // low 32 bits of the frontend's frame counter
    uint32_t ms;         // SDL_GetTicks at recording
    uint8_t path;        // 0 vram, 1 wide, 2 cpu, 3 blank, 4 blended
    uint8_t pixel[3];    // back-buffer RGB at the viewport centre (probe only)
    int16_t gl_error;    // glGetError before recording (probe only)
    int16_t src_x, src_y, src_w, src_h;
    int16_t vp_x, vp_y, vp_w, vp_h;
    uint8_t src_pixel[3];  // scaled target RGB at the source centre (probe, vram path)
    uint8_t src_valid;
};
// One entry of the coherence ring: an inclusive VRAM rectangle as the recorder gave it.
struct gl_coherence_event {
    uint32_t frame;
    uint8_t kind;  // 1 flush, 2 fill, 3 copy_src, 4 copy, 5 draw, 6 pack, 7 ensure, 8 present,
                   // 9 upload, 10 peek, 11 diff
    int16_t x0, y0, x1, y1;
};

extern "C" {

// The constant backend table "opengl".
const GpuBackend* gl_backend_get(void);

// ---- Context and pipeline ----
// Creates the OpenGL context on the window (made with gl_window_create) and builds the whole
// pipeline. Returns 1 when it is up; 0 after printing why (the caller then uses the software
// backend). Called once, after the GPU core initialised the backend.
int gl_renderer_init_context(SDL_Window* window);
// Makes the CPU VRAM current (unless dual raster or netplay own it) and deletes the context.
void gl_renderer_shutdown(void);
// 1 synchronised, 0 immediate, -1 adaptive (1 when the driver refuses it). Kept until a context
// exists.
void gl_renderer_set_swap_interval(int interval);

// ---- Coherence of the card's VRAM and the CPU VRAM ----
void gl_renderer_sync_cpu(void);           // the CPU array current (before CPU-side presents)
void gl_renderer_flush_cpu_uploads(void);  // pending batches drawn, CPU writes on the card
void gl_renderer_restage_vram_after_savestate(void);
void gl_renderer_set_cpu_auth_dual(int on);  // dual raster: the CPU array is the authority
int gl_renderer_cpu_auth_dual(void);

// ---- Presentation ----
// The VRAM rectangle (the display area), bilinear when linear; force_4_3 fits it at 4:3.
void gl_renderer_present_vram(int x, int y, int w, int h, int linear, int force_4_3);
// The native-wide target of frame-buffer base x; 1 when presented (or skipped as unchanged), 0
// when there is none (the caller then presents another way).
int gl_renderer_present_wide_fbo(int base, int y, int h, int linear);
// Native-wide switches: fast (copy the 4:3 centre instead of drawing it twice; 1 at start) and
// the diagnostic ablation (0 normal, 1 no wide drawing or clearing, 2 passes draw nothing, 3
// passes draw into the VRAM target); an ablation outside 0..3 stores 0. Both return 0 / read back.
void gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast(void);
int gl_renderer_set_ws_ablate(int mode);
int gl_renderer_get_ws_ablate(void);
// A 32-bit image (bytes B, G, R, A; rows top first). filtered selects the movie filter;
// content_w (0 = all) shows only the left content_w columns.
void gl_renderer_present(const uint32_t* pixels, int w, int h, int filtered, int force_4_3, int content_w);
void gl_renderer_present_blank(void);
// Shows the held frame again; 1 when presented, 0 without context, window, held frame or drawable.
int gl_renderer_present_hold_last(void);
// Forgets the last present: the next eight presents are made even when nothing changed.
void gl_renderer_invalidate_present(void);
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);
void gl_renderer_set_display_aspect(int num, int den);  // either <= 0 gives 4:3
void gl_renderer_set_fmv_filter(int filter);            // 0..3; other values ignored
int gl_renderer_set_scanlines(int on, float strength);  // strength clamped to 0..1; returns on != 0
int gl_renderer_get_scanlines(float* strength);
// Replaces the bezel drawn behind boxed pictures (RGBA8, w x h). An empty image clears it (1);
// without a live pipeline 0.
int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h);
int gl_renderer_has_bezel(void);

// ---- Temporal blending ----
// Blends the two newest guest frames into extra presents when the display runs faster than the
// guest. target_fps 0 means the host rate; the target is never below the guest's rate. Accepted
// only when enabled, 1 <= source_hz <= 1000 and the target <= 1000; prints what was decided
// (standard output). A change of acceptance or rates forgets the captures.
void gl_renderer_set_interpolation(int enabled, double host_hz, double target_fps, double source_hz, int blend);
// Holds blending off (movies, pauses) without forgetting the settings.
void gl_renderer_set_interpolation_suspended(int suspended);
// 1 when a context exists and blending is on and not suspended: the renderer paces its presents.
int gl_renderer_interpolation_owns_cadence(void);
// Each output is written when given; the two rates as the bit patterns of their doubles.
void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* valid, uint64_t* host_hz_bits,
                                    uint64_t* target_hz_bits, uint64_t* swaps);

// ---- Diagnostics ----
uint64_t gl_renderer_pres_total(void);
int gl_renderer_pres_get(uint64_t seq, gl_present_event* out);
uint64_t gl_renderer_coh_total(void);
int gl_renderer_coh_get(uint64_t seq, gl_coherence_event* out);
void gl_renderer_present_probe_reset(void);
void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* marks, int* forced);
void gl_renderer_batch_diag(uint64_t out[8]);
uint64_t gl_renderer_perf_prim_split(double* textured_fraction);
int gl_renderer_perf_aggregate(int ignored, void* record144);
void gl_renderer_runtime_diag(uint64_t out[6]);
void gl_renderer_diag(int* gpu_dirty, int pending[5], int pack[5]);
// w x h words of the card's native VRAM at (x, y); 0 unless the pipeline is up and the rectangle
// lies inside VRAM.
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out);
// Compares the card's native VRAM with the CPU array. Writes the number of differing words, their
// bounding box (min x, min y, max x, max y; 1024, 512, -1, -1 when none) and up to 8 samples
// (positions x, y and values CPU << 16 | card). Returns the number of samples + 1, 0 when the
// pipeline is not up.
int gl_renderer_vram_diff(int* mismatches, int box[4], int sample_xy[16], uint32_t sample_value[8]);
}
