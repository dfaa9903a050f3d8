// The BIOS file checks of start-up: what is refused before it is read, how much of a file is read,
// and what the user is told.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "frontend/bios_select.h"
#include "core/host_state.h"
#include "platform/crc32.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

std::string hex8(uint32_t v) {
    char s[9];
    std::snprintf(s, sizeof s, "%08X", v);
    return s;
}

// Whether the BIOS ROM's storage holds exactly `image`.
bool rom_holds(const std::vector<uint8_t>& image) {
    return image.size() == PSX_BIOS_SIZE && std::memcmp(memory_get_bios_ptr(), image.data(), image.size()) == 0;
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
    // Read without a buffer, into one of the ROM's size and into one smaller than the file: the
    // bytes beyond a buffer are summed all the same.
    const size_t dest_sizes[] = {0, rom.size(), 1000};
    for (const Case& c : cases) {
        for (const size_t dest_size : dest_sizes) {
            SCOPED_TRACE(c.path + ", into " + std::to_string(dest_size) + " bytes");
            std::vector<uint8_t> dest(dest_size, 0xA5);
            const vx::BiosFile f = dest_size ? vx::bios_read_file_into(c.path, dest.data(), dest.size())
                                             : vx::bios_read_file(c.path);
            EXPECT_EQ(f.error, c.error);
            EXPECT_EQ(f.size, c.size);
            if (!c.error.empty()) {
                EXPECT_EQ(f.backend, nullptr);
                continue;
            }
            EXPECT_EQ(f.backend, testbios);
            EXPECT_EQ(f.crc32, testbios->image->crc32);
            // The bytes that go to the bus are the bytes that were matched.
            EXPECT_TRUE(std::equal(dest.begin(), dest.end(), rom.begin()));
        }
    }
    EXPECT_EQ(bios_backend_for_file(dir.file("fifo.bin").c_str()), nullptr);
    EXPECT_EQ(bios_backend_for_file(dir.file("bios.bin").c_str()), testbios);
}

// The launcher's BIOS step, in a scratch working directory (where the shipped image is looked
// for first) and headless (so no box or dialog can wait for a user).
class BiosStep : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
        fs::create_directories("bios");
        rom_ = vxtest::read_file(vxtest::fixture("testbios.rom"));
        vxtest::write_file("bios/openbios.bin", rom_);
        user_ = rom_;
        user_[0x100] ^= 0x55;  // a "console dump" of our own
        vxtest::write_file("user.bin", user_);
        user_desc_.size = uint32_t(user_.size());
        user_desc_.crc32 = crc32_compute(user_.data(), user_.size());
        user_desc_.image_id = "SCPH1001";
        user_desc_.bundled = 0;
        user_backend_.image = &user_desc_;
        testbios_ = psx_bios_find("TESTBIOS");
        g_headless = 1;
    }
    void TearDown() override {
        psx_bios_registry_set(nullptr, 0);
        bios_set_openbios_allowed(true);
        g_headless = 0;
        fs::current_path(previous_);
    }
    // Runs the step and returns what it wrote on standard error.
    std::string step(const char* text, bool explicit_path, fs::path& result) {
        testing::internal::CaptureStderr();
        result = resolve_bios_for_runtime(text, nullptr, explicit_path);
        return testing::internal::GetCapturedStderr();
    }

    vxtest::ScratchDir dir_;
    fs::path previous_;
    std::vector<uint8_t> rom_, user_;
    psx_bios_image_desc user_desc_ = {};
    psx_bios_backend user_backend_ = {};
    const psx_bios_backend* testbios_ = nullptr;
};

TEST_F(BiosStep, AcceptedImagesNameOnlyWhatTheUserSupplies) {
    EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");
    psx_bios_image_desc small = user_desc_;
    small.size = 262144;
    small.image_id = "SCPH7502";
    psx_bios_backend small_backend = user_backend_;
    small_backend.image = &small;
    const psx_bios_backend* entries[] = {&user_backend_, testbios_, &small_backend};
    psx_bios_registry_set(entries, 3);
    EXPECT_EQ(bios_accepted_images(), "SCPH1001 (512 KB), SCPH7502 (256 KB)");
}

TEST_F(BiosStep, ValidationActivatesOrSaysWhy) {
    EXPECT_TRUE(validate_bios_for_launch("bios/openbios.bin"));
    EXPECT_EQ(psx_bios_active, testbios_);
    EXPECT_TRUE(rom_holds(rom_));

    const std::string tail = " is not an image this build was compiled from.\n\nThis build accepts: (this build "
                             "ships its own BIOS)\n\nThe compiled-in code would execute against mismatched data "
                             "and crash.";
    struct Case {
        std::string path;
        std::string message;  // after "BIOS Mismatch: "
    } cases[] = {
        {"user.bin", "That BIOS (524288 bytes, CRC32 " + hex8(user_desc_.crc32) + ")" + tail},
        {"missing.bin", "That BIOS (0 bytes, CRC32 00000000)" + tail + "\n\nThe file was not read: no such file."},
        {"bios", "That BIOS (0 bytes, CRC32 00000000)" + tail + "\n\nThe file was not read: not a regular file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(validate_bios_for_launch(c.path));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "BIOS Mismatch: " + c.message + "\n");
    }
}

// Start-up loads the bytes the BIOS step matched, without a second read: a file changed on disk
// after the step is not what runs, and is refused when it is checked itself (or at the next start).
TEST_F(BiosStep, StartUpLoadsTheBytesTheStepMatched) {
    fs::path result;
    ASSERT_EQ(step(nullptr, false, result), "");
    std::vector<uint8_t> off = rom_;
    off[7] ^= 1;
    vxtest::write_file("bios/openbios.bin", off);
    ASSERT_EQ(psx_bios_activate(&user_backend_), 1);
    size_t size = 0;
    ASSERT_TRUE(bios_load_for_launch(result, &size));
    EXPECT_EQ(size, rom_.size());
    EXPECT_TRUE(rom_holds(rom_));
    EXPECT_EQ(psx_bios_active, testbios_);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch(result));
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("BIOS Mismatch: ", 0), 0u);
    EXPECT_EQ(step(nullptr, false, result).rfind("Bundled BIOS Missing: ", 0), 0u);

    // A path the step did not choose is checked as validate_bios_for_launch checks it.
    vxtest::write_file("copy.bin", rom_);
    size = 0;
    ASSERT_TRUE(bios_load_for_launch("copy.bin", &size));
    EXPECT_EQ(size, rom_.size());
    EXPECT_TRUE(rom_holds(rom_));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(bios_load_for_launch("user.bin", &size));
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("BIOS Mismatch: ", 0), 0u);
}

// A file checked after the accepted one overwrites the ROM's bytes, refused or not: the accepted
// path is then read again, never taken for what the ROM holds.
TEST_F(BiosStep, ACheckOfAnotherFileMakesTheLaunchReadAgain) {
    fs::path result;
    ASSERT_EQ(step(nullptr, false, result), "");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch("user.bin"));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rom_holds(user_));
    size_t size = 0;
    ASSERT_TRUE(bios_load_for_launch(result, &size));
    EXPECT_TRUE(rom_holds(rom_));
    EXPECT_EQ(psx_bios_active, testbios_);

    // An accepted image registered under another name, then the shipped one again.
    const psx_bios_backend* entries[] = {&user_backend_, testbios_};
    psx_bios_registry_set(entries, 2);
    ASSERT_TRUE(validate_bios_for_launch("user.bin"));
    EXPECT_EQ(psx_bios_active, &user_backend_);
    ASSERT_TRUE(bios_load_for_launch(result, &size));
    EXPECT_TRUE(rom_holds(rom_));
    EXPECT_EQ(psx_bios_active, testbios_);
}

TEST_F(BiosStep, TheShippedImageIsAllThisRegistryOffers) {
    fs::path result;
    // Explicit paths are not even looked at while the shipped image is allowed.
    EXPECT_EQ(step("user.bin", true, result), "");
    EXPECT_EQ(result, fs::path(dir_.path()) / "bios/openbios.bin");
    EXPECT_EQ(psx_bios_active, testbios_);

    // One byte off: the shipped image is missing as far as the launcher is concerned.
    std::vector<uint8_t> off = rom_;
    off[7] ^= 1;
    vxtest::write_file("bios/openbios.bin", off);
    EXPECT_EQ(step(nullptr, false, result),
              "Bundled BIOS Missing: This build ships its own BIOS (TESTBIOS), but the bundled image is missing or "
              "does not match.\n\nExpected next to the executable:\nbios/openbios.bin\n\nReinstall or rebuild.\n");
    EXPECT_EQ(result, fs::path());
}

TEST_F(BiosStep, WithoutTheShippedImageTheUserChooses) {
    bios_set_openbios_allowed(false);
    vxtest::write_file("rom copy.rom", rom_);
    fs::path result;
    // Any name works when the bytes are right; a wrong file ends the step (nothing to fall back on).
    EXPECT_EQ(step("rom copy.rom", true, result), "");
    EXPECT_EQ(result, fs::path(dir_.path()) / "rom copy.rom");
    const std::string err = step("user.bin", true, result);
    EXPECT_EQ(err.rfind("BIOS Mismatch: That BIOS (524288 bytes", 0), 0u) << err;
    EXPECT_EQ(result, fs::path());
    // A missing explicit path is named; it (or none, with nothing remembered) goes to the dialog,
    // which a headless run cannot show: it says what to type instead and never announces a window.
    const std::string line = "vantrelix: headless — cannot prompt for 'Vantrelix — Step 1 of 2: select PlayStation "
                             "BIOS ((this build ships its own BIOS))'.\n  Supply it on the command line:  --bios "
                             "<path>   (or set it in game.toml).\n";
    const std::string missing = "vantrelix: BIOS not found: missing.bin\n";
    EXPECT_EQ(step("missing.bin", true, result), missing + line);
    EXPECT_EQ(result, fs::path());
    EXPECT_EQ(step("", true, result), line);
    EXPECT_EQ(result, fs::path());
}

TEST_F(BiosStep, ASelectableRegistryFallsBackToTheShippedImage) {
    const psx_bios_backend* entries[] = {&user_backend_, testbios_};
    psx_bios_registry_set(entries, 2);
    fs::path result;
    EXPECT_EQ(step("user.bin", true, result), "");
    EXPECT_EQ(result, fs::path(dir_.path()) / "user.bin");
    EXPECT_EQ(psx_bios_active, &user_backend_);
    // A missing explicit file is named and falls back; a wrong one after its warning.
    EXPECT_EQ(step("missing.bin", true, result), "vantrelix: BIOS not found: missing.bin\n");
    EXPECT_EQ(result, fs::path(dir_.path()) / "bios/openbios.bin");
    vxtest::write_file("wrong.bin", std::vector<uint8_t>(100, 0));
    const std::string err = step("wrong.bin", true, result);
    EXPECT_EQ(err.rfind("BIOS Mismatch: That BIOS (100 bytes, CRC32 ", 0), 0u) << err;
    EXPECT_NE(err.find("This build accepts: SCPH1001 (512 KB)"), std::string::npos);
    EXPECT_EQ(result, fs::path(dir_.path()) / "bios/openbios.bin");
    EXPECT_EQ(psx_bios_active, testbios_);
}

}  // namespace
