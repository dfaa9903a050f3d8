// Golden audio: scripted scenes rendered by the SPU and by the independent reference model of
// spu_ref_model.h, compared sample for sample, and SPU RAM (capture buffers, reverb work area)
// compared byte for byte at the end. Register writes and renders are applied to both in the same
// order and in the same call sizes, since the mixer samples some registers once per call.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/memory.h"
#include "sound_input/spu_cd_input.h"
#include "sound_input/spu_debug.h"
#include "sound_input/spu_envelope.h"
#include "spu_ref_model.h"
#include "spu_test_util.h"

namespace {

using namespace spu_test;

struct Write {
    int frame;
    uint32_t off;
    uint16_t value;
};

// A deterministic CD-audio stream: a pair of ramps.
int16_t cd_left(int64_t k) { return int16_t(((k * 613) % 40000) - 20000); }
int16_t cd_right(int64_t k) { return int16_t(((k * 277) % 50000) - 25000); }

class Scene {
public:
    std::vector<Write> writes;
    int frames = 0;
    int chunk = 735;
    bool cd = false;
    int cd_frames = 0;  // frames of CD audio pushed into the input before the scene; 0: all it needs
    bool expect_irq = false;  // the scene is meant to raise IRQ 9

    void at(int frame, uint32_t off, uint16_t value) { writes.push_back({frame, off, value}); }
    void upload_at(int frame, uint32_t addr, const std::vector<uint8_t>& bytes) {
        upload([&](uint32_t off, uint16_t v) { at(frame, off, v); }, addr, bytes);
    }

    void run() {
        spu_init();
        i_stat = 0;
        ref::Spu model;
        int64_t cd_next = 0;
        const int64_t cd_pushed = cd ? (cd_frames ? cd_frames : frames) : 0;
        if (cd) {
            std::vector<int16_t> stream;
            for (int64_t k = 0; k < cd_pushed; ++k) stream.push_back(cd_left(k)), stream.push_back(cd_right(k));
            spu_cd_audio_push(stream.data(), int(cd_pushed));
            model.cd = [&](int64_t& l, int64_t& r) -> bool {
                if (cd_next >= cd_pushed) return false;
                l = cd_left(cd_next), r = cd_right(cd_next);
                ++cd_next;
                return true;
            };
        }

        std::stable_sort(writes.begin(), writes.end(), [](const Write& a, const Write& b) { return a.frame < b.frame; });
        std::vector<int16_t> got(2 * size_t(frames)), want(2 * size_t(frames));
        size_t wi = 0;
        for (int f = 0; f < frames;) {
            for (; wi < writes.size() && writes[wi].frame <= f; ++wi) {
                w(writes[wi].off, writes[wi].value);
                model.write(writes[wi].off, writes[wi].value);
            }
            int end = std::min(frames, f + chunk);
            if (wi < writes.size()) end = std::min(end, writes[wi].frame);
            spu_render(&got[2 * size_t(f)], end - f);
            model.render(&want[2 * size_t(f)], end - f);
            f = end;
        }

        size_t nonzero = 0, mismatch = got.size();
        for (size_t i = 0; i < got.size(); ++i) {
            nonzero += got[i] != 0;
            if (mismatch == got.size() && got[i] != want[i]) mismatch = i;
        }
        EXPECT_GT(nonzero, got.size() / 4) << "the scene should be audible";
        ASSERT_EQ(mismatch, got.size()) << "first difference at frame " << mismatch / 2 << (mismatch % 2 ? " right" : " left")
                                        << ": spu " << got[mismatch] << ", model " << want[mismatch];
        EXPECT_EQ(std::memcmp(spu_get_ram(), model.ram.data(), model.ram.size()), 0) << "SPU RAM differs";
        uint64_t irqs = 0;
        std::vector<SpuEvent> ev(size_t(spu_event_total()) + 1);
        const int n = spu_event_get(ev.data(), int(ev.size()));
        for (int i = 0; i < n; ++i) irqs += ev[i].type == SPU_EV_IRQ;
        EXPECT_EQ(irqs, uint64_t(model.irq_count));
        if (expect_irq) {
            EXPECT_GT(irqs, 0u) << "the scene should raise IRQ 9";
        }
        SpuDebugInfo info;
        spu_debug_info(&info);
        EXPECT_EQ(info.cd_underflow_frames, uint64_t(model.cd_underflow));
    }
};

// Volumes, main volume and SPU enable shared by the scenes.
void basic_setup(Scene& s, uint16_t spucnt = 0xC000) {
    s.at(0, 0x180, 0x3FFF);
    s.at(0, 0x182, 0x3FFF);
    s.at(0, 0x1AA, spucnt);
}

void voice_setup(Scene& s, int frame, int v, uint32_t start, uint16_t pitch, uint16_t adsr_lo, uint16_t adsr_hi,
                 uint16_t vol_l = 0x3FFF, uint16_t vol_r = 0x3FFF) {
    s.at(frame, voff(v, 0x0), vol_l);
    s.at(frame, voff(v, 0x2), vol_r);
    s.at(frame, voff(v, 0x4), pitch);
    s.at(frame, voff(v, 0x6), uint16_t(start / 8));
    s.at(frame, voff(v, 0x8), adsr_lo);
    s.at(frame, voff(v, 0xA), adsr_hi);
}

void key_on(Scene& s, int frame, uint32_t mask) {
    s.at(frame, 0x188, uint16_t(mask));
    s.at(frame, 0x18A, uint16_t(mask >> 16));
}
void key_off(Scene& s, int frame, uint32_t mask) {
    s.at(frame, 0x18C, uint16_t(mask));
    s.at(frame, 0x18E, uint16_t(mask >> 16));
}

// Blocks with every filter, shifts up to 12 and a header past the filter table.
std::vector<uint8_t> varied_blocks(int count, uint8_t last_flags, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    const uint8_t headers[] = {0x00, 0x14, 0x28, 0x3B, 0x4C, 0x5F, 0x0F, 0x2D, 0x46, 0x19};
    for (int b = 0; b < count; ++b) {
        int nib[28];
        for (int& x : nib) x = int(rng() % 16);
        const auto blk = block(headers[b % 10], b == count - 1 ? last_flags : 0, nib);
        out.insert(out.end(), blk.begin(), blk.end());
    }
    return out;
}

TEST(SpuGolden, OneVoiceThroughAttackDecaySustainAndRelease) {
    Scene s;
    s.frames = 6000;
    basic_setup(s);
    s.upload_at(0, 0x1000, varied_blocks(40, 0x01, 1));  // ends without repeat: the voice stops
    // Exponential attack rate 0x2A, decay rate 6, sustain level 8, sustain decreasing exponential
    // rate 0x50, release linear rate 0x0C.
    voice_setup(s, 0, 0, 0x1000, 0x1000, uint16_t(0x8000 | 0x2A << 8 | 6 << 4 | 8), uint16_t(0xC000 | 0x50 << 6 | 0x0C),
                0x3FFF, 0x2000);
    key_on(s, 5, 1);
    key_off(s, 900, 1);
    key_on(s, 1000, 1);  // plays to its end block
    s.run();
}

TEST(SpuGolden, LoopingSampleWithSweeps) {
    Scene s;
    s.frames = 8000;
    s.chunk = 512;
    basic_setup(s);
    // Voice 2 loops on block 1 (loop start) after its end+repeat block; voice 5 starts at the same
    // data but its repeat address register points at a separate two-block loop.
    s.upload_at(0, 0x2000, concat({sine_block(0x00), sine_block(0x04, 0.5), varied_blocks(3, 0x03, 2)}));
    s.upload_at(0, 0x3000, concat({sine_block(0x00, 1.0), sine_block(0x03, 2.0)}));
    voice_setup(s, 0, 2, 0x2000, 0x1800, 0x00FF, 0x1FC0, 0x3000, 0x2800);
    voice_setup(s, 0, 5, 0x2000, 0x0C00, 0x00FF, 0x1FC0, 0x8000 | 0x4000 | 0x30,  // exponential increase
                0x8000 | 0x2000 | 0x1000 | 0x20);                                   // linear decrease, negative
    s.at(0, voff(5, 0xE), 0x3000 / 8);
    key_on(s, 1, (1u << 2) | (1u << 5));
    s.at(2, 0x180, 0x8000 | 0x4000 | 0x25);  // main left: exponential sweep up
    s.at(2, 0x182, 0x8000 | 0x2000 | 0x30);  // main right: linear sweep down
    s.at(4000, 0x182, 0x3800);
    s.at(4500, voff(5, 0xE), 0x2010 / 8);  // a new repeat address takes effect at the next end block
    s.run();
}

TEST(SpuGolden, PitchChanges) {
    Scene s;
    s.frames = 5000;
    s.chunk = 333;
    basic_setup(s);
    s.upload_at(0, 0x4000, varied_blocks(60, 0x03, 3));
    voice_setup(s, 0, 0, 0x4000, 0x1000, 0x00FF, 0x1FC0);
    voice_setup(s, 0, 7, 0x4000 + 16 * 7, 0x0800, 0x00FF, 0x1FC0, 0x2000, 0x3FFF);
    voice_setup(s, 0, 23, 0x4000 + 16 * 30, 0x3FFF, 0x00FF, 0x1FC0, 0x1000, 0x1000);
    key_on(s, 0, 1u | 1u << 7 | 1u << 23);
    const uint16_t pitches[] = {0x0800, 0x1000, 0x1234, 0x3FFF, 0x0100, 0x2000, 0x4ABC, 0x0FFF};
    for (int i = 0; i < 8; ++i) {
        s.at(300 + 500 * i, voff(0, 0x4), pitches[i]);
        s.at(550 + 500 * i, voff(7, 0x4), pitches[7 - i]);
    }
    s.run();
}

TEST(SpuGolden, NoiseVoices) {
    Scene s;
    s.frames = 5000;
    basic_setup(s, 0xC000 | 0x3F00);  // fastest noise clock
    s.upload_at(0, 0x1000, concat({sine_block(0x04), sine_block(0x03)}));
    voice_setup(s, 0, 1, 0x1000, 0x1000, 0x00FF, 0x1FC0, 0x2000, 0x2000);
    voice_setup(s, 0, 3, 0x1000, 0x1555, 0x00FF, 0x1FC0, 0x2000, 0x1000);
    s.at(0, 0x194, 0x0002);  // voice 1 plays noise
    key_on(s, 1, 0x0A);
    // Noise shift and step changes; shift 0 (one step per 32,768 frames) comes last.
    const uint16_t cnt[] = {0xC000 | 0x2900, 0xC000 | 0x3700, 0xC000 | 0x3400, 0xC000};
    for (int i = 0; i < 4; ++i) s.at(1000 * (i + 1), 0x1AA, cnt[i]);
    s.at(2500, 0x194, 0x000A);  // and voice 3 as well
    s.run();
}

// A room-like reverb in a 64 KiB work area, two voices feeding it, and an IRQ inside the area.
void reverb_setup(Scene& s) {
    const std::pair<uint32_t, uint16_t> regs[] = {
        {0x1C0, 0x007D}, {0x1C2, 0x005B}, {0x1C4, 0x6D80}, {0x1C6, 0x54B8}, {0x1C8, 0xB4C0}, {0x1CA, 0x1000},
        {0x1CC, 0xF000}, {0x1CE, 0xBA80}, {0x1D0, 0x5800}, {0x1D2, 0x5300}, {0x1D4, 0x04D6}, {0x1D6, 0x0333},
        {0x1D8, 0x03F0}, {0x1DA, 0x0227}, {0x1DC, 0x0374}, {0x1DE, 0x01EF}, {0x1E0, 0x0334}, {0x1E2, 0x01B5},
        {0x1E4, 0x0200}, {0x1E6, 0x0180}, {0x1E8, 0x0100}, {0x1EA, 0x0120}, {0x1EC, 0x0080}, {0x1EE, 0x0090},
        {0x1F0, 0x0250}, {0x1F2, 0x0270}, {0x1F4, 0x01B4}, {0x1F6, 0x0136}, {0x1F8, 0x00B8}, {0x1FA, 0x005C},
        {0x1FC, 0x8000}, {0x1FE, 0x7FFF}, {0x184, 0x3000}, {0x186, 0xD000}, {0x1A2, 0xE000}};
    for (const auto& [off, v] : regs) s.at(0, off, v);
}

TEST(SpuGolden, ReverbOn) {
    Scene s;
    s.frames = 9000;
    s.chunk = 1024;
    basic_setup(s, 0xC000 | 0x0080 | 0x0040);
    reverb_setup(s);
    s.at(0, 0x1A4, uint16_t(0xE000 + 0x700));  // IRQ inside the work area
    s.upload_at(0, 0x1000, varied_blocks(30, 0x03, 4));
    voice_setup(s, 0, 0, 0x1000, 0x1000, 0x00FF, 0x1FC0);
    voice_setup(s, 0, 4, 0x1000 + 16 * 11, 0x0E00, 0x00FF, 0x1FC0, 0x2000, 0x3800);
    s.at(0, 0x198, 0x0011);  // both into the reverb
    key_on(s, 10, 0x11);
    key_off(s, 5000, 0x01);
    s.at(6000, 0x1AA, 0xC000 | 0x0080);           // acknowledge
    s.at(6001, 0x1AA, 0xC000 | 0x0080 | 0x0040);  // and arm again
    s.at(7000, 0x1AA, 0xC000 | 0x0040);           // reverb writes off: the area keeps playing
    s.run();
}

TEST(SpuGolden, CdInputThroughVolumeAndReverb) {
    Scene s;
    s.frames = 7000;
    s.chunk = 588;
    s.cd = true;
    s.cd_frames = 5000;  // then the input runs dry and mixes silence
    basic_setup(s, 0xC000 | 0x0080 | 0x0004 | 0x0001);
    reverb_setup(s);
    s.at(0, 0x1B0, 0x6000);
    s.at(0, 0x1B2, 0xD000);  // negative right volume
    s.upload_at(0, 0x1000, concat({sine_block(0x04), sine_block(0x03, 1.0)}));
    voice_setup(s, 0, 1, 0x1000, 0x0900, 0x00FF, 0x1FC0, 0x1800, 0x1800);
    key_on(s, 100, 0x02);
    s.at(3000, 0x1AA, 0xC000 | 0x0001);  // CD no longer into the reverb
    s.run();
}

// The envelope law against the reference at every rate, both ways, linear and exponential, with
// each field's slowest setting, from levels at the ends and around the exponential knee and with
// counters that do and do not carry.
TEST(SpuGolden, EnvelopeLawAtEveryRate) {
    const int32_t levels[] = {0, 1, 0x100, 0x4000, 0x5FFF, 0x6000, 0x7000, 0x7FFE, 0x7FFF};
    const int32_t counters[] = {0, 0x100, 0x3FFF, 0x7000, 0x7FFF};
    for (int rate = 0; rate < 128; ++rate)
        for (int bits = 0; bits < 8; ++bits) {
            const bool decrease = bits & 1, exponential = bits & 2, release = bits & 4;
            for (const int32_t level : levels)
                for (const int32_t counter : counters) {
                    int32_t got_level = level, got_counter = counter;
                    int64_t want_level = level, want_counter = counter;
                    const bool got = spu::envelope_step(rate, decrease, exponential,
                                                        release ? spu::k_env_slowest_release : spu::k_env_slowest,
                                                        level, got_level, got_counter);
                    const bool want = ref::law(rate, decrease, exponential, release, level, want_level, want_counter);
                    if (got != want || got_level != want_level || got_counter != want_counter) {
                        ADD_FAILURE() << "rate " << rate << (decrease ? " down" : " up") << (exponential ? " exp" : "")
                                      << (release ? " release" : "") << " level " << level << " counter " << counter
                                      << ": level " << got_level << " (want " << want_level << "), counter "
                                      << got_counter << " (want " << want_counter << ")";
                        return;
                    }
                }
        }
}

// Renders longer than the mixer's 2,048-frame taps, with CD audio running dry mid-render and voices
// 1 and 3 in the capture buffers; first without IRQ 9 armed, then armed on a capture address.
TEST(SpuGolden, LongRendersWithCdInputAndCapture) {
    Scene s;
    s.frames = 16000;
    s.chunk = 5000;
    s.cd = true;
    s.cd_frames = 7000;
    basic_setup(s, 0xC000 | 0x0080 | 0x0004 | 0x0001);
    reverb_setup(s);
    s.at(0, 0x1B0, 0x5000);
    s.at(0, 0x1B2, 0x4000);
    s.upload_at(0, 0x1000, varied_blocks(30, 0x03, 7));
    voice_setup(s, 0, 1, 0x1000, 0x1300, 0x00FF, 0x1FC0, 0x2800, 0x3000);
    voice_setup(s, 0, 3, 0x1000 + 16 * 5, 0x0B00, 0x00FF, 0x1FC0, 0x3000, 0x2000);
    key_on(s, 0, 0x0A);
    s.expect_irq = true;
    s.at(9000, 0x1A4, uint16_t((0xC00 + 0x1F0) / 8));  // voice 3's capture, well into the buffer
    s.at(9000, 0x1AA, 0xC000 | 0x0080 | 0x0040 | 0x0004 | 0x0001);
    s.run();
}

// Voices that play sound RAM while the mix writes it: one loops in voice 1's capture buffer, one in
// the reverb work area with writes on, so each block they fetch holds what earlier frames of the
// same render wrote.
TEST(SpuGolden, VoicesPlayingWhatTheMixWrites) {
    Scene s;
    s.frames = 6000;
    s.chunk = 2000;
    basic_setup(s, 0xC000 | 0x0080);
    reverb_setup(s);
    s.upload_at(0, 0x1000, varied_blocks(20, 0x03, 8));
    voice_setup(s, 0, 1, 0x1000, 0x1200, 0x00FF, 0x1FC0, 0x3000, 0x3000);
    voice_setup(s, 0, 2, 0x800, 0x0F00, 0x00FF, 0x1FC0, 0x2000, 0x2800);
    voice_setup(s, 0, 3, 0x70000 + 0x400, 0x1000, 0x00FF, 0x1FC0, 0x2800, 0x2000);
    s.at(0, voff(2, 0xE), 0x800 / 8);
    s.at(0, voff(3, 0xE), (0x70000 + 0x400) / 8);
    s.at(0, 0x198, 0x000A);  // voices 1 and 3 feed the reverb
    key_on(s, 0, 0x0E);
    s.run();
}

// A one-shot voice with sweeping volumes falls silent early in long renders: the sweeps go on
// stepping to the end of each render that began with a voice sounding, which the next key on hears.
// CD audio keeps the output audible in between.
TEST(SpuGolden, SweepsStepThroughARenderAfterItsVoicesFallSilent) {
    Scene s;
    s.frames = 6000;
    s.chunk = 2000;
    s.cd = true;
    basic_setup(s, 0xC001);
    s.at(0, 0x1B0, 0x1000);
    s.at(0, 0x1B2, 0x1000);
    s.upload_at(0, 0x1000, concat({sine_block(0x00), sine_block(0x01, 0.7)}));  // plays once, 56 samples
    voice_setup(s, 0, 0, 0x1000, 0x0800, 0x000F, 0x1FC0, 0x8000 | 0x18, 0x8000 | 0x2000 | 0x20);
    for (const int f : {0, 2000, 4000}) key_on(s, f, 1);
    s.run();
}

// A seeded jumble of everything: varied sample data, random envelopes, pitches, sweeps, key on
// and off at random frames, noise and reverb enables, and SPUCNT changes.
TEST(SpuGolden, RandomisedScene) {
    std::mt19937 rng(20240611);
    Scene s;
    s.frames = 12000;
    s.chunk = 700;
    s.cd = true;
    basic_setup(s, 0xC000 | 0x0080 | 0x0005);
    reverb_setup(s);
    s.at(0, 0x1B0, 0x4000);
    s.at(0, 0x1B2, 0x4000);
    s.upload_at(0, 0x1000, varied_blocks(200, 0x03, 5));
    for (int v = 0; v < 24; ++v) {
        voice_setup(s, 0, v, 0x1000 + 16 * (rng() % 190), uint16_t(rng() % 0x4000), uint16_t(rng()), uint16_t(rng()),
                    uint16_t(rng() & 0x3FFF), uint16_t(rng() & 0x3FFF));
        s.at(0, voff(v, 0xE), uint16_t((0x1000 + 16 * (rng() % 200)) / 8));
    }
    for (int i = 0; i < 120; ++i) {
        const int f = int(rng() % uint32_t(s.frames));
        switch (rng() % 8) {
            case 0: key_on(s, f, rng() & 0xFFFFFF); break;
            case 1: key_off(s, f, rng() & 0xFFFFFF); break;
            case 2: s.at(f, voff(int(rng() % 24), 0x4), uint16_t(rng())); break;
            case 3: s.at(f, voff(int(rng() % 24), rng() % 2 ? 0x0 : 0x2), uint16_t(rng() | 0x8000)); break;
            case 4: s.at(f, 0x194 + 2 * (rng() % 2), uint16_t(rng())); break;
            case 5: s.at(f, 0x198 + 2 * (rng() % 2), uint16_t(rng())); break;
            case 6: s.at(f, 0x1AA, uint16_t(0xC000 | (rng() & 0x3FC5))); break;
            default: s.at(f, voff(int(rng() % 24), 0x8 + 2 * (rng() % 2)), uint16_t(rng())); break;
        }
    }
    s.run();
}

}  // namespace
