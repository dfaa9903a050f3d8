// The CD-ROM read path through the registers: sector timing at single and double speed, data
// through the data port and DMA channel 3 against the image bytes (cue/bin, CHD, ISO), the sector
// ring and deferred data-ready, the speed divisor, instant mode, warm routes and the post-load
// boost.
#include "cdrom_harness.h"

#include <cstdio>
#include <cstring>

#include "core/host_state.h"

namespace {

using namespace cdtest;

constexpr uint32_t k1x = 451584, k2x = 225792;

// Raw sectors of the vxtest data track, read straight from the bin file.
const std::vector<uint8_t>& vxtest_bin() {
    static const std::vector<uint8_t> bin = vxtest::read_file(disc("vxtest/vxtest.bin"));
    return bin;
}
std::vector<uint8_t> user_data(int lba) {
    const uint8_t* s = vxtest_bin().data() + size_t(lba) * kRaw;
    return std::vector<uint8_t>(s + 24, s + 24 + kUser);
}
std::vector<uint8_t> raw_from_header(int lba) {
    const uint8_t* s = vxtest_bin().data() + size_t(lba) * kRaw;
    return std::vector<uint8_t>(s + 12, s + kRaw);
}

class CdromRead : public CdromTest {
protected:
    // Setloc, then ReadN with `mode`; returns the cycle the read command was written.
    uint64_t start_read(int lba, uint8_t mode, uint8_t cmd = READN) {
        exec(SETMODE, {mode});
        exec(SETLOC, msf_of(lba));
        command(cmd);
        const uint64_t t = now();
        const Irq first = await();
        EXPECT_EQ(first.type, 3);
        EXPECT_EQ(first.response, std::vector<uint8_t>({uint8_t(0x22)})) << "reading, motor on";
        return t;
    }
    // The next data-ready interrupt; checks that it was armed at `armed_at` when given.
    Irq next_sector(uint64_t armed_at = 0) {
        const Irq r = await();
        EXPECT_EQ(r.type, 1);
        if (armed_at) {
            EXPECT_EQ(r.cycle, armed_at + 5000);
        }
        return r;
    }
};

TEST_F(CdromRead, SectorTimingAtSingleAndDoubleSpeed) {
    mount(disc("vxtest/vxtest.cue"));
    struct Case {
        uint8_t mode;
        uint32_t first, period;
    };
    for (const Case c : {Case{0x00, 903168, k1x}, Case{0x80, 451584, k2x}}) {
        const uint64_t t = start_read(16, c.mode);
        for (int i = 0; i < 4; ++i) next_sector(t + c.first + uint64_t(i) * c.period);
        exec(PAUSE);
        EXPECT_EQ(await().type, 2);
    }
}

TEST_F(CdromRead, DataPortAndDmaDeliverTheImageBytes) {
    for (const char* image : {"vxtest/vxtest.cue", "vxtest/vxtest.chd", "vxtest/vxtest_cdzl.chd"}) {
        SCOPED_TRACE(image);
        mount(disc(image));
        start_read(16, 0x80);
        for (int lba = 16; lba < 22; ++lba) {
            next_sector();
            request(true);
            EXPECT_EQ(status() & 0x40, 0x40) << "data ready in the status register";
            EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
            if (lba % 2) {
                EXPECT_EQ(read_dma(0x80100000, 512), user_data(lba)) << "DMA, LBA " << lba;
            } else {
                EXPECT_EQ(read_port(kUser), user_data(lba)) << "data port, LBA " << lba;
            }
            EXPECT_EQ(status() & 0x40, 0) << "the sector is used up";
            EXPECT_EQ(cdrom_dma_ready(), 0);
        }
        EXPECT_EQ(std::memcmp(user_data(16).data() + 1, "CD001", 5), 0);
        exec(PAUSE);
        await();
    }
}

TEST_F(CdromRead, WholeSectorMode) {
    mount(disc("vxtest/vxtest.cue"));
    start_read(16, 0xA0);
    next_sector();
    request(true);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 585u);
    EXPECT_EQ(read_dma(0x80100000, 585), raw_from_header(16)) << "header, subheader, data and parity";

    // A 2,048-byte image gets a made-up header and a zero subheader.
    mount(disc("vxtest/vxtest.iso"));
    start_read(16, 0xA0);
    next_sector();
    request(true);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 515u);
    const std::vector<uint8_t> got = read_port(2060);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 12),
              std::vector<uint8_t>({0x00, 0x02, 0x16, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 12, got.end()), user_data(16));
}

TEST_F(CdromRead, ClearingTheRequestBitRewindsTheSector) {
    mount(disc("vxtest/vxtest.cue"));
    start_read(16, 0x80);
    next_sector();
    request(true);
    read_port(100);
    request(false);
    EXPECT_EQ(rd(REG2), 0) << "no data without the request bit";
    request(true);
    EXPECT_EQ(read_port(kUser), user_data(16));
}

TEST_F(CdromRead, SectorDuringAnUnacknowledgedInterruptIsAnnouncedAfterTheAcknowledge) {
    mount(disc("vxtest/vxtest.cue"));
    exec(SETMODE, {0x80});
    exec(SETLOC, msf_of(16));
    command(READN);
    const uint64_t t = now();
    run_to(t + 451584 + 100);  // the sector arrives while INT3 is unacknowledged
    EXPECT_EQ(flag(), 3);
    i_stat = 0;
    response();
    const uint64_t a = now();
    ack();
    EXPECT_EQ(flag(), 0);
    run_to(a + 499);
    EXPECT_EQ(flag(), 0);
    run(1);
    EXPECT_EQ(flag(), 1) << "armed 500 cycles after the acknowledge";
    run(4999);
    EXPECT_FALSE(irq());
    run(1);
    EXPECT_TRUE(irq()) << "and raised 5,000 cycles later";
    EXPECT_EQ(response(), std::vector<uint8_t>({0x22}));
}

TEST_F(CdromRead, GuestSlowerThanTheDiscGetsOnlyTheNewestSector) {
    mount(disc("vxtest/vxtest.cue"));
    CdromDebugState before;
    cdrom_debug_snapshot(&before);
    const uint64_t t = start_read(16, 0x80);
    run_to(t + 451584 + 5000);  // INT1 for LBA 16 raised, not acknowledged
    ASSERT_EQ(flag(), 1);
    run_to(t + 451584 + 2 * k2x + 10);  // LBAs 17 and 18 arrive meanwhile
    i_stat = 0;
    response();
    ack();
    const Irq r = next_sector();
    request(true);
    EXPECT_EQ(read_port(kUser), user_data(18)) << "one INT1 follows, for the newest sector";
    CdromDebugState after;
    cdrom_debug_snapshot(&after);
    EXPECT_EQ(after.int1_lost - before.int1_lost, 1u);
    EXPECT_EQ(after.int1_pended - before.int1_pended, 2u);
    (void)r;
}

TEST_F(CdromRead, ReadContinuesWithoutANewTargetAndPositionsAreReported) {
    mount(disc("vxtest/vxtest.cue"));
    const uint64_t t = start_read(16, 0x80, READS);
    next_sector(t + 451584);
    next_sector(t + 451584 + k2x);
    // ReadN while reading with no new target continues the stream: no new start delay.
    command(READN);
    EXPECT_EQ(await().type, 3);
    next_sector(t + 451584 + 2 * k2x);
    const Irq l = exec(GETLOCL);
    EXPECT_EQ(l.response, std::vector<uint8_t>({0x00, 0x02, 0x18, 0x02, 0x00, 0x00, 0x08, 0x00}))
        << "00:02:18, Mode 2, data submode";
    const Irq p = exec(GETLOCP);
    EXPECT_EQ(p.response, std::vector<uint8_t>({0x01, 0x01, 0x00, 0x00, 0x19, 0x00, 0x02, 0x19}))
        << "the read position is the next sector";
    EXPECT_EQ(cdrom_get_delivered_lba(), 18);
    EXPECT_EQ(cdrom_data_read_active(), 1);
    EXPECT_EQ(cdrom_load_in_progress(), 1);
}

TEST_F(CdromRead, PauseDelayGrowsWithTheHeadPosition) {
    mount(disc("vxtest/vxtest.cue"));
    struct Case {
        uint8_t mode;
        uint64_t delay;
    };
    // From a reading head at LBA 17 (the read position after one sector from 16).
    for (const Case c : {Case{0x80, (17ull * 42596) / 4500 + 1124584}, Case{0x00, 2 * ((17ull * 42596) / 4500 + 1124584)}}) {
        start_read(16, c.mode);
        next_sector();
        command(PAUSE);
        const uint64_t t = now();
        EXPECT_EQ(await().response, std::vector<uint8_t>({0x02})) << "reading bit cleared";
        const Irq done = await();
        EXPECT_EQ(done.type, 2);
        EXPECT_EQ(done.cycle, t + c.delay + 5000);
    }
    EXPECT_EQ(cdrom_data_read_active(), 0);
}

TEST_F(CdromRead, SpeedDivisorAndInstantMode) {
    mount(disc("vxtest/vxtest.cue"));
    struct Case {
        int divisor, rate;
        uint32_t first, period, far_seek, motor;
    };
    const Case cases[] = {
        {4, 32, 112896, 56448, 451584, 7500},
        {0, 32, 17640, 17640, 17640, 17640},
        {0, 4096, 500, 500, 500, 500},  // 137 cycles raised to the floor
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.divisor * 10000 + c.rate);
        cdrom_set_speed(c.divisor);
        cdrom_set_instant_rate(c.rate);
        const uint64_t t = start_read(16, 0x80);
        // Accelerated reads hold their timer while an interrupt is outstanding (INT3 here).
        const Irq first = next_sector(t + 5000 + c.first);
        // Accelerated reads also wait while INT1 is outstanding (5,000 cycles here).
        EXPECT_EQ(next_sector().cycle - first.cycle, c.period + 5000);
        exec(PAUSE);
        await();
        exec(SETLOC, msf_of(3000));
        command(SEEKL);
        const uint64_t s = now();
        await();
        EXPECT_EQ(await().cycle, s + std::max<uint64_t>(c.far_seek, 5000) + 5000);
        exec(STOP);
        await();
        command(MOTORON);
        const uint64_t m = now();
        await();
        EXPECT_EQ(await().cycle, m + std::max<uint64_t>(c.motor, 5000) + 5000);
    }
    cdrom_set_speed(1);
}

TEST_F(CdromRead, AcceleratedReadsWaitForTheGuestAtMostOneDrivePeriod) {
    mount(disc("vxtest/vxtest.cue"));
    cdrom_set_speed(8);
    CdromDebugState base, st;
    cdrom_debug_snapshot(&base);
    const uint64_t t = start_read(16, 0x80);
    // Held while INT3 was outstanding, then one eighth of the double-speed start delay.
    const uint64_t armed = t + 5000 + 451584 / 8;
    run_to(armed + 5000);
    ASSERT_EQ(flag(), 1);  // not acknowledged: the next sector is held from its arming on
    run_to(armed + k2x - 20000);
    cdrom_debug_snapshot(&st);
    EXPECT_EQ(st.int1_pended - base.int1_pended, 0u) << "held for up to one double-speed period";
    EXPECT_GT(st.accel_consumer_waits, base.accel_consumer_waits);
    run_to(armed + k2x + 451584 / 8 + 20000);
    cdrom_debug_snapshot(&st);
    EXPECT_EQ(st.int1_pended - base.int1_pended, 1u) << "then delivered anyway";
    cdrom_set_speed(1);
}

// The schedule leaves the drive behind only while an advance would only count the read timer
// down: short of the sector, and not while an accelerated read holds for a guest that has not
// taken the last sector (the hold counts its wait).
TEST_F(CdromRead, QuietOnlyWhileAnAdvanceWouldOnlyCountTheReadTimer) {
    mount(disc("vxtest/vxtest.cue"));
    for (const int divisor : {1, 8}) {
        SCOPED_TRACE(divisor);
        cdrom_set_speed(divisor);
        start_read(16, 0x80);
        for (int i = 0; i < 10000 && !irq(); ++i) {
            psx_devices_mmio_sync();
            run(std::clamp<uint64_t>(cdrom_cycles_to_irq(0xFFFFFFFFu), 1, 65536));
        }
        ASSERT_EQ(flag(), 1) << "a sector, not yet acknowledged";
        EXPECT_EQ(cdrom_quiet_for(1), divisor == 1) << "only an accelerated read holds for the guest";
        i_stat &= ~(1u << 2);
        ack();
        EXPECT_EQ(cdrom_quiet_for(1), 1) << "the guest took the sector";
        EXPECT_EQ(cdrom_quiet_for(k1x), 0) << "the next sector falls within";
        exec(PAUSE);
        await();
    }
    cdrom_set_speed(1);
}

TEST_F(CdromRead, GameStartSwitchesToTheGameDivisor) {
    cdrom_set_game_speed(4);
    mount(disc("vxtest/vxtest.cue"));
    EXPECT_EQ(g_disc_speed_divisor, 1) << "the BIOS boots at drive speed";
    EXPECT_EQ(cdrom_notify_game_started(), 4);
    EXPECT_EQ(g_disc_speed_divisor, 4);
    mount(disc("vxtest/vxtest.cue"));
    EXPECT_EQ(g_disc_speed_divisor, 1);
    EXPECT_EQ(g_game_divisor, 4);
    cdrom_set_instant_rate(0);
    EXPECT_EQ(cdrom_get_instant_rate(), 1);
    cdrom_set_instant_rate(100000);
    EXPECT_EQ(cdrom_get_instant_rate(), 4096);
}

TEST_F(CdromRead, WarmRoutes) {
    mount(disc("vxtest/vxtest.cue"));
    const int32_t route[] = {20, 40, 60};
    cdrom_register_warm_route(10, route, 3, 64);
    cdrom_register_warm_route(-1, route, 3, 64);  // ignored: negative arm LBA
    cdrom_register_warm_route(11, nullptr, 3, 64);
    cdrom_register_warm_route(11, route, 0, 64);
    char json[512];
    auto stats = [&] {
        cdrom_warm_route_stats_json(json, sizeof json);
        return std::string(json);
    };
    EXPECT_NE(stats().find("\"routes\":1,"), std::string::npos) << json;

    exec(SETLOC, msf_of(10));  // arms
    EXPECT_NE(stats().find("\"armed\":1,\"active\":0"), std::string::npos) << json;
    exec(SETLOC, msf_of(20));  // first LBA: active
    EXPECT_NE(stats().find("\"active\":1,\"routes\":1,\"active_route\":0"), std::string::npos) << json;
    EXPECT_NE(stats().find("\"matches\":1,\"mismatches\":0"), std::string::npos) << json;
    exec(SETLOC, msf_of(20));  // repeating the last target keeps it
    command(READN);
    const uint64_t t = now();
    await();
    // The route's period, held while INT3 and then INT1 wait for their acknowledge.
    next_sector(t + 5000 + 564480 / 64);
    next_sector(t + 5000 + 564480 / 64 + 5000 + 564480 / 64);
    exec(PAUSE);
    await();
    EXPECT_NE(stats().find("\"sectors\":2"), std::string::npos) << json;
    exec(SETLOC, msf_of(40));  // next in the route
    EXPECT_NE(stats().find("\"next_entry\":2"), std::string::npos) << json;
    exec(SETLOC, msf_of(99));  // not next: mismatch clears the route
    EXPECT_NE(stats().find("\"active\":0"), std::string::npos) << json;
    EXPECT_NE(stats().find("\"mismatches\":1"), std::string::npos) << json;

    // Disabling drops an active route; the read period returns to the divisor rule.
    exec(SETLOC, msf_of(10));
    exec(SETLOC, msf_of(20));
    EXPECT_EQ(cdrom_warm_route_set_enabled(0), 0);
    EXPECT_NE(stats().find("\"enabled\":0,\"armed\":0,\"active\":0"), std::string::npos) << json;
    EXPECT_EQ(cdrom_warm_route_stats_json(nullptr, 10), 10);
    cdrom_warm_route_set_enabled(1);
}

TEST_F(CdromRead, PostLoadBoostPullsDeadlinesIn) {
    mount(disc("vxtest/vxtest.cue"));
    start_read(16, 0x00);
    command(PAUSE);  // second answer about 2.2 million cycles away, not yet acknowledged
    cdrom_accelerate_after_savestate();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
    CdromDebugState st;
    cdrom_debug_snapshot(&st);
    EXPECT_LE(st.irq_present_in, 4096);
    EXPECT_LE(st.pending_due_in, 4096);
    for (int i = 0; i < 180; ++i) cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);
}

TEST_F(CdromRead, BurstsAndTimingRecords) {
    mount(disc("vxtest/vxtest.cue"));
    cdrom_timing_reset();
    const uint32_t bursts_before = cdrom_get_burst_total();
    host_frame_count_set(1000);
    start_read(16, 0x80);
    next_sector();
    next_sector();
    host_frame_count_set(1031);  // a gap of 31 frames starts a new burst
    next_sector();
    CdromBurst b[4];
    ASSERT_EQ(cdrom_get_burst_total() - bursts_before, 2u);
    ASSERT_EQ(cdrom_get_bursts(b, 4), int(std::min<uint32_t>(4, cdrom_get_burst_total())));
    EXPECT_EQ(b[0].sectors, 1u) << "newest first";
    EXPECT_EQ(b[1].sectors, 2u);
    EXPECT_EQ(b[1].first_frame, 1000u);
    EXPECT_EQ(b[0].divisor, 1);
    EXPECT_EQ(cdrom_get_bursts(b, 0), 0);

    const uint64_t total = cdrom_timing_total();
    CdromTimingRecord r;
    ASSERT_EQ(cdrom_timing_record(total - 1, &r), 1);
    EXPECT_EQ(r.lba, 18);
    EXPECT_EQ(r.flags, CDROM_TIMING_DELIVERED | CDROM_TIMING_ARMED | CDROM_TIMING_RAISED);
    EXPECT_EQ(r.handled_cycle, r.due_cycle);
    EXPECT_EQ(r.raised_cycle - r.armed_cycle, 5000u);
    EXPECT_EQ(cdrom_timing_record(total, &r), 0);
    char json[2048];
    cdrom_timing_stats_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"stream_starts\":1,\"records\":3,\"dropped\":0,\"data_sectors\":3,"
                                     "\"schedule_exact\":3"),
              std::string::npos)
        << json;
    // Two seconds without reading: the load is over.
    exec(PAUSE);
    await();
    host_frame_count_set(1031 + 31);
    EXPECT_EQ(cdrom_load_in_progress(), 0);
    uint8_t buf[64];
    CdromLastSectorInfo info;
    EXPECT_EQ(cdrom_debug_copy_last_sector(2000, 64, buf, &info), 48u);
    EXPECT_EQ(info.last_sector_lba, 18);
    const std::vector<uint8_t> last = user_data(18);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 48), std::vector<uint8_t>(last.begin() + 2000, last.end()));
    host_frame_count_set(0);
}

}  // namespace
