// The SPU snapshot block: its fixed layout, a round trip in the middle of notes, refusal of a
// block of the wrong size or with a field the SPU cannot reach (nothing changed), and the part
// digests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/crc32.h"
#include "sound_input/spu_debug.h"
#include "spu_test_util.h"
#include "test_util.h"

namespace {

using namespace spu_test;

// Pins the byte layout of the SPU snapshot and checks that loading one continues the sound
// exactly. busy_scene builds a fixed scene, render advances it, and snapshot takes the block that
// the tests compare, alter and load back. The constants are byte counts: 24 voices of 106 bytes
// start at 512, so the globals start at 512 + 2544 = 3056. A refused block must leave the SPU as
// it was, which lets many bad blocks be tried in a row on one machine. SPU RAM is not in the block
// and has to be restored beside it.
constexpr uint32_t k_voice0 = 512, k_voice_size = 106, k_global = 3056;

std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> b(SPU_SNAPSHOT_BYTES);
    // The writer returns the position after its last byte, so this also proves that it filled
    // exactly SPU_SNAPSHOT_BYTES.
    EXPECT_EQ(spu_snapshot_write(b.data()), b.data() + b.size());
    return b;
}

std::vector<int16_t> render(int frames) {
    std::vector<int16_t> out(2 * size_t(frames));
    // Renders in calls of at most 700 frames; 1234 frames become 700 and 534.
    for (int f = 0; f < frames; f += 700) spu_render(&out[2 * size_t(f)], std::min(700, frames - f));
    return out;
}

// Several voices mid-note with sweeps, noise and reverb running.
void busy_scene() {
    // Starting from init makes every call build the same state, which the round trip relies on
    // when it plays the scene twice.
    spu_init();
    std::vector<uint8_t> data;
    for (int b = 0; b < 40; ++b) {
        // Block 5 carries the loop start flag and block 39 ends with a repeat, so the sample data
        // does not run out.
        const auto blk = sine_block(b == 39 ? 0x03 : b == 5 ? 0x04 : 0x00, b * 0.3);
        data.insert(data.end(), blk.begin(), blk.end());
        // Patches the header of the block just appended, 16 bytes from the end. Block 7 gets
        // filter 2 and shift 7, or 0x27.
        data[data.size() - 16] = uint8_t(0x10 * (b % 5) + b % 13);  // vary filter and shift
    }
    upload(w, 0x1000, data);
    const std::pair<uint32_t, uint16_t> regs[] = {
        {0x180, 0xC020}, {0x182, 0x3000}, {0x1A2, 0xE000}, {0x184, 0x3000}, {0x186, 0x3000}, {0x1C4, 0x5000},
        {0x1C6, 0x4000}, {0x1CE, 0xC000}, {0x1D0, 0x5000}, {0x1D2, 0x4800}, {0x1D4, 0x0400}, {0x1D6, 0x0300},
        {0x1D8, 0x0350}, {0x1DA, 0x0250}, {0x1E0, 0x0200}, {0x1E2, 0x0180}, {0x1F4, 0x0100}, {0x1F6, 0x0090},
        {0x1C0, 0x0040}, {0x1C2, 0x0030}, {0x1FC, 0x7000}, {0x1FE, 0x7000}, {0x198, 0x00FF}, {0x194, 0x0020},
        {0x1AA, 0xC080 | 0x2900}};
    for (const auto& [off, v] : regs) w(off, v);
    for (int v = 0; v < 8; ++v) {
        // Even voices sweep exponentially at rate 0x20 + v, while odd ones hold a fixed volume.
        w(voff(v, 0x0), v % 2 ? 0x3000 : uint16_t(0x8000 | 0x4000 | (0x20 + v)));
        w(voff(v, 0x2), 0x2800);
        w(voff(v, 0x4), uint16_t(0x0800 + 0x0345 * v));
        // Voice v starts 3v blocks into the data: voice 7 at 0x1150, written as 0x22A in units of
        // 8 bytes.
        w(voff(v, 0x6), uint16_t((0x1000 + 16 * 3 * v) / 8));
        // Attack rates 48 to 55 are slow enough to stay mid-attack. Voice 0 gains 7 every second
        // frame, so after 1234 frames it stands at 617 x 7 = 4319.
        w(voff(v, 0x8), uint16_t(0x8000 | (0x30 + v) << 8 | 0x5 << 4 | 0x8));
        w(voff(v, 0xA), uint16_t(0x4000 | 0x40 << 6 | 0x08));
    }
    w(0x188, 0x00FF);
}

TEST(SpuSnapshot, LayoutAndSize) {
    EXPECT_EQ(spu_snapshot_bytes(), 3120u);
    EXPECT_EQ(spu_snapshot_write(nullptr), nullptr);
    busy_scene();
    render(333);
    // No frame is rendered after this key off, so the release phase checked below must show in the
    // block at once.
    w(0x18C, 0x0004);  // voice 2 into release
    const std::vector<uint8_t> b = snapshot();
    // Registers are 16 bits wide, so the mask drops the neighbour that the 32-bit read takes in.
    EXPECT_EQ(vxtest::rd32(b.data() + 0x1AA) & 0xFFFF, 0xC080u | 0x2900) << "registers first, by offset";
    SpuVoiceState vs;
    spu_get_voice_state(2, &vs);
    const uint8_t* v2 = b.data() + k_voice0 + 2 * k_voice_size;
    EXPECT_EQ(vxtest::rd32(v2 + 0), 1u) << "on";
    EXPECT_EQ(vxtest::rd32(v2 + 4), vs.cur_addr);
    EXPECT_EQ(vxtest::rd32(v2 + 74) & 0xFF, vs.sample_idx) << "block_pos";
    EXPECT_EQ(vxtest::rd32(v2 + 78) & 0xFFFF, vs.phase) << "pitch_counter";
    EXPECT_EQ(v2[86], vs.flags) << "block_flags";
    // Fields are packed without padding, so this one sits at an odd offset and is put together
    // from bytes, low byte first.
    EXPECT_EQ(uint16_t(v2[87] | v2[88] << 8), vs.env) << "env_level";
    EXPECT_EQ(v2[93], 3) << "env_phase: release";
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(vxtest::rd32(b.data() + k_global + 8), g.endx);
    EXPECT_EQ(uint16_t(b[k_global + 21] | b[k_global + 22] << 8), g.noise_lfsr);
    EXPECT_EQ(vxtest::rd32(b.data() + k_global + 27), g.reverb_cur);
    EXPECT_EQ(vxtest::rd32(b.data() + k_global + 48), g.capture_pos);
    EXPECT_EQ(int16_t(b[k_global + 52] | b[k_global + 53] << 8), int16_t(r(0x180))) << "main left sweep level";
    // Covers the bytes that the field checks above do not read. Changing the registers in
    // busy_scene changes this digest too.
    EXPECT_EQ(vxtest::sha256_hex(b), "8bf838f0688710ff81a5c4cf4bdcb25c3e42f01e46cd69ce572acab4a7b68394") << "the whole block, byte for byte";
}

TEST(SpuSnapshot, RoundTripMidNote) {
    // The run that is never saved.
    busy_scene();
    render(1234);
    const std::vector<int16_t> straight = render(6000);
    // Of 12,000 samples more than 10,000 must be nonzero, or the comparisons below could pass on
    // near silence.
    EXPECT_GT(std::count_if(straight.begin(), straight.end(), [](int16_t x) { return x != 0; }), 10000);

    // The same run, saved mid-note, disturbed, and loaded back (SPU RAM travels separately).
    busy_scene();
    render(1234);
    const std::vector<uint8_t> block = snapshot();
    const std::vector<uint8_t> ram(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
    ASSERT_EQ(spu_get_ram_bytes(), 524288u);
    const std::vector<int16_t> first = render(6000);
    EXPECT_EQ(first, straight) << "saving changes nothing";

    // Keying off voices 0 to 7 and disabling the SPU moves the state well away from the saved one,
    // so a load that restores too little shows.
    w(0x18C, 0x00FF);
    w(0x1AA, 0x0000);
    render(100);
    ASSERT_EQ(spu_snapshot_read(block.data(), uint32_t(block.size())), 1);
    std::memcpy(spu_get_ram_ptr(), ram.data(), ram.size());
    // Compared before rendering, since the next frame would already change the state.
    EXPECT_EQ(snapshot(), block);
    EXPECT_EQ(render(6000), straight);
}

TEST(SpuSnapshot, RefusesWrongSizesAndUnreachableFields) {
    busy_scene();
    render(500);
    const std::vector<uint8_t> good = snapshot();
    std::vector<uint8_t> longer = good;
    longer.resize(3136);
    EXPECT_EQ(spu_snapshot_read(longer.data(), 3136), 0);
    // The buffer still holds 3120 bytes; only the stated size is one short.
    EXPECT_EQ(spu_snapshot_read(good.data(), 3119), 0);
    EXPECT_EQ(spu_snapshot_read(nullptr, 3120), 0);

    struct Case {
        const char* what;
        uint32_t offset;
        int bytes;
        uint32_t value;
    };
    const uint32_t v3 = k_voice0 + 3 * k_voice_size;
    // Most values sit just past what the field can hold. A block has 28 samples, so 29 is refused,
    // and end flags use bits 0 to 23, so 0x1000000 names a voice 24.
    const Case cases[] = {
        {"voice position past its block", v3 + 74, 4, 29},
        {"negative voice position", v3 + 74, 4, 0xFFFFFFFF},
        {"voice on flag 2", v3 + 0, 4, 2},
        {"block address outside RAM", v3 + 4, 4, 0x80000},
        {"repeat address outside RAM", v3 + 8, 4, 0xFFFFFFF0},
        {"negative pitch counter", v3 + 78, 4, 0xFFFFFFFF},
        {"pitch counter beyond one frame's leftover", v3 + 78, 4, 0x4000},
        {"negative envelope level", v3 + 87, 2, 0x8000},
        {"envelope accumulator a whole step", v3 + 89, 4, 0x8000},
        {"envelope phase 4", v3 + 93, 1, 4},
        {"voice sweep accumulator", v3 + 96, 4, 0x10000},
        {"transfer address outside RAM", k_global + 0, 4, 0x80000},
        {"end flags for voice 24", k_global + 8, 4, 0x1000000},
        {"IRQ flag 2", k_global + 20, 1, 2},
        {"negative noise timer", k_global + 23, 4, 0xFFFFFFFF},
        {"noise timer past its period", k_global + 23, 4, 0x20000},
        {"odd reverb position", k_global + 27, 4, 0x70001},
        {"reverb position outside RAM", k_global + 27, 4, 0x80000},
        {"reverb phase 2", k_global + 31, 1, 2},
        {"reverb output beyond 16 bits", k_global + 40, 4, 40000},
        {"capture position past its buffer", k_global + 48, 4, 0x400},
        {"odd capture position", k_global + 48, 4, 0x101},
        {"main sweep accumulator", k_global + 60, 4, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        // A fresh copy per case leaves one bad field, so a refusal can be put down to that field.
        std::vector<uint8_t> bad = good;
        // Writes the value low byte first over the field's width: 0x4000 in four bytes becomes 00
        // 40 00 00.
        for (int i = 0; i < c.bytes; ++i) bad[c.offset + i] = uint8_t(c.value >> (8 * i));
        EXPECT_EQ(spu_snapshot_read(bad.data(), uint32_t(bad.size())), 0) << c.what;
        EXPECT_EQ(snapshot(), good) << c.what << ": the SPU changed";
    }
    // The boundary values themselves are accepted.
    const Case edges[] = {
        {"voice position 28", v3 + 74, 4, 28},
        {"pitch counter 0x3FFF", v3 + 78, 4, 0x3FFF},
        {"noise timer 0x1FFFF", k_global + 23, 4, 0x1FFFF},
        {"capture position 0x3FE", k_global + 48, 4, 0x3FE},
    };
    for (const Case& c : edges) {
        std::vector<uint8_t> ok = good;
        for (int i = 0; i < c.bytes; ++i) ok[c.offset + i] = uint8_t(c.value >> (8 * i));
        EXPECT_EQ(spu_snapshot_read(ok.data(), uint32_t(ok.size())), 1) << c.what;
        // Reading the same bytes back shows that the edge value was stored as given and not
        // clamped.
        EXPECT_EQ(snapshot(), ok) << c.what;
        // An accepted block did change the SPU, so the good state is put back for the next case.
        ASSERT_EQ(spu_snapshot_read(good.data(), uint32_t(good.size())), 1);
    }
}

TEST(SpuSnapshot, PartDigests) {
    busy_scene();
    render(400);
    SpuPartDigests a{}, b{};
    spu_snapshot_part_digests(&a);
    // A null target must be tolerated.
    spu_snapshot_part_digests(nullptr);
    std::vector<uint8_t> block = snapshot();
    EXPECT_EQ(a.regs, crc32_compute(block.data(), 512));
    // 24 voices x 106 bytes = 2544, which ends where the globals begin.
    EXPECT_EQ(a.voices, crc32_compute(block.data() + 512, 2544));
    EXPECT_EQ(a.globals, crc32_compute(block.data() + 3056, 64));
    // Another machine that differs only in one voice's envelope accumulator.
    const uint32_t counter = k_voice0 + 5 * k_voice_size + 89;
    // Flipping the lowest bit cannot lift the accumulator to the refused 0x8000, so the altered
    // block still loads.
    block[counter] ^= 0x01;
    ASSERT_EQ(spu_snapshot_read(block.data(), uint32_t(block.size())), 1);
    spu_snapshot_part_digests(&b);
    EXPECT_EQ(a.regs, b.regs);
    EXPECT_NE(a.voices, b.voices);
    EXPECT_EQ(a.globals, b.globals);
}

}  // namespace
