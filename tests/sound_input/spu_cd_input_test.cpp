// The SPU's CD-audio input ring: pushes, overflow, the mixer's takes and underflow counting.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sound_input/audio_trace.h"
#include "sound_input/spu_cd_input.h"

namespace {

// Frame i carries the low 16 bits of first + i on the left and their complement on the right, so a
// swapped, lost or shifted sample shows up. Frame 47200, for instance, is -18336 left and 18335
// right.
std::vector<int16_t> frames(uint32_t n, uint32_t first) {
    std::vector<int16_t> v(2 * size_t(n));
    for (uint32_t i = 0; i < n; ++i) {
        v[2 * i] = int16_t(first + i);
        v[2 * i + 1] = int16_t(~(first + i));
    }
    return v;
}

SpuCdInputState state() {
    SpuCdInputState s;
    spu_cd_audio_get_state(&s);
    return s;
}

class SpuCdInput : public ::testing::Test {
protected:
    // The tests compare absolute counters and trace totals, so both the ring and the trace start
    // from zero each time.
    void SetUp() override {
        spu_cd_audio_reset();
        audio_trace_init();
    }
};

TEST_F(SpuCdInput, OversizedPushKeepsTheNewestRingful) {
    const std::vector<int16_t> v = frames(400000, 0);
    spu_cd_audio_push(v.data(), 400000);
    const SpuCdInputState s = state();
    EXPECT_EQ(s.frame_count, SPU_CD_RING_FRAMES);
    // 400,000 pushed less 47,200 dropped leaves 352,800, the ring's size. The dropped frames count
    // as overflow and not as pushed, and the first frame taken is therefore number 47200.
    EXPECT_EQ(s.overflow_frames, 47200u);
    EXPECT_EQ(s.push_frames, SPU_CD_RING_FRAMES);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_CD_IN), uint64_t(SPU_CD_RING_FRAMES)) << "only kept frames traced";
    int16_t l, r;
    spu_cd_audio_take(&l, &r, 1);
    EXPECT_EQ(l, int16_t(47200));
    EXPECT_EQ(r, int16_t(~47200));
}

TEST_F(SpuCdInput, FullRingDropsItsOldestFrames) {
    // The second push continues the first one's numbering: 353,000 frames in all, 200 more than
    // fit, so frames 200 to 352999 must remain.
    const std::vector<int16_t> a = frames(352000, 0), b = frames(1000, 352000);
    spu_cd_audio_push(a.data(), 352000);
    spu_cd_audio_push(b.data(), 1000);
    SpuCdInputState s = state();
    EXPECT_EQ(s.frame_count, SPU_CD_RING_FRAMES);
    EXPECT_EQ(s.overflow_frames, 200u);
    // With a full ring the two positions are equal, just as with an empty one, so only frame_count
    // tells the two apart.
    EXPECT_EQ(s.write_pos, (s.read_pos + s.frame_count) % SPU_CD_RING_FRAMES);
    int16_t l, r;
    spu_cd_audio_take(&l, &r, 1);
    EXPECT_EQ(l, int16_t(200)) << "the 200 oldest are gone";
    // The pushed frames wrap around the end of the ring intact.
    for (uint32_t i = 201; i < 353000; ++i) {
        spu_cd_audio_take(&l, &r, 1);
        ASSERT_EQ(l, int16_t(i));
        ASSERT_EQ(r, int16_t(~i));
    }
    EXPECT_EQ(state().frame_count, 0u);
}

// The mixer takes its frames in batches: one batch across the end of the ring and on past what the
// ring holds gives the frames, positions and underflow count that single takes give.
TEST_F(SpuCdInput, BatchTakeCrossesTheRingEndAndRunsDry) {
    // Pushing and taking this many frames leaves the ring empty with both positions 100 frames
    // short of its end. The next 300 frames then split into 100 before the end and 200 after it.
    const uint32_t lead = SPU_CD_RING_FRAMES - 100;
    const std::vector<int16_t> a = frames(lead, 0), b = frames(300, 5000);
    spu_cd_audio_push(a.data(), int(lead));
    std::vector<int16_t> got(a.size());
    spu_cd_audio_take_frames(got.data(), int(lead), 1);
    EXPECT_EQ(got, a);
    spu_cd_audio_push(b.data(), 300);  // wraps around the end of the ring

    // The filler 7 is neither silence nor in the expected data, so the last 100 frames pass only
    // if the take writes zeros over them.
    got.assign(2 * 400, 7);
    spu_cd_audio_take_frames(got.data(), 400, 1);
    EXPECT_TRUE(std::equal(b.begin(), b.end(), got.begin())) << "both runs, in order";
    EXPECT_TRUE(std::all_of(got.begin() + 600, got.end(), [](int16_t x) { return x == 0; })) << "then silence";
    SpuCdInputState s = state();
    EXPECT_EQ(s.frame_count, 0u);
    // 352,700 + 300 wraps to 200: the 100 silent frames do not move the read position.
    EXPECT_EQ(s.read_pos, 200u);
    EXPECT_EQ(s.underflow_frames, 100u);

    spu_cd_audio_take_frames(got.data(), 50, 0);
    EXPECT_EQ(state().underflow_frames, 100u) << "CD audio disabled";
    // The ring is dry and CD audio enabled here, so either call would raise the underflow count if
    // it were not ignored.
    spu_cd_audio_take_frames(nullptr, 50, 1);
    spu_cd_audio_take_frames(got.data(), 0, 1);
    EXPECT_EQ(state().underflow_frames, 100u) << "nothing taken";
}

TEST_F(SpuCdInput, InvalidPushesChangeNothing) {
    const std::vector<int16_t> v = frames(4, 0);
    spu_cd_audio_push(nullptr, 4);
    spu_cd_audio_push(v.data(), 0);
    spu_cd_audio_push(v.data(), -5);
    EXPECT_EQ(state().push_frames, 0u);
    EXPECT_EQ(audio_trace_events_total(), 0u) << "no trace event";
    spu_cd_audio_push(v.data(), 4);
    AudioEvent e;
    ASSERT_EQ(audio_trace_events_get(&e, 1), 1);
    EXPECT_EQ(e.kind, AUDIO_EV_CD_PUSH);
    EXPECT_EQ(e.b, 4u) << "ring fill after the push";
}

TEST_F(SpuCdInput, UnderflowCountsOnlyAfterAPush) {
    // Starting from 1 shows that a take from an empty ring writes silence instead of leaving the
    // outputs alone.
    int16_t l = 1, r = 1;
    spu_cd_audio_take(&l, &r, 1);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(state().underflow_frames, 0u) << "nothing pushed since the reset";
    const std::vector<int16_t> v = frames(1, 9);
    spu_cd_audio_push(v.data(), 1);
    spu_cd_audio_take(&l, &r, 1);
    EXPECT_EQ(l, 9);
    spu_cd_audio_take(&l, &r, 0);
    EXPECT_EQ(state().underflow_frames, 0u) << "CD audio disabled";
    spu_cd_audio_take(&l, &r, 1);
    spu_cd_audio_take(&l, &r, 1);
    EXPECT_EQ(state().underflow_frames, 2u);
    spu_cd_audio_reset();
    const SpuCdInputState s = state();
    EXPECT_EQ(s.frame_count + s.push_frames + s.overflow_frames + s.underflow_frames, 0u);
}

}  // namespace
