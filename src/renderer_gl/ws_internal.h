// What the widescreen layer's own source files share (not for other modules, which use the
// ws_*_hooks.h headers and widescreen.h): frame arithmetic, the rounding rule every squash and
// stretch uses, and the state one file owns while another reads it.
#pragma once
#include <algorithm>
#include <cstdint>

#include "gpu/gpu.h"
#include "renderer_gl/ws_gpu_hooks.h"
#include "renderer_gl/ws_gte_hooks.h"

namespace ws {

// Frames since a stamp, as every stamp is compared: the unsigned 32-bit difference.
inline uint32_t now() { return uint32_t(gpu_frame_now()); }
inline uint32_t frames_since(int32_t stamp) { return now() - uint32_t(stamp); }

// n / d rounded half away from zero: the signed half of the divisor is added before a division
// that truncates toward zero. d > 0.
inline int64_t div_round(int64_t n, int64_t d) { return (n + (n >= 0 ? d / 2 : -(d / 2))) / d; }

// a + round((x - a) * num / den): x scaled about the anchor a.
inline int scale_about(int x, int a, int num, int den) { return a + int(div_round(int64_t(x - a) * num, den)); }

// A width squashed by the ratio, rounded half up, at least 1.
inline int squash_width(int w) { return std::max(1, (w * ws_xnum + ws_xden / 2) / ws_xden); }

// The displayed height (240 while nothing is shown).
inline int display_height() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.height ? info.height : 240;
}

// The configured aspect is wider than 4:3.
bool wider_than_43();
// The squash ratio differs from 1:1.
inline bool squash_configured() { return ws_xnum != ws_xden; }
// Squash configured and this frame widened: the condition of every squash transform.
inline bool squash_active() { return squash_configured() && !gpu_ws_present_native_43(); }
// Native wide and this frame widened: the condition of every native-wide transform. Inline: every
// primitive asks it.
inline bool native_wide_active() { return ws_mode == 2 && !gpu_ws_present_native_43(); }

// The local viewport layout of a vertical split screen, when it applies.
struct LocalViewport {
    int base = 0, half = 0, width = 0, margin = 0, extra = 0;
};
bool local_viewport(LocalViewport* out);

// The native-wide margin of step 4.2 without guard pixels (ignores the native-4:3 decision).
int nw_margin_raw();
// The local player's half of a split screen is the right one.
bool local_viewport_right();
bool auto_ui_squash_on();
int activation_guard_pixels();
int cull_guard_pixels();

// The UI pre-pass (ws_ui_group.cpp): reset, and the counters the debug record reports.
void ui_prepass_reset(bool counters);
struct UiDebug {
    uint32_t dense;
    int32_t rank;
    uint64_t candidates, transforms;
};
UiDebug ui_debug();

// The aspect-cone and angle counters the debug record reports.
struct ConeDebug {
    uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
        queue_reject;
    uint32_t highwater[3];
};
ConeDebug cone_debug();
struct AngleDebug {
    uint64_t calls, identity;
    uint32_t max_vanilla, max_widened;
};
AngleDebug angle_debug();

// Sprite tags (ws_ui_group.cpp): the anchor of a valid tag of the current GP0 command.
bool current_tag(int32_t* anchor);

// Re-evaluates whether the interpreter must ask the site lookups (after any site setter).
void rearm_interp_sites();
bool cull_sites_configured();
bool cone_sites_configured();

}  // namespace ws
