// The CD-ROM controller's snapshot block: its fixed size, a round trip in the middle of a read
// that restores byte-identical state (also at another cycle count), the lid, and blocks with a
// bad size or out-of-range counts refused with nothing changed.
#include "cdrom_harness.h"

namespace {

using namespace cdtest;

// As the machine snapshot does, the devices are brought to the present cycle first: the read
// timer counts from the last advance.
std::vector<uint8_t> save() {
    psx_devices_mmio_sync();
    std::vector<uint8_t> b(cdrom_snapshot_bytes());
    cdrom_snapshot_write(b.data());
    return b;
}

class CdromSnapshot : public CdromTest {};

TEST_F(CdromSnapshot, SizeIsFixed) {
    EXPECT_EQ(cdrom_snapshot_bytes(), 4931u);
    mount(disc("vxtest/vxtest.cue"));
    exec(SETLOC, msf_of(16));
    command(READN);
    EXPECT_EQ(cdrom_snapshot_bytes(), 4931u);
    cdrom_snapshot_write(nullptr);  // writes nothing, does not crash
}

TEST_F(CdromSnapshot, RoundTripInTheMiddleOfASector) {
    const std::vector<uint8_t> bin = vxtest::read_file(disc("vxtest/vxtest.bin"));
    mount(disc("vxtest/vxtest.cue"));
    exec(SETMODE, {0x80});
    exec(SETLOC, msf_of(16));
    exec(READN);
    ASSERT_EQ(await().type, 1);
    request(true);
    const std::vector<uint8_t> head = read_port(1000);
    command(GETLOCL);  // an answer in flight, with its presentation delay
    run(1234);
    const std::vector<uint8_t> a = save();
    const uint64_t saved_at = now();

    // What follows the save: the rest of the sector, the GetlocL answer, the next sector.
    const std::vector<uint8_t> rest = read_port(2048 - 1000);
    const Irq locl = await();
    const Irq next = await();
    EXPECT_EQ(std::vector<uint8_t>(rest.begin(), rest.end()),
              std::vector<uint8_t>(bin.begin() + 16 * 2352 + 24 + 1000, bin.begin() + 16 * 2352 + 24 + 2048));

    // Restored later: the deadlines are relative, so saving again gives the same bytes.
    run(1000000);
    psx_devices_mmio_sync();
    i_stat = 0;
    ASSERT_EQ(cdrom_snapshot_read(a.data(), uint32_t(a.size())), 1);
    const uint64_t restored_at = now();
    EXPECT_EQ(save(), a);
    EXPECT_EQ(read_port(2048 - 1000), rest) << "the guest reads on from the same position";
    const Irq locl2 = await();
    EXPECT_EQ(locl2.response, locl.response);
    EXPECT_EQ(locl2.cycle - restored_at, locl.cycle - saved_at);
    const Irq next2 = await();
    EXPECT_EQ(next2.type, 1);
    EXPECT_EQ(next2.cycle - restored_at, next.cycle - saved_at) << "the read timer carries over";
    request(true);
    EXPECT_EQ(read_port(2048), std::vector<uint8_t>(bin.begin() + 17 * 2352 + 24, bin.begin() + 17 * 2352 + 24 + 2048));
}

TEST_F(CdromSnapshot, LidOpenWhenSavedStaysOpen) {
    mount(disc("vxtest/vxtest.cue"));
    debug_force_cd_reinsert();
    const std::vector<uint8_t> a = save();
    mount(disc("vxtest/vxtest.cue"));
    ASSERT_EQ(cdrom_has_disc(), 1);
    ASSERT_EQ(cdrom_snapshot_read(a.data(), uint32_t(a.size())), 1);
    EXPECT_EQ(cdrom_has_disc(), 0);
    run(67737600 - 10);
    EXPECT_EQ(cdrom_has_disc(), 0);
    run(20);
    EXPECT_EQ(cdrom_has_disc(), 1);
}

TEST_F(CdromSnapshot, BadBlocksAreRefusedWithNothingChanged) {
    mount(disc("vxtest/vxtest.cue"));
    exec(SETLOC, msf_of(16));
    exec(READN);
    await();
    request(true);
    read_port(10);
    command(GETSTAT);
    const std::vector<uint8_t> good = save();

    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_EQ(cdrom_snapshot_read(longer.data(), uint32_t(longer.size())), 0);
    EXPECT_EQ(cdrom_snapshot_read(good.data(), uint32_t(good.size() - 1)), 0);
    EXPECT_EQ(cdrom_snapshot_read(nullptr, uint32_t(good.size())), 0);

    struct Bad {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;  // little-endian
    };
    const Bad cases[] = {
        {"bank index 4", 0, {4}},
        {"17 parameters", 37, {17, 0, 0, 0}},
        {"negative parameter count", 37, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"response position past its count", 57, {2, 0, 0, 0}},
        {"17 response bytes", 61, {17, 0, 0, 0}},
        {"last sector longer than its buffer", 4761, {0x25, 0x09, 0, 0}},
        {"instant rate 0", 4887, {0, 0, 0, 0}},
        {"17 queued parameters", 4921, {17, 0, 0, 0}},
    };
    for (const Bad& c : cases) {
        std::vector<uint8_t> b = good;
        std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + std::ptrdiff_t(c.offset));
        EXPECT_EQ(cdrom_snapshot_read(b.data(), uint32_t(b.size())), 0) << c.what;
        EXPECT_EQ(save(), good) << c.what << ": nothing changed";
    }
    // Within limits: an oversized slot is bounded rather than refused.
    std::vector<uint8_t> b = good;
    b[2413] = 0xFF;
    b[2414] = 0xFF;
    ASSERT_EQ(cdrom_snapshot_read(b.data(), uint32_t(b.size())), 1);
    CdromDebugState st;
    cdrom_debug_snapshot(&st);
    EXPECT_EQ(st.size, 0);
    EXPECT_EQ(st.read_pos, 0);
}

}  // namespace
