/*
 * Checks how a renderer is selected and how the gr_ calls reach the backend table that g_b points
 * to. A recording backend stands in for a real one and logs each call as text, so a test can
 * compare the log with the calls it made. The tests share g_b, the registered renderer and the
 * log. Those that change the selection finish on the software backend, which the selection test
 * expects to find when it starts.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/machine_hooks.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_vk_renderer.h"
#include "recording_backend.h"
#include "renderer_gl/gpu_gl_renderer.h"

namespace {

// An empty printed string means the selection must be silent. The selected kind also decides which
// table g_b must point to: nonzero stands for OpenGL.
struct SelectCase {
    GpuBackendKind kind;
    const char* printed;
    GpuBackendKind selected;
};

// The row for kind 7 follows the OpenGL one, so it also shows that an unknown kind goes back to
// software instead of keeping the last choice. The final row leaves software selected for later
// tests.
TEST(GpuRender, SelectionFallsBackToSoftware) {
    EXPECT_EQ(g_b, &SW_BACKEND);
    EXPECT_EQ(gr_backend(), 0);
    EXPECT_STREQ(SW_BACKEND.name, "software");
    EXPECT_STREQ(gl_backend_get()->name, "opengl");
    const SelectCase cases[] = {
        {2, "vantrelix: renderer = vulkan requested but unavailable — falling back to software\n", 0},
        {1, "vantrelix: renderer = opengl (opengl)\n", 1},
        {7, "", 0},
        {-1, "", 0},
        {0, "", 0},
    };
    for (const auto& c : cases) {
        // Puts the recording table in g_b before each selection, so the check below proves that
        // g_b was really replaced, and a stray backend call would land in the log.
        rec::install();
        testing::internal::CaptureStdout();
        gr_set_backend(c.kind);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << "kind " << c.kind;
        EXPECT_EQ(gr_backend(), c.selected) << "kind " << c.kind;
        EXPECT_EQ(g_b, c.selected ? gl_backend_get() : &SW_BACKEND) << "kind " << c.kind;
        EXPECT_TRUE(rec::log.empty()) << "selection must not call the backend";
    }
}

// A machine the OpenGL renderer never registered with (the GPU's own tests build such machines)
// answers an OpenGL request with the software renderer, as a build without it would.
TEST(GpuRender, OpenGlWithoutItsRegistrationFallsBackToSoftware) {
    rec::install();
    // Kept so the registration can be put back. Without that, later OpenGL requests in this
    // process would fall back as well.
    const psx_renderer_ops* const saved = g_psx_renderer;
    psx_renderer_install(nullptr);
    testing::internal::CaptureStdout();
    gr_set_backend(GPU_BACKEND_OPENGL);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "vantrelix: renderer = opengl requested but unavailable — falling back to software\n");
    EXPECT_EQ(gr_backend(), 0);
    EXPECT_EQ(g_b, &SW_BACKEND);
    psx_renderer_install(saved);
    gr_set_backend(GPU_BACKEND_OPENGL);
    EXPECT_EQ(g_b, gl_backend_get()) << "registered again, OpenGL is selected";
    // The selection is process-wide, so it is returned to software here.
    gr_set_backend(GPU_BACKEND_SOFTWARE);
}

// Every forwarder reaches its own slot with its arguments unchanged.
TEST(GpuRender, ForwardersPassArgumentsToTheirSlot) {
    // Arguments within a call are mostly distinct numbers, so a swapped pair would change the
    // logged line: copy(1,2,3,4,5,6) could not come from exchanged corners.
    rec::install();
    uint16_t vram[4] = {};
    uint32_t px[4];
    uint16_t src[1] = {0x1234};
    gr_init(vram);
    gr_set_scale(3);
    gr_set_texture_filter(1);
    gr_set_semi_transparency(1, 2);
    gr_set_mask_bits(1, 0);
    gr_set_texture_window(0xABCDE);
    gr_set_color_modulation(10, 20, 30, 1);
    gr_set_precise_triangle(1, 2, 3, 4, 5, 6, 7);
    gr_set_perspective_triangle(1, 0.5f, 1.0f, 0.25f);
    gr_fill_rect(1, 2, 3, 4, 0x7FFF);
    gr_copy_rect(1, 2, 3, 4, 5, 6);
    gr_draw_flat_triangle(1, 2, 3, 4, 5, 6, 0x001F);
    gr_draw_gouraud_triangle(1, 2, 0x1, 3, 4, 0x2, 5, 6, 0x3);
    gr_draw_textured_triangle(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 480, 0x1A5);
    gr_draw_shaded_textured_triangle(1, 2, 3, 4, 0x112233, 5, 6, 7, 8, 0x445566, 9, 10, 11, 12,
                                     0x778899, 32, 481, 0x085, 1);
    gr_draw_flat_rect(1, 2, 3, 4, 0x8000);
    gr_draw_textured_rect(1, 2, 3, 4, 5, 6, 7, 8, 9);
    gr_draw_textured_rect_scaled(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
    gr_draw_line(1, 2, 3, 4, 0x0421);
    gr_draw_shaded_line(1, 2, 0x1, 3, 4, 0x2);
    // The recorder returns width times height here, 2 x 2 = 4 and below 1 x 3 = 3, which shows
    // that the forwarder hands back the slot's own result.
    EXPECT_EQ(gr_render_display(px, 8, 1, 2, 2, 2), 4);
    EXPECT_EQ(gr_render_display_hires(px, 16, 3, 4, 1, 3), 3);
    // The log line includes the pixel 0x1234, so it proves the source pointer arrived along with
    // the coordinates.
    gr_vram_transfer_in(5, 6, 1, 1, src);
    gr_vram_transfer_out(7, 8, 9, 10, nullptr);
    gr_set_draw_area(1, 2, 300, 200);
    // The getter leaves no line in the log; the value read back is its only check.
    int a[4];
    gr_get_draw_area(&a[0], &a[1], &a[2], &a[3]);
    EXPECT_EQ(a[2], 300);
    gr_set_draw_offset(-5, 7);
    gr_wide_configure(424, 52);
    // A null result is also what an empty slot gives, so the log line is what shows the slot was
    // reached.
    EXPECT_EQ(gr_wide_set_target(320), nullptr);
    gr_wide_disable_target();
    EXPECT_EQ(gr_wide_clear(0, 1, 2, 0x3), 1);
    gr_wide_clear_margins(0, 1, 2, 0x3, 3);
    EXPECT_EQ(gr_render_wide_display(px, 4, 0, 5, 6), 6);
    int w = 0, h = 0;
    EXPECT_EQ(gr_wide_dump_full(px, 4, &w, &h, 64), 1);
    const std::vector<std::string> want = {
        "init",
        "set_scale(3)",
        "set_texture_filter(1)",
        "semi(1,2)",
        "mask(1,0)",
        "texwin(0xABCDE)",
        "mod(10,20,30,1)",
        "precise(1,2,3,4,5,6,7)",
        "persp(1,0.5,1,0.25)",
        "fill(1,2,3,4,0x7FFF)",
        "copy(1,2,3,4,5,6)",
        "flat_tri(1,2,3,4,5,6,0x001F)",
        "gouraud_tri(1,2,0x0001,3,4,0x0002,5,6,0x0003)",
        "tex_tri(1,2,3,4,5,6,7,8,9,10,11,12,16,480,0x1A5)",
        "shaded_tex_tri(1,2,3,4,0x112233,5,6,7,8,0x445566,9,10,11,12,0x778899,32,481,0x085,1)",
        "flat_rect(1,2,3,4,0x8000)",
        "tex_rect(1,2,3,4,5,6,7,8,0x009)",
        "tex_rect_scaled(1,2,3,4,5,6,7,8,9,10,0x00B)",
        "line(1,2,3,4,0x0421)",
        "shaded_line(1,2,0x0001,3,4,0x0002)",
        "render_display(8,1,2,2,2)",
        "render_display_hires(16,3,4,1,3)",
        "transfer_in(5,6,1,1,0x1234)",
        "transfer_out(7,8,9,10)",
        "draw_area(1,2,300,200)",
        "offset(-5,7)",
        "wide_configure(424,52)",
        "wide_set_target(320)",
        "wide_disable_target",
        "wide_clear(0,1,2,0x0003)",
        "wide_clear_margins(0,1,2,0x0003,3)",
        "render_wide_display(4,0,5,6)",
        "wide_dump_full(4,64)",
    };
    // Comparing the whole list catches missing, extra and reordered calls as well as wrong
    // arguments.
    EXPECT_EQ(rec::log, want);

    g_b = &SW_BACKEND;
}

TEST(GpuRender, EmptyOptionalSlotsAreHarmless) {
    // A copy, so that clearing slots leaves the shared recording table whole for other tests.
    GpuBackend t = rec::table;
    t.set_precise_triangle = nullptr;
    t.set_perspective_triangle = nullptr;
    t.wide_configure = nullptr;
    t.wide_set_target = nullptr;
    t.wide_disable_target = nullptr;
    t.wide_clear = nullptr;
    t.wide_clear_margins = nullptr;
    t.render_wide_display = nullptr;
    t.wide_dump_full = nullptr;
    // Must come before g_b is pointed at the copy, since installing selects the full table.
    rec::install();
    EXPECT_EQ(gr_wide_supported(), 1);
    g_b = &t;
    EXPECT_EQ(gr_wide_supported(), 0);
    uint32_t px[1];
    int w = 7, h = 7;
    gr_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    gr_set_perspective_triangle(1, 1, 1, 1);
    gr_wide_configure(1, 1);
    // With no slot to call, a forwarder that returns something gives null or 0.
    EXPECT_EQ(gr_wide_set_target(0), nullptr);
    gr_wide_disable_target();
    EXPECT_EQ(gr_wide_clear(0, 0, 1, 0), 0);
    gr_wide_clear_margins(0, 0, 1, 0, 3);
    EXPECT_EQ(gr_render_wide_display(px, 4, 0, 0, 1), 0);
    EXPECT_EQ(gr_wide_dump_full(px, 1, &w, &h, 0), 0);
    EXPECT_TRUE(rec::log.empty());
    // The copy lives on this test's stack, so g_b must stop pointing to it before the test
    // returns.
    g_b = &SW_BACKEND;
}

// The empty array "[]" needs 3 bytes with its terminator. A size of 2 returns 0 and leaves the
// buffer untouched; a size of 3 returns the length without the terminator, 2.
TEST(GpuRender, VulkanPerfJson) {
    char buf[4];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(vk_perf_json(buf, 2), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(vk_perf_json(buf, 3), 2);
    EXPECT_STREQ(buf, "[]");
    EXPECT_EQ(vk_backend_get(), nullptr);
}

}  // namespace
