// Mod-facing setters of the frontend's settings and its presentation switches (see
// mod_settings.h). The values live in the frontend's settings (frontend_settings.h) and its
// presentation state; this file only validates and reports.
#include "frontend/mod_settings.h"

#include <cstdio>
#include <vector>

#include "frontend/frontend_settings.h"
#include "frontend/widescreen_setup.h"
#include "frontend/present_frame.h"
#include "debug/presentation_switches.h"
#include "mod_runtime/mod_host_settings.h"
#include "gpu/gpu_render.h"
#include "renderer_gl/gpu_gl_renderer.h"

namespace {

// Checks the values that mods and plugins pass in and stores the accepted ones in the frontend's
// global settings. The setters that can refuse test their arguments against the limits below
// before the first store, so a refused call leaves the globals as they were. Several setters write
// the same renderer, vsync and aspect globals, so for those the last call wins. Frame hooks
// collect in a list that mod_frame_hooks_run walks, and mod_settings_install_hooks passes two
// tables of function pointers to other modules. No lock guards the globals or the list.
constexpr uint32_t kMaxDiscDivisor = 1024;
constexpr uint32_t kMaxInstantBudget = 256;
constexpr uint32_t kMaxLoadMultiplier = 1024;
constexpr uint32_t kMaxReleaseFrames = 60;
constexpr uint32_t kAspectTermMax = 99;
constexpr uint32_t kRateMin = 60, kRateMax = 1000;

// The hooks, created on first use and destroyed at process exit.
std::vector<void (*)(void)>& frame_hooks() {
    // A function-local static is constructed on the first call, so even a registration made during
    // another file's static initialisation finds a ready vector.
    static std::vector<void (*)(void)> hooks;
    return hooks;
}

// 4:3 <= num:den <= 32:9, both terms 1..99.
bool aspect_ok(uint32_t num, uint32_t den) {
    // The ratios are cross-multiplied, so nothing is divided or rounded: 16:9 gives 48 >= 36 and
    // 288 >= 144, and 32:9 passes exactly with 288 >= 288. With terms up to 99 the products stay
    // far below the uint32_t limit.
    return num >= 1 && num <= kAspectTermMax && den >= 1 && den <= kAspectTermMax && num * 3 >= den * 4 &&
           den * 32 >= num * 9;
}

// Zero fails this test, so a setter that gives 0 a meaning has to deal with it before asking.
bool rate_ok(uint32_t fps) { return fps >= kRateMin && fps <= kRateMax; }

// Returns 0 so that a setter can refuse in a single return statement. A format with one %u leaves
// b unused, which printf allows.
int refuse(const char* fmt, uint32_t a, uint32_t b = 0) {
    std::fprintf(stderr, fmt, a, b);
    return 0;
}

}  // namespace

extern "C" {

int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget) {
    if (divisor >= 1 && divisor <= kMaxDiscDivisor) {
        g_mod_disc_speed_divisor = int(divisor);
        // Clears a budget left by an earlier instant-read call. The instant_budget argument is not
        // looked at on this path, so (4, 999) is accepted and stores 4 and -1.
        g_mod_disc_instant_rate = -1;
        return 1;
    }
    // Divisor 0 counts only together with a budget in range: (0, 16) stores 0 and 16, while (0, 0)
    // and (0, 257) fall through to the refusal.
    if (divisor == 0 && instant_budget >= 1 && instant_budget <= kMaxInstantBudget) {
        g_mod_disc_speed_divisor = 0;
        g_mod_disc_instant_rate = int(instant_budget);
        return 1;
    }
    return refuse("vantrelix: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor, instant_budget);
}

int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
    if (multiplier > kMaxLoadMultiplier || release_frames > kMaxReleaseFrames)
        return refuse("vantrelix: mod rejected load acceleration (multiplier %u, release frames %u)\n", multiplier,
                      release_frames);
    g_mod_load_wall_multiplier = int(multiplier);
    g_mod_load_release_frames = int(release_frames);
    return 1;
}

int psx_mod_set_bezel_artwork(const char* path) {
    // The null test must come first, because the second test reads the first character. Only
    // emptiness is checked, so a path to a file that does not exist is accepted here.
    if (!path || !*path) {
        std::fprintf(stderr, "vantrelix: mod rejected empty bezel artwork path\n");
        return 0;
    }
    g_bezel_path = path;
    g_video_renderer = GPU_BACKEND_OPENGL;
    std::printf("vantrelix: mod selected bezel artwork %s\n", path);
    return 1;
}

int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den) {
    if (!aspect_ok(num, den)) return refuse("vantrelix: mod rejected invalid display aspect %u:%u\n", num, den);
    g_video_aspect_num = int(num);
    g_video_aspect_den = int(den);
    // Drops the flag that an earlier adaptive call set, so whichever of the two aspect setters ran
    // last decides.
    g_ws_adaptive_view = 0;
    std::printf("vantrelix: mod selected fixed display aspect %u:%u\n", num, den);
    return 1;
}

int psx_mod_set_adaptive_display_aspect(uint32_t max_num, uint32_t max_den) {
    if (!aspect_ok(max_num, max_den))
        return refuse("vantrelix: mod rejected invalid adaptive display aspect %u:%u\n", max_num, max_den);
    // Only the upper limit is stored. The current aspect stays as the starting value, so a fixed
    // 16:9 followed by an adaptive 21:9 starts at 16:9.
    g_ws_adaptive_max_num = int(max_num);
    g_ws_adaptive_max_den = int(max_den);
    g_ws_adaptive_view = 1;
    std::printf("vantrelix: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                g_video_aspect_num, g_video_aspect_den, max_num, max_den);
    return 1;
}

int psx_mod_set_native_vblank_rate(uint32_t fps) {
    // Zero is handled before rate_ok, which would refuse it, and before the division below.
    if (fps == 0) {
        g_guest_frame_period_ms = g_frame_period_ms = 0.0;
        g_video_vsync = 0;
        std::printf("vantrelix: mod selected uncapped native guest VBlank pacing\n");
        return 1;
    }
    if (!rate_ok(fps)) return refuse("vantrelix: mod rejected invalid native VBlank rate %u FPS\n", fps);
    // The floating-point division keeps the fraction: 60 gives 16.6667 ms and 144 gives 6.9444 ms.
    // A call with 60 leaves vsync as it finds it, so after an earlier call with 0 it stays off.
    g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / fps;
    // Only a 60 Hz guest can still match a panel closely enough for vsync to pace it.
    if (fps != kRateMin) g_video_vsync = 0;
    std::printf("vantrelix: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", fps,
                g_frame_period_ms);
    return 1;
}

int psx_mod_set_frame_interpolation(uint32_t fps) {
    if (fps != 0 && !rate_ok(fps)) return refuse("vantrelix: mod rejected invalid interpolated frame rate %u FPS\n", fps);
    g_video_renderer = GPU_BACKEND_OPENGL;
    g_video_vsync = 0;
    g_frame_interpolation = 1;
    g_frame_interpolation_fps = int(fps);
    if (fps)
        std::printf("vantrelix: mod selected presentation-only temporal blending at %u presents/s; guest timing "
                    "remains stock (no motion vectors)\n",
                    fps);
    else
        std::printf("vantrelix: mod selected display-refresh presentation-only temporal blending; guest timing remains "
                    "stock (no motion vectors)\n");
    return 1;
}

int psx_mod_set_frame_interpolation_blend(uint32_t mode) {
    if (mode > 1) return refuse("vantrelix: mod rejected invalid frame-interpolation blend %u\n", mode);
    g_frame_interpolation_blend = int(mode);
    std::printf("vantrelix: frame-interpolation blend = %s\n", mode ? "motion-adaptive clarity" : "linear crossfade");
    return 1;
}

int psx_mod_set_auto_skip_fmv(int on) {
    // refuse takes unsigned numbers, so this setter prints its own message to show a negative
    // argument correctly.
    if (on != 0 && on != 1) {
        std::fprintf(stderr, "vantrelix: mod rejected invalid auto-skip-FMV value %d\n", on);
        return 0;
    }
    g_auto_skip_fmv = on;
    std::printf("vantrelix: mod %s automatic FMV skipping\n", on ? "enabled" : "disabled");
    return 1;
}

int psx_mod_set_controller_mode_override(uint32_t player, uint32_t mode) {
    // The player number becomes an array index below, so it has to be checked first. Being
    // unsigned, a converted -1 is a huge value and is refused too.
    if (player > 1 || mode < 1 || mode > 2)
        return refuse("vantrelix: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
    g_mod_controller_mode_override[player] = int(mode);
    return 1;
}

void mod_register_frame_hook(void (*fn)(void)) {
    if (fn) frame_hooks().push_back(fn);
}

int psx_smooth_60fps_set(int on) {
    g_smooth_60fps = on != 0;
    return g_smooth_60fps;
}

void psx_video_set_scanlines(int on, float strength) {
    g_video_scanlines = on != 0;
    // A strength such as -1 switches the lines without touching the stored value; NaN fails both
    // comparisons and is ignored as well.
    if (strength >= 0.0f && strength <= 1.0f) g_video_scanline_strength = strength;
    gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
}

int psx_video_get_scanlines(float* strength) {
    if (strength) *strength = g_video_scanline_strength;
    return g_video_scanlines;
}

void psx_ws_set_native_wide(int on) {
    // Both globals are written before the refresh, which takes no arguments and so depends on
    // stored state.
    g_ws_projection_mode = -1;
    g_ws_native_wide = on != 0;
    refresh_widescreen_projection();
}

int psx_ws_get_native_wide(void) { return g_ws_native_wide; }

void debug_get_fmv_config(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold,
                          const char** config_path) {
    if (auto_skip) *auto_skip = g_auto_skip_fmv;
    if (total_table) *total_table = g_fmv_skip_total_table;
    if (movie_id) *movie_id = g_fmv_skip_movie_id;
    if (no_xa_hold) *no_xa_hold = g_fmv_skip_no_xa_hold;
    if (config_path) *config_path = g_active_config_path ? g_active_config_path : "(null)";
}
}

void mod_frame_hooks_run() {
    // The count is taken once, so a hook that registers itself again on each run cannot keep this
    // loop going forever.
    const size_t count = frame_hooks().size();
    // By index, re-reading the storage: a hook may register another and grow the list.
    for (size_t i = 0; i < count; ++i) frame_hooks()[i]();
}

void mod_settings_install_hooks() {
    // Static storage keeps the tables valid after this function returns. The initialisers are
    // positional, so their order must follow the fields of the structs.
    static constexpr psx_mod_settings_ops kSettings = {psx_mod_set_disc_speed, psx_mod_set_load_acceleration,
                                                       psx_mod_set_bezel_artwork};
    static constexpr psx_presentation_ops kPresentation = {psx_ws_set_native_wide, psx_ws_get_native_wide,
                                                           psx_video_set_scanlines, psx_video_get_scanlines,
                                                           debug_get_fmv_config};
    psx_mod_settings_install(&kSettings);
    psx_presentation_install(&kPresentation);
}
