// The mod runtime's state and start-up: opening the package store for one game, committing the
// plan resolved against the launch disc, and dropping it for a netplay session. The plan is
// checked whole before it replaces anything: a refused commit leaves the plan in force as it was.
//
// The executable and the disc are fingerprinted only when the plan can depend on it: a hash that
// an installed package's target names must be matched, and the disc's enters the fingerprint of
// every plan that holds a package. A game without mods (or with none enabled and none naming a
// hash) is never read whole at start-up; the fingerprints then stay empty, which is also what an
// empty plan's fingerprint is computed from. Each is computed at most once per path.
//
// The selections are written back at commit only when the file would change. The runtime itself
// never edits them, so a game whose mods folder cannot be written (a read-only install) still
// starts; a save that fails is reported as a warning, as nothing of the plan depends on it. What a
// save drops (the switch of a package that is not installed) is named, one line each.
//
// A commit tells what it installed: the plan with its packages and what it does, and for each
// selected package that takes no part, why; with nothing to apply at all, one line says why.
#include "mod_runtime/mod_runtime.h"

#include <cstdio>

#include "mod_runtime/mod_derived_disc.h"
#include "mod_runtime/mod_fingerprint.h"
#include "mod_runtime/mod_runtime_state.h"
#include "platform/host_paths.h"
#include "platform/setting_report.h"

namespace fs = std::filesystem;

namespace VantrelixV4 {
namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

bool fail(const RuntimeMods& s, std::string* error) {
    if (error) *error = s.error;
    return false;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

// Whether state.toml would change if the selections were saved now. A missing file with nothing
// selected needs no file.
bool state_file_stale(const ModPackageManager& m) {
    std::string text;
    if (!m.state_text(text, nullptr)) return true;  // save_state then says why it cannot
    const vx::platform::FileRead f = vx::platform::read_regular_file((m.root() / "state.toml").string(), text.size());
    if (f.status == vx::platform::ReadStatus::missing) return !m.selections().empty();
    return f.status != vx::platform::ReadStatus::ok || f.truncated ||
           std::string(f.bytes.begin(), f.bytes.end()) != text;
}

// Which fingerprints some installed package's targets name, whatever is selected.
struct HashesNamed {
    bool exe = false;
    bool disc = false;
};

HashesNamed hashes_named(const ModPackageManager& m) {
    HashesNamed named;
    for (const auto& [id, versions] : m.packages())
        for (const auto& [version, p] : versions)
            for (const ModTarget& t : p.targets) {
                named.exe = named.exe || !t.exe_sha256.empty();
                named.disc = named.disc || !t.disc_sha256.empty();
            }
    return named;
}

// A fingerprint that cannot be computed is empty: targets that name it then do not match.
void fingerprint_once(const fs::path& path, bool& done, std::string& hex) {
    if (done) return;
    std::string ignored;
    if (!sha256_file(path, hex, ignored)) hex.clear();
    done = true;
}

// Writes the selections when the file would change, naming what the file cannot hold.
void save_selections(const ModPackageManager& m) {
    if (!state_file_stale(m)) return;
    const std::vector<ModPackageManager::UnsavedSelection> dropped = m.unsaved_selections();
    std::string why;
    if (!m.save_state(&why)) {
        std::fprintf(stderr, "vantrelix: mod selections not saved: %s\n", why.c_str());
        return;
    }
    const std::string file = (m.root() / "state.toml").string();
    for (const ModPackageManager::UnsavedSelection& d : dropped)
        vx::platform::report_setting(file, 0, "[[package]] " + d.package_id, d.why, d.dropped + " dropped from the file");
}

// "1 overlay", "2 overlays".
std::string count(size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// What the installed plan applies, and why each selected package that is not in it is left out.
void report_plan(const RuntimeMods& s) {
    const ModResolution& plan = s.active;
    std::vector<std::pair<std::string, std::string>> left_out;  // package id, why
    for (const auto& [id, selection] : s.manager.selections())
        if (std::string why = s.manager.inactive_reason(id); !why.empty()) left_out.emplace_back(id, std::move(why));
    if (plan.packages.empty()) {
        if (left_out.empty()) return;  // nothing selected and nothing on by default: nothing to say
        std::string line;
        for (const auto& [id, why] : left_out) line += (line.empty() ? "" : "; ") + id + ": " + why;
        std::printf("vantrelix: no mod applies: %s\n", line.c_str());
        return;
    }
    std::string packages, plugins;
    for (const ModPackage* p : plan.packages) packages += (packages.empty() ? "" : ", ") + p->id + " " + p->version;
    for (const ModResolution::Plugin& p : plan.plugins) plugins += (plugins.empty() ? "" : ", ") + p.id;
    size_t ram = 0;
    for (const ModResolution::Write& w : plan.writes) ram += w.target == ModPatchTarget::main_exe ? 1 : 0;
    std::string does = count(ram, "RAM write", "RAM writes") + ", " +
                       count(plan.writes.size() - ram, "disc patch", "disc patches") + ", " +
                       count(plan.overlays.size(), "overlay", "overlays") + ", " +
                       (plugins.empty() ? "no plugins" : "plugins " + plugins);
    if (!plan.derived_discs.empty()) does += ", a derived disc";
    std::printf("vantrelix: mod plan %s: %s; %s\n", plan.fingerprint.c_str(), packages.c_str(), does.c_str());
    for (const auto& [id, why] : left_out)
        std::printf("vantrelix: mod package %s not applied: %s\n", id.c_str(), why.c_str());
}

// The stock bytes under every overlay that names them must be exactly those.
bool stock_ranges_match(RuntimeMods& s, const ModResolution& plan) {
    for (const ModResolution::Overlay& o : plan.overlays) {
        if (o.expected_sha256.empty()) continue;
        std::string hex, why;
        if (!sha256_disc_range(s.disc_path, o.target, o.offset, o.payload.size(), hex, why)) {
            s.error = why;
            return false;
        }
        if (hex != o.expected_sha256) {
            s.error = o.package + "/" + o.feature + ": stock overlay range checksum failed";
            return false;
        }
    }
    return true;
}

}  // namespace

RuntimeMods& mod_runtime_state() {
    static RuntimeMods s;
    return s;
}

bool mod_runtime_initialize(const fs::path& mods_root, const std::string& game_id, uint32_t entry_pc,
                            const fs::path& exe, std::string* error) {
    RuntimeMods& s = mod_runtime_state();
    s = RuntimeMods{};
    s.manager.set_root(mods_root);
    s.game_id = game_id;
    s.trigger_address = entry_pc & kPhysMask;
    if (!s.manager.scan(&s.error) || !s.manager.load_state(&s.error)) return fail(s, error);
    // Fingerprinted at commit, when a target names an executable hash.
    s.exe_path = exe;
    s.initialized = true;
    return true;
}

bool mod_runtime_commit(const fs::path& disc, std::string* error) {
    RuntimeMods& s = mod_runtime_state();
    if (!s.initialized) return true;
    if (disc != s.disc_path) {
        s.disc_path = disc;
        s.disc_sha256.clear();
        s.disc_hashed = false;
    }
    const HashesNamed named = hashes_named(s.manager);
    if (named.exe) fingerprint_once(s.exe_path, s.exe_hashed, s.exe_sha256);
    if (named.disc) fingerprint_once(s.disc_path, s.disc_hashed, s.disc_sha256);

    ModResolution plan = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256);
    // No target looked at the disc's hash, so the plan is the same with it; but a plan that holds
    // a package shows its fingerprint (messages, the derived disc's cache name).
    if (plan.ok && !plan.packages.empty() && !s.disc_hashed) {
        fingerprint_once(s.disc_path, s.disc_hashed, s.disc_sha256);
        plan.fingerprint = plan_fingerprint(plan, s.manager.selections(), s.disc_sha256);
    }
    if (!plan.ok) {
        s.error = joined(plan.errors);
        return fail(s, error);
    }
    if (!stock_ranges_match(s, plan)) return fail(s, error);
    fs::path derived;
    if (!materialize_derived_disc(s, plan, derived, s.error)) return fail(s, error);

    save_selections(s.manager);

    mod_runtime_install_plan(s, std::move(plan));
    s.derived_disc_path = derived;
    s.plan_handled = s.plan_applied = false;
    s.error.clear();
    report_plan(s);
    return true;
}

bool mod_runtime_clear_for_netplay(std::string* error) {
    RuntimeMods& s = mod_runtime_state();
    if (error) error->clear();
    if (!s.initialized) return true;
    mod_runtime_install_plan(s, ModResolution{});
    s.derived_disc_path.clear();
    s.plan_handled = s.plan_applied = s.disc_patches_enabled = s.disc_plan_rejected = false;
    s.error.clear();
    std::printf("vantrelix: mods cleared for netplay (vanilla session)\n");
    return true;
}

const std::string& mod_runtime_fingerprint() { return mod_runtime_state().active.fingerprint; }

const fs::path& mod_runtime_effective_disc_path() { return mod_runtime_state().derived_disc_path; }

}  // namespace VantrelixV4
