// Resolution: the installed packages and the user's selections become one ordered, checked and
// fingerprinted plan for a game, an executable image and a disc. Four stages:
//
//   1. choose: every installed package with an enabled feature whose target matches;
//   2. validate: dependencies, conflicts, constraints, stored option values, built-in resolvers;
//   3. order: a depth-first post-order over the dependencies, so each package follows what it
//      needs (roots and siblings in ascending id order);
//   4. collect: each package's writes, overlays, derived discs, plugins and resources under its
//      selection, then the collision checks and the fingerprint.
//
// No stage stops at its first problem: every error text is collected, so the user sees all of
// them at once. Errors of stages 1 to 3 end the resolution before anything is collected; any
// error at all leaves a plan that holds only its errors and collision diagnostics.
#include <algorithm>

#include "mods/mod_effective.h"
#include "mods/mod_files.h"
#include "mods/mod_packages.h"
#include "mods/mod_plugins.h"
#include "mods/mod_semver.h"

namespace VantrelixV4 {

namespace {

constexpr std::string_view kBuiltinPrefix = "builtin:";

using Write = ModResolution::Write;

const ModSelection kNoSelection;

bool target_matches(const ModTarget& t, const std::string& game_id, const std::string& exe_sha256,
                    const std::string& disc_sha256) {
    return (t.game_id == "*" || t.game_id == game_id) && (t.exe_sha256.empty() || t.exe_sha256 == exe_sha256) &&
           (t.disc_sha256.empty() || t.disc_sha256 == disc_sha256);
}

bool when_integer_passes(const ModPackage& p, const ModSelection& s, const ModPatch& patch) {
    int64_t v = 0;
    if (!parse_canonical_int64(effective_option_value(p, s, patch.feature, patch.when_integer_option), v)) return false;
    const int64_t rhs = patch.when_integer_value;
    switch (patch.when_integer_op) {
        case ModIntegerPredicateOp::eq: return v == rhs;
        case ModIntegerPredicateOp::ne: return v != rhs;
        case ModIntegerPredicateOp::lt: return v < rhs;
        case ModIntegerPredicateOp::le: return v <= rhs;
        case ModIntegerPredicateOp::gt: return v > rhs;
        case ModIntegerPredicateOp::ge: return v >= rhs;
    }
    return false;
}

// An integer option's effective value plus an addend, as an unsigned number no larger than
// `max`; false when the text is no canonical integer, the sum overflows or leaves the range.
bool option_number(const ModPackage& p, const ModSelection& s, const std::string& feature, const std::string& option,
                   int64_t addend, uint64_t max, uint64_t& out) {
    int64_t v = 0, sum = 0;
    if (!parse_canonical_int64(effective_option_value(p, s, feature, option), v)) return false;
    if (__builtin_add_overflow(v, addend, &sum) || sum < 0 || uint64_t(sum) > max) return false;
    out = uint64_t(sum);
    return true;
}

void put_le(ModBytes& bytes, uint64_t at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

// One package's contribution under its selection.
class PackageCollector {
public:
    PackageCollector(const ModPackage& package, const ModSelection& selection, const ModBuiltinResolverContext& context,
                     ModResolution& plan)
        : p_(package), s_(selection), context_(context), plan_(plan) {}

    void run() {
        if (p_.resolver == "declarative") {
            derived_discs();
            patches();
        } else {
            builtin();
        }
        overlays();
        plugins();
        resources();
    }

private:
    // Whether an item of `feature` with these conditions takes part.
    bool active(const std::string& feature, const ModConditions& conditions) const {
        const ModFeature* f = find_feature(p_, feature);
        return f && feature_effectively_enabled(p_, s_, *f) && conditions_match(p_, s_, feature, conditions);
    }

    void error(const std::string& feature, const std::string& reason) {
        plan_.errors.push_back(p_.id + "/" + feature + ": " + reason);
    }

    // The items that take part, by `order` with ties in manifest order.
    template <class Item, class Keep>
    std::vector<const Item*> kept_in_order(const std::vector<Item>& items, Keep keep) const {
        std::vector<const Item*> kept;
        for (const Item& item : items)
            if (keep(item)) kept.push_back(&item);
        std::stable_sort(kept.begin(), kept.end(), [](const Item* a, const Item* b) { return a->order < b->order; });
        return kept;
    }

    void builtin() {
        const std::string name = p_.resolver.substr(kBuiltinPrefix.size());
        const ModBuiltinResolver* resolver = mod_find_builtin_resolver(name);
        // Validation refused a package whose resolver is not registered, so this always finds one.
        if (!resolver) return;
        if (!(*resolver)(p_, s_, context_, plan_.writes, plan_.errors) && plan_.errors.empty())
            plan_.errors.push_back(p_.id + ": built-in resolver failed");
    }

    void derived_discs() {
        if (p_.features.empty() || !p_.features.front().legacy || !s_.enabled) return;
        for (const ModDerivedDisc& d : p_.derived_discs) {
            if (!conditions_match(p_, s_, "legacy", d.conditions)) continue;
            plan_.derived_discs.push_back(
                {d.kind, d.patch, d.patch_sha256, uint64_t(d.output_size), d.output_sha256, p_.id});
        }
    }

    void patches() {
        const auto kept = kept_in_order(p_.patches, [&](const ModPatch& patch) {
            return active(patch.feature, patch.conditions) &&
                   (!patch.has_when_integer || when_integer_passes(p_, s_, patch));
        });
        for (const ModPatch* patch : kept) build_write(*patch);
    }

    void build_write(const ModPatch& patch) {
        Write w;
        w.target = patch.target;
        w.offset = patch.offset;
        w.expected = patch.expected;
        w.package = p_.id;
        w.feature = patch.feature;
        if (!patch.replace.empty()) {
            w.replace = patch.replace;
        } else if (!patch.replace_from_option.empty()) {
            if (!replace_from(patch, w.replace)) return;
        } else if (!sparse_fields(patch, w.fields)) {
            return;
        }
        plan_.writes.push_back(std::move(w));
    }

    // The guard with the option's value encoded into it; false when no write is emitted.
    bool replace_from(const ModPatch& patch, ModBytes& replacement) {
        const std::string& option = patch.replace_from_option;
        if (patch.omit_when_default) {
            const ModOption* o = find_option(p_, patch.feature, option);
            if (o && effective_option_value(p_, s_, patch.feature, option) == o->default_value) return false;
        }
        const ModBytes& guard = patch.expected;
        const size_t width = encoding_width(patch.encoding);
        const bool mips = patch.encoding == ModValueEncoding::mips_lui_ori_u32;
        uint64_t value = 0;
        // The reader keeps the value inside the guard; a record built otherwise is refused the same way.
        const bool fits = mips
                              ? guard.size() >= width
                              : patch.replace_from_offset >= 0 && uint64_t(patch.replace_from_offset) <= guard.size() &&
                                    width <= guard.size() - uint64_t(patch.replace_from_offset);
        if (!fits || !option_number(p_, s_, patch.feature, option, patch.addend, encoding_max(patch.encoding), value)) {
            error(patch.feature, "could not encode replace_from option " + option);
            return false;
        }
        replacement = guard;
        if (mips) {
            put_le(replacement, 0, value >> 16, 2);  // the LUI immediate: bits 16-31
            put_le(replacement, 4, value, 2);        // the ORI immediate: bits 0-15
        } else {
            put_le(replacement, uint64_t(patch.replace_from_offset), value, width);
        }
        return replacement != guard || patch.omit_when_default;
    }

    // The owned spans that differ from the guard, by offset; false when no write is emitted.
    bool sparse_fields(const ModPatch& patch, std::vector<Write::Field>& fields) {
        const ModBytes& guard = patch.expected;
        std::vector<Write::Field> spans;
        for (const ModPatchField& f : patch.fields) {
            const uint64_t at = uint64_t(f.offset);
            if (!f.option.empty()) {
                uint64_t value = 0;
                if (f.offset < 0 ||
                    !option_number(p_, s_, patch.feature, f.option, f.addend, encoding_max(f.encoding), value)) {
                    error(patch.feature, "could not encode sparse field option " + f.option);
                    return false;
                }
                if (f.encoding == ModValueEncoding::mips_lui_ori_u32) {
                    spans.push_back({at, {uint8_t(value >> 16), uint8_t(value >> 24)}});
                    spans.push_back({at + 4, {uint8_t(value), uint8_t(value >> 8)}});
                } else {
                    ModBytes bytes(encoding_width(f.encoding));
                    put_le(bytes, 0, value, bytes.size());
                    spans.push_back({at, std::move(bytes)});
                }
            } else {
                spans.push_back({at, f.replace});
            }
        }
        for (Write::Field& span : spans) {
            // A span outside the guard is kept as it is and refused by the collision checks.
            const bool inside = span.offset <= guard.size() && span.bytes.size() <= guard.size() - span.offset;
            if (inside && std::equal(span.bytes.begin(), span.bytes.end(), guard.begin() + ptrdiff_t(span.offset)))
                continue;
            fields.push_back(std::move(span));
        }
        if (fields.empty()) return false;
        std::stable_sort(fields.begin(), fields.end(),
                         [](const Write::Field& a, const Write::Field& b) { return a.offset < b.offset; });
        return true;
    }

    // Whether a when_feature gate names a feature of a planned package in the required state.
    bool gate_holds(const ModOverlay& o) const {
        if (!o.has_when_feature) return true;
        bool state = false;
        if (const auto it = context_.packages.find(o.when_feature_package); it != context_.packages.end()) {
            const ModPackage& other = *it->second;
            const auto sel = context_.selections.find(other.id);
            state = feature_enabled_by_id(other, sel == context_.selections.end() ? kNoSelection : sel->second,
                                          o.when_feature_id);
        }
        return state == o.when_feature_enabled;
    }

    void overlays() {
        const auto kept = kept_in_order(
            p_.overlays, [&](const ModOverlay& o) { return active(o.feature, o.conditions) && gate_holds(o); });
        for (const ModOverlay* o : kept) {
            ModResolution::Overlay out;
            std::string why;
            if (!read_file(o->file, out.payload, &why)) {
                error(o->feature, why);
                continue;
            }
            if (out.payload.size() != o->size ||
                fingerprint_text(out.payload.data(), out.payload.size()) != o->sha256) {
                error(o->feature, "overlay payload changed after installation");
                continue;
            }
            out.target = o->target;
            out.offset = o->offset;
            out.sha256 = o->sha256;
            out.expected_sha256 = o->expected_sha256;
            out.package = p_.id;
            out.feature = o->feature;
            plan_.overlays.push_back(std::move(out));
        }
    }

    void plugins() {
        const auto kept =
            kept_in_order(p_.plugins, [&](const ModPlugin& pl) { return active(pl.feature, pl.conditions); });
        for (const ModPlugin* pl : kept) {
            if (mod_plugin_registered(pl->id))
                plan_.plugins.push_back({pl->id, p_.id, pl->feature});
            else
                error(pl->feature, "trusted plugin is unavailable: " + pl->id);
        }
    }

    void resources() {
        for (const ModResource& r : p_.resources) {
            if (!active(r.feature, {})) continue;
            const std::filesystem::path path = effective_resource_path(p_, s_, r.feature, r.id);
            if (path.empty()) {
                if (r.required) error(r.feature, "required resource not selected: " + r.id);
                continue;
            }
            plan_.resources.push_back({p_.id, r.feature, r.id, path});
        }
    }

    const ModPackage& p_;
    const ModSelection& s_;
    const ModBuiltinResolverContext& context_;
    ModResolution& plan_;
};

}  // namespace

ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256) const {
    ModResolution plan;
    std::vector<std::string>& errors = plan.errors;

    // Stage 1: the packages of the plan, by id.
    std::map<std::string, const ModPackage*> chosen;
    for (const auto& [id, versions] : packages_) {
        const bool has_selection = selections_.count(id) != 0;
        const ModSelection& s = selection_or_empty(id);
        const ModPackage* p = find_selected(id, s);
        if (!p) {
            if (has_selection) errors.push_back("selected package/version is not installed: " + id);
            continue;
        }
        if (!has_enabled_feature(*p, s)) continue;
        const bool matches = std::any_of(p->targets.begin(), p->targets.end(), [&](const ModTarget& t) {
            return target_matches(t, game_id, exe_sha256, disc_sha256);
        });
        if (!matches) {
            errors.push_back("package does not target this game/image: " + id);
            continue;
        }
        chosen[id] = p;
    }

    // Stage 2: validation against each other and against the selections.
    for (const auto& [id, p] : chosen) {
        const ModSelection& s = selection_or_empty(id);
        for (const ModRequirement& dep : p->dependencies) {
            const auto it = chosen.find(dep.id);
            if (it == chosen.end())
                errors.push_back(id + " requires enabled package " + dep.id);
            else if (!version_satisfies(it->second->version, dep.version))
                errors.push_back(id + " requires " + dep.id + " " + dep.version);
        }
        for (const std::string& other : p->conflicts)
            if (chosen.count(other)) errors.push_back(id + " conflicts with " + other);
        std::string feature, reason;
        if (!package_constraints_satisfied(*p, s, &feature, &reason))
            errors.push_back(id + "/" + feature + ": " + reason);
        if (selections_.count(id)) {
            for (const ModOption& o : p->options) {
                const ModFeature* f = find_feature(*p, o.feature);
                if (!f || !feature_effectively_enabled(*p, s, *f)) continue;
                const std::map<std::string, std::string>* values = &s.values;
                if (!f->legacy) {
                    const auto fs = s.features.find(f->id);
                    values = fs == s.features.end() ? nullptr : &fs->second.values;
                }
                if (!values) continue;
                const auto v = values->find(o.id);
                if (v != values->end() && !valid_option_value(o, v->second))
                    errors.push_back(id + "/" + f->id + ": invalid value for " + o.id);
            }
        }
        if (p->resolver.starts_with(kBuiltinPrefix)) {
            const std::string name = p->resolver.substr(kBuiltinPrefix.size());
            if (!mod_find_builtin_resolver(name)) errors.push_back(id + ": built-in resolver is unavailable: " + name);
        }
    }

    // Stage 3: dependency order, a depth-first post-order. A cycle is reported where it closes;
    // its packages are still placed, so every error of the stage is found.
    enum class Visit { unvisited, visiting, done };
    std::map<std::string, Visit> state;
    const std::function<void(const std::string&)> visit = [&](const std::string& id) {
        Visit& v = state[id];
        if (v == Visit::done) return;
        if (v == Visit::visiting) {
            errors.push_back("dependency cycle includes " + id);
            return;
        }
        v = Visit::visiting;
        const ModPackage* p = chosen.at(id);
        std::vector<std::string> deps;
        for (const ModRequirement& dep : p->dependencies)
            if (chosen.count(dep.id)) deps.push_back(dep.id);
        std::sort(deps.begin(), deps.end());
        for (const std::string& dep : deps) visit(dep);
        state[id] = Visit::done;
        plan.packages.push_back(p);
    };
    for (const auto& entry : chosen) visit(entry.first);

    if (!errors.empty()) {
        plan.packages.clear();
        return plan;
    }

    // Stage 4: what each package contributes, in dependency order.
    ModBuiltinResolverContext context;
    context.packages = chosen;
    context.selections = selections_;
    for (const ModPackage* p : plan.packages) PackageCollector(*p, selection_or_empty(p->id), context, plan).run();

    if (plan.derived_discs.size() > 1) {
        std::string owners;
        for (const ModResolution::DerivedDisc& d : plan.derived_discs)
            owners += (owners.empty() ? "" : ", ") + d.package;
        errors.push_back("more than one derived-disc provider is active: " + owners);
    }
    check_plan_collisions(plan);

    if (!errors.empty()) {
        plan.packages.clear();
        plan.writes.clear();
        plan.overlays.clear();
        plan.derived_discs.clear();
        plan.plugins.clear();
        plan.resources.clear();
        return plan;
    }
    plan.fingerprint = plan_fingerprint(plan, selections_, disc_sha256);
    plan.ok = true;
    return plan;
}

}  // namespace VantrelixV4
