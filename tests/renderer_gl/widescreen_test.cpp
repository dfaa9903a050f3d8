// The widescreen layer's numbers, as tables: margins per aspect and mode, the native-4:3 decision,
// the guest-code cull routines at a margin, angle widening, the automatic screen-x pattern, UI
// grouping and sprite anchors, the native-wide HUD shift and backdrop stretch, the 2-D background
// hooks, the aspect cone and the intro ordering-table hints. The GPU runs the software backend
// with a 320 x 240 display; nothing is drawn.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/host_state.h"
#include "gpu/gpu.h"
#include "renderer_gl/widescreen.h"
#include "renderer_gl/ws_gpu_hooks.h"
#include "renderer_gl/ws_gte_hooks.h"
#include "renderer_gl/ws_interp_hooks.h"

namespace {

// GP1 display-mode words. The low two bits pick the horizontal resolution, and with it the
// dot-clock divider that turns the programmed range into pixels.
constexpr uint32_t kHres256 = 0x08000000u, kHres320 = 0x08000001u, kHres512 = 0x08000002u;

// Fixture for tests that share process-wide GPU and widescreen state. SetUp puts the common
// settings back to neutral, but site lists, sprite anchors, UI squash and cones have no line
// there, so a test that sets one of those clears it itself.
class Widescreen : public ::testing::Test {
protected:
    // The board and memory come up before the GPU, and the backend is chosen before gpu_init. The
    // GP1 writes come after it, since they program the GPU it has just initialised.
    void SetUp() override {
        // A zero-filled 512 KiB image, built once and shared by the tests. No guest code runs
        // here, so its contents do not matter.
        static const std::vector<uint8_t> bios(512 * 1024);
        board_connect();
        memory_init_image("widescreen test", bios.data(), bios.size());
        gr_set_backend(GPU_BACKEND_SOFTWARE);
        gpu_init();
        gpu_write_gp1(kHres320);
        gpu_write_gp1(0x06000000u | (3168u << 12) | 608u);  // 2560 dot clocks at divider 8: 320 pixels
        gpu_write_gp1(0x07000000u | (256u << 10) | 16u);
        gpu_write_gp1(0x05000000u);
        gpu_write_gp1(0x03000000u);
        // A known starting frame. The backdrop ring test expects this number in its records, and
        // other tests step on from it to let frame-limited state expire.
        host_frame_count_set(1000);
        // Entirely 2-D: only movies are shown at native 4:3, so every frame here is widened.
        gpu_ws_set_full_2d(1);
        gpu_ws_set_gte_game_mode(0);
        gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
        // -1 means no override. 0 would be a real override that forces the margin to nothing, as
        // the end of the cull test shows.
        gpu_ws_set_margin_override(-1);
        gpu_ws_set_cull_guard_pixels(0);
        gpu_ws_set_activation_guard_pixels(0);
        gpu_ws_set_nw_hud_corners(0);
        ws_hud_sprt = 0;
    }
    // Sets the aspect and the mode: 0 leaves the picture alone, 1 squashes x by ws_xnum/ws_xden,
    // and 2 keeps x unscaled and adds columns on both sides.
    static void mode(int num, int den, int m) { gpu_ws_configure(num, den, 0, 0, m); }
};

TEST_F(Widescreen, MarginsPerAspectAndMode) {
    // Inputs come first, then the expected squash ratio, culling margin and native-wide offset.
    // The last two differ when guard pixels or an override are set, because those move culling
    // without changing the picture's width.
    struct Case {
        int num, den, mode, guard, override_px;
        int xnum, xden, margin, nw_offset;
        uint32_t hres = kHres320;  // the display mode (the range in SetUp is 2560 dot clocks)
    };
    // The squash ratio is 4:3 divided by the display aspect: for 21:9 that is 36/63, or 4/7. A
    // 320-pixel picture then spans 560, which leaves 120 on each side. With a guard of 300 clamped
    // to 256, the margin is 53 + 256 = 309.
    const Case cases[] = {
        {4, 3, 0, 0, -1, 1, 1, 0, 0},       {4, 3, 2, 0, -1, 1, 1, 0, 0},        // 4:3 never widens
        {16, 9, 1, 0, -1, 3, 4, 53, 0},     {16, 9, 2, 0, -1, 1, 1, 53, 53},     // 161/3 and 3876/72
        {21, 9, 1, 0, -1, 4, 7, 120, 0},    {21, 9, 2, 0, -1, 1, 1, 120, 120},
        {16, 10, 1, 0, -1, 5, 6, 32, 0},    {16, 10, 2, 0, -1, 1, 1, 32, 32},
        {16, 9, 1, 8, -1, 3, 4, 61, 0},     {16, 9, 2, 8, -1, 1, 1, 61, 53},     // guard pixels: culling only
        {16, 9, 2, 8, 40, 1, 1, 40, 53},    {16, 9, 1, 300, -1, 3, 4, 309, 0},   // override; guard clamped to 256
        {5, 4, 1, 0, -1, 16, 15, -9, 0},    {0, -1, 1, 0, -1, 1, 1, 0, 0},       // narrower; bad terms are 4:3
        // 256 wide: 3108/72 and 2088/80 round up, where the plain quotients 42 and 25 would not.
        {16, 9, 2, 0, -1, 1, 1, 43, 43, kHres256}, {16, 10, 2, 0, -1, 1, 1, 26, 26, kHres256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.num << ":" << c.den << " mode " << c.mode << " guard " << c.guard
                                          << " hres " << c.hres);
        // The 2560-clock range from SetUp stays in force, so the 256 mode, with divider 10, shows
        // 2560 / 10 = 256 pixels.
        gpu_write_gp1(c.hres);
        gpu_ws_set_cull_guard_pixels(c.guard);
        gpu_ws_set_margin_override(c.override_px);
        mode(c.num, c.den, c.mode);
        EXPECT_EQ(ws_xnum, c.xnum);
        EXPECT_EQ(ws_xden, c.xden);
        EXPECT_EQ(psx_ws_x_margin(), c.margin);
        EXPECT_EQ(ws_nw_offset(), c.nw_offset);
        EXPECT_EQ(ws_nw_extra(), 2 * c.nw_offset);
    }
}

// Walks one decision through its inputs in turn: GTE activity, the gameplay gate, then the movie
// test. The steps build on each other, so their order matters.
TEST_F(Widescreen, NativeFrameDecision) {
    mode(16, 9, 2);
    // Undoes the fixture's all-2-D setting, under which a frame without gameplay signs would still
    // be widened.
    gpu_ws_set_full_2d(0);
    // No sprite tag, no GTE game mode: a menu-like frame is shown at native 4:3. Native wide keeps
    // guest culling widened while the wide target is dropped.
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    EXPECT_EQ(psx_ws_x_margin(), 53);
    EXPECT_EQ(ws_nw_offset(), 0);
    EXPECT_EQ(ws_native_wide_active(), 0);
    mode(16, 9, 1);
    EXPECT_EQ(psx_ws_x_margin(), 0) << "squash margins follow the decision";

    // GTE game mode: 3 projected vertices make the next 45 frames gameplay.
    gpu_ws_set_gte_game_mode(1);
    psx_ws_note_gte_project(3);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    // The vertices were noted at frame 1000, so gameplay lasts through 1045. Frame 1046 is the
    // first one past it.
    host_frame_count_set(host_frame_count() + 46);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);

    // A gameplay gate whose word holds a value outside the list keeps every frame native.
    const uint32_t gate = 0x80001000u, values[2] = {3, 5};
    // 4 is not among the allowed values 3 and 5.
    psx_write_word(gate, 4);
    gpu_ws_set_gameplay_state_gate(gate, values, 2);
    // Renews the GTE activity that has just expired, so that the gate alone accounts for the
    // native answer below. Writing 5 afterwards then flips the result with nothing else changed.
    psx_ws_note_gte_project(3);
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    psx_write_word(gate, 5);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    EXPECT_EQ(psx_ws_x_margin(), 53);

    // A 24-bit display reaches the movie test: native.
    gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
    gpu_ws_set_full_2d(1);
    // The frame count moves on with each change of colour depth, here and below, so each answer is
    // read in a fresh frame.
    host_frame_count_set(host_frame_count() + 1);
    gpu_write_gp1(0x08000011u);  // 320 wide, 24-bit
    EXPECT_EQ(gpu_ws_present_native_43(), 1);
    gpu_write_gp1(kHres320);
    host_frame_count_set(host_frame_count() + 1);
    EXPECT_EQ(gpu_ws_present_native_43(), 0);
    mode(4, 3, 0);
    EXPECT_EQ(gpu_ws_present_native_43(), 0) << "mode 0 never switches to native";
}

TEST_F(Widescreen, DisplayedWidth) {
    EXPECT_EQ(ws_disp_w(), 320);
    // The start lies after the end, so the range gives no usable width and the answer has to come
    // from the display mode.
    gpu_write_gp1(0x06000000u | (608u << 12) | 3168u);  // reversed range: the nominal width
    gpu_write_gp1(kHres512);
    EXPECT_EQ(ws_disp_w(), 512);
}

// Each routine runs once at 4:3, where it must give the game's own answer, and once at 16:9 native
// wide with a margin of 53.
TEST_F(Widescreen, CullRoutinesAtAMargin) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas below must capture nothing. They give routines
        // with differing signatures one common shape, and some ignore an argument.
        int (*fn)(int32_t, int32_t);
        int32_t a, b;
        int at0, at53;
    };
    auto slti = [](int32_t v, int32_t b) { return psx_ws_cull_slti(v, uint32_t(b)); };
    auto sltiu = [](int32_t v, int32_t b) { return psx_ws_cull_sltiu(uint32_t(v), uint32_t(b)); };
    auto vxrange = [](int32_t v, int32_t b) { return psx_ws_cull_vxrange(uint32_t(v), uint32_t(b)); };
    auto lower = [](int32_t v, int32_t w) { return psx_ws_cull_slti_lower(v, uint32_t(w)); };
    auto bltz = [](int32_t v, int32_t) { return psx_ws_cull_bltz(v); };
    auto xclip = [](int32_t v, int32_t) { return psx_ws_xclip_bound(v); };
    auto player = [](int32_t v, int32_t) { return psx_ws_player_x_bound(v); };
    auto depth = [](int32_t v, int32_t) { return psx_ws_depth_bound(v); };
    auto plane = [](int32_t v, int32_t) { return psx_ws_plane_nx(v); };
    auto keep = [](int32_t own, int32_t cfg) { return psx_ws_cull_keep_result(own, cfg); };
    auto act = [](int32_t, int32_t) { return int(psx_ws_activation_margin()); };
    // With a margin of 53, slti compares with 320 + 53 = 373, so 360 passes and 373 does not.
    // sltiu shifts as well as widens: -20 + 53 = 33 is below 320 + 106. 0xFFE8 is a signed 16-bit
    // -24. "player hi" carries its pixels in the upper half: 160 + 53 = 213, or 0xD5. Depth grows
    // by 4/3 and the plane normal shrinks by 3/4.
    const Case cases[] = {
        {"slti inside", slti, 300, 320, 1, 1},   {"slti margin", slti, 360, 320, 0, 1},
        {"slti beyond", slti, 373, 320, 0, 0},   {"slti negative", slti, 0, 0xFFE8, 0, 1},   {"sltiu left", sltiu, -20, 320, 0, 1},
        {"vxrange", vxrange, 0xFFEC, 320, 0, 1}, {"lower", lower, -30, 0xFFFF, 1, 0},
        {"bltz -53", bltz, -53, 0, 1, 0},        {"bltz -54", bltz, -54, 0, 1, 1},
        {"xclip", xclip, 319, 0, 319, 0x7FFFFFFF}, {"player 320", player, 320, 0, 320, 426},
        {"player hi", player, 0x00A00000, 0, 0x00A00000, 0x00D50000}, {"depth", depth, 1000, 0, 1000, 1333},
        {"plane", plane, 4096, 0, 4096, 3072},   {"keep", keep, 0, 1, 0, 1},
        {"activation", act, 0, 0, 0, 53},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mode(4, 3, 0);
        EXPECT_EQ(c.fn(c.a, c.b), c.at0);
        mode(16, 9, 2);
        EXPECT_EQ(c.fn(c.a, c.b), c.at53);
    }
    // The mode is still 16:9 native wide from the last case, so the override alone accounts for
    // the lost margin.
    gpu_ws_set_margin_override(0);
    EXPECT_EQ(psx_ws_cull_slti(360, 320), 0) << "an override of 0 turns widening off";
}

TEST_F(Widescreen, SitesAndAngles) {
    mode(16, 9, 2);
    struct Angle {
        int32_t a;
        int m, widened;
    };
    // Angles have 4096 units to a turn. The tangent is scaled by (160 + 53) / 160, so 512, or 45
    // degrees, becomes about 53.1 degrees, which is 604. Large angles stop at 1023, just short of
    // a quarter turn, where the tangent has no finite value.
    for (const Angle& c : {Angle{512, 53, 604}, Angle{256, 53, 329}, Angle{341, 53, 427}, Angle{2000, 53, 1023},
                           Angle{512, 0, 512}, Angle{0, 53, 0}})
        EXPECT_EQ(psx_ws_widen_angle_q12(c.a, c.m), c.widened) << c.a << " at " << c.m;

    const uint32_t site = 0x80012340u, addiu_512 = 0x24020200u;  // addiu v0, zero, 512
    // Parallel arrays of address and expected instruction word. A site matches only when both
    // agree, so different code loaded at the same address is left alone.
    gpu_ws_set_angle_sites(&site, &addiu_512, 1);
    EXPECT_EQ(g_ws_interp_sites_armed, 1);
    int32_t out = 0;
    EXPECT_EQ(psx_ws_angle_site(0x00012340u, addiu_512, &out), 1) << "compared physical";
    EXPECT_EQ(out, 604);
    EXPECT_EQ(psx_ws_angle_site(site, addiu_512 + 1, &out), 0) << "another instruction word";

    const uint32_t slt = 0x0085102Au;
    const int32_t forced = 1;
    // The third array holds the result to force: the comparison's own answer of 0 is passed in
    // below and 1 comes out.
    gpu_ws_set_cull_keep_sites(&site, &slt, &forced, 1);
    EXPECT_EQ(psx_ws_cull_keep_site(site, slt, 0, &out), 1);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(psx_ws_cull_keep_site(site, slt ^ 0x10000, 0, &out), 0) << "configured word differs";

    // Four more sites than the list keeps. Index 15 is the last one held and index 16 the first
    // one dropped.
    std::vector<uint32_t> many(20);
    for (size_t i = 0; i < many.size(); ++i) many[i] = 0x80020000u + 4 * uint32_t(i);
    psx_ws_set_backdrop_sites(many.data(), int(many.size()));
    EXPECT_EQ(psx_ws_is_backdrop_site(many[15]), 1);
    EXPECT_EQ(psx_ws_is_backdrop_site(many[16]), 0) << "16 kept";

    // Clears all three lists, since they outlive the test. The armed flag is read after the last
    // one has gone.
    gpu_ws_set_angle_sites(nullptr, nullptr, 0);
    gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
    psx_ws_set_backdrop_sites(nullptr, 0);
    EXPECT_EQ(g_ws_interp_sites_armed, 0);
}

// The pattern is a bltz on x + w for the left edge paired with a slti on x - w against the screen
// width. The scanner works on raw instruction words and must tie both tests to the same operands.
TEST_F(Widescreen, AutomaticScreenXPattern) {
    const uint32_t addu = 0x00854021u;     // addu t0, a0, a1
    const uint32_t bltz = 0x05000000u;     // bltz t0
    const uint32_t subu = 0x00854823u;     // subu t1, a0, a1
    const uint32_t other = 0x00C54823u;    // subu t1, a2, a1
    const uint32_t slti = 0x29220140u;     // slti v0, t1, 320
    const uint32_t slti_h = 0x292200E0u;   // slti v0, t1, 224
    const uint32_t code[] = {addu, bltz, 0, subu, slti};
    // The subtraction starts from a2 instead of a0, so the right-edge test belongs to another
    // object and the bltz must not be widened.
    const uint32_t foreign[] = {addu, bltz, 0, other, slti};
    EXPECT_EQ(psx_ws_cull_bltz_at(code, 5, 1), 1);
    EXPECT_EQ(psx_ws_cull_bltz_at(foreign, 5, 1), 0);
    // Index 7 lies beyond the five words passed in, and the answer is 0.
    EXPECT_EQ(psx_ws_cull_bltz_at(code, 5, 7), 0);
    // With no addu in the code to trace t0 back to, a following slti against 320 is enough, even
    // though it tests t1.
    const uint32_t direct[] = {bltz, slti};
    EXPECT_EQ(psx_ws_cull_bltz_at(direct, 2, 0), 1);
    // A function counts as a screen cull when it compares with both the width, 320, and a height,
    // 224. Passing a length of 2 hides the height test.
    const uint32_t both[] = {slti, 0, slti_h};
    EXPECT_EQ(psx_ws_func_has_screen_cull(both, 3), 1);
    EXPECT_EQ(psx_ws_func_has_screen_cull(both, 2), 0);
}

TEST_F(Widescreen, BackdropRing) {
    // 600 notes go into a ring of 512, so the first 88 are overwritten and the oldest survivor has
    // pc 88, or 0x58. The value 0x18000 keeps its low 16 bits, 0x8000, which read as -32768.
    for (uint32_t i = 0; i < 600; ++i) psx_ws_backdrop_ring_note(i, 1, 0, -2, 0x18000, 0, 0, 0, 0, 0);
    std::string buf(512 * 220, '\0');
    const int n = psx_ws_backdrop_ring_json(buf.data(), int(buf.size()));
    // Trims the buffer to the length the writer returned, so that back() sees the last character
    // of the text and not padding.
    buf.resize(size_t(n));
    EXPECT_EQ(buf.rfind("\"seq\":600,\"n\":512,\"ents\":[{\"f\":1000,\"pc\":\"00000058\"", 0), 0u) << buf.substr(0, 80);
    size_t records = 0;
    for (size_t p = buf.find("\"pc\""); p != std::string::npos; p = buf.find("\"pc\"", p + 1)) ++records;
    EXPECT_EQ(records, 512u);
    EXPECT_NE(buf.find("\"o\":-2,\"fin\":-32768"), std::string::npos) << "printed as signed 16-bit";
    EXPECT_EQ(buf.back(), ']');
}

TEST_F(Widescreen, UiGroupsAndSpriteAnchors) {
    struct Group {
        const char* what;
        std::vector<WsUiGroupEntry> in;
        int dense;
        std::vector<int> anchors, groups;
    };
    // The first pair spans 10 to 30 and starts again at 50 or 60: a gap of 20 joins, a gap of 30
    // does not. Anchors follow the third of the screen the group's centre falls in: 100 gives 0,
    // 160 gives 160, 250 gives 320. Dense mode anchors everything at the centre.
    const Group cases[] = {
        {"same key 20 apart", {{7, 10, 20, 10, 16, 0, 0}, {7, 50, 20, 10, 16, 0, 0}}, 0, {0, 0}, {0, 0}},
        {"same key 30 apart", {{7, 10, 20, 10, 16, 0, 0}, {7, 60, 20, 10, 16, 0, 0}}, 0, {0, 0}, {0, 1}},
        {"centre thirds", {{1, 90, 20, 0, 8, 0, 0}, {2, 150, 20, 100, 8, 0, 0}, {3, 240, 20, 200, 8, 0, 0}}, 0,
         {0, 160, 320}, {0, 1, 2}},
        {"neighbours join", {{1, 280, 10, 0, 8, 0, 0}, {2, 300, 10, 10, 8, 0, 0}}, 0, {320, 320}, {0, 0}},
        {"dense", {{1, 0, 10, 0, 8, 0, 0}, {1, 300, 10, 0, 8, 0, 0}}, 1, {160, 160}, {0, 1}},
    };
    for (const Group& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<WsUiGroupEntry> e = c.in;
        ws_ui_group_assign(e.data(), int(e.size()), 320, c.dense);
        for (size_t i = 0; i < e.size(); ++i) {
            EXPECT_EQ(e[i].anchor, c.anchors[i]) << i;
            // Group numbers are compared only as same or different from the first entry's, so the
            // numbering itself is free to change.
            EXPECT_EQ(e[i].group == e[0].group, c.groups[i] == c.groups[0]) << i;
        }
    }
    EXPECT_EQ(ws_ui_anchor_for_bounds(250, 0, 320), 320);

    // HUD sprite squash at 3/4: each sprite keeps to the third its centre lies in.
    mode(16, 9, 1);
    ws_hud_sprt = 1;
    struct Sprite {
        int x, w, x_after, w_after;
    };
    // At 3/4 around the right edge, x = 240 becomes 320 - 80 * 3/4 = 260. Around the centre, 140
    // becomes 160 - 20 * 3/4 = 145. The one-pixel sprite rounds 7.5 to 8 and keeps a width of 1
    // instead of vanishing.
    for (const Sprite& c : {Sprite{40, 40, 30, 30}, Sprite{240, 40, 260, 30}, Sprite{140, 40, 145, 30},
                            Sprite{10, 1, 8, 1}}) {
        int x = c.x;
        EXPECT_EQ(ws_sprt_fixed_transform(&x, 0, c.w), c.w_after) << c.x;
        EXPECT_EQ(x, c.x_after) << c.x;
    }
    ws_hud_sprt = 0;
    int x = 40;
    EXPECT_EQ(ws_sprt_fixed_transform(&x, 0, 40), 0) << "nothing applies";
}

// A linked list of two ordering-table slots: the pre-pass keeps the slot drawn last, groups its
// textured rectangles and squashes each around its group's anchor when it is executed.
TEST_F(Widescreen, UiPrepassGroupsTheTopSlot) {
    mode(16, 9, 1);
    gpu_ws_set_auto_ui_squash(1);
    const uint32_t clut = 0x7E00u << 16;
    // Writes a four-word textured rectangle, 20 wide and 16 high: command and colour, position,
    // texture coordinates with CLUT, then size.
    auto rect = [&](uint32_t at, int x, int y) {
        psx_write_word(at, 0x64808080u);
        psx_write_word(at + 4, uint32_t(y) << 16 | uint32_t(x));
        psx_write_word(at + 8, clut);
        psx_write_word(at + 12, 16u << 16 | 20u);
    };
    // A list header holds the number of words that follow in its top byte and the next address in
    // the low 24 bits. A count of 0 makes this a bare slot that just links on.
    psx_write_word(0x80100000u, 0x00100010u);  // slot 0
    psx_write_word(0x80100010u, 0x04100030u);
    rect(0x80100014u, 20, 100);
    psx_write_word(0x80100030u, 0x00100040u);  // slot 1, drawn last
    // 0x0C is 12 words, three rectangles of four words each, and 0xFFFFFF ends the list.
    psx_write_word(0x80100040u, 0x0CFFFFFFu);
    rect(0x80100044u, 10, 10);   // joined with the next (20 pixels apart, same key): left group
    rect(0x80100054u, 50, 10);
    rect(0x80100064u, 280, 200);  // alone at the right
    gpu_ws_prepass_linked_list(0x00100000u);
    std::string json(4096, '\0');
    json.resize(size_t(psx_ws_ui_groups_json(json.data(), int(json.size()))));
    EXPECT_NE(json.find("\"rank\":1,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"rank\":1},\"n\":3,"), std::string::npos) << "one rank rejection, three kept: " << json;

    struct Exec {
        uint32_t at;
        int x, x_after, w_after;
    };
    // The joined pair spans 10 to 70, so it is squashed around the left edge: 10 becomes 7.5,
    // rounded to 8, and 50 becomes 37.5, rounded to 38. The one at 280 goes to 320 - 40 * 3/4 =
    // 290. The rectangle from slot 0 is not in the kept group and stays as it was.
    for (const Exec& c : {Exec{0x80100044u, 10, 8, 15}, Exec{0x80100054u, 50, 38, 15}, Exec{0x80100064u, 280, 290, 15},
                          Exec{0x80100014u, 20, 20, 20}}) {
        // The transform takes no packet address. It goes by where the current GP0 word came from,
        // so the source is set and a do-nothing word sent before each call.
        gpu_set_gp0_source(c.at);
        gpu_write_gp0(0);
        int x = c.x, w = 20;
        ws_auto_ui_transform_rect(&x, 0, &w, 16);
        EXPECT_EQ(x, c.x_after) << std::hex << c.at;
        EXPECT_EQ(w, c.w_after) << std::hex << c.at;
    }
    gpu_ws_debug d{};
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.ui_prepass_rank, 1);
    // Three, not four: the rectangle from slot 0 was passed through and is not counted.
    EXPECT_EQ(d.auto_ui_transform_count, 3u);
    gpu_ws_set_auto_ui_squash(0);
}

TEST_F(Widescreen, SpriteTags) {
    mode(16, 9, 1);
    ws_anchor_addr = 0x80001000u;
    // The anchor is read as a signed 16-bit value, so 0xFFF0 is -16 and not 65520.
    psx_write_word(ws_anchor_addr, 0xFFF0);  // anchor -16
    CPUState ctx{};
    ctx.read_word = psx_read_word;
    // Register a0 carries the packet's address into the hook, which tags that packet with the
    // anchor stored at ws_anchor_addr.
    ctx.gpr[4] = 0x80050000u;
    psx_ws_sprite_tag(&ctx);
    gpu_set_gp0_source(0x80050004u);  // the packet's first command word follows its header
    gpu_write_gp0(0x00000000u);
    int a = 0;
    EXPECT_EQ(ws_tagged_anchor(&a), 1);
    EXPECT_EQ(a, -16);
    host_frame_count_set(host_frame_count() + 3);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0) << "three frames after the tagging";
    ws_anchor_addr = 0;
}

TEST_F(Widescreen, NativeWideHudAndBackdrop) {
    mode(16, 9, 2);
    gpu_ws_set_nw_hud_corners(1);
    struct Hud {
        int x, w, shift;
    };
    // The sprite's centre picks the side: 18 lies in the left third and moves out by 53, 298 in
    // the right third, and 158 in the middle stays put.
    for (const Hud& c : {Hud{10, 16, -53}, Hud{290, 16, 53}, Hud{150, 16, 0}})
        EXPECT_EQ(ws_nw_hud_shift(c.x, c.w), c.shift) << c.x;
    gpu_ws_set_nw_hud_corners(0);
    EXPECT_EQ(ws_nw_hud_shift(10, 16), 0) << "not a HUD primitive";

    // Corners run top left, top right, bottom left, bottom right. A quad that covers the 320 x 240
    // screen is stretched to -53..373, the full 426 columns.
    int xs[4] = {0, 320, 0, 320}, ys[4] = {0, 0, 240, 240};
    ws_nw_backdrop_stretch_quad(xs, ys);
    EXPECT_EQ(xs[0], -53);
    EXPECT_EQ(xs[1], 373);
    int low[4] = {0, 320, 0, 320}, lys[4] = {0, 0, 40, 40};
    ws_nw_backdrop_stretch_quad(low, lys);
    EXPECT_EQ(low[1], 320) << "too low for a backdrop";
    EXPECT_EQ(psx_ws_backdrop_x(0), -53);
    EXPECT_EQ(psx_ws_backdrop_x(320), 373);
    EXPECT_EQ(ws_nw_present_width(), 426);
}

TEST_F(Widescreen, BackgroundColumns) {
    gpu_ws_bg2d_configure(0x800971F8u, 0x800A21B8u, 0x800CD338u, 0x8008EC10u, 64, 3, 84, 1200);
    struct Case {
        int num, den, mode;
        uint32_t hres;
        int cols21, startx100, startcol2, right100, undercap1100;
    };
    // The margin of 53 needs four 16-pixel columns on each side: 21 + 8 = 29 columns, a start of
    // 100 - 64 = 36 and a right edge of 100 + 64 = 164. The start column wraps in a map 64 wide,
    // so 2 - 4 gives 62. The cap rises to the configured 1200, which lets 1100 through.
    const Case cases[] = {
        {16, 9, 2, kHres320, 29, 36, 62, 164, 1},   // C = 4, P = 64
        {4, 3, 0, kHres320, 21, 100, 2, 100, 0},    // off: the game's own cap of 1000
        {16, 9, 2, kHres512, 21, 100, 2, 100, 0},   // wider than 384: untouched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.num << ":" << c.den << " hres " << std::hex << c.hres);
        gpu_write_gp1(c.hres);
        gpu_write_gp1(0x06000000u);  // no range: the nominal width
        mode(c.num, c.den, c.mode);
        EXPECT_EQ(psx_ws_bg2d_cols(21), c.cols21);
        EXPECT_EQ(psx_ws_bg2d_startx(100), c.startx100);
        EXPECT_EQ(psx_ws_tolv_bg_startcol(2), c.startcol2);
        EXPECT_EQ(psx_ws_bg2d_stream_right(100), c.right100);
        EXPECT_EQ(psx_ws_tolv_bg_undercap(1100), c.undercap1100);
    }
    mode(4, 3, 0);
    // The cap is exclusive: 999 is under it and 1000 is not.
    EXPECT_EQ(psx_ws_tolv_bg_undercap(999), 1);
    EXPECT_EQ(psx_ws_tolv_bg_undercap(1000), 0);
}

TEST_F(Widescreen, AspectCone) {
    struct Cone {
        int32_t x, z, cos, m;
        int inside;
    };
    // 724 is cos 45 degrees in units of 1024. At (1100, 1000) the angle is about 47.7 degrees,
    // outside the plain cone, but a margin of 53 widens the half-angle to about 53.1. Points
    // behind the viewer and a cosine of 0 are refused.
    for (const Cone& c : {Cone{0, 1000, 724, 0, 1}, Cone{1100, 1000, 724, 0, 0}, Cone{1100, 1000, 724, 53, 1},
                          Cone{0, -1000, 724, 53, 0}, Cone{0, 1000, 0, 53, 0}})
        EXPECT_EQ(psx_ws_aspect_cone_contains(c.x, c.z, 0, 0, 4096, 0, c.cos, c.m), c.inside) << c.x << "," << c.z;

    // One site guarding a queue of 16 with 2 slots reserved, for objects of type 3.
    const uint32_t pc = 0x80030000u, fwd = 0x80002000u, count = 0x80002010u, obj = 0x80003000u;
    psx_write_half(fwd, 0), psx_write_half(fwd + 2, 4096), psx_write_half(fwd + 4, 0);
    psx_write_byte(obj, 3);
    const int32_t cos = 724, cap[3] = {16, 0, 0};
    const uint32_t counts[3] = {count, 0, 0}, masks[3] = {1u << 3, 0, 0};
    // A result of 1 means culled. With a capacity of 16 and 2 slots held back, the queue takes
    // objects while its count is below 14. The mask's bit 3 makes the rule apply to the type byte
    // written above.
    gpu_ws_set_aspect_cone(&pc, nullptr, &cos, nullptr, nullptr, nullptr, nullptr, nullptr, 1, fwd, 0, 0, 2, counts,
                           cap, masks);
    mode(4, 3, 0);
    EXPECT_EQ(psx_ws_aspect_cone_result(pc, 1, obj, 1100, 1000, 0), 1) << "no margin: the game's own answer";
    // 20 guard pixels: the cone at 53 keeps without asking the queue, the band up to 73 asks it.
    mode(16, 9, 2);
    // The ratio x / z decides the zone: the cone reaches 213/160 = 1.33 at 53 and 233/160 = 1.46
    // at 73. So 1400 / 1000 falls in the band between them and 2000 / 1000 lies outside both.
    gpu_ws_set_cull_guard_pixels(20);
    psx_write_half(count, 14);
    EXPECT_EQ(psx_ws_aspect_cone_result(pc, 1, obj, 1400, 1000, 0), 1) << "the queue is full";
    psx_write_half(count, 13);
    EXPECT_EQ(psx_ws_aspect_cone_result(pc, 1, obj, 1400, 1000, 0), 0);
    EXPECT_EQ(psx_ws_aspect_cone_result(pc, 1, obj, 2000, 1000, 0), 1) << "outside the widened cone";
    gpu_ws_aspect_cone_site_debug d{};
    ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(pc, &d), 1);
    EXPECT_EQ(d.address, 0x80030000u);
    // Each of the four calls above ended in a different way, so each outcome counter below stands
    // at 1.
    EXPECT_EQ(d.calls, 4u);
    EXPECT_EQ(d.identity_43, 1u);
    EXPECT_EQ(d.queue_reject, 1u);
    EXPECT_EQ(d.guard_keep, 1u);
    EXPECT_EQ(d.outside_reject, 1u);
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0,
                           nullptr, nullptr, nullptr);
}

TEST_F(Widescreen, IntroOrderingTableHints) {
    struct Hint {
        uint32_t addr;
        bool accepted;
    };
    // Accepted addresses are word-aligned and run from 0x800F0000 to 0x800F7FFC, with both ends
    // tried here.
    for (const Hint& c : {Hint{0x800F7FFCu, true}, Hint{0x800F8000u, false}, Hint{0x800EFFFCu, false},
                          Hint{0x800F0002u, false}, Hint{0x800F0000u, true}}) {
        // Puts a known good hint in place first, so a refused address shows up as that hint left
        // unchanged.
        psx_zq_note_sibling_ot_hint(0x800F0010u);
        psx_zq_note_sibling_ot_hint(c.addr);
        EXPECT_EQ(psx_zq_sibling_ot_hint(), c.accepted ? c.addr : 0x800F0010u) << std::hex << c.addr;
    }
    psx_zq_note_wood_batch_ot_tagged(0x800F0100u, 0x574F4C47u);  // "GLOW"
    // Noted later than the tagged table, yet the tagged one is still the answer.
    psx_zq_note_wood_batch_ot(0x800F0200u);
    EXPECT_EQ(psx_zq_wood_batch_ot(), 0x800F0100u);
    psx_zq_note_wood_batch_ot_tagged(0x800F8000u, 0x45444F43u);
    EXPECT_EQ(psx_zq_wood_batch_ot(), 0x800F0100u) << "a refused address changes nothing";
}

}  // namespace
