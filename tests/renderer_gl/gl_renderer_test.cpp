// OpenGL renderer: texture-coordinate limits, the upload list's merging, present skipping and
// forcing, the swap screenshot with an OSD image, fitting the picture into the window (aspect,
// short CPU frames, content width), the present settings, and the diagnostic read-outs.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gl_test_util.h"
#include "golden_util.h"
#include "platform/present_shot.h"
#include "renderer_gl/gl_internal.h"
#include "renderer_gl/gl_tex_limits.h"
#include "state/host_osd.h"

// The OSD sources that offer no image, defined here in place of the runtime's: this test shows one
// image through host_osd_image. The save-state menu stays the runtime's own (closed, no image).
namespace {
std::vector<uint32_t> g_osd;
int g_osd_w = 0, g_osd_h = 0;
}  // namespace
extern "C" {
int host_osd_image(const uint32_t** px, int* w, int* h) {
    *px = g_osd.empty() ? nullptr : g_osd.data(), *w = g_osd_w, *h = g_osd_h;
    return g_osd.empty() ? 0 : 1;
}
int host_osd_volume_image(const uint32_t**, int*, int*) { return 0; }
int psx_rewind_overlay_image(const uint32_t**, int*, int*) { return 0; }
float psx_rewind_slide(void) { return 0.0f; }
void host_osd_present_done(void) {}
}

namespace {

using glr::TexLimits;

TEST(GlTexLimits, TriangleAndRectangleCases) {
    struct Case {
        int x[3], y[3], u[3];
        int want_u[3], lo, hi;
    };
    const Case cases[] = {
        {{0, 10, 0}, {0, 0, 10}, {0, 10, 0}, {0, 10, 0}, 0, 9},       // grows along x
        {{0, 10, 0}, {0, 0, 10}, {10, 0, 10}, {11, 1, 11}, 1, 10},    // mirrored: shifted by one
        {{0, 10, 0}, {0, 0, 10}, {0, 10, 10}, {0, 10, 10}, 0, 10},    // both axes: plain range
        {{0, 10, 0}, {0, 0, 10}, {250, 260, 250}, {250, 260, 250}, 0, 255},  // crosses a 256 span
        {{0, 10, 0}, {0, 0, 10}, {256, 266, 256}, {256, 266, 256}, 0, 9},    // within the next span
        {{0, 5, 10}, {0, 5, 10}, {0, 5, 10}, {0, 5, 10}, 0, 10},      // degenerate: unchanged
    };
    for (const Case& c : cases) {
        const int v[3] = {0, 0, 0};
        const TexLimits r = glr::triangle_tex_limits(c.x, c.y, c.u, v);
        EXPECT_EQ(r.u[0], c.want_u[0]);
        EXPECT_EQ(r.u[1], c.want_u[1]);
        EXPECT_EQ(r.u[2], c.want_u[2]);
        EXPECT_EQ(r.u_min, c.lo) << c.u[0] << ".." << c.u[1];
        EXPECT_EQ(r.u_max, c.hi) << c.u[0] << ".." << c.u[1];
    }
    const glr::RectLimits sprite = glr::rect_tex_limits(5, 0, 21, 16);
    EXPECT_EQ(sprite.u_min, 5);
    EXPECT_EQ(sprite.u_max, 20);
    const glr::RectLimits mirror = glr::rect_tex_limits(63, 0, 23, 40);
    EXPECT_EQ(mirror.u0, 64);
    EXPECT_EQ(mirror.u1, 24);
    EXPECT_EQ(mirror.u_min, 24);
    EXPECT_EQ(mirror.u_max, 63);
}

int pending(glr::Rect* box) { return glr::upload_count(box); }

TEST(GlUploads, RectanglesMergeAndWrap) {
    GL_START_OR_SKIP(1);
    gl_renderer_flush_cpu_uploads();
    glr::Rect b;
    ASSERT_EQ(pending(&b), 0);
    glr::queue_rect(0, 0, 9, 0);
    glr::queue_rect(10, 0, 19, 0);  // same rows, touching
    EXPECT_EQ(pending(&b), 1);
    EXPECT_EQ(b.x1, 19);
    glr::apply_uploads();
    glr::queue_rect(0, 0, 9, 0);
    glr::queue_rect(0, 1, 9, 1);  // same columns, touching
    EXPECT_EQ(pending(&b), 1);
    EXPECT_EQ(b.y1, 1);
    glr::apply_uploads();
    glr::queue_rect(0, 0, 9, 0);
    glr::queue_rect(11, 0, 20, 0);  // a gap: two entries
    EXPECT_EQ(pending(&b), 2);
    glr::queue_rect(2, 0, 5, 0);  // contained
    EXPECT_EQ(pending(&b), 2);
    glr::apply_uploads();
    for (int i = 0; i < 17; ++i) glr::queue_rect(i * 10, 100, i * 10 + 5, 100);
    EXPECT_EQ(pending(&b), 1);  // the 17th applied the first 16
    EXPECT_EQ(b.x0, 160);
    glr::apply_uploads();
    glr::queue_transfer(1000, 500, 100, 20);
    EXPECT_EQ(pending(&b), 4);
    EXPECT_EQ(b.x0, 0);
    EXPECT_EQ(b.y0, 0);
    EXPECT_EQ(b.x1, 1023);
    EXPECT_EQ(b.y1, 511);
    glr::apply_uploads();
}

// Rectangles queued before the display turns 24-bit reach the card: the movie's own frames are
// kept off it, but a texture the game uploaded just before (at boot, or after a read-back that
// left the card clean) is drawn from after the movie.
TEST(GlUploads, QueuedUploadsSurviveTheStartOfA24BitMovie) {
    struct Case {
        const char* name;
        bool read_back_first;  // the list is empty and the card clean when the texture is queued
    };
    const Case cases[] = {{"at boot", false}, {"after a read-back", true}};
    std::vector<uint16_t> tex(16 * 16);
    for (size_t i = 0; i < tex.size(); ++i) tex[i] = uint16_t(0x8000 | (i * 37 + 5));
    const std::vector<uint16_t> frame(480 * 240, 0x1234);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GL_START_OR_SKIP(1);
        if (c.read_back_first) {
            gr_draw_flat_rect(10, 10, 4, 4, 0x001F);
            gl_renderer_sync_cpu();
            ASSERT_EQ(pending(nullptr), 0);
        }
        gr_vram_transfer_in(800, 300, 16, 16, tex.data());
        gpu_write_gp1(0x08000010);  // 320 x 240, 24-bit
        gr_vram_transfer_in(0, 0, 480, 240, frame.data());  // the movie's first frame
        gl_renderer_flush_cpu_uploads();
        std::vector<uint16_t> card(16 * 16);
        ASSERT_EQ(gl_renderer_fbo_peek(800, 300, 16, 16, card.data()), 1);
        EXPECT_EQ(card, tex) << "the texture queued before the movie is on the card";
        uint16_t band = 0;
        ASSERT_EQ(gl_renderer_fbo_peek(200, 100, 1, 1, &band), 1);
        EXPECT_NE(band, 0x1234) << "the movie frame itself stays off the card";
        gpu_write_gp1(0x08000000);
    }
}

TEST(GlPresent, UnchangedPresentsAreSkippedUntilInvalidated) {
    GL_START_OR_SKIP(1);
    gr_fill_rect(0, 0, 320, 240, 0x001F);
    gl_renderer_present_probe_reset();
    uint64_t skips, swaps, marks;
    int forced;
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_present_probe_take(&skips, &swaps, &marks, &forced);
    EXPECT_EQ(swaps, 1u);
    EXPECT_EQ(skips, 1u);
    gr_draw_flat_rect(100, 100, 1, 1, 0x7C00);  // one pixel inside the display
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gr_draw_flat_rect(600, 400, 1, 1, 0x7C00);  // one pixel outside it
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_present_probe_take(&skips, &swaps, &marks, &forced);
    EXPECT_EQ(swaps, 1u);
    EXPECT_EQ(skips, 1u);
    gl_renderer_invalidate_present();
    for (int i = 0; i < 9; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_present_probe_take(&skips, &swaps, &marks, &forced);
    EXPECT_EQ(swaps, 8u);
    EXPECT_EQ(skips, 1u);
    EXPECT_EQ(forced, 0);
    EXPECT_EQ(gl_renderer_present_hold_last(), 1);
}

TEST(GlPresent, FillMarksExactlyItsTile) {
    GL_START_OR_SKIP(1);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);  // clears the tiles it shows
    gl_renderer_present_probe_reset();
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 320, 240), 0);
    gr_fill_rect(0, 0, 16, 16, 0x1F);
    uint64_t marks = 0;
    gl_renderer_present_probe_take(nullptr, nullptr, &marks, nullptr);
    EXPECT_EQ(marks, 1u);
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 16, 16), 1);
    EXPECT_EQ(gl_renderer_present_rect_dirty(16, 0, 300, 240), 0);
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 16, 320, 200), 0);
}

TEST(GlPresent, SwapScreenshotIsTheDrawableWithItsOsd) {
    GL_START_OR_SKIP(1, 640, 480);
    gr_fill_rect(0, 0, 160, 240, 0x001F);    // red half
    gr_fill_rect(160, 0, 160, 240, 0x7C00);  // blue half
    g_osd_w = 16, g_osd_h = 8;
    g_osd.resize(16 * 8);
    for (int i = 0; i < 16 * 8; ++i) g_osd[i] = 0xFF000000u | uint32_t(i * 2) << 16 | uint32_t(255 - i) << 8 | 0x40;
    const std::string path = (std::filesystem::path(VX_TEST_WORK_DIR) / "shot.png").string();
    std::remove(path.c_str());
    const uint32_t seq = present_shot_seq();
    ASSERT_EQ(present_shot_request(path.c_str()), 1);
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    g_osd.clear();
    ASSERT_EQ(present_shot_seq(), seq + 1);
    ASSERT_EQ(present_shot_ok(), 1);
    int w = 0, h = 0, n = 0;
    uint8_t* png = stbi_load(path.c_str(), &w, &h, &n, 3);
    ASSERT_NE(png, nullptr);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t want;
            if (x >= 8 && x < 24 && y >= 8 && y < 16) {
                const uint32_t o = 0; (void)o;
                const int i = (y - 8) * 16 + (x - 8);
                want = uint32_t(i * 2) << 16 | uint32_t(255 - i) << 8 | 0x40;
            } else {
                want = x < 320 ? 0xF80000u : 0x0000F8u;
            }
            const uint8_t* p = png + (size_t(y) * w + x) * 3;
            wrong += (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) != want;
        }
    stbi_image_free(png);
    EXPECT_EQ(wrong, 0);
    // Stored deflate blocks: the file is the pixels, the row filter bytes and fixed overhead.
    const size_t data = size_t(480) * (640 * 3 + 1);
    EXPECT_EQ(std::filesystem::file_size(path), 8 + 25 + 12 + (2 + 5 * ((data + 65534) / 65535) + data + 4) + 12);
}

// ---- Fitting the picture into the window ----

// The window's picture after one present: RGB rows top first, taken through the swap screenshot.
struct Shot {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(int x, int y) const {
        const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

template <class Present>
Shot shot_of(Present&& present) {
    const std::string path = (std::filesystem::path(VX_TEST_WORK_DIR) / "fit.png").string();
    std::remove(path.c_str());
    const uint32_t seq = present_shot_seq();
    Shot s;
    if (present_shot_request(path.c_str()) != 1) return s;
    present();
    if (present_shot_seq() != seq + 1 || present_shot_ok() != 1) return s;
    int n = 0;
    uint8_t* png = stbi_load(path.c_str(), &s.w, &s.h, &n, 3);
    if (!png) return s;
    s.rgb.assign(png, png + size_t(s.w) * s.h * 3);
    stbi_image_free(png);
    return s;
}

// A rectangle in the window: y from the top in a picture, from the bottom in a GL viewport.
struct Box {
    int x, y, w, h;
    bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << "(" << b.x << "," << b.y << " " << b.w << "x" << b.h << ")";
}

// The smallest box holding every pixel that is not black.
Box lit_box(const Shot& s) {
    int x0 = s.w, y0 = s.h, x1 = -1, y1 = -1;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            if (!s.at(x, y)) continue;
            x0 = std::min(x0, x), x1 = std::max(x1, x);
            y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    return x1 < 0 ? Box{0, 0, 0, 0} : Box{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// The colours met along row y inside the box, each run once: "RGB" for red, then green, then blue.
std::string colour_runs(const Shot& s, const Box& b, int y) {
    std::string runs;
    for (int x = b.x; x < b.x + b.w; ++x) {
        const uint32_t c = s.at(x, y);
        const char k = c == 0xFF0000u ? 'R' : c == 0x00FF00u ? 'G' : c == 0x0000FFu ? 'B' : '?';
        if (runs.empty() || runs.back() != k) runs += k;
    }
    return runs;
}

// A GL viewport as a box of the picture of a window win_h pixels high.
Box in_picture(const Box& vp, int win_h) { return {vp.x, win_h - vp.y - vp.h, vp.w, vp.h}; }

// The last present's viewport as recorded (GL coordinates: y from the bottom).
Box last_viewport() {
    gl_present_event e{};
    if (!gl_renderer_pres_get(gl_renderer_pres_total() - 1, &e)) return {-1, -1, -1, -1};
    return {e.vp_x, e.vp_y, e.vp_w, e.vp_h};
}

// The picture keeps its aspect: pillarboxed in a wider window, letterboxed in a taller one,
// centred either way, on the VRAM path and the CPU-frame path alike. A display aspect with a
// term of 0 or less stands for 4:3.
TEST(GlPresent, PictureIsFittedAndCentredInTheWindow) {
    struct Case {
        int win_w, win_h, num, den;
        bool force_4_3;
        Box vp;  // GL viewport: y from the bottom
    } cases[] = {
        {640, 360, 4, 3, false, {80, 0, 480, 360}},    // pillarboxed
        {640, 360, 16, 9, false, {0, 0, 640, 360}},    // the whole window
        {640, 360, 16, 9, true, {80, 0, 480, 360}},    // 4:3 forced at a 16:9 aspect
        {640, 512, 4, 3, false, {0, 16, 640, 480}},    // letterboxed
        {640, 480, 16, 9, false, {0, 60, 640, 360}},   // letterboxed at 16:9
        {645, 480, 4, 3, false, {2, 0, 640, 480}},     // odd margins: the smaller half on the left...
        {640, 483, 4, 3, false, {0, 1, 640, 480}},     // ...and at the bottom
        {640, 360, 0, 9, false, {80, 0, 480, 360}},    // no numerator: 4:3
        {640, 360, 16, -9, false, {80, 0, 480, 360}},  // negative denominator: 4:3
    };
    std::vector<uint32_t> frame(320 * 240, 0xFFFF0000u);  // red
    for (const Case& c : cases) {
        std::ostringstream what;
        what << c.win_w << "x" << c.win_h << " at " << c.num << ":" << c.den << (c.force_4_3 ? " forced 4:3" : "");
        SCOPED_TRACE(what.str());
        GL_START_OR_SKIP(1, c.win_w, c.win_h);
        gr_fill_rect(0, 0, 320, 240, 0x001F);
        gl_renderer_set_display_aspect(16, 10);
        gl_renderer_set_display_aspect(c.num, c.den);
        const Box picture = in_picture(c.vp, c.win_h);
        const struct {
            const char* path;
            std::function<void()> present;
            uint32_t colour;
        } paths[] = {
            {"vram", [&] { gl_renderer_present_vram(0, 0, 320, 240, 0, c.force_4_3); }, 0xF80000u},
            {"cpu", [&] { gl_renderer_present(frame.data(), 320, 240, 0, c.force_4_3, 0); }, 0xFF0000u},
        };
        for (const auto& p : paths) {
            SCOPED_TRACE(p.path);
            const Shot s = shot_of(p.present);
            ASSERT_EQ(s.w, c.win_w);
            ASSERT_EQ(s.h, c.win_h);
            EXPECT_EQ(last_viewport(), c.vp);
            EXPECT_EQ(lit_box(s), picture);
            int wrong = 0;
            for (int y = picture.y; y < picture.y + picture.h; ++y)
                for (int x = picture.x; x < picture.x + picture.w; ++x) wrong += s.at(x, y) != p.colour;
            EXPECT_EQ(wrong, 0) << "the picture fills its box";
        }
    }
    gl_renderer_set_display_aspect(4, 3);
}

// A CPU frame of fewer than 192 lines keeps its proportion to a 240-line frame, centred in the
// fitted height; content_w shows only the frame's left columns in a viewport as much narrower,
// its left edge kept.
TEST(GlPresent, ShortFramesAndContentWidthOfCpuFrames) {
    struct Case {
        const char* what;
        int win_w, win_h;
        bool force_4_3;
        int lines, content_w;
        Box vp;            // GL viewport: y from the bottom
        const char* runs;  // colours across the picture
    } cases[] = {
        {"240 lines", 640, 480, false, 240, 0, {0, 0, 640, 480}, "RGB"},
        {"192 lines fill the height", 640, 480, false, 192, 0, {0, 0, 640, 480}, "RGB"},
        {"191 lines", 640, 480, false, 191, 0, {0, 49, 640, 382}, "RGB"},
        {"160 lines", 640, 480, false, 160, 0, {0, 80, 640, 320}, "RGB"},
        {"160 lines letterboxed", 640, 512, false, 160, 0, {0, 96, 640, 320}, "RGB"},
        {"one line", 640, 480, false, 1, 0, {0, 239, 640, 2}, "RGB"},
        {"half the columns", 640, 480, false, 240, 160, {0, 0, 320, 480}, "RG"},
        {"a quarter of the columns", 640, 480, false, 240, 80, {0, 0, 160, 480}, "R"},
        {"half the columns pillarboxed", 640, 360, true, 240, 160, {80, 0, 240, 360}, "RG"},
        {"half the columns of 160 lines", 640, 480, false, 160, 160, {0, 80, 320, 320}, "RG"},
        {"content as wide as the frame", 640, 480, false, 240, 320, {0, 0, 640, 480}, "RGB"},
        {"content wider than the frame", 640, 480, false, 240, 400, {0, 0, 640, 480}, "RGB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Columns 0..79 red, 80..159 green, 160..319 blue.
        std::vector<uint32_t> frame(size_t(320) * c.lines);
        for (int y = 0; y < c.lines; ++y)
            for (int x = 0; x < 320; ++x)
                frame[size_t(y) * 320 + x] = x < 80 ? 0xFFFF0000u : x < 160 ? 0xFF00FF00u : 0xFF0000FFu;
        GL_START_OR_SKIP(1, c.win_w, c.win_h);
        const Shot s = shot_of([&] { gl_renderer_present(frame.data(), 320, c.lines, 0, c.force_4_3, c.content_w); });
        ASSERT_EQ(s.w, c.win_w);
        EXPECT_EQ(last_viewport(), c.vp);
        const Box picture = in_picture(c.vp, c.win_h);
        EXPECT_EQ(lit_box(s), picture);
        EXPECT_EQ(colour_runs(s, picture, picture.y + picture.h / 2), c.runs);
    }
}

// The movie filter applies to filtered CPU frames only; filter numbers outside 0..3 are ignored
// (not clamped), so the filter set before stays.
TEST(GlPresent, MovieFilterSettingOutsideItsRangeIsIgnored) {
    struct Case {
        const char* what;
        int before, set;
        int filtered;
        bool smooth;  // colours between the two texels
    } cases[] = {
        {"nearest", 0, 0, 1, false},
        {"bilinear", 0, 1, 1, true},
        {"bicubic", 0, 3, 1, true},
        {"above the range after nearest", 0, 7, 1, false},
        {"above the range after bilinear", 1, 4, 1, true},
        {"below the range after bilinear", 1, -1, 1, true},
        {"an unfiltered frame", 1, 1, 0, false},
    };
    GL_START_OR_SKIP(1, 640, 480);
    std::vector<uint32_t> frame;  // 2 x 240: red | blue
    for (int y = 0; y < 240; ++y) frame.insert(frame.end(), {0xFFFF0000u, 0xFF0000FFu});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gl_renderer_set_fmv_filter(c.before);
        gl_renderer_set_fmv_filter(c.set);
        const Shot s = shot_of([&] { gl_renderer_present(frame.data(), 2, 240, c.filtered, 0, 0); });
        ASSERT_EQ(s.w, 640);
        int between = 0;
        for (int x = 0; x < s.w; ++x) between += s.at(x, 240) != 0xFF0000u && s.at(x, 240) != 0x0000FFu;
        EXPECT_EQ(between > 0, c.smooth) << between << " columns between red and blue";
    }
    gl_renderer_set_fmv_filter(0);
}

// The scanline strength is kept within 0..1 (not a number counts as 0); any non-zero switch is on.
TEST(GlPresent, ScanlineSettingsAreClamped) {
    struct Case {
        int on;
        float strength;
        int stored_on;
        float stored;
    } cases[] = {
        {1, 0.25f, 1, 0.25f}, {1, 2.5f, 1, 1.0f}, {7, -0.5f, 1, 0.0f},
        {0, 0.75f, 0, 0.75f}, {1, std::nanf(""), 1, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gl_renderer_set_scanlines(c.on, c.strength), c.stored_on) << c.strength;
        float strength = -1;
        EXPECT_EQ(gl_renderer_get_scanlines(&strength), c.stored_on) << c.strength;
        EXPECT_EQ(strength, c.stored) << c.strength;
    }
    gl_renderer_set_scanlines(0, 0.5f);
}

// A movie's frames reach only the CPU array; when the display leaves 24-bit mode the card's copy
// of the movie's area is cleared (nothing stale of what was drawn there before shows through),
// and the card outside that area is kept.
TEST(GlCoherence, TheMovieAreaIsClearedOnTheCardAfterTheMovie) {
    GL_START_OR_SKIP(1);
    gpu_write_gp1(0x06000000u | (3168u << 12) | 608u);  // 320 pixels
    gpu_write_gp1(0x07000000u | (256u << 10) | 16u);    // 240 lines
    gpu_write_gp1(0x05000000u);                         // display at (0, 0)
    gpu_write_gp1(0x03000000u);
    gr_fill_rect(0, 0, 1024, 512, 0x001F);  // drawn on the card alone
    gpu_write_gp1(0x08000011u);             // 320 wide, 24-bit
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    ASSERT_EQ(info.depth24, 1);
    const int band_w = (info.width * 3 + 1) >> 1, band_h = info.height;
    ASSERT_EQ(band_w, 480);
    ASSERT_GT(band_h, 0);
    const std::vector<uint16_t> frame(size_t(band_w) * band_h, 0x7FFF);
    gr_vram_transfer_in(0, 0, band_w, band_h, frame.data());  // a movie frame: not uploaded
    gpu_write_gp1(0x08000001u);                               // back to 15-bit
    const uint16_t px = 0x0300;
    gr_vram_transfer_in(1000, 500, 1, 1, &px);  // the next CPU write ends the movie on the card
    uint16_t word = 0xFFFF;
    ASSERT_EQ(gl_renderer_fbo_peek(100, 100, 1, 1, &word), 1);
    EXPECT_EQ(word, 0) << "inside the movie's area";
    ASSERT_EQ(gl_renderer_fbo_peek(band_w - 1, band_h - 1, 1, 1, &word), 1);
    EXPECT_EQ(word, 0) << "the area's last word";
    ASSERT_EQ(gl_renderer_fbo_peek(band_w, 10, 1, 1, &word), 1);
    EXPECT_EQ(word, 0x001F) << "right of the area";
    ASSERT_EQ(gl_renderer_fbo_peek(10, band_h, 1, 1, &word), 1);
    EXPECT_EQ(word, 0x001F) << "below the area";
    ASSERT_EQ(gl_renderer_fbo_peek(1000, 500, 1, 1, &word), 1);
    EXPECT_EQ(word, px) << "the write after the movie reached the card";
    EXPECT_EQ(gpu_get_vram()[100 * 1024 + 100], 0x7FFF) << "the CPU array keeps the movie";
}

TEST(GlDiag, ReadOutsAfterReadBack) {
    GL_START_OR_SKIP(1);
    gr_draw_flat_rect(10, 10, 20, 20, 0x03E0);
    gl_renderer_sync_cpu();
    int mismatches = -1, box[4];
    EXPECT_EQ(gl_renderer_vram_diff(&mismatches, box, nullptr, nullptr), 1);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(box[0], 1024);
    EXPECT_EQ(box[2], -1);
    EXPECT_EQ(gpu_get_vram()[15 * 1024 + 15], 0x03E0);
    uint16_t words[4];
    EXPECT_EQ(gl_renderer_fbo_peek(1000, 0, 25, 1, words), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(12, 12, 2, 2, words), 1);
    EXPECT_EQ(words[3], 0x03E0);
}

}  // namespace
