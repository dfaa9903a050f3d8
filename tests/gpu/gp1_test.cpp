// GP1 display control, GPUSTAT, GPUREAD and the vblank tick.
#include <cstdlib>

#include "gpu/gpu_state.h"
#include "gpu_test.h"

namespace {

using Gp1 = GpuTest;

constexpr uint32_t RESET_STAT = 0x14800000;  // display off, ready for commands and DMA blocks

TEST_F(Gp1, ResetIgnoresTopBits) {
    EXPECT_EQ(gpu_read_gpustat(), RESET_STAT);
    gp0({0xE100060F, 0xE6000003});
    gp1(0x08000037);
    gp1(0x03000000);
    gp1(0x04000002);
    EXPECT_NE(gpu_read_gpustat(), RESET_STAT);
    rec::log.clear();
    gp1(0x40000001);  // command 0x00 with bits 30 and 31 set
    EXPECT_EQ(gpu_read_gpustat(), RESET_STAT);
    EXPECT_EQ(rec::log, std::vector<std::string>{"init"}) << "the backend is re-initialised";
}

TEST_F(Gp1, StatusFields) {
    struct Case {
        uint32_t gp1;
        uint32_t mask, want;
    } cases[] = {
        {0x04000000, 0x62000000, 0x00000000},  // DMA off: no request
        {0x04000002, 0x62000000, 0x42000000},  // GPU to CPU... request bit 25 and direction in 29-30
        {0x04000001, 0x62000000, 0x22000000},
        {0x03000000, 1u << 23, 0},             // display on
        {0x080000FF, 0x007F4000, 0x007F4000},  // hres, vres, PAL, 24-bit, interlace, hres2, reverse (bit 14)
        {0x08000000, 0x007F4000, 0},
    };
    for (const Case& c : cases) {
        gp1(c.gp1);
        EXPECT_EQ(gpu_read_gpustat() & c.mask, c.want) << std::hex << c.gp1;
    }
}

// Every field of the status word, stored straight into the registers between two reads (as a
// savestate load or any other writer does), shows at the next read, and only in its own bits.
TEST_F(Gp1, StatusFollowsEveryFieldBetweenReads) {
    GpuRegisters& g = g_gpu;
    const struct {
        const char* name;
        uint32_t* field;
        uint32_t value, bits;
    } cases[] = {
        {"texpage_x", &g.texpage_x, 0xF, 0xFu},
        {"texpage_y", &g.texpage_y, 1, 1u << 4},
        {"semi_transparency", &g.semi_transparency, 3, 3u << 5},
        {"texpage_colors", &g.texpage_colors, 3, 3u << 7},
        {"dither_enabled", &g.dither_enabled, 1, 1u << 9},
        {"draw_to_display", &g.draw_to_display, 1, 1u << 10},
        {"set_mask_bit", &g.set_mask_bit, 1, 1u << 11},
        {"check_mask_bit", &g.check_mask_bit, 1, 1u << 12},
        {"interlace_field", &g.interlace_field, 1, 1u << 13},
        {"reverse_flag", &g.reverse_flag, 1, 1u << 14},
        {"texture_disable", &g.texture_disable, 1, 1u << 15},
        {"hres2", &g.hres2, 1, 1u << 16},
        {"hres1", &g.hres1, 3, 3u << 17},
        {"vres", &g.vres, 1, 1u << 19},
        {"video_mode", &g.video_mode, 1, 1u << 20},
        {"display_depth", &g.display_depth, 1, 1u << 21},
        {"vertical_interlace", &g.vertical_interlace, 1, 1u << 22},
        {"display_disabled", &g.display_disabled, 1, 1u << 23},
        {"irq1_flag", &g.irq1_flag, 1, 1u << 24},
        {"dma_direction", &g.dma_direction, 3, 3u << 29 | 1u << 25},
        {"vram_read_active", &g.vram_read_active, 1, 1u << 27},
        {"lcf", &g.lcf, 1, 1u << 31},
    };
    for (const auto& c : cases) {
        const uint32_t before = gpu_read_gpustat();
        const uint32_t old = *c.field;
        *c.field = old ^ c.value;
        EXPECT_EQ(gpu_read_gpustat() ^ before, c.bits) << c.name;
        *c.field = old;
        EXPECT_EQ(gpu_read_gpustat(), before) << c.name << " restored";
    }
    // A field outside the word changes nothing.
    const uint32_t before = gpu_read_gpustat();
    g.texture_window_value ^= 0xFFFFF;
    g.draw_area_right ^= 0x3FF;
    EXPECT_EQ(gpu_read_gpustat(), before);
}

TEST_F(Gp1, InformationLatch) {
    gp0({0xE2012345, 0xE3004005, 0xE4020406, 0xE5000FFF});
    const struct {
        uint32_t gp1, want;
    } cases[] = {
        {0x10000007, 2},       {0x10000006, 2},      // 6 leaves the latch
        {0x10000002, 0x12345}, {0x10000003, 0x4005}, {0x10000004, 0x20406},
        {0x10000005, 0x7FF | (0x3FF800 & (1u << 11))},  // offset x -1, y 1
        {0x1F000008, 0},
    };
    for (const auto& c : cases) {
        gp1(c.gp1);
        EXPECT_EQ(gpu_read_gpuread(), c.want) << std::hex << c.gp1;
    }
}

TEST_F(Gp1, CommandBufferReset) {
    gp0({0x20000000, 0});  // a triangle half collected
    gp1(0x01000000);
    gp0({0x02000000, 0, 0x00010010});
    EXPECT_EQ(draws(), std::vector<std::string>{"fill(0,0,16,1,0x0000)"});
}

TEST_F(Gp1, FrameBufferRegistry) {
    for (int i = 0; i < 3; ++i) gp1(0x05000000 | 320);
    EXPECT_EQ(ws_fb_n, 1);
    for (uint32_t x : {0u, 64u, 128u, 256u}) gp1(0x05000000 | x);
    ASSERT_EQ(ws_fb_n, 4);
    EXPECT_EQ(ws_fb_base[0], 0);  // 320, the oldest, was dropped
    EXPECT_EQ(ws_fb_base[1], 64);
    EXPECT_EQ(ws_fb_base[3], 256);
    gp1(0x00000000);
    EXPECT_EQ(ws_fb_n, 4) << "not reset with the GPU";
    GpuDisplayInfo info;
    gp1(0x05000000 | (100u << 10) | 256);
    gpu_get_display_info(&info);
    EXPECT_EQ(info.display_x, 256);
    EXPECT_EQ(info.display_y, 100);
}

TEST_F(Gp1, DisplayDepthChangeRestartsUploadExtent) {
    gp1(0x08000010);  // 24-bit
    gp0({0xA0000000, 0, 0x00010100});  // 256 x 1
    for (int i = 0; i < 128; ++i) gpu_write_gp0(0);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 200), 170);  // 256 pixels = 512 bytes = 170 RGB pixels
    gp1(0x08000000);
    gp1(0x08000010);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 200), 0);
}

TEST_F(Gp1, PollCounterWithoutHack) {
    unsetenv("PSX_POLLHACK_VBLANK");
    const uint32_t lcf = gpu_read_gpustat() >> 31;
    for (int i = 0; i < 5000; ++i) gpu_read_gpustat();
    EXPECT_EQ(gpu_read_gpustat() >> 31, lcf);
    EXPECT_EQ(i_stat, 0u);
}

TEST_F(Gp1, PollHackRaisesVblank) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PSX_POLLHACK_VBLANK", "1", 1);
            gpu_vblank_tick();  // restart the count
            i_stat = 0;
            for (int i = 0; i < 999; ++i) gpu_read_gpustat();
            const int before = int(i_stat);
            const uint32_t stat = gpu_read_gpustat();
            std::exit(before == 0 && (i_stat & 1) && (stat >> 31) == 0 && g_pollhack_vblank_count == 1 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

int s_callbacks = 0;
void count_callback() { ++s_callbacks; }

TEST_F(Gp1, VblankTick) {
    s_callbacks = 0;
    gpu_set_vblank_callback(count_callback);
    // Not interlaced: bit 31 alternates and bit 13 stays 0.
    for (int i = 0; i < 4; ++i) {
        const uint32_t before = gpu_read_gpustat();
        gpu_vblank_tick();
        const uint32_t after = gpu_read_gpustat();
        EXPECT_NE(after >> 31, before >> 31);
        EXPECT_EQ((after >> 13) & 1, 0u);
    }
    EXPECT_EQ(i_stat & 1, 1u);
    EXPECT_EQ(s_callbacks, 4);
    // Interlaced: bit 13 takes the value bit 31 had before the tick.
    gp1(0x08000020);
    for (int i = 0; i < 4; ++i) {
        const uint32_t before = gpu_read_gpustat();
        gpu_vblank_tick();
        EXPECT_EQ((gpu_read_gpustat() >> 13) & 1, before >> 31);
    }
    // Netplay is never active here: nothing is deferred.
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
    gpu_vblank_flush_present();
    EXPECT_EQ(s_callbacks, 8);
    gpu_set_vblank_callback(nullptr);
    gpu_vblank_tick();
    EXPECT_EQ(s_callbacks, 8);
}

TEST_F(Gp1, DrawOffsetStatistics) {
    gpu_vblank_tick();
    gp0({0xE5000000 | (8u << 11), 0xE5000000 | ((-4u & 0x7FF) << 11), 0xE5000000 | (16u << 11)});
    gpu_vblank_tick();
    EXPECT_EQ(g_doff_min_last, -4);
    EXPECT_EQ(g_doff_max_last, 16);
    EXPECT_EQ(g_doff_cnt_last, 3);
    gpu_vblank_tick();
    EXPECT_EQ(g_doff_cnt_last, 3);
    EXPECT_EQ(g_doff_min_this, 2147483647);
    EXPECT_EQ(g_doff_max_this, -2147483647);
}

}  // namespace
