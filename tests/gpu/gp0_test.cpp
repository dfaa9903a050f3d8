// GP0 intake and execution against the recording backend.
#include <cstring>

#include "board/board.h"
#include "core/cpu_state.h"
#include "diagnostics/debug_hooks.h"
#include "gp0_scene.h"
#include "gpu/gpu_sw_internal.h"
#include "gpu_test.h"
#include "gte/gte_ext.h"
#include "gte/pgxp.h"
#include "renderer_gl/widescreen.h"
#include "renderer_gl/ws_gpu_hooks.h"
#include "renderer_gl/ws_interp_hooks.h"
#include "test_util.h"

namespace {

using Log = std::vector<std::string>;

TEST(Gp0WordCount, EveryOpcode) {
    struct Range {
        int lo, hi, words;
    };
    const Range ranges[] = {
        {0x00, 0x01, 1}, {0x02, 0x02, 3}, {0x03, 0x1F, 1},  {0x20, 0x23, 4},  {0x24, 0x27, 7},
        {0x28, 0x2B, 5}, {0x2C, 0x2F, 9}, {0x30, 0x33, 6},  {0x34, 0x37, 9},  {0x38, 0x3B, 8},
        {0x3C, 0x3F, 12}, {0x40, 0x47, 3}, {0x48, 0x4F, -1}, {0x50, 0x57, 4},  {0x58, 0x5F, -1},
        {0x60, 0x63, 3}, {0x64, 0x67, 4}, {0x68, 0x6B, 2},  {0x6C, 0x6F, 3},  {0x70, 0x73, 2},
        {0x74, 0x77, 3}, {0x78, 0x7B, 2}, {0x7C, 0x7F, 3},  {0x80, 0x9F, 4},  {0xA0, 0xBF, 3},
        {0xC0, 0xDF, 3}, {0xE0, 0xEF, 1}, {0xF0, 0xFE, 0},  {0xFF, 0xFF, 1},
    };
    int covered = 0;
    for (const Range& r : ranges)
        for (int op = r.lo; op <= r.hi; ++op, ++covered)
            EXPECT_EQ(gp0_command_word_count(uint8_t(op)), r.words) << std::hex << op;
    EXPECT_EQ(covered, 256);
}

using Gp0 = GpuTest;

// A command executes exactly when its last parameter arrives, and then the next word starts a
// new command.
TEST_F(Gp0, CollectsParametersThenExecutes) {
    const uint64_t words = gpu_get_gp0_count();
    const uint32_t fills = gpu_get_opcode_count(0x02);
    gp0({0x02FF0000, 0x00100020});
    EXPECT_TRUE(draws().empty());
    gp0({0x00080010});
    EXPECT_EQ(draws(), Log{"fill(32,16,16,8,0x7C00)"});
    gp0({0x02000000, 0, 0x00010001});
    EXPECT_EQ(draws().back(), "fill(0,0,16,1,0x0000)");
    EXPECT_EQ(gpu_get_opcode_count(0x02), fills + 2);
    EXPECT_EQ(gpu_get_gp0_count(), words + 6);
}

TEST_F(Gp0, StreamAppliesOffsetAndTextureState) {
    gp1(0x08000001);  // 320 wide
    gp0({
        0xE100020A,  // texture page 10, dithering
        0xE3000000,  // drawing area (0, 0)...
        0xE403BD3F,  // ...to (319, 239)
        0xE5004010,  // offset (16, 8)
        0xE6000001,  // set mask bit
        0xE2012345,  // texture window
        0x20FF0000, 0x0014000A, 0x0014001E, 0x00280014,                          // mono triangle
        0x24808080, 0x00000000, 0x78020000, 0x00000040, 0x00950040, 0x00400000, 0x00004000,  // textured
    });
    const Log want = {
        "draw_area(0,0,0,0)", "wide_disable_target",
        "draw_area(0,0,319,239)", "wide_disable_target",
        "offset(16,8)",
        "mask(1,0)",
        "texwin(0x12345)",
        "semi(0,0)", "persp(0,0,0,0)", "precise(0,0,0,0,0,0,0)", "flat_tri(26,28,46,28,36,48,0x7C00)",
        "mod(128,128,128,0)", "semi(0,0)", "persp(0,0,0,0)", "precise(0,0,0,0,0,0,0)", "persp(0,0,0,0)",
        "tex_tri(16,8,0,0,80,8,64,0,16,72,0,64,32,480,0x095)",
    };
    EXPECT_EQ(rec::log, want);
    // The polygon's page attribute replaced the page set by 0xE1; dithering stays.
    const uint32_t stat = gpu_read_gpustat();
    EXPECT_EQ(stat & 0x1FF, 0x095u);
    EXPECT_EQ((stat >> 9) & 1, 1u);
    EXPECT_EQ((stat >> 11) & 1, 1u);  // set-mask bit
    int area[6];
    gpu_get_draw_area(area);
    EXPECT_EQ(area[2], 319);
    EXPECT_EQ(area[4], 16);
}

TEST_F(Gp0, EnvironmentDecoding) {
    gp0({0xE53FF800});  // x 0, y -1
    int a[6];
    gpu_get_draw_area(a);
    EXPECT_EQ(a[4], 0);
    EXPECT_EQ(a[5], -1);
    gp0({0xE50007FF});  // x -1
    gpu_get_draw_area(a);
    EXPECT_EQ(a[4], -1);
    gp1(0x10000005);
    EXPECT_EQ(gpu_read_gpuread(), 0x7FFu);
}

struct CullCase {
    const char* name;
    std::vector<uint32_t> words;
    Log want;
};

class Gp0Cases : public GpuTest, public ::testing::WithParamInterface<CullCase> {};

TEST_P(Gp0Cases, Draws) {
    gp1(0x08000001);          // 320 x 240 display
    gp0({0xE3000000, 0xE403BD3F});  // drawing area 0,0 - 319,239
    rec::log.clear();
    for (uint32_t w : GetParam().words) gpu_write_gp0(w);
    EXPECT_EQ(draws(), GetParam().want);
}

constexpr uint32_t P(int x, int y) { return uint32_t(y & 0x7FF) << 16 | uint32_t(x & 0x7FF); }

INSTANTIATE_TEST_SUITE_P(
    Primitives, Gp0Cases,
    ::testing::Values(
        CullCase{"TriangleExtent1023", {0x20000000, P(0, 0), P(1023, 0), P(0, 10)}, {"flat_tri(0,0,1023,0,0,10,0x0000)"}},
        CullCase{"TriangleExtent1024", {0x20000000, P(-1, 0), P(1023, 0), P(0, 10)}, {}},
        CullCase{"TriangleHeight512", {0x20000000, P(0, 0), P(5, 511), P(0, -1)}, {}},
        CullCase{"TriangleOutsideArea", {0x20000000, P(320, 0), P(330, 0), P(330, 10)}, {}},
        CullCase{"FillWidthRoundsUp", {0x02000000, 0x0000001F, 0x000103F5}, {"fill(16,0,1024,1,0x0000)"}},
        CullCase{"CopyZeroSize", {0x80000000, P(1, 2), P(3, 4), 0}, {"copy(1,2,3,4,1024,512)"}},
        CullCase{"LineAndShadedLine",
                 {0x400000FF, P(0, 0), P(10, 5), 0x5000001F, P(1, 1), 0x0000FF00, P(2, 2)},
                 {"line(0,0,10,5,0x001F)", "shaded_line(1,1,0x0003,2,2,0x03E0)"}},
        CullCase{"LineTooLong", {0x40000000, P(-1, 0), P(1023, 0)}, {}},
        CullCase{"MonoQuadTriangleAOversized",
                 {0x28000000, P(-600, 0), P(400, 0), P(500, 10), P(600, 10)},
                 {"flat_tri(500,10,400,0,600,10,0x0000)"}},
        CullCase{"OpaqueAxisAlignedQuadIsTwoTriangles",
                 {0x28000000, P(0, 0), P(8, 0), P(0, 8), P(8, 8)},
                 {"flat_tri(0,0,8,0,0,8,0x0000)", "flat_tri(0,8,8,0,8,8,0x0000)"}},
        CullCase{"SemiTransparentAxisAlignedQuadIsOneRect",
                 {0x2A000000, P(0, 0), P(8, 0), P(0, 8), P(8, 8)},
                 {"flat_rect(0,0,8,8,0x0000)"}},
        CullCase{"FullScreenMonoQuad",
                 {0x28000000, P(-8, 0), P(330, 0), P(-8, 240), P(330, 240)},
                 {"flat_rect(-8,0,338,240,0x0000)"}},
        CullCase{"TexturedQuadAsSprite",
                 {0x2C808080, P(10, 10), 0x00000000, P(42, 10), 0x00000020, P(10, 42), 0x00002000, P(42, 42), 0x00002020},
                 {"tex_rect(10,10,32,32,0,0,0,0,0x000)"}},
        CullCase{"TexturedQuadStretched",
                 {0x2C808080, P(10, 10), 0x00000000, P(42, 10), 0x00000040, P(10, 42), 0x00002000, P(42, 42), 0x00002040},
                 {"tex_rect_scaled(10,10,32,32,0,0,64,32,0,0,0x000)"}},
        CullCase{"TexturedQuadMirrored",
                 {0x2C808080, P(10, 10), 0x00000020, P(42, 10), 0x00000000, P(10, 42), 0x00002020, P(42, 42), 0x00002000},
                 {"tex_rect_scaled(10,10,32,32,32,0,0,32,0,0,0x000)"}},
        CullCase{"RectHeightClamped", {0x60000000, P(0, 0), 0x02000010}, {"flat_rect(0,0,16,511,0x0000)"}},
        CullCase{"RectWidthClamped", {0x60000000, P(0, 0), 0x00100400}, {"flat_rect(0,0,1023,16,0x0000)"}},
        CullCase{"Mono16OutsideStillDrawn", {0x78000000, P(400, 300)}, {"flat_rect(400,300,16,16,0x0000)"}},
        CullCase{"Mono8OutsideDropped", {0x70000000, P(400, 300)}, {}},
        CullCase{"TexturedDotNeverCulled", {0x6C808080, P(900, 500), 0x00000102}, {"tex_rect(900,500,1,1,2,1,0,0,0x000)"}},
        CullCase{"DotOutsideDropped", {0x68000000, P(320, 0)}, {}},
        CullCase{"Textured16", {0x7D808080, P(4, 4), 0x00000810}, {"tex_rect(4,4,16,16,16,8,0,0,0x000)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Gp0, DroppedTexturedTriangleStillSetsPage) {
    gp0({0x24000000, P(-1, 0), 0, P(1023, 0), 0x01FF0000, P(0, 0), 0});
    EXPECT_TRUE(draws().empty());
    EXPECT_EQ(gpu_read_gpustat() & 0x1FF, 0x1FFu);
}

TEST_F(Gp0, ShadedTexturedTriangleCarriesColoursAndRaw) {
    gp0({0xE3000000, 0xE4080000 | 0x3FF});
    rec::log.clear();
    gp0({0x35112233, P(0, 0), 0x00410000, 0x00445566, P(10, 0), 0x01230A00, 0x00778899, P(0, 10), 0x0000000A});
    EXPECT_EQ(draws(), Log{"shaded_tex_tri(0,0,0,0,0x112233,10,0,0,10,0x445566,0,10,10,0,0x778899,16,1,0x123,1)"});
}

TEST_F(Gp0, MonoPolyLine) {
    gp0({0xE3000000, 0xE47FFFFF, 0xE5000802});  // offset (2, 1)
    rec::log.clear();
    gp0({0x480000FF, P(0, 0), P(10, 0), P(10, 10), 0x55555555, P(7, 7)});
    EXPECT_EQ(draws(), Log({"line(2,1,12,1,0x001F)", "line(12,1,12,11,0x001F)"}));
    // A terminator as the first vertex ends the line without drawing.
    rec::log.clear();
    gp0({0x48000000, 0x55555555, 0x02000000, 0, 0x00010010});
    EXPECT_EQ(draws(), Log{"fill(0,0,16,1,0x0000)"});
}

TEST_F(Gp0, ShadedPolyLineAndOversizedSegment) {
    gp0({0xE3000000, 0xE47FFFFF});
    rec::log.clear();
    gp0({0x5800001F, P(0, 0), 0x0000FF00, P(1000, 0), 0x00FF0000, P(-24, 0), 0x000000FF, P(-24, 5),
         0x50005000});
    EXPECT_EQ(draws(), Log({"shaded_line(0,0,0x0003,1000,0,0x03E0)", "shaded_line(-24,0,0x7C00,-24,5,0x001F)"}));
    // The terminator arrived in place of a colour: the next word is a command.
    rec::log.clear();
    gp0({0x5A000000, P(0, 0), 0x55555555, 0x02000000, 0, 0x00010010});
    EXPECT_EQ(draws(), Log{"fill(0,0,16,1,0x0000)"});
    EXPECT_EQ(rec::log.front(), "semi(1,0)");
}

uint16_t vram_at(int x, int y) { return gpu_get_vram()[y * 1024 + x]; }

TEST_F(Gp0, CpuToVramOddSizeAndWrap) {
    gp0({0xA0000000, P(1020, 3), P(3, 1), 0x22221111});
    EXPECT_TRUE(draws().empty());
    gp0({0xBEEF3333});  // the high half is past the rectangle
    EXPECT_EQ(draws(), Log{"transfer_in(1020,3,3,1,0x1111)"});
    EXPECT_EQ(vram_at(1020, 3), 0x1111);
    EXPECT_EQ(vram_at(1022, 3), 0x3333);
    EXPECT_EQ(vram_at(1023, 3), 0);
    gp0({0x02000000, 0, 0x00010010});  // back to commands
    EXPECT_EQ(draws().back(), "fill(0,0,16,1,0x0000)");

    rec::log.clear();
    gp0({0xA0000000, P(1020, 0), P(8, 1), 0x00020001, 0x00040003, 0x00060005, 0x00080007});
    for (int i = 0; i < 4; ++i) EXPECT_EQ(vram_at(1020 + i, 0), i + 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(vram_at(i, 0), i + 5);
    EXPECT_EQ(draws(), Log{"transfer_in(1020,0,8,1,0x0001)"});
}

TEST_F(Gp0, CpuToVramMaskBits) {
    gpu_get_vram()[5 * 1024 + 1] = 0x8123;
    gp0({0xE6000003, 0xA0000000, P(0, 5), P(2, 1), 0x00220011});
    EXPECT_EQ(vram_at(0, 5), 0x8011);  // forced mask bit
    EXPECT_EQ(vram_at(1, 5), 0x8123);  // protected destination
}

TEST_F(Gp0, VramToCpuOddSizes) {
    uint16_t* v = gpu_get_vram();
    v[7 * 1024 + 4] = 0xAAAA;
    v[7 * 1024 + 5] = 0xBBBB;
    v[7 * 1024 + 6] = 0xCCCC;
    gp0({0xC0000000, P(4, 7), P(1, 1)});
    EXPECT_EQ((gpu_read_gpustat() >> 27) & 1, 1u);
    EXPECT_EQ(gpu_read_gpuread(), 0x0000AAAAu);
    EXPECT_EQ((gpu_read_gpustat() >> 27) & 1, 0u);
    EXPECT_EQ(gpu_read_gpuread(), 0x0000AAAAu) << "the latch keeps the last word";
    gp0({0xC0000000, P(4, 7), P(3, 1)});
    EXPECT_EQ(gpu_read_gpuread(), 0xBBBBAAAAu);
    EXPECT_EQ(gpu_read_gpuread(), 0x0000CCCCu);
    EXPECT_EQ((gpu_read_gpustat() >> 27) & 1, 0u);
}

using Gp0Death = GpuTest;

TEST_F(Gp0Death, UndefinedCommandsHalt) {
    EXPECT_EXIT(gpu_write_gp0(0xF3000000), ::testing::ExitedWithCode(1),
                "GPU GP0 unknown command 0xF3 \\(word 0xF3000000\\)");
    EXPECT_EXIT(gpu_write_gp0(0x1F000000), ::testing::ExitedWithCode(1),
                "GPU GP0 unimplemented command 0x1F \\(word 0x1F000000\\)");
    EXPECT_EXIT(gpu_write_gp1(0x09000000), ::testing::ExitedWithCode(1),
                "GPU GP1 unknown command 0x09 \\(word 0x09000000\\)");
    EXPECT_EXIT(gpu_write_gp1(0xE0000000), ::testing::ExitedWithCode(1),
                "GPU GP1 unknown command 0x20 \\(word 0xE0000000\\)");
}

TEST_F(Gp0, RingRecordsAndWraps) {
    const uint64_t base = gpu_gp0_ring_total();
    host_frame_count_set(5);
    gpu_set_gp0_source(0x80001000);
    gp0({0x02000000, 0, 0x00010010});
    EXPECT_EQ(gpu_gp0_ring_total(), base + 1);
    Gp0RingEntry e[2];
    ASSERT_EQ(gpu_gp0_ring_dump_frame(5, e, 2), 1);
    EXPECT_EQ(e[0].opcode, 0x02);
    EXPECT_EQ(e[0].nwords, 3);
    EXPECT_EQ(e[0].src_addr, 0x80001000u);
    EXPECT_EQ(e[0].words[2], 0x00010010u);
    EXPECT_EQ(e[0].words[3], 0u);
    EXPECT_EQ(e[0].ot_rank, 0xFFFF);

    // Fill the ring past its capacity: the frame-5 entry is overwritten.
    host_frame_count_set(6);
    for (uint32_t i = 0; i < GP0_RING_CAPACITY; ++i) gpu_write_gp0(0);
    uint32_t first = 1, last = 1;
    gpu_gp0_ring_frame_span(&first, &last);
    EXPECT_EQ(first, 6u);
    EXPECT_EQ(last, 6u);
    EXPECT_EQ(gpu_gp0_ring_dump_frame(5, e, 2), 0);
    EXPECT_EQ(gpu_gp0_ring_dump_frame(6, e, 2), 2);
}

// A record written over an older, longer one in the same slot keeps none of the older words.
TEST_F(Gp0, RingRecordOverALongerOneKeepsNoneOfItsWords) {
    host_frame_count_set(31);
    gp0({0x28000000, 0x00010001, 0x00010003, 0x00030001, 0x00030003});  // five words
    host_frame_count_set(32);
    for (uint32_t i = 1; i < GP0_RING_CAPACITY; ++i) gpu_write_gp0(0);
    host_frame_count_set(33);
    gpu_write_gp0(0);  // one word, in the five-word record's slot
    Gp0RingEntry e;
    ASSERT_EQ(gpu_gp0_ring_dump_frame(33, &e, 1), 1);
    EXPECT_EQ(e.nwords, 1);
    for (uint32_t i = 0; i < GP0_RING_MAX_WORDS; ++i) EXPECT_EQ(e.words[i], 0u) << "word " << i;
    EXPECT_EQ(gpu_gp0_ring_dump_frame(31, &e, 1), 0);
}

TEST_F(Gp0, RingLinkedListOrdinals) {
    host_frame_count_set(11);
    gpu_ws_begin_linked_list();
    gpu_set_gp0_linked_list_node(0x100, 0);  // first empty node: ordinal 0
    gp0({0x00000000});
    gpu_set_gp0_linked_list_node(0x104, 3);  // a packet keeps the ordinal
    gp0({0x00000000});
    gpu_set_gp0_linked_list_node(0x108, 0);
    gp0({0x00000000});
    gpu_ws_end_linked_list();
    gp0({0x00000000});
    Gp0RingEntry e[4];
    ASSERT_EQ(gpu_gp0_ring_dump_frame(11, e, 4), 4);
    EXPECT_EQ(e[0].ot_rank, 0);
    EXPECT_EQ(e[1].ot_rank, 0);
    EXPECT_EQ(e[2].ot_rank, 1);
    EXPECT_EQ(e[3].ot_rank, 0xFFFF);
}

// A VRAM copy looks for its callers on the guest stack; a stack near the top of RAM must not be
// scanned past the end of guest RAM.
TEST_F(Gp0, CopyCallerScanStopsAtEndOfRam) {
    board_connect();
    memory_init(vxtest::fixture("testbios.rom").c_str());
    CPUState cpu{};
    uint8_t* ram = memory_get_ram_ptr();
    auto put = [&](uint32_t off, uint32_t w) { std::memcpy(ram + off, &w, 4); };
    put(0x10000, 0x0C000000);             // JAL at 0x80010000
    put(0x1FFFF8, 0x80010008);            // return address two words below the top of RAM
    put(0x1FFFFC, 0x80010004);            // aligned and in range, but no call before it
    cpu.gpr[29] = 0x801FFFF0;
    debug_server_set_cpu(&cpu);
    host_frame_count_set(9);
    gp0({0x80000000, 0, 0, 0x00010001});
    debug_server_set_cpu(nullptr);
    Gp0RingEntry e;
    ASSERT_EQ(gpu_gp0_ring_dump_frame(9, &e, 1), 1);
    EXPECT_EQ(e.sp, 0x801FFFF0u);
    EXPECT_EQ(g_gp0_last_copy_sp, 0x801FFFF0u);
    EXPECT_EQ(e.callers[0], 0x80010008u);
    EXPECT_EQ(e.callers[1], 0u);
}

// ---- The widescreen layer's changes, as the GPU core draws them ----
// Each command on a 320 x 240 display at VRAM x 0 with the drawing area over it, the layer set to
// a 16:9 display: squash (3/4, margin 53) or native wide (a 426-pixel wide target, margin 53), or
// not installed at all. Every frame here is widened (an entirely 2-D game outside movies).

enum WsSwitch : unsigned {
    WS_HUD_CORNERS = 1,  // every primitive is subject to the native-wide HUD shift
    WS_BACKDROP = 2,     // full-screen quads stretch over the wide target
    WS_HUD_SPRITES = 4,  // sprites squash towards the thirds of the display
    WS_TAGGED = 8,       // the command's packet carries a sprite tag anchored at x -16
};
enum WsSetup { WS_NOT_INSTALLED, WS_SQUASH, WS_NATIVE_WIDE };

struct WsCase {
    const char* name;
    WsSetup setup;
    unsigned switches;
    std::vector<uint32_t> words;
    Log want;
};

class Gp0Widescreen : public GpuTest, public ::testing::WithParamInterface<WsCase> {
protected:
    static constexpr uint32_t kAnchorWord = 0x80001000u, kPacket = 0x80050000u;

    void TearDown() override {
        gpu_ws_configure(4, 3, 0, 0, 0);
        gpu_ws_set_full_2d(0);
        gpu_ws_set_nw_hud_corners(0);
        gpu_ws_set_nw_backdrop(0);
        ws_register_machine_hooks();
        GpuTest::TearDown();
    }
};

TEST_P(Gp0Widescreen, Draws) {
    const WsCase& c = GetParam();
    gp1(0x08000001);                           // 320 wide...
    gp1(0x06000000u | (3168u << 12) | 608u);   // ...over 2560 dot clocks at divider 8
    gp1(0x07000000u | (256u << 10) | 16u);     // 240 lines
    gp1(0x05000000u);                          // display at VRAM x 0: a wide frame buffer
    gp1(0x03000000u);                          // display on
    host_frame_count_set(1000);
    gpu_ws_set_full_2d(1);
    const int mode = c.setup == WS_SQUASH ? 1 : 2;
    gpu_ws_configure(16, 9, (c.switches & WS_TAGGED) ? kAnchorWord : 0, (c.switches & WS_HUD_SPRITES) ? 1 : 0, mode);
    gpu_ws_set_nw_hud_corners((c.switches & WS_HUD_CORNERS) ? 1 : 0);
    gpu_ws_set_nw_backdrop((c.switches & WS_BACKDROP) ? 1 : 0);
    if (c.switches & WS_TAGGED) {
        CPUState ctx{};
        ctx.read_word = [](uint32_t) -> uint32_t { return 0xFFF0; };  // the anchor word: x -16
        ctx.gpr[4] = kPacket;
        psx_ws_sprite_tag(&ctx);
    }
    if (c.setup == WS_NOT_INSTALLED) psx_ws_install(nullptr);
    gp0({0xE3000000, 0xE403BD3F});  // drawing area 0,0 - 319,239
    rec::log.clear();
    // A tagged command comes from its packet: its first word follows the packet's header.
    if (c.switches & WS_TAGGED) gpu_set_gp0_source(kPacket + 4);
    for (uint32_t w : c.words) gpu_write_gp0(w);
    EXPECT_EQ(rec::only({"fill", "flat_", "gouraud", "tex_", "shaded_", "line", "wide_clear"}), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Primitives, Gp0Widescreen,
    ::testing::Values(
        // Squash: HUD sprites keep to the third their centre lies in; tagged primitives squash
        // towards their tag's anchor.
        WsCase{"SquashTexturedRectToTheLeftThird", WS_SQUASH, WS_HUD_SPRITES,
               {0x64808080, P(40, 10), 0x00000000, 0x00100028},
               {"tex_rect_scaled(30,10,30,16,0,0,40,16,0,0,0x000)"}},
        WsCase{"SquashSprite16ToTheRightThird", WS_SQUASH, WS_HUD_SPRITES,
               {0x7C808080, P(280, 10), 0x00000000},
               {"tex_rect_scaled(290,10,12,16,0,0,16,16,0,0,0x000)"}},
        WsCase{"SquashMonoDotMovesOnly", WS_SQUASH, WS_HUD_SPRITES, {0x68000000, P(40, 10)},
               {"flat_rect(30,10,1,1,0x0000)"}},
        WsCase{"SquashTaggedTexturedQuadTowardsItsAnchor", WS_SQUASH, WS_TAGGED,
               {0x2C808080, P(40, 10), 0x00000000, P(72, 10), 0x00000020, P(40, 42), 0x00002000, P(72, 42), 0x00002020},
               {"tex_rect_scaled(26,10,24,32,0,0,32,32,0,0,0x000)"}},
        WsCase{"SquashTaggedTexturedRectTowardsItsAnchor", WS_SQUASH, WS_TAGGED,
               {0x64808080, P(40, 10), 0x00000000, 0x00100028},
               {"tex_rect_scaled(26,10,30,16,0,0,40,16,0,0,0x000)"}},
        WsCase{"SquashLeavesAnUntaggedRect", WS_SQUASH, 0, {0x60000000, P(0, 0), 0x00F00140},
               {"flat_rect(0,0,320,240,0x0000)"}},
        // Native wide: HUD primitives move out to the wide edges, full-screen ones widen over
        // the margins, and the margins lie inside the drawing bounds.
        WsCase{"NativeWideHudTriangleMovesLeft", WS_NATIVE_WIDE, WS_HUD_CORNERS,
               {0x20000000, P(10, 10), P(26, 10), P(10, 26)},
               {"flat_tri(-43,10,-27,10,-43,26,0x0000)"}},
        WsCase{"NativeWideHudLineMovesRight", WS_NATIVE_WIDE, WS_HUD_CORNERS, {0x40000000, P(290, 10), P(306, 10)},
               {"line(343,10,359,10,0x0000)"}},
        WsCase{"NativeWideHudTexturedRectMovesRight", WS_NATIVE_WIDE, WS_HUD_CORNERS,
               {0x64808080, P(290, 10), 0x00000000, 0x00100010},
               {"tex_rect(343,10,16,16,0,0,0,0,0x000)"}},
        WsCase{"NativeWideMonoDotMovesButTexturedDotStays", WS_NATIVE_WIDE, WS_HUD_CORNERS,
               {0x68000000, P(10, 10), 0x6C808080, P(10, 10), 0x00000000},
               {"flat_rect(-43,10,1,1,0x0000)", "tex_rect(10,10,1,1,0,0,0,0,0x000)"}},
        WsCase{"NativeWideFullScreenMonoQuadIsOneWideRect", WS_NATIVE_WIDE, 0,
               {0x28000000, P(-8, 0), P(330, 0), P(-8, 240), P(330, 240)},
               {"flat_rect(-61,0,444,240,0x0000)"}},
        WsCase{"NativeWideBackdropQuadStretches", WS_NATIVE_WIDE, WS_BACKDROP,
               {0x38000000, P(0, 0), 0x00000000, P(320, 0), 0x00000000, P(0, 240), 0x00000000, P(320, 240)},
               {"gouraud_tri(-53,0,0x0000,373,0,0x0000,-53,240,0x0000)",
                "gouraud_tri(-53,240,0x0000,373,0,0x0000,373,240,0x0000)"}},
        WsCase{"NativeWideFullDisplayRectWidens", WS_NATIVE_WIDE, 0, {0x60000000, P(0, 0), 0x00F00140},
               {"flat_rect(-53,0,426,240,0x0000)"}},
        WsCase{"NativeWideFillAtAFrameBufferClearsTheWideRows", WS_NATIVE_WIDE, 0, {0x02000000, P(0, 0), 0x00F00140},
               {"wide_clear(0,0,240,0x0000)", "fill(0,0,320,240,0x0000)"}},
        WsCase{"NativeWideTriangleInTheMarginIsDrawn", WS_NATIVE_WIDE, 0,
               {0x20000000, P(-40, 10), P(-20, 10), P(-40, 30)},
               {"flat_tri(-40,10,-20,10,-40,30,0x0000)"}},
        // Without the layer every primitive is drawn as the guest wrote it.
        WsCase{"NotInstalledTriangleInTheMarginIsCulled", WS_NOT_INSTALLED, WS_HUD_CORNERS,
               {0x20000000, P(-40, 10), P(-20, 10), P(-40, 30)}, {}},
        WsCase{"NotInstalledHudTriangleStays", WS_NOT_INSTALLED, WS_HUD_CORNERS,
               {0x20000000, P(10, 10), P(26, 10), P(10, 26)},
               {"flat_tri(10,10,26,10,10,26,0x0000)"}},
        WsCase{"NotInstalledSpriteStays", WS_NOT_INSTALLED, WS_HUD_SPRITES, {0x7C808080, P(280, 10), 0x00000000},
               {"tex_rect(280,10,16,16,0,0,0,0,0x000)"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The software backend draws into the GPU core's own VRAM array.
TEST(Gp0Software, DrawsIntoCoreVram) {
    g_b = &SW_BACKEND;
    gpu_init();
    uint16_t* v = gpu_get_vram();
    gpu_write_gp0(0x02FF0000);  // blue fill at (16, 8), 16 x 2
    gpu_write_gp0(0x00080010);
    gpu_write_gp0(0x00020010);
    EXPECT_EQ(v[8 * 1024 + 16], 0x7C00);
    EXPECT_EQ(v[9 * 1024 + 31], 0x7C00);
    EXPECT_EQ(v[10 * 1024 + 16], 0);
    for (uint32_t w : {0xE3000000u, 0xE4000000u | 239u << 10 | 319, 0x600000FFu, 0x00640064u, 0x00040004u})
        gpu_write_gp0(w);  // red 4 x 4 rectangle at (100, 100)
    EXPECT_EQ(v[100 * 1024 + 100], 0x001F);
    EXPECT_EQ(v[103 * 1024 + 103], 0x001F);
    EXPECT_EQ(v[104 * 1024 + 104], 0);
    gpu_write_gp0(0xC0000000);  // read back through GPUREAD
    gpu_write_gp0(0x00640064);
    gpu_write_gp0(0x00010002);
    EXPECT_EQ(gpu_read_gpuread(), 0x001F001Fu);
}

// With geometry and texture correction on, a textured triangle read from a list whose vertex
// words still carry their projected shadows is drawn at its sub-pixel positions (moved by the
// drawing offset) in the scaled copy, and with its texture bent by the vertices' depths. The
// expected picture is the renderer's own for those positions and weights, given directly.
TEST(Gp0Software, GeometryCorrectionDrawsPreciseVerticesWithPerspective) {
    using namespace gp0_scene;
    g_b = &SW_BACKEND;
    gpu_init();
    gr_set_scale(2);
    gte_geometry_correction_set(1);
    gpu_texture_correction_set(1);
    struct Restore {
        ~Restore() {
            gte_geometry_correction_set(0);
            gpu_texture_correction_set(0);
            gr_set_scale(1);
        }
    } restore;
    ASSERT_EQ(pgxp_enabled(), 1);

    // A 64 x 64 15-bit texture: red follows u, green follows v.
    std::vector<uint16_t> tex(64 * 64);
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u) tex[size_t(v) * 64 + u] = px15(u / 2, v / 2, 4);
    Scene s;
    s.draw_area(0, 0, 1023, 511);
    s.offset(100, 20);
    s.upload(768, 0, 64, 64, tex);
    for (uint32_t w : s.w) gpu_write_gp0(w);

    // Raw textured triangle (10, 10) (70, 10) (10, 70) at list address `list`; each vertex was
    // projected half a pixel right of and below its integer position, the second one four times
    // as far away as the others.
    constexpr uint32_t list = 0x00010000u;
    auto half_past = [](int whole) { return whole << 16 | 0x8000; };  // 16.16
    const uint32_t words[7] = {cmd(0x25), xy(10, 10), uv(0, 0), xy(70, 10), uv(60, 0, kPage15), xy(10, 70), uv(0, 60)};
    const struct {
        int index, x, y, z;
    } verts[3] = {{1, 10, 10, 100}, {3, 70, 10, 400}, {5, 10, 70, 100}};
    for (const auto& v : verts) {
        pgxp_gte_push_sxy(half_past(v.x), half_past(v.y), uint32_t(v.z), words[v.index]);
        pgxp_store_gte_reg(list + 4 * uint32_t(v.index), 14);
    }
    gpu_set_gp0_source(list);
    for (uint32_t w : words) gpu_write_gp0(w);
    gpu_set_gp0_source(0xFFFFFFFFu);
    EXPECT_EQ(gpu_texture_correction_hits(), 1);

    // The picture: VRAM (110, 30) to (171, 91) and the scaled copy twice that.
    auto hr = [](int x, int y) { return g_hr[size_t(y) * g_hr_w + x]; };
    auto grab = [&] {
        std::vector<uint16_t> px;
        for (int y = 30; y <= 91; ++y)
            for (int x = 110; x <= 171; ++x) px.push_back(gpu_get_vram()[y * 1024 + x]);
        for (int y = 60; y <= 183; ++y)
            for (int x = 220; x <= 343; ++x) px.push_back(hr(x, y));
        return px;
    };
    const std::vector<uint16_t> drawn = grab();
    EXPECT_EQ(hr(220, 100), 0) << "the precise left edge lies at 110.5, twice that in the scaled copy";
    EXPECT_NE(hr(221, 100), 0);
    // Halfway along the top edge u is 12 (60 x 0.25 / 2 over (1 + 0.25) / 2), not the affine 30.
    EXPECT_EQ(gpu_get_vram()[30 * 1024 + 140] & 31, 12 / 2);

    for (uint32_t w : {cmd(0x02), xy(96, 16), xy(96, 96)}) gpu_write_gp0(w);  // clear the picture
    ASSERT_EQ(grab(), std::vector<uint16_t>(drawn.size(), 0));
    sw_set_precise_triangle(1, half_past(110), half_past(30), half_past(170), half_past(30), half_past(110),
                            half_past(90));
    sw_set_perspective_triangle(1, 1.0f, 0.25f, 1.0f);
    sw_draw_textured_triangle(110, 30, 0, 0, 170, 30, 60, 0, 110, 90, 0, 60, 0, 0, uint16_t(kPage15));
    const std::vector<uint16_t> expected = grab();
    int differ = 0;
    for (size_t i = 0; i < drawn.size(); ++i) differ += drawn[i] != expected[i];
    EXPECT_EQ(differ, 0) << "pixels unlike the triangle at its precise positions with its weights";
}

}  // namespace
