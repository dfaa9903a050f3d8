// The frames the mixer can make before one of them could raise IRQ 9 (spu_frames_before_irq): the
// sample event waits that long between pumps, so an answer too high would raise the IRQ late. Each
// case mixes frame by frame from the answer's state and checks that none of the frames it counted
// raises the IRQ; where the answer is exact, the next frame does.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "core/memory.h"
#include "spu_test_util.h"

namespace {

using namespace spu_test;

constexpr uint32_t k_never = 0xFFFFFFFFu;
constexpr uint16_t k_on_irq_on = 0x8040, k_on_irq_on_reverb = 0x80C0;
constexpr uint32_t k_rev_regs = 0x1C0, k_rev_regs_end = 0x200;

// Frames mixed one at a time until IRQ 9 is raised: the index of the frame that raised it, or -1
// within `limit` frames.
int frame_that_raises(int limit) {
    int16_t buf[2];
    for (int f = 0; f < limit; ++f) {
        spu_render(buf, 1);
        if (!spu_irq_can_raise()) return f;
    }
    return -1;
}

// SPU on with its IRQ enabled at byte address `irq`, the transfer address away from it and the
// reverb's work area at `rev_base` with all its distances 0.
void arm(uint32_t irq, uint32_t rev_base = 0x7F000, uint16_t ctrl = k_on_irq_on) {
    spu_init();
    w(0x1A2, uint16_t(rev_base / 8));
    w(0x1A6, uint16_t(((irq + 0x100) & 0x7FFFF) / 8));
    w(0x1A4, uint16_t(irq / 8));
    w(0x1AA, ctrl);
}

void key_on(int v, uint32_t start, uint16_t pitch) {
    w(voff(v, 0x4), pitch);
    w(voff(v, 0x6), uint16_t(start / 8));
    w(voff(v, 0x8), 0x00FF);
    w(voff(v, 0xA), 0x0000);
    w(0x188, uint16_t(1u << v));
}

TEST(SpuIrqHorizon, CountsTheFramesBeforeTheFirstThatCouldRaise) {
    struct Case {
        const char* what;
        std::function<void()> setup;
        int exact;  // the frame that raises, when the answer is exact; -1 when it is only a bound
    };
    const Case cases[] = {
        {"capture write twelve frames ahead", [] { arm(0x400 + 24); }, 12},
        {"capture write in the frame now", [] { arm(0x804); }, 0},
        {"capture write a whole buffer round ahead", [] {
             arm(0xC00, 0x7F000, 0x8000);
             int16_t buf[2 * 4];
             spu_render(buf, 4);  // the offset passes the IRQ's word before the IRQ is enabled
             w(0x1AA, k_on_irq_on);
         }, 508},
        // All distances 0: the step reads at the position and 2 bytes before it. The first step
        // comes with the second frame, then one every other frame.
        {"reverb access", [] { arm(0x7F000 + 0x40, 0x7F000); }, 0x41},
        {"reverb access with writes on", [] { arm(0x7F000 + 0x40, 0x7F000, k_on_irq_on_reverb); }, 0x41},
        {"reverb distance", [] {
             arm(0x7F000 + 0x400, 0x7F000);
             w(0x1D8, 0x300 / 8);  // a comb read 0x300 bytes after the position
         }, 2 * 0x80 + 1},
        {"voice fetching the IRQ's block first", [] {
             arm(0x2008, 0x7F000, 0x8000);  // the IRQ enabled after the upload
             upload(w, 0x2000, block(0, 0x07, {}));
             w(0x1AA, k_on_irq_on);
             key_on(0, 0x2000, 0x1000);
         }, 0},
        {"voice three blocks ahead", [] {
             arm(0x2030, 0x7F000, 0x8000);  // the IRQ enabled after the upload
             upload(w, 0x2000, concat({block(0, 0, {}), block(0, 0, {}), block(0, 0, {}), block(0, 0x07, {})}));
             w(0x1AA, k_on_irq_on);
             key_on(0, 0x2000, 0x3FFF);
         }, -1},
        {"voice looping back to the IRQ's block", [] {
             arm(0x5000, 0x7F000, 0x8000);  // the IRQ enabled after the upload
             upload(w, 0x5000, block(0, 0x07, {}));
             upload(w, 0x3000, concat({block(0, 0, {}), block(0, 0x03, {})}));
             w(0x1AA, k_on_irq_on);
             w(voff(1, 0xE), 0x5000 / 8);
             key_on(1, 0x3000, 0x2000);
         }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.setup();
        ASSERT_TRUE(spu_irq_can_raise());
        const uint32_t clear = spu_frames_before_irq();
        ASSERT_NE(clear, k_never);
        const int raised = frame_that_raises(4096);
        ASSERT_GE(raised, 0) << "the setup raises the IRQ";
        EXPECT_LE(clear, uint32_t(raised)) << "a frame counted clear raised it";
        if (c.exact >= 0) {
            EXPECT_EQ(raised, c.exact);
            EXPECT_EQ(clear, uint32_t(c.exact));
        }
    }
}

TEST(SpuIrqHorizon, NoFrameCanRaiseWhileTheIrqCannot) {
    const struct {
        const char* what;
        std::function<void()> setup;
    } cases[] = {
        {"IRQ disabled", [] {
             arm(0x804);
             w(0x1AA, 0x8000);
         }},
        {"SPU off", [] {
             arm(0x804);
             w(0x1AA, 0x0040);
         }},
        {"already raised", [] {
             arm(0x804);
             frame_that_raises(2);
         }},
    };
    for (const auto& c : cases) {
        c.setup();
        EXPECT_EQ(spu_frames_before_irq(), k_never) << c.what;
    }
}

// Random machines: voices on random blocks (random loop flags, repeat addresses and pitches), a
// random reverb area and distances, a random IRQ address and a random number of frames mixed
// before the question. No frame the answer counts may raise the IRQ.
TEST(SpuIrqHorizon, NoCountedFrameRaisesOnRandomMachines) {
    std::mt19937 rng(20261218);
    auto pick = [&rng](uint32_t n) { return uint32_t(rng() % n); };
    int checked = 0;
    for (int run = 0; run < 150; ++run) {
        SCOPED_TRACE(run);
        const uint32_t rev_base = pick(2) ? 0x7F000 - pick(0x400) * 0x40 : 0x40000 + pick(0x1000) * 0x40;
        // Near the data the voices play, the reverb area or the capture buffers.
        const uint32_t irq_choices[] = {0x1000 + pick(0x200) * 8, rev_base + pick(0x800) * 8, pick(0x200) * 8};
        arm(irq_choices[pick(3)], rev_base, pick(2) ? k_on_irq_on : k_on_irq_on_reverb);
        for (uint32_t off = k_rev_regs; off < k_rev_regs_end; off += 2) w(off, uint16_t(pick(0x100)));
        // 64 blocks of data at 0x1000 with random flags (end, repeat, loop start).
        std::vector<uint8_t> data;
        for (int b = 0; b < 64; ++b) data = concat({data, block(uint8_t(pick(256)), uint8_t(pick(8)), {})});
        upload(w, 0x1000, data);
        w(0x1A6, uint16_t((rev_base - 0x800) / 8));  // the transfer address away again
        for (int v = 0; v < 4; ++v) {
            if (pick(3) == 0) continue;
            w(voff(v, 0xE), uint16_t((0x1000 + pick(64) * 16) / 8));
            key_on(v, 0x1000 + pick(64) * 16, uint16_t(pick(0x4000)));
        }
        if (!spu_irq_can_raise()) continue;  // the upload itself met the IRQ address
        std::vector<int16_t> buf(2 * 64);
        spu_render(buf.data(), int(pick(64)) + 1);
        if (!spu_irq_can_raise()) continue;
        const uint32_t clear = spu_frames_before_irq();
        const int limit = int(std::min<uint32_t>(clear, 3000));
        const int raised = frame_that_raises(limit);
        EXPECT_EQ(raised, -1) << "frame " << raised << " raised the IRQ; " << clear << " were counted clear";
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

}  // namespace
