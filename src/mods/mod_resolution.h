// The resolved mod plan: what ModPackageManager::resolve makes of the installed packages and the
// user's selections for one game, executable image and disc, and what the mod runtime applies.
//
// A plan is a value: every byte, hash, owner text and overlay payload is copied into it, except
// `packages`, which points into the package store that produced it (valid while that store is
// neither rescanned nor changed). A failed plan keeps only its `errors` and `diagnostics`.
//
// Besides the records this header gives the plan's consumers the helpers that read a write the
// way the resolver does (its owned spans, the target's name) and the two late stages of
// resolution, exposed so that plans made by hand (tests, built-in resolvers) are checked and
// fingerprinted exactly as resolved ones.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_package.h"

namespace VantrelixV4 {

struct ModResolution {
    // A guarded write. A whole write owns its guard's range and has `replace`; a sparse write
    // owns only its fields' spans and has an empty `replace`.
    struct Write {
        struct Field {
            uint64_t offset = 0;  // relative to the write's offset
            ModBytes bytes;       // written there; never empty
        };
        ModPatchTarget target = ModPatchTarget::main_exe;
        uint64_t offset = 0;        // first byte of the guarded range
        ModBytes expected;          // the guard; never empty in a plan
        ModBytes replace;           // whole write: as long as `expected`; sparse write: empty
        std::vector<Field> fields;  // sparse write: by offset, disjoint, inside the guard
        std::string package;        // owner
        std::string feature;
    };

    // A package file served in place of the disc bytes [offset, offset + payload length).
    struct Overlay {
        ModPatchTarget target = ModPatchTarget::disc_raw;  // disc_raw or disc_user
        uint64_t offset = 0;
        ModBytes payload;             // read and checked at resolution
        std::string sha256;           // the manifest's hash of the payload
        std::string expected_sha256;  // empty, or the hash the stock bytes must have
        std::string package;
        std::string feature;
    };

    // A recipe for a patched disc image; owned by a package, not a feature.
    struct DerivedDisc {
        std::string kind;             // "vcdiff"
        std::filesystem::path patch;  // the patch file inside the package's folder
        std::string patch_sha256;
        uint64_t output_size = 0;
        std::string output_sha256;
        std::string package;
    };

    struct Plugin {
        std::string id;  // the registered plugin id the runtime invokes
        std::string package;
        std::string feature;
    };

    struct Resource {
        std::string package;
        std::string feature;
        std::string resource;        // resource id
        std::filesystem::path path;  // as stored in the selection
    };

    // One collision: the item of package/feature was dropped because the earlier item of
    // other_package/other_feature disagrees with it at `resource`.
    struct Diagnostic {
        std::string message;   // also in `errors`
        std::string resource;  // "plugin:<id>" or a byte range such as "main_exe:0x80-0x81"
        std::string package;
        std::string feature;
        std::string other_package;
        std::string other_feature;
    };

    bool ok = false;
    std::string fingerprint;                  // 64 lowercase hex digits; empty unless ok
    std::vector<const ModPackage*> packages;  // dependency order; into the store
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;  // at most one when ok
    std::vector<Plugin> plugins;             // ids unique
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<std::string> errors;  // in the order met; empty when ok
};

// What a built-in resolver sees of the whole plan besides its own package.
struct ModBuiltinResolverContext {
    std::map<std::string, const ModPackage*> packages;  // the plan's packages by id
    std::map<std::string, ModSelection> selections;     // the package manager's selections
};

// A resolver linked into the program: appends the package's writes and any error texts; false
// on failure.
using ModBuiltinResolver = std::function<bool(
    const ModPackage& package, const ModSelection& selection, const ModBuiltinResolverContext& context,
    std::vector<ModResolution::Write>& writes, std::vector<std::string>& errors)>;

// "main_exe", "disc_raw" or "disc_user" (any value other than 0 and 1 reads as disc_user).
const char* mod_target_name(ModPatchTarget target);

// Calls `visit(start, length, bytes)` for each byte span a write owns, in order: a whole write's
// replacement at its offset, or each field at the write's offset plus the field's. Absolute
// addresses in the write's target.
void for_each_owned_span(const ModResolution::Write& write,
                         const std::function<void(uint64_t start, uint64_t length, const uint8_t* bytes)>& visit);

// The text naming one contested byte: the target's name, ":0x", the address and "-0x", the
// address + 1, in lowercase hex; e.g. "main_exe:0x80-0x81".
std::string overlap_resource(ModPatchTarget target, uint64_t address);

// Checks a collected plan in place: plugins, then writes, then overlays. Items that repeat an
// earlier one exactly are merged into it; an item that disagrees with an earlier one, and a
// malformed write, are dropped with a message in `errors` (collisions also in `diagnostics`).
void check_plan_collisions(ModResolution& plan);

// The plan's canonical text: the disc line, each package with its feature states and option
// values under the given selections, then every write, overlay, derived disc, plugin and
// resource. The fingerprint is fingerprint_text of it.
std::string canonical_resolution(const ModResolution& plan, const std::map<std::string, ModSelection>& selections,
                                 const std::string& disc_sha256);
// The plan's fingerprint: fingerprint_text of its canonical text.
std::string plan_fingerprint(const ModResolution& plan, const std::map<std::string, ModSelection>& selections,
                             const std::string& disc_sha256);

}  // namespace VantrelixV4
