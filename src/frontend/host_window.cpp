// Windowed start-up of the host (see host_window.h). SDL hints are set before SDL starts so that
// controllers and the renderer pick them up; the window is sized from the display's usable bounds
// so that it fits whole at the configured aspect; the OpenGL context falls back to the software
// backend and the SDL 2D presenter without failing the start-up.
#include "frontend/host_window.h"

#include <SDL.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "diagnostics/latency_ring.h"
#include "frontend/frontend_settings.h"
#include "core/host_state.h"
#include "frontend/present_cadence.h"
#include "frontend/present_frame.h"
#include "frontend/startup_config.h"
#include "frontend/window_icon.h"
#include "gpu/gpu_render.h"
#include "platform/host_paths.h"
#include "renderer_gl/gl_window.h"
#include "renderer_gl/gpu_gl_renderer.h"
#include "sound_input/audio_trace.h"
#include "sound_input/host_players.h"
#include "sound_input/input_config.h"
#include "sound_input/psx_sdl_audio.h"

extern "C" {
// These four stay null until host_window_open fills them in, and host_window_teardown returns them
// to null. With the OpenGL presenter active, sdl_renderer and sdl_texture remain null, so code
// that uses them has to check first. A failed open leaves whatever it had already created in place
// here.
SDL_Window* sdl_window = nullptr;
SDL_Renderer* sdl_renderer = nullptr;
SDL_Texture* sdl_texture = nullptr;
uint32_t* sdl_pixel_buf = nullptr;
}

namespace {

constexpr int kMinWindowWidth = 640;
constexpr int kDefaultWindowWidth = 1280;
// The largest picture the GPU shows: 640 x 576 (PAL interlaced) before supersampling.
constexpr int kStageWidth = 640;
constexpr int kStageHeight = 576;

// Called before SDL_Init because the joystick hints are read when the controller drivers start;
// setting them later would miss devices already opened.
void set_hints() {
    SDL_SetHint("SDL_RENDER_SCALE_QUALITY", g_video_aa ? "1" : "0");
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI", "1");
    SDL_SetHint("SDL_JOYSTICK_RAWINPUT", "0");
    // Override priority makes this value win over an environment variable of the same name, which
    // a plain SDL_SetHint does not.
    SDL_SetHintWithPriority("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", "1", SDL_HINT_OVERRIDE);
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_XBOX", "1");
}

// The largest bezel picture read: a compressed image far above any screen's size.
constexpr size_t k_bezel_max_bytes = size_t(64) << 20;

// The bezel artwork a mod chose, decoded to RGBA and handed to the OpenGL presenter.
void load_bezel() {
    if (g_bezel_path.empty()) return;
    const vx::platform::WholeFile file = vx::platform::read_whole_file(g_bezel_path, k_bezel_max_bytes);
    const std::string& bytes = file.text;
    // The first reason that applies is kept: a failed read, then an empty file. Only when neither
    // applies is the decoder run, and it may supply the reason itself.
    const char* why = !file.ok() ? file.reason.c_str() : bytes.empty() ? "empty file" : nullptr;
    int w = 0, h = 0, channels = 0;
    unsigned char* rgba = nullptr;
    if (!why) {
        // The final 4 forces RGBA output whatever the file holds; channels only receives the
        // file's own count. The cast to int cannot overflow, since the read is capped at 64 MiB.
        rgba = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()), &w, &h,
                                     &channels, 4);
        if (!rgba) why = stbi_failure_reason();
    }
    if (why) {
        std::printf("vantrelix: bezel artwork not loaded: %s\n", why);
        return;
    }
    // The pixels stay valid only until stbi_image_free below.
    gl_renderer_set_bezel(rgba, w, h);
    std::printf("vantrelix: bezel artwork %dx%d from %s\n", w, h, g_bezel_path.c_str());
    stbi_image_free(rgba);
}

}  // namespace

// Works in whole numbers, so num and den must both be nonzero. With unknown bounds nothing limits
// the size from above: no configured width at 4:3 gives 1280 x 960.
void host_window_size(int usable_w, int usable_h, int configured_w, int num, int den, int* w, int* h) {
    if (usable_w > 0 && usable_h > 0) {
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow. With 1920 usable, a configured 300 becomes 640 and 2560 becomes 1920.
        int width = configured_w > 0 ? std::clamp(configured_w, kMinWindowWidth, std::max(kMinWindowWidth, usable_w))
                                     : usable_w;
        int height = width * den / num;
        if (height > usable_h) {
            // Height wins over the minimum width here. For 1920 x 1040 at 4:3, the full width
            // would need 1440 lines, so width becomes 1386 and height, recomputed from that
            // rounded width, 1039. Rounding down both times keeps the height within the usable
            // area.
            width = usable_h * num / den;
            height = width * den / num;
        }
        *w = width;
        *h = height;
        return;
    }
    *w = configured_w > 0 ? std::max(configured_w, kMinWindowWidth) : kDefaultWindowWidth;
    *h = *w * den / num;
}

bool host_window_open(const char* argv0, StartupValues& v, bool sim_factor_one) {
    set_hints();
    const Uint32 wanted = SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER;
    // SDL_WasInit returns just the requested subsystems that are running, so anything short of
    // both leads to SDL_Init. The DPI hints sit inside because they only count before video
    // starts.
    if (SDL_WasInit(wanted) != wanted) {
        SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
        SDL_SetHint("SDL_WINDOWS_DPI_SCALING", "0");
        if (SDL_Init(wanted) != 0) {
            std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
            return false;
        }
    }
    load_input_config(argv0);
    apply_deadzones(v);
    refresh_player_devices();
    audio_trace_init();

    sdl_audio_open_device();  // no device: the game runs without sound
    sdl_audio_pump_midframe();  // the first pump, gated like every later one

    const bool opengl = g_video_renderer == 1;
    Uint32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
    if (g_fullscreen == 2) flags |= SDL_WINDOW_FULLSCREEN;
    else if (g_fullscreen == 1) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_Rect usable{};
    const bool have_bounds = SDL_GetDisplayUsableBounds(0, &usable) == 0;
    int w = 0, h = 0;
    // Failed bounds are passed as 0 x 0 and a width that was not set explicitly as 0, the values
    // host_window_size takes for unknown and none.
    host_window_size(have_bounds ? usable.w : 0, have_bounds ? usable.h : 0, g_video_win_w_explicit ? g_video_win_w : 0,
                     g_video_aspect_num, g_video_aspect_den, &w, &h);
    const char* title = v.window_title.c_str();
    sdl_window = opengl ? gl_window_create(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags)
                        : SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (!sdl_window) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return false;
    }
    psx_apply_window_icon(sdl_window, argv0);
    // Maximizing would discard an explicitly configured width, and fullscreen has no use for it.
    if (!g_fullscreen && !g_video_win_w_explicit) SDL_MaximizeWindow(sdl_window);
    refresh_host_display_cadence(1, 1);

    const int swap_interval = present_effective_swap_interval();
    int factor = gr_scale();
    if (opengl) {
        g_gl_active = gl_presenter_start(sdl_window, swap_interval);
        if (g_gl_active) {
            load_bezel();
        } else {
            g_gl_fbo_present = 0;
            // Read again after the flag is cleared, so the staging buffer is sized by the scale
            // that now applies.
            factor = gr_scale();
        }
        // A period of 20 ms gives 50 fps; the fixed rate avoids dividing by zero when no period is
        // set.
        const double guest_fps = g_frame_period_ms > 0.0 ? 1000.0 / g_frame_period_ms : 59.94;
        gl_renderer_set_interpolation(g_frame_interpolation, g_host_refresh_hz, double(g_frame_interpolation_fps), guest_fps,
                                      g_frame_interpolation_blend);
    }
    latency_ring_set_backend(g_gl_active ? "opengl" : "software");
    latency_ring_set_present_mode(swap_interval);

    // Placed after both gr_scale reads so that neither can undo it.
    if (sim_factor_one) factor = 1;
    if (!g_gl_active) {
        SDL_SetHint("SDL_RENDER_DRIVER", "opengl");
        const Uint32 accel = SDL_RENDERER_ACCELERATED;
        sdl_renderer = SDL_CreateRenderer(sdl_window, -1, accel | (swap_interval ? SDL_RENDERER_PRESENTVSYNC : 0));
        // A driver may refuse vsync, so a second try goes without it before the start-up gives up.
        if (!sdl_renderer) sdl_renderer = SDL_CreateRenderer(sdl_window, -1, accel);
        if (!sdl_renderer) {
            std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
            return false;
        }
        present_set_logical_size(g_video_aspect_num, g_video_aspect_den);
    }
    // Widening factor first makes the whole product size_t. Factor 2 gives 4 x 640 x 576 =
    // 1,474,560 pixels. The buffer is allocated with OpenGL too, so running out of memory fails
    // either way.
    const size_t pixels = size_t(factor) * factor * kStageWidth * kStageHeight;
    sdl_pixel_buf = static_cast<uint32_t*>(std::calloc(pixels, sizeof(uint32_t)));
    if (!sdl_pixel_buf) {
        std::fprintf(stderr, "failed to allocate %dx staging buffer\n", factor);
        return false;
    }
    if (!g_gl_active) {
        // Has the same dimensions as the staging buffer, 1280 x 1152 at factor 2, so the largest
        // picture fits.
        sdl_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                        kStageWidth * factor, kStageHeight * factor);
        if (!sdl_texture) {
            std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", SDL_GetError());
            return false;
        }
        SDL_SetTextureScaleMode(sdl_texture, g_video_aa ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    }
    announce_present_cadence();
    return true;
}

// Goes from dependents to owners: the OpenGL presenter before its window, the texture before its
// renderer, the renderer before the window, and SDL last. The null checks let it run after an open
// that stopped halfway.
void host_window_teardown() {
    if (g_gl_active) gl_renderer_shutdown();
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    sdl_texture = nullptr;
    sdl_renderer = nullptr;
    sdl_window = nullptr;
    std::free(sdl_pixel_buf);
    sdl_pixel_buf = nullptr;
    SDL_Quit();
}
