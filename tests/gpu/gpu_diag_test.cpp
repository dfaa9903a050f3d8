// GPU diagnostics: transfer histories, the shaded-quad capture, the census dump and the getters.
// The histories are process-wide and never reset, so each test works from the count it finds.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "board/board.h"
#include "core/cpu_state.h"
#include "diagnostics/debug_hooks.h"
#include "gpu_test.h"
#include "renderer_gl/ws_gpu_hooks.h"
#include "shadow_reads.h"
#include "test_util.h"

namespace {

class GpuDiag : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        board_connect();
        memory_init(vxtest::fixture("testbios.rom").c_str());
    }
    void TearDown() override {
        debug_server_set_cpu(nullptr);
        GpuTest::TearDown();
    }
    static void ram_word(uint32_t off, uint32_t w) { std::memcpy(memory_get_ram_ptr() + off, &w, 4); }
    // A CPU-to-VRAM transfer of w x 1 pixels at (x, y) with the given data words.
    static void upload(int x, int y, int w, std::initializer_list<uint32_t> data) {
        gp0({0xA0000000, uint32_t(y) << 16 | uint32_t(x), 0x00010000u | uint32_t(w)});
        gp0(data);
    }
};

TEST_F(GpuDiag, CpuToVramHistoryRecordsTransfersAndWhoSentThem) {
    const int base = gpu_get_a0_count();
    ASSERT_LE(base, 100);
    CPUState cpu{};
    cpu.gpr[PSX_REG_SP] = 0x801FFFF0;  // four words below the end of RAM
    cpu.gpr[PSX_REG_RA] = 0x80015550;
    cpu.gpr[17] = 0x11;
    cpu.gpr[18] = 0x12;
    cpu.gpr[PSX_REG_A0] = 0x40;
    cpu.gpr[PSX_REG_A1] = 0x50;
    for (uint32_t k = 0; k < 4; ++k) ram_word(0x1FFFF0 + 4 * k, 0xA0 + k);
    debug_server_set_cpu(&cpu);
    g_debug_current_func_addr = 0x80012345;
    host_frame_count_set(77);
    upload(16, 32, 3, {0x11112222, 0x33334444});  // the high half of the last word is dropped

    ASSERT_EQ(gpu_get_a0_count(), base + 1);
    int x, y, w, h, d0, d1, count;
    ASSERT_EQ(gpu_get_a0_history(base, &x, &y, &w, &h, &d0, &d1, &count), 1);
    EXPECT_EQ(std::vector<int>({x, y, w, h, count}), std::vector<int>({16, 32, 3, 1, 2}));
    EXPECT_EQ(uint32_t(d0), 0x11112222u);
    EXPECT_EQ(uint32_t(d1), 0x33334444u);
    int func, sp, ra, s1, s2, a0, a1, frame;
    uint32_t stack[10];
    std::memset(stack, 0xEE, sizeof stack);
    ASSERT_EQ(gpu_get_a0_extra(base, &func, &sp, &ra, &s1, stack), 1);
    EXPECT_EQ(uint32_t(func), 0x80012345u);
    EXPECT_EQ(uint32_t(sp), 0x801FFFF0u);
    EXPECT_EQ(uint32_t(ra), 0x80015550u);
    EXPECT_EQ(s1, 0x11);
    // The stack words stop at the end of RAM.
    EXPECT_EQ(std::vector<uint32_t>(stack, stack + 10),
              (std::vector<uint32_t>{0xA0, 0xA1, 0xA2, 0xA3, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(gpu_get_a0_src(base, &s2, &a0, &a1, &frame), 1);
    EXPECT_EQ(std::vector<int>({s2, a0, a1, frame}), std::vector<int>({0x12, 0x40, 0x50, 77}));

    // Out of range: nothing written.
    x = -7;
    EXPECT_EQ(gpu_get_a0_history(base + 1, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(gpu_get_a0_history(-1, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(gpu_get_a0_extra(base + 1, &x, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(gpu_get_a0_src(base + 1, &x, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(x, -7);

    // Without a CPU context the registers and stack are 0.
    debug_server_set_cpu(nullptr);
    upload(0, 0, 2, {0x00010002});
    ASSERT_EQ(gpu_get_a0_extra(base + 1, &func, &sp, &ra, &s1, stack), 1);
    EXPECT_EQ(std::vector<int>({sp, ra, s1}), std::vector<int>({0, 0, 0}));
    EXPECT_EQ(stack[0], 0u);

    // Fill the history; the last entry takes at least four words.
    while (gpu_get_a0_count() < 127) upload(0, 0, 1, {0xBEEF});
    upload(0, 0, 8, {0x1, 0x2, 0x3, 0x4});
    ASSERT_EQ(gpu_get_a0_count(), 128);
    // Later transfers are not recorded, but their words count in entry 127.
    upload(0, 0, 4, {0x5, 0x6});
    EXPECT_EQ(gpu_get_a0_count(), 128);
    ASSERT_EQ(gpu_get_a0_history(127, &x, &y, &w, &h, &d0, &d1, &count), 1);
    EXPECT_EQ(std::vector<int>({w, d0, d1, count}), std::vector<int>({8, 1, 2, 6}));
}

TEST_F(GpuDiag, VramToCpuHistoryRecordsTheWordsRead) {
    const int base = gpu_get_c0_count();
    ASSERT_LE(base, 20);
    uint16_t* v = gpu_get_vram();
    v[6 * 1024 + 5] = 0x1234;
    v[6 * 1024 + 6] = 0x5678;
    v[6 * 1024 + 7] = 0x9ABC;
    CPUState cpu{};
    cpu.gpr[PSX_REG_SP] = 0x801F0000;
    cpu.gpr[17] = 0x77;
    debug_server_set_cpu(&cpu);
    g_debug_current_func_addr = 0x80020000;
    gp0({0xC0000000, 0x00060005, 0x00010003});
    EXPECT_EQ(gpu_read_gpuread(), 0x56781234u);
    EXPECT_EQ(gpu_read_gpuread(), 0x00009ABCu);
    gpu_read_gpuread();  // the latch once the transfer ended: not counted

    ASSERT_EQ(gpu_get_c0_count(), base + 1);
    int x, y, w, h, func, sp, s1, d0, d1, count;
    ASSERT_EQ(gpu_get_c0_history(base, &x, &y, &w, &h, &func, &sp, &s1, &d0, &d1, &count), 1);
    EXPECT_EQ(std::vector<int>({x, y, w, h, s1, count}), std::vector<int>({5, 6, 3, 1, 0x77, 2}));
    EXPECT_EQ(uint32_t(func), 0x80020000u);
    EXPECT_EQ(uint32_t(sp), 0x801F0000u);
    EXPECT_EQ(uint32_t(d0), 0x56781234u);
    EXPECT_EQ(uint32_t(d1), 0x00009ABCu);
    x = -7;
    EXPECT_EQ(gpu_get_c0_history(base + 1, &x, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
              0);
    EXPECT_EQ(x, -7);

    // Past 32 transfers nothing more is recorded, not even into the last entry.
    while (gpu_get_c0_count() < 32) {
        gp0({0xC0000000, 0, 0x00010001});
        gpu_read_gpuread();
    }
    gp0({0xC0000000, 0, 0x00010004});
    gpu_read_gpuread();
    gpu_read_gpuread();
    EXPECT_EQ(gpu_get_c0_count(), 32);
    ASSERT_EQ(gpu_get_c0_history(31, &x, &y, &w, &h, &func, &sp, &s1, &d0, &d1, &count), 1);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(count, 1);
}

TEST_F(GpuDiag, ShadedQuadCaptureKeepsDrawnQuadsWhileArmed) {
    gp0({0xE3000000, 0xE403BD3F, 0xE5002008});  // area (0, 0)-(319, 239), offset (8, 4)
    const std::initializer_list<uint32_t> quad = {0x38FF0000, 0x00000000, 0x0000FF00, 0x00000010,
                                                  0x010000FF, 0x00100000, 0x00123456, 0x00100010};
    const std::initializer_list<uint32_t> culled = {0x38FF0000, 0x01000200, 0x0000FF00, 0x01000210,
                                                    0x000000FF, 0x01100200, 0x00123456, 0x01100210};
    const GpuShadedQuadCapture* cap = nullptr;
    gp0(quad);  // not armed
    gpu_arm_shaded_quad_capture();
    EXPECT_EQ(gpu_get_shaded_quad_capture(&cap), 0);

    gpu_arm_shaded_quad_capture();
    gp0(culled);
    for (int i = 0; i < 40; ++i) gp0(quad);
    ASSERT_EQ(gpu_get_shaded_quad_capture(&cap), 32);
    EXPECT_EQ(std::vector<int>(cap[0].x, cap[0].x + 4), std::vector<int>({8, 24, 8, 24}));
    EXPECT_EQ(std::vector<int>(cap[0].y, cap[0].y + 4), std::vector<int>({4, 4, 20, 20}));
    EXPECT_EQ(std::vector<int>(cap[0].colour24, cap[0].colour24 + 4),
              std::vector<int>({0xFF0000, 0x00FF00, 0x0000FF, 0x123456}));
    // Reading disarmed it; arming again empties it.
    gp0(quad);
    EXPECT_EQ(gpu_get_shaded_quad_capture(&cap), 32);
    gpu_arm_shaded_quad_capture();
    gp0(quad);
    EXPECT_EQ(gpu_get_shaded_quad_capture(nullptr), 1);
}

TEST_F(GpuDiag, Getters) {
    gp1(0x06C60260);
    gp1(0x07040010);
    gp1(0x08000042);  // hres1 2, hres2 1
    int x1, x2, y1, y2, hr1, hr2;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hr1, &hr2);
    EXPECT_EQ(std::vector<int>({x1, x2, y1, y2, hr1, hr2}), std::vector<int>({0x260, 0xC60, 0x10, 0x100, 2, 1}));
    gpu_get_crtc_debug(nullptr, &x2, nullptr, nullptr, nullptr, nullptr);

    gpu_get_vram()[6 * 1024 + 5] = 0x4321;
    rec::log_vram = true;
    rec::log.clear();
    EXPECT_EQ(gpu_vram_peek(1024, 0), 0);
    EXPECT_EQ(gpu_vram_peek(0, 512), 0);
    EXPECT_TRUE(rec::log.empty());  // outside VRAM the backend is not asked
    EXPECT_EQ(gpu_vram_peek(5, 6), 0x4321);
    EXPECT_EQ(rec::log, std::vector<std::string>{"vram_read(5,6)"});
    rec::log_vram = false;

    EXPECT_EQ(gpu_get_vram_ptr(), gpu_get_vram());
    EXPECT_EQ(gpu_get_vram_bytes(), 0x100000u);
}

std::vector<std::string> file_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

TEST_F(GpuDiag, CensusSwitchAndDump) {
    const std::string path = std::string(VX_TEST_WORK_DIR) + "/census_dump.csv";
    const std::string header = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged";
    uint8_t* scratch = memory_get_scratchpad_ptr();
    const uint16_t cam_x = 0xFFF6, cam_y = 33;  // -10, 33
    std::memcpy(scratch + 0x176, &cam_x, 2);
    std::memcpy(scratch + 0x186, &cam_y, 2);
    gp0({0xE3000005, 0xE403BD3F});
    const std::initializer_list<uint32_t> tri = {0x20FF0000, 0x0007FFFB, 0x00000040, 0x00200010};

    EXPECT_EQ(gpu_ws_census_set(0), 0);
    const uint64_t seq = gpu_ws_census_seq();
    gp0(tri);
    EXPECT_EQ(gpu_ws_census_seq(), seq);
    EXPECT_EQ(gpu_ws_census_set(5), 1);
    host_frame_count_set(500);
    gpu_set_gp0_source(0x80030000);
    gp0(tri);
    gp0({0x02000000, 0, 0x00010001});  // a fill is not a draw command
    gp0({0x68FFFFFF, 0x00020003});     // dot
    host_frame_count_set(501);
    gp0(tri);
    EXPECT_EQ(gpu_ws_census_seq(), seq + 3);

    ASSERT_EQ(gpu_ws_census_dump(500, 500, path.c_str()), 2u);
    EXPECT_EQ(file_lines(path), (std::vector<std::string>{header, "500,0x80030000,-10,33,-5,7,-5,64,5,0x20,0",
                                                           "500,0x80030000,-10,33,3,2,3,3,5,0x68,0"}));
    EXPECT_EQ(gpu_ws_census_dump(501, 500, path.c_str()), 0u);
    EXPECT_EQ(file_lines(path), std::vector<std::string>{header});
    EXPECT_EQ(gpu_ws_census_dump(0, 1000, (std::string(VX_TEST_WORK_DIR) + "/no/such/dir/c.csv").c_str()),
              0xFFFFFFFFu);
}

// While the load/store shadow records or replays, the census's two camera reads are part of the
// guest's stream of reads: recorded with the values read, or given the replayed values. Outside
// those modes they read the scratchpad and the shadow sees nothing.
TEST_F(GpuDiag, CensusCameraReadsJoinARecordedOrReplayedStream) {
    const std::string path = std::string(VX_TEST_WORK_DIR) + "/census_shadow.csv";
    uint8_t* scratch = memory_get_scratchpad_ptr();
    const uint16_t cam_x = 0xFFF6, cam_y = 33;  // -10, 33
    std::memcpy(scratch + 0x176, &cam_x, 2);
    std::memcpy(scratch + 0x186, &cam_y, 2);
    static std::vector<std::vector<uint32_t>> shadow;  // {addr, width, value} per shadow read
    const vxtest::ShadowReads shadow_reads([](uint32_t addr, uint32_t width, uint32_t value) -> uint32_t {
        shadow.push_back({addr, width, value});
        return 0x7FFF - uint32_t(shadow.size());  // the replayed values: 0x7FFE, then 0x7FFD
    });
    struct Case {
        int mode;
        const char* cam;  // cam_x,cam_y in the census
        std::vector<std::vector<uint32_t>> shadow;
    };
    const Case cases[] = {
        {LS_MODE_OFF, "-10,33", {}},
        {LS_MODE_RECORD, "-10,33", {{0x1F800176, 2, 0xFFF6}, {0x1F800186, 2, 33}}},
        {LS_MODE_REPLAY, "32766,32765", {{0x1F800176, 2, 0}, {0x1F800186, 2, 0}}},
    };
    ASSERT_EQ(gpu_ws_census_set(1), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        shadow.clear();
        host_frame_count_set(700 + uint32_t(c.mode));
        g_ls_mode = c.mode;
        gp0({0x68FFFFFF, 0x00020003});  // dot
        g_ls_mode = LS_MODE_OFF;
        EXPECT_EQ(shadow, c.shadow);
        ASSERT_EQ(gpu_ws_census_dump(700 + uint32_t(c.mode), 700 + uint32_t(c.mode), path.c_str()), 1u);
        const std::vector<std::string> lines = file_lines(path);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[1].find(std::string(",") + c.cam + ",3,2,"), std::string::npos) << lines[1];
    }
}

// The census and the widescreen layer's overhang note both take a polygon's horizontal extent from
// every vertex word, past the colour and texture words each layout interleaves.
TEST_F(GpuDiag, CensusAndOverhangSpanEveryPolygonLayout) {
    const std::string path = std::string(VX_TEST_WORK_DIR) + "/census_span.csv";
    auto v = [](int x) { return uint32_t(x) & 0x7FF; };  // vertex at (x, 0)
    const uint32_t D = 0x00808080;  // colour or texture word; read as a vertex it would be x = 128
    struct Case {
        std::initializer_list<uint32_t> words;
        const char* fields;  // xmin,xmax,base_x,opcode
    };
    const Case cases[] = {
        {{0x28808080, v(100), v(110), v(120), v(-100)}, "-100,120,0,0x28"},
        {{0x24808080, v(100), D, v(110), D, v(-100), D}, "-100,110,0,0x24"},
        {{0x30808080, v(100), D, v(110), D, v(400)}, "100,400,0,0x30"},
        {{0x3C808080, v(100), D, D, v(110), D, D, v(120), D, D, v(-100), D}, "-100,120,0,0x3C"},
    };
    EXPECT_EQ(gpu_ws_census_set(1), 1);
    host_frame_count_set(600);
    for (const Case& c : cases) gp0(c.words);

    ASSERT_EQ(gpu_ws_census_dump(600, 600, path.c_str()), std::size(cases));
    const std::vector<std::string> lines = file_lines(path);
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Fields 7 onwards: xmin, xmax, base_x, opcode, tagged.
        size_t at = 0;
        for (int comma = 0; comma < 6; ++comma) at = lines[i + 1].find(',', at) + 1;
        EXPECT_EQ(lines[i + 1].substr(at), std::string(cases[i].fields) + ",0") << i;
    }
    // Every one reaches well past the 256-pixel display: the fourth marks the frame.
    EXPECT_EQ(ws_ovh_frame, 600);
    EXPECT_EQ(ws_ovh_count, 4);
    EXPECT_EQ(ws_last_ovh_stamp, 600);
}

}  // namespace
