// The text image guard: the boot executable's name in SYSTEM.CNF, and the reference image armed
// from the local executable, else from the disc file of the same name, else from the disc's boot
// executable, with the line that says which; the warning when there is none.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "frontend/text_image_guard.h"
#include "interp/guest_machine.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// The load address handed to the guard, and so the lower bound in each expected line.
constexpr uint32_t kLoad = 0x80010000u;

TEST(TextGuard, TheBootNameComesFromSystemCnf) {
    // Both slashes separate folders, repeated ones count as one, and the name ends at a semicolon
    // or white space. Letter case matters neither in the key nor in the device, but a device other
    // than cdrom gives an empty name.
    const struct {
        const char* text;
        const char* name;
    } cases[] = {
        {"BOOT = cdrom:\\SLUS_000.00;1\r\nTCB = 4\r\n", "SLUS_000.00"},
        {"BOOT=CDROM:\\DATA\\Game.Exe;1", "Game.Exe"},
        {"boot = cdrom:/a/b/main.exe", "main.exe"},
        {"BOOT = cdrom:\\\\\\PSX.EXE\tTCB", "PSX.EXE"},
        {"BOOT = cdrom:", ""},
        {"BOOT = disc:\\PSX.EXE;1", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(system_cnf_boot_name(c.text), c.name) << c.text;
    // No BOOT key here: the name is taken from after "cdrom:", and 80 letters are cut to 65.
    EXPECT_EQ(system_cnf_boot_name("cdrom:" + std::string(80, 'N')), std::string(65, 'N')) << "65 characters at most";
}

struct Arm : ::testing::Test {
    vxtest::GuestMachine m;
    vxtest::ScratchDir dir;
    const std::string ovltest = vxtest::fixture("overlay/disc/ovltest/ovltest.cue");

    // Returns everything printed to standard output while arming, so the comparisons in the tests
    // also fail on an extra line.
    std::string arm(const fs::path& exe, const fs::path& disc) {
        testing::internal::CaptureStdout();
        arm_text_image_guard(exe, kLoad, disc);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(Arm, FromTheLocalExecutableFirst) {
    const std::vector<uint8_t> exe = vxtest::read_file(vxtest::fixture("overlay/ovl_demo.exe"));
    // The first 2048 bytes are the header. Without this check the subtraction below could wrap
    // around.
    ASSERT_GT(exe.size(), 2048u);
    vxtest::write_file(dir.file("OVLDEMO.EXE"), exe);
    char line[128];
    // The upper bound is the load address plus the file size without its header: a 4096-byte file
    // would give 0x80010000..0x80010800.
    std::snprintf(line, sizeof line, "vantrelix: text image guard armed (0x%08X..0x%08X, local EXE)\n", kLoad,
                  kLoad + uint32_t(exe.size() - 2048));
    EXPECT_EQ(arm(dir.file("OVLDEMO.EXE"), ovltest), line);
    EXPECT_EQ(dirty_ram_text_image_registered(), 1);
}

TEST_F(Arm, FromTheDiscWhenTheLocalFileIsMissingOrOnlyAHeader) {
    const uint32_t text = uint32_t(vxtest::read_file(vxtest::fixture("overlay/ovl_demo.exe")).size() - 2048);
    char line[128];
    std::snprintf(line, sizeof line, "vantrelix: text image guard armed (0x%08X..0x%08X, disc OVLDEMO.EXE)\n", kLoad,
                  kLoad + text);
    // Exactly a header and no text, so the guard has to go on to the disc.
    vxtest::write_file(dir.file("OVLDEMO.EXE"), std::vector<uint8_t>(2048));
    EXPECT_EQ(arm(dir.file("OVLDEMO.EXE"), ovltest), line) << "a header alone is not an image";
    // With no path there is no name to look up on the disc, which leaves the boot entry to decide.
    EXPECT_EQ(arm("", ovltest), line) << "the boot executable of SYSTEM.CNF";
    std::string lower = line;
    // The line repeats the name as it was asked for, not as the disc spells it. 11 is the length
    // of OVLDEMO.EXE.
    lower.replace(lower.find("OVLDEMO.EXE"), 11, "ovldemo.exe");
    EXPECT_EQ(arm(dir.file("ovldemo.exe"), ovltest), lower) << "the disc's names ignore letter case";
    // Our other test disc boots SLUS_000.00.
    const uint32_t hello = uint32_t(vxtest::read_file(vxtest::fixture("hello.exe")).size() - 2048);
    std::snprintf(line, sizeof line, "vantrelix: text image guard armed (0x%08X..0x%08X, disc SLUS_000.00)\n", kLoad,
                  kLoad + hello);
    // The test never creates this path, so the image can only come from the disc.
    EXPECT_EQ(arm(dir.file("project/SLUS_000.00"), vxtest::fixture("disc/vxtest/vxtest.cue")), line);
}

TEST_F(Arm, AWarningWhenNoImageCanBeHad) {
    const std::string warning =
        "vantrelix: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 native text "
        "dispatch will be conservative\n";
    // An empty path and a path to a file that does not exist must end in the same warning, so both
    // are tried.
    EXPECT_EQ(arm("", ""), warning);
    EXPECT_EQ(arm(dir.file("MISSING.EXE"), dir.file("missing.cue")), warning);
}

}  // namespace
