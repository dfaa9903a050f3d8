// Effective feature states and option values under a selection. The manifest gives defaults,
// the selection overrides some of them; an override is used only where the rules say so (an
// unswitched feature record carries values but not a state).
#include "mods/mod_effective.h"

namespace VantrelixV4 {

// Legacy features must branch off before the lookup by id: is_feature_enabled would answer them
// with default_enabled and ignore the selection's switch. For the others only feature.id is used,
// so the feature has to belong to this package.
bool feature_effectively_enabled(const ModPackage& package, const ModSelection& selection, const ModFeature& feature) {
    if (feature.legacy) return selection.enabled;
    return is_feature_enabled(package, selection, feature.id);
}

bool feature_enabled_by_id(const ModPackage& package, const ModSelection& selection, const std::string& feature_id) {
    const ModFeature* f = find_feature(package, feature_id);
    return f && feature_effectively_enabled(package, selection, *f);
}

bool is_feature_enabled(const ModPackage& package, const ModSelection& selection, const std::string& feature_id) {
    const ModFeature* f = find_feature(package, feature_id);
    if (!f) return false;
    if (!f->legacy) {
        const auto it = selection.features.find(feature_id);
        // An entry may exist only to carry values or resources. While set_by_user is false its
        // enabled member is ignored, so a stored false still gives true when default_enabled is
        // true.
        if (it != selection.features.end() && it->second.set_by_user) return it->second.enabled;
    }
    return f->default_enabled;
}

bool has_enabled_feature(const ModPackage& package, const ModSelection& selection) {
    // A package without features gives false even when selection.enabled is true.
    for (const ModFeature& f : package.features)
        if (feature_effectively_enabled(package, selection, f)) return true;
    return false;
}

std::string effective_option_value(const ModPackage& package, const ModSelection& selection,
                                   const std::string& feature_id, const std::string& option_id) {
    if (const ModFeature* f = find_feature(package, feature_id)) {
        const std::map<std::string, std::string>* values = nullptr;
        // Legacy options live in the selection's own value map; an entry in selection.features
        // under a legacy id is not consulted.
        if (f->legacy) {
            values = &selection.values;
        } else if (const auto it = selection.features.find(feature_id); it != selection.features.end()) {
            values = &it->second.values;
        }
        if (values) {
            // Presence decides, not content: a stored empty text wins over the manifest default,
            // and set_by_user plays no part here.
            if (const auto v = values->find(option_id); v != values->end()) return v->second;
        }
    }
    const ModOption* o = find_option(package, feature_id, option_id);
    return o ? o->default_value : std::string();
}

bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature_id,
                      const ModConditions& conditions) {
    // The comparison is textual, so "01" does not meet a required "1". An empty condition list
    // matches.
    for (const auto& [option_id, required] : conditions)
        if (effective_option_value(package, selection, feature_id, option_id) != required) return false;
    return true;
}

std::filesystem::path effective_resource_path(const ModPackage& package, const ModSelection& selection,
                                              const std::string& feature_id, const std::string& resource_id) {
    const ModFeature* f = find_feature(package, feature_id);
    if (!f || f->legacy) return {};
    const auto it = selection.features.find(feature_id);
    if (it == selection.features.end()) return {};
    const auto r = it->second.resources.find(resource_id);
    return r == it->second.resources.end() ? std::filesystem::path() : std::filesystem::path(r->second);
}

bool runtime_constraint_satisfied(const ModPackage& package, const ModConstraint& constraint,
                                  const ModSelection& selection, std::string* message) {
    // Returning false lets each refusal be one return statement; a null message drops the text but
    // keeps the result.
    const auto fail = [&](std::string text) {
        if (message) *message = std::move(text);
        return false;
    };
    if (!feature_enabled_by_id(package, selection, constraint.feature)) return true;
    switch (constraint.kind) {
        case ModConstraintKind::ordered_integer:
            // The callback resolves ids within the owner feature, so the check sees stored values
            // first and defaults otherwise.
            return constraint_satisfied(
                package, constraint,
                [&](const std::string& id) { return effective_option_value(package, selection, constraint.feature, id); },
                message);
        case ModConstraintKind::requires_feature: {
            const ModFeature* req = find_feature(package, constraint.requires_feature);
            // The test groups as (!req || name is empty), so req->name is read only when req is
            // non-null; the id stands in for a missing name.
            const std::string label = !req || req->name.empty() ? constraint.requires_feature : req->name;
            if (!req || !feature_effectively_enabled(package, selection, *req))
                return fail("requires " + label + " to be enabled");
            // The enabled test has to come first, because effective_option_value also returns
            // values stored for a feature that is off.
            if (constraint.requires_option.empty()) return true;
            const std::string value =
                effective_option_value(package, selection, constraint.requires_feature, constraint.requires_option);
            if (value == constraint.requires_value) return true;
            const ModOption* o = find_option(package, constraint.requires_feature, constraint.requires_option);
            const std::string option_label = o && !o->label.empty() ? o->label : constraint.requires_option;
            // With label "Turbo", option label "Mode" and required value "2" the message reads
            // "requires Turbo Mode = 2".
            return fail("requires " + label + " " + option_label + " = " + constraint.requires_value);
        }
    }
    // Every case above returns, so only a kind outside them gets here, and it is refused instead
    // of being taken as met.
    return fail("unsupported constraint kind");
}

bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection, std::string* feature_id,
                                   std::string* message) {
    // Stopping at the first failure keeps feature_id and message about the same constraint;
    // feature_id is left untouched on success.
    for (const ModConstraint& c : package.constraints) {
        if (!runtime_constraint_satisfied(package, c, selection, message)) {
            if (feature_id) *feature_id = c.feature;
            return false;
        }
    }
    return true;
}

}  // namespace VantrelixV4
