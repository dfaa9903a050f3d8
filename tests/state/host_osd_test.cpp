// Save-state menu image, choice, messages and volume. The image is compared with a reviewed PNG committed
// in tests/state/golden; a mismatch writes the image drawn now to <test dir>/golden_actual for
// review, and VX_GOLDEN_UPDATE=1 rewrites the committed PNG after a deliberate change.
#include <gtest/gtest.h>

#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "state/host_osd.h"
#include "state/savestate.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
constexpr uint32_t kEntry = 0x80010000u;

class Menu : public ::testing::Test {
protected:
    void SetUp() override {
        // The zone is pinned, and tzset makes the C library take it up, so a local time worked out
        // from a slot file's modification time is the same on every machine.
        setenv("TZ", "UTC", 1);
        tzset();
        savestate_reset_for_tests();
        savestate_configure(dir_.path().c_str(), 0x1234, kEntry, "", 0);
        // The menu's state outlives a test, so each one starts with the menu closed and slot index
        // 0 selected.
        psx_savestate_menu_set_state(0, 0);
    }
    // Slot file (and thumbnail: a gradient with a frame) with a fixed modification time.
    void make_slot(int slot, bool thumb) {
        char path[600];
        savestate_slot_path(slot, path, sizeof path);
        // Not a real state, but enough for LoadingAnEmptySlotRequestsNothing to have its second
        // request accepted. It is written before utime runs, since writing sets the modification
        // time to now.
        vxtest::write_file(path, {1, 2, 3});
        const utimbuf t{1700000000, 1700000000};  // 2023-11-14 22:13 UTC
        utime(path, &t);
        if (!thumb) return;
        // Three 32-bit header words, the last two being width and height, then one word per pixel:
        // 12 + 49152 bytes.
        std::vector<uint8_t> b(12 + 128 * 96 * 4);
        vxtest::put32(b, 0, 0x48545350u), vxtest::put32(b, 4, 128), vxtest::put32(b, 8, 96);
        for (uint32_t y = 0; y < 96; ++y)
            for (uint32_t x = 0; x < 128; ++x) {
                const bool edge = x < 2 || y < 2 || x > 125 || y > 93;
                // Inside the frame, x = 100 and y = 50 give 200 << 16 | 100 << 8 | 0x60 =
                // 0x00C86460. Doubling cannot spill into the next byte, as x is at most 125 and y
                // at most 93 there.
                vxtest::put32(b, 12 + 4 * (y * 128 + x), edge ? 0x00FFFFFFu : (x * 2) << 16 | (y * 2) << 8 | 0x60);
            }
        std::string tp = path;
        // Needs a slot path that ends in a three-character extension.
        tp.replace(tp.size() - 3, 3, "thumb");
        vxtest::write_file(tp, b);
    }
    // Returns a copy, so a picture can still be compared after the menu has been redrawn. The top
    // byte of each pixel is dropped; px must point to a full menu image.
    static std::vector<uint8_t> rgb(const uint32_t* px) {
        std::vector<uint8_t> out(size_t(SAVESTATE_MENU_W) * SAVESTATE_MENU_H * 3);
        for (size_t i = 0; i < size_t(SAVESTATE_MENU_W) * SAVESTATE_MENU_H; ++i)
            out[3 * i] = uint8_t(px[i] >> 16), out[3 * i + 1] = uint8_t(px[i] >> 8), out[3 * i + 2] = uint8_t(px[i]);
        return out;
    }
    vxtest::ScratchDir dir_;
};

TEST_F(Menu, ImageMatchesTheReviewedGolden) {
    make_slot(1, true);
    make_slot(2, false);
    // Selects index 1, so the picture is drawn with an empty slot 0, a slot 1 with thumbnail and a
    // slot 2 without.
    psx_savestate_menu_set_state(1, 1);
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 480);
    const std::vector<uint8_t> now = rgb(px);
    const fs::path golden = fs::path(VX_SOURCE_DIR) / "tests/state/golden/savestate_menu.png";
    const char* update = std::getenv("VX_GOLDEN_UPDATE");
    if (update && update[0] == '1') {
        // Written before the load below, so an update run compares the picture with the file it
        // has just made.
        ASSERT_NE(stbi_write_png(golden.string().c_str(), w, h, 3, now.data(), w * 3), 0);
    }
    int gw = 0, gh = 0, gn = 0;
    uint8_t* g = stbi_load(golden.string().c_str(), &gw, &gh, &gn, 3);
    ASSERT_NE(g, nullptr) << "missing golden " << golden;
    const std::vector<uint8_t> want(g, g + size_t(gw) * size_t(gh) * 3);
    stbi_image_free(g);
    if (want != now) {
        const fs::path actual = fs::path(VX_TEST_BIN_DIR) / "golden_actual" / "savestate_menu.png";
        // stbi_write_png does not create missing directories.
        fs::create_directories(actual.parent_path());
        stbi_write_png(actual.string().c_str(), w, h, 3, now.data(), w * 3);
        ADD_FAILURE() << "menu image differs from " << golden << "; drawn now: " << actual;
    }
}

TEST_F(Menu, StateRedrawsAndPages) {
    const uint32_t* px = nullptr;
    // Nonzero, so the zero width checked below must have been written by the call.
    int w = 1, h = 1;
    EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 0) << "closed: no image";
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w, 0);
    psx_savestate_menu_set_state(1, 15);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 1);
    EXPECT_EQ(host_osd_needs_present(), 1);
    ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
    const std::vector<uint8_t> last = rgb(px);
    // Slot 15 is 11: the page of slots 10-12, the same as selecting 11.
    psx_savestate_menu_set_state(1, 0);
    psx_savestate_menu_overlay_image(&px, &w, &h);
    const std::vector<uint8_t> first = rgb(px);
    EXPECT_NE(first, last);
    psx_savestate_menu_set_state(1, -3);  // becomes 0: nothing to redraw
    psx_savestate_menu_overlay_image(&px, &w, &h);
    EXPECT_EQ(rgb(px), first);
    psx_savestate_menu_set_state(1, 11);
    psx_savestate_menu_overlay_image(&px, &w, &h);
    EXPECT_EQ(rgb(px), last);
}

TEST_F(Menu, LoadingAnEmptySlotRequestsNothing) {
    psx_savestate_menu_set_state(1, 4);
    savestate_menu_submit(0);
    EXPECT_EQ(savestate_pending(), 0);
    EXPECT_STREQ(host_osd_last_message(), "Slot 5 is empty") << "slots count from 1 for the user";
    EXPECT_EQ(psx_savestate_menu_needs_present(), 1) << "the menu stays open";
    // The file appears while the menu is open and no set_state follows, so the second submit has
    // to notice it by itself.
    make_slot(4, false);
    savestate_menu_submit(0);
    EXPECT_EQ(savestate_pending(), 1);
    EXPECT_EQ(psx_savestate_menu_needs_present(), 0) << "an accepted request closes the menu";
}

// The messages of finished saves and loads name the slot as the user counts it, 1 to 12.
TEST_F(Menu, SavestateNoticesCountSlotsFromOne) {
    struct Case {
        int is_load, slot, ok;
        const char* text;
    };
    // Covers both ends of the slot range and each pairing of save or load with success or failure.
    const Case cases[] = {
        {0, 0, 1, "Saved slot 1"},
        {0, 11, 0, "Save failed slot 12"},
        {1, 4, 1, "Loaded slot 5"},
        {1, 9, 0, "Load failed slot 10"},
    };
    for (const Case& c : cases) {
        psx_frontend_on_savestate_notify(c.is_load, c.slot, c.ok);
        EXPECT_STREQ(host_osd_last_message(), c.text);
    }
}

TEST_F(Menu, Volume) {
    // Sets a known start, as the volume outlives a test. Then 95 + 10 stops at 100, 100 - 200
    // stops at 0, and setting 150 directly is held to 100 too.
    host_volume_set(95);
    host_volume_adjust(10);
    EXPECT_EQ(host_volume_get(), 100);
    host_volume_adjust(-200);
    EXPECT_EQ(host_volume_get(), 0);
    EXPECT_EQ(host_volume_set(150), 0);
    EXPECT_EQ(host_volume_get(), 100);
}

}  // namespace
