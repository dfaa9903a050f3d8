// Package store on temporary mods folders: the scan, the version in use, the queries, and the
// selection state file (golden text, round trip, load faults).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "mod_test_util.h"
#include "mods/mod_packages.h"
#include "test_util.h"

using namespace VantrelixV4;
using vxtest::ScratchDir;

namespace {

// The option stands at package level, with no feature key, so tests set it through set_option and
// the store keeps it in the selection's own values map. Its range is 1 to 4 with 2 as the default;
// fill_selections picks 4, the upper bound, which differs from the default and so shows up in the
// saved file.
std::string legacy_manifest(const std::string& id, const std::string& version) {
    return vxtest::manifest_identity(5, id, version) +
           "[[target]]\ngame_id = \"*\"\n"
           "[[option]]\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmin = 1\nmax = 4\ndefault = 2\n";
}

std::string feature_manifest(const std::string& id, const std::string& version) {
    return vxtest::manifest_identity(5, id, version) +
           "[[target]]\ngame_id = \"*\"\n"
           "[[feature]]\nid = \"hud\"\nname = \"HUD\"\ndefault_enabled = true\n"
           "[[feature]]\nid = \"fx.glow\"\nname = \"Glow\"\n"
           "[[option]]\nfeature = \"hud\"\nid = \"scale\"\nlabel = \"Scale\"\ntype = \"integer\"\nmin = 1\nmax = 3\ndefault = 1\n"
           "[[resource]]\nfeature = \"hud\"\nid = \"font\"\nlabel = \"Font\"\n";
}

// The scratch folder holds no packages folder at all. That counts as an empty store and the scan
// succeeds, unlike a packages folder that exists but cannot be listed, which fails the scan
// further down.
TEST(PackageStore, ScanWithoutPackagesFolderIsEmpty) {
    ScratchDir root;
    ModPackageManager m(root.path());
    std::string error;
    EXPECT_TRUE(m.scan(&error));
    EXPECT_TRUE(m.packages().empty());
}

// A refused manifest costs only its own version: good 1.0.0 stays usable beside the broken 2.0.0,
// and the scan still returns true. The version folder without a manifest and the two plain files,
// one at each folder level, are passed over without a line on stderr.
TEST(PackageStore, ScanSkipsStrayEntriesAndReportsBrokenManifestsOnce) {
    ScratchDir root;
    const std::string pk = root.file("packages");
    vxtest::install_manifest(root.path(), "good", "1.0.0", legacy_manifest("good", "1.0.0"));
    // The helper returns the path of the manifest it wrote, which the expected message repeats.
    // The text lacks an id besides carrying format_version 9, and the reason checked below is the
    // missing id.
    const std::string broken = vxtest::install_manifest(root.path(), "good", "2.0.0", "format_version = 9\n");
    std::filesystem::create_directories(pk + "/good/3.0.0");  // no manifest.toml
    vxtest::write_file(pk + "/stray.txt", {1});
    vxtest::write_file(pk + "/good/stray.txt", {1});

    ModPackageManager m(root.path());
    std::string error;
    // Skipped manifests are reported on stderr and not through error, so the capture has to start
    // before the scan and is read straight after it.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(m.scan(&error)) << error;
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(m.packages().size(), 1u);
    EXPECT_EQ(m.packages().at("good").size(), 1u);
    EXPECT_TRUE(m.packages().at("good").count("1.0.0"));
    // One line naming the manifest and why it was refused.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(err.starts_with("vantrelix: mod package skipped: " + broken + ": ")) << err;
    EXPECT_NE(err.find("key \"id\" not found"), std::string::npos) << err;
}

TEST(PackageStore, ScanStopsAtAManifestInTheWrongFolder) {
    ScratchDir root;
    // The folder says 1.0.0 and the manifest 1.0.1. Unlike a manifest that cannot be read, which
    // is skipped, this mismatch makes the whole scan return false and hands the reason to the
    // caller.
    const std::string path = vxtest::install_manifest(root.path(), "foo", "1.0.0", legacy_manifest("foo", "1.0.1"));
    ModPackageManager m(root.path());
    std::string error;
    EXPECT_FALSE(m.scan(&error));
    EXPECT_EQ(error, "package path does not match manifest id/version: " + path);
}

// A folder the scan cannot list fails the scan with the reason: the packages folder that is a
// file, a package folder whose path is longer than the system takes (its entry is listed, its
// contents cannot be), and one without permissions (only where permission bits apply: not root).
TEST(PackageStore, ScanReportsAFolderItCannotList) {
    // Each case builds its folder in make and takes back in undo whatever would hinder the removal
    // of the scratch folder. The reason is the system's own text for the error, and it is compared
    // as part of the whole message.
    struct Case {
        const char* name;
        bool needs_permission_bits;
        std::function<std::string(const ScratchDir&)> make;  // returns the mods root
        std::function<void()> undo;
        const char* reason;
    };
    // 250 bytes stay under the usual limit of 255 for a single name, so the folder itself can be
    // created; only its full path is too long.
    const std::string long_name(250, 'p');
    // Set by make and read by undo, which both capture them by reference, so they have to be
    // declared ahead of the cases and outlive them.
    int packages_fd = -1;
    std::string locked;
    const std::vector<Case> cases = {
        {"the packages folder is a file", false,
         [](const ScratchDir& d) {
             vxtest::write_file(d.file("packages"), {1});
             return d.path();
         },
         [] {}, "Not a directory"},
        {"a package folder past the path limit", false,
         [&](const ScratchDir& d) {
             std::string root = d.path();
             // Each turn adds 201 bytes, until the root plus 10 for "/packages/" plus 250 for the
             // name exceeds PATH_MAX. With a PATH_MAX of 4096 the root ends between 3837 and 4037
             // bytes, so root + "/packages" is at most 4046 and can still be created and opened by
             // its path, while the package folder below it cannot.
             while (root.size() + std::string("/packages/").size() + long_name.size() <= PATH_MAX)
                 root += "/" + std::string(200, 'd');
             std::filesystem::create_directories(root + "/packages");
             // The long folder can only be made relative to an open descriptor, as its full path
             // would be refused. The descriptor stays open after make returns because undo needs
             // it to remove the folder again.
             packages_fd = ::open((root + "/packages").c_str(), O_RDONLY | O_DIRECTORY);
             EXPECT_GE(packages_fd, 0);
             EXPECT_EQ(::mkdirat(packages_fd, long_name.c_str(), 0755), 0);
             return root;
         },
         [&] {
             ::unlinkat(packages_fd, long_name.c_str(), AT_REMOVEDIR);  // beyond what remove_all reaches
             ::close(packages_fd);
         },
         "File name too long"},
        {"a package folder without permissions", true,
         [&](const ScratchDir& d) {
             vxtest::install_manifest(d.path(), "foo", "1.0.0", legacy_manifest("foo", "1.0.0"));
             locked = d.file("packages/foo");
             // Mode 0 takes away the right to list the folder even from its owner. undo restores
             // 0755, without which an ordinary user could not empty the folder.
             EXPECT_EQ(chmod(locked.c_str(), 0), 0);
             return d.path();
         },
         [&] { chmod(locked.c_str(), 0755); }, "Permission denied"},
    };
    for (const Case& c : cases) {
        if (c.needs_permission_bits && geteuid() == 0) continue;
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // make runs before the manager is built, since it returns the root, which in the path
        // limit case lies far below the scratch folder.
        ModPackageManager m(c.make(dir));
        std::string error;
        EXPECT_FALSE(m.scan(&error));
        EXPECT_EQ(error, std::string("cannot scan packages: ") + c.reason);
        // This has to run before dir goes out of scope at the end of the turn. The checks above
        // are EXPECT and not ASSERT, so a failed one still reaches it.
        c.undo();
    }
}

TEST(PackageStore, VersionInUseIsTheHighestOrThePinnedOne) {
    ScratchDir root;
    // As text the order would be 1.10.0, 1.2.0, 1.9.0 and the highest 1.9.0; by number 10 beats 9
    // and 2. The highest is installed second, so neither the first nor the last one installed is
    // the right answer.
    for (const char* v : {"1.2.0", "1.10.0", "1.9.0"}) vxtest::install_manifest(root.path(), "foo", v, legacy_manifest("foo", v));
    ModPackageManager m(root.path());
    ASSERT_TRUE(m.scan(nullptr));
    ASSERT_NE(m.selected_package("foo"), nullptr);
    EXPECT_EQ(m.selected_package("foo")->version, "1.10.0");  // numeric, not text order
    EXPECT_TRUE(m.select_version("foo", "1.2.0", nullptr));
    EXPECT_EQ(m.selected_package("foo")->version, "1.2.0");
    std::string error;
    // Only a version the scan has found can be pinned; any caller that wants to pin must therefore
    // scan first.
    EXPECT_FALSE(m.select_version("foo", "2.0.0", &error));
    EXPECT_EQ(error, "package version is not installed");
    EXPECT_EQ(m.selected_package("unknown"), nullptr);
}

TEST(PackageStore, PinnedVersionThatIsNotInstalledAnswersAsMissing) {
    ScratchDir root;
    vxtest::install_manifest(root.path(), "foo", "1.0.0", feature_manifest("foo", "1.0.0"));
    // The pin is written straight into the file because select_version refuses a version that is
    // not installed.
    vxtest::write_file(root.file("state.toml"),
                       [] {
                           const std::string t = "format_version = 2\n[[package]]\nid = \"foo\"\nversion = \"2.0.0\"\n";
                           return std::vector<uint8_t>(t.begin(), t.end());
                       }());
    ModPackageManager m(root.path());
    ASSERT_TRUE(m.scan(nullptr));
    ASSERT_TRUE(m.load_state(nullptr));
    // The load accepts the pin, and the store does not fall back to the installed 1.0.0. Each
    // query then answers as for an absent package: null, false or an empty text, although hud is
    // on by default in 1.0.0.
    EXPECT_EQ(m.selected_package("foo"), nullptr);
    EXPECT_EQ(m.selected_feature("foo", "hud"), nullptr);
    EXPECT_FALSE(m.feature_enabled("foo", "hud"));
    EXPECT_EQ(m.feature_option_value("foo", "hud", "scale"), "");
}

TEST(PackageStore, QueriesFollowTheEffectiveRules) {
    ScratchDir root;
    vxtest::install_manifest(root.path(), "foo", "1.0.0", feature_manifest("foo", "1.0.0"));
    ModPackageManager m(root.path());
    ASSERT_TRUE(m.scan(nullptr));
    EXPECT_TRUE(m.feature_enabled("foo", "hud"));  // default_enabled
    EXPECT_FALSE(m.feature_enabled("foo", "fx.glow"));
    // An unknown feature id reads as off and an unknown package, below, gives an empty option
    // value; neither is reported as an error.
    EXPECT_FALSE(m.feature_enabled("foo", "none"));
    // With no choice made, the manifest's integer default 1 comes back as text. Option values are
    // passed as text in both directions, as the "3" set below shows.
    EXPECT_EQ(m.feature_option_value("foo", "hud", "scale"), "1");
    EXPECT_EQ(m.feature_option_value("nobody", "hud", "scale"), "");
    EXPECT_EQ(m.selected_feature("foo", "fx.glow")->name, "Glow");
    ASSERT_TRUE(m.set_feature_option("foo", "hud", "scale", "3", nullptr));
    EXPECT_EQ(m.feature_option_value("foo", "hud", "scale"), "3");
    vxtest::write_file(root.file("font.ttf"), {1});
    ASSERT_TRUE(m.set_feature_resource_path("foo", "hud", "font", root.file("font.ttf"), nullptr));
    EXPECT_EQ(m.feature_resource_path("foo", "hud", "font"), std::filesystem::path(root.file("font.ttf")));
    // A new root drops both the packages found and the choices made, so a caller has to scan and
    // load again before asking anything.
    m.set_root(root.file("elsewhere"));
    EXPECT_TRUE(m.packages().empty());
    EXPECT_TRUE(m.selections().empty());
}

// ---- state.toml ---------------------------------------------------------------------------

// A legacy package, a feature-style package with a dotted feature id and an unswitched feature,
// and a selection for a package that is not installed.
void fill_selections(ModPackageManager& m, const std::string& root) {
    // old gets a switch and no pinned version, new the reverse, so that both shapes of a
    // [[package]] table appear in the file. A failing ASSERT leaves only this helper, not the test
    // that called it.
    ASSERT_TRUE(m.set_enabled("old", true, nullptr));
    ASSERT_TRUE(m.set_option("old", "speed", "4", nullptr));
    ASSERT_TRUE(m.select_version("new", "1.0.0", nullptr));
    ASSERT_TRUE(m.set_feature_enabled("new", "fx.glow", true, nullptr));
    ASSERT_TRUE(m.set_feature_option("new", "hud", "scale", "2", nullptr));  // hud stays unswitched
    // The quote and the backslash are legal in a POSIX file name and must both be escaped in a
    // TOML string.
    vxtest::write_file(root + "/a \"quoted\"\\font.ttf", {1});
    ASSERT_TRUE(m.set_feature_resource_path("new", "hud", "font", root + "/a \"quoted\"\\font.ttf", nullptr));
}

TEST(SelectionState, GoldenTextAndRoundTrip) {
    ScratchDir root;
    vxtest::install_manifest(root.path(), "old", "1.0.0", legacy_manifest("old", "1.0.0"));
    vxtest::install_manifest(root.path(), "new", "1.0.0", feature_manifest("new", "1.0.0"));
    ModPackageManager m(root.path());
    ASSERT_TRUE(m.scan(nullptr));
    // This first fill exists to give load_state something to clear: a missing file replaces the
    // choices in memory with none. The second fill below makes the ones that are saved.
    fill_selections(m, root.path());
    ASSERT_TRUE(m.load_state(nullptr));  // no file yet: an empty selection
    EXPECT_TRUE(m.selections().empty());
    fill_selections(m, root.path());
    std::string error;
    ASSERT_TRUE(m.save_state(&error)) << error;
    // Tables are sorted by id and not by the order of the calls: new comes before old although old
    // was set first, and fx.glow before hud. All [[package]] tables precede the [[feature]]
    // tables, and keys without a value are left out: new has no enabled line, old no version line.
    const std::string golden =
        "format_version = 2\n"
        "\n"
        "[[package]]\n"
        "id = \"new\"\n"
        "version = \"1.0.0\"\n"
        "\n"
        "[[package]]\n"
        "id = \"old\"\n"
        "enabled = true\n"
        "[package.values]\n"
        "speed = \"4\"\n"
        "\n"
        "[[feature]]\n"
        "package_id = \"new\"\n"
        "id = \"fx.glow\"\n"
        "enabled = true\n"
        "\n"
        "[[feature]]\n"
        "package_id = \"new\"\n"
        "id = \"hud\"\n"
        "enabled = true\n"
        "[feature.values]\n"
        "scale = \"2\"\n"
        "[feature.resources]\n"
        "font = \"" + root.path() + "/a \\\"quoted\\\"\\\\font.ttf\"\n";
    EXPECT_EQ(vxtest::read_text(root.file("state.toml")), golden);
    for (const auto& e : std::filesystem::directory_iterator(root.path()))
        EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();  // no temporary left behind

    // A fresh manager holds no choices of its own, so whatever it reports below came from the
    // file.
    ModPackageManager back(root.path());
    ASSERT_TRUE(back.scan(nullptr));
    ASSERT_TRUE(back.load_state(&error)) << error;
    const auto& s = back.selections();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_TRUE(s.at("old").enabled);
    EXPECT_EQ(s.at("old").values.at("speed"), "4");
    EXPECT_EQ(s.at("new").version, "1.0.0");
    const ModFeatureSelection& hud = s.at("new").features.at("hud");
    EXPECT_TRUE(hud.set_by_user);  // saved as the default it stood for, read back as a choice
    EXPECT_TRUE(hud.enabled);
    EXPECT_EQ(hud.resources.at("font"), root.path() + "/a \"quoted\"\\font.ttf");
    EXPECT_TRUE(s.at("new").features.at("fx.glow").enabled);
}

// Values and keys the file must carry through unchanged, control characters included.
TEST(SelectionState, AwkwardTextsReadBackUnchanged) {
    ScratchDir root;
    // The nul is appended as a single character because a std::string built from a literal ends at
    // its first nul. The last two bytes are one UTF-8 letter.
    const std::string awkward = std::string("say \"hi\"\nline\r\ttab\\ nul") + '\0' + "\x01\x1F\x7F end \xC3\xA9";
    // The same text as the file must spell it: short escapes for newline, return and tab, four hex
    // digits in capitals for the other control characters, 0x7F included, and the UTF-8 letter as
    // it is. The saved file is searched for exactly this spelling.
    const char* escaped = "\"say \\\"hi\\\"\\nline\\r\\ttab\\\\ nul\\u0000\\u0001\\u001F\\u007F end \xC3\xA9\"";
    const std::string state_text =
        std::string("format_version = 2\n"
                    "[[package]]\nid = \"not.installed\"\nenabled = true\nversion = \"1.0.0\"\n"
                    "[package.values]\n\"a.b\" = \"x\"\n"
                    "[[feature]]\npackage_id = \"not.installed\"\nid = \"f.g\"\nenabled = false\n"
                    "[feature.values]\n\"dotted.key\" = \"v\"\n\"\" = \"empty key\"\nn = 5\nb = true\n") +
        escaped + " = " + escaped + "\n";
    vxtest::write_file(root.file("state.toml"), std::vector<uint8_t>(state_text.begin(), state_text.end()));
    // No scan is made here, so the package in the file counts as not installed.
    ModPackageManager m(root.path());
    std::string error;
    ASSERT_TRUE(m.load_state(&error)) << error;
    // f refers into the selections of m and is compared with the reloaded values at the end, so m
    // must not be loaded again in between.
    const ModFeatureSelection& f = m.selections().at("not.installed").features.at("f.g");
    EXPECT_EQ(f.values.at("n"), "5");
    EXPECT_EQ(f.values.at("b"), "true");
    EXPECT_EQ(f.values.at(awkward), awkward);

    ASSERT_TRUE(m.save_state(&error)) << error;
    const std::string saved = vxtest::read_text(root.file("state.toml"));
    EXPECT_NE(saved.find(std::string(escaped) + " = " + escaped + "\n"), std::string::npos) << saved;
    // Without the quotes TOML would read the dot as a separator and nest key inside a table named
    // dotted.
    EXPECT_NE(saved.find("\"dotted.key\" = \"v\"\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"\" = \"empty key\"\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("n = \"5\"\n"), std::string::npos) << saved;  // values are always strings
    // Not installed: the legacy switch and its values are not carried; the feature choice is.
    EXPECT_EQ(saved.find("enabled = true"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("a.b"), std::string::npos) << saved;

    ModPackageManager back(root.path());
    ASSERT_TRUE(back.load_state(&error)) << error;
    const ModSelection& s = back.selections().at("not.installed");
    EXPECT_EQ(s.version, "1.0.0");
    // The first file said enabled = true, but the switch was not saved for a package that is not
    // installed, so it reads back as false. The version and the feature's choice survive.
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.features.at("f.g").values, f.values);
    EXPECT_FALSE(s.features.at("f.g").enabled);
}

TEST(SelectionState, LoadFaults) {
    ScratchDir root;
    struct Case {
        const char* text;
        const char* message;  // after "<path>: "; empty: a library message
    };
    // Bad, F and X fail on their capital letter, as ids must be lower case. A [[feature]] table
    // needs its enabled key, hence the fault in the third case from the end, whereas a [[package]]
    // table may omit it.
    const Case cases[] = {
        {"format_version = 3\n", "unsupported state format_version"},
        {"format_version = 2\n[[package]]\nid = \"Bad\"\n", "invalid state package id"},
        {"format_version = 2\n[[package]]\nid = \"a\"\nvalues = {x = 1.5}\n", "state option values must be scalar"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\nvalues = {x = [1]}\n",
         "state feature option values must be scalar"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"F\"\nenabled = true\n", "invalid state feature identity"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\nresources = {X = \"p\"}\n",
         "invalid state feature resource id"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\nresources = {x = 1}\n",
         "state feature resource paths must be strings"},
        {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"f\"\n", ""},
        {"format_version = \"2\"\n", ""},
        {"format_version = 2\n[[package]\n", ""},
    };
    const std::string path = root.file("state.toml");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        vxtest::write_file(path, std::vector<uint8_t>(c.text, c.text + strlen(c.text)));
        // A new manager for each case, so that nothing loaded or refused earlier can affect the
        // result.
        ModPackageManager m(root.path());
        std::string error;
        EXPECT_FALSE(m.load_state(&error));
        // The library's wording is not pinned down; only the path and the marker in front of it
        // are checked.
        if (*c.message) {
            EXPECT_EQ(error, path + ": " + c.message);
        } else {
            EXPECT_TRUE(error.starts_with(path + ": [error]")) << error;
        }
    }
}

TEST(SelectionState, LoadEdgeCases) {
    ScratchDir root;
    // Version 1 ignores [[feature]] tables; a string "enabled" reads as false.
    const std::string v1 =
        "format_version = 1\n[[package]]\nid = \"a\"\nenabled = \"yes\"\n"
        "[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n";
    vxtest::write_file(root.file("state.toml"), std::vector<uint8_t>(v1.begin(), v1.end()));
    ModPackageManager m(root.path());
    ASSERT_TRUE(m.load_state(nullptr));
    EXPECT_FALSE(m.selections().at("a").enabled);
    EXPECT_TRUE(m.selections().at("a").features.empty());
    // A [[feature]] table without its [[package]] creates the selection; a later [[package]] for
    // the same id replaces an earlier one whole.
    const std::string v2 =
        "format_version = 2\n[[package]]\nid = \"a\"\nversion = \"1.0.0\"\n[[package]]\nid = \"a\"\n"
        "[[feature]]\npackage_id = \"b\"\nid = \"f\"\nenabled = true\n";
    vxtest::write_file(root.file("state.toml"), std::vector<uint8_t>(v2.begin(), v2.end()));
    ASSERT_TRUE(m.load_state(nullptr));
    // The second table for a has no version. Had the two been merged, 1.0.0 would still be here.
    EXPECT_EQ(m.selections().at("a").version, "");
    // The package switch and the feature switch are separate: enabling f creates the selection for
    // b but leaves the package's own switch off.
    EXPECT_FALSE(m.selections().at("b").enabled);
    EXPECT_TRUE(m.selections().at("b").features.at("f").set_by_user);
}

TEST(SelectionState, SaveFailuresDeleteNothing) {
    ScratchDir root;
    ModPackageManager m(root.file("mods"));
    ASSERT_TRUE(m.save_state(nullptr));  // creates the mods folder
    const std::string old = vxtest::read_text(root.file("mods/state.toml"));
    // With no choices the file is the version line alone; the blank line seen in the golden text
    // belongs to the table that follows it.
    EXPECT_EQ(old, "format_version = 2\n");

    // A folder in the way of the rename: the save fails and nothing there is deleted.
    std::filesystem::remove(root.file("mods/state.toml"));
    // A file cannot be renamed over a folder, so the save gets as far as its last step and fails
    // there. The file inside would be lost if the store cleared the way first.
    std::filesystem::create_directories(root.file("mods/state.toml"));
    vxtest::write_file(root.file("mods/state.toml/kept"), {1});
    std::string error;
    EXPECT_FALSE(m.save_state(&error));
    EXPECT_TRUE(error.starts_with("cannot publish state: ")) << error;
    EXPECT_TRUE(std::filesystem::exists(root.file("mods/state.toml/kept")));

    // A root that is a file cannot be created.
    vxtest::write_file(root.file("file"), {1});
    ModPackageManager f(root.file("file/mods"));
    EXPECT_FALSE(f.save_state(&error));
    EXPECT_TRUE(error.starts_with("cannot create mods directory: ")) << error;
}

}  // namespace
