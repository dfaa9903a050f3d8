// The built-in default in a window, as `make run` shows it on a desktop: the runtime's own entry,
// under an X server of the test's own (Xvfb), with the software and the OpenGL renderer. Once the
// cube spins, a screenshot of the presented frame is requested from another thread (as the debug
// server would) and the run is stopped as SIGTERM stops it; the screenshot must show the cube on
// the demo's background, and the audio that SDL's disk driver recorded must hold the tune. The
// frame the screenshot lands on depends on the host's speed, so the picture is checked for what
// every frame of the spinning cube shows rather than against a golden (demo_e2e has those).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/host_state.h"
#include "frontend/startup.h"
#include "platform/present_shot.h"
#include "test_util.h"
#include "xvfb_server.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kShotFrame = 200;  // well after the title: the cube spins from about frame 105

// Waits for frame kShotFrame, requests the screenshot, waits for it, then asks the runtime to stop.
void shoot_then_stop(fs::path shot) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    while (host_frame_count() < kShotFrame && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    const uint32_t seq = present_shot_seq();
    if (present_shot_request(shot.c_str()))
        while (present_shot_seq() == seq && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    std::raise(SIGTERM);  // acted on at the next vblank: the run ends with status 0
}

[[noreturn]] void windowed_child(const std::string& display, const std::string& renderer, const fs::path& out) {
    if (chdir(out.c_str()) != 0) std::_Exit(3);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (out / "audio.raw").c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    std::thread(shoot_then_stop, out / "shot.png").detach();
    std::string game = (fs::path(VX_DEFAULT_MEDIA_DIR) / "game.toml").string(), r = renderer, dir = out.string();
    char* argv[] = {const_cast<char*>("vantrelix"), const_cast<char*>("--game"), game.data(),
                    const_cast<char*>("--renderer"), r.data(), const_cast<char*>("--memcard-dir"), dir.data(), nullptr};
    SDL_main(7, argv);
    std::_Exit(4);  // the demo never returns
}

struct Rgb {
    int r, g, b;
};

TEST(DemoWindowed, ScreenshotShowsTheCubeAndTheAudioHoldsTheTune) {
    const vxtest::Xvfb x("1280x1024x24");
    if (x.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
    for (const char* renderer : {"software", "opengl"}) {
        SCOPED_TRACE(renderer);
        const vxtest::ScratchDir dir;
        const fs::path out = dir.path();
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) windowed_child(x.display(), renderer, out);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

        int w = 0, h = 0, n = 0;
        uint8_t* px = stbi_load((out / "shot.png").c_str(), &w, &h, &n, 3);
        ASSERT_NE(px, nullptr) << "no screenshot: " << stbi_failure_reason();
        const std::vector<uint8_t> rgb(px, px + size_t(w) * h * 3);
        stbi_image_free(px);
        if (const char* keep = std::getenv("VX_KEEP_SHOTS"))
            fs::copy_file(out / "shot.png", fs::path(keep) / (std::string("demo_window_") + renderer + ".png"),
                          fs::copy_options::overwrite_existing);
        auto at = [&](int px_x, int px_y) {
            const uint8_t* p = &rgb[(size_t(px_y) * w + px_x) * 3];
            return Rgb{p[0], p[1], p[2]};
        };
        // The picture fills the window's height at 4:3, centred: the cube in the middle, the
        // background a tenth of the way in from the picture's left edge.
        ASSERT_GE(w, 320);
        ASSERT_GE(h, 240);
        const int pic_w = std::min(w, h * 4 / 3), left = (w - pic_w) / 2;
        const Rgb middle = at(w / 2, h / 2), side = at(left + pic_w / 10, h / 2);
        EXPECT_GT(middle.r + middle.g + middle.b, 300) << "a lit face of the cube in the middle";
        EXPECT_LT(side.r, 40);
        EXPECT_LT(side.g, 40);
        EXPECT_GT(side.b, side.r) << "the demo's dark blue background beside the cube";
        int lit = 0;
        for (int yy = h / 3; yy < 2 * h / 3; ++yy)
            for (int xx = left + pic_w / 3; xx < left + 2 * pic_w / 3; ++xx) {
                const Rgb p = at(xx, yy);
                lit += p.r + p.g + p.b > 300;
            }
        EXPECT_GT(lit, (pic_w / 3) * (h / 3) / 2) << "the cube covers most of the middle ninth";

        // SDL's disk driver wrote what the audio device received: the tune, not silence.
        const std::vector<uint8_t> audio = vxtest::read_file((out / "audio.raw").string());
        ASSERT_GT(audio.size(), 44100u * 4u) << "more than a second of sound";
        int peak = 0;
        for (size_t i = 0; i + 1 < audio.size(); i += 2)
            peak = std::max(peak, std::abs(int(int16_t(audio[i] | (audio[i + 1] << 8)))));
        EXPECT_GT(peak, 2000);
    }
}

}  // namespace
