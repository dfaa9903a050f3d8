// The I/O map: a walk of every address of the bus's I/O window (each reaches at most one row, the
// lookup finds that row, and the devices sit where the console has them), the open-bus answer of
// every address no device takes, the width rules the bus's ports apply, round trips through the
// registers that hold state today, and the wait class of each row as the timed loads see it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>

#include "board/board.h"
#include "core/dma.h"
#include "core/interrupts.h"
#include "core/io_map.h"
#include "core/memory.h"
#include "core/psx_loads.h"
#include "core/timers.h"
#include "gpu/gpu.h"
#include "test_util.h"

namespace {

constexpr uint32_t KSEG1 = 0xA0000000u;

class IoMap : public ::testing::Test {
protected:
    void SetUp() override {
        board_connect();
        memory_init(vxtest::fixture("testbios.rom").c_str());
        dma_init();
        timers_init();
        interrupts_init();
        gpu_init();
        memory_set_sr_ptr(nullptr);
    }

    static uint32_t read(uint32_t p, uint32_t width) {
        const uint32_t a = KSEG1 | p;
        return width == 4 ? psx_read_word(a) : width == 2 ? psx_read_half(a) : psx_read_byte(a);
    }
    static void write(uint32_t p, uint32_t value, uint32_t width) {
        const uint32_t a = KSEG1 | p;
        if (width == 4) psx_write_word(a, value);
        else if (width == 2) psx_write_half(a, value);
        else psx_write_byte(a, value);
    }
};

const char* name(IoDevice d) {
    switch (d) {
        case IoDevice::None: return "open bus";
        case IoDevice::MemCtrl: return "memory control";
        case IoDevice::Sio: return "SIO";
        case IoDevice::RamSize: return "RAM size";
        case IoDevice::IStat: return "I_STAT";
        case IoDevice::IMask: return "I_MASK";
        case IoDevice::Dma: return "DMA";
        case IoDevice::Timers: return "root counters";
        case IoDevice::Cdrom: return "CD-ROM";
        case IoDevice::Gpu: return "GPU";
        case IoDevice::Mdec: return "MDEC";
        case IoDevice::Spu: return "SPU";
        case IoDevice::Expansion2: return "expansion 2";
    }
    return "?";
}

TEST_F(IoMap, EveryAddressOfTheWindowHasAtMostOneRowAndTheLookupFindsIt) {
    for (uint64_t p = k_io_first; p <= k_io_last; ++p) {
        const IoRow* owner = nullptr;
        int owners = 0;
        for (const IoRow& r : k_io_map)
            if (p >= r.first && p <= r.last) {
                owner = &r;
                ++owners;
            }
        ASSERT_LE(owners, 1) << std::hex << p << ": rows overlap";
        const IoRow& found = io_row_at(uint32_t(p));
        if (owner) ASSERT_EQ(&found, owner) << std::hex << p;
        else ASSERT_EQ(&found, &k_io_open_bus) << std::hex << p;
        ASSERT_NE(io_port(found.device).read, nullptr);
        ASSERT_NE(io_port(found.device).write, nullptr);
    }
}

// With the board connected, every device that has rows answers through its own port: only the
// gaps (device None) are open bus. A device the board forgot to attach would read 0 and drop
// every write.
TEST_F(IoMap, EveryDeviceWithRowsAnswersThroughItsOwnPort) {
    for (const IoRow& r : k_io_map) {
        const IoPort& port = io_port(r.device);
        const bool open_bus = r.device == IoDevice::None;
        EXPECT_EQ(port.read == io_openbus_read, open_bus) << name(r.device);
        EXPECT_EQ(port.write == io_openbus_write, open_bus) << name(r.device);
    }
}

// The console's register map: each landmark reaches the device the console has there.
TEST_F(IoMap, DevicesSitWhereTheConsoleHasThem) {
    const struct {
        uint32_t p;
        IoDevice device;
    } landmarks[] = {
        {0x1F801000, IoDevice::MemCtrl},    {0x1F80103F, IoDevice::MemCtrl}, {0x1F801040, IoDevice::Sio},
        {0x1F80105F, IoDevice::Sio},        {0x1F801060, IoDevice::RamSize}, {0x1F801064, IoDevice::None},
        {0x1F801070, IoDevice::IStat},      {0x1F801074, IoDevice::IMask},   {0x1F801078, IoDevice::None},
        {0x1F801080, IoDevice::Dma},        {0x1F8010FF, IoDevice::Dma},     {0x1F801100, IoDevice::Timers},
        {0x1F80112F, IoDevice::Timers},     {0x1F801130, IoDevice::None},    {0x1F801140, IoDevice::None},
        {0x1F801800, IoDevice::Cdrom},      {0x1F801803, IoDevice::Cdrom},   {0x1F801804, IoDevice::None},
        {0x1F801810, IoDevice::Gpu},        {0x1F801817, IoDevice::Gpu},     {0x1F801818, IoDevice::None},
        {0x1F801820, IoDevice::Mdec},       {0x1F801827, IoDevice::Mdec},    {0x1F801828, IoDevice::None},
        {0x1F801BFF, IoDevice::None},       {0x1F801C00, IoDevice::Spu},     {0x1F801FFF, IoDevice::Spu},
        {0x1F802000, IoDevice::Expansion2}, {0x1F802FFF, IoDevice::Expansion2}, {0x1F803000, IoDevice::None},
        {0x1F803FFF, IoDevice::None},
    };
    for (const auto& l : landmarks) EXPECT_STREQ(name(io_row_at(l.p).device), name(l.device)) << std::hex << l.p;

    // A device's window is its rows and nothing else; the windows the devices check match.
    for (const IoRow& r : k_io_map) {
        if (r.device == IoDevice::None) continue;
        const IoWindow w = io_window(r.device);
        for (uint32_t p = w.first; p <= w.last; p += 4) EXPECT_EQ(io_row_at(p).device, r.device) << std::hex << p;
    }
    EXPECT_EQ(io_window(IoDevice::Timers).first, 0x1F801100u);
    EXPECT_EQ(io_window(IoDevice::Timers).last, 0x1F80112Fu);
    EXPECT_EQ(io_window(IoDevice::Dma).first, 0x1F801080u);
    EXPECT_EQ(io_window(IoDevice::Dma).last, 0x1F8010FFu);
}

// Every address that no device takes answers as open bus at every width and lane: a read gives 0
// and counts one open-bus read, a write counts one open-bus write, and each is one I/O access.
TEST_F(IoMap, AddressesWithoutADeviceAnswerAsOpenBus) {
    int walked = 0;
    for (uint32_t w = k_io_first; w <= k_io_last; w += 4) {
        if (io_row_at(w).device != IoDevice::None) continue;
        for (uint32_t width : {4u, 2u, 1u})
            for (uint32_t lane = 0; lane < 4; lane += width) {
                const uint32_t p = w + lane;
                const uint64_t reads = g_io_openbus_reads, writes = g_io_openbus_writes, accesses = g_mmio_access_count;
                ASSERT_EQ(read(p, width), 0u) << std::hex << p << " width " << width;
                write(p, 0xFFFFFFFFu, width);
                ASSERT_EQ(g_io_openbus_reads, reads + 1) << std::hex << p << " width " << width;
                ASSERT_EQ(g_io_openbus_writes, writes + 1) << std::hex << p << " width " << width;
                ASSERT_EQ(g_mmio_access_count, accesses + 2);
                ++walked;
            }
    }
    EXPECT_GT(walked, 1000);
}

// The widths a device's port refuses are open bus; the widths it takes reach the device and are
// not counted.
TEST_F(IoMap, PortsApplyTheirWidthRules) {
    const struct {
        uint32_t p, width;
        bool read_open, write_open;
    } cases[] = {
        {0x1F801800, 2, true, true},    // CD-ROM: no half-word port
        {0x1F801800, 1, false, false},
        {0x1F801800, 4, false, false},
        {0x1F801C00, 1, true, true},    // SPU: no byte access
        {0x1F801C00, 2, false, false},
        {0x1F801810, 2, true, true},    // GPU: word ports only
        {0x1F801814, 1, true, true},
        {0x1F801814, 4, false, false},
        {0x1F801100, 1, true, false},   // root counters: a byte write is merged, a byte read is open bus
        {0x1F801050, 1, true, false},   // SIO: bytes read back only from SIO0
        {0x1F801040, 1, false, false},
        {0x1F802000, 2, true, true},    // expansion 2: halves are open bus, words and bytes are not counted
        {0x1F802000, 4, false, false},
        {0x1F802001, 1, false, false},
        {0x1F801076, 2, false, false},  // I_MASK's upper half: a lane of the register
        {0x1F801062, 2, false, false},  // RAM size: likewise
    };
    for (const auto& c : cases) {
        const uint64_t reads = g_io_openbus_reads, writes = g_io_openbus_writes;
        read(c.p, c.width);
        EXPECT_EQ(g_io_openbus_reads - reads, c.read_open ? 1u : 0u) << std::hex << c.p << " width " << c.width;
        write(c.p, 0, c.width);
        EXPECT_EQ(g_io_openbus_writes - writes, c.write_open ? 1u : 0u) << std::hex << c.p << " width " << c.width;
    }
}

// Registers that hold state today keep what is written through any segment, at any width.
TEST_F(IoMap, RegistersReachedThroughTheMapHoldTheirValues) {
    write(0x1F801010, 0x0013243F, 4);
    write(0x1F801012, 0x55AA, 2);
    EXPECT_EQ(psx_read_word(0x1F801010), 0x55AA243Fu);
    EXPECT_EQ(psx_read_word(0x9F801010), 0x55AA243Fu);
    write(0x1F801061, 0x0B, 1);
    EXPECT_EQ(read(0x1F801060, 4), 0x0B00u);
    write(0x1F801074, 0x0D, 4);
    EXPECT_EQ(i_mask, 0x0Du);
    write(0x1F8010A0, 0x00123456, 4);  // channel 2's MADR
    EXPECT_EQ(dma_read(0x1F8010A0), 0x00123456u);
    EXPECT_EQ(read(0x1F8010A2, 2), 0x0012u);
    write(0x1F801108, 0x4321, 2);  // counter 0's target
    uint32_t target = 0;
    timers_get_debug(0, nullptr, &target, nullptr, nullptr);
    EXPECT_EQ(target, 0x4321u);
    EXPECT_EQ(read(0x1F801814, 4), gpu_read_gpustat());
}

// The wait class of each row, as a load from it costs (the flat cost when the switch is off).
TEST_F(IoMap, RowsCarryTheAccessTimeOfTheirRegion) {
    unsetenv("PSX_MMIO_WAIT");
    psx_loads_reset_switches();
    const struct {
        uint32_t p;
        uint32_t word, half, byte, lwc2;
    } cases[] = {
        {0x1F801000, 3, 3, 3, 2},     {0x1F801023, 3, 3, 3, 2},  {0x1F801024, 2, 2, 2, 1},
        {0x1F801040, 3, 3, 3, 2},     {0x1F801060, 2, 2, 2, 1},  {0x1F801070, 3, 3, 3, 2},
        {0x1F801080, 3, 3, 3, 2},     {0x1F80113F, 3, 3, 3, 2},  {0x1F801140, 2, 2, 2, 1},
        {0x1F801800, 26, 14, 8, 25},  {0x1F80180F, 26, 14, 8, 25}, {0x1F801810, 3, 3, 3, 2},
        {0x1F801820, 3, 3, 3, 2},     {0x1F801828, 2, 2, 2, 1},  {0x1F801C00, 38, 18, 18, 37},
        {0x1F801FFF, 38, 18, 18, 37}, {0x1F802000, 2, 2, 2, 1},  {0x1F803FFC, 2, 2, 2, 1},
    };
    for (const auto& c : cases) {
        const uint32_t a = KSEG1 | c.p;
        EXPECT_EQ(psx_load_region_wait(a, PSX_LOAD_WORD), c.word) << std::hex << c.p;
        EXPECT_EQ(psx_load_region_wait(a, PSX_LOAD_HALF), c.half) << std::hex << c.p;
        EXPECT_EQ(psx_load_region_wait(a, PSX_LOAD_BYTE), c.byte) << std::hex << c.p;
        EXPECT_EQ(psx_load_region_wait(a, PSX_LOAD_LWC2), c.lwc2) << std::hex << c.p;
    }
    setenv("PSX_MMIO_WAIT", "0", 1);
    psx_loads_reset_switches();
    EXPECT_EQ(psx_load_region_wait(0x1F801C00, PSX_LOAD_WORD), 2u);
    unsetenv("PSX_MMIO_WAIT");
    psx_loads_reset_switches();
}

}  // namespace
