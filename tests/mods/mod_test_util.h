// Helpers for the mod package tests: manifests written into a scratch mods folder.
#pragma once
#include <filesystem>
#include <string>

#include "test_util.h"

namespace vxtest {

// Writes `text` to <dir>/manifest.toml (creating the folder) and returns the manifest's path.
inline std::string write_manifest(const std::string& dir, const std::string& text) {
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/manifest.toml";
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path;
}

// Installs a manifest as <root>/packages/<id>/<version>/manifest.toml.
inline std::string install_manifest(const std::string& root, const std::string& id, const std::string& version,
                                    const std::string& text) {
    return write_manifest(root + "/packages/" + id + "/" + version, text);
}

// The identity keys of a manifest (top level: they must come before any table).
inline std::string manifest_identity(int format_version, const std::string& id = "demo",
                                     const std::string& version = "1.0.0") {
    return "format_version = " + std::to_string(format_version) + "\nid = \"" + id + "\"\nversion = \"" + version +
           "\"\nname = \"Demo\"\n";
}

}  // namespace vxtest
