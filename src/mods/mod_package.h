// One installed version of a mod package, as its manifest.toml describes it, and the user's
// choices for it. The records are plain values: each owns its texts and lists and none points
// into another, so the store can copy them freely and a plan can outlive a rescan.
//
// Besides the records this header holds the value rules every part of the mod system applies to
// the texts it meets: the id rule, option values and their canonical integers, ordered_integer
// constraints, the hex text of patch guards, value encodings and the lowercase SHA-256 texts.
// They take no package-manager state, so the manifest reader, the store, the editors and the
// resolver call the same functions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace VantrelixV4 {

// ---- Enumerations (held in 32 bits) ---------------------------------------------------------

// Where a patch's bytes go; the offset's meaning follows the target.
enum class ModPatchTarget : int32_t {
    main_exe = 0,   // guest address in the running game's address space
    disc_raw = 1,   // byte offset into the disc as consecutive 2,352-byte raw sectors
    disc_user = 2,  // byte offset into the disc as consecutive 2,048-byte user-data sectors
};

// How an integer option's value is stored inside a guard.
enum class ModValueEncoding : int32_t {
    u8 = 0,                // 1 byte
    u16le = 1,             // 2 bytes, little-endian
    u32le = 2,             // 4 bytes, little-endian
    mips_lui_ori_u32 = 3,  // the immediates of a linked LUI/ORI pair (8 bytes)
};

enum class ModIntegerPredicateOp : int32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };
enum class ModOptionType : int32_t { boolean = 0, choice = 1, integer = 2 };
enum class ModConstraintKind : int32_t { ordered_integer = 0, requires_feature = 1 };
enum class ModConstraintDirection : int32_t { nondecreasing = 0, nonincreasing = 1 };

// Option id -> the value text that option must hold; ordered by key.
using ModConditions = std::map<std::string, std::string>;
using ModBytes = std::vector<uint8_t>;

// ---- Package records --------------------------------------------------------------------------

struct ModAuthorLink {
    std::string name;  // non-empty, unique within the package
    std::string url;   // begins "https://" or "http://"
};

struct ModTarget {
    std::string game_id;      // non-empty; "*" matches any game
    std::string exe_sha256;   // empty, or the executable image's SHA-256
    std::string disc_sha256;  // empty, or the disc's SHA-256
};

struct ModRequirement {
    std::string id;             // a valid id
    std::string version = "*";  // a version requirement (see mod_semver.h)
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group = "General";
    bool default_enabled = false;  // on while the user has not decided
    bool hidden = false;           // presentation only
    bool legacy = false;           // the implicit feature of a package without [[feature]] tables
};

struct ModChoice {
    std::string value;
    std::string label;
};

struct ModOption {
    std::string feature;      // owning feature id ("legacy" in a legacy package)
    std::string id;           // unique among the options of the feature
    std::string label;
    std::string description;
    std::string group = "General";
    ModOptionType type = ModOptionType::boolean;
    std::string default_value;  // "true"/"false", a choice value, or a canonical decimal integer
    int64_t min = 0;            // integer options only
    int64_t max = 0;
    int64_t step = 1;                // value grid from min, at least 1
    std::vector<ModChoice> choices;  // choice options only, manifest order
    std::string disabled_by;         // empty, or a boolean option of the same feature
};

struct ModConstraint {
    std::string feature;  // owner
    ModConstraintKind kind = ModConstraintKind::ordered_integer;
    ModConstraintDirection direction = ModConstraintDirection::nondecreasing;  // ordered_integer
    std::vector<std::string> options;  // ordered_integer: two or more distinct integer options
    std::string requires_feature;      // requires_feature: the feature that must be on
    std::string requires_option;       // requires_feature: both empty, or an option of it ...
    std::string requires_value;        // ... and the value it must hold
};

// One owned piece of a sparse patch: literal bytes or an integer option's encoded value.
struct ModPatchField {
    int64_t offset = 0;  // position inside the guard
    ModBytes replace;    // literal field: non-empty
    std::string option;  // dynamic field: integer option of the patch's feature
    ModValueEncoding encoding = ModValueEncoding::u8;
    int64_t addend = 0;
};

// A guarded write. Exactly one mode: literal (`replace`), replace_from (`replace_from_option`)
// or sparse (`fields`).
struct ModPatch {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::main_exe;
    uint64_t offset = 0;  // guest address (main_exe) or byte offset into the disc's sector stream
    ModBytes expected;    // the guard; never empty; its length is the patch span
    ModBytes replace;     // literal mode: as long as `expected`
    std::string replace_from_option;
    ModValueEncoding encoding = ModValueEncoding::u8;
    int64_t replace_from_offset = 0;
    int64_t addend = 0;
    bool omit_when_default = false;
    std::string when_option;  // first (smallest) key of `conditions`, or empty
    std::string when_value;
    ModConditions conditions;
    bool has_when_integer = false;
    std::string when_integer_option;
    ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
    int64_t when_integer_value = 0;
    std::vector<ModPatchField> fields;  // sparse mode: manifest order, pairwise disjoint
    int64_t order = 0;                  // sort key; the patch's index unless given
};

// A package file served in place of a range of disc bytes.
struct ModOverlay {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::disc_raw;  // disc_raw or disc_user
    uint64_t offset = 0;
    std::filesystem::path file;   // inside the package directory
    std::string sha256;           // lowercase SHA-256 of the payload
    std::string expected_sha256;  // empty, or the stock bytes' lowercase SHA-256
    uint64_t size = 0;            // payload length measured when read; at least 1
    ModConditions conditions;
    bool has_when_feature = false;
    std::string when_feature_package;
    std::string when_feature_id;
    bool when_feature_enabled = true;
    int64_t order = 0;
};

struct ModPlugin {
    std::string feature;
    std::string id;  // the name a native plugin is registered under
    ModConditions conditions;
    int64_t order = 0;
};

struct ModResource {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;  // free-form file-picker pattern list, as written
    std::string file_description;
    std::string format = "file";  // "file", "directory" or "folder" (the last two are the same)
    bool required = false;
};

// A recipe for a patched disc image (legacy packages only).
struct ModDerivedDisc {
    std::string kind = "vcdiff";
    std::filesystem::path patch;  // inside the package directory; a regular file when read
    std::string patch_sha256;
    int64_t output_size = 0;
    std::string output_sha256;
    std::string when_option;
    std::string when_value;
    ModConditions conditions;  // over options of the feature "legacy"
};

struct ModPackage {
    int32_t format_version = 0;  // 1..5 after a successful read
    std::string id;
    std::string version;  // a valid semantic version, usable as one folder name
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";  // or "builtin:<id>"
    std::string save_compatibility = "shared";
    std::filesystem::path directory;  // the folder holding manifest.toml
    std::vector<ModTarget> targets;
    std::vector<ModRequirement> dependencies;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;
};

// ---- The user's choices -----------------------------------------------------------------------

// The choice for one feature of a feature-style package.
struct ModFeatureSelection {
    bool enabled = false;
    bool set_by_user = false;  // `enabled` is an explicit choice; otherwise the manifest default holds
    std::map<std::string, std::string> values;     // option id -> value text
    std::map<std::string, std::string> resources;  // resource id -> chosen path text
};

// The choice for one package; may name a package that is not installed.
struct ModSelection {
    bool enabled = false;  // the on/off switch of a legacy package
    std::string version;   // pinned version; empty means the highest installed
    std::map<std::string, std::string> values;  // option values of a legacy package
    std::map<std::string, ModFeatureSelection> features;
};

// ---- Lookups and value rules ------------------------------------------------------------------

// 1 to 96 characters of a-z, 0-9, "-", "." and "_", neither first nor last a ".".
bool valid_id(const std::string& text);

// The first feature with that id, or null.
const ModFeature* find_feature(const ModPackage& package, const std::string& feature_id);
// The first option of that feature with that id, or null.
const ModOption* find_option(const ModPackage& package, const std::string& feature_id, const std::string& option_id);
// Whether the package is legacy: its only feature is the implicit "legacy", switched through the
// selection's `enabled` and holding the selection's `values`.
inline bool is_legacy_only(const ModPackage& package) {
    return package.features.size() == 1 && package.features[0].legacy;
}

// Reads a base-10 signed 64-bit integer that is written exactly as the value prints: no "+", no
// leading zeros, no blanks, no "-0". False (out untouched) otherwise; never throws.
bool parse_canonical_int64(const std::string& text, int64_t& out);

// Whether the text is a value the option accepts: "true"/"false" for a boolean, one of the choice
// values for a choice, a canonical integer inside min..max on the step grid for an integer.
bool valid_option_value(const ModOption& option, const std::string& value);

// Maps an option id to its current value text.
using ModValueLookup = std::function<std::string(const std::string& option_id)>;

// Checks an ordered_integer constraint against the values the lookup gives; on failure sets the
// reason (when given) to a text naming the two options by label. A constraint of another kind
// gives false without a reason.
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint, const ModValueLookup& value,
                          std::string* reason);

// The hex text of guards and replacements: "_" and white space are ignored, the rest is pairs of
// hex digits. An odd digit count fails with `out` untouched; a non-hex character fails with the
// bytes before it in `out`; a text without digits succeeds with no bytes.
bool parse_hex_bytes(const std::string& text, ModBytes& out);

// Width in bytes and largest storable value of an encoding.
size_t encoding_width(ModValueEncoding encoding);
uint64_t encoding_max(ModValueEncoding encoding);

// Whether every value of the integer option, plus the addend, fits the encoding: no signed 64-bit
// overflow, nothing below 0, nothing above the encoding's largest value.
bool option_range_fits_encoding(const ModOption& option, ModValueEncoding encoding, int64_t addend);

// Whether the 8 bytes at p are a little-endian LUI into a register r other than 0 followed by an
// ORI that reads and writes r.
bool linked_lui_ori_pair(const uint8_t* p);

// Exactly 64 characters of 0-9 and a-f.
bool is_lower_sha256(const std::string& text);
// Two lowercase hex digits per byte, no separators.
std::string hex_bytes(const uint8_t* data, size_t size);
std::string hex_bytes(const ModBytes& bytes);
// The SHA-256 of the bytes as 64 lowercase hex digits.
std::string fingerprint_text(const void* data, size_t size);

}  // namespace VantrelixV4
