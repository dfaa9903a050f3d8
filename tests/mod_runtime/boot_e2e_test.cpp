// End to end: the runtime installed in a folder of its own with a mod in its mods folder boots our
// test disc headless. The mod writes a RAM word at the game's entry and patches a disc sector; the
// guest program (the cd_pvd fixture, shipped as this build's BIOS program) reads the disc's
// primary volume descriptor through the CD-ROM controller and the RAM word, and what it saw is
// printed from its RAM mailbox when it stops.
#include <gtest/gtest.h>

#include <algorithm>

#include "frontend/runtime_install.h"
#include "mod_runtime/mod_runtime.h"
#include "mod_runtime_test_util.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kPvdLba = 16;
constexpr size_t kProbed = 0x28;  // the descriptor's volume identifier ("VXTEST")

const char* const kDiscFiles[] = {"vxtest.cue", "vxtest.bin", "vxtest_track02.bin"};

const std::string kGameToml =
    "[game]\nname = \"Vxtest\"\nid = \"SLUS-00000\"\nexe = \"SLUS_000.00\"\nload_address = \"0x80010000\"\n"
    "entry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\ndiscs = [\"vxtest.cue\"]\n\n"
    "[recompiler]\nseeds = \"seeds.toml\"\n";

std::string line_starting(const std::string& text, const std::string& head) {
    for (const std::string& l : vxtest::lines(text))
        if (l.rfind(head, 0) == 0) return l.substr(head.size());
    return "";
}

std::string hex(const std::vector<uint8_t>& bytes) { return VantrelixV4::hex_bytes(bytes.data(), bytes.size()); }

}  // namespace

TEST(ModBoot, TheGuestSeesTheModsRamWordAndDiscSector) {
    vxtest::RuntimeInstall app(VX_CD_PROBE, vxtest::fixture("cd_pvd_bios.rom"));
    const fs::path work = app.new_work_dir();
    vxtest::write_text(work / "game.toml", kGameToml);
    for (const char* f : kDiscFiles) fs::copy_file(vxtest::disc_fixture(f), work / f);

    const std::vector<uint8_t> bin = vxtest::read_file(vxtest::disc_fixture("vxtest.bin"));
    const size_t at = kPvdLba * 2352 + 24 + kProbed;
    const std::vector<uint8_t> stock(bin.begin() + long(at), bin.begin() + long(at + 16));
    const fs::path mods = app.root() / "mods";
    vxtest::install_manifest(
        mods.string(), "probe", "1.0.0",
        vxtest::manifest_identity(5, "probe") + "[[target]]\ngame_id = \"SLUS-00000\"\n" +
            "[[patch]]\ntarget = \"main_exe\"\naddress = 0x80180000\nexpected = \"00000000\"\nreplace = \"efbeadde\"\n" +
            "[[patch]]\ntarget = \"disc_user\"\noffset = " + std::to_string(kPvdLba * 2048 + kProbed) +
            "\nexpected = \"" + hex({stock.begin(), stock.begin() + 4}) + "\"\nreplace = \"4d4f4421\"\n");

    struct Case {
        bool enabled;
        std::string word, sector;  // what the guest read
    } cases[] = {
        {false, "00000000", hex(stock)},
        {true, "DEADBEEF", "4d4f4421" + hex({stock.begin() + 4, stock.end()})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enabled ? "with the mod" : "without");
        vxtest::write_text(mods / "state.toml", std::string("format_version = 2\n\n[[package]]\nid = \"probe\"\n") +
                                                    "enabled = " + (c.enabled ? "true" : "false") + "\n");
        const vxtest::ProcessRun r = app.run({"--headless"}, work);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> mailbox = [&] {
            std::vector<std::string> words;
            std::string rest = line_starting(r.out, "probe: mailbox ");
            for (size_t i = 0; i + 8 <= rest.size(); i += 9) words.push_back(rest.substr(i, 8));
            return words;
        }();
        ASSERT_EQ(mailbox.size(), 11u) << r.out;
        EXPECT_EQ(mailbox[0], "0000D0E5") << "the program finished";
        EXPECT_EQ(mailbox[2 + 3], "00000001") << "\"CD001\" at the start of the sector";
        EXPECT_EQ(mailbox[2 + 8], c.word);
        EXPECT_EQ(line_starting(r.out, "probe: sector+0x28 "), c.sector);

        // The plan is named by the fingerprint this process computes for the same mods and disc.
        std::string error;
        ASSERT_TRUE(VantrelixV4::mod_runtime_initialize(mods, "SLUS-00000", 0x80010000u, {}, &error)) << error;
        ASSERT_TRUE(VantrelixV4::mod_runtime_commit(work / "vxtest.cue", &error)) << error;
        const std::string applied = "vantrelix: applied mod plan " + VantrelixV4::mod_runtime_fingerprint();
        const std::vector<std::string> out = vxtest::lines(r.out);
        EXPECT_EQ(std::find(out.begin(), out.end(), applied) != out.end(), c.enabled) << r.out;
        // At start-up the plan is told, or why nothing applies.
        const std::string told =
            c.enabled ? "vantrelix: mod plan " + VantrelixV4::mod_runtime_fingerprint() +
                            ": probe 1.0.0; 1 RAM write, 1 disc patch, 0 overlays, no plugins"
                      : "vantrelix: no mod applies: probe: version 1.0.0 is not switched on (enabled = true under its "
                        "[[package]])";
        EXPECT_NE(std::find(out.begin(), out.end(), told), out.end()) << r.out;
        EXPECT_EQ(r.err, "vantrelix: main() entered\n");
    }
}
