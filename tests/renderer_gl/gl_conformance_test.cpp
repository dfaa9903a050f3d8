// Conformance of the OpenGL backend with the software renderer at scale 1: each scene runs in
// dual-raster mode (the software renderer draws every operation into the CPU VRAM, the OpenGL
// backend into the card's), then gl_renderer_vram_diff compares the card's native VRAM with the
// CPU VRAM word by word.
#include <functional>

#include "gl_test_util.h"
#include "golden_util.h"
#include "gp0_scene.h"
#include "renderer_gl/gl_internal.h"
#include "gpu/gpu_sw_renderer.h"

namespace {

using namespace gp0_scene;

struct Case {
    const char* name;
    std::function<void()> run;
    // An upper bound rather than an expected count: a scene with fewer differing words passes too,
    // and 0 demands identical words, bit 15 included.
    int tolerance;       // differing VRAM words allowed
    const char* reason;  // why they may differ
};

// Sends the scene through the GP0 port one word at a time. A command missing a parameter would
// swallow the first word of the next one.
void feed(const Scene& s) {
    for (uint32_t w : s.w) gpu_write_gp0(w);
}

// A scene on a clean machine: GPU reset and both VRAM copies zeroed.
void fresh() {
    // The reset comes first so that a texture window, mask setting or clip area left by the
    // previous scene cannot affect this one.
    gpu_init();
    static std::vector<uint16_t> zeros(1024 * 512);
    gr_vram_transfer_in(0, 0, 1024, 512, zeros.data());
}

// Returns the scene unsent, with the frame setup and texture uploads queued ahead of whatever the
// caller adds. Nothing is drawn until the caller passes it to feed().
Scene base(uint32_t background) {
    Scene s;
    s.frame(background);
    upload_textures(s);
    return s;
}

// Eight triangles share the centre (60, 60) and each neighbour's edge, with the modulo closing the
// ring, so a fill rule that differs between the renderers shows up along the seams. A quad, the
// variable, 8 x 8 and 16 x 16 rectangles and one large triangle follow.
void flat() {
    Scene s = base(rgb(16, 16, 48));
    const int fan[][2] = {{110, 60}, {95, 95}, {60, 110}, {25, 95}, {10, 60}, {25, 25}, {60, 10}, {95, 25}};
    for (int i = 0; i < 8; ++i)
        s.put({cmd(0x20, rgb(40 + i * 25, 200 - i * 20, 90 + i * 15)), xy(60, 60), xy(fan[i][0], fan[i][1]),
               xy(fan[(i + 1) % 8][0], fan[(i + 1) % 8][1])});
    s.put({cmd(0x28, rgb(200, 120, 40)), xy(10, 130), xy(70, 120), xy(20, 180), xy(80, 170)});
    s.put({cmd(0x60, rgb(90, 200, 90)), xy(100, 125), xy(40, 20)});
    s.put({cmd(0x70, rgb(255, 255, 0)), xy(150, 125)});
    s.put({cmd(0x78, rgb(0, 255, 255)), xy(165, 125)});
    s.put({cmd(0x20, rgb(255, 255, 255)), xy(200, 10), xy(300, 100), xy(180, 200)});
    feed(s);
}

void gouraud() {
    Scene s = base(rgb(0, 0, 0));
    // The first vertex takes its colour from the command word; each later vertex is preceded by a
    // colour word of its own.
    s.put({cmd(0x30, rgb(255, 0, 0)), xy(130, 10), rgb(0, 255, 0), xy(230, 30), rgb(0, 0, 255), xy(150, 110)});
    s.put({cmd(0x38, rgb(255, 255, 255)), xy(240, 10), rgb(255, 0, 255), xy(310, 20), rgb(0, 255, 255), xy(235, 100),
           rgb(0, 0, 0), xy(300, 110)});
    feed(s);
}

void lines() {
    Scene s = base(rgb(0, 0, 0));
    const int dx[16] = {40, 37, 28, 15, 0, -15, -28, -37, -40, -37, -28, -15, 0, 15, 28, 37};
    const int dy[16] = {0, 15, 28, 37, 40, 37, 28, 15, 0, -15, -28, -37, -40, -37, -28, -15};
    // Spokes around (100, 100) cover the horizontal, vertical, diagonal and in-between slopes in
    // both directions; i = 2, for example, ends at (128, 128).
    for (int i = 0; i < 16; ++i) s.put({cmd(0x40, rgb(255, 200, 100)), xy(100, 100), xy(100 + dx[i], 100 + dy[i])});
    s.put({cmd(0x50, rgb(255, 0, 0)), xy(10, 200), rgb(0, 0, 255), xy(190, 230)});
    feed(s);
}

void textured() {
    Scene s = base(rgb(64, 64, 64));
    // Raw 4-bit, 8-bit and 15-bit quads drawn as sprites, and as general quads.
    s.put({cmd(0x2D), xy(10, 10), uv(0, 0, kClut4), xy(74, 10), uv(63, 0, kPage4), xy(10, 74), uv(0, 63), xy(74, 74),
           uv(63, 63)});
    s.put({cmd(0x2D), xy(84, 10), uv(0, 0, kClut8), xy(212, 10), uv(127, 0, kPage8), xy(84, 74), uv(0, 63),
           xy(212, 74), uv(127, 63)});
    s.put({cmd(0x2D), xy(220, 10), uv(0, 0), xy(284, 10), uv(63, 0, kPage15), xy(220, 74), uv(0, 63), xy(284, 74),
           uv(63, 63)});
    // Rectangles carry no texture page, so page and colour depth must be set before them. The
    // quads above bring their own in the second vertex's texture word.
    s.texpage(10, 0, 0, 0);
    s.put({cmd(0x65, rgb(128, 128, 128)), xy(10, 90), uv(0, 0, kClut4), xy(64, 40)});
    s.texpage(11, 0, 0, 1);
    s.put({cmd(0x65), xy(90, 90), uv(0, 0, kClut8), xy(90, 64)});
    s.put({cmd(0x7D), xy(190, 90), uv(8, 8, kClut8)});
    s.texpage(12, 0, 0, 2);
    s.put({cmd(0x75), xy(210, 90), uv(30, 30)});
    feed(s);
}

void texture_window() {
    Scene s = base(rgb(0, 0, 64));
    s.texpage(12, 0, 0, 2);
    // The window works in steps of 8 texels: masked coordinate bits are replaced by the offset's.
    // Mask 0x1E covers bits 4 to 7 and offset 2 gives 16, so u becomes (u & 15) | 16; u = 40 reads
    // texel 24, and a 16 x 16 tile repeats.
    s.put({cmd(0xE2, 0x1E | 0x1E << 5 | 2 << 10 | 2 << 15)});
    s.put({cmd(0x65), xy(10, 10), uv(0, 0), xy(96, 64)});
    s.texpage(10, 0, 0, 0);
    // Here the offset bits lie outside the masks and so have no effect: u wraps at 32 and v at 64.
    // The sprite starts inside the tile, at (5, 7), so u = 35 reads texel 3.
    s.put({cmd(0xE2, 0x1C | 0x18 << 5 | 1 << 10 | 3 << 15)});
    s.put({cmd(0x65), xy(120, 10), uv(5, 7, kClut4), xy(100, 80)});
    s.put({cmd(0xE2, 0)});
    feed(s);
}

void semi_transparency() { feed(scene_blending()); }

void mask_bits() {
    Scene s = base(rgb(30, 30, 30));
    s.texpage(12, 0, 0, 2);
    // Bit 0 marks drawn pixels by setting bit 15; bit 1 leaves marked pixels alone. With marking
    // on, the red rectangle and the sprite become protected.
    s.put({cmd(0xE6, 1)});
    s.put({cmd(0x60, rgb(255, 0, 0)), xy(20, 20), xy(100, 40)});
    s.put({cmd(0x65), xy(20, 70), uv(0, 0), xy(64, 64)});
    // Checking only: the blue rectangle overlaps the red one from x = 60 to 119 and must appear
    // only from x = 120 on.
    s.put({cmd(0xE6, 2)});
    s.put({cmd(0x60, rgb(0, 0, 255)), xy(60, 30), xy(200, 20)});
    s.put({cmd(0x62, rgb(0, 255, 0)), xy(10, 60), xy(150, 90)});
    s.put({cmd(0x65), xy(40, 100), uv(0, 0), xy(64, 64)});
    // Both at once: the yellow triangle marks what it draws, so the cyan one with the same corners
    // must change nothing.
    s.put({cmd(0xE6, 3)});
    s.put({cmd(0x20, rgb(255, 255, 0)), xy(0, 0), xy(200, 0), xy(0, 200)});
    s.put({cmd(0x20, rgb(0, 255, 255)), xy(0, 0), xy(200, 0), xy(0, 200)});
    s.put({cmd(0x80), xy(20, 20), xy(150, 150), xy(64, 64)});
    s.put({cmd(0xE6, 0)});
    feed(s);
}

void fill_wrap() {
    feed(base(rgb(10, 20, 30)));
    // Crosses both VRAM edges: columns 1000 to 1099 continue at 0 to 75, rows 500 to 519 at 0 to
    // 7. The console's fill command rounds x down to a multiple of 16, which would turn 1000 into
    // 992, hence the direct call.
    gr_fill_rect(1000, 500, 100, 20, px15(31, 16, 0));
    gr_fill_rect(1000, 100, 100, 10, px15(0, 31, 8));
}

void copy_wrap() {
    Scene s = base(rgb(10, 10, 10));
    s.fill(992, 200, 32, 64, rgb(255, 0, 0));
    s.fill(0, 200, 80, 64, rgb(0, 255, 0));
    // The source wraps: 24 red columns from x = 1000, then 76 green ones from x = 0.
    s.put({cmd(0x80), xy(1000, 200), xy(300, 300), xy(100, 50)});
    // The destination wraps both ways, splitting the block into four parts after 24 columns and 32
    // rows.
    s.put({cmd(0x80), xy(768, 0), xy(1000, 480), xy(64, 64)});
    s.put({cmd(0x80), xy(768, 0), xy(220, 30), xy(64, 64)});
    // Source and destination overlap, one pixel right and four down, so the result depends on the
    // order of reads and writes, and both renderers must agree on it.
    s.put({cmd(0x80), xy(220, 30), xy(221, 34), xy(64, 64)});
    feed(s);
}

void mirrored() {
    Scene s = base(rgb(40, 40, 40));
    s.put({cmd(0x2D), xy(10, 10), uv(63, 0, kClut4), xy(74, 10), uv(0, 0, kPage4), xy(10, 74), uv(63, 63),
           xy(74, 74), uv(0, 63)});
    s.put({cmd(0x2D), xy(90, 10), uv(0, 63, kClut4), xy(154, 10), uv(63, 63, kPage4), xy(90, 74), uv(0, 0),
           xy(154, 74), uv(63, 0)});
    // Both axes reversed at exactly one texel per pixel: u falls from 63 to 23 and v from 40 to 0
    // over 40 pixels.
    s.put({cmd(0x2D), xy(170, 10), uv(63, 40, kClut4), xy(210, 10), uv(23, 40, kPage4), xy(170, 50), uv(63, 0),
           xy(210, 50), uv(23, 0)});
    // Not mirrored but shrunk: 64 texels on 32 pixels, a step of just under two.
    s.put({cmd(0x2D), xy(10, 100), uv(0, 0, kClut4), xy(42, 100), uv(63, 0, kPage4), xy(10, 132), uv(0, 63),
           xy(42, 132), uv(63, 63)});
    feed(s);
}

// The card samples every pixel 1/64 of a pixel below and right of its corner, where the software
// renderer evaluates edges exactly; the tolerances below are what follows from that and from the
// two renderers' documented differences, nothing else.
const char* const kEdges = "triangle edges steeper than one pixel per row may gain or lose a pixel";
const Case kCases[] = {
    {"flat", flat, 40, kEdges},
    {"gouraud", gouraud, 11000,
     "the card interpolates colour once per fragment, the software renderer truncates on the edges and again "
     "across the row: channels differ by one step, plus edge pixels"},
    {"lines", lines, 0, ""},
    {"textured 4/8/15-bit", textured, 900,
     "a sprite stretched by 128/127 steps its texels at the sample point, one texel ahead in one column of 64"},
    {"texture window", texture_window, 0, ""},
    {"semi-transparency 0-3", semi_transparency, 6500,
     "Gouraud rows as above; the software renderer clears bit 15 of textured pixels, the card keeps the texel's "
     "bit 15 as the console does (the 28 x 12 mask band of each textured row)"},
    {"mask set and check", mask_bits, 768,
     "bit 15 of textured pixels as above: the 64 x 12 mask band of the checked sprite"},
    {"fill wrapping at x=1000", fill_wrap, 0, ""},
    {"copy wrapping", copy_wrap, 0, ""},
    {"mirrored texture coordinates", mirrored, 0, ""},
};
TEST(GlConformance, ScenesMatchTheSoftwareRenderer) {
    // The startup messages are captured to be checked below, then printed again so that the log
    // keeps them even when the test is skipped.
    testing::internal::CaptureStdout();
    std::string why;
    const bool up = gltest::start(1, &why);
    const std::string out = testing::internal::GetCapturedStdout();
    std::fputs(out.c_str(), stdout);
    if (!up) GTEST_SKIP() << "OpenGL unavailable: " << why;
    EXPECT_NE(out.find("vantrelix: OpenGL context created ("), std::string::npos);
    EXPECT_NE(out.find("vantrelix: GL GPU pipeline ready (internal scale 1x, mask-bit stencil, texture window, GPU "
                       "copy/upload)"),
              std::string::npos);
    gl_renderer_set_cpu_auth_dual(1);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        fresh();
        c.run();
        int mismatches = -1, box[4];
        int xy_[16];
        uint32_t val[8];
        // The result is one more than the number of sample differences, as the loop below reads
        // it, and the arrays hold eight. Each value packs the software word in the high half and
        // the OpenGL word in the low half.
        const int r = gl_renderer_vram_diff(&mismatches, box, xy_, val);
        ASSERT_GE(r, 1);
        std::string samples;
        for (int i = 0; i + 1 < r; ++i) {
            char b[64];
            std::snprintf(b, sizeof b, " (%d,%d) sw %04x gl %04x", xy_[2 * i], xy_[2 * i + 1], val[i] >> 16, val[i] & 0xFFFF);
            samples += b;
        }
        std::printf("%-32s %6d differing words, box %d,%d-%d,%d%s\n", c.name, mismatches, box[0], box[1], box[2],
                    box[3], samples.c_str());
        // A failed expectation does not end the loop, so the remaining scenes are still compared.
        EXPECT_LE(mismatches, c.tolerance) << c.reason << samples;
    }
    gl_renderer_set_cpu_auth_dual(0);
}

// The scaled target's 320 x 240 display area at scale S (times S), as the console's 5-bit colours
// expanded for display.
golden::Picture scaled_picture(const char* name, const Scene& scene, int scale) {
    std::string why;
    if (!gltest::start(scale, &why)) return {};
    feed(scene);
    gl_renderer_flush_cpu_uploads();
    const int w = 320 * scale, h = 240 * scale;
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, glr::pipe().hr_fbo);
    // RGBA rows are always a multiple of four bytes, so the default pack alignment adds no
    // padding. Row 0 of the framebuffer becomes row 0 of the picture, without a flip.
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    golden::Picture pic{name, std::vector<uint8_t>(size_t(w) * h * 3), w, h};
    for (size_t i = 0; i < size_t(w) * h; ++i)
        for (int c = 0; c < 3; ++c) {
            // Keeps the top five bits and repeats the highest three below them, so 255 stays 255
            // and 200 becomes 25, then 206. Differences within one 5-bit step disappear.
            const int k = rgba[i * 4 + c] >> 3;
            pic.rgb[i * 3 + c] = uint8_t(k << 3 | k >> 2);
        }
    return pic;
}

TEST(GlGolden, ScaledScenesMatchReviewedImages) {
    std::string why;
    // This start only finds out whether OpenGL is available. Each picture below starts the
    // renderer again at its own scale, and the braces guarantee that they are made in the order
    // listed.
    if (!gltest::start(1, &why)) GTEST_SKIP() << "OpenGL unavailable: " << why;
    const std::vector<golden::Picture> pictures = {
        scaled_picture("textures_2x", scene_textures(), 2),
        scaled_picture("blending_2x", scene_blending(), 2),
        scaled_picture("shapes_4x", scene_shapes(), 4),
        scaled_picture("clip_copy_4x", scene_clip_copy(), 4),
    };
    golden::check(golden::fs::path(VX_SOURCE_DIR) / "tests" / "renderer_gl" / "golden", pictures);
}

}  // namespace
