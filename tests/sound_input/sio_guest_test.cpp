// A guest program of our own, run in the interpreter, drives the SIO0 port through its registers:
// it polls a digital pad on port 1 and an analog pad on port 2, finds no card on port 2, saves a
// whole block to the card on port 1 and reads it back. The card file on disk holds the block
// after the run.
#include <gtest/gtest.h>

#include <cstring>

#include "sio_fixture.h"
#include "sio_guest_run.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct GuestRun : ::testing::Test {
    static inline sio_guest_out out{};
    static inline bool ran = false;
    static inline Bytes card_file;
    static inline uint64_t cycles = 0;

    static void SetUpTestSuite() {
        vxtest::ScratchDir dir;
        ASSERT_FALSE(dir.path().empty());
        vxtest::GuestMachine m;
        const memcard_slot_config slots[2] = {{nullptr, 1}, {nullptr, 0}};
        vxtest::reset_for_sio_guest(m, dir.path(), slots);
        sio_set_pad_connected(0, 1);
        sio_set_pad_state_slot(0, 0xBFF7);  // Start and Cross held
        sio_set_pad_connected(1, 1);
        sio_set_pad_analog(1, 1, 0x11, 0x22, 0x33, 0x44);
        sio_set_pad_state_slot(1, 0xFFFF);
        psx_advance_cycles(0);

        ASSERT_TRUE(vxtest::run_sio_guest(m, out));
        cycles = psx_get_cycle_count();
        card_file = vxtest::read_file(dir.file("card1.mcd"));
        ran = true;
    }
};

TEST_F(GuestRun, ProgramRanToTheEnd) {
    ASSERT_TRUE(ran);
    EXPECT_EQ(out.done, 0x600DF00Du);
    // 2 polls, 1 probe, 1 identify and 130 sector commands of about 140 bytes at 1,258 cycles.
    EXPECT_GT(cycles, 130u * 138u * 1258u);
}

TEST_F(GuestRun, PadPolls) {
    const uint32_t digital[5] = {0xFF, 0x41, 0x5A, 0xF7, 0xBF};
    EXPECT_EQ(out.poll_count[0], 5u) << "a digital pad answers four bytes after its address";
    EXPECT_EQ(std::vector<uint32_t>(out.poll_reply[0], out.poll_reply[0] + 5),
              std::vector<uint32_t>(digital, digital + 5));
    EXPECT_EQ(out.poll_acks[0], 0x0Fu) << "the last byte is not acknowledged";

    const uint32_t analog[9] = {0xFF, 0x73, 0x5A, 0xFF, 0xFF, 0x33, 0x44, 0x11, 0x22};
    EXPECT_EQ(out.poll_count[1], 9u);
    EXPECT_EQ(std::vector<uint32_t>(out.poll_reply[1], out.poll_reply[1] + 9),
              std::vector<uint32_t>(analog, analog + 9));
    EXPECT_EQ(out.poll_acks[1], 0xFFu);
}

TEST_F(GuestRun, CardConversations) {
    EXPECT_EQ(out.port2_card_bytes, 1u) << "no card on port 2: the address byte goes unacknowledged";
    const uint32_t id[8] = {0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80};
    EXPECT_EQ(std::vector<uint32_t>(out.id_reply, out.id_reply + 8), std::vector<uint32_t>(id, id + 8));
    EXPECT_EQ(out.flag_before, 0x08u);
    EXPECT_EQ(out.flag_after, 0x00u);
    for (int k = 0; k <= SG_BLOCK_SECTORS; ++k) {
        EXPECT_EQ(out.write_end[k], 0x47u) << "write " << k;
        EXPECT_EQ(out.read_end[k], 0x47u) << "read " << k;
    }
    EXPECT_EQ(out.read_bad_checksum, 0u);
    EXPECT_EQ(out.mismatches, 0u);
}

TEST_F(GuestRun, CardFileHoldsTheBlock) {
    ASSERT_EQ(card_file.size(), MEMCARD_SIZE);
    const uint8_t* dirf = card_file.data() + SG_DIR_FRAME * 128;
    EXPECT_EQ(dirf[0], 0x51);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dirf + 10)), "BAVXTEST-SAVE");
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= dirf[i];
    EXPECT_EQ(dirf[127], x);
    int bad = 0;
    for (int k = 0; k < SG_BLOCK_SECTORS; ++k)
        for (int i = 0; i < 128; ++i)
            bad += card_file[(SG_BLOCK_FIRST + k) * 128 + i] != SG_PATTERN(SG_BLOCK_FIRST + k, i);
    EXPECT_EQ(bad, 0);
    // Everything else is still the fresh card.
    Bytes rest = card_file;
    const Bytes fresh = vxtest::fresh_card_image();
    std::copy(fresh.begin() + SG_DIR_FRAME * 128, fresh.begin() + (SG_DIR_FRAME + 1) * 128,
              rest.begin() + SG_DIR_FRAME * 128);
    std::copy(fresh.begin() + SG_BLOCK_FIRST * 128, fresh.begin() + (SG_BLOCK_FIRST + SG_BLOCK_SECTORS) * 128,
              rest.begin() + SG_BLOCK_FIRST * 128);
    EXPECT_TRUE(rest == fresh);
}

}  // namespace
