// The selection editors: the operations a user interface calls to change what is chosen. Feature
// edits keep the selection consistent with the manifest's requires_feature constraints: switching
// a feature on pulls in the features it requires, switching one off (or changing an option)
// switches off the features whose requirements no longer hold, and an edit that still leaves a
// constraint broken is refused whole. Feature edits work on a copy of the selection and replace
// the stored one only when every constraint holds.
#include <set>

#include "diagnostics/report_text.h"
#include "mods/mod_effective.h"
#include "mods/mod_packages.h"
#include "mods/mod_semver.h"

namespace VantrelixV4 {

namespace fs = std::filesystem;

namespace {

bool refuse(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Switches on, explicitly, every feature that `feature_id` requires, with the option values those
// requirements name, and what they require in turn. `active` holds the features being pulled in,
// which ends requirement cycles.
bool apply_feature_requirements(const ModPackage& package, ModSelection& selection, const std::string& feature_id,
                                std::set<std::string>& active, std::string* error) {
    if (!active.insert(feature_id).second) return true;
    for (const ModConstraint& c : package.constraints) {
        if (c.kind != ModConstraintKind::requires_feature || c.feature != feature_id) continue;
        const ModFeature* required = find_feature(package, c.requires_feature);
        if (!required || required->legacy) return refuse(error, feature_id + ": has an invalid feature requirement");
        ModFeatureSelection& f = selection.features[required->id];
        f.enabled = true;
        f.set_by_user = true;
        if (!c.requires_option.empty()) f.values[c.requires_option] = c.requires_value;
        if (!apply_feature_requirements(package, selection, required->id, active, error)) return false;
    }
    active.erase(feature_id);
    return true;
}

// Switches off, explicitly, every enabled feature whose requires_feature constraint fails, until
// nothing changes (switching one off can break another's requirement).
void cascade_unsatisfied_feature_requirements(const ModPackage& package, ModSelection& selection) {
    for (bool changed = true; changed;) {
        changed = false;
        for (const ModConstraint& c : package.constraints) {
            if (c.kind != ModConstraintKind::requires_feature) continue;
            const ModFeature* owner = find_feature(package, c.feature);
            if (!owner || owner->legacy || !feature_effectively_enabled(package, selection, *owner)) continue;
            if (runtime_constraint_satisfied(package, c, selection, nullptr)) continue;
            ModFeatureSelection& f = selection.features[owner->id];
            f.enabled = false;
            f.set_by_user = true;
            changed = true;
        }
    }
}

// Replaces `stored` with the edited copy when every constraint of the package holds under it;
// otherwise refuses, naming the package, the failing constraint's owner and the reason.
bool commit_if_consistent(const ModPackage& package, const std::string& package_id, ModSelection& edited,
                          ModSelection& stored, std::string* error) {
    std::string owner, message;
    if (!package_constraints_satisfied(package, edited, &owner, &message))
        return refuse(error, package_id + "/" + owner + ": " + message);
    stored = std::move(edited);
    return true;
}

}  // namespace

bool ModPackageManager::set_enabled(const std::string& package_id, bool enabled, std::string* error) {
    if (!packages_.count(package_id)) return refuse(error, "package is not installed");
    const ModPackage* p = selected_package(package_id);
    if (!p) return refuse(error, "package/version is not installed");
    if (!is_legacy_only(*p)) return refuse(error, "feature-style packages must be enabled per feature");
    selections_[package_id].enabled = enabled;
    return true;
}

bool ModPackageManager::select_version(const std::string& package_id, const std::string& version, std::string* error) {
    const auto it = packages_.find(package_id);
    if (it == packages_.end() || !it->second.count(version)) return refuse(error, "package version is not installed");
    selections_[package_id].version = version;
    return true;
}

bool ModPackageManager::remove_version(const std::string& package_id, const std::string& version, std::string* error) {
    const ModPackage* in_use = selected_package(package_id);
    if (in_use && in_use->version == version && has_enabled_feature(*in_use, selection_or_empty(package_id)))
        return refuse(error, "cannot remove an active package version");
    for (const auto& [other_id, versions] : packages_) {
        if (other_id == package_id) continue;
        const ModSelection& s = selection_or_empty(other_id);
        const ModPackage* other = find_selected(other_id, s);
        if (!other || !has_enabled_feature(*other, s)) continue;
        for (const ModRequirement& dep : other->dependencies)
            if (dep.id == package_id && version_satisfies(version, dep.version))
                return refuse(error, "cannot remove a version required by " + other_id);
    }
    const auto it = packages_.find(package_id);
    if (it == packages_.end()) return refuse(error, "package version is not installed");
    const auto v = it->second.find(version);
    if (v == it->second.end()) return refuse(error, "package version is not installed");
    std::error_code ec;
    fs::remove_all(v->second.directory, ec);
    if (ec) return refuse(error, "cannot remove package version: " + ec.message());
    it->second.erase(v);
    if (it->second.empty()) packages_.erase(it);
    return true;
}

bool ModPackageManager::set_option(const std::string& package_id, const std::string& option_id,
                                   const std::string& value, std::string* error) {
    const ModPackage* p = selected_package(package_id);
    if (!p) return refuse(error, "package/version is not installed");
    if (!is_legacy_only(*p)) return refuse(error, "feature-style package options must name a feature");
    const ModOption* o = find_option(*p, "legacy", option_id);
    if (!o) return refuse(error, "unknown package option");
    if (!valid_option_value(*o, value)) return refuse(error, "invalid option value");
    selections_[package_id].values[option_id] = value;
    return true;
}

bool ModPackageManager::set_feature_enabled(const std::string& package_id, const std::string& feature_id,
                                            bool enabled, std::string* error) {
    const ModPackage* p = selected_package(package_id);
    const ModFeature* f = p ? find_feature(*p, feature_id) : nullptr;
    if (!f || f->legacy) return refuse(error, "unknown package feature");
    ModSelection& stored = selections_[package_id];
    ModSelection copy = stored;
    if (enabled) {
        std::set<std::string> active;
        if (!apply_feature_requirements(*p, copy, feature_id, active, error)) return false;
    }
    ModFeatureSelection& choice = copy.features[feature_id];
    choice.enabled = enabled;
    choice.set_by_user = true;
    if (!enabled) cascade_unsatisfied_feature_requirements(*p, copy);
    return commit_if_consistent(*p, package_id, copy, stored, error);
}

bool ModPackageManager::set_feature_option(const std::string& package_id, const std::string& feature_id,
                                           const std::string& option_id, const std::string& value,
                                           std::string* error) {
    const ModPackage* p = selected_package(package_id);
    const ModFeature* f = p ? find_feature(*p, feature_id) : nullptr;
    const ModOption* o = f && !f->legacy ? find_option(*p, feature_id, option_id) : nullptr;
    if (!o) return refuse(error, "unknown feature option");
    if (!valid_option_value(*o, value)) return refuse(error, "invalid feature option value");
    ModSelection& stored = selections_[package_id];
    ModSelection copy = stored;
    copy.features[feature_id].values[option_id] = value;  // the feature's state stays as it was
    cascade_unsatisfied_feature_requirements(*p, copy);
    return commit_if_consistent(*p, package_id, copy, stored, error);
}

bool ModPackageManager::set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                  const std::string& resource_id, const std::string& path,
                                                  std::string* error) {
    const ModPackage* p = selected_package(package_id);
    const ModFeature* f = p ? find_feature(*p, feature_id) : nullptr;
    const ModResource* r = nullptr;
    if (f && !f->legacy) {
        for (const ModResource& e : p->resources)
            if (e.feature == feature_id && e.id == resource_id) {
                r = &e;
                break;
            }
    }
    if (!r) return refuse(error, "unknown feature resource");
    if (path.empty()) return refuse(error, "resource path is empty");
    std::error_code ec;
    if (r->format == "directory" || r->format == "folder") {
        if (!fs::is_directory(path, ec)) return refuse(error, "selected resource path is not a directory");
    } else if (!fs::is_regular_file(path, ec)) {
        return refuse(error, "selected resource path is not a file");
    }
    // state.toml holds the path as a TOML string: a name that is not UTF-8 could not be saved.
    if (vx::debug::utf8_first_invalid(path.c_str(), path.size()) != path.size())
        return refuse(error, "resource path is not UTF-8 text");
    selections_[package_id].features[feature_id].resources[resource_id] = path;
    return true;
}

}  // namespace VantrelixV4
