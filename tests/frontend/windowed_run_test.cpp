// Whole windowed runs of the installed executable without a display server: SDL's offscreen video
// driver gives it a window (and an OpenGL context), the dummy audio driver a device. With either
// renderer the run opens the window, announces who paces the frames, presents and paces every
// vblank, and ends with status 0 when the guest returns, as `make run` does on a desktop.
#include <gtest/gtest.h>

#include <string>

#include "runtime_install.h"

namespace {

TEST(WindowedRun, BothRenderersRunToTheEnd) {
    vxtest::RuntimeInstall app;
    for (const char* renderer : {"software", "opengl"}) {
        SCOPED_TRACE(renderer);
        const vxtest::ProcessRun r =
            app.run({"--renderer", renderer}, {}, {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("vantrelix: renderer backend requested: " + std::string(renderer) + "\n"), std::string::npos);
        EXPECT_NE(r.out.find("vantrelix: host refresh unknown; keeping 59.94 Hz pacing\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("vantrelix: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host "
                             "refresh unknown)\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("vantrelix runtime: execution completed, PC=0x00000000\n"), std::string::npos);
        EXPECT_EQ(r.out.find("headless"), std::string::npos);
    }
}

}  // namespace
