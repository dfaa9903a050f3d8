#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "board/board.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/ram_store.h"
#include "diagnostics/card_data_writes.h"
#include "diagnostics/data_shards.h"
#include "diagnostics/debug_hooks.h"
#include "diagnostics/parity_trace.h"
#include "interp/ls_shadow.h"
#include "overlay/overlay_loader.h"
#include "test_util.h"

namespace {

class Bus : public ::testing::Test {
protected:
    void SetUp() override {
        board_connect();
        memory_init(vxtest::fixture("testbios.rom").c_str());
        sr = 0;
        memory_set_sr_ptr(&sr);
    }
    uint32_t sr = 0;
};

TEST_F(Bus, RamMirrorsAndUnmapped) {
    psx_write_word(0x00000000, 0x11223344);
    for (uint32_t a : {0x80200000u, 0xA0400000u, 0x00600000u, 0x80000000u}) EXPECT_EQ(psx_read_word(a), 0x11223344u) << std::hex << a;
    EXPECT_EQ(psx_read_word(0x00800000), 0u);
    EXPECT_EQ(psx_read_half(0x80000002), 0x1122u);
    EXPECT_EQ(psx_read_byte(0xA0000001), 0x33u);
    // little-endian halves and bytes land in the right lanes
    psx_write_half(0x80000102, 0xBEEF);
    psx_write_byte(0x80000100, 0x7A);
    EXPECT_EQ(psx_read_word(0x100), 0xBEEF007Au);
}

TEST_F(Bus, ExpansionScratchpadAndRom) {
    EXPECT_EQ(psx_read_byte(0x1F000000), 0xFFu);
    EXPECT_EQ(psx_read_word(0x1F000000), 0xFFFFFFFFu);
    EXPECT_EQ(psx_read_word(0x1F800400), 0u);
    psx_write_word(0x1F8003FC, 0xCAFEF00D);
    EXPECT_EQ(psx_read_word(0x9F8003FC), 0xCAFEF00Du);
    const uint32_t rom0 = psx_read_word(0xBFC00000);
    psx_write_word(0x1FC00000, ~rom0);
    EXPECT_EQ(psx_read_word(0xBFC00000), rom0);
    EXPECT_EQ(std::memcmp(memory_get_bios_ptr() + 0x100, "VXTB", 4), 0);
}

TEST_F(Bus, ModMemoryWindows) {
    EXPECT_EQ(psx_mod_memory_alloc(14, 2), 0x9F000000u);
    psx_write_half(0x9F00000C, 0xABCD);
    EXPECT_EQ(psx_read_word(0x9F00000C), 0xFFFFFFFFu);  // would end 2 bytes past the allocation
    EXPECT_EQ(psx_read_half(0x9F00000C), 0xABCDu);
    EXPECT_EQ(psx_mod_memory_alloc(4, 4096), 0x9F001000u);
    // refusals
    EXPECT_EQ(psx_mod_memory_alloc(0, 4), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(4, 3), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(4, 8192), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(0x200000, 4), 0u);
    // GPU-DMA window resolution before and after enough bytes are allocated
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80F00010), 0x100010u);
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(20, 4), 0x80F00000u);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80F00010), 0xF00010u);
    psx_write_word(0x80F00010, 0x12345678);
    EXPECT_EQ(psx_read_word(0x00F00010), 0x12345678u);
}

TEST_F(Bus, InterruptStatusAndMask) {
    i_stat = 0x7FF;
    psx_write_word(0x1F801070, 0);
    EXPECT_EQ(i_stat, 0u);
    i_stat = 0x5;
    const uint64_t acks = g_vblank_ack_count;
    psx_write_word(0x1F801070, 0xFFFFFFFE);
    EXPECT_EQ(i_stat, 0x4u);
    EXPECT_EQ(g_vblank_ack_count, acks + 1);
    // byte write replaces the whole low byte; the record notes width 8 and the bit 7 set
    i_mask = 0x101;
    int idx = 0, total = 0;
    memory_get_imask_trace(&idx, &total);
    psx_write_byte(0x1F801074, 0x80);
    EXPECT_EQ(i_mask, 0x180u);
    int idx2 = 0, total2 = 0;
    const psx_imask_trace_rec* ring = memory_get_imask_trace(&idx2, &total2);
    EXPECT_EQ(total2, total + 1);
    const psx_imask_trace_rec& r = ring[idx];
    EXPECT_EQ(r.width, 8);
    EXPECT_EQ(r.set, 1);
    EXPECT_EQ(r.old_mask, 0x101u);
    EXPECT_EQ(r.new_mask, 0x180u);
    EXPECT_EQ(psx_read_half(0x1F801076), 0u);
    EXPECT_EQ(psx_read_byte(0x1F801075), 0x01u);
}

TEST_F(Bus, OpenBusAndKseg2) {
    const uint64_t reads = g_io_openbus_reads;
    EXPECT_EQ(psx_read_half(0x1F801800), 0u);
    EXPECT_EQ(g_io_openbus_reads, reads + 1);
    psx_read_byte(0x1F801800);  // reaches the CD-ROM controller, not open bus
    EXPECT_EQ(g_io_openbus_reads, reads + 1);
    EXPECT_EQ(psx_read_word(0x1F802000), 0u);  // expansion 2 reads 0 uncounted
    EXPECT_EQ(g_io_openbus_reads, reads + 1);
    const uint64_t k = g_kseg2_ignored_reads;
    EXPECT_EQ(psx_read_half(0xFFFE0130), 0u);
    EXPECT_EQ(g_kseg2_ignored_reads, k + 1);
    psx_write_word(0xFFFE0130, 0x1E988);
    EXPECT_EQ(psx_read_word(0xFFFE0130), 0x1E988u);
    // memory control and RAM size registers read back
    psx_write_word(0x1F801010, 0x0013243F);
    psx_write_half(0x1F801012, 0x55AA);
    EXPECT_EQ(psx_read_word(0x1F801010), 0x55AA243Fu);
    psx_write_word(0x1F801060, 0xB88);
    EXPECT_EQ(psx_read_byte(0x1F801061), 0x0Bu);
}

TEST_F(Bus, CacheIsolationDropsStoresButCountsThem) {
    psx_write_word(0x1000, 1);
    sr = 0x10000;
    const uint64_t stores = g_guest_store_count;
    psx_write_word(0x1000, 2);
    psx_write_half(0x1000, 3);
    psx_write_byte(0x1000, 4);
    psx_write_word(0xFFFE0130, 0x804);
    EXPECT_EQ(g_guest_store_count, stores + 4);
    EXPECT_EQ(psx_read_word(0x1000), 1u);
    EXPECT_EQ(psx_read_word(0xFFFE0130), 0x804u);
}

// Stores to device registers keep the entry's rules as RAM stores do: counted, dropped while the
// cache is isolated or at a KSEG2 alias, and a pending overlay cycle flush made first.
TEST_F(Bus, DeviceStoresKeepTheEntryRules) {
    const uint64_t stores = g_guest_store_count, kseg2 = g_kseg2_ignored_writes;
    // A plain store reaches the register from each segment that maps it.
    for (const uint32_t at : {0x9F801074u, 0xBF801074u, 0x1F801074u}) {
        psx_write_word(at, at >> 28);  // I_MASK
        EXPECT_EQ(i_mask, at >> 28) << std::hex << at;
    }
    psx_write_word(0x1F801074, 0x0F);
    EXPECT_EQ(i_mask, 0x0Fu);
    psx_write_half(0xDF801074, 0x1F);
    psx_write_word(0xDF801074, 0x1F);
    EXPECT_EQ(i_mask, 0x0Fu) << "a KSEG2 address is not the register";
    EXPECT_EQ(g_kseg2_ignored_writes, kseg2 + 2);
    sr = 0x10000;
    psx_write_word(0x1F801074, 0x3F);
    psx_write_half(0x1F801074, 0x3F);
    EXPECT_EQ(i_mask, 0x0Fu) << "dropped while the cache is isolated";
    sr = 0;
    static uint32_t seen_at_flush;
    seen_at_flush = 0;
    g_overlay_flush_pending_cycles = [] { seen_at_flush = i_mask | 0x8000u; };
    psx_write_word(0xBF801074, 0x7F);
    g_overlay_flush_pending_cycles = nullptr;
    EXPECT_EQ(seen_at_flush, 0x800Fu) << "pending overlay cycles are flushed before the store";
    EXPECT_EQ(i_mask, 0x7Fu);
    EXPECT_EQ(g_guest_store_count, stores + 9);
}

// Word stores to a page that code tracking does not watch take the bus's inline store: each thing
// that must see a store still sees it there (cache isolation, the recorded word, a pending overlay
// cycle flush).
TEST_F(Bus, WordStoresOnUnwatchedPagesReachTheirObservers) {
    const uint64_t stores = g_guest_store_count, d44 = g_d44_seq;
    psx_write_word(0x80150000, 9);
    EXPECT_EQ(psx_read_word(0x150000), 9u);
    sr = 0x10000;
    psx_write_word(0x80150000, 2);
    EXPECT_EQ(psx_read_word(0x150000), 9u) << "dropped while the cache is isolated";
    sr = 0;
    psx_write_word(0x80079D44, 5);
    EXPECT_EQ(psx_read_word(0x79D44), 5u);
    EXPECT_EQ(g_d44_seq, d44 + 1) << "the watched word's store is recorded";
    static int flushes;
    flushes = 0;
    g_overlay_flush_pending_cycles = [] { ++flushes; };
    psx_write_word(0xA0150004, 7);
    g_overlay_flush_pending_cycles = nullptr;
    EXPECT_EQ(flushes, 1) << "pending overlay cycles are flushed before the store";
    EXPECT_EQ(psx_read_word(0x150004), 7u);
    EXPECT_EQ(g_guest_store_count, stores + 4);
}

// Each rarely armed observer of RAM stores keeps its bit of the observers word while armed, so the
// bus's inline store leaves a store to it; a byte store is no concern of a data shard's recording.
TEST_F(Bus, ArmedStoreObserversTakeStoresOffTheInlinePath) {
    CPUState ctx{};
    struct Case {
        const char* name;
        void (*arm)(CPUState*);
        void (*disarm)();
        bool sees_bytes;
    } cases[] = {
        {"load/store shadow", [](CPUState*) { ASSERT_EQ(ls_shadow_record_begin(), 1); }, [] { ls_shadow_abort(); }, true},
        {"data shard recording",
         [](CPUState* c) {
             ds_set_enabled(1);
             ASSERT_EQ(psx_datashard_enter(c, 0x80041230u), 0);
             ASSERT_EQ(g_ds_recording, 1);
         },
         [] { vx::debug::ds_reset(); }, false},
        {"write watch", [](CPUState*) { debug_server_write_watch_set(1); }, [] { debug_server_write_watch_set(0); }, true},
        {"parity trace", [](CPUState*) { ASSERT_EQ(parity_trace_arm(1), 1); }, [] { parity_trace_arm(0); }, true},
        {"card data watch", [](CPUState*) { card_data_writes_arm(0x5A, 0, 0, 0); }, [] { card_data_writes_reset(); }, true},
    };
    ASSERT_TRUE(psx_ram_stores_unobserved<4>());
    for (const Case& c : cases) {
        c.arm(&ctx);
        EXPECT_FALSE(psx_ram_stores_unobserved<4>()) << c.name;
        EXPECT_FALSE(psx_ram_stores_unobserved<2>()) << c.name;
        EXPECT_EQ(psx_ram_stores_unobserved<1>(), !c.sees_bytes) << c.name;
        c.disarm();
        EXPECT_TRUE(psx_ram_stores_unobserved<4>()) << c.name << " disarmed";
        EXPECT_TRUE(psx_ram_stores_unobserved<1>()) << c.name << " disarmed";
    }

    // What the bit is for: the shadow's record sees a store on a page nothing else watches.
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    psx_write_word(0x80150008, 3);
    int recorded = 0;
    EXPECT_EQ(ls_shadow_record_end(&recorded, nullptr), 1);
    EXPECT_EQ(recorded, 1);
    // And a card byte stored where nothing else looks is found.
    uint64_t before = 0, after = 0;
    card_data_writes_get(nullptr, &before, nullptr);
    card_data_writes_arm(0x5A, 0, 0, 0);
    psx_write_byte(0x80150010, 0x5A);
    card_data_writes_get(nullptr, &after, nullptr);
    EXPECT_EQ(after, before + 1);
    EXPECT_TRUE(psx_ram_stores_unobserved<1>()) << "the watch disarms at its match";
}

TEST_F(Bus, UnalignedAccessStaysInsideRam) {
    // Never reached from the CPU, but must not run past the RAM array.
    psx_write_word(0x1FFFFC, 0xA1B2C3D4);
    EXPECT_EQ(psx_read_word(0x1FFFFF), 0xA1B2C3D4u);
}

using BusDeath = Bus;

TEST(BusStartup, ShortBiosFileIsFatal) {
    const std::string path = std::string(VX_TEST_WORK_DIR) + "/short_bios.bin";
    vxtest::write_file(path, std::vector<uint8_t>(524287, 0));
    EXPECT_EXIT(memory_init(path.c_str()), ::testing::ExitedWithCode(1),
                "FATAL: BIOS file .*short_bios.bin is 524287 bytes \\(expected 524288\\)");
    EXPECT_EXIT(memory_init("/nonexistent/bios.bin"), ::testing::ExitedWithCode(1),
                "FATAL: cannot open BIOS file: /nonexistent/bios.bin");
    // Not regular files: refused unopened (a FIFO would wait for a writer, a device never ends).
    const std::string fifo = std::string(VX_TEST_WORK_DIR) + "/fifo_bios.bin";
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    for (const std::string& p : {fifo, std::string("/dev/zero"), std::string(VX_TEST_WORK_DIR)})
        EXPECT_EXIT(memory_init(p.c_str()), ::testing::ExitedWithCode(1), "FATAL: cannot open BIOS file: " + p);
}

TEST(BusStartup, LongerBiosFileUsesFirst512K) {
    const std::string path = std::string(VX_TEST_WORK_DIR) + "/long_bios.bin";
    std::vector<uint8_t> img(524288 + 100, 0);
    img[0] = 1;
    img[524288] = 0xEE;
    vxtest::write_file(path, img);
    board_connect();
    memory_init(path.c_str());
    EXPECT_EQ(psx_read_byte(0xBFC00000), 1u);
    EXPECT_EQ(memory_get_bios_checksum(), 1u);
}

}  // namespace
