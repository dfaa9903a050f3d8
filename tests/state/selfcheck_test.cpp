// Self-check settings: each switch read once at initialisation and clamped to its range, and the
// machine told that the self-check is on; random input; when a window may open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "board/board.h"
#include "core/cpu_state.h"
#include "core/fntrace.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "gpu/gpu.h"
#include "state/psx_selfcheck.h"

namespace {

TEST(Selfcheck, SettingsAreClamped) {
    static CPUState ctx;
    const struct {
        const char* name;
        const char* value;
        const char* line;
    } table[] = {
        {"PSX_RB_SELFCHECK_SPAN", "200", "interval=600 span=120 fault=0 prime=1 mash=0 rate=75 seed=12648430"},
        {"PSX_RB_SELFCHECK_SPAN", "2", "interval=600 span=4 fault=0 prime=1 mash=0 rate=75 seed=12648430"},
        {"PSX_RB_SELFCHECK_INTERVAL", "50", "interval=120 span=32 fault=0 prime=1 mash=0 rate=75 seed=12648430"},
        {"PSX_RB_SELFCHECK_PRIME", "9", "interval=600 span=32 fault=0 prime=4 mash=0 rate=75 seed=12648430"},
        {"PSX_RB_SELFCHECK_MASH_RATE", "0", "interval=600 span=32 fault=0 prime=1 mash=0 rate=1 seed=12648430"},
        {"PSX_RB_SELFCHECK_MASH_SEED", "0", "interval=600 span=32 fault=0 prime=1 mash=0 rate=75 seed=1"},
        {"PSX_RB_SELFCHECK_FAULT", "3", "interval=600 span=32 fault=1 prime=1 mash=0 rate=75 seed=12648430"},
        {"PSX_RB_SELFCHECK_SPAN", "", "interval=600 span=32 fault=0 prime=1 mash=0 rate=75 seed=12648430"},
    };
    setenv("PSX_RB_SELFCHECK", "1", 1);
    for (const auto& c : table) {
        setenv(c.name, c.value, 1);
        testing::internal::CaptureStderr();
        psx_selfcheck_init(&ctx, 0, 0x80010000u);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("vantrelix: selfcheck enabled ") + c.line + "\n"), std::string::npos)
            << c.name << "=" << c.value << ": " << err;
        unsetenv(c.name);
    }
    EXPECT_EQ(psx_selfcheck_enabled(), 1);
    EXPECT_EQ(psx_replay_locked(), 1) << "the machine does not see the self-check on: it would skip idle loops";
}

TEST(Selfcheck, MashWordsPressOneToThreeButtons) {
    static CPUState ctx;
    setenv("PSX_RB_SELFCHECK", "1", 1);
    setenv("PSX_RB_SELFCHECK_MASH", "1", 1);
    setenv("PSX_RB_SELFCHECK_MASH_RATE", "100", 1);
    testing::internal::CaptureStderr();
    psx_selfcheck_init(&ctx, 0, 0x80010000u);
    testing::internal::GetCapturedStderr();
    for (int frame = 0; frame < 200; ++frame) {
        PsxNetPad pad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 1};
        ASSERT_EQ(psx_selfcheck_mash_override(&pad), 1);
        const int pressed = __builtin_popcount(uint16_t(~pad.buttons) & ~0x0008u);  // START aside
        EXPECT_GE(pressed, 1);
        EXPECT_LE(pressed, 3);
        psx_selfcheck_finish_frame(1);  // next boundary; the hold keeps windows shut
    }
    unsetenv("PSX_RB_SELFCHECK_MASH");
    unsetenv("PSX_RB_SELFCHECK_MASH_RATE");
}

// A window opens at the first frame end past its boundary, unless the frontend holds it or the
// display shows a 24-bit picture (a movie, which the replay cannot reproduce from pad input).
TEST(Selfcheck, WindowsOpenOnlyWhenNotHeldAndNotInAMovie) {
    static CPUState ctx;
    static const std::vector<uint8_t> bios(512 * 1024);
    board_connect();
    memory_init_image("selfcheck test", bios.data(), bios.size());
    gpu_init();
    fntrace_mark_game_started(&ctx);
    setenv("PSX_RB_SELFCHECK", "1", 1);
    const struct {
        const char* name;
        uint32_t display_mode;  // GP1 0x08 word
        int hold;
        bool opens;
    } table[] = {
        {"24-bit display", 0x08000011u, 0, false},
        {"held by the frontend", 0x08000001u, 1, false},
        {"15-bit display", 0x08000001u, 0, true},
    };
    for (const auto& c : table) {
        gpu_write_gp1(c.display_mode);
        testing::internal::CaptureStderr();
        psx_selfcheck_init(&ctx, 0, 0x80010000u);
        bool opened = false;
        for (int frame = 0; frame < 1000 && !opened; ++frame) {  // past the first window's boundary
            psx_selfcheck_finish_frame(c.hold);
            opened = psx_selfcheck_defer_present() != 0;
        }
        for (int frame = 0; frame < 20; ++frame) psx_selfcheck_finish_frame(1);  // no snapshot: aborted
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(opened, c.opens) << c.name;
        EXPECT_EQ(err.find("aborted (no BB-edge save opportunity)") != std::string::npos, c.opens) << c.name << ": " << err;
    }
    gpu_write_gp1(0x08000001u);
}

}  // namespace
