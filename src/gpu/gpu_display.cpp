// Display description for presenters: which part of VRAM the console shows and where it sits on
// the screen, displayed pixels as host colours, 24-bit picture staging, and the detection of a
// vertical split screen from the drawing areas the game sets.
#include <algorithm>

#include "core/psx_switch.h"
#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"

namespace {

// Standard visible lines of a video mode.
struct VideoLines {
    int first, last, lines, lines_interlaced, centre_sum;
};
constexpr VideoLines NTSC_LINES = {16, 256, 240, 480, 272};
constexpr VideoLines PAL_LINES = {20, 308, 288, 576, 326};

const VideoLines& video_lines() { return (g_gpu.video_mode & 1) ? PAL_LINES : NTSC_LINES; }

int s_screen_kind_cfg = 0;
// Zero means the table must be rebuilt before the next 15-bit pixel. It is separate from the
// pointer because a finished build may leave that null, and without the flag each pixel would try
// again.
int s_screen_lut_init = 0;
// Owned here. Null selects the plain shift from 5 to 8 bits in gpu_display_pixel_rgb.
ColorLut* s_screen_lut = nullptr;

// What the drawing areas of one trace period covered. A display_w of 0 means that no drawing area
// qualified in that period.
struct SplitTrace {
    uint8_t left_drawn, right_drawn;
    uint16_t display_w, display_h;
};
SplitTrace split_trace_this, split_trace_last;
uint16_t split_recent_display_w, split_recent_display_h;
// Trace periods since each half was last drawn at the recent display size. The count stops at 255,
// which also stands for not seen at this size.
uint8_t split_recent_left_age = 255, split_recent_right_age = 255;

void build_screen_lut() {
    s_screen_lut_init = 1;
    if (s_screen_lut) {
        color_lut_destroy(s_screen_lut);
        s_screen_lut = nullptr;
    }
    int kind = s_screen_kind_cfg;
    int env_kind = 0;
    // A recognised name in the setting wins over the configured kind; an absent or unknown one
    // leaves the configured kind in force.
    if (const char* name = psx_switch_text("PSX_SCREEN"); name && screen_kind_from_name(name, &env_kind)) kind = env_kind;
    if (kind == SCREEN_KIND_RAW) return;
    const ColorLutConfig cfg{kind, -1.0, 0};
    s_screen_lut = color_lut_create(&cfg);
    // A table that changes nothing is dropped, so that pixels take the cheaper shift path.
    if (s_screen_lut && color_lut_is_passthrough(s_screen_lut)) {
        color_lut_destroy(s_screen_lut);
        s_screen_lut = nullptr;
    }
}

// Lines of the vertical display range inside the standard range (doubled when interlaced); 240
// without a range.
int displayed_line_count() {
    const uint32_t y1 = g_gpu.v_display_y1, y2 = g_gpu.v_display_y2;
    // An empty or reversed range gives 240 even when interlaced; the doubling below applies to a
    // real range only.
    if (y1 >= y2) return 240;
    const VideoLines& v = video_lines();
    const int top = std::max<int>(int(y1), v.first), bottom = std::min<int>(int(y2), v.last);
    const int lines = std::max(0, bottom - top);
    return (g_gpu.vres & 1) ? 2 * lines : lines;
}

// The three bytes of a 24-bit pixel at a byte offset of a VRAM row.
uint32_t depth24_bytes(int row, int byte_offset) {
    // The row wraps at 512 but the byte offset does not. Callers must keep byte_offset + 2 within
    // the 2048 bytes of a row.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(g_gpu_vram + (row & 511) * 1024) + byte_offset;
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

}  // namespace

int gpu_display_width(int* unclamped) {
    const GpuRegisters& s = g_gpu;
    static constexpr int bases[4] = {256, 320, 512, 640};
    static constexpr int dividers[4] = {10, 8, 5, 4};
    const int base = (s.hres2 & 1) ? 368 : bases[s.hres1 & 3];
    const int divider = (s.hres2 & 1) ? 7 : dividers[s.hres1 & 3];
    int width = base;
    // An empty or reversed horizontal range falls back to the mode's nominal width.
    if (s.h_display_x1 < s.h_display_x2) {
        // The range is counted in video clocks and divided by the clocks per pixel, then rounded
        // to a multiple of 4. In the 320 mode a range of 2560 gives 2560 / 8 = 320, and (320 + 2)
        // / 4 * 4 keeps 320. A result of 0 becomes 4, so the width is never zero.
        const int w = ((int(s.h_display_x2 - s.h_display_x1) / divider + 2) / 4) * 4;
        if (unclamped) *unclamped = w == 0 ? 4 : w;
        return w == 0 ? 4 : std::min(w, 640);
    }
    if (unclamped) *unclamped = width;
    return width;
}

void gpu_display_reset(void) {
    split_trace_this = split_trace_last = SplitTrace{};
    split_recent_display_w = split_recent_display_h = 0;
    split_recent_left_age = split_recent_right_age = 255;
}

void gpu_split_trace_roll(void) {
    split_trace_last = split_trace_this;
    const SplitTrace& t = split_trace_this;
    auto age = [](uint8_t a) { return uint8_t(a < 255 ? a + 1 : 255); };
    // A new display size restarts both ages, so that a half drawn at the old size can't pair with
    // one drawn at the new size. A period without a qualifying area has display_w 0 and only ages
    // the halves.
    if (t.display_w && (t.display_w != split_recent_display_w || t.display_h != split_recent_display_h)) {
        split_recent_display_w = t.display_w;
        split_recent_display_h = t.display_h;
        split_recent_left_age = t.left_drawn ? 0 : 255;
        split_recent_right_age = t.right_drawn ? 0 : 255;
    } else {
        split_recent_left_age = t.left_drawn ? 0 : age(split_recent_left_age);
        split_recent_right_age = t.right_drawn ? 0 : age(split_recent_right_age);
    }
    split_trace_this = SplitTrace{};
}

extern "C" {

int gpu_get_display_info(GpuDisplayInfo* out) {
    const GpuRegisters& s = g_gpu;
    GpuDisplayInfo d{};
    d.display_x = int32_t(s.display_area_x);
    d.display_y = int32_t(s.display_area_y);
    d.depth24 = int32_t(s.display_depth & 1);
    d.disabled = int32_t(s.display_disabled);
    d.width = gpu_display_width(nullptr);
    const bool interlaced = s.vres & 1;
    const int y1 = int(s.v_display_y1), y2 = int(s.v_display_y2);
    // With no vertical range the height comes from the interlace bit alone, and the offsets and
    // skip stay zero.
    if (y1 >= y2) {
        d.height = d.frame_height = interlaced ? 480 : 240;
    } else {
        const VideoLines& v = video_lines();
        const int top = y1 < v.first ? v.first : std::min(y1, v.last);
        const int bottom = std::min(y2, v.last);
        // The range misses the standard lines altogether: the picture height stays 0, while a
        // 24-bit frame keeps its full size.
        if (top >= bottom) {
            d.frame_height = d.depth24 ? (interlaced ? v.lines_interlaced : v.lines) : 0;
        } else {
            const int visible = bottom - top;
            const int offset = (top + bottom - v.centre_sum) / 2;
            const int margin = top - v.first;
            // Lines requested above the standard range. They are not shown, so a 24-bit presenter
            // has to skip as many source rows.
            const int cut = y1 < v.first ? v.first - y1 : 0;
            if (!interlaced && !d.depth24) {
                d.height = d.frame_height = visible;
                d.screen_offset_y = offset;
            } else if (!interlaced) {
                const int l = v.lines;
                d.frame_height = l;
                d.frame_y = std::min(l, margin);
                d.source_y_skip = cut;
                d.height = margin >= l ? 0 : std::min(visible, l - d.frame_y);
                d.screen_offset_y = offset;
            } else if (!d.depth24) {
                // Doubling the 288 PAL lines would give 576, more than the 512 rows of VRAM, hence
                // the cap.
                d.height = d.frame_height = std::min(2 * visible, 512);
                d.screen_offset_y = 2 * offset;
            } else {
                const int l2 = v.lines_interlaced;
                d.frame_height = l2;
                d.frame_y = std::min(l2, 2 * margin);
                d.source_y_skip = 2 * cut;
                d.height = 2 * margin >= l2 ? 0 : std::min(2 * visible, l2 - d.frame_y);
                d.screen_offset_y = 2 * offset;
            }
        }
    }
    if (out) *out = d;
    // The vertical offset is returned even when out is null, so a caller can ask for it alone.
    return d.screen_offset_y;
}

int gpu_display_is_depth24(void) { return int(g_gpu.display_depth & 1); }

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g, uint8_t* b) {
    if (info->depth24) {
        // display_x counts 16-bit VRAM units while a pixel here takes 3 bytes. A pixel that would
        // cross the end of the row is black, whereas the 15-bit path below wraps around in both
        // directions.
        const int offset = 2 * (info->display_x & 1023) + 3 * x;
        const uint32_t rgb = offset + 2 > 2047 ? 0 : depth24_bytes(info->display_y + y, offset);
        *r = uint8_t(rgb >> 16), *g = uint8_t(rgb >> 8), *b = uint8_t(rgb);
        return;
    }
    const uint16_t p = g_gpu_vram[((info->display_y + y) & 511) * 1024 + ((info->display_x + x) & 1023)];
    if (!s_screen_lut_init) build_screen_lut();
    if (s_screen_lut) {
        color_lut_map555(s_screen_lut, p, r, g, b);
        return;
    }
    *r = uint8_t((p & 31) << 3);
    *g = uint8_t(((p >> 5) & 31) << 3);
    *b = uint8_t(((p >> 10) & 31) << 3);
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int y) {
    uint8_t r, g, b;
    gpu_display_pixel_rgb(info, x, y, &r, &g, &b);
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

void gpu_set_screen_kind(int kind) {
    if (kind < 0 || kind > 3) kind = SCREEN_KIND_RAW;
    // Only a real change marks the table stale; the rebuild waits for the next 15-bit pixel.
    if (kind != s_screen_kind_cfg) s_screen_lut_init = 0;
    s_screen_kind_cfg = kind;
}

void gpu_depth24_present_row(const GpuDisplayInfo* info, int row, uint32_t* out, int n) {
    const int x0 = info->display_x & 1023;
    int c = 0;
    if (x0 != 1023) {
        // Number of pixels whose three bytes all fit in the row: x0 = 0 gives 2045 / 3 + 1 = 682.
        // At x0 = 1023 the division would round -1 up to 0 and admit one pixel too many, so that
        // case is excluded above.
        c = std::min(n, (2045 - 2 * x0) / 3 + 1);
        for (int k = 0; k < c; ++k) out[k] = 0xFF000000u | depth24_bytes(info->display_y + row, 2 * x0 + 3 * k);
    }
    for (int k = std::max(c, 0); k < n; ++k) out[k] = 0xFF000000u;
}

int gpu_depth24_rgb_limit(int x, int n) {
    if (!(g_gpu.display_depth & 1) || n == 0) return n;
    const int left = x & 1023;
    if (left >= g_gpu.s_d24_upload_x1) return 0;
    // Pixels covered by uploaded data: an upload edge 480 units right of x gives 960 bytes, so at
    // most 320 pixels. Fewer than 3 bytes hold no whole pixel.
    const int bytes = 2 * (g_gpu.s_d24_upload_x1 - left);
    return bytes > 3 ? std::min(n, bytes / 3) : 0;
}

void gpu_depth24_upload_span_reset(void) { g_gpu.s_d24_upload_x1 = 0; }

// Returns 1 and uses up one count while a hold is pending, so each call shortens the hold.
int gpu_depth24_present_hold_tick(void) {
    if (g_gpu.s_d24_present_hold <= 0) return 0;
    --g_gpu.s_d24_present_hold;
    return 1;
}

void gpu_depth24_on_savestate_loaded(void) { g_gpu.s_d24_present_hold = 0; }

void split_trace_note_draw_area(void) {
    const GpuRegisters& s = g_gpu;
    int wu = 0;
    const int w = gpu_display_width(&wu);
    const int line_count = displayed_line_count();
    const int lines = std::min(line_count, 512);
    if ((s.display_depth & 1) || wu < 256 || line_count <= 127 || s.display_disabled) return;
    const int dx = int(s.display_area_x);
    if (dx + w > 1024 || int(s.display_area_y) + lines > 512) return;
    const int left = int(s.draw_area_left), right = int(s.draw_area_right);
    if (left >= right || s.draw_area_top >= s.draw_area_bottom) return;
    SplitTrace& t = split_trace_this;
    // If the display size changes within a period, the halves noted at the old size no longer
    // count.
    if (t.display_w && (t.display_w != w || t.display_h != lines)) t.left_drawn = t.right_drawn = 0;
    t.display_w = uint16_t(w);
    t.display_h = uint16_t(lines);
    // Allowed distance from the ideal edges. A width of 320 gives 10, so with dx = 0 a left half
    // must start by 10 and end between 149 and 169. The right edge of a drawing area is inclusive,
    // hence the -1 in the tests below.
    const int tol = wu >= 288 ? w >> 5 : 8;
    const int mid = dx + w / 2;
    if (left <= dx + tol && right >= mid - tol - 1 && right <= mid + tol - 1) t.left_drawn = 1;
    if (left >= mid - tol && left <= mid + tol && right >= dx + w - tol - 1) t.right_drawn = 1;
}

int gpu_last_frame_vertical_split_screen(void) {
    // Both halves must be recent, but not from the same period, so a game that redraws them in
    // turn still counts as split.
    return split_recent_left_age <= 8 && split_recent_right_age <= 8;
}

void gpu_vertical_split_debug(int* active, int* left_age, int* right_age) {
    if (active) *active = gpu_last_frame_vertical_split_screen();
    if (left_age) *left_age = split_recent_left_age;
    if (right_age) *right_age = split_recent_right_age;
}
}
