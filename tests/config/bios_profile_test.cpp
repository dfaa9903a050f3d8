/*
 * Checks how load_bios_config turns a BIOS profile in TOML into a BiosConfig, or refuses it. Each
 * test writes profile text into its own temporary project, loads it and compares the resulting
 * fields or the error text. Two shared text fragments supply the smallest profile that loads; the
 * default and refusal tests build on them, and the image test reuses the recompiler part. Expected
 * paths are built from the temporary project's root, so the results do not depend on where that
 * directory lies.
 */
#include <gtest/gtest.h>

#include "config/bios_profile.h"
#include "config_test_util.h"

using namespace VantrelixV4;
namespace fs = std::filesystem;

namespace {

// Ends with a newline so that another TOML block can be appended directly. It leaves out entry_pc
// and id, which lets the defaults test see what the loader fills in.
constexpr const char* kProgram =
    "[program]\nname = \"OpenBIOS\"\nrom = \"bios/openbios.bin\"\nload_address = \"0xBFC00000\"\n"
    "text_size = \"0x80000\"\n";
// Holds seeds alone, the one key whose absence from this block the refusal cases expect to be an
// error.
constexpr const char* kRecompiler = "[recompiler]\nseeds = \"bios/seeds.toml\"\n";

// Returns text that can be compared directly: the loader's own message for its refusals, or a
// fixed word such as "toml-missing-key" for errors of the TOML access itself.
std::string load_error(const fs::path& p) {
    return vxtest::load_error_kind([&] { load_bios_config(p); });
}

}  // namespace

TEST(BiosProfile, MinimalProfileDefaults) {
    vxtest::TempProject tp;
    // The profile lies one folder below the root, so the expectations show that rom, seeds and
    // out_dir resolve against the project root and not against the profile's own folder.
    const fs::path p = tp.write("profiles/openbios.toml", std::string(kProgram) + kRecompiler);
    const BiosConfig bc = load_bios_config(p);
    EXPECT_EQ(bc.config_path, p);
    EXPECT_EQ(bc.project_root, tp.root());
    EXPECT_EQ(bc.name, "OpenBIOS");
    EXPECT_EQ(bc.id, "");
    EXPECT_EQ(bc.rom, tp.root() / "bios/openbios.bin");  // missing, and nothing of its model beside it
    EXPECT_EQ(bc.load_address, 0xBFC00000u);
    // With no entry_pc in the profile, execution starts at the load address.
    EXPECT_EQ(bc.entry_pc, 0xBFC00000u);
    EXPECT_EQ(bc.text_size, 0x80000u);
    EXPECT_EQ(bc.image_sha256, "");
    EXPECT_FALSE(bc.redistributable);
    EXPECT_EQ(bc.seeds, tp.root() / "bios/seeds.toml");
    EXPECT_EQ(bc.out_dir, tp.root() / "generated");
    EXPECT_TRUE(bc.strict);
    // Derived from the file name openbios.bin without its extension; the lower case tells it apart
    // from the profile's name, "OpenBIOS".
    EXPECT_EQ(bc.out_stem, "openbios");
    EXPECT_TRUE(bc.bios_vectors.empty());
    EXPECT_TRUE(bc.bios_aliases.empty());
    EXPECT_TRUE(bc.address_copies.empty());
    EXPECT_TRUE(bc.install_slots.empty());
    EXPECT_EQ(bc.shell_entry_phys, 0u);
    EXPECT_EQ(bc.deliver_event_ret, 0u);
}

// Gives the optional keys values that differ from their defaults, so a key that is not read shows
// up as a failure. Addresses are hex strings with or without 0x, while counts and register indexes
// are plain TOML integers.
TEST(BiosProfile, FullProfile) {
    vxtest::TempProject tp;
    // The image must exist under exactly this name, or the loader would go looking for another
    // dump of the same model.
    tp.write("roms/SCPH1001.BIN", "x");
    const BiosConfig bc = load_bios_config(tp.write("bios.toml",
        "[game]\nname = \"ignored\"\n"  // [program] wins over [game]
        "[program]\nname = \"Console BIOS\"\nid = \"scph1001\"\nrom = \"roms/SCPH1001.BIN\"\nexe = \"other.exe\"\n"
        "load_address = \"BFC00000\"\nentry_pc = \"0xBFC00100\"\ntext_size = \"0x80000\"\n"
        "[program.image]\nsha256 = \"ab12\"\nredistributable = true\n"
        "[recompiler]\nseeds = \"s.toml\"\nout_dir = \"out\"\nstrict = false\nout_stem = \"bios_gen\"\n"
        "[[recompiler.bios_vectors]]\nram_addr = \"0xA0\"\nindex_reg = 9\ntable_rom_addr = \"0xBFC10000\"\n"
        "table_count = 192\ntable_ram_addr = \"0x200\"\n"
        "[[recompiler.bios_vectors]]\nram_addr = \"0xB0\"\nindex_reg = 9\ntable_rom_addr = \"0xBFC10300\"\n"
        "table_count = 96\n"
        "[[recompiler.bios_aliases]]\nram_addr = \"0x1000\"\ntarget_key = \"0xBFC01000\"\n"
        "[recompiler.address_model]\nnormalize_mask = \"0x1fffffff\"\n"
        "[[recompiler.address_model.copy]]\nname = \"kernel\"\nrom_lo = \"0xBFC10000\"\nrom_hi = \"0xBFC20000\"\n"
        "ram_lo = \"0x500\"\nruntime_base = \"0x80000500\"\ndispatch_key = \"ram\"\nkernel_bless = true\n"
        "[[recompiler.address_model.copy]]\nname = \"shell\"\nrom_lo = \"1\"\nrom_hi = \"2\"\nram_lo = \"3\"\n"
        "runtime_base = \"4\"\ndispatch_key = \"rom\"\n"
        "[[recompiler.install_slots]]\nram_addr = \"0x8000\"\n"
        "[[recompiler.install_slots]]\nram_addr = \"0x4000\"\n"
        "[recompiler.runtime_exports]\nshell_entry_phys = \"0x30000\"\ndeliver_event_ret = \"0xBFC0D000\"\n"));
    EXPECT_EQ(bc.name, "Console BIOS");
    EXPECT_EQ(bc.id, "scph1001");
    EXPECT_EQ(bc.rom, tp.root() / "roms/SCPH1001.BIN");  // rom wins over exe
    EXPECT_EQ(bc.entry_pc, 0xBFC00100u);
    EXPECT_EQ(bc.image_sha256, "ab12");
    EXPECT_TRUE(bc.redistributable);
    EXPECT_EQ(bc.out_dir, tp.root() / "out");
    EXPECT_FALSE(bc.strict);
    EXPECT_EQ(bc.out_stem, "bios_gen");
    ASSERT_EQ(bc.bios_vectors.size(), 2u);
    EXPECT_EQ(bc.bios_vectors[0].ram_addr, 0xA0u);
    EXPECT_EQ(bc.bios_vectors[0].index_reg, 9);
    EXPECT_EQ(bc.bios_vectors[0].table_rom_addr, 0xBFC10000u);
    EXPECT_EQ(bc.bios_vectors[0].table_count, 192);
    EXPECT_EQ(bc.bios_vectors[0].table_ram_addr, 0x200u);
    // The second vector table leaves out table_ram_addr, which then reads as 0.
    EXPECT_EQ(bc.bios_vectors[1].table_ram_addr, 0u);
    ASSERT_EQ(bc.bios_aliases.size(), 1u);
    EXPECT_EQ(bc.bios_aliases[0].target_key, 0xBFC01000u);
    ASSERT_EQ(bc.address_copies.size(), 2u);
    EXPECT_EQ(bc.address_copies[0].name, "kernel");
    EXPECT_EQ(bc.address_copies[0].rom_hi, 0xBFC20000u);
    EXPECT_EQ(bc.address_copies[0].runtime_base, 0x80000500u);
    EXPECT_TRUE(bc.address_copies[0].dispatch_ram);
    EXPECT_TRUE(bc.address_copies[0].kernel_bless);
    // The second copy has dispatch_key "rom", which clears the flag, and no kernel_bless, which
    // defaults to false.
    EXPECT_FALSE(bc.address_copies[1].dispatch_ram);
    EXPECT_FALSE(bc.address_copies[1].kernel_bless);
    // The slots keep the order of the file, 0x8000 before 0x4000; they are not sorted.
    EXPECT_EQ(bc.install_slots, (std::vector<uint32_t>{0x8000, 0x4000}));
    EXPECT_EQ(bc.shell_entry_phys, 0x30000u);
    EXPECT_EQ(bc.deliver_event_ret, 0xBFC0D000u);
}

TEST(BiosProfile, ImageFoundByModelAndStemDerived) {
    vxtest::TempProject tp;
    // Each call overwrites the same bios.toml, but dump files written between calls stay, so the
    // order of the steps below matters.
    auto load = [&](const std::string& image) {
        return load_bios_config(tp.write("bios.toml", "[program]\nname = \"B\"\nexe = \"" + image +
                                                          "\"\nload_address = \"0\"\ntext_size = \"0\"\n" + kRecompiler));
    };
    // A missing image resolves to a dump of the same model beside it, then in its bios folder.
    tp.write("dumps/bios/scph1001.rom", "x");
    // SCPH1001.BIN does not exist, and the only candidate differs in case and extension, so the
    // match rests on the model inside the name.
    EXPECT_EQ(load("dumps/SCPH1001.BIN").rom, tp.root() / "dumps/bios/scph1001.rom");
    tp.write("dumps/dump-SCPH1001.bin", "x");
    // Both candidates exist now, and the one beside the missing image wins over the one in the
    // bios folder.
    EXPECT_EQ(load("dumps/SCPH1001.BIN").rom, tp.root() / "dumps/dump-SCPH1001.bin");
    // The stem comes from the name as written, whatever was found.
    EXPECT_EQ(load("dumps/SCPH1001.BIN").out_stem, "SCPH1001");
    // The .Exe extension is dropped whatever its case, whereas .img below stays part of the stem.
    EXPECT_EQ(load("x/kernel.Exe").out_stem, "kernel");
    EXPECT_EQ(load("x/kernel.img").out_stem, "kernel.img");
    // With no matching dump to fall back on, the path is kept as written although the file is
    // missing.
    EXPECT_EQ(load("x/kernel.img").rom, tp.root() / "x/kernel.img");
}

// Messages are compared byte for byte; {path} stands for the profile's absolute path.
TEST(BiosProfile, RefusalsWithTheirMessages) {
    // Copies as std::string, because two string literals or char pointers cannot be joined with +.
    const std::string program(kProgram), recompiler(kRecompiler);
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {program + recompiler + "[runtime]\nfast_boot = true\n",
         "{path}: a BIOS profile has no [runtime] block \xE2\x80\x94 it describes an image, not a preference. "
         "Runtime options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
         "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
         "kernel-call HLE tier.)"},
        {recompiler, "{path}: missing [program] (or [game]) block"},
        {"[program]\nname = \"B\"\nload_address = \"0\"\ntext_size = \"0\"\n" + recompiler,
         "{path}: [program] missing 'rom' or 'exe' field"},
        {program, "{path}: missing [recompiler] block"},
        {program + "[recompiler]\nout_dir = \"x\"\n", "{path}: [recompiler] missing 'seeds' field"},
        {program + recompiler + "[[recompiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"1\"\nrom_hi = \"2\"\n"
                                "ram_lo = \"3\"\nruntime_base = \"4\"\ndispatch_key = \"RAM\"\n",
         "{path}: address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
        {program + recompiler + "[recompiler.address_model]\nnormalize_mask = \"0x0FFFFFFF\"\n",
         "{path}: address_model.normalize_mask must be 0x1FFFFFFF"},
        {program + recompiler + "[[recompiler.install_slots]]\nram_addr = \"q\"\n",
         "config field 'install_slots.ram_addr': expected hex string, got 'q' (stoul)"},
        {"[program]\nname = \"B\"\nrom = \"b.bin\"\nload_address = \"0\"\ntext_size = \"0\"\nentry_pc = \"-\"\n" +
             recompiler,
         "config field 'program.entry_pc': expected hex string, got '-' (stoul)"},
        {program + recompiler + "[recompiler.runtime_exports]\ndeliver_event_ret = \"0x1FFFFFFFF\"\n",
         "config field 'runtime_exports.deliver_event_ret': expected hex string, got '0x1FFFFFFFF' (stoul)"},
        {"[program]\nname = \"B\"\nrom = \"b.bin\"\ntext_size = \"0\"\n" + recompiler, "toml-missing-key"},
        {"[program]\nname = \"B\"\nrom = \"b.bin\"\nload_address = \"0\"\n" + recompiler, "toml-missing-key"},
        {"[program]\nrom = \"b.bin\"\nload_address = \"0\"\ntext_size = \"0\"\n" + recompiler, "toml-missing-key"},
        {program + recompiler + "[[recompiler.bios_vectors]]\nram_addr = \"0\"\nindex_reg = \"9\"\n"
                                "table_rom_addr = \"0\"\ntable_count = 1\n",
         "toml-type-error"},
        {program + "[recompiler]\nseeds = \"s\"\nstrict = 1\n", "toml-type-error"},
        {"program = 5\n" + recompiler, "toml-type-error"},
    };
    vxtest::TempProject tp;
    // One path serves all cases; each iteration overwrites the file, so the path put into the
    // expected messages stays valid throughout.
    const fs::path p = tp.root() / "profile.toml";
    for (Case& c : cases) {
        // Adds the profile text to a failure's output, since the assertion line is the same for
        // every case.
        SCOPED_TRACE(c.text);
        tp.write("profile.toml", c.text);
        // The placeholder is six characters long and occurs at most once per message. Entries
        // without it, such as "toml-type-error", are compared unchanged, and the loop variable is
        // a non-const reference because the text is edited in place.
        if (const size_t at = c.error.find("{path}"); at != std::string::npos) c.error.replace(at, 6, p.string());
        EXPECT_EQ(load_error(p), c.error);
    }

    // The table header is never closed. Only the start of the message is compared, since what
    // follows is the parser's own description; rfind with position 0 matches nowhere but at the
    // beginning.
    const std::string syntax = load_error(tp.write("profile.toml", program + "[recompiler\n"));
    EXPECT_EQ(syntax.rfind("TOML syntax error in " + p.string() + ": ", 0), 0u) << syntax;
    // Nothing writes none.toml, so this reaches the refusal for a file that does not exist, which
    // comes before any parsing.
    EXPECT_EQ(load_error(tp.root() / "none.toml"), "config file not found: " + (tp.root() / "none.toml").string());
}
