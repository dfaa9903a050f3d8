// The port's two environment switches, set before anything reads them: PSX_QOR_CARD_UNSTICK=0
// turns the card workaround off (no pulse, hold or forced I_MASK change, ever), and
// PSX_SIO_PAD_SYNC_RX=1 selects the direct pad mode (pad bytes answered at once, the acknowledge
// 1,258 cycles after the write; card bytes stay timed).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "sio_fixture.h"
#include "sound_input/sio_diag.h"

namespace {

const bool env_set = [] {
    setenv("PSX_QOR_CARD_UNSTICK", "0", 1);
    setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
    return true;
}();

using namespace vxtest;

void set_word(uint32_t off, uint32_t v) { std::memcpy(memory_get_ram_ptr() + off, &v, 4); }

class SioEnv : public SioCardTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(env_set);
        SioCardTest::SetUp();
        sio_set_pad_connected(0, 1);
    }
    void TearDown() override {
        set_word(0x0A6C10u, 0), set_word(0x0B4E30u, 0), set_word(0x0B4E38u, 0);
        SioTest::TearDown();
    }
};

TEST_F(SioEnv, WorkaroundOffNeverActs) {
    set_word(0x0A6C10u, 0), set_word(0x0B4E30u, 1), set_word(0x0B4E38u, 0);  // the stalled pattern
    select(0);
    for (uint8_t b : {0x81, 0x52, 0x00}) xfer(b);
    deselect();
    EXPECT_FALSE(i_mask & 0x80);
    EXPECT_FALSE(i_stat & 0x80);
    for (int i = 0; i < 50; ++i) {
        psx_advance_cycles(20000);
        sio_qor_card_unstick_pump();
        psx_write_word(I_MASK_ADDR, 0x80);
        psx_write_word(I_MASK_ADDR, 0);
        ASSERT_FALSE(i_mask & 0x80) << "no hold";
        ASSERT_FALSE(i_stat & 0x80) << "no pulse";
    }
    int idx = 0, count = 0;
    const sio_card_handoff_rec* ring = sio_get_card_handoff(&idx, &count);
    ASSERT_GT(count, 0) << "the log still records";
    for (int k = 0; k < std::min(count, sio_card_handoff_cap()); ++k)
        EXPECT_TRUE(ring[k].kind != 6 && ring[k].kind != 9 && ring[k].kind != 10) << "kind " << int(ring[k].kind);
}

TEST_F(SioEnv, DirectPadMode) {
    select(0);
    const uint64_t t0 = psx_cycle_count;
    send(0x01);
    EXPECT_EQ(data(), 0xFF) << "answered at once";
    EXPECT_EQ(stat() & (STAT_TX_READY | STAT_TX_DONE), 0) << "transmitter busy until the acknowledge";
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 1258u);
    advance(1257);
    EXPECT_FALSE(irq7());
    advance(1);
    EXPECT_TRUE(irq7());
    EXPECT_EQ(psx_cycle_count - t0, 1258u);
    ack_irq();
    send(0x42);
    EXPECT_EQ(data(), 0x41);
    advance(1258);
    ack_irq();
    uint32_t audit[21];
    sio_get_card_arm_audit(audit);
    EXPECT_EQ(audit[7 + 0], 2u) << "pad record: two bytes";
    EXPECT_EQ(audit[7 + 1], 2u) << "both scheduled an ACK";
    deselect();

    // Card bytes stay timed.
    select(0);
    send(0x81);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), BYTE_CYCLES);
    advance(BYTE_CYCLES + ACK_DELAY);
    EXPECT_TRUE(irq7());
    deselect();
}

}  // namespace
