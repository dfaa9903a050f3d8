// Presentation step (see present_frame.h). The order is fixed: the aspect follow and widescreen
// engagement come before the display is read, so the decision sees this frame's projection; the
// kind decision comes before any output, so the present ring records what was meant to be shown
// even when a wide render then falls back to the canonical frame.
#include "frontend/present_frame.h"

#include <SDL.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "core/fntrace.h"
#include "diagnostics/latency_ring.h"
#include "frontend/frame_filters.h"
#include "frontend/frontend_rings.h"
#include "frontend/frontend_settings.h"
#include "core/host_state.h"
#include "frontend/host_window.h"
#include "frontend/present_cadence.h"
#include "frontend/widescreen_setup.h"
#include "gpu/gpu_render.h"
#include "gpu/mdec.h"
#include "platform/png_writer.h"
#include "platform/present_shot.h"
#include "renderer_gl/gpu_gl_renderer.h"
#include "renderer_gl/widescreen.h"
#include "renderer_gl/ws_gte_hooks.h"
#include "state/host_osd.h"
#include "state/psx_rewind.h"

extern "C" {
int g_logical_w = 640;
int g_ws_engaged = 1;
int g_ws_projection_mode = -1;
}

namespace {

// The largest frame the GPU shows (640 x 576, PAL interlaced) and the logical height, at scale 1.
constexpr int kFrameW = 640, kFrameH = 576, kLogicalH = 480;
// Equals four times the 640-pixel frame width, so the pad covers a full texture row up to scale 4;
// present_sdl() clamps wider rows to it.
constexpr int kBlackPadPixels = 2560;
constexpr uint32_t kOpaqueBlack = 0xFF000000u;
constexpr int kLowResMaxLines = 239;  // displays this short are doubled line for line
constexpr double kSlowPresentSeconds = 0.25;
constexpr uint32_t kSlowPresentsBeforeVsyncOff = 3;
constexpr int kMovieRecentFrames = 2;
constexpr size_t kShotPathBytes = 512;

// Set by a savestate load and cleared when a tick gets as far as a frame or a drawn blank. A tick
// held back by the 24-bit hold leaves it pending.
int s_force_present_after_load = 0;
// Marks that the blank is already on screen, so a display that stays disabled is not redrawn on
// every tick.
int s_disabled_frame_presented = 0;
// The last SDL present, for re-showing it while the guest is held.
bool s_sw_hold_valid = false;
// These rectangles describe what sdl_texture holds, so they are only usable while s_sw_hold_valid
// is set.
SDL_Rect s_sw_hold_src{}, s_sw_hold_dst{};
int s_sw_scale_nearest = -1;  // texture scale mode last set: -1 not yet, 1 nearest, 0 linear
// One row of opaque black, for clearing the texture row below a frame.
const uint32_t* black_pad() {
    // Filled on the first call and kept, so the returned pointer stays valid for the whole run.
    static const std::array<uint32_t, kBlackPadPixels> pad = [] {
        std::array<uint32_t, kBlackPadPixels> row;
        row.fill(kOpaqueBlack);
        return row;
    }();
    return pad.data();
}

// The presenter's scale: the renderer's supersampling factor the start-up settled on.
int present_scale() { return std::max(1, gr_scale()); }

// Creates the SDL renderer, texture and staging buffer on first need; a failed attempt is tried
// again at the next present.
bool sdl_presenter_ready() { return (sdl_renderer && sdl_texture && sdl_pixel_buf) || ensure_sw_sdl_present() == 0; }

void suspend_interpolation(int on) {
    if (g_gl_active) gl_renderer_set_interpolation_suspended(on);
}

// ---- before the display is read ----

void follow_window_aspect() {
    // Does nothing unless the window's size gives a new aspect. The new one then goes to the
    // globals, the presenters and the projection together, so picture shape and guest projection
    // agree.
    if (!g_ws_adaptive_view || !sdl_window) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    if (w <= 0 || h <= 0) return;
    int num = 4, den = 3;
    adaptive_display_aspect(w, h, g_ws_adaptive_max_num, g_ws_adaptive_max_den, &num, &den);
    if (num == g_video_aspect_num && den == g_video_aspect_den) return;
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    gl_renderer_set_display_aspect(num, den);
    if (sdl_renderer) present_set_logical_size(num, den);
    refresh_widescreen_projection();
}

// While disengaged, waits for the game to have started. Engaging sets the projection mode back to
// -1, its initial value, before the refresh; once engaged, the refresh runs on every call.
void engage_widescreen() {
    if (!g_ws_engaged) {
        if (!fntrace_is_game_started()) return;
        g_ws_engaged = 1;
        g_ws_projection_mode = -1;
    }
    refresh_widescreen_projection();
}

// ---- the blank ----

int present_blank(const GpuDisplayInfo& info) {
    smooth_60_present(nullptr, 0, 0, false);
    // Recorded before the early return, so the ring has an entry for every blank tick, including
    // those that draw nothing.
    present_ring_commit(PRESENT_BLANK, info.width, info.height, 0);
    // A repeated blank still counts as presented. After a load it is drawn again, because the
    // screen may not match the restored state.
    if (s_disabled_frame_presented && !s_force_present_after_load) return 1;
    s_disabled_frame_presented = 1;
    s_force_present_after_load = 0;
    if (g_gl_active) {
        gl_present_blank_frame();
    } else if (sdl_presenter_ready()) {
        SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
        SDL_RenderClear(sdl_renderer);
        host_osd_draw_sdl(sdl_renderer);
        SDL_RenderPresent(sdl_renderer);
    }
    return 1;
}

// ---- CPU frames ----

struct StagedFrame {
    int w, h;       // the frame in sdl_pixel_buf
    int scale;      // the scale it was rendered at
    bool pillar;
    bool wide_hires;  // a wide frame from the renderer's wide target
};

// Fills the staging buffer with the frame to show; may turn a failed wide render into the
// canonical frame (and mark the ring record).
StagedFrame stage_cpu_frame(const GpuDisplayInfo& info, PresentDecision& d) {
    // Rows are packed tightly: the pitch is always the frame's own width times 4, not the
    // texture's width. present_sdl() relies on this when it uploads with f.w * 4.
    uint32_t* buf = sdl_pixel_buf;
    StagedFrame f{d.out_width, d.height, 1, d.pillar != 0, false};
    // 24-bit pictures are staged at scale 1 whatever the renderer's scale is, and always shown in
    // the 4:3 area.
    if (info.depth24) {
        depth24_stage_scanout(&info, buf, d.width);
        f.w = d.width;
        f.pillar = true;
        return f;
    }
    const int s = present_scale();
    if (d.kind == PRESENT_WIDE) {
        const int g = gr_scale();
        // The staging buffer and texture hold kFrameW columns: a wider frame (a 640-wide display
        // with its margins) is shown canonical rather than written past them.
        if (d.out_width <= kFrameW && gr_render_wide_display(buf, d.out_width * g * 4, info.display_x, info.display_y, d.height) >= 1) {
            // A 320-wide display with 106 extra columns at scale 2 is staged 852 pixels wide.
            f = {d.out_width * g, d.height * g, g, false, true};
            return f;
        }
        // The ring already holds this tick as wide, so the record is marked and the decision
        // narrowed to the canonical width before the ordinary paths below use it.
        present_ring_mark_wide_fallback(d.width);
        d.kind = PRESENT_CANONICAL;
        d.out_width = d.width;
        f.w = d.width;
    }
    // Above scale 1 the renderer supplies the enlarged picture; at scale 1 the pixels are read one
    // by one from the display area.
    if (s >= 2) {
        gr_render_display_hires(buf, d.out_width * s * 4, info.display_x, info.display_y, d.out_width, d.height);
        f.w = d.out_width * s;
        f.h = d.height * s;
        f.scale = s;
    } else {
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.out_width; ++x) buf[size_t(y) * d.out_width + x] = gpu_display_pixel_argb(&info, x, y);
    }
    if (d.kind == PRESENT_NATIVE43) f.pillar = true;
    return f;
}

// Remembers the mode last set so that SDL is only called on a change; a newly created texture
// needs the memory set to -1 first.
void set_scale_mode(bool nearest) {
    if (s_sw_scale_nearest == int(nearest)) return;
    SDL_SetTextureScaleMode(sdl_texture, nearest ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
    s_sw_scale_nearest = int(nearest);
}

// Presents through SDL, noting presents slow enough to mean the driver's vsync is stalling us.
void timed_render_present() {
    // The marks enclose SDL_RenderPresent() alone, so the ring shows the time spent in the swap
    // and not in drawing.
    latency_ring_mark(LATENCY_MARK_SWAP_BEGIN);
    const uint64_t t0 = SDL_GetPerformanceCounter();
    SDL_RenderPresent(sdl_renderer);
    const double seconds = double(SDL_GetPerformanceCounter() - t0) / double(SDL_GetPerformanceFrequency());
    latency_ring_mark(LATENCY_MARK_SWAP_END);
    if (seconds <= kSlowPresentSeconds) return;
    ++g_present_slow_count;
    // The count is not reset here, so the third present over 0.25 s turns vsync off even if good
    // ones came between. The flag is set only if SDL accepts the change; otherwise the next slow
    // present tries again. Once set, vsync_owns() answers false.
    if (!g_present_vsync_disabled && g_present_slow_count >= kSlowPresentsBeforeVsyncOff &&
        SDL_RenderSetVSync(sdl_renderer, 0) == 0)
        g_present_vsync_disabled = 1;
}

void present_sdl(const StagedFrame& f, bool depth24, int display_height) {
    if (!sdl_presenter_ready()) return;
    const int s = present_scale();
    SDL_Rect src{0, 0, f.w, f.h};
    SDL_UpdateTexture(sdl_texture, &src, sdl_pixel_buf, f.w * 4);
    // Linear filtering would bleed whatever the texture held below the image into its last row.
    if (f.w > 0 && f.h > 0 && f.h < kFrameH * s) {
        SDL_Rect row{0, f.h, std::min(f.w, kBlackPadPixels), 1};
        SDL_UpdateTexture(sdl_texture, &row, black_pad(), row.w * 4);
    }
    SDL_Rect dst{};
    present_sdl_destination(f.pillar, g_logical_w, s, display_height, &dst);
    set_scale_mode(depth24 || !g_video_aa);
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    SDL_RenderCopy(sdl_renderer, sdl_texture, &src, &dst);
    host_osd_draw_sdl(sdl_renderer);
    // Taken after the frame and on-screen display are drawn but before the present, as SDL treats
    // the back buffer as invalid afterwards.
    present_take_sdl_screenshot(sdl_renderer);
    s_sw_hold_src = src;
    s_sw_hold_dst = dst;
    s_sw_hold_valid = true;
    timed_render_present();
}

int present_cpu_frame(const GpuDisplayInfo& info, PresentDecision& d) {
    const StagedFrame f = stage_cpu_frame(info, d);
    // Smooth 60 is told of every CPU frame, with this flag saying whether the frame qualifies: SDL
    // presenter, not 24-bit, not native 4:3.
    const bool eligible = !g_gl_active && !info.depth24 && d.kind != PRESENT_NATIVE43;
    smooth_60_present(sdl_pixel_buf, f.w, f.h, eligible);
    if (g_gl_active) {
        gl_present_cpu_frame(sdl_pixel_buf, f.w, f.h, g_video_aa, f.pillar, g_video_fmv_filter);
        return 1;
    }
    // Blending applies only to plain scale-1 frames without smooth 60. It works on the staging
    // buffer, so it must come before present_sdl() uploads that buffer.
    if (!info.depth24 && !f.wide_hires && f.scale == 1 && !g_smooth_60fps) frame_blend_apply(sdl_pixel_buf, f.w, f.h);
    present_sdl(f, info.depth24 != 0, d.height);
    return 1;
}

bool create_renderer() {
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    const Uint32 accel = SDL_RENDERER_ACCELERATED;
    // Asks for vsync only when the cadence rule allows it, then tries again without it, so a
    // driver that refuses vsync still gets a renderer.
    sdl_renderer = SDL_CreateRenderer(sdl_window, -1, accel | (present_effective_swap_interval() ? SDL_RENDERER_PRESENTVSYNC : 0));
    if (!sdl_renderer) sdl_renderer = SDL_CreateRenderer(sdl_window, -1, accel);
    if (!sdl_renderer) {
        std::fprintf(stderr, "vantrelix: netplay SW present: SDL_CreateRenderer failed: %s\n", SDL_GetError());
        return false;
    }
    // Must follow the creation, since the logical size is only applied to an existing renderer.
    present_set_logical_size(g_video_aspect_num, g_video_aspect_den);
    return true;
}

}  // namespace

// Keeps the picture between 4:3 and the given maximum. With a 16:9 maximum, a 1280x800 window
// gives 8:5, 1920x800 gives 16:9 and 800x800 gives 4:3.
void adaptive_display_aspect(int w, int h, int max_num, int max_den, int* num, int* den) {
    *num = 4;
    *den = 3;
    // The w - 1 allows one pixel of rounding: 641x480 still counts as 4:3.
    if (4 * h >= 3 * (w - 1)) return;
    *num = max_num;
    *den = max_den;
    // Compares the two ratios by cross-multiplying in 64 bits, which avoids both rounding and
    // overflow.
    if (int64_t(w) * max_den < int64_t(h) * max_num) {
        const int g = std::max(1, std::gcd(w, h));
        *num = w / g;
        *den = h / g;
    }
}

// Works only on its arguments and touches no globals. The tests go in order of precedence: 24-bit,
// widescreen not engaged, a native 4:3 frame, then wide or canonical. The first three always
// suspend interpolation; for the last the caller decides.
PresentDecision present_decide(const GpuDisplayInfo& info, const PresentWideState& ws, bool* suspend_always) {
    PresentDecision d{};
    d.width = info.width;
    d.height = info.depth24 && info.frame_height ? info.frame_height : info.height;
    d.out_width = d.width;
    *suspend_always = true;
    if (info.depth24) {
        d.kind = PRESENT_NATIVE43, d.native43 = 1, d.force43 = 1, d.pillar = ws.engaged && ws.native_wide_cfg;
    } else if (!ws.engaged) {
        d.kind = PRESENT_NATIVE43, d.native43 = 1, d.force43 = 1;
    } else if (ws.native43_frame) {
        d.kind = PRESENT_NATIVE43, d.native43 = 1, d.force43 = 1, d.pillar = ws.native_wide_cfg;
    } else {
        *suspend_always = false;
        const bool wide = ws.native_wide_active && ws.wide_supported;
        d.kind = wide ? PRESENT_WIDE : PRESENT_CANONICAL;
        // Only a wide frame gains the extra columns, so out_width equals width for every other
        // kind.
        d.out_width = wide ? d.width + ws.nw_extra : d.width;
        d.wide = wide;
        d.force43 = d.pillar = ws.native_wide_cfg;
    }
    return d;
}

// Works in logical units. With logical_w 853 at scale 1, a pillared picture is 640 wide and starts
// at x = (853 - 640) / 2 = 106.
void present_sdl_destination(bool pillar, int logical_w, int scale, int display_height, SDL_Rect* out) {
    const int full = kLogicalH * scale;
    if (!pillar) {
        *out = {0, 0, logical_w, full};
        return;
    }
    int h = full;
    // Short displays keep their line proportion instead of being stretched: 224 lines at scale 1
    // give 224 * 480 / 240 = 448, centred with 16 lines above and below. The result is at least 1.
    if (display_height <= kLowResMaxLines) h = display_height * full > kLowResMaxLines ? std::max(1, display_height * full / 240) : 1;
    *out = {(logical_w - kFrameW * scale) / 2, (full - h) / 2, kFrameW * scale, h};
}

void present_take_sdl_screenshot(SDL_Renderer* renderer) {
    char path[kShotPathBytes];
    int root = -1;
    // Returns unless a shot is requested. Past this point every path must reach
    // present_shot_done(), with ok at 0 on failure, and close the folder descriptor if one came
    // with the request.
    if (!present_shot_take(path, sizeof path, &root)) return;
    int ok = 0, ow = 0, oh = 0;
    uint8_t* pixels = nullptr;
    if (SDL_GetRendererOutputSize(renderer, &ow, &oh) == 0 && ow >= 1 && oh >= 1) {
        SDL_Rect vp{};
        float sx = 1.0f, sy = 1.0f;
        SDL_RenderGetViewport(renderer, &vp);
        SDL_RenderGetScale(renderer, &sx, &sy);
        if (sx <= 0.0f || sy <= 0.0f) sx = sy = 1.0f;
        pixels = static_cast<uint8_t*>(std::malloc(size_t(ow) * size_t(oh) * 3));
        // SDL reports the viewport in logical units, so the render scale turns it back into output
        // pixels. Sizes outside the output are replaced by the output's own.
        int w = int(float(vp.w) * sx), h = int(float(vp.h) * sy);
        if (w < 1 || w > ow) w = ow;
        if (h < 1 || h > oh) h = oh;
        const vx::platform::FileTarget target = root >= 0 ? vx::platform::FileTarget(root, path) : path;
        if (pixels && SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB24, pixels, w * 3) == 0)
            ok = vx::platform::png_save_rgb(target, pixels, w, h) == vx::platform::PngSave::ok;
    }
    std::free(pixels);
    if (root >= 0) close(root);
    present_shot_done(ok);
}

void present_set_logical_size(int num, int den) {
    const int s = present_scale();
    // For 16:9 at scale 1 this is 16 * 480 / 9 = 853. A zero denominator or a result of 0 or less
    // falls back to the 4:3 width.
    g_logical_w = den > 0 ? s * num * kLogicalH / den : 0;
    if (g_logical_w <= 0) g_logical_w = kFrameW * s;
    if (sdl_renderer) SDL_RenderSetLogicalSize(sdl_renderer, g_logical_w, kLogicalH * s);
}

// Returns 1 when the tick presented a frame or counted as a blank, and 0 when it was held or no
// staging buffer was available.
int present_emulated_frame() {
    follow_window_aspect();
    // A held tick leaves before engagement and before the load flag is cleared, so a forced
    // present stays due on the next tick.
    if (gpu_depth24_present_hold_tick()) return 0;
    engage_widescreen();
    // Has to see the load flag before it is cleared further down.
    if (g_gl_active) gl_present_before_display(s_force_present_after_load);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    depth24_track(info.depth24);
    if (info.disabled || info.width == 0 || info.height == 0) return present_blank(info);

    s_disabled_frame_presented = 0;
    s_force_present_after_load = 0;
    const PresentWideState ws{g_ws_engaged, gpu_ws_present_native_43(), ws_native_wide_active(),
                              gr_wide_supported(), g_ws_native_wide, ws_nw_extra()};
    bool suspend_always = true;
    PresentDecision d = present_decide(info, ws, &suspend_always);
    // For frames that may be interpolated, recent movie decoding within two frames still suspends
    // it.
    suspend_interpolation(suspend_always ? 1 : mdec_recently_active(kMovieRecentFrames));
    present_ring_commit(d.kind, d.width, d.height, d.out_width);
    // The OpenGL presenter gets the first try from its own render target; when it declines, the
    // frame goes through the staging buffer.
    if (g_gl_active && gl_present_from_target(&info, &d, g_gl_fbo_present, g_video_aa)) return 1;
    // With OpenGL active the buffer is not created here, because ensure_sw_sdl_present() would
    // also put an SDL renderer on the window.
    if (!sdl_pixel_buf && (g_gl_active || ensure_sw_sdl_present() != 0)) return 0;
    return present_cpu_frame(info, d);
}

int present_force_after_load_pending() { return s_force_present_after_load; }

// Clearing the blank mark as well makes the next disabled display count as new.
void present_force_after_load() {
    s_disabled_frame_presented = 0;
    s_force_present_after_load = 1;
}

// Leaves s_sw_scale_nearest alone, since it describes the existing texture, which this does not
// replace.
void present_reset_statics() {
    s_force_present_after_load = 0;
    s_disabled_frame_presented = 0;
    s_sw_hold_valid = false;
    s_sw_hold_src = s_sw_hold_dst = SDL_Rect{};
}

extern "C" {

// Can be called repeatedly: each piece is made only when missing, and whatever succeeded before a
// failure is kept for the next try. Texture and buffer take their size from the scale at the time
// they are created.
int ensure_sw_sdl_present(void) {
    if (!sdl_window) return -1;
    if (!sdl_renderer && !create_renderer()) return -1;
    const int s = present_scale();
    if (!sdl_texture) {
        sdl_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kFrameW * s,
                                        kFrameH * s);
        if (!sdl_texture) {
            std::fprintf(stderr, "vantrelix: netplay SW present: SDL_CreateTexture failed: %s\n", SDL_GetError());
            return -1;
        }
        // A new texture does not carry the old one's filter, so the remembered mode is dropped to
        // make the next call reach SDL.
        s_sw_scale_nearest = -1;
        set_scale_mode(!g_video_aa);
    }
    if (!sdl_pixel_buf) {
        sdl_pixel_buf = static_cast<uint32_t*>(std::calloc(size_t(kFrameW) * kFrameH * s * s, sizeof(uint32_t)));
        if (!sdl_pixel_buf) {
            std::fprintf(stderr, "vantrelix: netplay SW present: staging alloc failed\n");
            return -1;
        }
    }
    return 0;
}

// Shows the last picture again under a freshly drawn on-screen display while the guest is held.
// With SDL it redraws the texture's contents; without a valid earlier present the background is
// plain black. These presents are not timed, so they never count as slow ones.
void rewind_pause_present(void) {
    psx_rewind_present_tick();
    if (g_gl_active) {
        gl_renderer_set_interpolation_suspended(1);
        gl_present_hold_last();
        return;
    }
    if (!sdl_renderer) return;
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
    if (sdl_texture && s_sw_hold_valid) SDL_RenderCopy(sdl_renderer, sdl_texture, &s_sw_hold_src, &s_sw_hold_dst);
    host_osd_draw_sdl(sdl_renderer);
    SDL_RenderPresent(sdl_renderer);
}
}
