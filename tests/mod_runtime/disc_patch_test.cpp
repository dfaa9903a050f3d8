// Disc sector patches on synthetic sectors: the raw and user-data passes of Mode 2 Form 1, Form 2
// and Mode 1 reads, an overlay spanning three sectors, a failed guard and what it switches off,
// reads before patching is armed; then the same through the disc image reader's flat functions.
#include <gtest/gtest.h>

#include <cstring>

#include "disc/cd_sector.h"
#include "disc/iso_reader_c.h"
#include "mod_runtime/mod_disc_patch.h"
#include "mod_runtime/mod_runtime.h"
#include "mod_runtime/mod_runtime_state.h"
#include "mod_runtime_test_util.h"

using namespace VantrelixV4;
using vxtest::printed_by;

namespace {

const std::string kPlan = std::string(64, 'd');

using Sector = std::vector<uint8_t>;

// User data whose every byte tells its LBA and position.
Sector user_data(uint32_t lba) {
    Sector d(2048);
    for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(lba * 7 + i * 13);
    return d;
}

enum class Kind { form1, form2, mode1 };

Sector raw_sector(uint32_t lba, Kind kind) {
    Sector s(2352);
    const Sector d = user_data(lba);
    if (kind == Kind::mode1) {
        cd::build_mode1_sector(s.data(), lba, d.data());
    } else {
        cd::build_mode2_form1_sector(s.data(), lba, d.data(), kind == Kind::form2 ? 0x20 : 0x08);
    }
    return s;
}

ModResolution::Write disc_write(ModPatchTarget target, uint64_t offset, ModBytes expected, ModBytes replace) {
    ModResolution::Write w;
    w.target = target;
    w.offset = offset;
    w.expected = std::move(expected);
    w.replace = std::move(replace);
    return w;
}

ModBytes slice(const Sector& s, size_t at, size_t n) { return ModBytes(s.begin() + long(at), s.begin() + long(at + n)); }

// A plan of three changes to LBA 5 (raw bytes 100.., user bytes 200.., and one guard that would
// run past the end of a raw read) and an overlay over user data from the tail of LBA 7 to the
// head of LBA 9.
struct Fixture {
    static constexpr uint64_t kOverlayAt = 7 * 2048 + 2000;
    ModBytes overlay = ModBytes(2048 + 100, 0xCC);

    void commit(bool enable = true) {
        const Sector raw5 = raw_sector(5, Kind::form1);
        const Sector user5 = user_data(5);
        RuntimeMods& s = mod_runtime_state();
        s = RuntimeMods{};
        s.initialized = true;
        ModResolution plan;
        plan.ok = true;
        plan.fingerprint = kPlan;
        plan.writes = {disc_write(ModPatchTarget::disc_raw, 5 * 2352 + 100, slice(raw5, 100, 4), {0xA0, 0xA1, 0xA2, 0xA3}),
                       disc_write(ModPatchTarget::disc_user, 5 * 2048 + 200, slice(user5, 200, 2), {0xB0, 0xB1}),
                       disc_write(ModPatchTarget::disc_raw, 5 * 2352 + 2350, {0, 0, 0, 0}, {1, 1, 1, 1})};
        ModResolution::Overlay o;
        o.target = ModPatchTarget::disc_user;
        o.offset = kOverlayAt;
        o.payload = overlay;
        plan.overlays = {o};
        mod_runtime_install_plan(s, std::move(plan));
        if (enable) mod_runtime_enable_disc_patches();
    }
};

Sector patched(uint32_t lba, Sector s) {
    mod_runtime_patch_disc_sector(lba, s.size() == 2352, s.data(), s.size());
    return s;
}

// The positions where two buffers differ.
std::vector<size_t> changed_bytes(const Sector& a, const Sector& b) {
    std::vector<size_t> at;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) at.push_back(i);
    return at;
}

}  // namespace

TEST(DiscPatch, RawAndUserDataPassesByKindOfSector) {
    Fixture f;
    f.commit();
    // Mode 2 Form 1: the raw patch, then the user-data patch in the data field at byte 24.
    const Sector form1 = raw_sector(5, Kind::form1);
    const Sector p1 = patched(5, form1);
    EXPECT_EQ(slice(p1, 100, 4), ModBytes({0xA0, 0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(slice(p1, 24 + 200, 2), ModBytes({0xB0, 0xB1}));
    EXPECT_EQ(changed_bytes(form1, p1).size(), 6u) << "EDC and ECC are left as they were";
    // Form 2 (submode bit 0x20) and Mode 1: only the raw-space patch.
    for (Kind kind : {Kind::form2, Kind::mode1}) {
        // The raw guard was taken from a Form 1 sector: these sectors are made to hold it too.
        Sector before = raw_sector(5, kind);
        std::memcpy(&before[100], &form1[100], 4);
        const Sector after = patched(5, before);
        EXPECT_EQ(changed_bytes(before, after), std::vector<size_t>({100, 101, 102, 103}));
    }
    // A 2,048-byte read gets the user-data patch only.
    const Sector user = user_data(5);
    EXPECT_EQ(changed_bytes(user, patched(5, user)), std::vector<size_t>({200, 201}));
    // Other sectors are untouched; the write whose guard would leave a raw read is left out.
    for (uint32_t lba : {4u, 6u}) {
        EXPECT_EQ(patched(lba, raw_sector(lba, Kind::form1)), raw_sector(lba, Kind::form1));
        EXPECT_EQ(patched(lba, user_data(lba)), user_data(lba));
    }
    EXPECT_FALSE(mod_runtime_state().disc_plan_rejected);
}

TEST(DiscPatch, AnOverlaySpanningThreeSectors) {
    Fixture f;
    f.commit();
    struct Case {
        uint32_t lba;
        size_t first, count;  // the user-data bytes it covers
    } cases[] = {{7, 2000, 48}, {8, 0, 2048}, {9, 0, 52}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lba);
        const Sector user = user_data(c.lba);
        const Sector after = patched(c.lba, user);
        EXPECT_EQ(slice(after, c.first, c.count), ModBytes(c.count, 0xCC));
        for (size_t at : changed_bytes(user, after)) EXPECT_TRUE(at >= c.first && at < c.first + c.count) << at;
        // A raw Form 1 read of the sector carries it in its data field.
        const Sector raw = raw_sector(c.lba, Kind::form1);
        EXPECT_EQ(slice(patched(c.lba, raw), 24 + c.first, c.count), ModBytes(c.count, 0xCC));
    }
    EXPECT_EQ(patched(10, user_data(10)), user_data(10));
}

TEST(DiscPatch, AFailedGuardSwitchesPatchingOff) {
    Fixture f;
    f.commit();
    // The user-data guard fails, the raw pass before it stays: neither the user write nor the
    // overlay of the failing pass is applied.
    Sector form1 = raw_sector(5, Kind::form1);
    form1[24 + 201] ^= 0xFF;
    Sector after;
    const vxtest::Printed p = printed_by([&] { after = patched(5, form1); });
    EXPECT_EQ(p.err, "vantrelix: disc mod plan " + kPlan +
                         " rejected at LBA 5+200 (expected-byte guard failed; disc overlay disabled)\n");
    EXPECT_EQ(changed_bytes(form1, after), std::vector<size_t>({100, 101, 102, 103}));
    EXPECT_TRUE(mod_runtime_state().disc_plan_rejected);
    // Every later read is delivered as read.
    EXPECT_EQ(patched(5, raw_sector(5, Kind::form1)), raw_sector(5, Kind::form1));
    EXPECT_EQ(patched(8, user_data(8)), user_data(8));
}

TEST(DiscPatch, NothingBeforePatchingIsArmed) {
    Fixture f;
    f.commit(false);
    EXPECT_EQ(patched(8, user_data(8)), user_data(8));
    EXPECT_EQ(patched(5, raw_sector(5, Kind::form1)), raw_sector(5, Kind::form1));
    mod_runtime_enable_disc_patches();
    EXPECT_NE(patched(8, user_data(8)), user_data(8));
}

TEST(DiscPatch, ReadsThroughTheDiscImageReader) {
    const std::string bin = vxtest::disc_fixture("vxone.bin");
    const std::vector<uint8_t> image = vxtest::read_file(bin);
    const ModBytes stock(image.begin() + 16 * 2352 + 24 + 0x400, image.begin() + 16 * 2352 + 24 + 0x404);
    RuntimeMods& s = mod_runtime_state();
    s = RuntimeMods{};
    s.initialized = true;
    ModResolution plan;
    plan.ok = true;
    plan.writes = {disc_write(ModPatchTarget::disc_user, 16 * 2048 + 0x400, stock, {'M', 'O', 'D', '!'})};
    mod_runtime_install_plan(s, std::move(plan));
    mod_runtime_install_machine_hooks();  // as start-up does: the reader reaches the patches through it
    mod_runtime_enable_disc_patches();

    iso_handle h = iso_open(bin.c_str());
    ASSERT_NE(h, nullptr);
    uint8_t user[2048], raw[2352];
    ASSERT_EQ(iso_read_sector(h, 16, user, sizeof user), 1);
    EXPECT_EQ(std::memcmp(user + 0x400, "MOD!", 4), 0);
    ASSERT_EQ(iso_read_raw_sector(h, 16, raw, sizeof raw), 1);
    EXPECT_EQ(std::memcmp(raw + 24 + 0x400, "MOD!", 4), 0);
    iso_close(h);
}
