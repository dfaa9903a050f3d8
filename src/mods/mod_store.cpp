// The package store: the scan of <root>/packages and the read-only queries over the installed
// versions and the user's selections. Which version is in use and what a feature or option holds
// are answered by the rules of mod_effective.h, the same ones the editors and the resolver use.
#include <cstdio>
#include <string>

#include "mods/mod_effective.h"
#include "mods/mod_packages.h"
#include "mods/mod_semver.h"
#include "platform/setting_report.h"

namespace VantrelixV4 {

namespace fs = std::filesystem;

namespace {

const ModSelection kNoSelection;

// The TOML library's messages span several lines (a source excerpt); a console line is one line,
// and what the excerpt quotes from the file is shown as every report shows user text.
std::string one_line(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const char d = (c == '\n' || c == '\r') ? ' ' : c;
        if (d == ' ' && !out.empty() && out.back() == ' ') continue;
        out += d;
    }
    return vx::platform::printable(out);
}

// The folders directly inside `dir` (symbolic links followed), in the file system's order.
bool list_folders(const fs::path& dir, std::vector<fs::path>& out, std::string* error) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec)) out.push_back(it->path());
    }
    if (!ec) return true;
    if (error) *error = "cannot scan packages: " + ec.message();
    return false;
}

}  // namespace

void ModPackageManager::set_root(fs::path root) {
    root_ = std::move(root);
    packages_.clear();
    selections_.clear();
    refused_.clear();
}

bool ModPackageManager::scan(std::string* error) {
    packages_.clear();
    refused_.clear();
    const fs::path packages_dir = root_ / "packages";
    std::error_code ec;
    if (!fs::exists(packages_dir, ec)) return true;  // also when its status cannot be determined
    std::vector<fs::path> id_dirs;
    if (!list_folders(packages_dir, id_dirs, error)) return false;
    for (const fs::path& id_dir : id_dirs) {
        std::vector<fs::path> version_dirs;
        if (!list_folders(id_dir, version_dirs, error)) return false;
        for (const fs::path& version_dir : version_dirs) {
            const fs::path manifest = version_dir / "manifest.toml";
            if (!fs::exists(manifest, ec)) continue;
            ModPackage package;
            std::string why;
            if (!read_manifest(manifest, package, &why)) {
                // A broken package never stops the scan, but the user learns why it is missing.
                why = one_line(why);
                std::fprintf(stderr, "vantrelix: mod package skipped: %s\n", why.c_str());
                refused_[id_dir.filename().string()][version_dir.filename().string()] = std::move(why);
                continue;
            }
            if (package.id != id_dir.filename().string() || package.version != version_dir.filename().string()) {
                if (error) *error = "package path does not match manifest id/version: " + manifest.string();
                return false;
            }
            packages_[package.id][package.version] = std::move(package);
        }
    }
    return true;
}

const ModPackage* ModPackageManager::find_selected(const std::string& package_id, const ModSelection& selection) const {
    const auto it = packages_.find(package_id);
    if (it == packages_.end() || it->second.empty()) return nullptr;
    const VersionMap& versions = it->second;
    if (!selection.version.empty()) {
        const auto v = versions.find(selection.version);
        return v == versions.end() ? nullptr : &v->second;
    }
    // Highest by semantic order; among versions ranked equal the first in text order stays.
    const ModPackage* best = nullptr;
    for (const auto& [version, package] : versions)
        if (!best || compare_semver(version, best->version) > 0) best = &package;
    return best;
}

std::string ModPackageManager::missing_reason(const std::string& package_id, const ModSelection& selection) const {
    if (find_selected(package_id, selection)) return "";
    const auto refused = refused_.find(package_id);
    std::string reasons;  // the scan's, for the versions that could serve the selection
    if (refused != refused_.end())
        for (const auto& [version, why] : refused->second)
            if (selection.version.empty() || selection.version == version)
                reasons += (reasons.empty() ? "" : "; ") + why;
    const std::string what =
        selection.version.empty() ? "not installed" : "version " + selection.version + " is not installed";
    if (!reasons.empty()) return what + ": its manifest was refused: " + reasons;
    std::string versions;
    if (const auto installed = packages_.find(package_id); installed != packages_.end())
        for (const auto& entry : installed->second) versions += (versions.empty() ? "" : ", ") + entry.first;
    if (!versions.empty()) return what + " (installed: " + versions + ")";
    return what + " (no manifest.toml under " + (root_ / "packages" / package_id).string() + ")";
}

std::string ModPackageManager::inactive_reason(const std::string& package_id) const {
    const ModSelection& selection = selection_or_empty(package_id);
    const ModPackage* p = find_selected(package_id, selection);
    if (!p) return missing_reason(package_id, selection);
    if (has_enabled_feature(*p, selection)) return "";
    return "version " + p->version + (is_legacy_only(*p) ? " is not switched on (enabled = true under its [[package]])"
                                                         : " has no feature switched on");
}

const ModSelection& ModPackageManager::selection_or_empty(const std::string& package_id) const {
    const auto it = selections_.find(package_id);
    return it == selections_.end() ? kNoSelection : it->second;
}

const ModPackage* ModPackageManager::selected_package(const std::string& package_id) const {
    return find_selected(package_id, selection_or_empty(package_id));
}

const ModFeature* ModPackageManager::selected_feature(const std::string& package_id,
                                                      const std::string& feature_id) const {
    const ModPackage* p = selected_package(package_id);
    return p ? find_feature(*p, feature_id) : nullptr;
}

bool ModPackageManager::feature_enabled(const std::string& package_id, const std::string& feature_id) const {
    const ModPackage* p = selected_package(package_id);
    return p && feature_enabled_by_id(*p, selection_or_empty(package_id), feature_id);
}

fs::path ModPackageManager::feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                  const std::string& resource_id) const {
    const ModPackage* p = selected_package(package_id);
    return p ? effective_resource_path(*p, selection_or_empty(package_id), feature_id, resource_id) : fs::path();
}

std::string ModPackageManager::feature_option_value(const std::string& package_id, const std::string& feature_id,
                                                    const std::string& option_id) const {
    const ModPackage* p = selected_package(package_id);
    return p ? effective_option_value(*p, selection_or_empty(package_id), feature_id, option_id) : std::string();
}

}  // namespace VantrelixV4
