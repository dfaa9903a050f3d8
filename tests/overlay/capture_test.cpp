// Capture of CD-ROM DMA blocks and preservation of outgoing code: nothing before the game starts,
// the block table's replace and capacity rules, the region CRC, snapshots of overwritten pages
// where code ran (and none where it did not) with their evidence cleared, and the preserve queue
// that drops its oldest snapshot instead of growing while the disk refuses every write.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/fntrace.h"
#include "core/host_state.h"
#include "interp/dirty_ram_interp.h"
#include "interp/guest_machine.h"
#include "overlay/overlay_capture.h"
#include "platform/crc32.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kOverlay = 0x100000;  // physical

void mark_executed(uint32_t phys) {
    g_dirty_ram_exec_pc_bitmap[phys >> 7] |= 1u << ((phys >> 2) & 31);
    g_dirty_ram_dispatch_pc_bitmap[phys >> 7] |= 1u << ((phys >> 2) & 31);
    g_dirty_ram_exec_page_bitmap[phys >> 17] |= 1u << ((phys >> 12) & 31);
}
bool executed(uint32_t phys) { return (g_dirty_ram_exec_pc_bitmap[phys >> 7] >> ((phys >> 2) & 31)) & 1; }
bool dispatched(uint32_t phys) { return (g_dirty_ram_dispatch_pc_bitmap[phys >> 7] >> ((phys >> 2) & 31)) & 1; }
bool page_marked(uint32_t phys) { return (g_dirty_ram_exec_page_bitmap[phys >> 17] >> ((phys >> 12) & 31)) & 1; }

bool wait_for_file(const std::string& path) {
    for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(path);
}

struct Capture : ::testing::Test {
    vxtest::GuestMachine m;
    vxtest::ScratchDir dir;
    std::string store = dir.file("overlay_captures.json");

    void SetUp() override {
        g_overlay_region_floor = kOverlay;
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
        std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
        fntrace_set_game_range(0x80010000u, 0);
        ASSERT_EQ(overlay_capture_set_path(store.c_str()), 1);
        overlay_capture_set_enabled(1);
    }
    void TearDown() override {
        overlay_capture_reset();
        overlay_capture_store_reset();
        fntrace_set_game_range(0, 0);
    }
    void start_game() { fntrace_mark_game_started(&m.ctx); }
};

TEST_F(Capture, BlocksAreRecordedOnceTheGameHasStarted) {
    const uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    overlay_capture_on_dma(kOverlay, 8, a);
    EXPECT_EQ(overlay_capture_count(), 0u) << "before the game started";
    EXPECT_EQ(overlay_capture_is_active(), 0);

    start_game();
    overlay_capture_on_dma(kOverlay, 8, a);
    EXPECT_EQ(overlay_capture_is_active(), 1);
    overlay_capture_on_dma(kOverlay, 8, a);
    EXPECT_EQ(overlay_capture_count(), 1u);
    EXPECT_EQ(overlay_capture_get_region_crc(kOverlay, 8), crc32_compute(a, 8));
    overlay_capture_on_dma(kOverlay, 8, b);
    EXPECT_EQ(overlay_capture_get_region_crc(kOverlay, 8), crc32_compute(b, 8)) << "other bytes replace the copy";
    overlay_capture_on_dma(kOverlay, 4, a);
    EXPECT_EQ(overlay_capture_count(), 1u);
    const uint8_t expect[8] = {1, 2, 3, 4, 0, 0, 0, 0};
    EXPECT_EQ(overlay_capture_get_region_crc(kOverlay, 8), crc32_compute(expect, 8)) << "another length replaces it";

    // The region CRC: blocks that start inside the region, later ones over earlier ones, cut at its end.
    overlay_capture_on_dma(kOverlay - 4, 8, b);
    overlay_capture_on_dma(kOverlay + 2, 8, b);
    const uint8_t mixed[8] = {1, 2, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(overlay_capture_get_region_crc(kOverlay, 8), crc32_compute(mixed, 8));

    for (uint32_t i = overlay_capture_count(); i < CAPTURE_MAX_BLOCKS; ++i) overlay_capture_on_dma(0x1000 + 4 * i, 4, a);
    EXPECT_EQ(overlay_capture_count(), CAPTURE_MAX_BLOCKS);
    overlay_capture_on_dma(0x180000, 4, a);
    EXPECT_EQ(overlay_capture_count(), CAPTURE_MAX_BLOCKS) << "the 4,097th address is not recorded";
    overlay_capture_on_dma(kOverlay, 8, a);
    EXPECT_EQ(overlay_capture_get_region_crc(kOverlay, 2), crc32_compute(a, 2)) << "recorded addresses still replace";
}

TEST_F(Capture, OutgoingCodeIsPreservedBeforeItIsOverwritten) {
    start_game();
    const uint8_t byte = 0;
    overlay_capture_on_dma(0x1F0000, 1, &byte);  // capture becomes active
    mark_executed(kOverlay + 0x10);
    mark_executed(kOverlay + 0x1000);  // the next page: a neighbour, kept in the snapshot
    mark_executed(0x80000);            // far away: untouched

    overlay_capture_before_dma(kOverlay + 0x2000, 0x800);  // pages where nothing ran
    EXPECT_TRUE(executed(kOverlay + 0x10) && executed(kOverlay + 0x1000));
    EXPECT_FALSE(fs::exists(store));

    overlay_capture_before_dma(0x80000000u | kOverlay, 0x800);
    EXPECT_FALSE(executed(kOverlay + 0x10));
    EXPECT_FALSE(dispatched(kOverlay + 0x10));
    EXPECT_FALSE(page_marked(kOverlay));
    EXPECT_TRUE(executed(kOverlay + 0x1000)) << "only the overwritten pages start afresh";
    EXPECT_TRUE(executed(0x80000));
    ASSERT_TRUE(wait_for_file(store));
    overlay_capture_wait_pending();
    const std::string doc = vxtest::read_text(store);
    EXPECT_NE(doc.find("\"load_addr\": \"0x80100000\",\n    \"size\": 8196,"), std::string::npos)
        << "the page and its neighbour where code ran";
    EXPECT_NE(doc.find("\"executed_pcs\": [\"0x80100010\", \"0x80101000\"]"), std::string::npos);
    EXPECT_EQ(doc.find("0x80080000"), std::string::npos) << "pages outside the range are not selected";

    // A DMA that runs past the end of RAM reaches the last page.
    mark_executed(0x1FFFF0);
    overlay_capture_before_dma(0x1FF800, 0x2000);
    EXPECT_FALSE(executed(0x1FFFF0));
}

TEST_F(Capture, APreserveQueueThatCannotWriteDropsItsOldest) {
    const std::string unwritable = dir.file("later/overlay_captures.json");
    ASSERT_EQ(overlay_capture_set_path(unwritable.c_str()), 1);
    start_game();
    const uint8_t byte = 0;
    overlay_capture_on_dma(0x1F0000, 1, &byte);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 12; ++i) {
        mark_executed(kOverlay);
        overlay_capture_before_dma(kOverlay, 4);
    }
    EXPECT_LE(preserve_queue_length(), 8u);
    EXPECT_GE(preserve_queue_dropped(), 3u);
    fs::create_directories(dir.file("later"));
    overlay_capture_wait_pending();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vantrelix: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(preserve_queue_length(), 0u);
    EXPECT_TRUE(fs::exists(unwritable)) << "once the folder exists the queued snapshots are written";
}

}  // namespace
