// SPU voice laws through the register interface: ADSR phases and rates, volume sweeps, noise,
// pitch stepping and block decoding, and the reverb's addressing rules. Expected values are worked
// out by hand from the rules in the comments of each table.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory.h"
#include "sound_input/spu_cd_input.h"
#include "sound_input/spu_debug.h"
#include "sound_input/spu_shadow.h"
#include "spu_test_util.h"

namespace {

using namespace spu_test;

void render(int frames) {
    std::vector<int16_t> buf(2 * size_t(frames > 0 ? frames : 1));
    while (frames > 0) {
        const int n = frames < 4096 ? frames : 4096;
        spu_render(buf.data(), n);
        frames -= n;
    }
}

SpuVoiceState voice(int v) {
    SpuVoiceState s;
    spu_get_voice_state(v, &s);
    return s;
}

// A sounding voice 0 on looping silence, for tests that need a voice on at entry.
void start_voice(uint16_t adsr_lo, uint16_t adsr_hi, int v = 0) {
    upload(w, 0x1000, block(0x00, 0x07, {}));
    w(voff(v, 0x4), 0x1000);
    w(voff(v, 0x6), 0x1000 / 8);
    w(voff(v, 0x8), adsr_lo);
    w(voff(v, 0xA), adsr_hi);
    w(0x1AA, 0x8000);
    w(0x188, uint16_t(1u << v));
}

struct Check {
    int frames;  // since key on
    int level;
    int phase;
    bool on = true;
};
struct AdsrCase {
    const char* what;
    uint16_t lo, hi;
    int key_off_at;  // frame of the key off, -1 for none
    std::vector<Check> checks;
};

// A = lo | hi << 16: attack rate bits 8-14 (exponential bit 15), decay rate bits 4-7 (x 4, always
// exponential), sustain level bits 0-3 ((n + 1) x 0x800), sustain rate bits 22-28, decrease bit 30,
// exponential bit 31; release rate bits 16-20 (x 4), exponential bit 21.
// A rate R steps by 7 - (R & 3) (increase) or (R & 3) - 8 (decrease), shifted left by 11 - R / 4
// for R < 44, every 2^(R / 4 - 11) frames for R >= 48 (every 32,768 frames at the slowest
// settings that still move).
TEST(SpuEnvelope, AdsrPhasesAndRates) {
    const AdsrCase cases[] = {
        {"attack rate 0: 14,336 a frame, then decay from full level", 0x000F, 0x1FC0, -1,
         {{1, 14336, 0}, {2, 28672, 0}, {3, 32767, 0}, {4, 32767 - 16384, 2}}},
        {"attack rate 20: 448 a frame", 0x140F, 0x1FC0, -1, {{1, 448, 0}, {10, 4480, 0}}},
        {"attack rate 43: 8 a frame", 0x2B0F, 0x1FC0, -1, {{1, 8, 0}, {100, 800, 0}}},
        {"attack rate 44: 7 a frame", 0x2C0F, 0x1FC0, -1, {{1, 7, 0}, {100, 700, 0}}},
        {"attack rate 48: 7 every second frame", 0x300F, 0x1FC0, -1, {{1, 0, 0}, {2, 7, 0}, {4, 14, 0}}},
        {"attack rate 126: one step of 5 per 32,768 frames", 0x7E0F, 0x1FC0, -1, {{32767, 0, 0}, {32768, 5, 0}}},
        {"attack rate 127 never moves", 0x7F0F, 0x1FC0, -1, {{40000, 0, 0}}},
        {"exponential attack rate 20: a quarter step past 0x5FFF", 0x940F, 0x1FC0, -1,
         {{54, 24192, 0}, {55, 24640, 0}, {56, 24752, 0}}},
        {"exponential attack rate 41: half the step at half the rate past 0x5FFF", 0xA90F, 0x1FC0, -1,
         {{2048, 24576, 0}, {2049, 24576, 0}, {2050, 24582, 0}}},
        {"exponential attack rate 46: a quarter of the rate past 0x5FFF", 0xAE0F, 0x1FC0, -1,
         {{4916, 24580, 0}, {4919, 24580, 0}, {4920, 24585, 0}}},
        {"exponential attack rate 48: a quarter of the rate past 0x5FFF", 0xB00F, 0x1FC0, -1,
         {{7022, 24577, 0}, {7029, 24577, 0}, {7030, 24584, 0}}},
        {"decay rate 0 halves the level; sustain level 7 (0x4000) reached at once", 0x0007, 0x1FC0, -1,
         {{4, 16383, 2}}},
        {"sustain level 6 (0x3800) needs a second decay step", 0x0006, 0x1FC0, -1, {{4, 16383, 1}, {5, 8191, 2}}},
        {"decay rate 15 (60): exponential steps every 16 frames", 0x00F0, 0x1FC0, -1,
         {{4, 32767, 1}, {18, 32767, 1}, {19, 32759, 1}}},
        {"linear decreasing sustain rate 20: -512 a frame", 0x000F, 0x4500, -1, {{4, 16383, 2}, {6, 15359, 2}}},
        {"linear increasing sustain rate 20: +448 a frame", 0x000F, 0x0500, -1, {{4, 16383, 2}, {6, 17279, 2}}},
        {"exponential decreasing sustain rate 0: halves", 0x000F, 0xC000, -1, {{4, 16383, 2}, {5, 8191, 2}}},
        {"linear release rate 20 (field 5): -512 a frame until off", 0x000F, 0x1FC5, 3,
         {{3, 28672 - 512, 3}, {4, 28672 - 1024, 3}, {57, 512, 3, true}, {58, 0, 3, false}}},
        {"exponential release rate 0 (field 0)", 0x000F, 0x1FE0, 3, {{3, 28672 - 14336, 3}, {4, 7168, 3}}},
        {"release field 31 (rate 124) never moves", 0x000F, 0x1FDF, 4, {{4, 32767, 3}, {40000, 32767, 3}}},
        // Keyed off before its first frame, a voice is released at level 0: off after one frame,
        // however slow its release.
        {"key off before the first frame, slow release (field 20)", 0x000F, 0x1FD4, 1, {{1, 0, 3, false}}},
        {"key off before the first frame, release that never moves", 0x000F, 0x1FDF, 1, {{1, 0, 3, false}}},
    };
    for (const AdsrCase& c : cases) {
        spu_init();
        start_voice(c.lo, c.hi);
        int done = 0;
        for (const Check& k : c.checks) {
            if (c.key_off_at >= 0 && done <= c.key_off_at - 1 && k.frames >= c.key_off_at) {
                render(c.key_off_at - 1 - done);
                done = c.key_off_at - 1;
                w(0x18C, 1);
            }
            render(k.frames - done);
            done = k.frames;
            const SpuVoiceState s = voice(0);
            EXPECT_EQ(s.env, k.level) << c.what << ", after " << k.frames << " frames";
            EXPECT_EQ(s.env_phase, k.phase) << c.what << ", after " << k.frames << " frames";
            EXPECT_EQ(s.active != 0, k.on) << c.what << ", after " << k.frames << " frames";
            EXPECT_EQ(r(voff(0, 0xC)), k.level) << "the envelope register reads the level";
        }
    }
}

// Sweep register: bit 15 sweep mode, 14 exponential, 13 decrease, 12 negative phase, bits 0-6 rate.
TEST(SpuEnvelope, VolumeSweeps) {
    struct Case {
        const char* what;
        uint16_t fixed;  // written first (sets the level), 0xFFFF for none
        uint16_t sweep;
        int frames;
        int16_t level;
    };
    const Case cases[] = {
        {"linear increase rate 0", 0xFFFF, 0x8000, 2, 28672},
        {"linear increase clamps at 0x7FFF", 0xFFFF, 0x8000, 5, 32767},
        {"linear decrease rate 20 from 0x7FFE", 0x3FFF, 0xA014, 3, 32766 - 1536},
        {"negative phase grows downwards", 0xFFFF, 0x9000, 1, -14336},
        {"negative phase from a positive level starts at 0", 0x1000, 0x9000, 1, -14336},
        {"exponential increase past 0x5FFF takes a quarter step", 0x3000, 0xC000, 1, 0x6000 + 3584},
        {"exponential decrease rate 0 halves", 0x3FFF, 0xE000, 1, 16383},
        {"negative phase, exponential increase from -32768", 0x4000, 0xD000, 1, -32767},
        {"rate 127 never moves", 0x2000, 0x807F, 40000, 0x4000},
    };
    for (const Case& c : cases) {
        // Main volume left: steps only while the SPU is enabled.
        spu_init();
        if (c.fixed != 0xFFFF) w(0x180, c.fixed);
        w(0x180, c.sweep);
        render(c.frames);
        EXPECT_EQ(int16_t(r(0x180)), c.fixed == 0xFFFF ? 0 : int16_t(uint16_t(c.fixed << 1))) << c.what << ": no step while disabled";
        spu_init();
        if (c.fixed != 0xFFFF) w(0x180, c.fixed);
        w(0x180, c.sweep);
        w(0x1AA, 0x8000);
        render(c.frames);
        EXPECT_EQ(int16_t(r(0x180)), c.level) << c.what << " (main)";
        EXPECT_EQ(int16_t(r(0x1B8)), c.level) << c.what << " (current main)";

        // Voice 5 right: steps only while a voice sounds at the start of the render.
        spu_init();
        if (c.fixed != 0xFFFF) w(voff(5, 0x2), c.fixed);
        w(voff(5, 0x2), c.sweep);
        start_voice(0x000F, 0x1FC0);
        render(c.frames);
        EXPECT_EQ(int16_t(r(voff(5, 0x2))), c.level) << c.what << " (voice)";
        EXPECT_EQ(int16_t(spu_read(0x1F801E00 + 4 * 5 + 2)), c.level) << c.what << " (current voice)";
        EXPECT_EQ(voice(5).vol_cur_r, c.level);
    }
    // A volume write restarts the step accumulator: rate 48 steps every second frame.
    spu_init();
    w(0x1AA, 0x8000);
    w(0x180, 0x8030);
    render(1);
    w(0x180, 0x8030);
    render(1);
    EXPECT_EQ(int16_t(r(0x180)), 0);
    render(1);
    EXPECT_EQ(int16_t(r(0x180)), 7);
}

// LFSR from 0: each step shifts in 1 XOR bits 15, 12, 11 and 10, giving 0x0001, 0x0003, ... 0x03FF,
// 0x07FF, 0x0FFE, 0x1FFD, 0x3FFA. The timer loses (step + 4) a frame and steps the LFSR when it
// goes negative, then gains 0x20000 >> shift (twice if still negative).
TEST(SpuEnvelope, NoiseGenerator) {
    const uint16_t lfsr_after[] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F,
                                   0x00FF, 0x01FF, 0x03FF, 0x07FF, 0x0FFE, 0x1FFD, 0x3FFA};
    struct Case {
        const char* what;
        uint16_t cnt;
        int frames;
        int steps;
    };
    const Case cases[] = {
        {"shift 15, step 3: every frame", 0x8000 | 0x3F00, 14, 14},
        {"shift 13, step 0: every fourth frame", 0x8000 | 0x3400, 13, 4},
        {"shift 12, step 1: 32 / 5, every seventh frame", 0x8000 | 0x3100, 15, 3},
        {"shift 0: one step per 32,768 frames", 0x8000, 32769, 2},
        {"disabled: nothing moves", 0x3F00, 10, 0},
    };
    for (const Case& c : cases) {
        spu_init();
        w(0x1AA, c.cnt);
        render(c.frames);
        SpuGlobalState g;
        spu_get_global_state(&g);
        EXPECT_EQ(g.noise_lfsr, lfsr_after[c.steps]) << c.what;
    }
    // A noise voice outputs the LFSR as its sample: voice 1 with full envelope and volume is
    // captured (after the envelope) at 0x800.
    spu_init();
    w(0x194, 0x0002);
    w(voff(1, 0x0), 0x3FFF);
    start_voice(0x00FF, 0x1FC0, 1);  // full level after three frames, then a slow decay
    w(0x1AA, 0x8000 | 0x3F00);
    render(5);
    const int16_t captured = int16_t(spu_get_ram()[0x808] | spu_get_ram()[0x809] << 8);
    EXPECT_EQ(captured, int16_t((int32_t(0x000F) * 32767) >> 15)) << "the LFSR of the fifth frame's voice stage";
}

TEST(SpuMixer, PitchStepping) {
    struct Case {
        uint16_t pitch;
        int frames;
        int block_pos;
        uint16_t counter;
    };
    const Case cases[] = {
        {0x1000, 10, 10, 0},      // one sample a frame
        {0x0800, 10, 5, 0},       // one every second frame
        {0x0800, 11, 5, 0x800},
        {0x1800, 4, 6, 0},
        {0x4000, 3, 7, 0},        // the register's top bits are ignored: 0x4000 & 0x3FFF = 0
        {0x3FFF, 2, 7, 0x0FFE},   // 0x7FFE: seven whole steps
    };
    for (const Case& c : cases) {
        spu_init();
        w(voff(0, 0x4), c.pitch);
        start_voice(0x000F, 0x1FC0);
        w(voff(0, 0x4), c.pitch);
        render(c.frames);
        const SpuVoiceState s = voice(0);
        if (c.pitch == 0x4000) {
            EXPECT_EQ(s.sample_idx, 0) << "pitch 0x4000 stands still";
            continue;
        }
        EXPECT_EQ(s.sample_idx, c.block_pos) << std::hex << c.pitch << " after " << std::dec << c.frames;
        EXPECT_EQ(s.phase, c.counter) << std::hex << c.pitch;
    }
    // Whole steps left when the block ends are taken after the next block is fetched.
    spu_init();
    start_voice(0x000F, 0x1FC0);
    w(voff(0, 0x4), 0x3FFF);
    render(7);  // 7 x 0x3FFF = 0x1BFF9: 27 whole steps and a remainder
    EXPECT_EQ(voice(0).sample_idx, 27);
    render(1);  // +0x3FFF: the 28th step ends the block with three whole steps left over
    EXPECT_EQ(voice(0).sample_idx, 28);
    EXPECT_EQ(voice(0).phase, 0x3FF8);
    render(1);  // fetch, then 0x3FF8 + 0x3FFF = 7 whole steps
    EXPECT_EQ(voice(0).sample_idx, 7);
}

TEST(SpuMixer, BlockDecodingThroughTheShadowTap) {
    // The shadow tap shows the decoded samples p-1..p+2; header 0x5F decodes with no prediction and
    // shift 12, so each sample is its 4-bit value; 0x0C shifts by 12 as well.
    const int nib[28] = {1, -1, 7, -8, 0, 3, -3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 5};
    for (uint8_t header : {uint8_t(0x5F), uint8_t(0x0C), uint8_t(0x0D)}) {
        spu_init();
        spu_shadow_set_enabled(1);
        start_voice(0x000F, 0x1FC0);
        upload(w, 0x1000, block(header, 0x07, nib));  // over the silence, before the first fetch
        render(3);  // the tap of the last frame: block position 2
        ASSERT_EQ(spu_shadow_tap_count(), 3);
        const SpuShadowVoiceTap& t = spu_shadow_tap_buffer()[2].voice[0];
        EXPECT_EQ(t.active, 1);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(t.s[k], nib[1 + k]) << "header " << int(header) << " sample " << 1 + k;
    }
    // Filter 1 predicts from the previous sample: s = d + (s1 x 60 + 32) >> 6.
    spu_init();
    spu_shadow_set_enabled(1);
    int ramp[28] = {};
    ramp[0] = 4;  // shift 8: (4 << 12) >> 8 = 64, then the prediction alone
    start_voice(0x000F, 0x1FC0);
    upload(w, 0x1000, block(0x18, 0x07, ramp));
    render(2);
    const SpuShadowVoiceTap& t = spu_shadow_tap_buffer()[1].voice[0];
    EXPECT_EQ(t.s[0], 64);
    EXPECT_EQ(t.s[1], (64 * 60 + 32) >> 6);
    EXPECT_EQ(t.s[2], (60 * 60 + 32) >> 6);
    spu_shadow_set_enabled(0);
}

SpuDebugInfo info() {
    SpuDebugInfo i;
    spu_debug_info(&i);
    return i;
}

TEST(SpuMixer, DisabledSpuLeavesEverythingStill) {
    spu_init();
    start_voice(0x000F, 0x1FC0);
    const std::vector<int16_t> cd(2 * 1000, 1000);
    spu_cd_audio_push(cd.data(), 1000);
    w(0x1AA, 0x0001);  // CD on, SPU off
    std::vector<int16_t> buf(2 * 735, 77);
    spu_render(buf.data(), 735);
    for (int16_t s : buf) ASSERT_EQ(s, 0);
    EXPECT_EQ(info().cd_frames, 1000u) << "the CD input is not drained";
    EXPECT_EQ(voice(0).sample_idx, 28) << "the voice has not moved";
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.capture_pos, 0u);
    w(0x1AA, 0x8000);  // enabled, CD off: the input is still drained, one frame per frame
    spu_render(buf.data(), 10);
    EXPECT_EQ(info().cd_frames, 990u);
    EXPECT_EQ(int16_t(spu_get_ram()[0x12] | spu_get_ram()[0x13] << 8), 1000) << "raw CD left captured";
    EXPECT_EQ(info().render_frames, 745u);
}

TEST(SpuMixer, CdUnderflowCountsOnlyAfterAPush) {
    spu_init();
    w(0x1AA, 0x8001);  // enabled, CD on
    render(100);
    EXPECT_EQ(info().cd_underflow_frames, 0u) << "nothing was pushed since the reset";
    const std::vector<int16_t> cd(2 * 10, 500);
    spu_cd_audio_push(cd.data(), 10);
    render(25);
    EXPECT_EQ(info().cd_underflow_frames, 15u);
    w(0x1AA, 0x8000);  // CD off: an empty input is not an underflow
    render(5);
    EXPECT_EQ(info().cd_underflow_frames, 15u);
    spu_init();
    EXPECT_EQ(info().cd_push_frames, 0u) << "init empties the input";
}

// Reverb addressing. Each row sets the base and one all-pass register pair, runs steps and checks
// what was written where.
TEST(SpuReverb, WorkAreaAddressing) {
    // mBASE 0: the whole RAM is the work area, and an address below the position wraps to the end.
    spu_init();
    w(0x1AA, 0x8080);
    w(0x1A2, 0x0000);
    w(0x1F4, 0x0001);  // mLAPF1 at +8 bytes
    w(0x1C0, 0x0002);  // dAPF1: reads 16 bytes back, i.e. -8 from the position: the end of RAM
    spu_get_ram()[0x7FFF8] = 0x00;
    spu_get_ram()[0x7FFF9] = 0x40;  // 0x4000
    w(0x1D0, 0x4000);               // vAPF1 = 0.5
    render(2);                      // the second frame runs the first step, at position 0
    // L = 0 - 0x4000 x 0.5 = -0x2000, written at 0 + 8.
    EXPECT_EQ(int16_t(spu_get_ram()[8] | spu_get_ram()[9] << 8), -0x2000);
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.reverb_cur, 2u);

    // mBASE 0xFFFF: an 8-byte area; every address falls inside it.
    spu_init();
    w(0x1AA, 0x8080);
    w(0x1A2, 0xFFFF);
    const std::pair<uint32_t, uint16_t> regs[] = {{0x1F4, 0x1234}, {0x1F6, 0x0777}, {0x1D4, 0x0101}, {0x1E0, 0x7777},
                                                  {0x1D8, 0x0003}, {0x1C0, 0x0011}, {0x1D0, 0x4000}, {0x1C4, 0x4000},
                                                  {0x1CE, 0x4000}, {0x1C6, 0x7FFF}};
    for (const auto& [off, v] : regs) w(off, v);
    for (uint32_t a = 0x7FFF8; a < 0x80000; a += 2) spu_get_ram()[a + 1] = 0x10;
    render(2 * 9);
    for (uint32_t a = 0; a < 0x7FFF8; ++a) ASSERT_EQ(spu_get_ram()[a], 0) << std::hex << a;
    bool changed = false;
    for (uint32_t a = 0x7FFF8; a < 0x80000; a += 2) changed = changed || spu_get_ram()[a + 1] != 0x10 || spu_get_ram()[a];
    EXPECT_TRUE(changed);
    spu_get_global_state(&g);
    EXPECT_GE(g.reverb_cur, 0x7FFF8u);
    EXPECT_EQ(g.reverb_cur % 2, 0u);

    // Writing the base moves the position at once; a position below the base (as a snapshot may
    // hold it) is moved to the base by the first step.
    spu_init();
    w(0x1A2, 0x1000);
    spu_get_global_state(&g);
    EXPECT_EQ(g.reverb_cur, 0x8000u);
    std::vector<uint8_t> block(SPU_SNAPSHOT_BYTES);
    spu_snapshot_write(block.data());
    for (int i = 0; i < 4; ++i) block[3056 + 27 + i] = 0;  // rev_cur
    ASSERT_EQ(spu_snapshot_read(block.data(), uint32_t(block.size())), 1);
    w(0x1AA, 0x8000);
    render(2);
    spu_get_global_state(&g);
    EXPECT_EQ(g.reverb_cur, 0x8000u);
}

TEST(SpuReverb, AllPassReadsBackItsOwnWriteAtZeroDisplacement) {
    // dAPF1 = 0: the all-pass's second read of mLAPF1 returns the value just written.
    spu_init();
    w(0x180, 0x3FFF);
    w(0x1AA, 0x8080);
    w(0x1A2, 0xF000);
    w(0x1F4, 0x0010);  // mLAPF1 at +0x80
    w(0x1C0, 0x0000);  // dAPF1
    w(0x1D0, 0x7FFF);  // vAPF1
    w(0x1D8, 0x0020);  // mLCOMB1 at +0x100, holding 0x2000
    w(0x1C6, 0x7FFF);  // vCOMB1
    w(0x184, 0x7FFF);  // vLOUT
    const uint32_t base = 0xF000u * 8;
    spu_get_ram()[base + 0x101] = 0x20;
    int16_t out[4];
    spu_render(out, 2);
    // Comb: 0x2000 x 0x7FFF >> 15 = 8191; all-pass 1 writes 8191 - 0 and reads it back:
    // L = 8191 + 8191 x 0x7FFF >> 15 = 16381; all-pass 2 (all zero) passes it; output volume:
    // 16380; the frame mixes (0 + 16380) >> 1 = 8190 at main volume 0x7FFE: 8189.
    EXPECT_EQ(int16_t(spu_get_ram()[base + 0x80] | spu_get_ram()[base + 0x81] << 8), 8191);
    EXPECT_EQ(out[0], 0) << "the first frame of a pair holds its input and plays the old output";
    EXPECT_EQ(out[2], 8189);
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.reverb_cur, base + 2);
}

TEST(SpuReverb, DisabledWritesStillReadAndRaiseIrq) {
    spu_init();
    i_stat = 0;
    w(0x1A2, 0xF000);
    w(0x1D4, 0x0040);  // mLSAME: its first read is at +0x200 - 2
    w(0x1A6, 0x0100);
    w(0x1A4, uint16_t(0xF000 + 0x3F));  // the unit holding base + 0x1FE
    w(0x1AA, 0x8040);                  // reverb writes off, IRQ on
    std::vector<uint8_t> before(spu_get_ram() + 0x1000, spu_get_ram() + 0x80000);
    render(2);
    EXPECT_EQ(i_stat & (1u << 9), 1u << 9) << "a read with writes off still raises IRQ 9";
    EXPECT_TRUE(std::equal(before.begin(), before.end(), spu_get_ram() + 0x1000)) << "nothing written";
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.reverb_cur, 0xF000u * 8 + 2) << "the position still advances";
}

}  // namespace
