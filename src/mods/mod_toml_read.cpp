// The two TOML files of the mod system, read in this one unit because the TOML library is slow to
// compile: a package's manifest.toml and the store's state.toml.
//
// The manifest reader accepts a manifest whole or refuses it with its first fault. Sections are
// checked in a fixed order (identity, targets, dependencies, conflicts, features, options,
// resources, constraints, patches, overlays, plugins, derived discs) and every reference points
// backwards in that order, so each entry is complete when it is checked. A key is read in one of
// three ways:
//   required  absent or of another TOML type: the library's error
//   optional  absent: the default; another type: the library's error
//   fallback  absent or another type: the default, silently
// The reader's own refusals are thrown as Refusal and the library's errors as its exceptions;
// read_manifest turns either into "<path>: <message>".
#include <algorithm>
#include <initializer_list>
#include <set>
#include <string_view>
#include <vector>

#include "config/toml_config.h"
#include "mods/mod_files.h"
#include "mods/mod_packages.h"
#include "mods/mod_semver.h"

namespace VantrelixV4 {

namespace fs = std::filesystem;

namespace {

// Highest manifest schema the reader knows; each version admits more elements.
constexpr int64_t kMaxManifestFormat = 5;
constexpr uint64_t kGuestSpace = uint64_t(1) << 32;  // main_exe spans end at or below 2^32
// Sector sizes for the two ways a disc offset is counted: disc_raw offsets run over whole
// 2352-byte sectors, disc_user offsets over their 2048 data bytes alone. Sector 1 therefore starts
// at 2352 in the one and at 2048 in the other.
constexpr uint64_t kRawSectorBytes = 2352;
constexpr uint64_t kUserSectorBytes = 2048;
// Disc offsets become a 32-bit sector number at run time.
constexpr uint64_t kMaxSectorIndex = uint64_t(1) << 32;

// Not derived from std::exception, so a handler for that type alone would let it through. Each
// function that starts a read has to catch both.
struct Refusal {
    std::string message;
};

// The noreturn mark lets callers end a branch with refuse: scalar_text needs no return after its
// last case, and a pointer tested with it counts as non-null afterwards.
[[noreturn]] void refuse(std::string message) { throw Refusal{std::move(message)}; }

// ---- Key kinds -------------------------------------------------------------------------------

std::string req_str(const toml::value& t, const char* key) { return toml::find<std::string>(t, key); }
int64_t req_int(const toml::value& t, const char* key) { return toml::find<int64_t>(t, key); }
bool req_bool(const toml::value& t, const char* key) { return toml::find<bool>(t, key); }

// Only absence gives the default. A key of the wrong type still goes through req_str and throws,
// so author = 5 refuses the manifest.
std::string opt_str(const toml::value& t, const char* key, const char* def) {
    return t.contains(key) ? req_str(t, key) : std::string(def);
}

// Never throws for a wrong type: description = 5 in a resource quietly becomes the default, while
// the same slip in a feature, which uses opt_str, refuses the manifest. Changing a key from one
// helper to the other changes which manifests load.
std::string fb_str(const toml::value& t, const char* key, const char* def) {
    if (t.contains(key) && t.at(key).is_string()) return t.at(key).as_string().str;
    return def;
}
// A TOML float is not an integer, so step = 2.0 is ignored and the default is used.
int64_t fb_int(const toml::value& t, const char* key, int64_t def) {
    return t.contains(key) && t.at(key).is_integer() ? t.at(key).as_integer() : def;
}
bool fb_bool(const toml::value& t, const char* key, bool def) {
    return t.contains(key) && t.at(key).is_boolean() ? t.at(key).as_boolean() : def;
}

// An optional list of tables ([[name]] or an inline array of inline tables); null when absent.
// Each element is checked to be a table, so a stray value is the library's type error.
const toml::array* opt_tables(const toml::value& t, const char* key) {
    // The returned pointer borrows from the parsed document and is good only while that document
    // lives. A key that is present but not an array throws in as_array.
    if (!t.contains(key)) return nullptr;
    const toml::array& list = t.at(key).as_array();
    for (const toml::value& e : list) e.as_table();
    return &list;
}

// A sub-table that admits only the given keys; the smallest unknown key is named.
const toml::value& closed_table(const toml::value& v, std::initializer_list<std::string_view> keys,
                                const std::string& unknown_message) {
    // All unknown keys are gathered before one is reported, because the library's tables have no
    // fixed order; naming the first one met could give a different message for the same file.
    std::vector<std::string> unknown;
    for (const auto& [key, value] : v.as_table())
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) unknown.push_back(key);
    if (!unknown.empty()) refuse(unknown_message + *std::min_element(unknown.begin(), unknown.end()));
    return v;
}

bool web_url(const std::string& url) { return url.starts_with("https://") || url.starts_with("http://"); }

// Words must match exactly, and out is left as it was when none does, so a caller has to test the
// result before using the encoding.
bool parse_encoding(const std::string& word, ModValueEncoding& out) {
    static const std::pair<const char*, ModValueEncoding> kWords[] = {
        {"u8", ModValueEncoding::u8},
        {"u16le", ModValueEncoding::u16le},
        {"u32le", ModValueEncoding::u32le},
        {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32},
    };
    for (const auto& [name, value] : kWords)
        if (word == name) {
            out = value;
            return true;
        }
    return false;
}

// Follows the same contract as parse_encoding: out is written only when true is returned.
bool parse_predicate_op(const std::string& word, ModIntegerPredicateOp& out) {
    static const std::pair<const char*, ModIntegerPredicateOp> kWords[] = {
        {"eq", ModIntegerPredicateOp::eq}, {"ne", ModIntegerPredicateOp::ne}, {"lt", ModIntegerPredicateOp::lt},
        {"le", ModIntegerPredicateOp::le}, {"gt", ModIntegerPredicateOp::gt}, {"ge", ModIntegerPredicateOp::ge},
    };
    for (const auto& [name, value] : kWords)
        if (word == name) {
            out = value;
            return true;
        }
    return false;
}

// Two half-open spans [a, a+m) and [b, b+n) share a byte.
bool spans_overlap(uint64_t a, uint64_t m, uint64_t b, uint64_t n) { return a < b + n && b < a + m; }

// ---- Manifest reader ---------------------------------------------------------------------------

class ManifestReader {
public:
    // Both arguments are kept as references, so the parsed document and the package must outlive
    // the reader.
    ManifestReader(const toml::value& root, ModPackage& package) : root_(root), pkg_(package) {}

    // identity has to run first because it sets format_version, which gates the later sections,
    // and directory, from which overlays and derived_discs build their file paths. features must
    // precede everything that names an owner, and options must precede the constraints and
    // conditions that look them up.
    void read(const fs::path& manifest_path) {
        identity(manifest_path);
        targets();
        dependencies();
        conflicts();
        features();
        options();
        resources();
        constraints();
        patches();
        overlays();
        plugins();
        derived_discs();
    }

private:
    // ---- Identity, targets, dependencies, conflicts ----

    void identity(const fs::path& manifest_path) {
        // Read first but judged only after the other identity keys have been read, so a missing or
        // mistyped key is reported ahead of an unsupported version.
        const int64_t format = req_int(root_, "format_version");
        pkg_.id = req_str(root_, "id");
        pkg_.version = req_str(root_, "version");
        pkg_.name = req_str(root_, "name");
        pkg_.author = opt_str(root_, "author", "");
        if (const toml::array* links = opt_tables(root_, "author_link")) {
            std::set<std::string> names;
            for (const toml::value& t : *links) {
                ModAuthorLink link{req_str(t, "name"), req_str(t, "url")};
                // insert reports false in second when the name is already in the set, so one test
                // covers duplicates while also recording the new name.
                if (link.name.empty() || !names.insert(link.name).second)
                    refuse("empty or duplicate author link name");
                if (!web_url(link.url)) refuse("author link URL must use http or https");
                pkg_.author_links.push_back(std::move(link));
            }
        }
        pkg_.description = opt_str(root_, "description", "");
        pkg_.license = opt_str(root_, "license", "");
        pkg_.source_name = opt_str(root_, "source_name", "");
        pkg_.source_url = opt_str(root_, "source_url", "");
        // The link needs a text to show, so a URL without a name gets a stock one. A name without
        // a URL is kept as written.
        if (!pkg_.source_url.empty()) {
            if (!web_url(pkg_.source_url)) refuse("source URL must use http or https");
            if (pkg_.source_name.empty()) pkg_.source_name = "Project page";
        }
        pkg_.resolver = opt_str(root_, "resolver", "declarative");
        pkg_.save_compatibility = opt_str(root_, "save_compatibility", "shared");
        pkg_.directory = manifest_path.parent_path();

        // Checked on the 64-bit value, so that no wider number narrows into 1..5.
        if (format < 1 || format > kMaxManifestFormat) refuse("unsupported format_version");
        pkg_.format_version = int32_t(format);
        if (!valid_id(pkg_.id)) refuse("invalid package id");
        // parse_semver puts no limit on the prerelease, so "1.0.0-a/b" passes this test. The
        // folder-name check that follows is what keeps a path separator out of
        // packages/<id>/<version>.
        if (!parse_semver(pkg_.version).valid) refuse("invalid semantic version");
        // The version names the package's folder: packages/<id>/<version>.
        if (!version_is_folder_name(pkg_.version))
            refuse("package version may use only 0-9, A-Z, a-z, \".\", \"+\" and \"-\"");
        if (pkg_.name.empty()) refuse("package name is empty");
        if (pkg_.resolver != "declarative" && !pkg_.resolver.starts_with("builtin:"))
            refuse("resolver must be declarative or builtin:<id>");
        if (pkg_.save_compatibility != "shared" && pkg_.save_compatibility != "isolated")
            refuse("save_compatibility must be shared or isolated");
    }

    void targets() {
        if (const toml::array* list = opt_tables(root_, "target")) {
            for (const toml::value& t : *list) {
                ModTarget target{req_str(t, "game_id"), opt_str(t, "exe_sha256", ""), opt_str(t, "disc_sha256", "")};
                if (target.game_id.empty()) refuse("target game_id is empty");
                pkg_.targets.push_back(std::move(target));
            }
        }
        // Tested on the collected list rather than on the key, so an absent target key and an
        // empty array are refused alike.
        if (pkg_.targets.empty()) refuse("package has no [[target]] entries");
    }

    void dependencies() {
        const toml::array* list = opt_tables(root_, "dependency");
        if (!list) return;
        for (const toml::value& t : *list) {
            // A dependency without a version gets "*", which version_satisfies meets with any
            // version. The requirement is stored as text and not parsed here; a bare "1.2.0" will
            // mean exactly that text, not a minimum.
            ModRequirement dep{req_str(t, "id"), opt_str(t, "version", "*")};
            if (!valid_id(dep.id)) refuse("invalid dependency id");
            pkg_.dependencies.push_back(std::move(dep));
        }
    }

    void conflicts() {
        if (!root_.contains("conflicts")) return;
        // The library converts the whole array at once and throws if an element is not a string,
        // so only the id form is left to check.
        pkg_.conflicts = toml::find<std::vector<std::string>>(root_, "conflicts");
        for (const std::string& id : pkg_.conflicts)
            if (!valid_id(id)) refuse("invalid conflict id");
    }

    // ---- Features and options ----

    void features() {
        // Decided by the presence of the key, not by the number of entries. An explicit empty
        // array, feature = [], is therefore not a legacy package and ends in the refusal after the
        // loop.
        legacy_ = !root_.contains("feature");
        if (legacy_) {
            ModFeature f;
            // This id is what owner_feature returns and what derived_discs passes to conditions;
            // the three must stay the same word or lookups in legacy packages fail.
            f.id = "legacy";
            f.name = pkg_.name;
            f.author = pkg_.author;
            f.description = pkg_.description;
            f.legacy = true;
            pkg_.features.push_back(std::move(f));
            return;
        }
        // The dereference is sound because a missing key has already returned through the legacy
        // branch, and opt_tables gives null only for a missing key.
        for (const toml::value& t : *opt_tables(root_, "feature")) {
            ModFeature f;
            f.id = req_str(t, "id");
            f.name = req_str(t, "name");
            f.author = opt_str(t, "author", "");
            f.description = opt_str(t, "description", "");
            f.group = opt_str(t, "group", "General");
            f.default_enabled = fb_bool(t, "default_enabled", false);
            f.hidden = fb_bool(t, "hidden", false);
            // Each feature is appended only after this check, so find_feature sees just the
            // earlier ones and a hit means a duplicate.
            if (!valid_id(f.id) || find_feature(pkg_, f.id)) refuse("invalid or duplicate feature id");
            if (f.name.empty()) refuse("feature name is empty");
            pkg_.features.push_back(std::move(f));
        }
        if (pkg_.features.empty()) refuse("package has no [[feature]] entries");
    }

    // The owning feature of an option, resource or patch: read in a feature-style package,
    // always "legacy" in a legacy one.
    std::string owner_feature(const toml::value& t) const { return legacy_ ? "legacy" : req_str(t, "feature"); }

    void options() {
        if (const toml::array* list = opt_tables(root_, "option")) {
            // Options are appended one at a time because option() searches pkg_.options for
            // duplicates of the entry it is reading.
            for (const toml::value& t : *list) pkg_.options.push_back(option(t));
        }
        // A second pass, since disabled_by may name an option declared further down the file.
        // Checking it inside option() would refuse such forward references.
        for (const ModOption& o : pkg_.options) {
            if (o.disabled_by.empty()) continue;
            if (o.disabled_by == o.id) refuse("option disabled_by references itself");
            const ModOption* by = find_option(pkg_, o.feature, o.disabled_by);
            if (!by || by->type != ModOptionType::boolean)
                refuse("option disabled_by must name a boolean option in the same feature");
        }
    }

    ModOption option(const toml::value& t) const {
        ModOption o;
        o.feature = owner_feature(t);
        o.id = req_str(t, "id");
        o.label = req_str(t, "label");
        o.description = opt_str(t, "description", "");
        o.group = opt_str(t, "group", "General");
        o.disabled_by = opt_str(t, "disabled_by", "");
        const std::string type = req_str(t, "type");
        if (!find_feature(pkg_, o.feature)) refuse("option references unknown feature");
        // Ids need to be unique only within a feature: two features may each have an option
        // "speed". Every later lookup therefore passes the feature along with the option id.
        if (!valid_id(o.id) || find_option(pkg_, o.feature, o.id)) refuse("invalid or duplicate option id");
        if (type == "boolean") {
            o.type = ModOptionType::boolean;
            // A default written as a TOML boolean is another type: it falls back to "false".
            o.default_value = fb_str(t, "default", "false");
            // Option values are kept as text for every type, so a boolean has to be exactly one of
            // these two words; "True" or "1" is refused.
            if (o.default_value != "true" && o.default_value != "false")
                refuse("boolean default must be true or false");
        } else if (type == "choice") {
            o.type = ModOptionType::choice;
            o.default_value = req_str(t, "default");
            bool declared = false;
            // The key is required here, unlike the lists read with opt_tables. An empty list gets
            // past the lookup but leaves declared false, so a choice option always has at least
            // one choice.
            for (const toml::value& c : toml::find(t, "choice").as_array()) {
                o.choices.push_back({req_str(c, "value"), req_str(c, "label")});
                declared = declared || o.choices.back().value == o.default_value;
            }
            if (!declared) refuse("choice default is not declared");
        } else if (type == "integer") {
            o.type = ModOptionType::integer;
            o.min = req_int(t, "min");
            o.max = req_int(t, "max");
            o.step = fb_int(t, "step", 1);
            const int64_t def = req_int(t, "default");
            // The default must be reachable from min in whole steps: with min 10, max 50 and step
            // 15, 40 passes (30 % 15 = 0) and 45 does not (35 % 15 = 5). The bounds and step are
            // tested first, so the remainder never divides by zero. The subtraction is unsigned
            // because the distance from a very negative min to a large default can exceed int64.
            // max itself need not lie on a step.
            if (o.min > o.max || o.step < 1 || def < o.min || def > o.max ||
                (uint64_t(def) - uint64_t(o.min)) % uint64_t(o.step) != 0)
                refuse("invalid integer bounds/default");
            // Stored as decimal text, the same form scalar_text gives an integer read from
            // state.toml.
            o.default_value = std::to_string(def);
        } else {
            refuse("unknown option type");
        }
        return o;
    }

    // ---- Resources and constraints ----

    void resources() {
        // Absence is settled before the version gate, so older manifests without resources load
        // unchanged, while even an empty resource array needs format 5.
        if (!root_.contains("resource")) return;
        if (pkg_.format_version < 5) refuse("resources require format_version 5");
        for (const toml::value& t : *opt_tables(root_, "resource")) {
            ModResource r;
            r.feature = owner_feature(t);
            r.id = req_str(t, "id");
            r.label = req_str(t, "label");
            r.description = fb_str(t, "description", "");
            r.file_patterns = fb_str(t, "file_patterns", "");
            r.file_description = fb_str(t, "file_description", "");
            r.format = fb_str(t, "format", "file");
            r.required = fb_bool(t, "required", false);
            if (!find_feature(pkg_, r.feature)) refuse("resource references unknown feature");
            // The pair of feature and id is what must be unique; the same id under another feature
            // is allowed.
            const bool duplicate = std::any_of(pkg_.resources.begin(), pkg_.resources.end(), [&](const ModResource& e) {
                return e.feature == r.feature && e.id == r.id;
            });
            if (!valid_id(r.id) || duplicate) refuse("invalid or duplicate resource id");
            if (r.label.empty()) refuse("resource label is empty");
            // "folder" is accepted beside "directory" and stored as written, so both words can
            // turn up in the field and a reader of it has to treat each.
            if (r.format != "file" && r.format != "directory" && r.format != "folder")
                refuse("resource format must be file or directory");
            pkg_.resources.push_back(std::move(r));
        }
    }

    void constraints() {
        if (!root_.contains("constraint")) return;
        if (pkg_.format_version < 3) refuse("constraints require format_version 3");
        for (const toml::value& t : *opt_tables(root_, "constraint")) {
            ModConstraint c;
            // Read directly rather than through owner_feature, so a legacy package has to write
            // feature = "legacy" in its constraints.
            c.feature = req_str(t, "feature");
            const std::string kind = req_str(t, "kind");
            if (!find_feature(pkg_, c.feature)) refuse("constraint references unknown feature");
            // Each kind has its own method that fills the rest of c; the shared feature lookup is
            // already done, so those methods may rely on c.feature naming a declared feature.
            if (kind == "ordered_integer") {
                ordered_integer(t, c);
            } else if (kind == "requires_feature") {
                requires_feature(t, c);
            } else {
                refuse("unknown constraint kind");
            }
            pkg_.constraints.push_back(std::move(c));
        }
    }

    void ordered_integer(const toml::value& t, ModConstraint& c) const {
        c.kind = ModConstraintKind::ordered_integer;
        const std::string direction = req_str(t, "direction");
        c.options = toml::find<std::vector<std::string>>(t, "options");
        if (direction == "nondecreasing") {
            c.direction = ModConstraintDirection::nondecreasing;
        } else if (direction == "nonincreasing") {
            c.direction = ModConstraintDirection::nonincreasing;
        } else {
            refuse("ordered_integer direction must be nondecreasing or nonincreasing");
        }
        if (c.options.size() < 2) refuse("ordered_integer requires at least two options");
        for (size_t i = 0; i < c.options.size(); ++i) {
            const ModOption* o = find_option(pkg_, c.feature, c.options[i]);
            if (!o || o->type != ModOptionType::integer)
                refuse("ordered_integer must reference same-feature integer options");
            // Searches only the entries before position i; for the first entry that range is
            // empty. With a, b, a the third entry finds the first and is refused.
            if (std::find(c.options.begin(), c.options.begin() + std::ptrdiff_t(i), c.options[i]) !=
                c.options.begin() + std::ptrdiff_t(i))
                refuse("ordered_integer contains a duplicate option");
        }
        std::string reason;
        // Dereferences without a null check, which holds because the loop above has found every
        // listed option. The lookup is passed as a function so that the constraint is tested here
        // against the defaults instead of a user's values.
        const auto defaults = [&](const std::string& id) { return find_option(pkg_, c.feature, id)->default_value; };
        // A package that broke its own rule before the user changed anything would start out
        // invalid, so it is refused while the manifest is read. It needs every option's default in
        // place, which is why constraints come after options.
        if (!constraint_satisfied(pkg_, c, defaults, &reason)) refuse("constraint defaults are invalid: " + reason);
    }

    void requires_feature(const toml::value& t, ModConstraint& c) const {
        c.kind = ModConstraintKind::requires_feature;
        // A second gate on top of the one in constraints(): format 3 admits ordered_integer only,
        // format 4 both kinds.
        if (pkg_.format_version < 4) refuse("requires_feature constraints require format_version 4");
        c.requires_feature = req_str(t, "requires_feature");
        if (!find_feature(pkg_, c.requires_feature)) refuse("requires_feature references unknown feature");
        c.requires_option = fb_str(t, "requires_option", "");
        c.requires_value = fb_str(t, "requires_value", "");
        // Both keys fall back to an empty text when mistyped, so requires_value = true, written as
        // a TOML boolean, counts as missing and is refused here when an option is named.
        if (c.requires_option.empty() != c.requires_value.empty())
            refuse("requires_feature option constraint requires both requires_option and requires_value");
        // With neither key the constraint asks only for the feature itself, and no option is
        // looked up.
        if (c.requires_option.empty()) return;
        // Looked up in the required feature, not in c.feature, which is the one that carries the
        // constraint.
        const ModOption* o = find_option(pkg_, c.requires_feature, c.requires_option);
        if (!o) refuse("requires_feature references unknown option");
        if (!valid_option_value(*o, c.requires_value)) refuse("requires_feature references invalid option value");
    }

    // ---- Conditions ----

    // The when_option/when_value pair and the when table of a patch, overlay, plugin or derived
    // disc, over options of `feature`. `entry` begins every message.
    ModConditions conditions(const toml::value& t, const std::string& feature, const std::string& entry) const {
        ModConditions map;
        const std::string option = opt_str(t, "when_option", "");
        const std::string value = opt_str(t, "when_value", "");
        // Compared by emptiness, so an empty text written out counts the same as an absent key.
        if (option.empty() != value.empty()) refuse(entry + " condition requires both when_option and when_value");
        if (!option.empty()) map[option] = value;
        if (t.contains("when")) {
            // The library's tables are unordered: take the entries in ascending key order.
            std::vector<std::pair<std::string, const toml::value*>> entries;
            for (const auto& [key, v] : t.at("when").as_table()) entries.emplace_back(key, &v);
            std::sort(entries.begin(), entries.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& [key, v] : entries) {
                // Only strings are taken: when = { hd = true } throws, and the condition has to be
                // written as "true", the text form in which boolean options hold their value.
                const std::string text = toml::get<std::string>(*v);
                // emplace keeps an existing entry. If when_option and when_value already gave mode
                // = "a", repeating mode = "a" in the table is harmless, while mode = "b" is
                // refused, since both could never hold at once.
                const auto [it, inserted] = map.emplace(key, text);
                if (!inserted && it->second != text) refuse(entry + " has conflicting conditions for " + key);
            }
        }
        // Checks the merged map, so conditions from either notation meet the same rules: the
        // option belongs to the given feature and the value is one it can take.
        for (const auto& [key, text] : map) {
            const ModOption* o = find_option(pkg_, feature, key);
            if (!o) refuse(entry + " references unknown option");
            if (!valid_option_value(*o, text)) refuse(entry + " condition has invalid option value");
        }
        return map;
    }

    // ---- Patches ----

    void patches() {
        const toml::array* list = opt_tables(root_, "patch");
        if (!list) return;
        // The position in the file is handed on as the default order, so patches that state no
        // order keep the sequence in which they are written.
        for (size_t index = 0; index < list->size(); ++index) pkg_.patches.push_back(patch((*list)[index], index));
    }

    // The steps build on each other. Owner, target, offset and expected bytes come first because
    // replace_from and sparse_fields check against all four. The address and sector limits follow,
    // and the conditions come last.
    ModPatch patch(const toml::value& t, size_t index) const {
        ModPatch p;
        p.feature = owner_feature(t);
        if (!find_feature(pkg_, p.feature)) refuse("patch references unknown feature");
        const std::string target = req_str(t, "target");
        if (target == "main_exe") {
            p.target = ModPatchTarget::main_exe;
            const int64_t address = req_int(t, "address");
            // The sign is tested before the conversion to unsigned; -1 would otherwise turn into
            // the largest uint64 value.
            if (address < 0) refuse("patch address is negative");
            p.offset = uint64_t(address);
        } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
            // "disc" is another word for disc_raw, so its offset counts 2352-byte sectors.
            p.target = target == "disc_user" ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
            const int64_t offset = req_int(t, "offset");
            if (offset < 0) refuse("patch offset is negative");
            p.offset = uint64_t(offset);
        } else {
            refuse("patch target must be main_exe, disc_raw, or disc_user");
        }
        // The length of expected fixes the length of the whole patch: every replacement form below
        // is measured against it.
        if (!parse_hex_bytes(req_str(t, "expected"), p.expected) || p.expected.empty())
            refuse("patch expected must be non-empty hex");

        // Counting the keys refuses both none and several with one test, so the last else below
        // can take fields as present.
        const int modes = int(t.contains("replace")) + int(t.contains("replace_from")) + int(t.contains("fields"));
        if (modes != 1) refuse("patch requires exactly one of replace, replace_from, or fields");
        if (t.contains("replace")) {
            // The lengths must match, so a patch overwrites bytes in place and never moves the
            // ones after it.
            if (!parse_hex_bytes(req_str(t, "replace"), p.replace) || p.replace.size() != p.expected.size())
                refuse("patch expected/replace must be equal-length non-empty hex");
        } else if (t.contains("replace_from")) {
            replace_from(t.at("replace_from"), p);
        } else {
            sparse_fields(t.at("fields"), p);
        }

        const uint64_t length = p.expected.size();
        if (p.target == ModPatchTarget::main_exe) {
            // A patch may end exactly at 2^32: 4 bytes at 0xFFFFFFFC pass and 8 do not. Testing
            // the offset alone first keeps the sum from wrapping for a very large offset.
            if (p.offset >= kGuestSpace || p.offset + length > kGuestSpace)
                refuse("main_exe patch exceeds 32-bit guest address space");
        } else {
            const uint64_t sector = p.target == ModPatchTarget::disc_raw ? kRawSectorBytes : kUserSectorBytes;
            // Keeps each patch inside one sector. In disc_raw, 2 bytes at offset 2350 end at 2352
            // and pass; 4 bytes would end at 2354 and are refused. Longer changes have to be split
            // into one patch per sector.
            if (p.offset % sector + length > sector) refuse("disc patch may not cross a sector boundary");
            if (p.offset / sector >= kMaxSectorIndex) refuse("disc patch LBA exceeds runtime index range");
        }
        p.order = fb_int(t, "order", int64_t(index));
        p.conditions = conditions(t, p.feature, "patch");
        // Copies the first condition in key order into the single-pair fields. With several
        // conditions these hold only that one; p.conditions is the complete set.
        if (!p.conditions.empty()) {
            p.when_option = p.conditions.begin()->first;
            p.when_value = p.conditions.begin()->second;
        }
        if (t.contains("when_integer")) when_integer(t.at("when_integer"), p);
        return p;
    }

    void replace_from(const toml::value& v, ModPatch& p) const {
        if (pkg_.format_version < 2) refuse("replace_from requires format_version 2");
        // The optional keys below are read with fallbacks, so a misspelt one would silently act as
        // its default. Refusing unknown keys turns such a slip into an error.
        const toml::value& t = closed_table(v, {"option", "encoding", "offset", "addend", "omit_when_default"},
                                            "replace_from has unknown field: ");
        p.replace_from_option = req_str(t, "option");
        const std::string encoding = req_str(t, "encoding");
        p.replace_from_offset = fb_int(t, "offset", 0);
        // Negative offsets go before the conversion to uint64 below, where they would become huge
        // values.
        if (p.replace_from_offset < 0) refuse("replace_from offset must not be negative");
        p.addend = fb_int(t, "addend", 0);
        p.omit_when_default = fb_bool(t, "omit_when_default", false);
        if (!parse_encoding(encoding, p.encoding)) refuse("replace_from encoding is unsupported");
        const bool typed = p.encoding == ModValueEncoding::mips_lui_ori_u32;
        // The replace_from table needs format 2, but these two additions need 3. A format 2
        // manifest that merely writes omit_when_default = false still loads.
        if ((typed || p.omit_when_default) && pkg_.format_version < 3)
            refuse("typed MIPS encodings and omit_when_default require format_version 3");
        const ModOption* o = find_option(pkg_, p.feature, p.replace_from_option);
        if (!o || o->type != ModOptionType::integer) refuse("replace_from must reference a same-feature integer option");
        // The first comparison has to come before the subtraction, because length - offset would
        // wrap for an offset past the end. With 4 expected bytes and offset 3, one byte is left,
        // which is too little for a wider encoding.
        const uint64_t length = p.expected.size(), offset = uint64_t(p.replace_from_offset);
        if (offset > length || length - offset < encoding_width(p.encoding))
            refuse("replace_from value exceeds expected byte range");
        // The check takes the option and not a single value, so a manifest is refused now if some
        // setting could not be encoded, rather than when a user picks it.
        if (!option_range_fits_encoding(*o, p.encoding, p.addend))
            refuse("replace_from option range/addend does not fit encoding");
        if (typed) {
            // A 32-bit constant is built by two 4-byte MIPS instructions: LUI sets the upper 16
            // bits and ORI the lower, so 0x12345678 splits into 0x1234 and 0x5678. Hence exactly 8
            // bytes, on a 4-byte boundary, starting at the first of them.
            if (p.target != ModPatchTarget::main_exe || length != 8 || p.offset % 4 != 0 || p.addend != 0 || offset != 0)
                refuse("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at "
                       "offset zero without an addend");
            // Runs last because it reads the instruction pair through a bare pointer, and the test
            // above has just fixed expected at 8 bytes.
            if (!linked_lui_ori_pair(p.expected.data()))
                refuse("typed MIPS encoding guard is not a linked LUI/ORI register pair");
        }
    }

    // Reads a patch that changes several separate places inside one expected block. Each field is
    // either literal bytes or an encoded option value, lies wholly within expected and shares no
    // byte with another field.
    void sparse_fields(const toml::value& v, ModPatch& p) const {
        if (pkg_.format_version < 4) refuse("sparse patch fields require format_version 4");
        const toml::array& list = v.as_array();
        if (list.empty()) refuse("sparse patch fields must not be empty");
        const uint64_t length = p.expected.size();
        std::vector<std::pair<uint64_t, uint64_t>> spans;  // offset, length of every earlier field
        for (const toml::value& e : list) {
            const toml::value& t = closed_table(e, {"offset", "option", "replace", "encoding", "addend"},
                                                "sparse patch field has unknown field: ");
            ModPatchField f;
            f.offset = fb_int(t, "offset", 0);
            if (f.offset < 0) refuse("sparse patch field offset must not be negative");
            const uint64_t offset = uint64_t(f.offset);
            const bool literal = t.contains("replace");
            // Either key marks the field as dynamic, so replace together with a lone encoding is
            // refused as a mixture, and a field with none of the three is refused as well. A
            // dynamic field lacking one of its two keys is caught further down.
            const bool dynamic = t.contains("option") || t.contains("encoding");
            if (literal == dynamic) refuse("sparse patch field requires exactly one of literal replace or option encoding");
            uint64_t width = 0;
            if (literal) {
                if (!parse_hex_bytes(req_str(t, "replace"), f.replace) || f.replace.empty())
                    refuse("sparse patch literal field must be non-empty hex");
                width = f.replace.size();
                // The sum cannot wrap: offset is at most INT64_MAX and width is the length of
                // bytes held in memory.
                if (offset + width > length) refuse("sparse patch field exceeds expected guard");
            } else {
                if (!t.contains("option") || !t.contains("encoding"))
                    refuse("sparse dynamic field requires option and encoding");
                f.option = req_str(t, "option");
                if (!parse_encoding(req_str(t, "encoding"), f.encoding))
                    refuse("sparse dynamic field encoding is unsupported");
                f.addend = fb_int(t, "addend", 0);
                const ModOption* o = find_option(pkg_, p.feature, f.option);
                if (!o || o->type != ModOptionType::integer)
                    refuse("sparse dynamic field must reference a same-feature integer option");
                if (!option_range_fits_encoding(*o, f.encoding, f.addend))
                    refuse("sparse dynamic field option range/addend does not fit encoding");
                width = encoding_width(f.encoding);
                if (f.encoding == ModValueEncoding::mips_lui_ori_u32) {
                    // Alignment is tested on the address of the field, not of the patch: a patch
                    // at 0x1002 with a field at offset 2 lands on 0x1004 and passes. The bounds
                    // test stands before linked_lui_ori_pair because that call reads from expected
                    // at the offset.
                    if (p.target != ModPatchTarget::main_exe || f.addend != 0 || (p.offset + offset) % 4 != 0 ||
                        offset + width > length || !linked_lui_ori_pair(p.expected.data() + offset))
                        refuse("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an "
                               "addend");
                } else if (offset + width > length) {
                    refuse("sparse patch field exceeds expected guard");
                }
            }
            // Spans are half-open, so fields may touch: 4 bytes at offset 0 and 2 at offset 4
            // pass, while 2 at offset 3 are refused. Without overlaps the result does not depend
            // on the order of the fields.
            for (const auto& [a, m] : spans)
                if (spans_overlap(a, m, offset, width)) refuse("sparse patch fields overlap");
            spans.emplace_back(offset, width);
            p.fields.push_back(std::move(f));
        }
    }

    // Adds one numeric comparison to a patch beside its text conditions, which test only for a
    // given value.
    void when_integer(const toml::value& v, ModPatch& p) const {
        if (pkg_.format_version < 4) refuse("when_integer requires format_version 4");
        const toml::value& t = closed_table(v, {"option", "op", "value"}, "when_integer has unknown field: ");
        p.has_when_integer = true;
        p.when_integer_option = req_str(t, "option");
        if (!parse_predicate_op(req_str(t, "op"), p.when_integer_op))
            refuse("when_integer op must be eq, ne, lt, le, gt, or ge");
        p.when_integer_value = req_int(t, "value");
        const ModOption* o = find_option(pkg_, p.feature, p.when_integer_option);
        if (!o || o->type != ModOptionType::integer) refuse("when_integer must reference a same-feature integer option");
        const int64_t value = p.when_integer_value;
        // A value outside the option's range is refused for every operator, even where the
        // comparison itself would make sense.
        if (value < o->min || value > o->max) refuse("when_integer value is outside option bounds");
        // Only eq and ne need a value the option can actually take. With min 0 and step 5, eq 7
        // could never be true, whereas lt 7 still separates 5 from 10. The unsigned distance from
        // min is computed as in option().
        const bool equality = p.when_integer_op == ModIntegerPredicateOp::eq || p.when_integer_op == ModIntegerPredicateOp::ne;
        if (equality && (o->step < 1 || (uint64_t(value) - uint64_t(o->min)) % uint64_t(o->step) != 0))
            refuse("when_integer equality value is not selectable");
    }

    // ---- Overlays, plugins, derived discs ----

    void overlays() {
        if (!root_.contains("overlay")) return;
        // The implicit feature does not qualify: the package has to declare its features and each
        // overlay has to name one of them.
        if (legacy_) refuse("disc overlays require explicit [[feature]] ownership");
        const toml::array& list = *opt_tables(root_, "overlay");
        for (size_t index = 0; index < list.size(); ++index) pkg_.overlays.push_back(overlay(list[index], index));
        // An empty overlay array makes no demand on the targets. As soon as there is one overlay,
        // every target needs a disc hash, including targets the overlay's author may not have had
        // in mind; exe_sha256 stays optional.
        if (pkg_.overlays.empty()) return;
        for (const ModTarget& target : pkg_.targets)
            if (!is_lower_sha256(target.disc_sha256))
                refuse("feature disc overlays require an exact disc_sha256 on every [[target]]");
    }

    ModOverlay overlay(const toml::value& t, size_t index) const {
        ModOverlay o;
        o.feature = req_str(t, "feature");
        if (!find_feature(pkg_, o.feature)) refuse("overlay references unknown feature");
        const std::string target = req_str(t, "target");
        if (target == "disc_raw") {
            o.target = ModPatchTarget::disc_raw;
        } else if (target == "disc_user") {
            o.target = ModPatchTarget::disc_user;
        } else {
            refuse("overlay target must be disc_raw or disc_user");
        }
        const int64_t offset = req_int(t, "offset");
        if (offset < 0) refuse("overlay offset is negative");
        o.offset = uint64_t(offset);
        const std::string file = req_str(t, "file");
        // The name comes from the manifest, so it is checked before it is joined to the package
        // directory and before the file is opened.
        if (!safe_archive_name(file)) refuse("overlay file path is unsafe");
        o.file = package_file_path(pkg_.directory, file);
        o.sha256 = req_str(t, "sha256");
        o.expected_sha256 = opt_str(t, "expected_sha256", "");
        // Lowercase is required because the computed fingerprint is later compared with sha256 as
        // plain text. expected_sha256 may be left out, but if given it has to have the same form.
        if (!is_lower_sha256(o.sha256) || !(o.expected_sha256.empty() || is_lower_sha256(o.expected_sha256)))
            refuse("overlay hashes must be lowercase SHA-256");
        std::vector<uint8_t> payload;
        std::string error;
        // The payload is read whole just to check it, and the buffer is dropped on return. Only
        // the path, hash and size stay in the package, so scanning costs as much memory as the
        // largest overlay.
        if (!read_file(o.file, payload, &error)) refuse(error);
        if (payload.empty()) refuse("overlay payload is empty");
        if (fingerprint_text(payload.data(), payload.size()) != o.sha256) refuse("overlay payload checksum failed");
        o.size = payload.size();
        o.order = fb_int(t, "order", int64_t(index));
        o.conditions = conditions(t, o.feature, "overlay");
        if (t.contains("when_feature")) {
            if (pkg_.format_version < 4) refuse("overlay when_feature requires format_version 4");
            // All three keys are required and others are refused, so enabled = false has to be
            // written out to ask for a feature that is off.
            const toml::value& w = closed_table(t.at("when_feature"), {"package", "feature", "enabled"},
                                                "overlay when_feature has unknown field: ");
            o.has_when_feature = true;
            o.when_feature_package = req_str(w, "package");
            o.when_feature_id = req_str(w, "feature");
            o.when_feature_enabled = req_bool(w, "enabled");
            // Only the form of the ids is checked. The named package may be a different one, which
            // this reader has no view of, so nothing is looked up.
            if (!valid_id(o.when_feature_package) || !valid_id(o.when_feature_id))
                refuse("overlay when_feature references an invalid id");
        }
        return o;
    }

    void plugins() {
        if (!root_.contains("plugin")) return;
        if (legacy_) refuse("plugins require explicit [[feature]] ownership");
        // The key's absence has already returned, so this gate affects only manifests that mention
        // plugin.
        if (pkg_.format_version < 5) refuse("plugins require format_version 5");
        const toml::array& list = *opt_tables(root_, "plugin");
        for (size_t index = 0; index < list.size(); ++index) {
            const toml::value& t = list[index];
            ModPlugin p;
            p.feature = req_str(t, "feature");
            if (!find_feature(pkg_, p.feature)) refuse("plugin references unknown feature");
            p.id = req_str(t, "id");
            if (!valid_id(p.id)) refuse("invalid plugin id");
            // As with patches and overlays, the position in the file is the default order, and an
            // order of another type falls back to it.
            p.order = fb_int(t, "order", int64_t(index));
            p.conditions = conditions(t, p.feature, "plugin");
            pkg_.plugins.push_back(std::move(p));
        }
    }

    void derived_discs() {
        if (!root_.contains("derived_disc")) return;
        // The reverse of the rule for overlays and plugins: this section is open only to packages
        // without a feature key.
        if (!legacy_)
            refuse("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
        for (const toml::value& t : *opt_tables(root_, "derived_disc")) {
            ModDerivedDisc d;
            d.kind = fb_str(t, "kind", "vcdiff");
            const std::string patch = req_str(t, "patch");
            d.patch_sha256 = req_str(t, "patch_sha256");
            d.output_size = req_int(t, "output_size");
            d.output_sha256 = req_str(t, "output_sha256");
            if (d.kind != "vcdiff") refuse("derived_disc kind must be vcdiff");
            if (!safe_archive_name(patch)) refuse("derived_disc patch path is unsafe");
            if (!is_lower_sha256(d.patch_sha256) || !is_lower_sha256(d.output_sha256))
                refuse("derived_disc hashes must be lowercase SHA-256");
            if (d.output_size < 1) refuse("derived_disc output_size must be positive");
            // Conditions are looked up under the implicit feature, the owner of every option in a
            // legacy package.
            d.conditions = conditions(t, "legacy", "derived_disc");
            // Mirrors the first condition in key order into the single-pair fields, as patch()
            // does; conditions remains the full set.
            if (!d.conditions.empty()) {
                d.when_option = d.conditions.begin()->first;
                d.when_value = d.conditions.begin()->second;
            }
            d.patch = package_file_path(pkg_.directory, patch);
            std::error_code ec;
            // Tests only that the file is there; the declared hashes and output size are stored as
            // written. Passing an error code makes a failed lookup count as missing instead of
            // throwing, and the message shows the path as the manifest wrote it.
            if (!fs::is_regular_file(d.patch, ec)) refuse("derived_disc patch asset is missing: " + patch);
            pkg_.derived_discs.push_back(std::move(d));
        }
    }

    const toml::value& root_;
    ModPackage& pkg_;
    bool legacy_ = false;  // no [[feature]] key: one implicit feature "legacy" owns everything
};

// ---- state.toml --------------------------------------------------------------------------------

// A value of a values table as text: strings unchanged, booleans and integers printed.
std::string scalar_text(const toml::value& v, const char* message) {
    // Brings every value to the text form that options use: hd = true becomes "true" and speed = 5
    // becomes "5", so hand-written files need no quotes. Floats, dates, arrays and tables are
    // refused.
    if (v.is_string()) return v.as_string().str;
    if (v.is_boolean()) return v.as_boolean() ? "true" : "false";
    if (v.is_integer()) return std::to_string(v.as_integer());
    refuse(message);
}

// Leaves out unchanged when there is no values table. Keys are taken as they are, without checking
// that any installed package declares such an option.
void read_values(const toml::value& t, std::map<std::string, std::string>& out, const char* message) {
    if (!t.contains("values")) return;
    for (const auto& [key, v] : t.at("values").as_table()) out[key] = scalar_text(v, message);
}

}  // namespace

bool ModPackageManager::read_manifest(const fs::path& manifest_path, ModPackage& package, std::string* error) {
    package = ModPackage();
    // Covers parsing and every check. After a failure package may be partly filled, so it is to be
    // used only when true is returned; scan() drops it otherwise.
    try {
        const toml::value root = parse_toml_file(manifest_path);
        ManifestReader(root, package).read(manifest_path);
        return true;
    } catch (const Refusal& r) {
        if (error) *error = manifest_path.string() + ": " + r.message;
    } catch (const std::exception& e) {
        if (error) *error = manifest_path.string() + ": " + e.what();
    }
    return false;
}

bool ModPackageManager::load_state(std::string* error) {
    // Cleared before anything can fail, and filled entry by entry. A failure midway leaves the
    // entries read so far, so only a true result means that selections_ holds the whole file.
    selections_.clear();
    const fs::path path = root_ / "state.toml";
    const auto fail = [&](const std::string& message) {
        if (error) *error = path.string() + ": " + message;
        return false;
    };
    std::error_code ec;
    const bool present = fs::exists(path, ec);
    // A missing file sets no error code, so this branch means the check itself failed, for
    // instance for lack of permission. Treating that as absent would load empty selections that a
    // later save could write over the user's file.
    if (ec) return fail("cannot check the state file: " + ec.message());
    // No state file is the normal first start: success, with nothing selected.
    if (!present) return true;
    try {
        const toml::value root = parse_toml_file(path);
        const int64_t format = req_int(root, "format_version");
        if (format != 1 && format != 2) refuse("unsupported state format_version");
        if (const toml::array* list = opt_tables(root, "package")) {
            for (const toml::value& t : *list) {
                const std::string id = req_str(t, "id");
                if (!valid_id(id)) refuse("invalid state package id");
                ModSelection s;
                // A fallback key because state_text writes enabled only for legacy packages; for
                // others its absence is normal and reads as false.
                s.enabled = fb_bool(t, "enabled", false);
                s.version = fb_str(t, "version", "");
                read_values(t, s.values, "state option values must be scalar");
                // Replaces the whole selection, so the last of two tables with the same id wins.
                // The package loop must run before the feature loop, since this assignment would
                // discard features already attached to the id.
                selections_[id] = std::move(s);
            }
        }
        // Feature tables in a format 1 file are ignored without an error.
        if (format == 2) {
            if (const toml::array* list = opt_tables(root, "feature")) {
                for (const toml::value& t : *list) {
                    const std::string package_id = req_str(t, "package_id");
                    const std::string id = req_str(t, "id");
                    if (!valid_id(package_id) || !valid_id(id)) refuse("invalid state feature identity");
                    ModFeatureSelection f;
                    f.enabled = req_bool(t, "enabled");
                    // Anything found in the file counts as the user's choice. state_text saves an
                    // unswitched feature with the manifest's default, so after one save and load
                    // it keeps that value even if a later manifest changes the default.
                    f.set_by_user = true;
                    read_values(t, f.values, "state feature option values must be scalar");
                    if (t.contains("resources")) {
                        for (const auto& [key, v] : t.at("resources").as_table()) {
                            // Resource ids and path types are checked strictly: a number is
                            // refused here, whereas read_values would turn it into text.
                            if (!valid_id(key)) refuse("invalid state feature resource id");
                            if (!v.is_string()) refuse("state feature resource paths must be strings");
                            f.resources[key] = v.as_string().str;
                        }
                    }
                    // Indexing creates the selection if the file has no package table for this id,
                    // so a feature table alone is enough. A repeated feature replaces the earlier
                    // one.
                    selections_[package_id].features[id] = std::move(f);
                }
            }
        }
        return true;
    } catch (const Refusal& r) {
        return fail(r.message);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace VantrelixV4
