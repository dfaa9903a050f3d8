// The guest-code pipeline: EXEs and ROMs built from our own sources have the expected form.
#include <gtest/gtest.h>

#include <cstring>

#include "test_util.h"

namespace {

TEST(GuestFixtures, ExeHeaderDescribesTheImage) {
    const auto exe = vxtest::read_file(vxtest::fixture("hello.exe"));
    ASSERT_GE(exe.size(), 4096u);
    EXPECT_EQ(std::memcmp(exe.data(), "PS-X EXE", 8), 0);
    EXPECT_EQ(vxtest::rd32(exe, 0x18), 0x80010000u);        // load address
    EXPECT_EQ(vxtest::rd32(exe, 0x10), 0x80010000u);        // entry: _start leads the image
    EXPECT_EQ(vxtest::rd32(exe, 0x1C), exe.size() - 2048);  // size after the header
    EXPECT_EQ(vxtest::rd32(exe, 0x1C) % 2048, 0u);
    EXPECT_EQ(vxtest::rd32(exe, 0x30), 0x801FFF00u);
    EXPECT_EQ(std::memcmp(exe.data() + 0x4C, "Sony Computer Entertainment Inc.", 32), 0);
    // first instruction: lui sp, 0x801F
    EXPECT_EQ(vxtest::rd32(exe, 2048), 0x3C1D801Fu);
}

TEST(GuestFixtures, RomIsExactly512K) {
    const auto rom = vxtest::read_file(vxtest::fixture("testbios.rom"));
    EXPECT_EQ(rom.size(), 524288u);
    EXPECT_EQ(rom.back(), 0xFF);  // gap fill
}

}  // namespace
