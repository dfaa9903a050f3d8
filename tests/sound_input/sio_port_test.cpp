// SIO0 port: byte and acknowledge timing through the bus and the device service schedule, the
// status bits a driver polls, the one-byte buffer, transmit gating, the interrupt enables, the
// card acknowledge that waits for IRQ 7 to be taken, deselect and port reset.
#include <gtest/gtest.h>

#include "core/psx_cycles.h"
#include "sio_fixture.h"

namespace {

using namespace vxtest;

class SioPort : public SioTest {
protected:
    void SetUp() override {
        SioTest::SetUp();
        sio_set_pad_connected(0, 1);
    }
};

TEST_F(SioPort, ResetValues) {
    EXPECT_EQ(stat(), 0x0005);
    EXPECT_EQ(data(), 0xFF);
    EXPECT_EQ(ctrl(), 0);
    EXPECT_EQ(psx_read_half(SIO_MODE), 0u);
    EXPECT_EQ(psx_read_half(SIO_BAUD), 0u);
    psx_write_half(SIO_MODE, 0x000D);
    psx_write_half(SIO_BAUD, 0x0088);
    EXPECT_EQ(psx_read_half(SIO_MODE), 0x000Du);
    EXPECT_EQ(psx_read_half(SIO_BAUD), 0x0088u);
    EXPECT_EQ(psx_read_half(0x1F801042), 0u) << "other addresses in the block read 0";
    EXPECT_EQ(psx_read_half(0x1F801054), 0u) << "SIO1 reads 0";
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu) << "nothing due on an idle port";
}

// The byte ends 1,088 cycles after the write (received byte available), and the acknowledge
// comes 170 cycles later, exactly, with the devices advanced only by the service schedule.
TEST_F(SioPort, ByteAndAcknowledgeTiming) {
    select(0);
    send(0x01);
    EXPECT_EQ(stat() & (STAT_TX_READY | STAT_TX_DONE), 0) << "transmitter busy while the byte shifts";
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), BYTE_CYCLES);
    EXPECT_EQ(sio_cycles_to_irq(0x7Fu), 0xFFFFFFFFu) << "masked IRQ 7: nothing to wait for";
    const uint64_t t0 = psx_cycle_count;
    EXPECT_LE(psx_next_service_cycle, t0 + BYTE_CYCLES) << "the write pulled the next service in";

    advance(BYTE_CYCLES - 1);
    EXPECT_EQ(stat() & STAT_RX_READY, 0);
    advance(1);
    EXPECT_EQ(stat() & (STAT_TX_READY | STAT_RX_READY | STAT_TX_DONE), 0x7) << "byte ended at +1088";
    EXPECT_EQ(data(), 0xFF) << "the pad answers its address with 0xFF";
    EXPECT_EQ(stat() & STAT_RX_READY, 0) << "reading the data register empties it";

    advance(ACK_DELAY - 1);
    EXPECT_FALSE(irq7());
    EXPECT_EQ(stat() & STAT_ACK, 0);
    advance(1);
    EXPECT_TRUE(irq7()) << "acknowledge at +1258";
    EXPECT_EQ(psx_cycle_count - t0, BYTE_CYCLES + ACK_DELAY);
    // Exactly two status reads see the ACK bit, then it drops.
    EXPECT_EQ(stat() & (STAT_ACK | STAT_IRQ), STAT_ACK | STAT_IRQ);
    EXPECT_EQ(stat() & (STAT_ACK | STAT_IRQ), STAT_ACK | STAT_IRQ);
    EXPECT_EQ(stat() & (STAT_ACK | STAT_IRQ), STAT_IRQ) << "the interrupt request stays until control bit 4";
    set_ctrl(uint16_t(ctrl() | CTRL_ACK));
    EXPECT_FALSE(stat() & STAT_IRQ);
    EXPECT_EQ(ctrl() & CTRL_ACK, CTRL_ACK) << "control is stored as written";
}

// The device service is driven by whole charges too: one big advance services the byte, then the
// acknowledge on their own cycles.
TEST_F(SioPort, OneLongAdvanceDeliversBothEvents) {
    select(0);
    send(0x01);
    advance(5000);
    EXPECT_TRUE(irq7());
    EXPECT_EQ(data(), 0xFF);
}

TEST_F(SioPort, ControlBit4ClearsAckAtOnce) {
    select(0);
    send(0x01);
    advance(BYTE_CYCLES + ACK_DELAY);
    ASSERT_TRUE(sio_peek_stat() & STAT_ACK);
    set_ctrl(uint16_t(ctrl() | CTRL_ACK));
    EXPECT_EQ(stat() & (STAT_ACK | STAT_IRQ), 0);
}

TEST_F(SioPort, DataWriteWithTransmitDisabledDoesNothing) {
    const int seq = sio_get_seq();
    set_ctrl(CTRL_SELECT | CTRL_ACK_IRQ_EN);
    send(0x01);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    advance(5000);
    EXPECT_EQ(stat(), 0x0005);
    EXPECT_EQ(data(), 0xFF);
    EXPECT_FALSE(irq7());
    EXPECT_EQ(sio_get_seq(), seq);
}

// A byte written while one shifts waits in the buffer; a third is lost.
TEST_F(SioPort, OneByteBufferAndDroppedThirdByte) {
    const int seq0 = sio_get_seq();
    select(0);
    send(0x01);
    send(0x42);
    send(0x00);  // lost
    advance(BYTE_CYCLES);
    EXPECT_EQ(sio_get_seq(), seq0 + 1);
    EXPECT_EQ(stat() & STAT_TX_DONE, STAT_TX_DONE);
    advance(BYTE_CYCLES);
    EXPECT_EQ(sio_get_seq(), seq0 + 2) << "the buffered byte shifted next";
    EXPECT_EQ(data(), 0x41) << "the pad's ID answers the command byte";
    advance(10 * BYTE_CYCLES);
    EXPECT_EQ(sio_get_seq(), seq0 + 2) << "the third byte never went out";
}

TEST_F(SioPort, AcknowledgeWithoutInterruptEnable) {
    set_ctrl(CTRL_TX_EN | CTRL_SELECT);
    send(0x01);
    advance(BYTE_CYCLES + ACK_DELAY);
    EXPECT_TRUE(stat() & STAT_ACK) << "the device acknowledged";
    EXPECT_FALSE(stat() & STAT_IRQ);
    EXPECT_FALSE(irq7()) << "but no interrupt without control bit 12";
}

TEST_F(SioPort, UnclaimedByteIsNotAcknowledged) {
    select(0);
    EXPECT_EQ(xfer(0x55), (Xfer{0xFF, false}));
    deselect();
    sio_set_pad_connected(0, 0);
    EXPECT_EQ(talk(0, {0x01})[0], (Xfer{0xFF, false})) << "a disconnected pad does not answer";
    EXPECT_EQ(talk(1, {0x01})[0], (Xfer{0xFF, false})) << "nothing on port 2";
}

// A pad acknowledge is raised even while IRQ 7 is pending; a card acknowledge waits, retrying
// every 16 cycles, until the driver takes the previous interrupt.
TEST_F(SioPort, CardAcknowledgeWaitsForPendingIrq) {
    ScratchDir dir;
    memcard_init(dir.path().c_str());

    select(0);
    i_stat |= 0x80;  // an earlier IRQ 7 the driver has not taken
    send(0x01);
    advance(BYTE_CYCLES + ACK_DELAY);
    EXPECT_TRUE(sio_peek_stat() & STAT_IRQ) << "pad ACK raised regardless";
    deselect();
    set_ctrl(CTRL_ACK);

    select(0);
    send(0x81);
    advance(BYTE_CYCLES + ACK_DELAY);
    EXPECT_TRUE(sio_peek_stat() & STAT_ACK);
    EXPECT_FALSE(sio_peek_stat() & STAT_IRQ) << "card ACK deferred";
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 16u);
    for (int i = 0; i < 5; ++i) {
        advance(16);
        EXPECT_FALSE(sio_peek_stat() & STAT_IRQ) << "retry " << i;
    }
    psx_write_word(I_STAT_ADDR, ~0x80u);  // the driver takes the old interrupt
    EXPECT_FALSE(irq7());
    advance(15);
    EXPECT_FALSE(irq7());
    advance(1);
    EXPECT_TRUE(irq7()) << "raised at the next retry";
    EXPECT_TRUE(sio_peek_stat() & STAT_IRQ);
    deselect();
}

// Dropping select (with transmit still enabled) while a card acknowledge is pending delivers it
// at once; one that cannot interrupt yet survives the deselect. Dropping transmit enable as well
// cancels it.
TEST_F(SioPort, DeselectDeliversPendingCardAck) {
    ScratchDir dir;
    memcard_init(dir.path().c_str());
    const auto drop_select = [] { set_ctrl(CTRL_TX_EN | CTRL_ACK_IRQ_EN); };
    select(0);
    send(0x81);
    advance(BYTE_CYCLES + 50);
    ASSERT_FALSE(irq7());
    drop_select();
    EXPECT_TRUE(irq7()) << "delivered by the deselect";
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(sio_card_protocol_active(), 0);

    psx_write_word(I_STAT_ADDR, 0);
    i_stat |= 0x80;  // pending again
    select(0);
    send(0x81);
    advance(BYTE_CYCLES + 50);
    drop_select();
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 16u) << "deferred ACK re-armed after the deselect";
    psx_write_word(I_STAT_ADDR, ~0x80u);
    advance(16);
    EXPECT_TRUE(irq7());

    psx_write_word(I_STAT_ADDR, 0);
    select(0);
    send(0x81);
    advance(BYTE_CYCLES + 50);
    deselect();  // control 0
    EXPECT_FALSE(irq7());
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu) << "transmit disabled: the ACK is gone";
}

TEST_F(SioPort, ResetBitClearsThePort) {
    select(1);
    send(0x01);
    advance(100);
    set_ctrl(CTRL_RESET | CTRL_TX_EN);
    EXPECT_EQ(ctrl(), 0) << "a reset leaves control at 0";
    EXPECT_EQ(stat(), 0x0005);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu) << "the byte in flight is gone";
    advance(5000);
    EXPECT_FALSE(irq7());
}

TEST_F(SioPort, DroppingTransmitEnableCancelsTheTransfer) {
    select(0);
    send(0x01);
    send(0x42);
    advance(200);
    set_ctrl(CTRL_SELECT | CTRL_ACK_IRQ_EN);
    EXPECT_EQ(stat() & (STAT_TX_READY | STAT_TX_DONE), STAT_TX_READY | STAT_TX_DONE);
    EXPECT_EQ(g_sio_timing_active, 0u);
    advance(5000);
    EXPECT_FALSE(irq7());
}

// Byte-wide accesses reach the data and status registers as drivers use them.
TEST_F(SioPort, ByteWidthAccesses) {
    set_ctrl(CTRL_TX_EN | CTRL_SELECT | CTRL_ACK_IRQ_EN);
    psx_write_byte(SIO_DATA, 0x01);
    advance(BYTE_CYCLES);
    EXPECT_EQ(psx_read_byte(SIO_STAT) & STAT_RX_READY, STAT_RX_READY);
    EXPECT_EQ(psx_read_byte(SIO_DATA), 0xFFu);
}

}  // namespace
