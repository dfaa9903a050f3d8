// Presentation: the decisions of the presentation step (the display aspect that follows the
// window, the kind of a frame, where the SDL presenter draws it), and the whole path on a guest
// program of our own. That program draws known rectangles on a 224-line display; with the software
// renderer, SDL's offscreen video driver and a 16:9 window, a screenshot requested from outside
// the emulation thread is taken by the SDL presenter and must equal a reviewed golden picture:
// the 320 x 224 picture doubled to 640 x 448, pillarboxed 106 columns from each side and letterboxed
// 16 lines from the top and bottom. Screenshots that cannot be written report failure. Headless
// runs neither present nor pace; windowed runs pace.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <string>

#include "fixture_machine.h"
#include "frontend/frame_pacing.h"
#include "frontend/frontend_settings.h"
#include "frontend/host_window.h"
#include "frontend/mod_settings.h"
#include "frontend/present_frame.h"
#include "gpu/golden_util.h"
#include "platform/present_shot.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

TEST(PresentDecisions, DisplayAspectFollowsTheWindow) {
    struct Case {
        int w, h, max_num, max_den, num, den;
    } cases[] = {
        {1024, 768, 16, 9, 4, 3},   // exactly 4:3
        {800, 800, 16, 9, 4, 3},    // narrower than 4:3
        {1025, 768, 16, 9, 4, 3},   // one column wider still counts as 4:3
        {2560, 1080, 16, 9, 16, 9}, // wider than the maximum: the maximum
        {1680, 1050, 16, 9, 8, 5},  // between 4:3 and the maximum: the window's own ratio
        {1920, 1080, 21, 9, 16, 9},
    };
    for (const Case& c : cases) {
        int num = 0, den = 0;
        adaptive_display_aspect(c.w, c.h, c.max_num, c.max_den, &num, &den);
        EXPECT_EQ(num, c.num) << c.w << "x" << c.h;
        EXPECT_EQ(den, c.den) << c.w << "x" << c.h;
    }
}

TEST(PresentDecisions, KindOfAFrame) {
    GpuDisplayInfo info{};
    info.width = 320;
    info.height = 224;
    info.frame_height = 240;
    struct Case {
        const char* what;
        int depth24;
        PresentWideState ws;
        int kind, height, out_width, native43, wide, force43, pillar;
        bool suspend_always;
    } cases[] = {
        {"24-bit, widescreen native-wide", 1, {1, 0, 1, 1, 1, 40}, PRESENT_NATIVE43, 240, 320, 1, 0, 1, 1, true},
        {"24-bit, not engaged", 1, {0, 0, 0, 0, 1, 0}, PRESENT_NATIVE43, 240, 320, 1, 0, 1, 0, true},
        {"not engaged", 0, {0, 0, 1, 1, 1, 40}, PRESENT_NATIVE43, 224, 320, 1, 0, 1, 0, true},
        {"engaged, frame at 4:3", 0, {1, 1, 1, 1, 1, 40}, PRESENT_NATIVE43, 224, 320, 1, 0, 1, 1, true},
        {"engaged, native-wide target", 0, {1, 0, 1, 1, 1, 40}, PRESENT_WIDE, 224, 360, 0, 1, 1, 1, false},
        {"engaged, wide target unsupported", 0, {1, 0, 1, 0, 0, 40}, PRESENT_CANONICAL, 224, 320, 0, 0, 0, 0, false},
        {"engaged, stretched", 0, {1, 0, 0, 1, 1, 40}, PRESENT_CANONICAL, 224, 320, 0, 0, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        info.depth24 = c.depth24;
        bool always = false;
        const PresentDecision d = present_decide(info, c.ws, &always);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.width, 320);
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ(d.out_width, c.out_width);
        EXPECT_EQ(d.native43, c.native43);
        EXPECT_EQ(d.wide, c.wide);
        EXPECT_EQ(d.force43, c.force43);
        EXPECT_EQ(d.pillar, c.pillar);
        EXPECT_EQ(always, c.suspend_always);
    }
}

TEST(PresentDecisions, WhereTheSdlPresenterDraws) {
    struct Case {
        bool pillar;
        int logical_w, scale, lines;
        SDL_Rect want;
    } cases[] = {
        {true, 640, 1, 224, {0, 16, 640, 448}},     // 224 lines doubled, 16 lines above and below
        {true, 853, 1, 224, {106, 16, 640, 448}},   // and pillarboxed in a 16:9 area
        {true, 640, 1, 240, {0, 0, 640, 480}},
        {true, 1280, 2, 224, {0, 32, 1280, 896}},   // at scale 2: 224 x 960 / 240 lines
        {true, 640, 1, 480, {0, 0, 640, 480}},      // interlaced: the full height
        {true, 640, 1, 0, {0, 239, 640, 1}},        // nothing to show still gets one line
        {false, 853, 1, 224, {0, 0, 853, 480}},     // stretched over the area
    };
    for (const Case& c : cases) {
        SDL_Rect r{};
        present_sdl_destination(c.pillar, c.logical_w, c.scale, c.lines, &r);
        EXPECT_EQ(r.x, c.want.x) << c.lines << " lines in " << c.logical_w;
        EXPECT_EQ(r.y, c.want.y) << c.lines << " lines in " << c.logical_w;
        EXPECT_EQ(r.w, c.want.w) << c.lines << " lines in " << c.logical_w;
        EXPECT_EQ(r.h, c.want.h) << c.lines << " lines in " << c.logical_w;
    }
}

// ---- the whole path on the rectangles program ----

constexpr uint32_t kDrawnMarker = 0x52454354u;  // "RECT", the program's mailbox word 0
constexpr uint32_t kMailbox = 0x1F0000u;

uint32_t mailbox0() {
    const uint8_t* ram = memory_get_ram_ptr();
    return vxtest::rd32(ram + kMailbox);
}

// The requests a requester would make, one after the other, each once the previous completed.
struct ShotPlan {
    std::vector<std::string> paths;
    std::vector<int> results;
    uint32_t seq = 0;
    bool waiting = false;
} g_plan;

void requesting_vblank() {
    if (mailbox0() == kDrawnMarker && g_plan.results.size() < g_plan.paths.size()) {
        if (g_plan.waiting && present_shot_seq() != g_plan.seq) {
            g_plan.results.push_back(present_shot_ok());
            g_plan.waiting = false;
        }
        if (!g_plan.waiting && g_plan.results.size() < g_plan.paths.size()) {
            g_plan.seq = present_shot_seq();
            ASSERT_EQ(present_shot_request(g_plan.paths[g_plan.results.size()].c_str()), 1);
            g_plan.waiting = true;
        }
    }
    sdl_vblank_present();
}

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

class PresentRun : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(vxtest::boot_fixture_machine(ctx_, vxtest::fixture("present_rects_bios.rom"), err_)) << err_; }
    CPUState ctx_{};
    std::string err_;
};

TEST_F(PresentRun, HeadlessRunsNeitherPresentNorPace) {
    frontend_frame_pacer()->deadline = 0;
    const uint32_t seq = present_shot_seq();
    EXPECT_EQ(present_shot_request("never.png"), 0);  // nothing would take it
    vxtest::run_fixture_guest(ctx_);
    ASSERT_EQ(mailbox0(), kDrawnMarker);
    EXPECT_GE(host_frame_count(), 12u);
    EXPECT_EQ(frontend_frame_pacer()->deadline, 0u) << "a headless tick paced";
    EXPECT_EQ(present_shot_seq(), seq);
}

TEST_F(PresentRun, ScreenshotOfTheSoftwarePresentation) {
    SDL_setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    g_headless = 0;
    ASSERT_EQ(psx_mod_set_fixed_display_aspect(16, 9), 1);
    g_ws_engaged = 0;  // as the start-up leaves it for a wide aspect, until the game starts
    g_video_aa = 0;    // nearest: every guest pixel becomes an exact 2 x 2 block
    g_frame_period_ms = 1.0;  // paced, briefly
    frontend_frame_pacer()->deadline = 0;
    sdl_window = SDL_CreateWindow("present", 0, 0, 853, 480, 0);
    ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
    ASSERT_EQ(ensure_sw_sdl_present(), 0);
    EXPECT_EQ(g_logical_w, 853);

    const vxtest::ScratchDir dir;
    const std::string shot = dir.file("rects.png");
    g_plan.paths = {shot, "/dev/full", dir.file("missing/rects.png")};
    const uint32_t seq0 = present_shot_seq();
    gpu_set_vblank_callback(requesting_vblank);
    vxtest::run_fixture_guest(ctx_);

    ASSERT_EQ(g_plan.results.size(), 3u) << "the program ended before every request completed";
    EXPECT_EQ(present_shot_seq(), seq0 + 3);
    EXPECT_EQ(g_plan.results[0], 1);
    EXPECT_EQ(g_plan.results[1], 0) << "a file the disk could not hold was reported as written";
    EXPECT_EQ(g_plan.results[2], 0) << "a file that could not be created was reported as written";
    EXPECT_NE(frontend_frame_pacer()->deadline, 0u) << "a windowed tick did not pace";

    int w = 0, h = 0, n = 0;
    uint8_t* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    const std::vector<uint8_t> rgb(px, px + size_t(w) * h * 3);
    stbi_image_free(px);
    ASSERT_EQ(w, 853);
    ASSERT_EQ(h, 480);
    auto at = [&](int x, int y) {
        const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        return Rgb{p[0], p[1], p[2]};
    };
    // Each region is filled with one colour; the picture spans x 106..745 and y 16..463, and the
    // yellow line, drawn last, crosses the white rectangle.
    struct Region {
        const char* what;
        int x0, y0, x1, y1;  // inclusive
        Rgb colour;
    } regions[] = {
        {"top bar", 0, 0, 852, 15, {0, 0, 0}},
        {"bottom bar", 0, 464, 852, 479, {0, 0, 0}},
        {"left pillar", 0, 0, 105, 479, {0, 0, 0}},
        {"right pillar", 746, 0, 852, 479, {0, 0, 0}},
        {"red top-left", 106, 16, 169, 47, {248, 0, 0}},
        {"green bottom-right", 682, 432, 745, 463, {0, 248, 0}},
        {"white middle, above the line", 346, 176, 505, 239, {248, 248, 248}},
        {"white middle, below the line", 346, 242, 505, 303, {248, 248, 248}},
        {"yellow line, doubled", 106, 240, 745, 241, {248, 248, 0}},
        {"blue above the line", 170, 16, 745, 175, {0, 0, 64}},
        {"blue below the line", 106, 304, 681, 463, {0, 0, 64}},
    };
    for (const Region& r : regions) {
        int wrong = 0;
        for (int y = r.y0; y <= r.y1; ++y)
            for (int x = r.x0; x <= r.x1; ++x) wrong += !(at(x, y) == r.colour);
        EXPECT_EQ(wrong, 0) << r.what;
    }
    golden::check(fs::path(VX_SOURCE_DIR) / "tests/frontend/golden", {{"rects_224_16x9", rgb, w, h}});
}

}  // namespace
