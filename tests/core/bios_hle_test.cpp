#include <gtest/gtest.h>

#include "core/bios_hle.h"
#include "core/psx_bios_backend.h"
#include "guest_context.h"

namespace {

// A backend whose image offers both anchors, so both HLE tiers can be switched on.
psx_bios_image_desc g_image = {0, 0, 0, /*shell*/ 0x30000, /*deliver_event_ret*/ 0x80001234u, 0x80000, 0, 0,
                               "", "HLETEST", 1};
// Only the image is filled in. The object is global because activation keeps a pointer to it.
psx_bios_backend g_backend = {&g_image, nullptr, nullptr, nullptr, 0, nullptr};

class BiosHle : public ::testing::Test {
protected:
    // The machine is booted before the backend is activated; a test starting with the hook still
    // set would inherit the previous test's setup.
    void SetUp() override {
        vxtest::boot_machine(ctx);
        ASSERT_EQ(psx_bios_activate(&g_backend), 1);
        EXPECT_EQ(g_psx_bios_hle_hook, nullptr);  // activation switches HLE off
    }
    // Event table of n entries at RAM 0x2000 described by the kernel words at 0x120/0x124.
    void event_table(uint32_t n) {
        // The table is given by its address and its size in bytes, at 28 bytes an entry: four
        // entries make 112.
        psx_write_word(0xA0000120u, 0x80002000u);
        psx_write_word(0xA0000124u, n * 28);
    }
    // The status word sits 4 bytes into an entry, so entry 2 has it at 0x8000203C.
    uint32_t status(uint32_t i) { return psx_read_word(0x80002000u + i * 28 + 4); }
    // Puts the function number in register 9, as the B0 vector expects, and returns the cycles
    // charged. Arguments must already be in registers 4 to 7.
    uint64_t call_b0(uint32_t f) {
        ctx.gpr[9] = f;
        const uint64_t before = psx_get_cycle_count();
        EXPECT_EQ(bios_hle_dispatch(&ctx, 0xB0), 1);
        return psx_get_cycle_count() - before;
    }
    CPUState ctx;
};

TEST_F(BiosHle, PlanDecisions) {
    struct Case {
        psx_bios_hle_plan_in in;
        psx_bios_hle_plan_out out;
    } cases[] = {
        {{1, 0, 0, 1, 1, 1}, {1, 0, 1, 1, 0}},
        {{1, 0, 0, 0, 1, 1}, {0, 1, 1, 1, 0}},
        {{1, 1, 0, 1, 1, 1}, {1, 0, 0, 0, 0}},  // keep intro
        {{0, 0, 1, 0, 0, 1}, {0, 0, 1, 0, 1}},  // fast boot without a shell anchor
        {{1, 0, 1, 1, 1, 0}, {1, 0, 0, 0, 0}},  // no game entry: nothing to skip to
    };
    // Fields are compared one by one so that a failure names the decision that went wrong.
    for (const Case& c : cases) {
        const psx_bios_hle_plan_out o = psx_bios_hle_plan(c.in);
        EXPECT_EQ(o.apply_call_tier, c.out.apply_call_tier);
        EXPECT_EQ(o.warn_call_tier_unavailable, c.out.warn_call_tier_unavailable);
        EXPECT_EQ(o.skip_wanted, c.out.skip_wanted);
        EXPECT_EQ(o.apply_boot_skip, c.out.apply_boot_skip);
        EXPECT_EQ(o.warn_boot_skip_unavailable, c.out.warn_boot_skip_unavailable);
    }
}

TEST_F(BiosHle, ShellIsSkippedOnce) {
    psx_bios_hle_configure(0, 1);
    ASSERT_EQ(g_psx_bios_hle_hook, bios_hle_dispatch);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");
    // A marker value: the skip must set the return register to 0, which could not be told apart if
    // it were 0 already.
    ctx.gpr[2] = 77;
    // The number of the next record, taken before the call so that the record can be looked up
    // after it.
    const uint64_t seq = psx_hle_ring_seq();
    EXPECT_EQ(bios_hle_dispatch(&ctx, 0x30000), 1);
    EXPECT_EQ(ctx.gpr[2], 0u);
    EXPECT_EQ(psx_hle_ring_entry(seq)->handled, 2);
    // The skip is used up by the first call, so a later jump to the shell runs it.
    EXPECT_EQ(bios_hle_dispatch(&ctx, 0x30000), 0);
    psx_bios_hle_configure(0, 0);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
}

TEST_F(BiosHle, EventCallsServedNatively) {
    psx_bios_hle_configure(1, 0);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");
    // An empty event table leaves B0 calls to the BIOS.
    event_table(0);
    ctx.gpr[9] = 8;
    EXPECT_EQ(bios_hle_dispatch(&ctx, 0xB0), 0);

    event_table(4);
    // Entries 0 and 1 are marked as in use, so the new event must take entry 2. Its handle is then
    // 0xF1000002, with the index in the low bits.
    psx_write_word(0x80002000u + 4, 0x2000);
    psx_write_word(0x80002000u + 28 + 4, 0x1000);
    ctx.gpr[4] = 0xF0000011u;  // class
    ctx.gpr[5] = 0x20;         // event kind
    ctx.gpr[6] = 0x2000;       // mode: mark delivered
    ctx.gpr[7] = 0;
    EXPECT_EQ(call_b0(8), 58u);  // OpenEvent: 6 * 2 + 46
    EXPECT_EQ(ctx.gpr[2], 0xF1000002u);
    // A new event starts disabled, so it needs EnableEvent before it can be delivered.
    EXPECT_EQ(status(2), 0x1000u);

    ctx.gpr[4] = 0xF1000002u;
    EXPECT_EQ(call_b0(12), 40u);  // EnableEvent
    EXPECT_EQ(status(2), 0x2000u);
    ctx.gpr[4] = 0xF0000011u;
    ctx.gpr[5] = 0x20;
    // The charge covers all four entries: 12 * 4 + 36 = 84 cycles.
    EXPECT_EQ(call_b0(7), 12u * 4 + 36);  // DeliverEvent marks it delivered
    EXPECT_EQ(status(2), 0x4000u);
    ctx.gpr[4] = 0xF1000002u;
    EXPECT_EQ(call_b0(11), 40u);  // TestEvent
    EXPECT_EQ(ctx.gpr[2], 1u);
    // A successful test consumes the delivery and puts the event back to enabled, which is why the
    // next test returns 0.
    EXPECT_EQ(status(2), 0x2000u);
    call_b0(11);
    EXPECT_EQ(ctx.gpr[2], 0u);
    // Register 4 still holds the handle from the calls before.
    EXPECT_EQ(call_b0(9), 36u);  // CloseEvent
    EXPECT_EQ(status(2), 0u);
    ctx.gpr[9] = 10;  // not served
    EXPECT_EQ(bios_hle_dispatch(&ctx, 0xB0), 0);
}

TEST_F(BiosHle, RepeatedCallsShareOneRecord) {
    psx_bios_hle_configure(1, 0);
    const uint64_t seq = psx_hle_ring_seq();
    ctx.gpr[9] = 0x3F;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(bios_hle_dispatch(&ctx, 0xA0), 0);
    // Ten equal calls in a row take one record, whose count includes the first, so a polling loop
    // cannot flood the ring.
    EXPECT_EQ(psx_hle_ring_seq(), seq + 1);
    EXPECT_EQ(psx_hle_ring_entry(seq)->repeat, 10u);
    EXPECT_EQ(psx_hle_ring_entry(seq)->vector, 0xA0u);
    EXPECT_EQ(psx_hle_ring_entry(seq + 1), nullptr);
}

}  // namespace
