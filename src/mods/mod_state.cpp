// Writing the user's selections to <root>/state.toml (format 2). The text is built whole, in a
// fixed order (packages by id, then feature choices by package and feature id), so the same
// selections always give the same bytes. Values are always TOML strings; control characters are
// escaped so that every value reads back, and the file is replaced through a temporary beside it
// and a rename, never deleted first.
#include <cerrno>
#include <cstring>

#include "config/toml_text.h"
#include "mods/mod_packages.h"
#include "platform/host_paths.h"

namespace VantrelixV4 {

namespace fs = std::filesystem;

namespace {

class StateText {
public:
    // Appends `key = "value"`; the key is quoted unless it can be bare (ids may hold ".").
    void entry(const std::string& key, const std::string& value) {
        if (toml_bare_key(key.c_str()) && key.find('\0') == std::string::npos) {
            text += key;
        } else {
            string(key);
        }
        text += " = ";
        string(value);
        text += '\n';
    }
    void line(const std::string& s) {
        text += s;
        text += '\n';
    }
    void table(const char* header, const std::map<std::string, std::string>& values) {
        if (values.empty()) return;
        line(header);
        for (const auto& [key, value] : values) entry(key, value);
    }

    std::string text;
    bool utf8 = true;  // false once a text could not be written as a TOML string

private:
    void string(const std::string& s) { utf8 = append_toml_string(text, s) && utf8; }
};

const char* bool_word(bool b) { return b ? "true" : "false"; }

}  // namespace

bool ModPackageManager::state_text(std::string& text, std::string* error) const {
    StateText out;
    out.line("format_version = 2");
    for (const auto& [id, selection] : selections_) {
        out.line("");
        out.line("[[package]]");
        out.entry("id", id);
        if (!selection.version.empty()) out.entry("version", selection.version);
        // The legacy switch and values mean something only for a package whose version in use
        // has no features of its own (what else is dropped: unsaved_selections).
        const ModPackage* p = find_selected(id, selection);
        if (p && is_legacy_only(*p)) {
            out.line(std::string("enabled = ") + bool_word(selection.enabled));
            out.table("[package.values]", selection.values);
        }
    }
    for (const auto& [id, selection] : selections_) {
        const ModPackage* p = find_selected(id, selection);
        for (const auto& [feature_id, f] : selection.features) {
            // An unswitched choice is saved as the manifest's default, which it stands for.
            bool enabled = f.enabled;
            if (!f.set_by_user && p) {
                if (const ModFeature* declared = find_feature(*p, feature_id)) enabled = declared->default_enabled;
            }
            out.line("");
            out.line("[[feature]]");
            out.entry("package_id", id);
            out.entry("id", feature_id);
            out.line(std::string("enabled = ") + bool_word(enabled));
            out.table("[feature.values]", f.values);
            out.table("[feature.resources]", f.resources);
        }
    }
    if (!out.utf8) {
        if (error) *error = "cannot save selections: a value is not UTF-8 text";
        return false;
    }
    text = std::move(out.text);
    return true;
}

std::vector<ModPackageManager::UnsavedSelection> ModPackageManager::unsaved_selections() const {
    std::vector<UnsavedSelection> out;
    for (const auto& [id, selection] : selections_) {
        const ModPackage* p = find_selected(id, selection);
        if (p && is_legacy_only(*p)) continue;  // written whole
        std::string dropped = selection.enabled ? "enabled = true" : "";
        if (!selection.values.empty()) {
            dropped += dropped.empty() ? "option values " : " and option values ";
            for (auto it = selection.values.begin(); it != selection.values.end(); ++it)
                dropped += (it == selection.values.begin() ? "" : ", ") + it->first;
        }
        if (dropped.empty()) continue;  // the defaults: nothing is lost
        std::string why = p ? "version " + p->version +
                                  " in use has features of its own, switched with [[feature]] tables"
                            : missing_reason(id, selection);
        out.push_back({id, std::move(dropped), std::move(why)});
    }
    return out;
}

bool ModPackageManager::save_state(std::string* error) const {
    const auto fail = [&](std::string message) {
        if (error) *error = std::move(message);
        return false;
    };
    std::error_code ec;
    fs::create_directories(root_, ec);
    if (ec) return fail("cannot create mods directory: " + ec.message());
    std::string text;
    if (!state_text(text, error)) return false;

    // The temporary gets a fresh name beside state.toml, so its name is known only once it exists.
    const fs::path path = root_ / "state.toml";
    vx::platform::AtomicFile file;
    if (!file.open(path.string().c_str())) return fail("cannot write a temporary file beside " + path.string());
    if (!file.write(text.data(), text.size())) return fail(std::string("cannot finish ") + file.temp_path());
    if (!file.commit()) return fail(std::string("cannot publish state: ") + std::strerror(errno));
    return true;
}

}  // namespace VantrelixV4
