// The SIO0 snapshot block: its stored layout, round trips in the middle of a card command with an
// acknowledge pending, the older block without the rumble section, and blocks refused with the
// port left as it was.
#include <gtest/gtest.h>

#include "sio_fixture.h"

namespace {

using namespace vxtest;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t BLOCK = 557, OLD_BLOCK = 541;

Bytes snapshot() {
    Bytes b(sio_snapshot_bytes());
    sio_snapshot_write(b.data());
    return b;
}

uint32_t at32(const Bytes& b, size_t o) { return rd32(b, o); }
uint16_t at16(const Bytes& b, size_t o) { return uint16_t(b[o] | b[o + 1] << 8); }

class SioSnapshot : public SioCardTest {
protected:
    void SetUp() override {
        SioCardTest::SetUp();
        sio_set_pad_connected(0, 1);
    }
    // A card read of sector 1 left in its data phase: `data_bytes` sent, then one more byte that
    // has ended, with its acknowledge 120 cycles away.
    void card_read_midway(int data_bytes) {
        select(0);
        for (uint8_t b : {0x81, 0x52, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0}) xfer(b);
        for (int i = 0; i < data_bytes; ++i) xfer(0);
        send(0x00);
        advance(BYTE_CYCLES + 50);
    }
    // The rest of that conversation, as the guest sees it.
    std::vector<Xfer> finish_read() {
        std::vector<Xfer> out;
        advance(ACK_DELAY - 50);
        out.push_back({data(), irq7()});
        ack_irq();
        while (out.size() < 200) {
            out.push_back(xfer(0));
            if (!out.back().acked) break;
        }
        deselect();
        return out;
    }
};

TEST_F(SioSnapshot, StoredLayout) {
    EXPECT_EQ(sio_snapshot_bytes(), BLOCK);
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    EXPECT_EQ(std::vector<uint32_t>(ends, ends + 5), (std::vector<uint32_t>{10, 38, 475, 533, 557}));

    sio_set_pad_analog(1, 1, 0x80, 0x80, 0x80, 0x80);
    sio_request_pad_type(0, 1);
    card_read_midway(5);
    const Bytes b = snapshot();
    EXPECT_EQ(at16(b, 2), sio_peek_stat()) << "status";
    EXPECT_EQ(at16(b, 6), 0x1013) << "control as last written (acknowledge bit included)";
    EXPECT_EQ(b[10], 0) << "pad 0 analog";
    EXPECT_EQ(b[11], 1) << "pad 1 analog";
    EXPECT_EQ(b[12], 0x01) << "connected mask";
    EXPECT_EQ(at16(b, 34), 0x0001) << "pad 0 type request";
    EXPECT_EQ(at16(b, 36), 0xFFFF) << "pad 1: none, sign-extended";
    EXPECT_EQ(at32(b, 38), 10u) << "card state: data phase";
    EXPECT_EQ(at32(b, 42), 0u) << "card port";
    EXPECT_EQ(b[46], 0x52) << "command";
    EXPECT_EQ(at16(b, 47), 1) << "sector";
    EXPECT_EQ(b[50], 0x01) << "sector LSB";
    EXPECT_EQ(b[51], 0xA0) << "sector 1, byte 0";
    EXPECT_EQ(at32(b, 179), 6u) << "data index";
    EXPECT_EQ(b[184], 0x08) << "FLAG";
    EXPECT_EQ(b[185 + 142], 0x08) << "port 1's saved FLAG";
    EXPECT_EQ(at32(b, 471), 2u) << "active device: card";
    EXPECT_EQ(at32(b, 475), 1u) << "timing active";
    EXPECT_EQ(at32(b, 501), 1u) << "ACK pending";
    EXPECT_EQ(at32(b, 505), 120u) << "ACK remaining";
    EXPECT_EQ(b[533], 1) << "source: card";
    EXPECT_EQ(b[535], 170) << "delay";
    EXPECT_EQ(b[536], 10) << "card state at the byte";
    EXPECT_EQ(at32(b, 537), uint32_t(sio_get_seq()));
    EXPECT_EQ(Bytes(b.begin() + 541, b.begin() + 553), Bytes(12, 0xFF)) << "rumble maps";
    EXPECT_EQ(vxtest::sha256_hex(b), "5e83dd0ebb8c23fceaf2d2c197c0f36be421a8f19fe6413f1a2808daeeec83b4") << "the whole block, byte for byte";
}

// Saved in the middle of a card read with an acknowledge pending, restored into a reset port: the
// block reads back byte for byte and the conversation ends exactly as it would have.
TEST_F(SioSnapshot, RoundTripMidCommand) {
    card_read_midway(20);
    const Bytes saved = snapshot();
    const uint32_t saved_istat = i_stat;
    const std::vector<Xfer> straight = finish_read();
    ASSERT_GT(straight.size(), 100u);
    EXPECT_EQ(straight.back().reply, 0x47);

    sio_init();
    ASSERT_EQ(sio_snapshot_read(saved.data(), BLOCK), 1);
    EXPECT_EQ(snapshot(), saved);
    EXPECT_EQ(sio_get_seq(), int(at32(saved, 537))) << "the byte sequence follows the block";
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 120u);
    i_stat = saved_istat;
    EXPECT_EQ(finish_read(), straight);
}

TEST_F(SioSnapshot, OlderBlockWithoutRumble) {
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    select(0);
    for (uint8_t b : {0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0}) xfer(b);
    for (uint8_t b : {0x01, 0x4D, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00}) xfer(b);
    deselect();
    const Bytes full = snapshot();
    ASSERT_EQ(Bytes(full.begin() + 541, full.begin() + 547), (Bytes{0x01, 0x00, 0x01, 0x00, 0x01, 0x00}));

    ASSERT_EQ(sio_snapshot_read(full.data(), OLD_BLOCK), 1);
    const Bytes after = snapshot();
    EXPECT_EQ(Bytes(after.begin(), after.begin() + OLD_BLOCK), Bytes(full.begin(), full.begin() + OLD_BLOCK));
    const Bytes map = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(Bytes(after.begin() + 541, after.begin() + 547), map);
    EXPECT_EQ(Bytes(after.begin() + 547, after.begin() + 553), map);
    EXPECT_EQ(Bytes(after.begin() + 553, after.end()), Bytes(4, 0)) << "motors stopped";
}

TEST_F(SioSnapshot, StoredReplyLengthAboveEightRestoresIdleExchange) {
    select(0);
    for (uint8_t b : {0x01, 0x42}) xfer(b);
    Bytes b = snapshot();
    ASSERT_EQ(at32(b, 13), 2u) << "exchange replying";
    b[29] = 9;
    ASSERT_EQ(sio_snapshot_read(b.data(), BLOCK), 1);
    const Bytes after = snapshot();
    EXPECT_EQ(at32(after, 13), 0u);
    EXPECT_EQ(after[29], 0);
    EXPECT_EQ(after[30], 0);
    EXPECT_EQ(after[31], 0);
}

// Only a restored block arms the interrupt countdown; it runs down one service step at a time
// (each register access and each I_STAT read) and then raises IRQ 7 with the status bits set.
TEST_F(SioSnapshot, RestoredCountdownRaisesIrq7) {
    Bytes b = snapshot();
    put32(b, 521, 1);
    put32(b, 525, 3);
    ASSERT_EQ(sio_snapshot_read(b.data(), BLOCK), 1);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 3u);
    EXPECT_FALSE(irq7());
    EXPECT_FALSE(irq7());
    EXPECT_TRUE(irq7()) << "third service step";
    EXPECT_EQ(sio_peek_stat() & 0x0285, 0x0285);
    int pending = 1, countdown = 1;
    sio_get_freeze_diag(&pending, &countdown, nullptr, nullptr, nullptr);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(countdown, 0);
}

// Blocks of other sizes, and blocks whose card port or data index lie outside what the state
// machine can index, are refused and leave the port as it was.
TEST_F(SioSnapshot, RefusedBlocksChangeNothing) {
    card_read_midway(3);
    const Bytes good = snapshot();
    sio_init();
    sio_set_pad_connected(0, 1);
    select(1);
    const Bytes live = snapshot();

    struct Case {
        const char* name;
        uint32_t size;
        size_t offset;
        uint32_t value;  // written as a u32 at offset (size 4) unless offset is npos
    };
    const size_t none = size_t(-1);
    const Case cases[] = {
        {"556 bytes", 556, none, 0},
        {"558 bytes", 558, none, 0},
        {"0 bytes", 0, none, 0},
        {"card port 2", BLOCK, 42, 2},
        {"data index 129", BLOCK, 179, 129},
        {"data index -1", BLOCK, 179, 0xFFFFFFFFu},
        {"port 1 record data index 200", BLOCK, 185 + 137, 200},
        {"port 2 record data index 129", BLOCK, 328 + 137, 129},
    };
    for (const Case& c : cases) {
        Bytes b = good;
        b.resize(std::max<size_t>(c.size, BLOCK), 0);
        if (c.offset != none) put32(b, c.offset, c.value);
        EXPECT_EQ(sio_snapshot_read(b.data(), c.size), 0) << c.name;
        EXPECT_EQ(snapshot(), live) << c.name;
    }
    EXPECT_EQ(sio_snapshot_read(nullptr, BLOCK), 0);
    Bytes edge = good;
    put32(edge, 179, 128);
    EXPECT_EQ(sio_snapshot_read(edge.data(), BLOCK), 1) << "128: the index after the last byte";
    sio_snapshot_write(nullptr);
}

}  // namespace
