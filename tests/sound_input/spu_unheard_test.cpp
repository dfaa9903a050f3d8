// Frames nobody hears: spu_render_unheard may hold one-frame renders and mix them later. Each
// scenario runs the same script of guest actions twice on a fresh SPU, once rendering every frame
// at once and once through spu_render_unheard, and everything the SPU shows must match: what the
// guest reads between frames, when IRQ 9 is raised, the final state, RAM, statistics, event rings
// and audio trace.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "core/memory.h"
#include "sound_input/audio_trace.h"
#include "sound_input/spu_cd_input.h"
#include "sound_input/spu_debug.h"
#include "spu_test_util.h"

namespace {

using namespace spu_test;

constexpr uint32_t k_irq9 = 1u << 9;
constexpr uint32_t k_volume_window = 0x1F801E00u;

std::vector<uint8_t> g_saved;  // a snapshot a scenario takes and loads again

// A guest action made before the frame of its number is rendered.
using Action = std::function<void(std::vector<uint32_t>& seen)>;

struct Scenario {
    const char* what;
    int frames;
    std::function<void()> setup;
    std::map<int, Action> actions;
};

// Everything one run shows, in the order it showed it.
struct Shown {
    std::vector<uint32_t> seen;  // guest reads and the IRQ 9 bit after every frame
    std::vector<uint8_t> state, ram;
    SpuDebugInfo info{};
    std::vector<SpuEvent> spu_events;
    std::vector<AudioEvent> audio_events;
    AudioTraceStats trace{};
};

Shown run(const Scenario& sc, bool unheard) {
    spu_init();
    audio_trace_init();
    i_stat = 0;
    sc.setup();
    Shown out;
    std::vector<int16_t> buf(2);
    for (int f = 0; f < sc.frames; ++f) {
        if (const auto a = sc.actions.find(f); a != sc.actions.end()) a->second(out.seen);
        // A pump's note, as the host pump makes one per render: its position counts held frames.
        audio_trace_event(AUDIO_EV_RENDER, 1, 0);
        if (unheard) spu_render_unheard(1);
        else spu_render(buf.data(), 1);
        // Not an SPU read: it does not mix held frames, so the bit shows when IRQ 9 was raised.
        out.seen.push_back(i_stat & k_irq9);
        i_stat = 0;
    }
    out.state.resize(spu_snapshot_bytes());
    spu_snapshot_write(out.state.data());
    out.ram.assign(spu_get_ram(), spu_get_ram() + spu_get_ram_bytes());
    spu_debug_info(&out.info);
    out.spu_events.resize(size_t(spu_event_total()));
    out.spu_events.resize(size_t(spu_event_get(out.spu_events.data(), int(out.spu_events.size()))));
    out.audio_events.resize(size_t(audio_trace_events_total()));
    out.audio_events.resize(size_t(audio_trace_events_get(out.audio_events.data(), int(out.audio_events.size()))));
    audio_trace_get_stats(&out.trace);
    return out;
}

void expect_same(const Shown& a, const Shown& b) {
    EXPECT_EQ(a.seen, b.seen);
    EXPECT_EQ(a.state, b.state);
    EXPECT_TRUE(a.ram == b.ram) << "SPU RAM differs";
    EXPECT_EQ(std::memcmp(&a.info, &b.info, sizeof a.info), 0) << "render statistics or CD input differ";
    ASSERT_EQ(a.spu_events.size(), b.spu_events.size());
    for (size_t i = 0; i < a.spu_events.size(); ++i)
        EXPECT_EQ(std::memcmp(&a.spu_events[i], &b.spu_events[i], sizeof(SpuEvent)), 0) << "SPU event " << i;
    ASSERT_EQ(a.audio_events.size(), b.audio_events.size());
    for (size_t i = 0; i < a.audio_events.size(); ++i) {
        const AudioEvent &x = a.audio_events[i], &y = b.audio_events[i];
        EXPECT_TRUE(x.seq == y.seq && x.smp == y.smp && x.kind == y.kind && x.a == y.a && x.b == y.b)
            << "audio event " << i << ": position " << x.smp << " against " << y.smp;
    }
    EXPECT_EQ(std::memcmp(&a.trace, &b.trace, sizeof a.trace), 0) << "audio trace statistics differ";
}

// Voice v plays the block at `addr` at pitch 0x1000 with an instant attack.
void key_voice(int v, uint32_t addr, uint16_t vol) {
    w(voff(v, 0x0), vol);
    w(voff(v, 0x2), vol);
    w(voff(v, 0x4), 0x1000);
    w(voff(v, 0x6), uint16_t(addr / 8));
    w(voff(v, 0x8), 0x00FF);
    w(voff(v, 0xA), 0xDF88);
    w(0x188, uint16_t(1u << v));
}

void read_back(std::vector<uint32_t>& seen) {
    for (uint32_t off : {0x19Cu, 0x19Eu, 0x1AEu, 0x1B8u, 0x1BAu, voff(0, 0xC), voff(1, 0xC)}) seen.push_back(r(off));
    for (uint32_t a = k_volume_window; a < k_volume_window + 8; a += 2) seen.push_back(spu_read(a));
}

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = {
        {"voices with sweeping volumes fall silent within the held frames", 3000,
         [] {
             upload(w, 0x1000, sine_block(0x01));             // end without repeat: plays once
             upload(w, 0x2000, concat({sine_block(0x00), sine_block(0x01)}));
             w(0x180, 0xC000 | 0x7F), w(0x182, 0x3FFF);      // main left sweeps
             w(0x1AA, 0x8000);
         },
         {{5, [](auto&) { key_voice(0, 0x1000, 0x8000 | 0x40); }},
          {6, [](auto&) { key_voice(1, 0x2000, 0x8000 | 0x1020); }},
          {2900, read_back}}},
        {"IRQ 9 armed on the capture buffers: frames are mixed on time", 1300,
         [] {
             w(0x1A4, 0x100);  // voice 1's capture buffer, written every frame
             w(0x1AA, 0x8040);
         },
         {{40, read_back},
          {200, [](auto& seen) {
               read_back(seen);
               w(0x1AA, 0x8000);  // acknowledge, then enable again
               w(0x1AA, 0x8040);
           }},
          {1250, read_back}}},
        {"CD audio pushed between held frames", 2500,
         [] {
             w(0x1B0, 0x3FFF), w(0x1B2, 0x2000);
             w(0x1AA, 0x8005);
         },
         {{10, [](auto&) {
               std::vector<int16_t> cd(2 * 588);
               for (size_t i = 0; i < cd.size(); ++i) cd[i] = int16_t(i * 37);
               spu_cd_audio_push(cd.data(), 588);
           }},
          {1000, [](auto&) {
               std::vector<int16_t> cd(2 * 700, 1234);
               spu_cd_audio_push(cd.data(), 700);
           }},
          {1400, [](auto& seen) {
               SpuCdInputState st{};
               spu_cd_audio_get_state(&st);
               seen.insert(seen.end(), {st.frame_count, st.read_pos, uint32_t(st.underflow_frames)});
           }}}},
        {"DMA words change a looping voice's block", 1500,
         [] {
             upload(w, 0x1000, sine_block(0x07));  // loops on itself
             w(0x1AA, 0x8000);
             key_voice(0, 0x1000, 0x3FFF);
             w(0x1A6, 0x1000 / 8);  // the transfer address the DMA words go to
         },
         {{700, [](auto&) {
               const std::vector<uint8_t> b = sine_block(0x07, 1.0);
               for (size_t i = 0; i < b.size(); i += 4) {
                   uint32_t word;
                   std::memcpy(&word, &b[i], 4);
                   spu_dma_write(word);
               }
           }}}},
        {"a snapshot written and loaded within held frames", 1200,
         [] {
             upload(w, 0x1000, sine_block(0x07));
             w(0x1AA, 0x8000);
             key_voice(0, 0x1000, 0x3FFF);
         },
         {{100, [](auto&) {
               g_saved.resize(spu_snapshot_bytes());
               spu_snapshot_write(g_saved.data());
           }},
          {600, [](auto&) { ASSERT_EQ(spu_snapshot_read(g_saved.data(), uint32_t(g_saved.size())), 1); }}}},
        {"every voice at its own pitch and envelope, ending, looping and keyed off within held frames", 4000,
         [] {
             // Short looping and one-shot sounds side by side, so that end events of several voices
             // fall into the same held frames in an order that is not the voices' order.
             upload(w, 0x1000, concat({sine_block(0x00), sine_block(0x04, 0.3), sine_block(0x03, 0.9)}));
             upload(w, 0x1100, concat({sine_block(0x00, 2.0), sine_block(0x01, 1.2)}));
             w(0x1AA, 0x8000 | 0x2500);  // a noise clock that steps often
             w(0x180, 0x3FFF), w(0x182, 0x8000 | 0x2000 | 0x5A);  // main right sweeps down slowly
             uint32_t seed = 77;
             auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
             for (int v = 0; v < 24; ++v) {
                 key_voice(v, v % 3 ? 0x1000 : 0x1100, v % 5 ? 0x3FFF : uint16_t(0x8000 | (next() & 0x707F)));
                 w(voff(v, 0x4), uint16_t(0x200 + next() % 0x3E00));
                 w(voff(v, 0x8), uint16_t(next()));
                 w(voff(v, 0xA), uint16_t(next()));
             }
             w(0x194, 0x0410);  // voices 4 and 10 play noise
         },
         {{900, [](auto&) { w(0x18C, 0x00F0), w(0x18E, 0x0081); }},
          {1500, [](auto& seen) {
               read_back(seen);
               w(0x188, 0x5555);  // some voices again
           }},
          {3900, read_back}}},
        {"voices playing the capture buffers and the reverb area while they are written", 2000,
         [] {
             upload(w, 0x1000, concat({sine_block(0x00), sine_block(0x03, 0.5)}));
             // A reverb in the last 8 KiB with every line close to the position, writes enabled.
             for (uint32_t off = 0x1C0; off < 0x200; off += 2) w(off, 0x0010 + (off & 0x1E));
             w(0x184, 0x2000), w(0x186, 0x2000), w(0x1A2, 0xFC00);
             w(0x198, 0x0003);  // voices 0 and 1 feed it
             w(0x1AA, 0x8000 | 0x0080);
             key_voice(0, 0x1000, 0x3FFF);
             key_voice(1, 0x1000, 0x3FFF);
             w(voff(1, 0x4), 0x1800);
             w(voff(1, 0xE), 0x1000 / 8);
             // Voice 2 plays voice 1's capture buffer and voice 3 the work area, both looping there.
             w(voff(2, 0xE), 0x800 / 8);
             key_voice(2, 0x800, 0x3FFF);
             w(voff(3, 0xE), 0x7E000 / 8);
             key_voice(3, 0x7E000, 0x3FFF);
         },
         {{1000, read_back}, {1999, read_back}}},
    };
    return all;
}

TEST(SpuUnheard, HeldFramesShowWhatFramesMixedOnTimeShow) {
    for (const Scenario& sc : scenarios()) {
        SCOPED_TRACE(sc.what);
        const Shown on_time = run(sc, false);
        const Shown held = run(sc, true);
        expect_same(on_time, held);
    }
}

}  // namespace
