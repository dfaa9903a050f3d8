// A driver that cannot give an OpenGL 3.3 core context (Mesa forced to OpenGL 2.1 here) ends in the
// software renderer: the context failure is reported, the software backend becomes current and
// primitives reach the CPU VRAM.
#include <cstdlib>

#include "gl_test_util.h"

namespace {

TEST(GlFallback, ForcedOldContextFallsBackToSoftware) {
    setenv("MESA_GL_VERSION_OVERRIDE", "2.1", 1);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no SDL video: " << SDL_GetError();
    gr_set_backend(GPU_BACKEND_OPENGL);
    gpu_init();
    SDL_Window* w = gl_window_create("fallback", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
    if (!w) GTEST_SKIP() << "no window: " << SDL_GetError();
    testing::internal::CaptureStdout();
    const int up = gl_presenter_start(w, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    std::fputs(out.c_str(), stdout);
    EXPECT_EQ(up, 0);
    const bool context_refused = out.find("vantrelix: GL context creation failed (") != std::string::npos;
    const bool pipeline_refused =
        out.find("vantrelix: GL pipeline init failed — falling back to software renderer") != std::string::npos;
    EXPECT_TRUE(context_refused || pipeline_refused) << out;
    EXPECT_EQ(gr_backend(), GPU_BACKEND_SOFTWARE);
    gr_draw_flat_rect(10, 10, 4, 4, 0x1234);
    EXPECT_EQ(gpu_get_vram()[11 * 1024 + 11], 0x1234);
    SDL_DestroyWindow(w);
}

}  // namespace
