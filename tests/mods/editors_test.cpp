// Selection editors: requirement pull-in and cascade, constraint refusals that change nothing,
// the legacy editors, resource paths and the guards of version removal.
#include <gtest/gtest.h>

#include <functional>

#include "mod_test_util.h"
#include "mods/mod_packages.h"
#include "test_util.h"

using namespace VantrelixV4;
using vxtest::ScratchDir;

namespace {

// a requires b with mode = fast; c requires a; x and y require each other; d keeps lo <= hi.
const char* const kFeatures =
    "[[target]]\ngame_id = \"*\"\n"
    "[[feature]]\nid = \"a\"\nname = \"Alpha\"\n"
    "[[feature]]\nid = \"b\"\nname = \"Beta\"\n"
    "[[feature]]\nid = \"c\"\nname = \"Gamma\"\n"
    "[[feature]]\nid = \"d\"\nname = \"Delta\"\n"
    "[[feature]]\nid = \"x\"\nname = \"X\"\n"
    "[[feature]]\nid = \"y\"\nname = \"Y\"\n"
    "[[option]]\nfeature = \"b\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"slow\"\n"
    "choice = [{value = \"slow\", label = \"Slow\"}, {value = \"fast\", label = \"Fast\"}]\n"
    "[[option]]\nfeature = \"d\"\nid = \"lo\"\nlabel = \"Low\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n"
    "[[option]]\nfeature = \"d\"\nid = \"hi\"\nlabel = \"High\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 5\n"
    "[[resource]]\nfeature = \"d\"\nid = \"file\"\nlabel = \"File\"\n"
    "[[resource]]\nfeature = \"d\"\nid = \"dir\"\nlabel = \"Dir\"\nformat = \"folder\"\n"
    "[[constraint]]\nfeature = \"a\"\nkind = \"requires_feature\"\nrequires_feature = \"b\"\n"
    "requires_option = \"mode\"\nrequires_value = \"fast\"\n"
    "[[constraint]]\nfeature = \"c\"\nkind = \"requires_feature\"\nrequires_feature = \"a\"\n"
    "[[constraint]]\nfeature = \"d\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\noptions = [\"lo\", \"hi\"]\n"
    "[[constraint]]\nfeature = \"x\"\nkind = \"requires_feature\"\nrequires_feature = \"y\"\n"
    "[[constraint]]\nfeature = \"y\"\nkind = \"requires_feature\"\nrequires_feature = \"x\"\n";

// The option names no feature. The manager exposes such a package under a feature called legacy,
// which is how LegacyEditors reads it back.
const char* const kLegacy =
    "[[target]]\ngame_id = \"*\"\n"
    "[[option]]\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmin = 1\nmax = 4\ndefault = 2\n";

// Each test gets its own mods root holding one feature-style package, pkg, and one legacy package,
// old, so edits do not carry over between tests.
class Editors : public testing::Test {
protected:
    // The manifests are put on disk directly, without the installer, so the manager learns of them
    // through the scan. The root has to be set before scanning.
    void SetUp() override {
        vxtest::install_manifest(root_.path(), "pkg", "1.0.0", vxtest::manifest_identity(5, "pkg") + kFeatures);
        vxtest::install_manifest(root_.path(), "old", "1.0.0", vxtest::manifest_identity(5, "old") + kLegacy);
        m_.set_root(root_.path());
        ASSERT_TRUE(m_.scan(nullptr));
    }
    bool on(const char* feature) const { return m_.feature_enabled("pkg", feature); }
    // Returns a reference into the manager, which shows later edits; copy it to keep an earlier
    // state. at() throws if the package has no selection.
    const ModSelection& sel(const char* id) const { return m_.selections().at(id); }

    // Declared before m_ so that the folder outlives the manager working in it.
    ScratchDir root_;
    ModPackageManager m_;
    std::string error_;
};

TEST_F(Editors, SwitchingOnPullsInRequirements) {
    // One call has to follow the chain: c requires a, and a requires b with mode set to fast.
    ASSERT_TRUE(m_.set_feature_enabled("pkg", "c", true, &error_)) << error_;
    EXPECT_TRUE(on("c") && on("a") && on("b"));
    const ModFeatureSelection& b = sel("pkg").features.at("b");
    // b was switched on by the requirement, yet it is recorded like a choice of the user, and its
    // mode has moved from the default slow to the fast that a asks for.
    EXPECT_TRUE(b.set_by_user);
    EXPECT_EQ(b.values.at("mode"), "fast");
    // x and y require each other, so following requirements must stop at a feature already
    // handled.
    ASSERT_TRUE(m_.set_feature_enabled("pkg", "x", true, &error_)) << error_;  // a cycle ends
    EXPECT_TRUE(on("x") && on("y"));
}

TEST_F(Editors, SwitchingOffCascades) {
    // Switches on a and b as well, which gives the next call a full chain to take down.
    ASSERT_TRUE(m_.set_feature_enabled("pkg", "c", true, nullptr));
    ASSERT_TRUE(m_.set_feature_enabled("pkg", "b", false, &error_)) << error_;
    EXPECT_FALSE(on("b") || on("a") || on("c"));  // a needed b, c needed a
    // After the cascade c is off but still marked as set by the user.
    EXPECT_TRUE(sel("pkg").features.at("c").set_by_user);
}

TEST_F(Editors, OptionChangeCascades) {
    // Pulls in b and sets its mode to fast, the value the next line takes away again.
    ASSERT_TRUE(m_.set_feature_enabled("pkg", "a", true, nullptr));
    ASSERT_TRUE(m_.set_feature_option("pkg", "b", "mode", "slow", &error_)) << error_;
    // a needs b in fast mode, so the edit is accepted and a gives way. b stays on, since its own
    // requirements have not changed.
    EXPECT_FALSE(on("a"));
    EXPECT_TRUE(on("b"));
}

TEST_F(Editors, BrokenConstraintRefusesTheEditWhole) {
    ASSERT_TRUE(m_.set_feature_enabled("pkg", "d", true, nullptr));
    // A copy, because sel returns a reference and the later comparison would otherwise set the
    // entry against itself.
    const ModSelection before = sel("pkg");
    // lo starts at 1 and hi at 5. The value 7 fits lo's own range of 0 to 9 but breaks lo <= hi.
    // Unlike a missing requirement, this is not repaired by switching a feature off: the edit is
    // refused.
    EXPECT_FALSE(m_.set_feature_option("pkg", "d", "lo", "7", &error_));
    // The message uses the labels Low and High, not the ids lo and hi.
    EXPECT_EQ(error_, "pkg/d: Low must be less than or equal to High");
    EXPECT_EQ(sel("pkg").features.at("d").values, before.features.at("d").values);

    // While d is off its constraint holds, so the value is taken; switching d on is then refused.
    ASSERT_TRUE(m_.set_feature_enabled("pkg", "d", false, nullptr));
    ASSERT_TRUE(m_.set_feature_option("pkg", "d", "lo", "7", &error_)) << error_;
    EXPECT_FALSE(m_.set_feature_enabled("pkg", "d", true, &error_));
    EXPECT_EQ(error_, "pkg/d: Low must be less than or equal to High");
    // The refused switch leaves d off, with the 7 still stored.
    EXPECT_FALSE(on("d"));
}

TEST_F(Editors, RefusalMessages) {
    using Edit = std::function<bool(std::string*)>;
    // Wrapping each call in a function lets editors with different parameters share one loop. Some
    // rows fail for a narrow reason: speed ends at 4, so 5 is out of range; FAST shows that choice
    // values are case-sensitive; file belongs to d, so asking for it on a is refused whatever the
    // path. The rows share one manager and rely on refusals changing nothing.
    const std::pair<Edit, const char*> cases[] = {
        {[&](std::string* e) { return m_.set_enabled("pkg", true, e); }, "feature-style packages must be enabled per feature"},
        {[&](std::string* e) { return m_.set_enabled("none", true, e); }, "package is not installed"},
        {[&](std::string* e) { return m_.set_option("pkg", "mode", "fast", e); },
         "feature-style package options must name a feature"},
        {[&](std::string* e) { return m_.set_option("old", "pace", "1", e); }, "unknown package option"},
        {[&](std::string* e) { return m_.set_option("old", "speed", "5", e); }, "invalid option value"},
        {[&](std::string* e) { return m_.set_feature_enabled("pkg", "zz", true, e); }, "unknown package feature"},
        {[&](std::string* e) { return m_.set_feature_enabled("old", "legacy", true, e); }, "unknown package feature"},
        {[&](std::string* e) { return m_.set_feature_option("pkg", "a", "mode", "fast", e); }, "unknown feature option"},
        {[&](std::string* e) { return m_.set_feature_option("pkg", "b", "mode", "FAST", e); },
         "invalid feature option value"},
        {[&](std::string* e) { return m_.set_feature_resource_path("pkg", "a", "file", "/", e); },
         "unknown feature resource"},
        {[&](std::string* e) { return m_.set_feature_resource_path("pkg", "d", "file", "", e); }, "resource path is empty"},
        {[&](std::string* e) { return m_.select_version("old", "1.0.1", e); }, "package version is not installed"},
    };
    for (const auto& [edit, message] : cases) {
        // The marker shows up in the comparison if an editor refuses without setting a message.
        std::string error = "untouched";
        EXPECT_FALSE(edit(&error)) << message;
        EXPECT_EQ(error, message);
    }

    // A pinned version that is not installed.
    const std::string state = "format_version = 2\n[[package]]\nid = \"old\"\nversion = \"9.0.0\"\n";
    vxtest::write_file(root_.file("state.toml"), std::vector<uint8_t>(state.begin(), state.end()));
    // Loading succeeds although the file pins old to 9.0.0 and 1.0.0 is the version on disk. The
    // mismatch is reported later, by the editors.
    ASSERT_TRUE(m_.load_state(nullptr));
    EXPECT_FALSE(m_.set_enabled("old", true, &error_));
    // Not the same text as for an unknown package: old is installed here, but not in the pinned
    // version.
    EXPECT_EQ(error_, "package/version is not installed");
    EXPECT_FALSE(m_.set_option("old", "speed", "3", &error_));
    EXPECT_EQ(error_, "package/version is not installed");
}

TEST_F(Editors, LegacyEditors) {
    ASSERT_TRUE(m_.set_enabled("old", true, &error_)) << error_;
    ASSERT_TRUE(m_.set_option("old", "speed", "3", &error_)) << error_;
    // What the package-level editors wrote is read back through the feature functions under the
    // name legacy. Option values are kept as text, so the integer comes back as "3".
    EXPECT_TRUE(m_.feature_enabled("old", "legacy"));
    EXPECT_EQ(m_.feature_option_value("old", "legacy", "speed"), "3");
}

TEST_F(Editors, ResourcePathsAreCheckedOnDisk) {
    vxtest::write_file(root_.file("a.bin"), {1});
    // The resource called file declares no format and must be a regular file, while dir has format
    // folder and must be a directory. Each is first offered the wrong kind.
    EXPECT_FALSE(m_.set_feature_resource_path("pkg", "d", "file", root_.path(), &error_));
    EXPECT_EQ(error_, "selected resource path is not a file");
    EXPECT_FALSE(m_.set_feature_resource_path("pkg", "d", "dir", root_.file("a.bin"), &error_));
    EXPECT_EQ(error_, "selected resource path is not a directory");
    // A path that does not exist gets the same message as one of the wrong kind.
    EXPECT_FALSE(m_.set_feature_resource_path("pkg", "d", "file", root_.file("missing"), &error_));
    EXPECT_EQ(error_, "selected resource path is not a file");
    ASSERT_TRUE(m_.set_feature_resource_path("pkg", "d", "file", root_.file("a.bin"), &error_)) << error_;
    ASSERT_TRUE(m_.set_feature_resource_path("pkg", "d", "dir", root_.path(), &error_)) << error_;
    EXPECT_FALSE(sel("pkg").features.at("d").set_by_user);  // the feature's state is not touched
    // A name that is not UTF-8 could not be saved in state.toml.
    const std::string latin1 = root_.file("caf\xE9.bin");
    // The file is really created, so the refusal comes from its name and not from a missing file.
    vxtest::write_file(latin1, {1});
    EXPECT_FALSE(m_.set_feature_resource_path("pkg", "d", "file", latin1, &error_));
    EXPECT_EQ(error_, "resource path is not UTF-8 text");
    // Saving still works after the refusal, so the rejected name has not ended up in the state.
    EXPECT_TRUE(m_.save_state(&error_)) << error_;
}

TEST(EditorsRemoval, GuardsThenDeletes) {
    ScratchDir root;
    // Both versions satisfy the app's requirement of ^1.0.0, which takes in 1.0.0 up to but not
    // including 2.0.0.
    for (const char* v : {"1.0.0", "1.2.0"})
        vxtest::install_manifest(root.path(), "lib", v, vxtest::manifest_identity(5, "lib", v) + kLegacy);
    // The feature is on by default, so app is active and its dependency on lib counts without a
    // selection being made.
    vxtest::install_manifest(root.path(), "app", "1.0.0",
                             vxtest::manifest_identity(5, "app") +
                                 "[[target]]\ngame_id = \"*\"\n[[dependency]]\nid = \"lib\"\nversion = \"^1.0.0\"\n"
                                 "[[feature]]\nid = \"main\"\nname = \"Main\"\ndefault_enabled = true\n");
    ModPackageManager m(root.path());
    ASSERT_TRUE(m.scan(nullptr));
    std::string error;

    // No version was picked, and with lib on it is 1.2.0 that counts as active. This guard has to
    // be tried first, as the next step switches lib off to reach the one for dependencies.
    ASSERT_TRUE(m.set_enabled("lib", true, nullptr));
    EXPECT_FALSE(m.remove_version("lib", "1.2.0", &error));
    EXPECT_EQ(error, "cannot remove an active package version");
    ASSERT_TRUE(m.set_enabled("lib", false, nullptr));
    // Refused although 1.0.0 would still satisfy app: the guard asks whether the version falls in
    // the required range, not whether another one could take its place.
    EXPECT_FALSE(m.remove_version("lib", "1.2.0", &error));
    EXPECT_EQ(error, "cannot remove a version required by app");
    EXPECT_FALSE(m.remove_version("lib", "1.5.0", &error));  // checked before "installed"
    EXPECT_EQ(error, "cannot remove a version required by app");
    // 2.0.0 lies outside ^1.0.0, so the dependency guard lets it through and the check for an
    // installed version answers.
    EXPECT_FALSE(m.remove_version("lib", "2.0.0", &error));
    EXPECT_EQ(error, "package version is not installed");

    // With its one feature off, app is no longer active and its dependency stops protecting lib.
    ASSERT_TRUE(m.set_feature_enabled("app", "main", false, nullptr));
    ASSERT_TRUE(m.remove_version("lib", "1.2.0", &error)) << error;
    // Removal has to reach both places: the folder on disk and the manager's list.
    EXPECT_FALSE(std::filesystem::exists(root.file("packages/lib/1.2.0")));
    EXPECT_EQ(m.packages().at("lib").size(), 1u);
    ASSERT_TRUE(m.select_version("lib", "1.0.0", nullptr));
    ASSERT_TRUE(m.remove_version("lib", "1.0.0", &error)) << error;
    // Removing the last version drops the package's key from the list, so no empty entry is left
    // under lib.
    EXPECT_FALSE(m.packages().count("lib"));
    EXPECT_EQ(m.selections().at("lib").version, "1.0.0");  // the selection stays as it was

    // The version in use with every feature off may go.
    ASSERT_TRUE(m.remove_version("app", "1.0.0", &error)) << error;
    EXPECT_TRUE(m.packages().empty());
}

}  // namespace
