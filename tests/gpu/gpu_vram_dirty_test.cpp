/*
 * Checks the 512-row dirty mask through its marks, counts and clears, with tracking on and off.
 * The tests share one process-wide tracker, so each sets the tracking mode it needs before marking
 * rows.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "gpu/gpu_vram_dirty.h"

namespace {

// Row r is bit r & 63 of word r >> 6, so row 100 is bit 36 of word 1; r must be below 512.
bool row_marked(uint32_t r) { return (gpu_vram_dirty_mask()[r >> 6] >> (r & 63)) & 1; }

TEST(VramDirty, TrackingOffAnswersAllDirtyAndMarksNothing) {
    gpu_vram_dirty_set_tracking(0);
    EXPECT_EQ(gpu_vram_dirty_tracking(), 0);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    EXPECT_EQ(gpu_vram_dirty_any(), 1);
    gpu_vram_dirty_mark_rect(0, 10, 4, 4);
    gpu_vram_dirty_mark_rows(20, 3);
    gpu_vram_dirty_mark_row(30);
    // The mask stays zero although the count says 512, so callers cannot read "all dirty" from the
    // mask itself.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(gpu_vram_dirty_mask()[i], 0u);
}

TEST(VramDirty, MarksWrapAndCount) {
    gpu_vram_dirty_set_tracking(1);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);  // everything dirty until the first clear
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0u);
    EXPECT_EQ(gpu_vram_dirty_any(), 0);

    gpu_vram_dirty_mark_rect(5, 510, 1, 4);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4u);
    for (uint32_t r : {510u, 511u, 0u, 1u}) EXPECT_TRUE(row_marked(r)) << r;
    EXPECT_FALSE(row_marked(2));

    gpu_vram_dirty_mark_rect(0, 100, 0, 10);  // no width: nothing
    gpu_vram_dirty_mark_rows(100, 0);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4u);
    gpu_vram_dirty_mark_row(100);
    gpu_vram_dirty_mark_rows(1023, 2);  // rows 511 and 0 again, by wrap
    // Only row 100 is new; a row marked twice counts once.
    EXPECT_EQ(gpu_vram_dirty_row_count(), 5u);

    gpu_vram_dirty_mark_rect(0, 7, 1, 512);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    gpu_vram_dirty_clear();
    // 600 rows pass the end by 88, and the count must still stop at 512.
    gpu_vram_dirty_mark_rows(0, 600);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);

    gpu_vram_dirty_set_tracking(0);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512u);
    // Row 100 was set just before, so switching tracking off must also empty the mask.
    EXPECT_FALSE(row_marked(100));
}

int verify_with(const char* value) {
    if (value) setenv("PSX_NET_VRAM_DIRTY_VERIFY", value, 1);
    else unsetenv("PSX_NET_VRAM_DIRTY_VERIFY");
    return gpu_vram_dirty_verify_enabled();
}

// The variable is read once per process, so each value is tried in a fresh one.
TEST(VramDirtyDeathTest, VerifySwitchFromEnvironment) {
    // This style re-executes the test binary, whereas a plain fork would inherit a value already
    // read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* value;
        int want;
    } cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"01", 0}, {"1", 1}, {"yes", 1}};
    // The child's exit code carries the switch value back to the parent.
    for (const auto& c : cases)
        EXPECT_EXIT(std::exit(verify_with(c.value)), testing::ExitedWithCode(c.want), "")
            << (c.value ? c.value : "(unset)");
}

}  // namespace
