// OpenGL renderer: texture-coordinate limits, the upload list's merging, present skipping and
// forcing, the swap screenshot with an OSD image, and the diagnostic read-outs.
#include <cstdio>
#include <filesystem>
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
