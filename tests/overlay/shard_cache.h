// An overlay cache in a scratch folder for the loader's tests: the tag directories laid out as the
// loader reads them, the built test shards copied in, the loader started over it and reset after.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/psx_tables.h"
#include "overlay/overlay_loader.h"
#include "test_util.h"

namespace vxtest {

// The built test shards (tests/fixtures/overlay).
namespace shard {
constexpr const char* GOOD = "00100000_00000001";           // sum and add, pair id, hosted provenance
constexpr const char* WRONG = "00100000_00000002";          // add returns one too many
constexpr const char* ABI20 = "00100000_00000003";          // overlay_abi answers 20
constexpr const char* NO_ABI = "00100000_00000004";         // no overlay_abi export
constexpr const char* PAIR_MISMATCH = "00100000_00000005";  // overlay_pair_id differs from the manifest
constexpr const char* MISSING_EXPORT = "00100000_00000006"; // manifest names sum, no func_80100000
constexpr const char* SELFMOD = "00100000_00000007";        // rewrites its own code
}  // namespace shard

inline std::string shard_fixture(const std::string& stem, const char* ext) {
    return fixture("overlay/" + stem + ext);
}

// The switches the loader reads at start-up, cleared so that a test sets only its own.
inline void clear_overlay_switches() {
    for (const char* v : {"PSX_OVERLAY_NATIVE_OFF", "PSX_OVERLAY_IRQ_SUPPRESS", "PSX_OVERLAY_IRQ_RATELIMIT",
                          "PSX_OVERLAY_IRQ_BUDGET", "PSX_OVERLAY_IRQ_NO_CDROM", "PSX_OVERLAY_IRQ_DEFER_CDROM",
                          "PSX_OVERLAY_IRQ_POST_PUMP", "PSX_OVERLAY_DIFF", "PSX_OVERLAY_DIFF_ADDR", "PSX_NATIVE_BLOCK",
                          "PSX_OVERLAY_CACHE_INVENTORY", "VX_SHARD_CTOR_MARK"})
        unsetenv(v);
    setenv("PSX_OVERLAY_IMAGE_WARM", "0", 1);
}

struct ShardCache {
    ScratchDir scratch;
    std::string root = scratch.path() + "/cache";
    std::string game = "VXTEST";
    uint32_t config_hash = 0x00C0FFEEu;

    ShardCache() { clear_overlay_switches(); }
    ~ShardCache() { overlay_loader_reset(); }

    std::string tag() const {
        char t[64];
        std::snprintf(t, sizeof t, "cg10_%08x_gc%08x_f0", k_psx_codegen_hash, config_hash);
        return t;
    }
    std::string arch_dir(const std::string& backend = "gcc") const {
        return root + "/" + game + "/" + backend + "/linux-x64";
    }
    std::string tag_dir(const std::string& backend = "gcc") const { return arch_dir(backend) + "/" + tag(); }

    // Creates a folder and its missing parents inside the scratch folder, writable by the owner
    // alone whatever the umask (the loader refuses folders others may write to).
    void make_dirs(const std::string& d) const {
        std::filesystem::create_directories(d);
        for (std::filesystem::path p = d; p.string().size() > scratch.path().size(); p = p.parent_path())
            std::filesystem::permissions(p, std::filesystem::perms(0755));
    }

    // Copies a built shard (and, unless told otherwise, its manifest) into a tag directory, under
    // its own stem or `as`. Returns the shard's path in the cache.
    std::string add(const std::string& stem, const std::string& as = "", bool with_manifest = true,
                    const std::string& dir = "") {
        const std::string d = dir.empty() ? tag_dir() : dir;
        make_dirs(d);
        const std::string name = as.empty() ? stem : as;
        const auto opt = std::filesystem::copy_options::overwrite_existing;
        std::filesystem::copy_file(shard_fixture(stem, ".dll"), d + "/" + name + ".dll", opt);
        if (with_manifest) std::filesystem::copy_file(shard_fixture(stem, ".ranges"), d + "/" + name + ".ranges", opt);
        return d + "/" + name + ".dll";
    }

    void start() { overlay_loader_init(root.c_str(), game.c_str(), config_hash); }
};

}  // namespace vxtest
