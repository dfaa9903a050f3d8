// The package store of the mod system. One ModPackageManager owns a mods directory:
//
//   <root>/packages/<id>/<version>/manifest.toml   one installed package version and its files
//   <root>/state.toml                              the user's selections
//   <root>/.staging/install-<CRC-32>/              an archive being installed
//
// It keeps every installed version read from its manifest and the user's selections (which
// version, which features, which option values and resource paths), answers what is in force for
// a package, edits the selections with the manifest's constraints kept, installs ZIP package
// archives and resolves everything selected into one mod plan (mod_resolution.h).
//
// Every operation that can fail returns false and puts exactly one message, without a trailing
// line feed, into the optional error string; it is left untouched on success. The store prints
// nothing, with one exception: a manifest that fails to read during a scan is skipped and
// reported on standard error, so a broken package does not vanish silently; the store keeps the
// reason, so that a selection of that package can say why it finds nothing. Used on the main
// thread only; no locks.
#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_resolution.h"

namespace VantrelixV4 {

class ModPackageManager {
public:
    using VersionMap = std::map<std::string, ModPackage>;    // version -> package, byte order
    using PackageMap = std::map<std::string, VersionMap>;    // package id -> versions, byte order
    using SelectionMap = std::map<std::string, ModSelection>;  // package id -> the user's choice

    ModPackageManager() = default;
    explicit ModPackageManager(std::filesystem::path root) : root_(std::move(root)) {}

    // Replaces the root and forgets every package and selection.
    void set_root(std::filesystem::path root);
    const std::filesystem::path& root() const { return root_; }
    const PackageMap& packages() const { return packages_; }
    const SelectionMap& selections() const { return selections_; }

    // Reads one manifest.toml whole into `package` (reset first). False on the first fault, with
    // "<manifest path>: <reason>" in `error`; `package` is then partly filled. Uses no store state.
    static bool read_manifest(const std::filesystem::path& manifest_path, ModPackage& package, std::string* error);

    // Rebuilds `packages` from <root>/packages; selections stay. No packages folder is an empty
    // store. A manifest that fails to read skips its version (reported on standard error). False
    // when a manifest's id or version differs from its folders, or a folder cannot be listed; the
    // versions stored so far remain.
    bool scan(std::string* error);

    // ---- Selection state file (<root>/state.toml) ----
    // Replaces `selections` with the file's content; a missing file is an empty selection. On a
    // fault: false with "<state path>: <reason>", the selections read so far kept.
    bool load_state(std::string* error);
    // Writes `selections` through a temporary file and a rename; the old file stays on failure.
    bool save_state(std::string* error) const;
    // The exact bytes save_state would write; false when a value cannot be written as TOML.
    bool state_text(std::string& text, std::string* error) const;
    // What the next save drops of the selections, one entry per package: the switch and option
    // values of a legacy package are kept only while its version in use is installed and has no
    // features of its own. A package whose switch is off and which has no values loses nothing.
    struct UnsavedSelection {
        std::string package_id;
        std::string dropped;  // "enabled = true", "option values a, b" or both joined by " and "
        std::string why;      // the reason the file cannot hold them
    };
    std::vector<UnsavedSelection> unsaved_selections() const;

    // ---- Queries (an absent selection counts as an empty one) ----
    // The version in use: the pinned version if installed (no fallback), else the highest.
    const ModPackage* selected_package(const std::string& package_id) const;
    const ModFeature* selected_feature(const std::string& package_id, const std::string& feature_id) const;
    bool feature_enabled(const std::string& package_id, const std::string& feature_id) const;
    std::filesystem::path feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                                const std::string& resource_id) const;
    // The effective value text; empty when no version of the package is in use.
    std::string feature_option_value(const std::string& package_id, const std::string& feature_id,
                                     const std::string& option_id) const;
    // Why the package takes no part in a plan under its selection: no version in use (not
    // installed, its manifest refused by the scan, or the pinned version missing) or nothing of it
    // switched on. Empty when a version is in use with a feature on.
    std::string inactive_reason(const std::string& package_id) const;

    // ---- Selection editors: change the in-memory selections only ----
    // Switches a legacy package (one whose only feature is the implicit "legacy") on or off.
    bool set_enabled(const std::string& package_id, bool enabled, std::string* error);
    // Pins an installed version; other choices stay as they are.
    bool select_version(const std::string& package_id, const std::string& version, std::string* error);
    // Deletes an installed version from disk and the store, unless it is in use with a feature on
    // or an enabled package requires it.
    bool remove_version(const std::string& package_id, const std::string& version, std::string* error);
    // Sets an option value of a legacy package.
    bool set_option(const std::string& package_id, const std::string& option_id, const std::string& value,
                    std::string* error);
    // Switches a feature: on pulls in the features it requires, off switches off the features
    // whose requirements no longer hold. Refused whole when a constraint would still be broken.
    bool set_feature_enabled(const std::string& package_id, const std::string& feature_id, bool enabled,
                             std::string* error);
    // Sets a feature option, switching off features whose requirements no longer hold; refused
    // whole when a constraint would still be broken.
    bool set_feature_option(const std::string& package_id, const std::string& feature_id,
                            const std::string& option_id, const std::string& value, std::string* error);
    // Stores the chosen file or directory of a feature resource after checking its type on disk.
    bool set_feature_resource_path(const std::string& package_id, const std::string& feature_id,
                                   const std::string& resource_id, const std::string& path, std::string* error);

    // ---- Resolution and installation ----
    // The plan for one game, executable image and disc (SHA-256 texts; empty when unknown).
    // Reads the store, the selections and the plugin and built-in resolver registries; changes
    // nothing. Never stops at the first problem: a failed plan (ok false) lists every error.
    ModResolution resolve(const std::string& game_id, const std::string& exe_sha256,
                          const std::string& disc_sha256) const;
    // Installs a ZIP package archive as packages/<id>/<version>, named by the manifest it carries,
    // through a staging folder under <root>/.staging and one rename that never replaces an existing
    // folder. On success the package is in the store and `id` and `version` (when given) are set;
    // on failure nothing is left but <root>/.staging, and only `error` is set.
    bool install_archive(const std::filesystem::path& archive, std::string* id, std::string* version,
                         std::string* error);

private:
    // The installed version in use under `selection`, or null.
    const ModPackage* find_selected(const std::string& package_id, const ModSelection& selection) const;
    // The selection of a package, or an empty one.
    const ModSelection& selection_or_empty(const std::string& package_id) const;

    // Why no installed version serves `selection`; empty when one does.
    std::string missing_reason(const std::string& package_id, const ModSelection& selection) const;

    std::filesystem::path root_;  // the mods directory
    PackageMap packages_;         // every installed package version
    SelectionMap selections_;     // may name packages that are not installed
    // Versions the last scan skipped: id folder -> version folder -> the reader's message.
    std::map<std::string, std::map<std::string, std::string>> refused_;
};

}  // namespace VantrelixV4
