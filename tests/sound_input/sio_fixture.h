// A machine with fresh timing state and a reset SIO0 port, driven as the guest drives it: through
// the bus, with time moving by the cycle counter and the device service schedule, and IRQ 7 seen
// in I_STAT.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/timing_fixture.h"
#include "sound_input/memcard.h"
#include "sound_input/sio.h"
#include "test_util.h"

namespace vxtest {

constexpr uint32_t SIO_DATA = 0x1F801040u, SIO_STAT = 0x1F801044u, SIO_MODE = 0x1F801048u, SIO_CTRL = 0x1F80104Au,
                   SIO_BAUD = 0x1F80104Eu, I_STAT_ADDR = 0x1F801070u, I_MASK_ADDR = 0x1F801074u;
constexpr uint16_t STAT_TX_READY = 0x0001, STAT_RX_READY = 0x0002, STAT_TX_DONE = 0x0004, STAT_ACK = 0x0080,
                   STAT_IRQ = 0x0200;
constexpr uint16_t CTRL_TX_EN = 0x0001, CTRL_SELECT = 0x0002, CTRL_ACK = 0x0010, CTRL_RESET = 0x0040,
                   CTRL_ACK_IRQ_EN = 0x1000, CTRL_PORT2 = 0x2000;
constexpr uint32_t BYTE_CYCLES = 1088, ACK_DELAY = 170;

// One byte of a conversation as the guest saw it.
struct Xfer {
    uint8_t reply;
    bool acked;  // IRQ 7 came after the byte
    bool operator==(const Xfer&) const = default;
};

class SioTest : public TimingTest {
protected:
    void SetUp() override {
        TimingTest::SetUp();
        sio_init();
        i_mask = 0;
    }

    static uint16_t stat() { return uint16_t(psx_read_half(SIO_STAT)); }
    static uint16_t ctrl() { return uint16_t(psx_read_half(SIO_CTRL)); }
    static uint8_t data() { return uint8_t(psx_read_byte(SIO_DATA)); }
    static void set_ctrl(uint16_t v) { psx_write_half(SIO_CTRL, v); }
    static void send(uint8_t b) { psx_write_byte(SIO_DATA, b); }
    static bool irq7() { return psx_read_word(I_STAT_ADDR) & 0x80; }
    // What a driver does after each ACK interrupt: acknowledge I_STAT and the port.
    static void ack_irq() {
        psx_write_word(I_STAT_ADDR, ~0x80u);
        set_ctrl(uint16_t(ctrl() | CTRL_ACK));
    }
    static void advance(uint32_t n) { psx_advance_cycles(n); }

    static void select(int port) { set_ctrl(uint16_t(CTRL_TX_EN | CTRL_SELECT | CTRL_ACK_IRQ_EN | (port ? CTRL_PORT2 : 0))); }
    static void deselect() { set_ctrl(0); }

    // One byte: written, shifted, answered; waits out the acknowledge window and takes the IRQ.
    static Xfer xfer(uint8_t b) {
        send(b);
        advance(BYTE_CYCLES);
        Xfer x{data(), false};
        advance(ACK_DELAY);
        x.acked = irq7();
        if (x.acked) ack_irq();
        return x;
    }

    // A whole conversation on one port; every byte is sent whatever the device answered.
    static std::vector<Xfer> talk(int port, const std::vector<uint8_t>& bytes) {
        select(port);
        std::vector<Xfer> out;
        for (uint8_t b : bytes) out.push_back(xfer(b));
        deselect();
        return out;
    }

    static std::vector<uint8_t> replies(const std::vector<Xfer>& xs) {
        std::vector<uint8_t> r;
        for (const Xfer& x : xs) r.push_back(x.reply);
        return r;
    }
    static std::vector<bool> acks(const std::vector<Xfer>& xs) {
        std::vector<bool> r;
        for (const Xfer& x : xs) r.push_back(x.acked);
        return r;
    }
    // Every byte acknowledged but the last.
    static std::vector<bool> all_but_last(size_t n) {
        std::vector<bool> r(n, true);
        if (n) r.back() = false;
        return r;
    }
};

// The same, with both memory cards fresh in a directory of their own.
class SioCardTest : public SioTest {
protected:
    void SetUp() override {
        SioTest::SetUp();
        ASSERT_FALSE(dir.path().empty());
        memcard_init(dir.path().c_str());
    }
    std::string card_file(int n) const { return dir.file("card" + std::to_string(n) + ".mcd"); }
    ScratchDir dir;
};

// Sector helpers for card conversations.
inline std::vector<uint8_t> card_read_cmd(uint16_t sector) {
    std::vector<uint8_t> b = {0x81, 0x52, 0x00, 0x00, uint8_t(sector >> 8), uint8_t(sector), 0, 0, 0, 0};
    b.resize(b.size() + 128 + 2, 0x00);
    return b;
}

inline uint8_t sector_xor(uint16_t sector, const std::vector<uint8_t>& data) {
    uint8_t x = uint8_t(sector >> 8) ^ uint8_t(sector);
    for (uint8_t d : data) x ^= d;
    return x;
}

inline std::vector<uint8_t> card_write_cmd(uint16_t sector, const std::vector<uint8_t>& data, uint8_t checksum) {
    std::vector<uint8_t> b = {0x81, 0x57, 0x00, 0x00, uint8_t(sector >> 8), uint8_t(sector)};
    b.insert(b.end(), data.begin(), data.end());
    b.push_back(checksum);
    b.insert(b.end(), {0x00, 0x00, 0x00});
    return b;
}

// A freshly formatted card, built from the published layout rather than by the code under test.
inline std::vector<uint8_t> fresh_card_image() {
    std::vector<uint8_t> img(131072, 0);
    auto frame = [&](int n) { return img.data() + n * 128; };
    frame(0)[0] = 'M', frame(0)[1] = 'C', frame(0)[127] = 0x0E;
    for (int n = 1; n <= 15; ++n) {
        uint8_t* f = frame(n);
        f[0] = 0xA0, f[8] = 0xFF, f[9] = 0xFF, f[127] = 0xA0;
    }
    for (int n = 16; n <= 35; ++n) {
        uint8_t* f = frame(n);
        f[0] = f[1] = f[2] = f[3] = 0xFF;
        f[8] = f[9] = 0xFF;
    }
    std::copy(frame(0), frame(0) + 128, frame(63));
    std::fill(img.begin() + 64 * 128, img.end(), 0xFF);
    return img;
}

}  // namespace vxtest
