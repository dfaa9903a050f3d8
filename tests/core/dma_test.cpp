// The DMA controller over the real bus and GPU core, with the recording renderer backend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/board.h"
#include "core/dma.h"
#include "core/memory.h"
#include "core/host_state.h"
#include "gpu/gpu.h"
#include "gpu/recording_backend.h"
#include "shadow_reads.h"
#include "test_util.h"

namespace {

constexpr uint32_t DPCR = 0x1F8010F0, DICR = 0x1F8010F4;
constexpr uint32_t madr(int ch) { return 0x1F801080 + 0x10 * ch; }
constexpr uint32_t bcr(int ch) { return madr(ch) + 4; }
constexpr uint32_t chcr(int ch) { return madr(ch) + 8; }

constexpr uint32_t BUSY = 1u << 24, FROM_RAM = 1, MODE1 = 1u << 9, MODE2 = 2u << 9, STEP_BACK = 2;
constexpr uint32_t MASTER = 1u << 23;
constexpr uint32_t enable(int ch) { return 1u << (16 + ch); }
constexpr uint32_t flag(int ch) { return 1u << (24 + ch); }

class Dma : public ::testing::Test {
protected:
    void SetUp() override {
        board_connect();
        memory_init(vxtest::fixture("testbios.rom").c_str());
        dma_init();
        rec::install();
        gpu_init();
        rec::log.clear();
        dma_write(DPCR, 0x0FEDCBA9);  // every channel enabled
        i_stat = 0;
    }
    void TearDown() override { g_b = &SW_BACKEND; }

    static void put(uint32_t addr, uint32_t w) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFC), &w, 4); }
    static uint32_t get(uint32_t addr) {
        uint32_t w;
        std::memcpy(&w, memory_get_ram_ptr() + (addr & 0x1FFFFC), 4);
        return w;
    }
    static void start(int ch, uint32_t m, uint32_t b, uint32_t c) {
        dma_write(madr(ch), m);
        dma_write(bcr(ch), b);
        dma_write(chcr(ch), c);
    }
    // Advances the unit event by event until it is idle; returns the cycles it took.
    static uint64_t run_to_idle(uint64_t limit = 1ull << 32) {
        uint64_t t = 0;
        for (uint32_t n; (n = dma_cycles_to_internal_event()) != 0xFFFFFFFFu && t < limit; t += n) dma_advance(n);
        return t;
    }
    static bool irq3() { return i_stat & 8; }
    static std::vector<std::string> fills() { return rec::only({"fill"}); }
};

TEST_F(Dma, RegistersAfterInit) {
    dma_init();
    EXPECT_EQ(dma_read(DPCR), 0x07654321u);
    EXPECT_EQ(dma_read(DICR), 0u);
    dma_write(madr(3), 0x80123456);
    dma_write(bcr(3), 0x00020010);
    dma_write(chcr(3), 0x00000200);  // not busy: nothing starts
    EXPECT_EQ(dma_read(madr(3)), 0x80123456u);
    EXPECT_EQ(dma_read(bcr(3)), 0x00020010u);
    EXPECT_EQ(dma_read(chcr(3)), 0x00000200u);
    const uint64_t reads = g_io_openbus_reads, writes = g_io_openbus_writes;
    EXPECT_EQ(dma_read(madr(3) + 0xC), 0u);
    dma_write(madr(3) + 0xC, 5);
    EXPECT_EQ(g_io_openbus_reads, reads);
    EXPECT_EQ(dma_read(0x1F8010F8), 0u);
    dma_write(0x1F8010FC, 5);
    EXPECT_EQ(g_io_openbus_reads, reads + 1);
    EXPECT_EQ(g_io_openbus_writes, writes + 1);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
    int32_t lba = 0;
    cd_dma_log_get_entry(0, &lba, nullptr, nullptr);
    EXPECT_EQ(lba, -1);
}

TEST_F(Dma, DicrForceRaisesOnceAndFlagsAcknowledge) {
    dma_write(DICR, 0x8000);
    EXPECT_TRUE(irq3());
    EXPECT_EQ(dma_read(DICR), 0x80008000u);
    i_stat = 0;
    dma_write(DICR, 0x8000);
    EXPECT_FALSE(irq3()) << "the master flag did not rise again";
    dma_write(DICR, MASTER | enable(6));
    EXPECT_EQ(dma_read(DICR), MASTER | enable(6));

    start(6, 0x100, 1, BUSY | STEP_BACK);
    EXPECT_TRUE(irq3());
    EXPECT_EQ(dma_read(DICR), 0x80000000u | flag(6) | MASTER | enable(6));
    // A second completion while a flag is set raises nothing.
    i_stat = 0;
    start(6, 0x100, 1, BUSY | STEP_BACK);
    EXPECT_FALSE(irq3());
    // Writing 1 to the flag through the top byte lane acknowledges it; bits 7-14 never stick.
    dma_write_masked(DICR, flag(6), 0xFF000000);
    EXPECT_EQ(dma_read(DICR), MASTER | enable(6));
    dma_write(DICR, 0x7F80 | MASTER | enable(6));
    EXPECT_EQ(dma_read(DICR), MASTER | enable(6));
}

TEST_F(Dma, CompletionFlagNeedsEnableAndMaster) {
    const struct {
        uint32_t dicr;
        bool flagged;
    } cases[] = {{0, false}, {MASTER, false}, {enable(6), false}, {MASTER | enable(6), true}};
    for (const auto& c : cases) {
        dma_write(DICR, c.dicr | 0x7F000000);  // clear old flags
        i_stat = 0;
        start(6, 0x100, 1, BUSY | STEP_BACK);
        EXPECT_EQ((dma_read(DICR) & flag(6)) != 0, c.flagged) << std::hex << c.dicr;
        EXPECT_EQ(irq3(), c.flagged) << std::hex << c.dicr;
        EXPECT_EQ(dma_read(chcr(6)) & BUSY, 0u);
    }
}

TEST_F(Dma, OrderingTableClear) {
    start(6, 0x100, 3, BUSY | (1u << 28) | STEP_BACK);
    EXPECT_EQ(get(0x100), 0xFCu);
    EXPECT_EQ(get(0xFC), 0xF8u);
    EXPECT_EQ(get(0xF8), 0xFFFFFFu);
    EXPECT_EQ(dma_read(madr(6)), 0x100u);
    EXPECT_EQ(dma_read(chcr(6)), STEP_BACK);
}

TEST_F(Dma, GpuBlockDeliversAtOnceCompletesLater) {
    const uint32_t words[] = {0x02FF0000, 0x00000010, 0x00010010, 0x0200FF00, 0x00020000, 0x00010010};
    for (int i = 0; i < 6; ++i) put(0x1000 + 4 * i, words[i]);
    dma_write(DICR, MASTER | enable(2));
    start(2, 0x80001000, 6, BUSY | FROM_RAM);
    EXPECT_EQ(fills(), (std::vector<std::string>{"fill(16,0,16,1,0x7C00)", "fill(0,2,16,1,0x03E0)"}));
    EXPECT_EQ(dma_read(madr(2)), 0x1018u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 6u);
    EXPECT_EQ(dma_cycles_to_irq(8), 6u);
    EXPECT_EQ(dma_cycles_to_irq(0), 0xFFFFFFFFu);
    dma_advance(5);
    EXPECT_NE(dma_read(chcr(2)) & BUSY, 0u);
    EXPECT_FALSE(irq3());
    dma_advance(1);
    EXPECT_EQ(dma_read(chcr(2)) & BUSY, 0u);
    EXPECT_TRUE(irq3());

    const uint64_t before = gpu_get_gp0_count();
    start(2, 0x4000, 0x00100010, BUSY | FROM_RAM | MODE1);
    EXPECT_EQ(gpu_get_gp0_count() - before, 256u);
    EXPECT_EQ(run_to_idle(), 256u);
}

TEST_F(Dma, GpuToRam) {
    uint16_t* v = gpu_get_vram();
    for (int i = 0; i < 4; ++i) v[10 * 1024 + i] = uint16_t(0x100 + i);
    gpu_write_gp0(0xC0000000);
    gpu_write_gp0(10u << 16);
    gpu_write_gp0(0x00010004);
    start(2, 0x2000, 0x00010002, BUSY | MODE1);
    EXPECT_EQ(get(0x2000), 0x01010100u);
    EXPECT_EQ(get(0x2004), 0x01030102u);
    EXPECT_EQ(dma_read(madr(2)), 0x2008u);
    // Outside sync mode 1 nothing is read back and the channel completes at once.
    start(2, 0x3000, 2, BUSY);
    EXPECT_EQ(dma_read(chcr(2)) & BUSY, 0u);
    EXPECT_EQ(get(0x3000), 0u);
}

TEST_F(Dma, SpuCompletes48CyclesPerWord) {
    start(4, 0x100, 4, BUSY | FROM_RAM);
    EXPECT_EQ(dma_cycles_to_internal_event(), 192u);
    EXPECT_EQ(dma_read(madr(4)), 0x110u);
    dma_advance(191);
    EXPECT_NE(dma_read(chcr(4)) & BUSY, 0u);
    dma_advance(1);
    EXPECT_EQ(dma_read(chcr(4)) & BUSY, 0u);
}

TEST_F(Dma, InsaneLengthHalts) {
    EXPECT_EXIT(start(2, 0, 0x00090000, BUSY | FROM_RAM | MODE1), ::testing::ExitedWithCode(1),
                "DMA ch2 insane transfer length 0x90000 words \\(MADR=0x00000000 BCR=0x00090000 CHCR=0x01000201\\)");
}

TEST_F(Dma, PartialChcrWrites) {
    // MDEC input accepts everything here: a long transfer stays in flight while cycles are withheld.
    const uint32_t busy_in = BUSY | FROM_RAM;
    dma_write(madr(0), 0x1000);
    dma_write(bcr(0), 100);
    dma_write_masked(chcr(0), busy_in, 0x000000FF);  // low byte: does not start
    DmaDebugState st;
    EXPECT_EQ(dma_debug_get_state(&st)->channels[0].active, 0u);
    dma_write_masked(chcr(0), busy_in, 0xFFFF0000);  // covers bit 24: starts
    EXPECT_EQ(dma_debug_get_state(&st)->channels[0].active, 1u);
    dma_write_masked(chcr(0), 0, 0x000000FF);  // does not stop
    EXPECT_EQ(dma_debug_get_state(&st)->channels[0].active, 1u);
    dma_write(DICR, MASTER | enable(0));
    dma_write_masked(chcr(0), 0, 0xFF000000);  // clears bit 24: cancelled without a flag
    EXPECT_EQ(dma_debug_get_state(&st)->channels[0].active, 0u);
    EXPECT_EQ(dma_read(DICR) & flag(0), 0u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

TEST_F(Dma, MdecChannels) {
    DmaDebugState st;
    dma_write(DICR, MASTER | enable(0) | enable(1));
    start(0, 0x1000, 10, BUSY | FROM_RAM);
    dma_advance(4);
    EXPECT_EQ(dma_debug_get_state(&st)->channels[0].remaining_words, 6u);
    EXPECT_EQ(dma_read(madr(0)), 0x1010u);
    dma_advance(6);
    EXPECT_EQ(dma_debug_get_state(&st)->channels[0].active, 0u);
    EXPECT_NE(dma_read(DICR) & flag(0), 0u);
    // Output that the decoder never has ready accrues no budget and is no event.
    start(1, 0x2000, 4, BUSY);
    dma_advance(100);
    EXPECT_EQ(dma_debug_get_state(&st)->channels[1].cycles_accum, 0u);
    EXPECT_EQ(dma_debug_get_state(&st)->channels[1].active, 1u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
    dma_write(chcr(1), 0);
    // The wrong direction completes at the next advance without moving data.
    start(0, 0x1000, 10, BUSY);
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    dma_advance(1);
    EXPECT_EQ(dma_read(chcr(0)) & BUSY, 0u);
    EXPECT_EQ(dma_read(madr(0)), 0x1000u);
}

TEST_F(Dma, CdromWaitsForDataAndCancels) {
    dma_write(DICR, MASTER | enable(3));
    start(3, 0x8000, 0, BUSY);
    EXPECT_EQ(dma_cdrom_transfer_active(), 1);
    dma_advance(1000);
    DmaDebugState st;
    EXPECT_EQ(dma_debug_get_state(&st)->channels[3].remaining_words, 512u);  // a whole sector, no data yet
    const CdromDmaHistoryEntry* ring = nullptr;
    EXPECT_EQ(dma_debug_get_cdrom_history(&ring), 1u);
    dma_write(chcr(3), 0);
    EXPECT_EQ(dma_cdrom_transfer_active(), 0);
    EXPECT_EQ(dma_read(DICR) & flag(3), 0u);
    EXPECT_EQ(ring[0].completed, 0);
    EXPECT_EQ(ring[0].requested_words, 512u);
    // Towards the drive only the busy bits clear.
    start(3, 0x8000, 1, BUSY | (1u << 28) | FROM_RAM);
    EXPECT_EQ(dma_read(chcr(3)), FROM_RAM);
    EXPECT_EQ(dma_read(DICR) & flag(3), 0u);
}

// An ordering table cleared by channel 6 with one packet linked in, sent by channel 2.
void build_list() {
    dma_write(madr(6), 0x200C);
    dma_write(bcr(6), 4);
    dma_write(chcr(6), BUSY | STEP_BACK);
    const uint32_t packet[] = {0x03002004, 0x02FF0000, 0x00000010, 0x00010010};
    for (int i = 0; i < 4; ++i) std::memcpy(memory_get_ram_ptr() + 0x3000 + 4 * i, &packet[i], 4);
    const uint32_t link = 0x3000;
    std::memcpy(memory_get_ram_ptr() + 0x2008, &link, 4);
}

TEST_F(Dma, LinkedListThroughGpu) {
    build_list();
    dma_write(DICR, MASTER | enable(2));
    host_frame_count_set(77);
    start(2, 0x200C, 0, BUSY | FROM_RAM | MODE2);
    EXPECT_TRUE(fills().empty()) << "nothing is sent before the first step";
    EXPECT_EQ(dma_cycles_to_internal_event(), 8u);
    const uint64_t t = run_to_idle();
    // 0x200C, 0x2008 (8 each), packet header (8), words (5), then 0x2004 after 3 + 8, 0x2000 (8).
    EXPECT_EQ(t, 8u + 8 + 8 + 5 + 11 + 8);
    EXPECT_EQ(fills(), std::vector<std::string>{"fill(16,0,16,1,0x7C00)"});
    EXPECT_EQ(dma_read(madr(2)), 0xFFFFFFu);
    EXPECT_EQ(dma_read(chcr(2)) & BUSY, 0u);
    EXPECT_TRUE(irq3());
    Gp0RingEntry e;
    ASSERT_EQ(gpu_gp0_ring_dump_frame(77, &e, 1), 1);
    EXPECT_EQ(e.ot_rank, 1) << "the packet follows the second empty slot";
    EXPECT_EQ(e.src_addr, 0x3004u);
}

// While the load/store shadow replays, the walker's reads come from the shadow, as every bus read
// does then: here the replayed list is a single empty end node, while RAM holds a longer list.
// Outside replay the walker reads RAM.
TEST_F(Dma, LinkedListReadsFollowAReplay) {
    put(0x100, 0x00000200);  // RAM: an empty node, then the end at 0x200
    put(0x200, 0x00FFFFFF);
    static std::vector<uint32_t> replayed;  // addresses the shadow served
    const vxtest::ShadowReads shadow_reads([](uint32_t addr, uint32_t, uint32_t) -> uint32_t {
        replayed.push_back(addr);
        return 0x00FFFFFF;
    });
    struct Case {
        int mode;
        uint64_t cycles;  // 8 before the first header, 8 more per empty node that follows
        std::vector<uint32_t> replayed;
    };
    const Case cases[] = {{LS_MODE_OFF, 16, {}}, {LS_MODE_REPLAY, 8, {0x100}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        replayed.clear();
        g_ls_mode = c.mode;
        start(2, 0x100, 0, BUSY | FROM_RAM | MODE2);
        const uint64_t t = run_to_idle();
        g_ls_mode = LS_MODE_OFF;
        EXPECT_EQ(t, c.cycles);
        EXPECT_EQ(replayed, c.replayed);
        EXPECT_EQ(dma_read(chcr(2)) & BUSY, 0u);
    }
}

TEST_F(Dma, EndlessLinkedListAborts) {
    put(0x100, 0x00000100);  // an empty node pointing at itself
    dma_write(DICR, MASTER | enable(2));
    start(2, 0x100, 0, BUSY | FROM_RAM | MODE2);
    run_to_idle();
    EXPECT_EQ(dma_read(chcr(2)) & BUSY, 0u);
    EXPECT_EQ(dma_read(madr(2)), 0x100u);
    EXPECT_NE(dma_read(DICR) & flag(2), 0u);
}

TEST_F(Dma, SnapshotRoundTripMidWalk) {
    EXPECT_EQ(dma_snapshot_bytes(), 249u);
    build_list();
    start(4, 0x100, 4, BUSY | FROM_RAM);  // a pending completion too
    start(2, 0x200C, 0, BUSY | FROM_RAM | MODE2);
    dma_advance(8);
    dma_advance(8);
    std::vector<uint8_t> a(249), b(249);
    dma_snapshot_write(a.data());
    run_to_idle();
    const auto first = fills();
    dma_snapshot_write(b.data());
    EXPECT_NE(a, b);
    const std::vector<uint8_t> end = b;

    EXPECT_EQ(dma_snapshot_read(a.data(), 248), 0);
    EXPECT_EQ(dma_snapshot_read(a.data(), 250), 0);
    EXPECT_EQ(dma_snapshot_read(a.data(), 249), 1);
    dma_snapshot_write(b.data());
    EXPECT_EQ(a, b);
    EXPECT_NE(dma_read(chcr(2)) & BUSY, 0u);
    rec::log.clear();
    run_to_idle();
    EXPECT_EQ(fills(), first) << "the restored walk continues exactly";
    EXPECT_EQ(dma_read(madr(2)), 0xFFFFFFu);
    EXPECT_EQ(dma_read(chcr(4)) & BUSY, 0u) << "the restored pending completion comes too";
    dma_snapshot_write(b.data());
    EXPECT_EQ(b, end);
}

// The switch of the game-specific node filter is settled once per process from the environment,
// so each setting runs in a fresh process; the exit code is the number of 0x36 commands the GPU
// received.
int filter_run(const char* sib, const char* opaque, int rank) {
    if (sib) setenv("PSX_ZQ_SIB_FLAP_LAST", sib, 1);
    if (opaque) setenv("PSX_ZQ_OT_OPAQUE_LAST", opaque, 1);
    const uint32_t slots = 1800, top = 0x10000 + 4 * (slots - 1);
    dma_write(madr(6), top);
    dma_write(bcr(6), slots);
    dma_write(chcr(6), BUSY | STEP_BACK);
    // The packet follows the empty node of the given rank (ranks count from the top down).
    const uint32_t slot = top - 4 * uint32_t(rank), next = slot - 4;
    // The filter tests the words 4, 12 and 20 bytes after the command word.
    const uint32_t packet[10] = {0x09000000 | next, 0x36000000, 0x10, 0, 0x118, 0, 0x20, 0, 0, 0};
    uint8_t* ram = memory_get_ram_ptr();
    for (int i = 0; i < 10; ++i) std::memcpy(ram + 0x40000 + 4 * i, &packet[i], 4);
    const uint32_t link = 0x40000;
    std::memcpy(ram + slot, &link, 4);
    dma_write(madr(2), top);
    dma_write(chcr(2), BUSY | FROM_RAM | MODE2);
    for (uint32_t n; (n = dma_cycles_to_internal_event()) != 0xFFFFFFFFu;) dma_advance(n);
    return int(gpu_get_opcode_count(0x36));
}

TEST_F(Dma, NodeFilterFromEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(filter_run("1", nullptr, 1700)), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(filter_run("1", nullptr, 1599)), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(std::exit(filter_run(nullptr, "yes", 1700)), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(filter_run("0", "1", 1700)), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(std::exit(filter_run(nullptr, nullptr, 1700)), ::testing::ExitedWithCode(1), "");
}

}  // namespace
