// The mod runtime's state and start-up: initialise and commit against scratch mods folders and
// the fixture discs, what a refused commit reports and keeps, when the selections are written
// back, and clearing the mods for netplay.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "mod_runtime/mod_disc_patch.h"
#include "mod_runtime/mod_plugin_api.h"
#include "mod_runtime/mod_runtime.h"
#include "mod_runtime/mod_runtime_state.h"
#include "mod_runtime_test_util.h"

using namespace VantrelixV4;
namespace fs = std::filesystem;
using vxtest::ModsFolder;
using vxtest::printed_by;

namespace {

const std::string kOneBin = vxtest::disc_fixture("vxone.bin");

bool init(const ModsFolder& mods, std::string* error = nullptr, const fs::path& exe = {}) {
    return mod_runtime_initialize(mods.root(), "GAME", 0x80010000u, exe, error);
}

ino_t inode(const fs::path& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// While it lives, no file of this process grows beyond 1 KiB (as on a full disk).
class FileSizeLimit {
public:
    static constexpr rlim_t kBytes = 1024;
    FileSizeLimit() {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved_;
        small.rlim_cur = kBytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

int s_activations = 0;

// The indented block (a code block of the README) that follows the first occurrence of `marker`,
// without its indentation.
std::string block_after(const std::string& text, const std::string& marker) {
    size_t at = text.find(marker);
    if (at == std::string::npos) return "";
    at = text.find('\n', at) + 1;
    std::string block, blank;
    for (const std::string& line : vxtest::lines(text.substr(at))) {
        if (line.empty()) {
            if (!block.empty()) blank += "\n";
            continue;
        }
        if (line.rfind("    ", 0) != 0) break;
        block += blank + line.substr(4) + "\n";
        blank.clear();
    }
    return block;
}

}  // namespace

TEST(ModRuntimeStartup, NoPackagesFolderCommitsAnEmptyPlanAndWritesNothing) {
    ModsFolder mods;  // not even the mods folder exists
    std::string error = "stale";
    ASSERT_TRUE(init(mods, &error));
    ASSERT_TRUE(mod_runtime_commit(kOneBin, &error)) << error;
    const RuntimeMods& s = mod_runtime_state();
    EXPECT_TRUE(s.active.ok);
    EXPECT_TRUE(s.active.writes.empty());
    // No package could see the disc's hash: the disc is not read, and the empty plan's
    // fingerprint is that of an unknown disc.
    EXPECT_EQ(s.disc_sha256, "");
    EXPECT_EQ(mod_runtime_fingerprint(), fingerprint_text("source_disc=\n", 13));
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
    // Nothing is selected: there is nothing to save, so no folder and no file are made.
    EXPECT_FALSE(fs::exists(mods.root()));
}

TEST(ModRuntimeStartup, AModsFolderThatCannotBeWrittenStillStartsTheGame) {
    ModsFolder mods;
    vxtest::write_text(mods.root(), "a file where the mods folder should be");
    std::string error;
    vxtest::Printed p = printed_by([&] {
        ASSERT_TRUE(init(mods, &error)) << error;
        EXPECT_TRUE(mod_runtime_commit(kOneBin, &error)) << error;
    });
    EXPECT_EQ(p.err, "");

    // With a selection that the file does not hold yet, a save that fails is only a warning. (The
    // selection is larger than the file size limit; the warning is not.)
    ModsFolder selected;
    selected.add("legacy", "");
    std::string values;
    for (int i = 0; i < 64; ++i) values += "v" + std::to_string(i) + " = \"" + std::string(32, 'x') + "\"\n";
    vxtest::write_text(selected.root() / "state.toml",
                       "format_version = 1\n[[package]]\nid = \"legacy\"\nenabled = true\n[package.values]\n" + values);
    ASSERT_TRUE(init(selected, &error)) << error;
    p = printed_by([&] {
        FileSizeLimit full_disk;
        EXPECT_TRUE(mod_runtime_commit(kOneBin, &error)) << error;
    });
    EXPECT_EQ(p.err.rfind("vantrelix: mod selections not saved: cannot finish ", 0), 0u) << p.err;
    EXPECT_TRUE(mod_runtime_state().active.ok);
}

TEST(ModRuntimeStartup, SelectionsAreWrittenOnlyWhenTheFileWouldChange) {
    ModsFolder mods;
    mods.add("legacy", "");
    const fs::path state = mods.root() / "state.toml";
    // An older format: rewritten in the current one.
    vxtest::write_text(state, "format_version = 1\n[[package]]\nid = \"legacy\"\nenabled = true\n");
    std::string error;
    ASSERT_TRUE(init(mods, &error)) << error;
    ASSERT_TRUE(mod_runtime_commit(kOneBin, &error)) << error;
    const std::string rewritten = vxtest::read_text(state.string());
    EXPECT_EQ(rewritten, "format_version = 2\n\n[[package]]\nid = \"legacy\"\nenabled = true\n");
    // Already as it would be written: left alone (a rewrite would give it a new inode).
    const ino_t before = inode(state);
    ASSERT_TRUE(init(mods, &error)) << error;
    ASSERT_TRUE(mod_runtime_commit(kOneBin, &error)) << error;
    EXPECT_EQ(inode(state), before);
}

TEST(ModRuntimeStartup, ResolutionErrorsAreJoinedAndTheOldPlanStays) {
    ModsFolder mods;
    mods.add("plain", vxtest::feature("on") +
                          "[[patch]]\nfeature = \"on\"\ntarget = \"main_exe\"\naddress = 0x80100000\n"
                          "expected = \"00\"\nreplace = \"01\"\n");
    std::string error;
    ASSERT_TRUE(init(mods, &error));
    ASSERT_TRUE(mod_runtime_commit(kOneBin, &error)) << error;
    const std::string good = mod_runtime_fingerprint();
    ASSERT_EQ(mod_runtime_state().active.writes.size(), 1u);

    // Two packages that need one that is not there: two errors, one line each.
    mods.add("a", vxtest::feature("on") + "[[dependency]]\nid = \"absent\"\n");
    mods.add("b", vxtest::feature("on") + "[[dependency]]\nid = \"absent\"\n");
    mod_runtime_state().manager.scan(nullptr);
    EXPECT_FALSE(mod_runtime_commit(kOneBin, &error));
    EXPECT_EQ(error, "a requires enabled package absent\nb requires enabled package absent");
    EXPECT_EQ(mod_runtime_fingerprint(), good);
    EXPECT_EQ(mod_runtime_state().active.writes.size(), 1u);
}

TEST(ModRuntimeStartup, StockOverlayRangesAreChecked) {
    const std::string disc_sha = vxtest::sha256_of_file(kOneBin);
    const std::vector<uint8_t> bin = vxtest::read_file(kOneBin);
    const std::vector<uint8_t> stock(bin.begin() + 16 * 2352 + 24, bin.begin() + 16 * 2352 + 24 + 8);
    const std::string payload = "OVERLAY!";
    const std::string payload_sha = fingerprint_text(payload.data(), payload.size());
    struct Case {
        std::string expected_sha;
        bool ok;
    } cases[] = {
        {fingerprint_text(stock.data(), stock.size()), true},  // the stock bytes under the overlay
        {payload_sha, false},                                  // anything else
        {"", true},                                            // none named: never compared
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected_sha);
        ModsFolder mods;
        const fs::path dir =
            mods.add("ovl",
                     vxtest::feature("tiles") + "[[overlay]]\nfeature = \"tiles\"\ntarget = \"disc_user\"\noffset = " +
                         std::to_string(16 * 2048) + "\nfile = \"tiles.bin\"\nsha256 = \"" + payload_sha + "\"\n" +
                         (c.expected_sha.empty() ? "" : "expected_sha256 = \"" + c.expected_sha + "\"\n"),
                     "", vxtest::disc_key(disc_sha));
        vxtest::write_text(dir / "tiles.bin", payload);
        std::string error;
        ASSERT_TRUE(init(mods, &error)) << error;
        EXPECT_EQ(mod_runtime_commit(kOneBin, &error), c.ok);
        if (!c.ok) {
            EXPECT_EQ(error, "ovl/tiles: stock overlay range checksum failed");
        }
        EXPECT_EQ(mod_runtime_state().active.overlays.size(), c.ok ? 1u : 0u);
    }
}

TEST(ModRuntimeStartup, TheDiscIsFingerprintedOncePerPath) {
    ModsFolder mods;
    const fs::path disc = mods.dir() / "stock.bin";
    fs::copy_file(kOneBin, disc);
    mods.add("exact", vxtest::feature("on"), "", vxtest::disc_key(vxtest::sha256_of_file(kOneBin)));
    std::string error;
    ASSERT_TRUE(init(mods, &error));
    ASSERT_TRUE(mod_runtime_commit(disc, &error)) << error;
    ASSERT_EQ(mod_runtime_state().active.packages.size(), 1u);
    // The same path again is not read again.
    fs::remove(disc);
    EXPECT_TRUE(mod_runtime_commit(disc, &error)) << error;
    // Another path is, and without a readable disc the package no longer targets it.
    EXPECT_FALSE(mod_runtime_commit(mods.dir() / "other.bin", &error));
    EXPECT_EQ(error, "package does not target this game/image: exact");
}

TEST(ModRuntimeStartup, TheExecutableFingerprint) {
    ModsFolder mods;
    const fs::path exe = mods.dir() / "GAME.EXE";
    vxtest::write_text(exe, "PS-X EXE");
    const std::string exe_sha = fingerprint_text("PS-X EXE", 8);
    mods.add("bound", vxtest::feature("on"), "", "exe_sha256 = \"" + exe_sha + "\"\n");
    std::string error;
    ASSERT_TRUE(init(mods, &error, exe)) << error;
    ASSERT_TRUE(mod_runtime_commit(kOneBin, &error)) << error;
    EXPECT_EQ(mod_runtime_state().exe_sha256, exe_sha);
    EXPECT_EQ(mod_runtime_state().active.packages.size(), 1u);
    for (const fs::path& none : {fs::path(), mods.dir() / "missing.exe"}) {
        SCOPED_TRACE(none);
        // No executable: no hash and no error, so the target does not match.
        ASSERT_TRUE(init(mods, &error, none));
        EXPECT_EQ(mod_runtime_state().error, "");
        EXPECT_FALSE(mod_runtime_commit(kOneBin, &error));
        EXPECT_EQ(error, "package does not target this game/image: bound");
        EXPECT_EQ(mod_runtime_state().exe_sha256, "");
    }
}

// The executable and the disc are read whole only when the plan can depend on their hash: a
// target names it, or (for the disc) the plan holds a package and so carries the disc's hash in
// its fingerprint. The fingerprint is then exactly the one resolved with both hashes known.
TEST(ModRuntimeStartup, FingerprintsAreTakenOnlyWhenAPackageCanSeeThem) {
    const std::string exe_text = "PS-X EXE";
    const std::string exe_sha = fingerprint_text(exe_text.data(), exe_text.size());
    const std::string disc_sha = vxtest::sha256_of_file(kOneBin);
    struct Case {
        const char* name;
        bool installed;     // one package "p" with the feature "f"
        bool enabled;       // "f" is on by default
        std::string keys;   // keys of its target
        bool exe_hashed;
        bool disc_hashed;
    } cases[] = {
        {"no package", false, false, "", false, false},
        {"a package not enabled", true, false, "", false, false},
        {"an enabled package naming no hash", true, true, "", false, true},
        {"a package naming the executable's hash", true, false, "exe_sha256 = \"" + exe_sha + "\"\n", true, false},
        {"a package naming the disc's hash", true, false, vxtest::disc_key(disc_sha), false, true},
        {"an enabled package naming both", true, true,
         "exe_sha256 = \"" + exe_sha + "\"\n" + vxtest::disc_key(disc_sha), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModsFolder mods;
        const fs::path exe = mods.dir() / "GAME.EXE";
        vxtest::write_text(exe, exe_text);
        if (c.installed) mods.add("p", vxtest::feature("f", c.enabled), "", c.keys);
        std::string error;
        ASSERT_TRUE(init(mods, &error, exe)) << error;
        ASSERT_TRUE(mod_runtime_commit(kOneBin, &error)) << error;
        const RuntimeMods& s = mod_runtime_state();
        EXPECT_EQ(s.exe_sha256, c.exe_hashed ? exe_sha : "");
        EXPECT_EQ(s.disc_sha256, c.disc_hashed ? disc_sha : "");
        EXPECT_EQ(s.active.packages.size(), c.enabled ? 1u : 0u);
        if (c.enabled) {
            EXPECT_EQ(mod_runtime_fingerprint(), s.manager.resolve("GAME", exe_sha, disc_sha).fingerprint);
        }
    }

    // A need that comes later, for the same disc path, is met then.
    ModsFolder mods;
    mods.add("p", vxtest::feature("f", false));
    std::string error;
    ASSERT_TRUE(init(mods, &error)) << error;
    ASSERT_TRUE(mod_runtime_commit(kOneBin, &error)) << error;
    EXPECT_EQ(mod_runtime_state().disc_sha256, "");
    ASSERT_TRUE(mod_runtime_state().manager.set_feature_enabled("p", "f", true, &error)) << error;
    ASSERT_TRUE(mod_runtime_commit(kOneBin, &error)) << error;
    EXPECT_EQ(mod_runtime_state().disc_sha256, disc_sha);
    EXPECT_EQ(mod_runtime_fingerprint(), mod_runtime_state().manager.resolve("GAME", "", disc_sha).fingerprint);
}

TEST(ModRuntimeStartup, WithoutAnInitialisedRuntimeEverythingIsANoOp) {
    ModsFolder mods;
    vxtest::write_text(mods.root() / "state.toml", "format_version = 9\n");
    std::string error;
    EXPECT_FALSE(init(mods, &error));
    EXPECT_EQ(error, (mods.root() / "state.toml").string() + ": unsupported state format_version");
    error = "kept";
    EXPECT_TRUE(mod_runtime_commit(kOneBin, &error));
    EXPECT_EQ(error, "kept");
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
    EXPECT_TRUE(mod_runtime_clear_for_netplay(&error));
    EXPECT_EQ(error, "");
}

TEST(ModRuntimeStartup, ClearingForNetplayDropsThePlan) {
    ASSERT_EQ(psx_mod_register_activation_plugin("test.counter", [] { ++s_activations; }), 1);
    ModsFolder mods;
    mods.add("counted", vxtest::feature("on") + "[[plugin]]\nfeature = \"on\"\nid = \"test.counter\"\n");
    std::string error;
    ASSERT_TRUE(init(mods, &error));
    ASSERT_TRUE(mod_runtime_commit(kOneBin, &error)) << error;
    mod_runtime_activate_plugins();
    EXPECT_EQ(s_activations, 1);
    mod_runtime_enable_disc_patches();

    const vxtest::Printed p = printed_by([&] { EXPECT_TRUE(mod_runtime_clear_for_netplay(&error)); });
    EXPECT_EQ(p.out, "vantrelix: mods cleared for netplay (vanilla session)\n");
    const RuntimeMods& s = mod_runtime_state();
    EXPECT_TRUE(s.initialized);
    EXPECT_FALSE(s.active.ok);
    EXPECT_FALSE(s.disc_patches_enabled);
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
    mod_runtime_activate_plugins();
    mod_runtime_on_vblank();
    EXPECT_EQ(s_activations, 1);
}

// The README's way of installing a package by hand, followed word for word: its manifest at the
// path it names and its state.toml give a plan holding the package, for the demo's game id, and
// the start says so.
TEST(ModRuntimeStartup, ThePackageTheReadmeInstallsApplies) {
    const std::string readme = vxtest::read_text(VX_SOURCE_DIR "/README.md");
    // The manifest's path is the one in backquotes just before its block: "... is `<path>`:".
    const size_t path_end = readme.find("/manifest.toml`:");
    ASSERT_NE(path_end, std::string::npos);
    const size_t path_at = readme.rfind('`', path_end) + 1;
    const std::string path = readme.substr(path_at, path_end + 14 - path_at);
    ASSERT_EQ(path.rfind("mods/packages/", 0), 0u) << path;
    const std::string manifest = block_after(readme, "`" + path + "`:");
    const std::string state = block_after(readme, "`mods/state.toml`:");
    ASSERT_NE(manifest, "");
    ASSERT_NE(state, "");
    const std::string demo = vxtest::read_text(VX_SOURCE_DIR "/tests/fixtures/demo/game.toml");
    const size_t id_at = demo.find("\nid = \"") + 7;
    const std::string game_id = demo.substr(id_at, demo.find('"', id_at) - id_at);

    ModsFolder mods;
    vxtest::write_text(mods.dir() / path, manifest);
    vxtest::write_text(mods.dir() / "mods/state.toml", state);
    std::string error;
    const vxtest::Printed p = printed_by([&] {
        ASSERT_TRUE(mod_runtime_initialize(mods.root(), game_id, 0x80010000u, {}, &error)) << error;
        ASSERT_TRUE(mod_runtime_commit(kOneBin, &error)) << error;
    });
    EXPECT_EQ(p.err, "");  // no manifest skipped, nothing dropped
    const RuntimeMods& s = mod_runtime_state();
    ASSERT_EQ(s.active.packages.size(), 1u);
    const fs::path version_dir = fs::path(path).parent_path();
    EXPECT_EQ(s.active.packages[0]->id, version_dir.parent_path().filename());
    EXPECT_EQ(s.active.packages[0]->version, version_dir.filename());
    EXPECT_EQ(p.out, "vantrelix: mod plan " + mod_runtime_fingerprint() + ": " + s.active.packages[0]->id + " " +
                         s.active.packages[0]->version + "; 0 RAM writes, 0 disc patches, 0 overlays, no plugins\n");
}

// What a commit prints: the plan it installed, or why nothing applies (on standard output); and
// when it writes state.toml, each selection the file cannot hold (on standard error), once.
TEST(ModRuntimeStartup, ACommitSaysWhatItAppliesAndWhatTheFileDrops) {
    const std::string no_target = vxtest::manifest_identity(5, "broken") + "[[feature]]\nid = \"f\"\nname = \"F\"\n";
    struct Case {
        const char* what;
        std::function<void(ModsFolder&)> install;
        std::string state;
        std::string out, err;  // "{root}" is the mods folder, "{fp}" the plan's fingerprint
    } cases[] = {
        {"nothing installed, nothing selected", [](ModsFolder&) {}, "", "", ""},
        {"a legacy package switched on", [](ModsFolder& m) { m.add("legacy", ""); }, vxtest::legacy_on("legacy"),
         "vantrelix: mod plan {fp}: legacy 1.0.0; 0 RAM writes, 0 disc patches, 0 overlays, no plugins\n", ""},
        {"a legacy package left off", [](ModsFolder& m) { m.add("legacy", ""); },
         "[[package]]\nid = \"legacy\"\nenabled = false\n",
         "vantrelix: no mod applies: legacy: version 1.0.0 is not switched on (enabled = true under its [[package]])\n",
         ""},
        {"a feature-style package with every feature off", [](ModsFolder& m) { m.add("feat", vxtest::feature("a", false)); },
         "[[package]]\nid = \"feat\"\n",
         "vantrelix: no mod applies: feat: version 1.0.0 has no feature switched on\n", ""},
        {"a package that is not installed, switched on with values", [](ModsFolder&) {},
         vxtest::legacy_on("gone") + "[package.values]\nb = \"2\"\na = \"1\"\n",
         "vantrelix: no mod applies: gone: not installed (no manifest.toml under {root}/packages/gone)\n",
         "vantrelix: {root}/state.toml: [[package]] gone: not installed (no manifest.toml under {root}/packages/gone); "
         "enabled = true and option values a, b dropped from the file\n"},
        {"a package whose manifest was refused",
         [&](ModsFolder& m) { vxtest::install_manifest(m.root().string(), "broken", "1.0.0", no_target); },
         vxtest::legacy_on("broken"),
         "vantrelix: no mod applies: broken: not installed: its manifest was refused: "
         "{root}/packages/broken/1.0.0/manifest.toml: package has no [[target]] entries\n",
         "vantrelix: mod package skipped: {root}/packages/broken/1.0.0/manifest.toml: package has no [[target]] entries\n"
         "vantrelix: {root}/state.toml: [[package]] broken: not installed: its manifest was refused: "
         "{root}/packages/broken/1.0.0/manifest.toml: package has no [[target]] entries; enabled = true dropped from "
         "the file\n"},
        {"a legacy switch on a feature-style package, beside one that applies",
         [](ModsFolder& m) {
             m.add("feat", vxtest::feature("a", false));
             m.add("legacy", "");
         },
         vxtest::legacy_on("feat") + vxtest::legacy_on("legacy"),
         "vantrelix: mod plan {fp}: legacy 1.0.0; 0 RAM writes, 0 disc patches, 0 overlays, no plugins\n"
         "vantrelix: mod package feat not applied: version 1.0.0 has no feature switched on\n",
         "vantrelix: {root}/state.toml: [[package]] feat: version 1.0.0 in use has features of its own, switched with "
         "[[feature]] tables; enabled = true dropped from the file\n"},
        {"a package that is not installed, switched off: nothing is lost", [](ModsFolder&) {},
         "[[package]]\nid = \"gone\"\nenabled = false\n",
         "vantrelix: no mod applies: gone: not installed (no manifest.toml under {root}/packages/gone)\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModsFolder mods;
        c.install(mods);
        if (!c.state.empty()) mods.state(c.state);
        std::string error;
        const vxtest::Printed p = printed_by([&] {
            ASSERT_TRUE(init(mods, &error)) << error;
            ASSERT_TRUE(mod_runtime_commit(kOneBin, &error)) << error;
        });
        auto filled = [&](std::string t) {
            for (const auto& [from, to] : {std::pair<std::string, std::string>{"{root}", mods.root().string()},
                                           {"{fp}", mod_runtime_fingerprint()}})
                for (size_t at; (at = t.find(from)) != std::string::npos;) t.replace(at, from.size(), to);
            return t;
        };
        EXPECT_EQ(p.out, filled(c.out));
        EXPECT_EQ(p.err, filled(c.err));
        // Dropped once: the file now holds what it can, and the next start has nothing to drop.
        const vxtest::Printed again = printed_by([&] {
            ASSERT_TRUE(init(mods, &error)) << error;
            ASSERT_TRUE(mod_runtime_commit(kOneBin, &error)) << error;
        });
        EXPECT_EQ(again.err.find("dropped"), std::string::npos) << again.err;
    }
}
