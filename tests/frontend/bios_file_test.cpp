// The BIOS file checks of start-up: what is refused before it is read, how much of a file is read,
// and what the user is told.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/psx_bios_backend.h"
#include "disc/crc32.h"
#include "frontend/bios_select.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

std::string hex8(uint32_t v) {
    char s[9];
    std::snprintf(s, sizeof s, "%08X", v);
    return s;
}

TEST(BiosFile, RefusedBeforeReadingOrMatched) {
    vxtest::ScratchDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::vector<uint8_t> rom = vxtest::read_file(vxtest::fixture("testbios.rom"));
    ASSERT_EQ(rom.size(), 524288u);
    const psx_bios_backend* testbios = psx_bios_find("TESTBIOS");
    const std::string registered = "TESTBIOS (524288 bytes, CRC32 " + hex8(testbios->image->crc32) + ")";

    vxtest::write_file(dir.file("bios.bin"), rom);
    fs::create_symlink(dir.file("bios.bin"), dir.file("link.bin"));
    vxtest::write_file(dir.file("short.bin"), std::vector<uint8_t>(rom.begin(), rom.end() - 1));
    std::vector<uint8_t> longer = rom;
    longer.push_back(0);
    vxtest::write_file(dir.file("long.bin"), longer);
    std::vector<uint8_t> other = rom;
    other[0x1234] ^= 1;
    vxtest::write_file(dir.file("other.bin"), other);
    vxtest::write_file(dir.file("empty.bin"), {});
    // 2 GiB without using the disk: only the first 512 KiB + 1 byte may ever be read.
    const int big = ::open(dir.file("huge.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(big, 0);
    ASSERT_EQ(::ftruncate(big, off_t(2) << 30), 0);
    ::close(big);
    ASSERT_EQ(::mkfifo(dir.file("fifo.bin").c_str(), 0644), 0);  // opening it would wait for a writer

    struct Case {
        std::string path;
        std::string error;  // empty: accepted as TESTBIOS
        uint64_t size;
    } cases[] = {
        {dir.file("bios.bin"), "", 524288},
        {dir.file("link.bin"), "", 524288},
        {"", "the BIOS path is empty", 0},
        {dir.file("absent.bin"), "no such file", 0},
        {dir.file("absent/bios.bin"), "no such file", 0},
        {dir.file("bios.bin/x"), "no such file", 0},
        {dir.path(), "not a regular file", 0},
        {dir.file("fifo.bin"), "not a regular file", 0},
        {"/dev/zero", "not a regular file", 0},
        {"/proc/self/mem", "the file cannot be read (Input/output error)", 0},
        {dir.file("empty.bin"), "wrong size, 0 bytes; this build was compiled from " + registered, 0},
        {dir.file("short.bin"), "wrong size, 524287 bytes; this build was compiled from " + registered, 524287},
        {dir.file("long.bin"), "wrong size, 524289 bytes; this build was compiled from " + registered, 524289},
        {dir.file("huge.bin"), "wrong size, 2147483648 bytes; this build was compiled from " + registered,
         uint64_t(2) << 30},
        {dir.file("other.bin"),
         "That BIOS (524288 bytes, CRC32 " + hex8(crc32_compute(other.data(), other.size())) +
             ") is not an image this build was compiled from; it was compiled from " + registered,
         524288},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const vx::BiosFile f = vx::bios_read_file(c.path);
        EXPECT_EQ(f.error, c.error);
        EXPECT_EQ(f.size, c.size);
        if (!c.error.empty()) {
            EXPECT_EQ(f.backend, nullptr);
            EXPECT_TRUE(f.image.empty());
            continue;
        }
        EXPECT_EQ(f.backend, testbios);
        EXPECT_EQ(f.crc32, testbios->image->crc32);
        EXPECT_EQ(f.image, rom);  // the bytes that go to the bus are the bytes that were matched
    }
    EXPECT_EQ(bios_backend_for_file(dir.file("fifo.bin").c_str()), nullptr);
    EXPECT_EQ(bios_backend_for_file(dir.file("bios.bin").c_str()), testbios);
}

}  // namespace
