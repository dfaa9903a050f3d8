#include <gtest/gtest.h>

#include <fstream>

#include "config/bios_search.h"
#include "test_util.h"

using namespace VantrelixV4;
namespace fs = std::filesystem;

TEST(BiosModelToken, FromFileNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"SCPH1001.BIN", "SCPH1001"}, {"scph-1001.bin", "1001"},       {"dump-scph5501.rom", "SCPH5501"},
        {"openbios.bin", "OPENBIOS"}, {"dir/a-b-c.tar.gz", "C.TAR"},   {"scph-.bin", ""},
        {".bin", ".BIN"},             {"x/", ""},                      {"", ""},
        {"bios-\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9"},  // only ASCII letters change
    };
    for (const auto& [name, token] : cases) EXPECT_EQ(bios_model_token(name), token) << name;
}

TEST(ResolveBiosRom, SearchesBesideThenInTheBiosFolder) {
    vxtest::ScratchDir tmp;
    const fs::path d = tmp.path();
    auto touch = [&](const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    };
    EXPECT_EQ(resolve_bios_rom(fs::path()), fs::path());
    EXPECT_EQ(resolve_bios_rom(d / "SCPH1001.BIN"), d / "SCPH1001.BIN");  // nothing anywhere

    touch(d / "bios/scph1001.rom");
    EXPECT_EQ(resolve_bios_rom(d / "SCPH1001.BIN"), d / "bios/scph1001.rom");
    touch(d / "dump-scph1001.Bin");
    EXPECT_EQ(resolve_bios_rom(d / "SCPH1001.BIN"), d / "dump-scph1001.Bin");  // beside wins over bios/
    touch(d / "SCPH1001.BIN");
    EXPECT_EQ(resolve_bios_rom(d / "SCPH1001.BIN"), d / "SCPH1001.BIN");  // an existing file is kept

    // The token after the last '-' is what must match; other extensions and folders never do.
    EXPECT_EQ(resolve_bios_rom(d / "scph-1001.bin"), d / "scph-1001.bin");
    touch(d / "bios/x-1001.txt");
    fs::create_directories(d / "bios/y-1001.bin");
    EXPECT_EQ(resolve_bios_rom(d / "scph-1001.bin"), d / "scph-1001.bin");
    touch(d / "bios/z-1001.ROM");
    EXPECT_EQ(resolve_bios_rom(d / "scph-1001.bin"), d / "bios/z-1001.ROM");

    // A request naming a folder is searched for like a missing file.
    fs::create_directories(d / "OPENBIOS");
    EXPECT_EQ(resolve_bios_rom(d / "OPENBIOS"), d / "OPENBIOS");
    touch(d / "bios/openbios.bin");
    EXPECT_EQ(resolve_bios_rom(d / "OPENBIOS"), d / "bios/openbios.bin");
    // A request whose token is empty matches nothing.
    touch(d / "bios/-.bin");
    EXPECT_EQ(resolve_bios_rom(d / "a-.bin"), d / "a-.bin");
}

TEST(ResolveBiosPath, WorkingDirectoryThenTheExecutableAndItsAncestors) {
    vxtest::ScratchDir tmp;
    const fs::path d = tmp.path();
    const fs::path previous = fs::current_path();
    fs::current_path(d);
    auto touch = [](const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    };
    // The build tree's root (an ancestor of this test's executable) holds the shipped image.
    const fs::path build_root = fs::path(VX_TEST_BIN_DIR).parent_path().parent_path();
    EXPECT_EQ(resolve_bios_path(nullptr, nullptr), fs::path());
    EXPECT_EQ(resolve_bios_path("", nullptr), fs::path());
    EXPECT_EQ(resolve_bios_path("bios/openbios.bin", nullptr), build_root / "bios/openbios.bin");
    // A token match in an ancestor of the executable: OPENBIOS.ROM finds bios/openbios.bin there.
    EXPECT_EQ(resolve_bios_path("bios/OPENBIOS.ROM", nullptr), build_root / "bios/openbios.bin");
    // Nothing anywhere: a relative request comes back as given, for the caller's test to fail.
    EXPECT_EQ(resolve_bios_path("bios/none-7f3a.bin", nullptr), fs::path("bios/none-7f3a.bin"));

    // The working directory comes first, by name and then by token.
    touch(d / "bios/dump-openbios.bin");
    EXPECT_EQ(resolve_bios_path("bios/openbios.bin", nullptr), d / "bios/dump-openbios.bin");
    touch(d / "bios/openbios.bin");
    EXPECT_EQ(resolve_bios_path("bios/openbios.bin", nullptr), d / "bios/openbios.bin");
    // An absolute request is token-searched in its own folder only, then returned as given.
    EXPECT_EQ(resolve_bios_path((d / "OPENBIOS.BIN").c_str(), nullptr), d / "bios/dump-openbios.bin");
    EXPECT_EQ(resolve_bios_path((d / "x/SCPH1001.BIN").c_str(), nullptr), d / "x/SCPH1001.BIN");
    fs::current_path(previous);
}
