// The card workaround (on by default) and the card-activity queries: the abandoned-read pattern,
// the guard on the driver's words, pulse spacing and count, the I_MASK hold budget, the
// thread-switch deferral and the presentation hold. The workaround's state lives for the process,
// so each test starts by ending whatever episode an earlier one left.
#include <gtest/gtest.h>

#include <cstring>

#include "sio_fixture.h"

namespace {

using namespace vxtest;

constexpr uint32_t WORD_A = 0x0A6C10u, WORD_B = 0x0B4E30u, WORD_C = 0x0B4E38u;  // RAM offsets

void set_word(uint32_t off, uint32_t v) { std::memcpy(memory_get_ram_ptr() + off, &v, 4); }

// The driver's words: A, B, C.
void words(uint32_t a, uint32_t b, uint32_t c) {
    set_word(WORD_A, a);
    set_word(WORD_B, b);
    set_word(WORD_C, c);
}

int count_kind(uint8_t kind, int since_count) {
    int idx = 0, count = 0;
    const sio_card_handoff_rec* ring = sio_get_card_handoff(&idx, &count);
    int n = 0;
    for (int k = since_count; k < count; ++k) n += ring[k % sio_card_handoff_cap()].kind == kind;
    return n;
}

int handoff_count() {
    int count = 0;
    sio_get_card_handoff(nullptr, &count);
    return count;
}

class SioWorkaround : public SioCardTest {
protected:
    void SetUp() override {
        SioCardTest::SetUp();
        // End any episode left over: the words no longer show the stalled pattern.
        words(0xFFFFFFFFu, 0, 1);
        sio_qor_card_unstick_pump();
        sio_card_should_hold_imask_bit7();
        advance(20000);
        i_stat = 0;
        i_mask = 0;
    }
    void TearDown() override {
        words(0, 0, 0);
        SioTest::TearDown();
    }
    // The guest starts a read and drops the card after the FLAG byte.
    void abandoned_read() {
        select(0);
        for (uint8_t b : {0x81, 0x52, 0x00}) xfer(b);
        deselect();
    }
};

TEST_F(SioWorkaround, AbandonedReadRaisesIrq7Again) {
    words(0, 0, 0);
    const int before = handoff_count();
    abandoned_read();
    EXPECT_EQ(sio_card_handoff_armed(), 1);
    EXPECT_EQ(count_kind(1, before), 1) << "pattern recorded";
    EXPECT_EQ(count_kind(9, before), 1) << "immediate pulse";
    EXPECT_TRUE(i_mask & 0x80) << "I_MASK bit 7 forced on";
    EXPECT_TRUE(i_stat & 0x80) << "IRQ 7 raised afresh";
    EXPECT_GE(count_kind(4, before), 2) << "the 0x81 and 0x52 data writes";
    EXPECT_EQ(sio_should_defer_thread_switch(), 1);
    advance(1128960);
    EXPECT_EQ(sio_should_defer_thread_switch(), 0);
}

TEST_F(SioWorkaround, WordCNonZeroNeverActs) {
    words(0, 5, 7);
    const int before = handoff_count();
    abandoned_read();
    EXPECT_EQ(count_kind(9, before), 0);
    EXPECT_FALSE(i_mask & 0x80);
    for (int i = 0; i < 100; ++i) {
        advance(20000);
        sio_qor_card_unstick_pump();
    }
    EXPECT_EQ(count_kind(6, before), 0);
    EXPECT_FALSE(i_stat & 0x80);
    psx_write_word(I_MASK_ADDR, 0x80);
    psx_write_word(I_MASK_ADDR, 0);
    EXPECT_FALSE(i_mask & 0x80) << "no hold";
}

// With B non-zero the pump pulses IRQ 7 at least 17,640 cycles apart, 128 times in an episode.
TEST_F(SioWorkaround, PulsesAreSpacedAndLimited) {
    words(0, 1, 0);
    abandoned_read();  // closes a transaction: a pulse is pending
    i_stat = 0;
    std::vector<uint64_t> at;
    at.push_back(psx_cycle_count);  // the pulse right after the close
    for (int i = 0; i < 4000; ++i) {
        advance(1000);
        sio_qor_card_unstick_pump();
        if (i_stat & 0x80) {
            at.push_back(psx_cycle_count);
            i_stat = 0;
        }
    }
    EXPECT_EQ(at.size(), 128u);
    for (size_t k = 1; k < at.size(); ++k) EXPECT_GE(at[k] - at[k - 1], 17640u) << "pulse " << k;
}

// While the pattern holds, the guest's clearing of I_MASK bit 7 is held back 32 times in an
// episode; the 33rd clear goes through.
TEST_F(SioWorkaround, ImaskHoldBudget) {
    abandoned_read();  // arms hand-off logging
    words(0, 0, 0);
    const int before = handoff_count();
    int held = 0;
    for (int i = 0; i < 33; ++i) {
        psx_write_word(I_MASK_ADDR, 0x80);
        psx_write_word(I_MASK_ADDR, 0);
        held += (i_mask & 0x80) ? 1 : 0;
    }
    EXPECT_EQ(held, 32);
    EXPECT_FALSE(i_mask & 0x80);
    EXPECT_EQ(count_kind(10, before), 32);
    EXPECT_EQ(count_kind(2, before), 1) << "bit 7 set (once: the holds kept it set)";
    EXPECT_EQ(count_kind(3, before), 1) << "bit 7 cleared";
}

TEST_F(SioWorkaround, PresentationHoldWhileCardIsBusy) {
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    select(0);
    xfer(0x81);
    ASSERT_EQ(sio_card_protocol_active(), 1);
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    advance(5644799);
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    advance(1);
    EXPECT_EQ(sio_hold_present_for_card(), 0) << "no progress for ten vblank periods";
    xfer(0x53);
    EXPECT_EQ(sio_hold_present_for_card(), 1) << "progress re-arms the hold";
    deselect();
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    int pending = -1, busy = -1;
    uint16_t st = 0, ct = 1;
    sio_get_freeze_diag(&pending, nullptr, &st, &ct, &busy);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(ct, 0);
}

}  // namespace
