// The audio trace: PCM taps with their statistics and WAV dumps, the event ring and its counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "sound_input/audio_trace.h"
#include "test_util.h"

namespace {

// Feeds known PCM and events to the audio trace and compares its counters, dumped WAV bytes and
// returned events with values worked out here. The trace is shared by the whole process, so the
// fixture initializes it before each test, and the absolute totals below depend on that. PCM goes
// in per tap and comes back as statistics or as a dumped file read from disk. The ramp's samples
// encode their frame number, negated on the right, so a dumped sample shows which frame and which
// side it came from.
std::vector<int16_t> ramp(int frames, int start) {
    std::vector<int16_t> v(2 * size_t(frames));
    for (int i = 0; i < frames; ++i) {
        v[2 * i] = int16_t(start + i);
        v[2 * i + 1] = int16_t(-(start + i));
    }
    return v;
}

class AudioTrace : public ::testing::Test {
protected:
    void SetUp() override { audio_trace_init(); }
    std::string path(const char* name) { return std::string(VX_TEST_WORK_DIR) + "/" + name; }
};

TEST_F(AudioTrace, TapStatistics) {
    // The frames' louder sides are 0, 100, 300 and 32,768: three are nonzero, two lie above 256,
    // and the peak is one more than an int16_t can hold.
    const int16_t frames[] = {0, 0, 100, -3, 0, 300, -32768, 5};
    audio_trace_pcm(AUDIO_TAP_SPU_OUT, frames, 4);
    // This call and the next two must add nothing: frames[0] still has to be 4 below.
    audio_trace_pcm(AUDIO_TAP_SPU_OUT, nullptr, 4);
    audio_trace_pcm(AUDIO_TAP_SPU_OUT, frames, 0);
    audio_trace_pcm(4, frames, 4);
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.frames[0], 4u);
    EXPECT_EQ(st.nonzero[0], 3u);
    EXPECT_EQ(st.audible[0], 2u) << "above 256";
    EXPECT_EQ(st.peak[0], 32768);
    EXPECT_EQ(st.frames[1], 0u);
    audio_trace_get_stats(nullptr);
    audio_trace_set_tap_rate(2, 48000);
    // A rate of 0 leaves the 48,000 set before it, and tap 7 takes no rate and reads back as
    // 44,100.
    audio_trace_set_tap_rate(2, 0);
    audio_trace_set_tap_rate(7, 8000);
    EXPECT_EQ(audio_trace_tap_rate(2), 48000u);
    EXPECT_EQ(audio_trace_tap_rate(7), 44100u);
    audio_trace_set_tap_rate(2, 44100);
}

// Appends of every size, so that the levels are counted both four frames at a time and one by
// one, over the edge values: zero, the audible threshold either side, both ends of the range, and
// frames whose louder side is the left or the right.
TEST_F(AudioTrace, LevelsOfEveryAppendSize) {
    const int16_t edges[] = {0, 1, -1, 256, -256, 257, -257, 32767, -32767, -32768, 100, -3000};
    constexpr int k_edges = int(sizeof edges / sizeof edges[0]);
    std::vector<int16_t> frames;
    for (int i = 0; i < 997; ++i) {
        frames.push_back(edges[i % k_edges]);
        // As 5 and 12 share no factor, the right side visits each edge once in 12 frames, and i /
        // k_edges shifts the pairing by one every round. Frame 13 pairs edges[1] = 1 with
        // edges[(65 + 1) % 12] = -257. After 144 frames every left and right pair has occurred.
        frames.push_back(edges[(i * 5 + i / k_edges) % k_edges]);
    }
    uint64_t nonzero = 0, audible = 0;
    int32_t peak = 0;
    for (size_t i = 0; i < frames.size(); i += 2) {
        // Widened before abs, since 32,768 does not fit in 16 bits.
        const int32_t level = std::max(std::abs(int32_t(frames[i])), std::abs(int32_t(frames[i + 1])));
        nonzero += level > 0;
        audible += level > 256;
        peak = std::max(peak, level);
    }
    ASSERT_EQ(peak, 32768);
    for (int size = 1; size <= 9; ++size) {
        // Totals add up across appends, so each size starts again from zero.
        audio_trace_init();
        // The last append is cut to what remains: with size 9, 110 appends cover 990 frames and
        // the last takes 7.
        for (int at = 0; at < 997; at += size)
            audio_trace_pcm(AUDIO_TAP_SPU_OUT, &frames[2 * size_t(at)], std::min(size, 997 - at));
        AudioTraceStats st;
        audio_trace_get_stats(&st);
        EXPECT_EQ(st.frames[0], 997u) << size;
        EXPECT_EQ(st.nonzero[0], nonzero) << size;
        EXPECT_EQ(st.audible[0], audible) << size;
        EXPECT_EQ(st.peak[0], peak) << size;
    }
    // One append of them all, then a quiet one: the peak stays.
    audio_trace_init();
    audio_trace_pcm(AUDIO_TAP_SPU_OUT, frames.data(), 997);
    const std::vector<int16_t> quiet(2 * 64, 0);
    audio_trace_pcm(AUDIO_TAP_SPU_OUT, quiet.data(), 64);
    AudioTraceStats st;
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.nonzero[0], nonzero);
    EXPECT_EQ(st.peak[0], 32768);
}

TEST_F(AudioTrace, WavDumpRanges) {
    const std::vector<int16_t> v = ramp(50, 1000);
    audio_trace_pcm(AUDIO_TAP_CD_IN, v.data(), 50);
    const std::string f = path("range.wav");
    // 100 frames are asked for from frame 10, but 50 were written, so 40 come out.
    ASSERT_EQ(audio_trace_dump_wav(AUDIO_TAP_CD_IN, f.c_str(), 10, 100), 40);
    const std::vector<uint8_t> wav = vxtest::read_file(f);
    ASSERT_EQ(wav.size(), 44u + 40 * 4);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 + 160 - 8 = 196.
    EXPECT_EQ(vxtest::rd32(wav, 4), 40u * 4 + 36);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(vxtest::rd32(wav, 24), 44100u);
    EXPECT_EQ(vxtest::rd32(wav, 40), 160u);
    EXPECT_EQ(int16_t(wav[44] | wav[45] << 8), 1010) << "frame 10 first";

    const std::string none = path("none.wav");
    // A file left by an earlier run would make the check for no file fail.
    std::filesystem::remove(none);
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_CD_IN, none.c_str(), 50, 0), -1) << "a start at the total";
    EXPECT_FALSE(std::filesystem::exists(none)) << "and no file";
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_HOST, none.c_str(), -1, 0), -1) << "nothing written";
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_CD_IN, "", -1, 0), -1);
    EXPECT_EQ(audio_trace_dump_wav(9, f.c_str(), -1, 0), -1);
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_CD_IN, (path("missing") + "/x.wav").c_str(), -1, 0), -1);
}

TEST_F(AudioTrace, WavDumpKeepsTheNewestRing) {
    // The ramp runs past 16 bits and wraps, so the expected values go through the same cast:
    // 805,696 becomes 19,264.
    const int chunk = 1000000;
    std::vector<int16_t> v = ramp(chunk, 0);
    for (int k = 0; k < 5; ++k) audio_trace_pcm(AUDIO_TAP_SPU_OUT, v.data(), chunk);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_OUT), 5000000u);
    const std::string f = path("ring.wav");
    // Start -1 with count 0 dumps everything held, from the oldest frame on.
    ASSERT_EQ(audio_trace_dump_wav(AUDIO_TAP_SPU_OUT, f.c_str(), -1, 0), 4194304);
    const std::vector<uint8_t> wav = vxtest::read_file(f);
    ASSERT_EQ(wav.size(), 44u + 4194304u * 4);
    // The oldest frame held is number 5,000,000 - 4,194,304 = 805,696 of a ramp of 1,000,000.
    EXPECT_EQ(int16_t(wav[44] | wav[45] << 8), int16_t(805696));
    // The fifth chunk ran past the ring's end: its frames on both sides of the turn are whole, the
    // first after the turn at ring index 0 (frame 4,194,304 = 194,304 of its chunk).
    auto left_at = [&](size_t frame) { return int16_t(wav[44 + 4 * frame] | wav[45 + 4 * frame] << 8); };
    auto right_at = [&](size_t frame) { return int16_t(wav[46 + 4 * frame] | wav[47 + 4 * frame] << 8); };
    // Dump frame n is written frame 805,696 + n, which puts frame 4,194,304 at 3,388,608.
    const size_t turn = 4194304 - 805696;  // the dump's frame that was written at ring index 0
    EXPECT_EQ(left_at(turn - 1), int16_t(194303));
    EXPECT_EQ(left_at(turn), int16_t(194304));
    EXPECT_EQ(right_at(turn), int16_t(-194304));
    EXPECT_EQ(left_at(4194303), int16_t(999999)) << "the newest frame last";
    // The dump takes about 16 MB, so it is not left in the work directory.
    std::filesystem::remove(f);
}

TEST_F(AudioTrace, EventsAndCounters) {
    // Events recorded from here on carry this frame number, as e[9] shows.
    audio_trace_note_frame(77);
    for (uint32_t i = 0; i < 600000; ++i) audio_trace_event(AUDIO_EV_REG, i, 0);
    EXPECT_EQ(audio_trace_events_total(), 600000u);
    AudioEvent e[10];
    ASSERT_EQ(audio_trace_events_get(e, 10), 10);
    // The newest ten come back oldest first; seq counts from 0, so the last of 600,000 is 599,999.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(e[i].a, 599990u + uint32_t(i));
    EXPECT_EQ(e[9].seq, 599999u);
    EXPECT_EQ(e[9].frame, 77u);
    EXPECT_EQ(audio_trace_events_get(nullptr, 10), 0);
    EXPECT_EQ(audio_trace_events_get(e, 0), 0);

    AudioTraceStats st;
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.queue_lowater, 0u) << "none recorded reads as 0";
    // The last argument is the queue level: 40 and 90 become the low and high marks.
    audio_trace_event(AUDIO_EV_RENDER, 735, 40);
    audio_trace_event(AUDIO_EV_RENDER, 735, 90);
    audio_trace_event(AUDIO_EV_SKIP, 1, 0);
    audio_trace_event(AUDIO_EV_UNDERRUN, 0, 0);
    audio_trace_event(AUDIO_EV_MUTE, 1764, 0);
    audio_trace_event(AUDIO_EV_UNMUTE, 1764, 0);
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.pump_calls, 2u);
    EXPECT_EQ(st.queue_hiwater, 90u);
    EXPECT_EQ(st.queue_lowater, 40u);
    EXPECT_EQ(st.pump_skips, 1u);
    EXPECT_EQ(st.underruns, 1u);
    EXPECT_EQ(st.mutes, 1u);
    EXPECT_EQ(st.unmutes, 1u);
    // A recorded level of 0 must lower the mark from 40, although 0 is also what reads back when
    // nothing was recorded.
    audio_trace_event(AUDIO_EV_RENDER, 735, 0);
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.queue_lowater, 0u);
    EXPECT_STREQ(audio_trace_event_name(AUDIO_EV_CD_PUSH), "CD_PUSH");
    // 0 and 11 belong to no named event.
    EXPECT_STREQ(audio_trace_event_name(0), "?");
    EXPECT_STREQ(audio_trace_event_name(11), "?");
}

}  // namespace
