// BIOS profile loader. A profile describes an image, never a preference: options that belong to
// a run are refused with a pointer to where they do belong, so that the two kinds of file cannot
// be mixed up. Strict throughout, like game.toml.
#include "config/bios_profile.h"

#include "config/bios_search.h"
#include "config/toml_config.h"

namespace VantrelixV4 {

namespace {

using cfg::fail;
using cfg::hex;
using cfg::read_if;
using cfg::str;

constexpr uint32_t kNormalizeMask = 0x1FFFFFFFu;  // the one address model: KUSEG/KSEG0/KSEG1 fold

// The entries of an optional array of tables, in file order.
template <class F>
void each_entry(const toml::value& t, const char* key, F&& read) {
    if (!t.contains(key)) return;
    for (const toml::value& e : t.at(key).as_array()) read(e);
}

// Optional address: 0 stands for absent, so a written 0 and a missing key look the same to the
// callers.
uint32_t hex_or_zero(const toml::value& t, const char* key, const char* label) {
    return t.contains(key) ? hex(t, key, label) : 0;
}

// Appends the [recompiler] lists to `bc` in file order. Keys read with hex or str are required
// once their entry exists, and an exception halfway leaves `bc` half filled, which the caller
// discards by unwinding.
void read_lists(const toml::value& rec, const std::string& path, BiosConfig& bc) {
    each_entry(rec, "bios_vectors", [&](const toml::value& e) {
        BiosVector v;
        v.ram_addr = hex(e, "ram_addr", "bios_vectors.ram_addr");
        v.index_reg = cfg::low32(e, "index_reg");
        v.table_rom_addr = hex(e, "table_rom_addr", "bios_vectors.table_rom_addr");
        v.table_count = cfg::low32(e, "table_count");
        v.table_ram_addr = hex_or_zero(e, "table_ram_addr", "bios_vectors.table_ram_addr");
        bc.bios_vectors.push_back(v);
    });
    each_entry(rec, "bios_aliases", [&](const toml::value& e) {
        bc.bios_aliases.push_back({hex(e, "ram_addr", "bios_aliases.ram_addr"),
                                   hex(e, "target_key", "bios_aliases.target_key")});
    });
    if (rec.contains("address_model")) {
        const toml::value& am = rec.at("address_model");
        // The mask is checked but not stored: BiosConfig has no field for it, so a profile asking
        // for another value must fail here rather than be silently ignored.
        if (am.contains("normalize_mask") &&
            hex(am, "normalize_mask", "address_model.normalize_mask") != kNormalizeMask)
            fail("{}: address_model.normalize_mask must be 0x1FFFFFFF", path);
        each_entry(am, "copy", [&](const toml::value& e) {
            AddressCopy c;
            c.name = str(e, "name");
            c.rom_lo = hex(e, "rom_lo", "address_model.copy.rom_lo");
            c.rom_hi = hex(e, "rom_hi", "address_model.copy.rom_hi");
            c.ram_lo = hex(e, "ram_lo", "address_model.copy.ram_lo");
            c.runtime_base = hex(e, "runtime_base", "address_model.copy.runtime_base");
            // Compared exactly before it shrinks to a bool; without the test a misspelt "RAM"
            // would quietly become "rom".
            const std::string key = str(e, "dispatch_key");
            if (key != "ram" && key != "rom")
                fail("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'", path, c.name, key);
            c.dispatch_ram = key == "ram";
            read_if(e, "kernel_bless", c.kernel_bless);
            bc.address_copies.push_back(std::move(c));
        });
    }
    each_entry(rec, "install_slots", [&](const toml::value& e) {
        bc.install_slots.push_back(hex(e, "ram_addr", "install_slots.ram_addr"));
    });
    if (rec.contains("runtime_exports")) {
        const toml::value& rx = rec.at("runtime_exports");
        bc.shell_entry_phys = hex_or_zero(rx, "shell_entry_phys", "runtime_exports.shell_entry_phys");
        bc.deliver_event_ret = hex_or_zero(rx, "deliver_event_ret", "runtime_exports.deliver_event_ret");
    }
}

}  // namespace

// Fills a local record from top to bottom. The order matters: config_path feeds the root search,
// project_root feeds the paths below, and load_address must be known before entry_pc can default
// to it.
BiosConfig load_bios_config(const std::filesystem::path& path) {
    BiosConfig bc;
    bc.config_path = std::filesystem::absolute(path);
    const std::string path_text = bc.config_path.string();
    // Tested before parsing, so that a missing file is reported as missing and not as a syntax
    // error.
    if (!std::filesystem::exists(bc.config_path)) fail("config file not found: {}", path_text);
    bc.project_root = find_project_root(bc.config_path);

    const toml::value root = cfg::parse_strict(bc.config_path, path_text);
    if (root.contains("runtime"))
        fail("{}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. Runtime "
             "options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is expressed by "
             "[recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, deliver_event_ret enables the "
             "kernel-call HLE tier.)",
             path_text);

    // [program] wins when both blocks exist, the reverse of load_game_config, which prefers
    // [game].
    const char* block = root.contains("program") ? "program" : root.contains("game") ? "game" : nullptr;
    if (!block) fail("{}: missing [program] (or [game]) block", path_text);
    const toml::value& p = root.at(block);
    bc.name = str(p, "name");
    read_if(p, "id", bc.id);
    std::string image;
    // 'rom' is tried first; the short-circuit leaves 'exe' unread when it is present. `image`
    // keeps the text as written for out_stem below.
    if (!read_if(p, "rom", image) && !read_if(p, "exe", image)) fail("{}: [program] missing 'rom' or 'exe' field", path_text);
    // A missing image is no error here: resolve_bios_rom hands back the request when no match
    // turns up, so `rom` may name a file that does not exist.
    bc.rom = resolve_bios_rom(cfg::project_path(bc.project_root, image));
    bc.load_address = hex(p, "load_address", "program.load_address");
    bc.entry_pc = p.contains("entry_pc") ? hex(p, "entry_pc", "program.entry_pc") : bc.load_address;
    bc.text_size = hex(p, "text_size", "program.text_size");
    // The digest is stored as written; the loader does not open the image to compare it.
    if (p.contains("image")) {
        const toml::value& img = p.at("image");
        read_if(img, "sha256", bc.image_sha256);
        read_if(img, "redistributable", bc.redistributable);
    }

    if (!root.contains("recompiler")) fail("{}: missing [recompiler] block", path_text);
    const toml::value& rec = root.at("recompiler");
    if (!rec.contains("seeds")) fail("{}: [recompiler] missing 'seeds' field", path_text);
    bc.seeds = cfg::project_path(bc.project_root, str(rec, "seeds"));
    bc.out_dir = cfg::project_path(bc.project_root, rec.contains("out_dir") ? str(rec, "out_dir") : "generated");
    read_if(rec, "strict", bc.strict);
    // Derived from the text in the profile and not from `rom`: when SCPH1001.BIN is served by
    // scph1001.rom, the stem must not follow the substitute's name.
    if (!read_if(rec, "out_stem", bc.out_stem))
        bc.out_stem = derive_out_stem(std::filesystem::path(image).filename().string());  // the name as written
    read_lists(rec, path_text, bc);
    return bc;
}

}  // namespace VantrelixV4
