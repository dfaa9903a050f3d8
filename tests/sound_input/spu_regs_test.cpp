// SPU registers: the register map, key on and off, the data port, DMA channel 4 through the real
// DMA controller, the IRQ 9 address match, the event ring and the diagnostic views.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/board.h"
#include "core/dma.h"
#include "core/memory.h"
#include "sound_input/spu_debug.h"
#include "spu_test_util.h"
#include "test_util.h"

namespace {

using namespace spu_test;

constexpr uint32_t k_irq9 = 1u << 9;

class SpuRegs : public ::testing::Test {
protected:
    void SetUp() override {
        spu_init();
        i_stat = 0;
    }
    static std::vector<SpuEvent> events() {
        std::vector<SpuEvent> ev(static_cast<size_t>(spu_event_total()));
        ev.resize(size_t(spu_event_get(ev.data(), int(ev.size()))));
        return ev;
    }
    static void render(int frames) {
        std::vector<int16_t> buf(2 * size_t(frames));
        spu_render(buf.data(), frames);
    }
};

TEST_F(SpuRegs, InitLeavesTheSpuSilentAndZeroed) {
    for (uint32_t off = 0; off < 0x200; off += 2) EXPECT_EQ(r(off), 0) << std::hex << off;
    std::vector<int16_t> buf(2 * 735, 123);
    spu_render(buf.data(), 735);
    for (int16_t s : buf) ASSERT_EQ(s, 0);
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.capture_pos, 0u) << "a disabled SPU does not move the capture position";
    EXPECT_EQ(spu_dma_ready(), 1);
}

// Each row: a register written, then read back (at the same offset unless `read_off` is set).
struct MapCase {
    const char* what;
    uint32_t off;
    uint16_t value;
    uint16_t expect;
    uint32_t read_off = 0xFFFF;
};

TEST_F(SpuRegs, RegisterMap) {
    const MapCase cases[] = {
        {"voice 3 volume left, fixed", voff(3, 0x0), 0x1234, 0x1234},
        {"voice 3 volume left, sweep: reads the level kept from the fixed volume", voff(3, 0x0), 0x8045, 0x2468},
        {"voice 3 current volume left", 0x200 + 4 * 3, 0x0000, 0x2468, 0x1E00 - 0x1C00 + 4 * 3},
        {"voice 5 volume right, fixed 0x4000 reads as stored", voff(5, 0x2), 0x4000, 0x4000},
        {"voice 5 current volume right: 0x4000 is -32768", 0x200 + 4 * 5 + 2, 0, 0x8000, 0x200 + 4 * 5 + 2},
        {"voice 5 volume right 0x3FFF", voff(5, 0x2), 0x3FFF, 0x3FFF},
        {"voice 5 current volume right: 32766", 0x200 + 4 * 5 + 2, 0, 0x7FFE, 0x200 + 4 * 5 + 2},
        {"pitch", voff(23, 0x4), 0xBEEF, 0xBEEF},
        {"start address", voff(0, 0x6), 0x0200, 0x0200},
        {"ADSR low", voff(1, 0x8), 0x80FF, 0x80FF},
        {"ADSR high", voff(1, 0xA), 0x1FC0, 0x1FC0},
        {"current envelope level: a write has no effect", voff(1, 0xC), 0x7777, 0x0000},
        {"repeat address", voff(2, 0xE), 0x0123, 0x0123},
        {"main volume left, fixed", 0x180, 0x2000, 0x2000},
        {"current main volume left: register x 2", 0x1B8, 0x0000, 0x4000, 0x1B8},
        {"main volume right, sweep: reads the level", 0x182, 0xC010, 0x0000},
        {"reverb output volume", 0x184, 0x8123, 0x8123},
        {"key on high: stored", 0x18A, 0x0000, 0x0000},
        {"key off low: stored", 0x18C, 0x00F0, 0x00F0},
        {"pitch modulation: stored, never applied", 0x190, 0xFFFE, 0xFFFE},
        {"noise enable", 0x194, 0x0005, 0x0005},
        {"reverb enable high", 0x19A, 0x00FF, 0x00FF},
        {"end flags: a write is stored but reads show the latch", 0x19C, 0xFFFF, 0x0000},
        {"reverb work area start", 0x1A2, 0xF000, 0xF000},
        {"IRQ address", 0x1A4, 0x0100, 0x0100},
        {"transfer address", 0x1A6, 0x0040, 0x0040},
        {"transfer data port", 0x1A8, 0xA55A, 0xA55A},
        {"SPUCNT", 0x1AA, 0xC0A5, 0xC0A5},
        {"SPUSTAT: bits 0-5 of SPUCNT, bit 7 from SPUCNT bit 5", 0x1AE, 0xFFFF, 0x00A5},
        {"transfer control", 0x1AC, 0x0004, 0x0004},
        {"CD volume left", 0x1B0, 0x7FFF, 0x7FFF},
        {"external volume right", 0x1B6, 0x1111, 0x1111},
        {"reverb configuration (vLIN)", 0x1FC, 0x8000, 0x8000},
        {"unused offset 0x1BC", 0x1BC, 0x4321, 0x4321},
    };
    for (const MapCase& c : cases) {
        if (c.off < 0x200) w(c.off, c.value);
        const uint32_t ro = c.read_off == 0xFFFF ? c.off : c.read_off;
        EXPECT_EQ(r(ro), c.expect) << c.what;
    }
    EXPECT_EQ(spu_read(0x1F801E60), 0u) << "past the current-volume window";
    EXPECT_EQ(spu_read(0x1F801BFE), 0u);
    spu_write(0x1F801E00, 0x1234);  // read only
    EXPECT_EQ(spu_read(0x1F801E00), 0u);
    spu_write(0x1F801C04, 0xABCD5678);  // a word write: only the low half reaches the register
    EXPECT_EQ(r(0x004), 0x5678);
    EXPECT_EQ(spu_ctrl_read(), 0xC0A5u);
}

TEST_F(SpuRegs, SpustatShowsIrqAndCaptureHalf) {
    w(0x1A6, 0x0100);  // transfer address away from the IRQ unit
    w(0x1A4, 0x0000);  // IRQ at unit 0: the first capture write hits it
    w(0x1AA, 0x8040);  // enabled, IRQ enable
    EXPECT_EQ(r(0x1AE) & 0x0040, 0x0000);
    render(1);
    EXPECT_EQ(r(0x1AE) & 0x0040, 0x0040) << "IRQ flag";
    EXPECT_EQ(r(0x1AE) & 0x0800, 0x0000);
    render(255);  // capture position 0x200: the second half is written next
    EXPECT_EQ(r(0x1AE) & 0x0800, 0x0800);
    render(256);
    EXPECT_EQ(r(0x1AE) & 0x0800, 0x0000);
    w(0x1AA, 0x8000);  // acknowledge
    EXPECT_EQ(r(0x1AE) & 0x0040, 0x0000);
}

TEST_F(SpuRegs, KeyOnAndOff) {
    w(voff(4, 0x6), 0x0206);   // start unit 0x206: the voice starts at the block 0x1030
    w(voff(4, 0xE), 0x0105);   // repeat 0x828 -> 0x820
    w(voff(4, 0x4), 0x1000);
    w(0x188, 0x0010);
    SpuVoiceState vs;
    spu_get_voice_state(4, &vs);
    EXPECT_EQ(vs.active, 1u);
    EXPECT_EQ(vs.cur_addr, 0x1030u);
    EXPECT_EQ(vs.repeat_addr, 0x820u);
    EXPECT_EQ(vs.sample_idx, 28) << "the first frame decodes the first block";
    EXPECT_EQ(vs.env, 0);
    EXPECT_EQ(vs.env_phase, 0);

    w(0x18A, 0xFF01);  // voice 16 and bits for voices above 23
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.active_mask, (1u << 4) | (1u << 16));
    EXPECT_EQ(info.key_on_count, 2u);
    SpuGlobalState g;
    spu_get_global_state(&g);
    EXPECT_EQ(g.kon, 0xFF010010u & 0xFFFFFF);

    const size_t before = events().size();
    w(0x18C, 0x0008);  // voice 3 is silent: nothing happens
    EXPECT_EQ(events().size(), before);
    spu_get_voice_state(3, &vs);
    EXPECT_EQ(vs.env_phase, 0);
    w(0x18C, 0x0010);
    spu_get_voice_state(4, &vs);
    EXPECT_EQ(vs.env_phase, 3) << "release";
    EXPECT_EQ(vs.active, 1u) << "still sounding until the release reaches 0";

    const std::vector<SpuEvent> ev = events();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].type, SPU_EV_KEYON);
    EXPECT_EQ(ev[0].voice, 4);
    EXPECT_EQ(ev[0].value, 0x1030);
    EXPECT_EQ(ev[0].pitch, 0x1000);
    EXPECT_EQ(ev[1].voice, 16);
    EXPECT_EQ(ev[2].type, SPU_EV_KEYOFF);
    EXPECT_EQ(ev[2].value, 0x1030);
    EXPECT_EQ(ev[2].seq, 2u);

    // A key on of a sounding voice restarts it; the end flag of the voice clears.
    w(0x1AA, 0x8000);
    render(60);
    w(0x188, 0x0010);
    spu_get_voice_state(4, &vs);
    EXPECT_EQ(vs.env_phase, 0);
    EXPECT_EQ(vs.cur_addr, 0x1030u);
}

TEST_F(SpuRegs, EndFlagsAndLoopFlags) {
    // Block flags: 0x01 end (stop), 0x03 end+repeat, 0x04 loop start. Each row keys a voice on at a
    // two-block sample and checks where it continues and what it records.
    struct Case {
        uint8_t flags0, flags1;
        uint16_t repeat_reg;
        bool on_after;
        uint32_t repeat_after;  // the voice's repeat address after both blocks
        uint8_t event;          // end event recorded at the end block
        uint32_t event_value;
    };
    const Case cases[] = {
        {0x00, 0x01, 0x0400, false, 0x2000, SPU_EV_END_STOP, 0x2000},
        {0x00, 0x03, 0x0400, true, 0x2000, SPU_EV_END_LOOP, 0x2000},
        {0x04, 0x03, 0x0400, true, 0x1000, SPU_EV_END_LOOP, 0x1000},
        {0x00, 0x07, 0x0400, true, 0x1010, SPU_EV_END_LOOP, 0x1010},  // loop start on the end block itself
        {0x01, 0x00, 0x0401, false, 0x2000, SPU_EV_END_STOP, 0x2000},  // the first block ends it
    };
    for (const Case& c : cases) {
        spu_init();
        const int zero[28] = {};
        upload(w, 0x1000, concat({block(0x00, c.flags0, zero), block(0x00, c.flags1, zero)}));
        w(0x1AA, 0x8000);
        w(voff(0, 0x4), 0x1000);
        w(voff(0, 0x6), 0x1000 / 8);
        w(voff(0, 0x8), 0x00FF);  // full envelope in 3 frames
        w(voff(0, 0xE), c.repeat_reg);
        w(0x188, 1);
        render(60);  // both blocks and the step past the second
        SpuVoiceState vs;
        spu_get_voice_state(0, &vs);
        EXPECT_EQ(vs.active != 0, c.on_after) << int(c.flags0) << "/" << int(c.flags1);
        EXPECT_EQ(vs.repeat_addr, c.repeat_after) << int(c.flags0) << "/" << int(c.flags1);
        if (c.flags0 & 4 || c.flags1 & 4) {
            EXPECT_EQ(vs.loop, c.repeat_after / 8) << "the register follows a loop start";
        }
        SpuGlobalState g;
        spu_get_global_state(&g);
        EXPECT_EQ(g.endx & 1, 1u) << "end flag latched";
        EXPECT_EQ(r(0x19C) & 1, 1);
        bool found = false;
        for (const SpuEvent& e : events()) {
            if (e.type != c.event) continue;
            found = true;
            EXPECT_EQ(uint32_t(e.value), c.event_value);
        }
        EXPECT_TRUE(found) << int(c.flags0) << "/" << int(c.flags1);
    }
    // The end-flag register halves: only voices 16-23 in the high one.
    spu_init();
    upload(w, 0x1000, block(0x00, 0x03, {}));
    w(0x1AA, 0x8000);
    for (int v : {2, 17, 23}) {
        w(voff(v, 0x6), 0x1000 / 8);
        w(voff(v, 0xE), 0x1000 / 8);
        w(voff(v, 0x4), 0x1000);
    }
    w(0x188, 1u << 2);
    w(0x18A, (1u << 1) | (1u << 7));
    render(2);
    EXPECT_EQ(r(0x19C), 1u << 2);
    EXPECT_EQ(r(0x19E), (1u << 1) | (1u << 7));
}

TEST_F(SpuRegs, DataPortFillsFromTheTransferAddress) {
    w(0x1A6, 0x0203);  // an odd 8-byte unit
    for (uint16_t v : {0x1100, 0x3322, 0x5544, 0x7766}) w(0x1A8, v);
    uint8_t got[10];
    ASSERT_EQ(spu_ram_peek(0x1018 - 1, got, 10), 10u);
    const uint8_t want[10] = {0, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0};
    EXPECT_EQ(std::memcmp(got, want, 10), 0);
    // At the end of RAM: the last half-word fits, the address then wraps to 0.
    w(0x1A6, 0xFFFF);
    for (int i = 0; i < 5; ++i) w(0x1A8, uint16_t(0xA000 + i));
    EXPECT_EQ(spu_get_ram()[0x7FFFE], 0x03);
    EXPECT_EQ(spu_get_ram()[0], 0x04);
    EXPECT_EQ(spu_get_ram()[1], 0xA0);
}

// DMA channel 4 through the DMA controller, both directions, and the drop at the end of RAM.
TEST_F(SpuRegs, DmaChannel4BothDirections) {
    board_connect();
    memory_init(vxtest::fixture("testbios.rom").c_str());
    dma_init();
    dma_write(0x1F8010F0, 0x000B0000);  // channel 4 enabled
    constexpr uint32_t madr = 0x1F8010C0, bcr = 0x1F8010C4, chcr = 0x1F8010C8;
    uint8_t* ram_main = memory_get_ram_ptr();
    struct Case {
        uint16_t unit;     // transfer address register
        uint32_t words;    // block size 16 words x blocks
        uint32_t bcr_value;
    };
    const Case cases[] = {{0x0200, 16, 0x00010010}, {0x0203, 64, 0x00040010}, {0xFFF0, 32, 0x00020010}};
    for (const Case& c : cases) {
        for (uint32_t i = 0; i < c.words; ++i) {
            const uint32_t word = 0x01020304u * (i + 1) ^ (c.unit * 0x10001u);
            std::memcpy(ram_main + 0x10000 + 4 * i, &word, 4);
        }
        w(0x1A6, c.unit);
        dma_write(madr, 0x10000);
        dma_write(bcr, c.bcr_value);
        dma_write(chcr, 0x01000201);  // from RAM, block mode
        const uint32_t start = uint32_t(c.unit) * 8;
        for (uint32_t i = 0; i < c.words; ++i) {
            const uint32_t a = (start + 4 * i) & 0x7FFFF;
            uint32_t got;
            std::memcpy(&got, spu_get_ram() + a, 4);
            ASSERT_EQ(got, vxtest::rd32(ram_main + 0x10000 + 4 * i)) << "to SPU, unit " << c.unit << " word " << i;
        }
        w(0x1A6, c.unit);
        dma_write(madr, 0x20000);
        dma_write(bcr, c.bcr_value);
        dma_write(chcr, 0x01000200);  // to RAM
        EXPECT_EQ(std::memcmp(ram_main + 0x20000, ram_main + 0x10000, 4 * c.words), 0) << "from SPU, unit " << c.unit;
        SpuGlobalState g;
        spu_get_global_state(&g);
        EXPECT_EQ(g.active_mask, 0u);
    }
    // A word that would pass the end of RAM is dropped (and reads 0), the address still wraps.
    w(0x1A6, 0xFFFF);
    for (int i = 0; i < 3; ++i) w(0x1A8, 0x1111);  // transfer address 0x7FFFE
    std::memset(spu_get_ram(), 0, 8);
    const uint8_t tail[2] = {spu_get_ram()[0x7FFFE], spu_get_ram()[0x7FFFF]};
    spu_dma_write(0xDEADBEEF);
    spu_dma_write(0xCAFEF00D);
    EXPECT_EQ(spu_get_ram()[0x7FFFE], tail[0]) << "the dropped word did not land";
    EXPECT_EQ(spu_get_ram()[0x7FFFF], tail[1]);
    EXPECT_EQ(spu_get_ram()[0], 0);
    EXPECT_EQ(spu_get_ram()[1], 0);
    EXPECT_EQ(vxtest::rd32(spu_get_ram() + 2), 0xCAFEF00Du);
    w(0x1A6, 0xFFFF);
    for (int i = 0; i < 3; ++i) w(0x1A8, 0x1111);
    EXPECT_EQ(spu_dma_read(), 0u);
    EXPECT_EQ(spu_dma_read(), 0xCAFEF00Du);
}

// IRQ 9 fires when an access touches the IRQ address's 8-byte unit, once until acknowledged.
// Data-port and DMA accesses walk from `start_unit` ('P' a data-port write, 'W' a DMA write, 'R' a
// DMA read); `fires_at` is the access that raises it (-1: none does).
TEST_F(SpuRegs, IrqAddressMatchOnTransfers) {
    struct Case {
        const char* what;
        uint16_t irq_unit, start_unit;
        const char* accesses;
        int fires_at;
    };
    const Case cases[] = {
        {"data port walks into the unit", 0x200, 0x1FF, "PPPPP", 4},
        {"a DMA word straddling into the unit", 0x200, 0x1FF, "PPPW", 3},
        {"DMA reads walk into the unit", 0x200, 0x1FF, "RRR", 2},
        {"DMA writes walk into the unit", 0x200, 0x1FF, "WWWW", 2},
        {"accesses that stop below the unit", 0x200, 0x1FE, "PPPPPPPP", -1},
        {"accesses above the unit", 0x1FF, 0x200, "WWWWPPRR", -1},
    };
    for (const Case& c : cases) {
        spu_init();
        w(0x1A4, c.irq_unit);
        w(0x1A6, c.start_unit);
        w(0x1AA, 0x8040);
        i_stat = 0;
        int fired = -1;
        for (int k = 0; c.accesses[k]; ++k) {
            switch (c.accesses[k]) {
                case 'P': w(0x1A8, 0x1234); break;
                case 'W': spu_dma_write(0x12345678); break;
                default: (void)spu_dma_read(); break;
            }
            if (fired < 0 && (i_stat & k_irq9)) fired = k;
        }
        EXPECT_EQ(fired, c.fires_at) << c.what;
        if (fired < 0) continue;
        const std::vector<SpuEvent> ev = events();
        ASSERT_FALSE(ev.empty());
        EXPECT_EQ(ev.back().type, SPU_EV_IRQ) << c.what;
        EXPECT_EQ(ev.back().voice, 255);
        EXPECT_EQ(uint32_t(ev.back().value), uint32_t(c.irq_unit) * 8) << c.what;
        EXPECT_EQ(ev.back().adsr, 0u);
        EXPECT_EQ(ev.back().pitch, 0u);
    }
}

TEST_F(SpuRegs, IrqAddressMatchOnRegisterWrites) {
    // Each row prepares with IRQ checks off or pointed elsewhere, then makes one register write.
    struct Case {
        const char* what;
        uint32_t off;
        uint16_t value;
    };
    const Case cases[] = {
        {"transfer address set to the unit", 0x1A6, 0x200},
        {"IRQ address set to the transfer address", 0x1A4, 0x200},
        {"SPUCNT enabling IRQs at the transfer address", 0x1AA, 0x8040},
    };
    for (const Case& c : cases) {
        spu_init();
        w(0x1A4, c.off == 0x1A4 ? 0x300 : 0x200);
        w(0x1A6, c.off == 0x1A6 ? 0x100 : 0x200);
        w(0x1AA, c.off == 0x1AA ? 0x8000 : 0x8040);
        i_stat = 0;
        w(c.off, c.value);
        EXPECT_EQ(i_stat & k_irq9, k_irq9) << c.what;
    }
    // Once raised, nothing more until SPUCNT is written with bit 6 clear.
    i_stat = 0;
    w(0x1A6, 0x200);
    w(0x1A8, 1);
    EXPECT_EQ(i_stat & k_irq9, 0u);
    EXPECT_EQ(r(0x1AE) & 0x40, 0x40);
    w(0x1AA, 0x8000);
    EXPECT_EQ(r(0x1AE) & 0x40, 0);
    w(0x1AA, 0x8040);  // the re-enable itself checks the transfer address
    EXPECT_EQ(i_stat & k_irq9, k_irq9);
    w(0x1AA, 0x0000);
    i_stat = 0;
    w(0x1A6, 0x200);
    EXPECT_EQ(i_stat & k_irq9, 0u) << "no checks while IRQs are disabled";
}

TEST_F(SpuRegs, IrqAddressMatchInTheMixer) {
    // A voice's block fetch covers two units.
    for (const auto& [unit, fires] : {std::pair<uint16_t, bool>{0x201, true}, {0x202, false}, {0x1FF, false}}) {
        spu_init();
        i_stat = 0;
        w(voff(0, 0x6), 0x200);
        w(voff(0, 0x4), 0x0100);
        w(0x1A4, unit);
        w(0x1AA, 0x8040);
        w(0x188, 1);
        render(1);
        EXPECT_EQ((i_stat & k_irq9) != 0, fires) << "fetch at 0x1000, IRQ unit " << unit;
    }
    // The voice 1 capture write at 0x800 + position: the first frame, then again only when the
    // position has come round to 0 (the unit spans four frames' writes).
    spu_init();
    i_stat = 0;
    w(0x1A4, 0x100);
    w(0x1AA, 0x8040);
    render(1);
    EXPECT_EQ(i_stat & k_irq9, k_irq9);
    render(3);
    w(0x1AA, 0x8000);
    w(0x1AA, 0x8040);
    i_stat = 0;
    render(508);
    EXPECT_EQ(i_stat & k_irq9, 0u);
    render(1);
    EXPECT_EQ(i_stat & k_irq9, k_irq9);
}

TEST_F(SpuRegs, EventRingAndDiagnostics) {
    SpuEvent ev[10];
    EXPECT_EQ(spu_event_get(ev, 10), 0);
    w(voff(0, 0x6), 0x10);
    w(0x188, 1);
    w(0x188, 1);
    w(0x18C, 1);
    EXPECT_EQ(spu_event_get(nullptr, 10), 0);
    EXPECT_EQ(spu_event_get(ev, 0), 0);
    ASSERT_EQ(spu_event_get(ev, 10), 3);
    EXPECT_EQ(ev[0].seq, 0u);
    EXPECT_EQ(ev[2].type, SPU_EV_KEYOFF);
    spu_event_reset();
    EXPECT_EQ(spu_event_total(), 0u);

    const uint64_t total = SPU_EVENT_SLOTS + 1000;
    for (uint64_t i = 0; i < total; ++i) w(0x188, 1);
    EXPECT_EQ(spu_event_total(), total);
    std::vector<SpuEvent> all(SPU_EVENT_SLOTS + 10);
    ASSERT_EQ(spu_event_get(all.data(), int(all.size())), int(SPU_EVENT_SLOTS));
    EXPECT_EQ(all[0].seq, total - SPU_EVENT_SLOTS);
    EXPECT_EQ(all[SPU_EVENT_SLOTS - 1].seq, total - 1);

    uint8_t buf[64];
    EXPECT_EQ(spu_ram_peek(0x7FFF0, buf, 64), 16u);
    EXPECT_EQ(spu_ram_peek(0x80000, buf, 64), 0u);
    EXPECT_EQ(spu_ram_peek(0, nullptr, 64), 0u);

    w(0x180, 0x4000);
    w(0x182, 0x8000 | 0x7F);  // sweep mode from a level of 0
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.main_l, -16384);
    EXPECT_EQ(info.main_r, 0);  // the right sweep's level was 0
    SpuVoiceState vs;
    EXPECT_EQ(spu_get_voice_state(24, &vs), &vs);
    EXPECT_EQ(vs.active, 0u);
    EXPECT_EQ(spu_get_voice_state(0, nullptr), nullptr);
    spu_debug_info(nullptr);
    spu_get_global_state(nullptr);
    SpuGlobalState g;
    w(voff(6, 0x2), 0x8001);
    w(0x1A2, 0x1234);
    spu_get_global_state(&g);
    EXPECT_EQ(g.sweep_r_mask, 1u << 6);
    EXPECT_EQ(g.sweep_l_mask, 0u);
    EXPECT_EQ(g.sweep_main, 2u);
    EXPECT_EQ(g.reverb_mbase, 0x1234u * 8);
    EXPECT_EQ(g.reverb_cur, 0x1234u * 8) << "writing the base moves the reverb position to it";
}

}  // namespace
