// A BIOS profile: the TOML description of one BIOS image for code generation (where the image
// lies, how it loads, where the generator's seeds and output go, and the BIOS's dispatch vectors,
// aliases, copy regions, install slots and runtime entry points). The runtime boots from the game
// configuration and never reads one; the loader keeps the profile's rules in one place for every
// tool that does. This header does not pull in the TOML library.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace VantrelixV4 {

// [[recompiler.bios_vectors]]: a dispatch vector indexing a table copied from ROM.
struct BiosVector {
    uint32_t ram_addr = 0;
    int32_t index_reg = 0;
    uint32_t table_rom_addr = 0;
    int32_t table_count = 0;
    uint32_t table_ram_addr = 0;  // 0 when not given
};

// [[recompiler.bios_aliases]]
struct BiosAlias {
    uint32_t ram_addr = 0;
    uint32_t target_key = 0;
};

// [[recompiler.address_model.copy]]: ROM code that runs from a RAM copy.
struct AddressCopy {
    std::string name;
    uint32_t rom_lo = 0;
    uint32_t rom_hi = 0;
    uint32_t ram_lo = 0;
    uint32_t runtime_base = 0;
    bool dispatch_ram = false;  // dispatch_key "ram" (true) or "rom" (false)
    bool kernel_bless = false;
};

struct BiosConfig {
    std::filesystem::path config_path;   // absolute
    std::filesystem::path project_root;  // find_project_root(config_path)
    std::string name;
    std::string id;
    std::filesystem::path rom;  // absolute; a dump of the same model found beside it when missing
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;  // load_address when not given
    uint32_t text_size = 0;
    std::string image_sha256;
    bool redistributable = false;
    std::filesystem::path seeds;    // absolute
    std::filesystem::path out_dir;  // absolute; "generated" under the project root by default
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVector> bios_vectors;  // every list in file order
    std::vector<BiosAlias> bios_aliases;
    std::vector<AddressCopy> address_copies;
    std::vector<uint32_t> install_slots;
    uint32_t shell_entry_phys = 0;   // non-zero enables the boot skip
    uint32_t deliver_event_ret = 0;  // non-zero enables the kernel-call HLE tier
};

// Reads and validates a BIOS profile. Throws, returning nothing partial: std::runtime_error with
// a message naming the profile's absolute path (missing file, syntax error, a [runtime] table,
// missing blocks or fields, a bad dispatch_key or normalize_mask), parse_hex's error naming the
// field, or the TOML library's error for a missing required key or a wrong type.
BiosConfig load_bios_config(const std::filesystem::path& path);

}  // namespace VantrelixV4
