// A machine for CD-ROM controller tests: the real bus, cycle counter, interrupt controller and
// DMA unit, with the controller driven through its registers exactly as a guest does it.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "board/board.h"
#include "core/dma.h"
#include "core/memory.h"
#include "core/timing_fixture.h"
#include "disc/cdrom.h"
#include "sound_input/spu.h"
#include "test_util.h"

namespace cdtest {

constexpr uint32_t REG0 = 0x1F801800, REG1 = 0x1F801801, REG2 = 0x1F801802, REG3 = 0x1F801803;
constexpr uint8_t GETSTAT = 0x01, SETLOC = 0x02, PLAY = 0x03, READN = 0x06, MOTORON = 0x07, STOP = 0x08,
                  PAUSE = 0x09, INIT = 0x0A, MUTE = 0x0B, DEMUTE = 0x0C, SETFILTER = 0x0D, SETMODE = 0x0E,
                  GETPARAM = 0x0F, GETLOCL = 0x10, GETLOCP = 0x11, GETTN = 0x13, GETTD = 0x14, SEEKL = 0x15,
                  SEEKP = 0x16, TEST = 0x19, GETID = 0x1A, READS = 0x1B, READTOC = 0x1E;
constexpr uint32_t kRaw = 2352, kUser = 2048;

inline std::string disc(const std::string& rel) { return vxtest::fixture("disc/" + rel); }

inline uint8_t bcd(int v) { return uint8_t(((v / 10) << 4) | (v % 10)); }

// Setloc parameters of a data-area LBA.
inline std::vector<uint8_t> msf_of(int lba) {
    const int f = lba + 150;
    return {bcd(f / 4500), bcd((f / 75) % 60), bcd(f % 75)};
}

// An interrupt as the guest sees it: the type and the whole response.
struct Irq {
    int type = 0;
    std::vector<uint8_t> response;
    uint64_t cycle = 0;  // when IRQ 2 was seen
};

class CdromTest : public vxtest::TimingTest {
protected:
    void SetUp() override {
        board_connect();
        memory_init(vxtest::fixture("testbios.rom").c_str());
        vxtest::TimingTest::SetUp();
        dma_init();
        spu_init();
        cdrom_set_instant_rate(32);
        cdrom_set_game_speed(1);
        cdrom_warm_route_set_enabled(1);
        mount("");  // an empty drive until a test mounts a disc
        set_volumes(0x80, 0x00, 0x00, 0x80);  // the CD volumes outlive cdrom_init
        i_stat = 0;
    }

    // The CD audio volume matrix, written and applied as the guest does.
    static void set_volumes(uint8_t ll, uint8_t lr, uint8_t rl, uint8_t rr) {
        bank(2);
        wr(REG2, ll);
        wr(REG3, lr);
        bank(3);
        wr(REG2, rl);
        wr(REG1, rr);
        wr(REG3, 0x20);
        bank(0);
    }

    static void mount(const std::string& path) {
        cdrom_init(path.c_str());
        i_stat = 0;
    }

    static void wr(uint32_t reg, uint8_t v) { psx_write_byte(reg, v); }
    static uint8_t rd(uint32_t reg) { return uint8_t(psx_read_byte(reg)); }
    static void bank(int i) { wr(REG0, uint8_t(i)); }
    static uint8_t status() { return rd(REG0); }

    static void command(uint8_t cmd, const std::vector<uint8_t>& params = {}) {
        bank(0);
        for (uint8_t p : params) wr(REG2, p);
        wr(REG1, cmd);
    }
    static std::vector<uint8_t> response() {
        std::vector<uint8_t> r;
        while (status() & 0x20) r.push_back(rd(REG1));
        return r;
    }
    static int flag() {
        bank(1);
        return rd(REG3) & 7;
    }
    static void ack(uint8_t v = 0x1F) {
        bank(1);
        wr(REG3, v);
    }
    static void request(bool want) {
        bank(0);
        wr(REG3, want ? 0x80 : 0x00);
    }
    static void enable(uint8_t mask) {
        bank(1);
        wr(REG2, mask);
    }

    static uint64_t now() { return psx_get_cycle_count(); }
    static void run(uint64_t n) {
        while (n) {
            const uint32_t k = uint32_t(std::min<uint64_t>(n, 0x10000000));
            psx_advance_cycles(k);
            n -= k;
        }
    }
    static void run_to(uint64_t cycle) {
        if (cycle > now()) run(cycle - now());
    }
    static bool irq() { return i_stat & (1u << 2); }

    // Runs until the controller raises IRQ 2 (at most `limit` cycles), then reads the type and the
    // response and acknowledges, as an interrupt handler does.
    static Irq await(uint64_t limit = 200000000) {
        const uint64_t end = now() + limit;
        while (!irq() && now() < end) {
            psx_devices_mmio_sync();
            const uint32_t s = cdrom_cycles_to_irq(0xFFFFFFFFu);
            run(std::clamp<uint64_t>(s == 0xFFFFFFFFu ? 65536 : s, 1, std::min<uint64_t>(65536, end - now())));
        }
        Irq r;
        if (!irq()) return r;
        r.cycle = now();
        i_stat &= ~(1u << 2);
        r.type = flag();
        r.response = response();
        ack();
        return r;
    }
    // A command and its first answer.
    static Irq exec(uint8_t cmd, const std::vector<uint8_t>& params = {}) {
        command(cmd, params);
        return await();
    }

    // Reads the current sector through the data port.
    static std::vector<uint8_t> read_port(size_t n) {
        std::vector<uint8_t> out(n);
        for (auto& b : out) b = rd(REG2);
        return out;
    }
    // Moves the current sector into RAM at `addr` through DMA channel 3; returns the bytes.
    static std::vector<uint8_t> read_dma(uint32_t addr, uint32_t words) {
        psx_write_word(0x1F8010F0, psx_read_word(0x1F8010F0) | 0x8000u);
        psx_write_word(0x1F8010B0, addr);
        psx_write_word(0x1F8010B4, 0);  // block size 0: the whole buffered sector
        psx_write_word(0x1F8010B8, 0x11000000u);
        for (int i = 0; i < 100 && (psx_read_word(0x1F8010B8) & 0x01000000u); ++i) run(256);
        EXPECT_EQ(psx_read_word(0x1F8010B8) & 0x01000000u, 0u) << "the DMA did not finish";
        const uint8_t* ram = memory_get_ram_ptr() + (addr & 0x1FFFFF);
        return std::vector<uint8_t>(ram, ram + 4 * words);
    }
};

}  // namespace cdtest
