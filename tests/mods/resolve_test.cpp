// Resolution from installed manifests and a state file: the golden canonical text and fingerprint,
// choosing and validating packages, dependency order and cycles, the write encodings, overlays,
// plugins, resources, derived discs and built-in resolvers.
#include <gtest/gtest.h>

#include "disc/psx_sha256.h"
#include "mod_test_util.h"
#include "mods/mod_packages.h"
#include "mods/mod_plugins.h"

using namespace VantrelixV4;

namespace {

// SHA-256 of no bytes: stands for the disc in the golden example.
const std::string kDisc = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// One [[feature]] table whose name repeats its id. With `on` left true, the package joins a plan
// without any entry in state.toml; tests that need it out pass false.
std::string feature(const std::string& id, bool on = true) {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\ndefault_enabled = " + (on ? "true" : "false") +
           "\n";
}

// The minimum is fixed at 0, and numbers are written in decimal: 0x80010000 becomes 2147549184.
// The 64-bit parameters let a test use the full unsigned 32-bit range.
std::string int_option(const std::string& feature_id, const std::string& id, int64_t def, int64_t max = 1000) {
    return "[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
           "\"\ntype = \"integer\"\nmin = 0\nmax = " + std::to_string(max) + "\ndefault = " + std::to_string(def) +
           "\n";
}

// A main_exe literal patch of feature f.
std::string literal(const std::string& f, const std::string& address, const std::string& expected,
                    const std::string& replace, const std::string& extra = "") {
    // The address is inserted without quotes, so TOML reads it as an integer. `extra` comes last
    // so that its keys still belong to this [[patch]] table.
    return "[[patch]]\nfeature = \"" + f + "\"\ntarget = \"main_exe\"\naddress = " + address + "\nexpected = \"" +
           expected + "\"\nreplace = \"" + replace + "\"\n" + extra;
}

// A scratch mods folder: packages are installed as manifests, selections written as state.toml.
class Mods {
public:
    // `top` holds top-level keys, which must come before the first table.
    void add(const std::string& id, const std::string& tables, const std::string& version = "1.0.0",
             const std::string& top = "", const std::string& game = "*") {
        // `game` is placed between quotes as it stands. A caller can therefore close the string
        // early and add another key to the target: GAME"\nexe_sha256 = "abc yields two keys, the
        // last one closed by the quote added here.
        vxtest::install_manifest(
            dir_.path(), id, version,
            vxtest::manifest_identity(5, id, version) + top + "[[target]]\ngame_id = \"" + game + "\"\n" + tables);
    }
    // Takes the tables of the complete state. The version line must come first, since a key placed
    // after a table header would belong to that table.
    void state(const std::string& tables) {
        const std::string text = "format_version = 2\n" + tables;
        vxtest::write_file(dir_.file("state.toml"), std::vector<uint8_t>(text.begin(), text.end()));
    }
    // Rescans the packages and reloads the state, then resolves.
    ModResolution resolve(const std::string& disc = kDisc, const std::string& exe = "") {
        // The order matters: the root is set before the scan, and both packages and state are read
        // before resolving. Doing it on each call lets a test add packages or change the state
        // between two calls.
        manager_.set_root(dir_.path());
        std::string error;
        // EXPECT is used since the fatal ASSERT macros of gtest need a function that returns void.
        EXPECT_TRUE(manager_.scan(&error)) << error;
        // Loading must also succeed when no state.toml exists, because several tests do not write
        // one.
        EXPECT_TRUE(manager_.load_state(&error)) << error;
        return resolve_again(disc, exe);
    }
    // Resolves what the last scan found.
    ModResolution resolve_again(const std::string& disc = kDisc, const std::string& exe = "") const {
        // The manager takes the executable hash before the disc hash, the reverse of this helper's
        // parameters. Both are strings, so swapping them would still compile. The game id is
        // fixed, which makes "GAME" and "*" the targets that match.
        return manager_.resolve("GAME", exe, disc);
    }
    const ModPackageManager& manager() const { return manager_; }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    // Declared before the manager, so it is constructed first and destroyed last, and outlives the
    // manager that points at its path.
    vxtest::ScratchDir dir_;
    ModPackageManager manager_;
};

// Keeps the plan's own order, which the dependency test compares.
std::vector<std::string> ids_of(const ModResolution& r) {
    std::vector<std::string> ids;
    for (const ModPackage* p : r.packages) ids.push_back(p->id);
    return ids;
}

// Hashes text with the routine the tests also use for overlay payloads, so expected fingerprints
// can be derived from expected text.
std::string sha256_hex(const std::string& text) { return fingerprint_text(text.data(), text.size()); }

// The writes of a plan as canonical lines, which show every field.
std::string write_lines(const ModResolution& r) {
    // Only the writes are copied, so no package, plugin or overlay lines can appear in the text.
    ModResolution only;
    only.writes = r.writes;
    const std::string text = canonical_resolution(only, {}, "");
    // The text opens with the source_disc line even for an empty disc hash; cutting after the
    // first newline leaves the writes alone.
    return text.substr(text.find('\n') + 1);
}

}  // namespace

TEST(Resolution, GoldenCanonicalTextAndFingerprint) {
    Mods mods;
    // Both features default to off, so only the state below can bring the package in. Option level
    // defaults to 1, which lets the golden text show that the stored 2 is the value used.
    mods.add("demo", feature("a", false) + feature("b", false) + int_option("a", "level", 1) +
                         "[[patch]]\nfeature = \"a\"\ntarget = \"disc_user\"\noffset = 0x800\n"
                         "expected = \"00 00 02 3c\"\nreplace = \"01 80 02 3c\"\n");
    // [feature.values] belongs to the [[feature]] entry above it, and the integer is stored as a
    // quoted string.
    mods.state("[[feature]]\npackage_id = \"demo\"\nid = \"a\"\nenabled = true\n[feature.values]\nlevel = \"2\"\n");
    const ModResolution r = mods.resolve();
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.errors);
    const std::string golden = "source_disc=" + kDisc +
                               "\n"
                               "demo@1.0.0\n"
                               "feature:a=enabled\n"
                               "feature:a:level=2\n"
                               "feature:b=disabled\n"
                               "disc_user@800:0000023c>0180023c:demo:a\n";
    // Feature b stays off and still has its line, so switching it changes the fingerprint even
    // where the writes stay the same.
    EXPECT_EQ(canonical_resolution(r, mods.manager().selections(), kDisc), golden);
    // Computed apart from this code base (Python's hashlib over the golden text).
    EXPECT_EQ(r.fingerprint, "a711cafa6bbdbb26823cb8f864d9401920e132591910b66068a77ce0abc91f55");
    // Shows that the fingerprint covers exactly this text, final newline included. The fixed hash
    // above would catch a change made to text and golden string together.
    EXPECT_EQ(r.fingerprint, sha256_hex(golden));
}

TEST(Resolution, EmptyPlanHoldsOnlyTheDiscLine) {
    Mods mods;
    // Its one feature is off and the state has no entry for it, so the package stays out of the
    // plan.
    mods.add("off", feature("a", false));
    const ModResolution r = mods.resolve();
    ASSERT_TRUE(r.ok);
    // Nothing selected is a success: the plan is ok and still has a fingerprint.
    EXPECT_TRUE(r.packages.empty() && r.writes.empty() && r.errors.empty());
    EXPECT_EQ(r.fingerprint, "789b101ee464da43b36853aeeb3f49732c25ee818e909e9e0f453f5c3e00d0e1");
    // Without a disc hash the line stays, empty.
    EXPECT_EQ(mods.resolve("").fingerprint, sha256_hex("source_disc=\n"));
}

TEST(Resolution, ChoosingPackages) {
    Mods mods;
    mods.add("untouched", feature("a"));                         // default on, never selected: joins
    mods.add("other.game", feature("a"), "1.0.0", "", "OTHER");  // on, but for another game
    mods.add("pinned", feature("a"));                            // pinned to a missing version
    // Adds an executable hash to the target, so the package matches only when "abc" is passed as
    // the executable hash.
    mods.add("exe.bound", feature("a"), "1.0.0", "", "GAME\"\nexe_sha256 = \"abc");
    // The entry for pinned sets a version and no enabled key; the package is still selected
    // through its feature's default and then fails on the version.
    mods.state(
        "[[package]]\nid = \"pinned\"\nversion = \"9.9.9\"\n"
        "[[package]]\nid = \"not.installed\"\nenabled = true\n");  // ignored: not installed
    ModResolution r = mods.resolve();
    EXPECT_FALSE(r.ok);
    // The package untouched is valid, yet the list is empty: a failed resolution hands out no
    // packages at all.
    EXPECT_TRUE(r.packages.empty());
    // Errors follow ascending package id and not the order of installation, and one bad package
    // does not stop the others from being checked.
    EXPECT_EQ(r.errors, (std::vector<std::string>{"package does not target this game/image: exe.bound",
                                                  "package does not target this game/image: other.game",
                                                  "selected package/version is not installed: pinned"}));
    EXPECT_TRUE(r.fingerprint.empty());

    // The executable hash takes part through the target only.
    r = mods.resolve(kDisc, "abc");
    // With the matching hash exe.bound passes, leaving the errors of other.game and pinned.
    EXPECT_EQ(r.errors.size(), 2u);
    EXPECT_EQ(r.errors[0], "package does not target this game/image: other.game");
}

TEST(Resolution, DependencyOrderIsAPostOrderByAscendingId) {
    Mods mods;
    const std::string dep = "[[dependency]]\nid = \"";
    // The walk starts at app, the lowest id, and places what it needs first. app lists zlib before
    // core, but dependencies are also taken by ascending id: core comes first, which pulls in
    // base, then zlib, and app last.
    mods.add("app", feature("a") + dep + "zlib\"\n" + dep + "core\"\nversion = \"^1.2.0\"\n" +
                        literal("a", "0x100", "00", "01"));
    // Version 1.9.0 meets app's ^1.2.0: the major number is the same and the version is not lower.
    mods.add("core", feature("a") + dep + "base\"\n" + literal("a", "0x101", "00", "02"), "1.9.0");
    mods.add("base", feature("a") + literal("a", "0x102", "00", "03"));
    mods.add("zlib", feature("a") + literal("a", "0x103", "00", "04"));
    const ModResolution r = mods.resolve();
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.errors);
    EXPECT_EQ(ids_of(r), (std::vector<std::string>{"base", "core", "zlib", "app"}));
    // Writes are not sorted by address across packages: base's 0x102 comes before app's 0x100.
    ASSERT_EQ(r.writes.size(), 4u);  // grouped by package in the same order
    EXPECT_EQ(r.writes[0].package, "base");
    EXPECT_EQ(r.writes[3].package, "app");
}

TEST(Resolution, ValidationMessages) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> packages;  // id, tables (version 1.0.0 unless "id@v")
        // Top-level manifest keys, given to the first package of the case only.
        std::string top_of_first;
        std::string state;
        std::vector<std::string> errors;
    };
    const std::string dep = "[[dependency]]\nid = ";
    // The constraint sits on feature a, which is on, and asks for b, which its case leaves off.
    // The message names package and feature, hence "a/a".
    const std::string requires_b =
        "[[constraint]]\nfeature = \"a\"\nkind = \"requires_feature\"\nrequires_feature = \"b\"\n";
    // The requirement ^1.2.0 refuses 2.0.0 because the major number differs. A conflict counts
    // when one side declares it, and the uninstalled zz in the same list adds no error. In the
    // cycle the walk goes a, b and back to a, so a is named. The stored 11 lies above the maximum
    // of 10, but it is an error only while its feature is enabled.
    const Case cases[] = {
        {"missing dependency", {{"a", feature("f") + dep + "\"b\"\n"}}, "", "", {"a requires enabled package b"}},
        {"version requirement",
         {{"a", feature("f") + dep + "\"b\"\nversion = \"^1.2.0\"\n"}, {"b@2.0.0", feature("f")}},
         "",
         "",
         {"a requires b ^1.2.0"}},
        {"blank after the operator compares as text",
         {{"a", feature("f") + dep + "\"b\"\nversion = \">= 1.0.0\"\n"}, {"b@1.0.0", feature("f")}},
         "",
         "",
         {}},
        {"conflict declared once",
         {{"a", feature("f")}, {"b", feature("f")}},
         "conflicts = [\"b\", \"zz\"]\n",
         "",
         {"a conflicts with b"}},
        {"cycle closes at the first id",
         {{"a", feature("f") + dep + "\"b\"\n"}, {"b", feature("f") + dep + "\"a\"\n"}},
         "",
         "",
         {"dependency cycle includes a"}},
        {"self dependency", {{"a", feature("f") + dep + "\"a\"\n"}}, "", "", {"dependency cycle includes a"}},
        {"constraint",
         {{"a", feature("a") + feature("b", false) + requires_b}},
         "",
         "",
         {"a/a: requires b to be enabled"}},
        {"invalid stored value of an enabled feature",
         {{"a", feature("f") + int_option("f", "level", 1, 10)}},
         "",
         "[[feature]]\npackage_id = \"a\"\nid = \"f\"\nenabled = true\n[feature.values]\nlevel = \"11\"\n",
         {"a/f: invalid value for level"}},
        {"invalid stored value of a disabled feature",
         {{"a", feature("f") + feature("g", false) + int_option("g", "level", 1, 10)}},
         "",
         "[[feature]]\npackage_id = \"a\"\nid = \"g\"\nenabled = false\n[feature.values]\nlevel = \"11\"\n",
         {}},
        {"unregistered built-in resolver",
         {{"a", feature("f")}},
         "resolver = \"builtin:fancy\"\n",
         "",
         {"a: built-in resolver is unavailable: fancy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and manager for each case, so packages of one case cannot join the plan of
        // the next.
        Mods mods;
        bool first = true;
        for (const auto& [name, tables] : c.packages) {
            const size_t at = name.find('@');
            mods.add(name.substr(0, at), tables, at == std::string::npos ? "1.0.0" : name.substr(at + 1),
                     first ? c.top_of_first : "");
            first = false;
        }
        mods.state(c.state);
        const ModResolution r = mods.resolve();
        EXPECT_EQ(r.errors, c.errors);
        // ok is expected to be true exactly when the error list is empty.
        EXPECT_EQ(r.ok, c.errors.empty());
        if (!r.ok) {
            EXPECT_TRUE(r.packages.empty());
        }
    }
}

TEST(Resolution, WriteEncodings) {
    Mods mods;
    const std::string f = "f";
    // The maximum of lvl is 0xFFFE because its patch adds 1: the largest result, 0xFFFF, still
    // fits the two bytes of u16le. mode is 2, which both conditions at the end are measured
    // against.
    std::string tables = feature(f) + int_option(f, "lvl", 0x1233, 0xFFFE) +
                         int_option(f, "addr", 0x80010000, 0xFFFFFFFF) + int_option(f, "same", 0x3C, 0xFF) +
                         int_option(f, "dflt", 7, 0xFF) + int_option(f, "mode", 2, 9);
    // Opens a patch table without address or bytes; each use appends the keys that make up its
    // case.
    const std::string head = "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\n";
    // order 5 and order 1: emitted as 1 then 5.
    tables += literal(f, "0x80010000", "00 00 00 00", "11 22 33 44", "order = 5\n");
    // The option replaces only the two bytes at offset 2, and the guard supplies the rest: 0x1233
    // plus 1 is 0x1234, stored low byte first, so aa bb 00 00 becomes aa bb 34 12.
    tables += head +
              "address = 0x2000\nexpected = \"aa bb 00 00\"\norder = 1\n"
              "replace_from = { option = \"lvl\", encoding = \"u16le\", offset = 2, addend = 1 }\n";
    // The LUI/ORI pair of register 4 with zero immediates takes 0x80010000.
    tables += head +
              "address = 0x3000\nexpected = \"00 00 04 3c 00 00 84 34\"\norder = 2\n"
              "replace_from = { option = \"addr\", encoding = \"mips_lui_ori_u32\" }\n";
    // Encodes to the guard itself: no write.
    tables += head +
              "address = 0x4000\nexpected = \"3c\"\norder = 3\n"
              "replace_from = { option = \"same\", encoding = \"u8\" }\n";
    // omit_when_default with the option at its default: no write.
    tables += head +
              "address = 0x5000\nexpected = \"00\"\norder = 3\n"
              "replace_from = { option = \"dflt\", encoding = \"u8\", omit_when_default = true }\n";
    // Sparse: a literal field equal to the guard is dropped, the others sorted by offset.
    tables += head +
              "address = 0x6000\nexpected = \"00 00 04 3c 00 00 84 34 00 00 ff\"\norder = 4\n"
              "fields = [ { offset = 10, replace = \"ff\" }, { offset = 8, option = \"mode\", encoding = \"u16le\" },"
              " { offset = 0, option = \"addr\", encoding = \"mips_lui_ori_u32\" } ]\n";
    // Sparse whose every span equals the guard: no write.
    tables +=
        head + "address = 0x7000\nexpected = \"12 34\"\norder = 4\nfields = [ { offset = 0, replace = \"12 34\" } ]\n";
    // when_integer: mode is 2, so "mode gt 5" drops the patch.
    tables +=
        literal(f, "0x8000", "00", "01", "order = 0\nwhen_integer = { option = \"mode\", op = \"gt\", value = 5 }\n");
    // The counterpart of the patch above: "mode le 2" holds for 2, so this one stays. The two use
    // different addresses so that the output shows which condition passed.
    tables +=
        literal(f, "0x8001", "00", "01", "order = 0\nwhen_integer = { option = \"mode\", op = \"le\", value = 2 }\n");
    mods.add("enc", tables);
    const ModResolution r = mods.resolve();
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.errors);
    // Lines follow the patch order 0, 1, 2, 4, 5, not the address. The value 0x80010000 splits
    // into 0x8001, stored as 01 80 in the LUI, and 0 for the ORI, which stays as it was. In the
    // sparse write that unchanged ORI half has no entry, while mode gives 8=0200 although its
    // second byte equals the guard: spans are dropped whole and not trimmed byte by byte.
    EXPECT_EQ(write_lines(r),
              "main_exe@8001:00>01:enc:f\n"
              "main_exe@2000:aabb0000>aabb3412:enc:f\n"
              "main_exe@3000:0000043c00008434>0180043c00008434:enc:f\n"
              "sparse_main_exe@6000:guard=0000043c000084340000ff:owned=0=0180,8=0200,:enc:f\n"
              "main_exe@80010000:00000000>11223344:enc:f\n");
}

TEST(Resolution, OverlaysAreReadAndCheckedAtResolution) {
    Mods mods;
    const std::vector<uint8_t> payload = {1, 2, 3, 4, 5};
    // The manifest declares this hash, and resolution compares it with the file's content.
    const std::string sha = fingerprint_text(payload.data(), payload.size());
    const std::string overlay =
        "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 0x930\nfile = \"data/p.bin\"\n"
        "sha256 = \"" +
        sha + "\"\n";
    const std::string gate = "when_feature = { package = \"a\", feature = \"b\", enabled = false }\n";
    const std::string dir = mods.file("packages/ov/1.0.0");
    // The payload is written before the manifest, so its folder must be created here.
    std::filesystem::create_directories(dir + "/data");
    vxtest::write_file(dir + "/data/p.bin", payload);
    // The game argument also adds a disc hash to the target; it matches because resolve() passes
    // kDisc by default.
    mods.add("ov", feature("f") + overlay + gate, "1.0.0", "", "GAME\"\ndisc_sha256 = \"" + kDisc);
    ModResolution r = mods.resolve();
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.errors);  // the gate holds: "a" is not in the plan
    ASSERT_EQ(r.overlays.size(), 1u);
    EXPECT_EQ(r.overlays[0].payload, payload);
    EXPECT_EQ(r.overlays[0].offset, 0x930u);
    // The canonical line holds the payload's hash and not its bytes, so a different payload still
    // changes the fingerprint.
    const std::string text = canonical_resolution(r, {}, kDisc);
    EXPECT_NE(text.find("\ndisc_raw_overlay@930:" + sha + "::ov:f\n"), std::string::npos) << text;

    // Changed or removed after the scan read the manifest.
    vxtest::write_file(dir + "/data/p.bin", {1, 2, 3, 4, 6});
    // Resolving without a new scan keeps the manifest already read. The payload still has five
    // bytes and only the last one changed, so the length alone could not reveal it.
    r = mods.resolve_again();
    EXPECT_EQ(r.errors, std::vector<std::string>{"ov/f: overlay payload changed after installation"});
    std::filesystem::remove(dir + "/data/p.bin");
    // The payload is read again on each resolution, so a file that has gone is reported with its
    // full path.
    r = mods.resolve_again();
    EXPECT_EQ(r.errors, std::vector<std::string>{"ov/f: cannot open " + dir + "/data/p.bin"});
}

TEST(Resolution, PluginsResourcesAndDerivedDiscs) {
    mod_clear_plugins_for_tests();
    // Must precede resolving: an id without a registered callback is an error, as nope shows
    // below.
    ASSERT_EQ(psx_mod_register_activation_plugin("test.glow", [] {}), 1);
    Mods mods;
    // Both prefixes stop after "id = ", so each use continues with the quoted id and any further
    // keys.
    const std::string plugin = "[[plugin]]\nfeature = \"f\"\nid = ";
    const std::string resource = "[[resource]]\nfeature = \"f\"\nid = ";
    // The plugin is named twice on purpose, to be merged later. The resource art is not marked
    // required, so leaving it unchosen gives no error.
    mods.add("one", feature("f") + plugin + "\"test.glow\"\n" + plugin + "\"test.glow\"\n" + resource +
                        "\"rom\"\nlabel = \"ROM\"\nrequired = true\n" + resource + "\"art\"\nlabel = \"Art\"\n");
    mods.add("two", feature("g") + "[[plugin]]\nfeature = \"g\"\nid = \"test.glow\"\n" +
                        "[[plugin]]\nfeature = \"g\"\nid = \"nope\"\n");
    ModResolution r = mods.resolve();
    // Errors found while going through the packages come first; the collision is added after them
    // because it is checked on the assembled plan.
    EXPECT_EQ(r.errors, (std::vector<std::string>{"one/f: required resource not selected: rom",
                                                  "two/g: trusted plugin is unavailable: nope",
                                                  "two/g collides at plugin:test.glow with one/f"}));
    // Of the three errors only the collision has a diagnostic.
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(r.diagnostics[0].resource, "plugin:test.glow");
    EXPECT_TRUE(r.plugins.empty());

    // With the resource chosen and the second package switched off the plan holds one plugin
    // (the repeat from the same owner merged) and the resource.
    mods.state(
        "[[feature]]\npackage_id = \"one\"\nid = \"f\"\nenabled = true\n[feature.resources]\nrom = \"/r/game.bin\"\n"
        "[[feature]]\npackage_id = \"two\"\nid = \"g\"\nenabled = false\n");
    r = mods.resolve();
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.errors);
    ASSERT_EQ(r.plugins.size(), 1u);
    EXPECT_EQ(r.plugins[0].id, "test.glow");
    // Only the chosen rom is listed; the optional art leaves no entry.
    ASSERT_EQ(r.resources.size(), 1u);
    // The path is taken from the state as it stands. The test creates no such file, so its
    // existence is not a condition for resolving.
    EXPECT_EQ(r.resources[0].path, "/r/game.bin");
    const std::string text = canonical_resolution(r, mods.manager().selections(), kDisc);
    EXPECT_NE(text.find("\nplugin:test.glow:one:f\nresource:one:f:rom=/r/game.bin\n"), std::string::npos) << text;
    mod_clear_plugins_for_tests();

    // Two legacy packages switched on, each with a derived disc.
    Mods discs;
    // Serves as both the patch hash and the output hash, so the canonical line shows it on each
    // side of the size 10.
    const std::string sha = std::string(64, 'a');
    // Installed in descending order, so the ascending list in the last error cannot come from the
    // order of installation.
    for (const char* id : {"b.disc", "a.disc"}) {
        const std::string dir = discs.file(std::string("packages/") + id + "/1.0.0");
        std::filesystem::create_directories(dir);
        vxtest::write_file(dir + "/d.vcdiff", {1});
        discs.add(id, "[[derived_disc]]\npatch = \"d.vcdiff\"\npatch_sha256 = \"" + sha +
                          "\"\noutput_size = 10\n"
                          "output_sha256 = \"" +
                          sha + "\"\n");
    }
    // These packages have no feature whose default could switch them on, so the package entry does
    // it. b.disc has no entry and stays out although it is installed.
    discs.state("[[package]]\nid = \"a.disc\"\nenabled = true\n");
    r = discs.resolve();
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.errors);
    ASSERT_EQ(r.derived_discs.size(), 1u);
    EXPECT_EQ(r.derived_discs[0].output_size, 10u);
    EXPECT_NE(canonical_resolution(r, discs.manager().selections(), "")
                  .find("\nderived_disc:vcdiff:" + sha + ":10:" + sha + ":a.disc\n"),
              std::string::npos);
    // Both packages are valid by themselves; the error comes from having two providers in one
    // plan.
    discs.state("[[package]]\nid = \"a.disc\"\nenabled = true\n[[package]]\nid = \"b.disc\"\nenabled = true\n");
    r = discs.resolve();
    EXPECT_EQ(r.errors, std::vector<std::string>{"more than one derived-disc provider is active: a.disc, b.disc"});
    EXPECT_TRUE(r.derived_discs.empty());
}

TEST(Resolution, BuiltinResolvers) {
    // Resolvers are held in a registry that outlives the test, so it is cleared before and after.
    mod_clear_builtin_resolvers_for_tests();
    using Writes = std::vector<ModResolution::Write>;
    using Errors = std::vector<std::string>;
    // Makes a resolver that emits one write with a two-byte guard at 0x100. The replacement is
    // captured by value because the resolver runs long after this call has returned.
    const auto emit = [](ModBytes replace) {
        return [replace](const ModPackage& p, const ModSelection&, const ModBuiltinResolverContext& ctx, Writes& w,
                         Errors&) {
            // The context's packages are keyed by id and include the one being resolved.
            EXPECT_EQ(ctx.packages.count(p.id), 1u);
            w.push_back({ModPatchTarget::main_exe, 0x100, {0, 0}, replace, {}, p.id, "f"});
            return true;
        };
    };
    ASSERT_TRUE(mod_register_builtin_resolver("good", emit({1, 2})));
    EXPECT_FALSE(mod_register_builtin_resolver("good", emit({3, 4})));  // the first stays
    // One replacement byte against a two-byte guard: the resolver itself succeeds, and the later
    // check of the plan refuses the write.
    ASSERT_TRUE(mod_register_builtin_resolver("short", emit({1})));
    // Failing without a message makes the manager supply its general "built-in resolver failed"
    // text.
    ASSERT_TRUE(mod_register_builtin_resolver(
        "silent", [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&, Writes&, Errors&) {
            return false;
        }));
    // When a failing resolver adds its own message, that message stands alone and the general text
    // is left out.
    ASSERT_TRUE(mod_register_builtin_resolver(
        "says.why", [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&, Writes&, Errors& e) {
            e.push_back("says.why: no table found");
            return false;
        }));
    const struct {
        const char* resolver;
        std::vector<std::string> errors;
    } cases[] = {
        {"good", {}},
        {"short", {"pkg/f: resolver emitted invalid write"}},
        {"silent", {"pkg: built-in resolver failed"}},
        {"says.why", {"says.why: no table found"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resolver);
        Mods mods;
        // The manifest selects a resolver by "builtin:" and its registered name; the package has
        // no patches, so the write can come only from the resolver.
        mods.add("pkg", feature("f"), "1.0.0", std::string("resolver = \"builtin:") + c.resolver + "\"\n");
        const ModResolution r = mods.resolve();
        EXPECT_EQ(r.errors, c.errors);
        if (r.ok) {
            // Reached only by the case good. The bytes 01 02 also confirm that the refused second
            // registration did not replace the first.
            EXPECT_EQ(write_lines(r), "main_exe@100:0000>0102:pkg:f\n");
        }
    }
    mod_clear_builtin_resolvers_for_tests();
}

TEST(Resolution, CollisionsBetweenPackages) {
    Mods mods;
    mods.add("a", feature("f") + literal("f", "0x80", "00 00 00 00", "01 02 03 04"));
    mods.add("b", feature("f") + literal("f", "0x80", "00 00 00 00", "01 02 03 04"));  // the same: merged
    ModResolution r = mods.resolve();
    ASSERT_TRUE(r.ok) << testing::PrintToString(r.errors);
    ASSERT_EQ(r.writes.size(), 1u);
    EXPECT_EQ(r.writes[0].package, "a");

    // The next resolve() scans again and finds this package. Its third byte, ff against 03, lies
    // at 0x82.
    mods.add("c", feature("f") + literal("f", "0x80", "00 00 00 00", "01 02 ff 04"));
    r = mods.resolve();
    // The error names a and not b, because b's identical write was already merged into a's.
    EXPECT_EQ(r.errors, std::vector<std::string>{"c/f collides at main_exe:0x82-0x83 with a/f"});
    ASSERT_EQ(r.diagnostics.size(), 1u);
    const ModResolution::Diagnostic& d = r.diagnostics[0];
    EXPECT_EQ(d.message, r.errors[0]);
    EXPECT_EQ(std::vector<std::string>({d.resource, d.package, d.feature, d.other_package, d.other_feature}),
              (std::vector<std::string>{"main_exe:0x82-0x83", "c", "f", "a", "f"}));
    // check_plan_collisions alone would keep a's write. The manager goes further and empties the
    // plan on any error, so a caller cannot apply part of it.
    EXPECT_TRUE(r.writes.empty() && r.packages.empty());
}
