/*
 * These tests cover finding a BIOS backend by name or by ROM contents and making it the active
 * one. The registry and the active backend are global, so a test that changes the registry must
 * reset it before it ends.
 */
#include <gtest/gtest.h>

#include "core/psx_bios_backend.h"
#include "frontend/bios_select.h"
#include "test_util.h"

namespace {

TEST(BiosRegistry, FindByExactImageId) {
    const psx_bios_backend* b = psx_bios_find("TESTBIOS");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(psx_bios_find("testbios"), nullptr);
    EXPECT_EQ(psx_bios_find(""), nullptr);
    EXPECT_EQ(psx_bios_find(nullptr), nullptr);
    EXPECT_EQ(psx_bios_bundled(), b);
    EXPECT_EQ(psx_bios_has_selectable(), 0);
}

TEST(BiosRegistry, SelectableAfterAddingAnUnbundledBackend) {
    psx_bios_image_desc img{};
    img.image_id = "OTHER";
    img.bundled = 0;
    const psx_bios_backend other{&img, nullptr, nullptr, nullptr, 0, nullptr};
    // The null in the middle must be skipped and not taken for the end of the list, or OTHER would
    // not be found.
    const psx_bios_backend* entries[] = {k_psx_bios_registry[0], nullptr, &other};
    psx_bios_registry_set(entries, 3);
    EXPECT_EQ(psx_bios_has_selectable(), 1);
    EXPECT_EQ(psx_bios_find("OTHER"), &other);
    // The entries point at locals of this test, so they must leave the registry before it returns.
    psx_bios_registry_set(nullptr, 0);
    EXPECT_EQ(psx_bios_has_selectable(), 0);
}

TEST(BiosRegistry, ActivateCopiesTheImageDescription) {
    EXPECT_EQ(psx_bios_activate(nullptr), 0);
    const psx_bios_backend* b = psx_bios_bundled();
    ASSERT_EQ(psx_bios_activate(b), 1);
    EXPECT_EQ(psx_bios_active, b);
    // The active description is a copy at an address of its own, apart from the backend's.
    EXPECT_NE(&psx_bios_image, b->image);
    EXPECT_EQ(psx_bios_image.crc32, b->image->crc32);
    EXPECT_STREQ(psx_bios_image.image_id, "TESTBIOS");
    const psx_bios_backend no_image{nullptr, nullptr, nullptr, nullptr, 0, nullptr};
    EXPECT_EQ(psx_bios_activate(&no_image), 0);
    // A refused activation leaves the earlier backend in place.
    EXPECT_EQ(psx_bios_active, b);
}

TEST(BiosRegistry, MatchesTheTestRomBySizeAndCrcOnly) {
    std::vector<uint8_t> rom = vxtest::read_file(vxtest::fixture("testbios.rom"));
    ASSERT_EQ(rom.size(), 524288u);
    EXPECT_EQ(bios_backend_for_image(rom.data(), rom.size()), psx_bios_find("TESTBIOS"));
    // One flipped bit keeps the size but changes the checksum.
    rom[0x1234] ^= 1;
    EXPECT_EQ(bios_backend_for_image(rom.data(), rom.size()), nullptr);
    // Flipping the bit back restores the contents, so the next refusal is down to the shorter
    // length.
    rom[0x1234] ^= 1;
    EXPECT_EQ(bios_backend_for_image(rom.data(), rom.size() - 4), nullptr);
    EXPECT_EQ(bios_backend_for_file("/nonexistent/rom.bin"), nullptr);
}

}  // namespace
