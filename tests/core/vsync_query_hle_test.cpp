/*
 * Checks the native answer to a guest vsync query through its configure and try calls and the JSON
 * counters it reports. A try returns 1 when it answered in place of the guest routine and 0 when
 * that routine has to run. The configuration and the site lists take no CPU argument, so tests in
 * one process share them.
 */
#include <gtest/gtest.h>

#include <string>

#include "guest_context.h"

#include "board/vsync_query_hle.h"

namespace {

std::string stats() {
    char buf[1024];
    psx_vsync_query_hle_stats_json(buf, sizeof buf);
    return buf;
}

TEST(VsyncQueryHle, OffUntilConfigured) {
    CPUState ctx;
    vxtest::boot_machine(ctx);
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, 0x80012345u), 0);
    EXPECT_NE(stats().find("\"calls\":0,"), std::string::npos);
}

TEST(VsyncQueryHle, QueryFormIsAnsweredNatively) {
    CPUState ctx;
    vxtest::boot_machine(ctx);
    const uint32_t fn = 0x80020000u, counter = 0x80030000u, gp = 0x80030004u, t1 = 0x80030008u, cache = 0x8003000Cu;
    psx_write_word(counter, 42);
    psx_write_word(gp, 0x1F801814u);
    psx_write_word(t1, 0x1F801110u);
    psx_vsync_query_hle_configure(fn, counter, gp, t1, cache);
    ctx.gpr[4] = 0;  // wait form: the routine itself runs
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, fn), 0);
    EXPECT_NE(stats().find("\"fallback_mode\":1,"), std::string::npos);

    ctx.gpr[4] = 0xFFFFFFFFu;
    ctx.gpr[29] = 0x801FFF00u;
    ctx.gpr[31] = 0x80011110u;
    // Marker values: an answer that clobbered s0 or s1 would show up below.
    ctx.gpr[16] = 0x1616;
    ctx.gpr[17] = 0x1717;
    const uint64_t before = psx_get_cycle_count();
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, fn), 1);
    EXPECT_EQ(ctx.gpr[2], 42u);
    EXPECT_EQ(ctx.pc, 0x80011110u);
    EXPECT_EQ(ctx.gpr[29], 0x801FFF00u);
    EXPECT_EQ(ctx.gpr[16], 0x1616u);
    EXPECT_EQ(ctx.gpr[17], 0x1717u);
    EXPECT_GT(psx_get_cycle_count(), before);  // the replaced instructions are charged

    psx_write_word(t1, 0);  // a layout the replacement does not know
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, fn), 0);
    EXPECT_NE(stats().find("\"fallback_layout\":1,"), std::string::npos);
    // Zeros replace this test's addresses, which a later test in the same process would otherwise
    // find configured.
    psx_vsync_query_hle_configure(0, 0, 0, 0, 0);
}

TEST(VsyncQueryHle, SiteListsKeepDistinctEntriesUpTo48) {
    psx_vsync_query_hle_add_event_horizon_site(0x80010000u);
    psx_vsync_query_hle_add_event_horizon_site(0x80010000u);
    psx_vsync_query_hle_add_event_horizon_site(0);
    EXPECT_NE(stats().find("\"horizon_sites\":1,"), std::string::npos);
    // Sixty distinct addresses, four bytes apart, go in; the last twelve find the list full and
    // are dropped.
    for (uint32_t i = 0; i < 60; ++i) psx_vsync_query_hle_add_extra_event_horizon_site(0x80020000u + 4 * i);
    EXPECT_NE(stats().find("\"extra_horizon_sites\":48,"), std::string::npos);
}

}  // namespace
