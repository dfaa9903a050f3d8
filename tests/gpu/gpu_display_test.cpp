// Display description, pixel conversion, 24-bit staging and split-screen detection.
#include "gpu_test.h"

namespace {

using Display = GpuTest;

// The five numbers of a case become three register writes. The braces of want fill GpuDisplayInfo
// by position, so they depend on the order its fields are declared in.
struct InfoCase {
    const char* name;
    uint32_t mode;  // GP1 0x08 bits
    uint32_t x1, x2, y1, y2;
    GpuDisplayInfo want;  // display_x/y, width, height, frame_height, frame_y, skip, offset, depth24, disabled
};

// INTERLACED sets two mode bits, the doubled vertical resolution and the interlace flag, which is
// why interlaced cases expect two rows per scanline.
constexpr uint32_t NTSC_320 = 0x01, PAL = 0x08, DEPTH24 = 0x10, INTERLACED = 0x04 | 0x20, HRES2 = 0x40;

TEST_F(Display, Description) {
    const InfoCase cases[] = {
        {"ntsc full", NTSC_320, 0x260, 0xC60, 16, 256, {0, 0, 320, 240, 240, 0, 0, 0, 0, 1}},
        {"bottom cut", NTSC_320, 0x260, 0xC60, 0x23, 0x103, {0, 0, 320, 221, 221, 0, 0, 9, 0, 1}},
        {"top cut", NTSC_320, 0x260, 0xC60, 10, 250, {0, 0, 320, 234, 234, 0, 0, -3, 0, 1}},
        {"pal no range", NTSC_320 | PAL, 0x260, 0xC60, 100, 100, {0, 0, 320, 240, 240, 0, 0, 0, 0, 1}},
        {"24-bit", NTSC_320 | DEPTH24, 0x260, 0xC60, 30, 230, {0, 0, 320, 200, 240, 14, 0, -6, 1, 1}},
        {"24-bit interlaced", NTSC_320 | DEPTH24 | INTERLACED, 0x260, 0xC60, 10, 250,
         {0, 0, 320, 468, 480, 0, 12, -6, 1, 1}},
        {"pal interlaced", NTSC_320 | PAL | INTERLACED, 0x260, 0xC60, 20, 308, {0, 0, 320, 512, 512, 0, 0, 2, 0, 1}},
        {"no horizontal range", HRES2, 0x500, 0x500, 16, 256, {0, 0, 368, 240, 240, 0, 0, 0, 0, 1}},
        {"nothing visible", NTSC_320, 0x260, 0xC60, 300, 310, {0, 0, 320, 0, 0, 0, 0, 0, 0, 1}},
        {"nothing visible 24-bit", NTSC_320 | DEPTH24, 0x260, 0xC60, 300, 310, {0, 0, 320, 0, 240, 0, 0, 0, 1, 1}},
        {"narrow range", 0, 0x200, 0x205, 16, 256, {0, 0, 4, 240, 240, 0, 0, 0, 0, 1}},
    };
    // Every case writes mode, horizontal and vertical range, because the registers carry over from
    // the case before.
    for (const InfoCase& c : cases) {
        gp1(0x08000000 | c.mode);
        gp1(0x06000000 | c.x2 << 12 | c.x1);
        gp1(0x07000000 | c.y2 << 10 | c.y1);
        GpuDisplayInfo d;
        const int ret = gpu_get_display_info(&d);
        // Both structs are flattened in the same order, so a failure can name the field by its
        // index.
        const int got[10] = {d.display_x, d.display_y, d.width, d.height, d.frame_height,
                             d.frame_y, d.source_y_skip, d.screen_offset_y, d.depth24, d.disabled};
        const GpuDisplayInfo& w = c.want;
        const int want[10] = {w.display_x, w.display_y, w.width, w.height, w.frame_height,
                              w.frame_y, w.source_y_skip, w.screen_offset_y, w.depth24, w.disabled};
        for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], want[i]) << c.name << " field " << i;
        EXPECT_EQ(ret, w.screen_offset_y) << c.name;
    }
}

TEST_F(Display, Pixels15Bit) {
    gpu_set_screen_kind(7);  // unknown kinds are raw: no colour table
    uint16_t* v = gpu_get_vram();
    gp1(0x05000000 | (2u << 10) | 1020);
    v[2 * 1024 + 1021] = 0x7FFF;
    v[2 * 1024 + 0] = 0x8000 | 31 << 5;  // wraps to column 0; the mask bit is ignored
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // Each 5-bit channel is shifted left by 3 without filling the low bits, so 31 becomes 0xF8,
    // not 0xFF.
    EXPECT_EQ(gpu_display_pixel_argb(&info, 1, 0), 0xFFF8F8F8u);
    EXPECT_EQ(gpu_display_pixel_argb(&info, 4, 0), 0xFF00F800u);
}

TEST_F(Display, Pixels24Bit) {
    uint16_t* v = gpu_get_vram();
    gp1(0x08000010);
    // Only two halfwords, four bytes, remain in the row from column 1022: room for one 3-byte
    // pixel.
    gp1(0x05000000 | (1u << 10) | 1022);
    // Row 1 at column 1022: bytes 11 22 33 44 (columns 1022 and 1023).
    v[1024 + 1022] = 0x2211;
    v[1024 + 1023] = 0x4433;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFF112233u);
    // Pixel 1 starts at byte 2047 of a 2048-byte row. Unlike a 15-bit pixel it does not wrap to
    // column 0 but comes out black.
    EXPECT_EQ(gpu_display_pixel_argb(&info, 1, 0), 0xFF000000u) << "would run past the row";
    // The ones differ from opaque black, so an entry left unwritten would show.
    uint32_t row[3] = {1, 1, 1};
    gpu_depth24_present_row(&info, 0, row, 3);
    EXPECT_EQ(row[0], 0xFF112233u);
    EXPECT_EQ(row[1], 0xFF000000u);
    EXPECT_EQ(row[2], 0xFF000000u);
    // With one halfword left, not even the first pixel fits.
    info.display_x = 1023;
    row[0] = 1;
    gpu_depth24_present_row(&info, 0, row, 3);
    EXPECT_EQ(row[0], 0xFF000000u);
}

TEST_F(Display, Depth24UploadExtentAndHold) {
    gp1(0x08000010);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 10), 0);
    // 128 words carry 256 halfwords, so the uploaded extent ends at column 256.
    gp0({0xA0000000, 0, 0x00010100});
    for (int i = 0; i < 128; ++i) gpu_write_gp0(0);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 10), 10);
    EXPECT_EQ(gpu_depth24_rgb_limit(250, 10), 4);  // 6 pixels (12 bytes) left of the edge
    EXPECT_EQ(gpu_depth24_rgb_limit(300, 10), 0);
    gp1(0x08000000);
    EXPECT_EQ(gpu_depth24_rgb_limit(300, 10), 10) << "15-bit: no limit";
    gp1(0x08000010);

    gp1(0x07000000 | 256u << 10 | 16);  // first range: remembered
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
    gp1(0x07000000 | 240u << 10 | 16);  // height change: hold 3 presents
    for (int i = 0; i < 3; ++i) EXPECT_EQ(gpu_depth24_present_hold_tick(), 1);
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
    // This change would start another hold, but loading a savestate drops it.
    gp1(0x07000000 | 250u << 10 | 16);
    gpu_depth24_on_savestate_loaded();
    EXPECT_EQ(gpu_depth24_present_hold_tick(), 0);
}

// Sets only the drawing area, to columns 0-159 or 160-319 over 240 lines; no primitive is sent.
void draw_halves(bool left, bool right) {
    if (left) gpu_write_gp0(0xE3000000), gpu_write_gp0(0xE4000000 | 239u << 10 | 159);
    if (right) gpu_write_gp0(0xE3000000 | 160), gpu_write_gp0(0xE4000000 | 239u << 10 | 319);
}

TEST_F(Display, VerticalSplitScreen) {
    gp1(0x08000001);
    gp1(0x03000000);
    for (int f = 0; f < 8; ++f) {
        draw_halves(true, true);
        gpu_vblank_tick();
    }
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 1);
    // The right half now goes missing. Its counter grows by one per vblank while the left one
    // stays 0, and the split is still reported after 8 such frames.
    for (int f = 0; f < 8; ++f) {
        draw_halves(true, false);
        gpu_vblank_tick();
    }
    int active = 0, left = 0, right = 0;
    gpu_vertical_split_debug(&active, &left, &right);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 8);
    // The ninth frame without the right half ends the split.
    draw_halves(true, false);
    gpu_vblank_tick();
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
    // A full-width drawing area counts as neither half.
    gp1(0x00000000);
    EXPECT_EQ(gpu_last_frame_vertical_split_screen(), 0);
}

}  // namespace
