// Value rules of the mod system: ids, semantic versions and requirements, canonical integers,
// option values, hex text, encodings, relative paths, whole-file reads and effective values.
#include <gtest/gtest.h>
#include <unistd.h>

#include "mods/mod_effective.h"
#include "mods/mod_files.h"
#include "mods/mod_package.h"
#include "mods/mod_semver.h"
#include "test_util.h"

using namespace VantrelixV4;

namespace {

// The boundary rows fix the length limit as inclusive: 96 characters pass and 97 fail. Dots may
// appear inside an id but not at either end, so "a.b" passes while ".a", "a." and "." fail.
// Uppercase, spaces, slashes and bytes outside ASCII are rejected as well.
TEST(ModRules, IdRule) {
    const std::string max(96, 'a');
    struct Case {
        std::string id;
        bool valid;
    };
    const Case cases[] = {
        {max, true},          {max + "a", false}, {"", false},     {"a.b", true},   {"a-b_c9", true},
        {".a", false},        {"a.", false},      {".", false},     {"Ab", false},   {"a b", false},
        {"a/b", false},       {"caf\xC3\xA9", false},
    };
    for (const Case& c : cases) EXPECT_EQ(valid_id(c.id), c.valid) << c.id;
}

TEST(ModRules, SemanticVersionOrder) {
    // Each text sorts strictly before the next.
    const char* const ascending[] = {"1.2.3-rc.1", "1.2.3", "1.2.4-alpha", "1.2.4", "1.9.0", "1.10.0", "2.0.0"};
    // Seven texts give six neighbouring pairs, and the i + 1 bound keeps the last access inside
    // the array. Each pair is checked in both directions, so a comparison that is right only one
    // way round still fails. "1.9.0" before "1.10.0" holds only when the parts compare as numbers.
    for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_LT(compare_semver(ascending[i], ascending[i + 1]), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(compare_semver(ascending[i + 1], ascending[i]), 0);
    }
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // The order column is matched exactly, so compare_semver must return -1, 0 or 1 and not just a
    // value of the right sign. "rc.10" sorts before "rc.9" because '1' is a lower byte than '9';
    // Semantic Versioning itself would compare those parts as numbers.
    const Case cases[] = {
        {"1.2.3-", "1.2.3", 0},            // an empty prerelease is no prerelease
        {"01.2.3", "1.2.3", 0},            // leading zeros read as the number
        {"1.2.3-rc.10", "1.2.3-rc.9", -1},  // prereleases compare as bytes
        {"1.10", "1.9", -1},               // invalid texts compare as bytes
        {"1.2.x", "1.2.0", 1},             // one invalid side: bytes too
        {"9223372036854775807.0.0", "1.0.0", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(compare_semver(c.a, c.b), c.order) << c.a << " vs " << c.b;

    // A valid text needs exactly three numeric parts, with no sign or space. The last entry is
    // INT64_MAX + 1 as the major part and must fail, while the table above accepts INT64_MAX
    // itself.
    for (const char* bad : {"1.2", "1.2.3.4", "1..3", "+1.2.3", "1.2.x", "", "1.2. 3", "9223372036854775808.0.0"})
        EXPECT_FALSE(parse_semver(bad).valid) << bad;
    // Only the first hyphen separates the prerelease; later ones belong to it.
    const SemVer v = parse_semver("1.2.3-rc-1");
    EXPECT_TRUE(v.valid);
    EXPECT_EQ(v.prerelease, "rc-1");
}

TEST(ModRules, VersionRequirements) {
    struct Case {
        const char* version;
        const char* requirement;
        bool satisfied;
    };
    // The caret means the same major version and at least the given version. Major 0 gets no
    // special treatment, so 0.9.0 satisfies ^0.2.0. A requirement without an operator is an exact
    // match, which is why "1.0" does not accept 1.0.0, and a caret on a text that does not parse
    // is not satisfied.
    const Case cases[] = {
        {"0.0.1", "", true},          {"0.0.1", "*", true},          {"1.2.0", ">=1.2.0", true},
        {"1.1.9", ">=1.2.0", false},  {"1.2.0", "<=1.2.0", true},    {"1.2.1", "<=1.2.0", false},
        {"1.2.1", ">1.2.0", true},    {"1.2.0", ">1.2.0", false},    {"1.1.0", "<1.2.0", true},
        {"1.9.0", "^1.2.0", true},    {"2.0.0", "^1.0.0", false},    {"1.1.9", "^1.2.0", false},
        {"0.9.0", "^0.2.0", true},    {"1.0.0", "^1.x", false},      {"1.0.0", "1.0", false},
        {"1.0.0", "1.0.0", true},     {"1.10.0", ">=1.9.0", true},
        // No trimming: " 1.2.0" does not parse, so the comparison falls back to bytes ('1' > ' ').
        {"1.0.0", ">= 1.2.0", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(version_satisfies(c.version, c.requirement), c.satisfied) << c.version << " " << c.requirement;
}

TEST(ModRules, VersionFolderName) {
    for (const char* ok : {"1.0.0", "1.0.0-rc.1+build-7", "1.0.0-RC"}) EXPECT_TRUE(version_is_folder_name(ok)) << ok;
    // The prerelease part can carry arbitrary characters, so a version needs this separate check
    // before it names a folder. With "1.0.0-/../../x" the separators and ".." would lead out of
    // the intended folder.
    for (const char* bad : {"", ".", "..", "1.0.0-/../../x", "1.0.0-a\\b", "1.0.0-a b", "1.0.0-\x01"})
        EXPECT_FALSE(version_is_folder_name(bad)) << bad;
    // The explicit length of 9 keeps the embedded zero byte and the 'b' after it. Built from the
    // bare literal, the string would end at "1.0.0-a" and the zero byte would go untested.
    EXPECT_FALSE(version_is_folder_name(std::string("1.0.0-a\0b", 9)));
}

TEST(ModRules, CanonicalIntegers) {
    struct Case {
        const char* text;
        bool ok;
        int64_t value;
    };
    const Case cases[] = {
        {"0", true, 0},     {"-1", true, -1},  {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"+1", false, 0},   {"01", false, 0},  {" 1", false, 0}, {"1 ", false, 0}, {"-0", false, 0},
        {"9223372036854775808", false, 0},     {"", false, 0},   {"1e3", false, 0}, {"0x10", false, 0},
    };
    for (const Case& c : cases) {
        // 42 appears in no row, so it shows whether a failed parse wrote to its output. On failure
        // the caller's value must survive, and the value column of failing rows is ignored.
        int64_t v = 42;
        EXPECT_EQ(parse_canonical_int64(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 42) << c.text;
    }
}

TEST(ModRules, OptionValues) {
    ModOption b;
    b.type = ModOptionType::boolean;
    EXPECT_TRUE(valid_option_value(b, "true"));
    EXPECT_FALSE(valid_option_value(b, "TRUE"));
    ModOption c;
    c.type = ModOptionType::choice;
    c.choices = {{"fast", "Fast"}, {"slow", "Slow"}};
    // A choice is matched by the first string of its pair, case included. "Slow", the second
    // string, is not accepted as a value.
    EXPECT_TRUE(valid_option_value(c, "slow"));
    EXPECT_FALSE(valid_option_value(c, "Slow"));
    ModOption i;
    i.type = ModOptionType::integer;
    i.min = -5;
    i.max = 5;
    i.step = 5;
    for (const char* ok : {"-5", "0", "5"}) EXPECT_TRUE(valid_option_value(i, ok)) << ok;
    // The values fail for different reasons: 1 is in range but off the step, 10 and -10 are on the
    // step but out of range, and "05" is not a canonical integer even though 5 is allowed.
    for (const char* bad : {"1", "10", "-10", "05", ""}) EXPECT_FALSE(valid_option_value(i, bad)) << bad;
    i.min = INT64_MIN;
    i.max = INT64_MAX;
    i.step = 1;
    EXPECT_TRUE(valid_option_value(i, "9223372036854775807"));  // the difference wraps without overflow
    // A step of zero accepts no value, not even one inside the range.
    i.step = 0;
    EXPECT_FALSE(valid_option_value(i, "0"));
}

TEST(ModRules, HexText) {
    ModBytes out{9};
    EXPECT_TRUE(parse_hex_bytes("de_ad BE\tef\r\n", out));
    EXPECT_EQ(out, (ModBytes{0xDE, 0xAD, 0xBE, 0xEF}));
    out = {9};
    EXPECT_FALSE(parse_hex_bytes("abc", out));  // odd digit count: untouched
    EXPECT_EQ(out, ModBytes{9});
    // A false result leaves the output in one of two states, untouched or partly filled, so
    // callers must not rely on its contents after a failure.
    EXPECT_FALSE(parse_hex_bytes("01 02 0g", out));  // the bytes before the bad character stay
    EXPECT_EQ(out, (ModBytes{1, 2}));
    // Separators alone are a successful parse of zero bytes, and the two bytes left from the
    // previous call are cleared.
    EXPECT_TRUE(parse_hex_bytes(" _ ", out));
    EXPECT_TRUE(out.empty());
}

TEST(ModRules, EncodingRanges) {
    ModOption o;
    o.type = ModOptionType::integer;
    o.min = 0;
    o.max = 255;
    EXPECT_TRUE(option_range_fits_encoding(o, ModValueEncoding::u8, 0));
    // The last argument is added to both ends of the option's range before the check. Here 255 + 1
    // = 256 no longer fits u8, while below 255 + 65280 = 65535 just fits u16le.
    EXPECT_FALSE(option_range_fits_encoding(o, ModValueEncoding::u8, 1));
    EXPECT_TRUE(option_range_fits_encoding(o, ModValueEncoding::u16le, 65280));
    o.min = -1;
    EXPECT_FALSE(option_range_fits_encoding(o, ModValueEncoding::u32le, 0));
    // The addend can also lift a negative minimum into range: -1 + 1 = 0.
    EXPECT_TRUE(option_range_fits_encoding(o, ModValueEncoding::u32le, 1));
    o.min = 0;
    o.max = INT64_MAX;
    EXPECT_FALSE(option_range_fits_encoding(o, ModValueEncoding::u32le, 1));  // overflow, not a wrap
    o.max = 0xFFFFFFFF;
    EXPECT_TRUE(option_range_fits_encoding(o, ModValueEncoding::mips_lui_ori_u32, 0));
    // The width is what the encoding occupies in the patched data, not the size of the value: a
    // 32-bit value is spread over two 4-byte MIPS instructions.
    EXPECT_EQ(encoding_width(ModValueEncoding::mips_lui_ori_u32), 8u);
}

TEST(ModRules, LinkedLuiOriPair) {
    // This is the only accepted pair. Both instructions must work on one register: the one LUI
    // loads is the one ORI reads and writes. The arrays below each break one condition. Register 0
    // is refused although the pair is consistent, since MIPS discards writes to it.
    const uint8_t r8[] = {0x00, 0x00, 0x08, 0x3C, 0x00, 0x00, 0x08, 0x35};
    const uint8_t big_endian[] = {0x3C, 0x08, 0x00, 0x00, 0x35, 0x08, 0x00, 0x00};
    const uint8_t other_target[] = {0x00, 0x00, 0x08, 0x3C, 0x00, 0x00, 0x09, 0x35};  // ORI writes r9
    const uint8_t other_source[] = {0x00, 0x00, 0x08, 0x3C, 0x00, 0x00, 0x28, 0x35};  // ORI reads r1
    const uint8_t r0[] = {0x00, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x34};
    EXPECT_TRUE(linked_lui_ori_pair(r8));
    EXPECT_FALSE(linked_lui_ori_pair(big_endian));
    EXPECT_FALSE(linked_lui_ori_pair(other_target));
    EXPECT_FALSE(linked_lui_ori_pair(other_source));
    EXPECT_FALSE(linked_lui_ori_pair(r0));
}

TEST(ModRules, SafeRelativePaths) {
    // ".." is allowed in the middle as long as the path never climbs above its start, and a
    // backslash counts as a separator. "a/../b" goes down one level, back up, and ends at b.
    for (const char* ok : {"a", "a/b.bin", "a/../b", "sub\\file.txt", "./a", "a//b"})
        EXPECT_TRUE(safe_archive_name(ok)) << ok;
    // The last component must name a file, so "a/b/.." fails even though it stays inside. A drive
    // prefix is refused with or without a slash after it.
    for (const char* bad : {"", "../b", "a/..", "a/b/..", "a/.", ".", "/abs", "\\abs", "C:/x", "c:x", "a/", "a\\..\\..\\b"})
        EXPECT_FALSE(safe_archive_name(bad)) << bad;
    EXPECT_TRUE(safe_archive_name(std::string(512, 'a')));
    EXPECT_FALSE(safe_archive_name(std::string(513, 'a')));
    // The backslash has to become a slash when the path is joined, because POSIX treats it as an
    // ordinary filename character.
    EXPECT_EQ(package_file_path("/pkg", "sub\\file.bin"), std::filesystem::path("/pkg/sub/file.bin"));
}

TEST(ModRules, WholeFileReads) {
    vxtest::ScratchDir dir;
    // Starting with one byte means the empty result checked below comes from read_file clearing
    // the vector, not from its initial state.
    std::vector<uint8_t> out{1};
    std::string error;
    EXPECT_FALSE(read_file(dir.file("missing"), out, &error));
    EXPECT_EQ(error, "cannot open " + dir.file("missing"));
    EXPECT_FALSE(read_file(dir.path(), out, &error));  // a folder is not read
    EXPECT_EQ(error, "cannot open " + dir.path());
    vxtest::write_file(dir.file("empty"), {});
    EXPECT_TRUE(read_file(dir.file("empty"), out, &error));
    EXPECT_TRUE(out.empty());
    // Sparse files: the limit is inclusive.
    const std::string big = dir.file("big");
    vxtest::write_file(big, {});
    // truncate extends the file without writing data, so a file one byte over the limit costs
    // little disk space. ASSERT stops the test here because the checks that follow depend on that
    // size.
    ASSERT_EQ(truncate(big.c_str(), off_t(kModMaxFileBytes + 1)), 0);
    EXPECT_FALSE(read_file(big, out, &error));
    EXPECT_EQ(error, "archive is too large");
    ASSERT_EQ(truncate(big.c_str(), off_t(kModMaxFileBytes)), 0);
    EXPECT_TRUE(read_file(big, out, &error)) << error;
    EXPECT_EQ(out.size(), kModMaxFileBytes);
}

// ---- Effective values under a selection ------------------------------------------------------

ModPackage feature_package() {
    ModPackage p;
    // The first flag is the manifest default, so a starts on and b starts off. Tests below also
    // reach these features by index, so their order matters.
    p.features = {{"a", "A", "", "", "General", true, false, false}, {"b", "B", "", "", "General", false, false, false}};
    ModOption level;
    level.feature = "a";
    level.id = "level";
    level.label = "Level";
    level.type = ModOptionType::integer;
    level.min = 0;
    level.max = 9;
    level.default_value = "1";
    p.options = {level};
    return p;
}

TEST(ModEffective, FeatureStatesAndOptionValues) {
    const ModPackage p = feature_package();
    ModSelection s;
    EXPECT_TRUE(feature_enabled_by_id(p, s, "a"));  // defaults
    EXPECT_FALSE(feature_enabled_by_id(p, s, "b"));
    EXPECT_FALSE(feature_enabled_by_id(p, s, "zz"));
    EXPECT_EQ(effective_option_value(p, s, "a", "level"), "1");
    // An undeclared option reads as an empty string, so a condition that asks for an empty value
    // on it matches.
    EXPECT_EQ(effective_option_value(p, s, "a", "undeclared"), "");
    EXPECT_TRUE(conditions_match(p, s, "a", {{"undeclared", ""}}));

    // A record that only carries values leaves the state at the default, even with enabled set.
    s.features["b"].enabled = true;
    s.features["a"].values["level"] = "7";
    EXPECT_FALSE(feature_enabled_by_id(p, s, "b"));
    s.features["a"].enabled = false;
    // Only with set_by_user does the record's enabled flag override the default; the flag set to
    // false one line earlier takes effect from here.
    s.features["a"].set_by_user = true;
    EXPECT_FALSE(feature_enabled_by_id(p, s, "a"));
    EXPECT_FALSE(has_enabled_feature(p, s));
    EXPECT_EQ(effective_option_value(p, s, "a", "level"), "7");  // used while the feature is off
    EXPECT_TRUE(conditions_match(p, s, "a", {{"level", "7"}}));
    // Conditions compare text, so "07" does not match "7" although the numbers are equal.
    EXPECT_FALSE(conditions_match(p, s, "a", {{"level", "07"}}));

    s.features["a"].resources["art"] = "/x/y.png";
    // Feature a is still off here, so an ordinary feature's resource path, like its option value,
    // does not depend on its state.
    EXPECT_EQ(effective_resource_path(p, s, "a", "art"), std::filesystem::path("/x/y.png"));
    EXPECT_TRUE(effective_resource_path(p, s, "b", "art").empty());
}

TEST(ModEffective, LegacyFeatureFollowsThePackageSwitch) {
    ModPackage p;
    p.features = {{"legacy", "L", "", "", "General", false, false, true}};
    ModSelection s;
    // The initializer order is enabled, set_by_user, values, resources. The record claims the
    // feature is on and supplies a resource, yet neither has any effect while the package switch
    // is off.
    s.features["legacy"] = {true, true, {}, {{"r", "/p"}}};
    EXPECT_FALSE(feature_enabled_by_id(p, s, "legacy"));  // feature records do not count
    EXPECT_FALSE(is_feature_enabled(p, s, "legacy"));
    EXPECT_TRUE(effective_resource_path(p, s, "legacy", "r").empty());
    s.enabled = true;
    EXPECT_TRUE(feature_enabled_by_id(p, s, "legacy"));
    EXPECT_TRUE(has_enabled_feature(p, s));
    // The two queries disagree for a legacy feature once the switch is on, so they are not
    // interchangeable.
    EXPECT_FALSE(is_feature_enabled(p, s, "legacy"));  // the manifest default, without the switch
}

TEST(ModEffective, RuntimeConstraints) {
    ModPackage p = feature_package();
    p.features[1].name = "";
    ModConstraint req;
    req.feature = "a";
    req.kind = ModConstraintKind::requires_feature;
    req.requires_feature = "b";
    p.constraints = {req};
    ModSelection s;
    std::string owner, message;
    // With an empty selection a is on and b is off by default, so the constraint is broken. The
    // owner reported is the feature that carries the constraint, not the one it asks for.
    EXPECT_FALSE(package_constraints_satisfied(p, s, &owner, &message));
    EXPECT_EQ(owner, "a");
    EXPECT_EQ(message, "requires b to be enabled");  // the id stands in for an empty name
    s.features["a"] = {false, true, {}, {}};
    EXPECT_TRUE(package_constraints_satisfied(p, s, &owner, &message));  // an owner that is off holds
}

// A constraint of feature b on an option of feature a: the message names the feature (its name, or
// its id when the name is empty), the option (its label, or the id the constraint gives) and the
// value required.
TEST(ModEffective, RuntimeConstraintsOnAnOptionValue) {
    struct Case {
        const char* name;
        std::string feature_name, option_label, requires_option, requires_value, level;
        bool a_on;
        const char* message;  // null: satisfied
    };
    // An empty level means the user set nothing, so the default "1" is compared. In the last row
    // the value is wrong too, but the message reports only the disabled feature, because that
    // check comes first.
    const Case cases[] = {
        {"value differs", "A", "Level", "level", "5", "", true, "requires A Level = 5"},
        {"value set by the user", "A", "Level", "level", "5", "5", true, nullptr},
        {"default value", "A", "Level", "level", "1", "", true, nullptr},
        {"text, not number", "A", "Level", "level", "01", "", true, "requires A Level = 01"},
        {"no option label", "A", "", "level", "5", "", true, "requires A level = 5"},
        {"undeclared option", "A", "Level", "speed", "2", "", true, "requires A speed = 2"},
        {"no feature name", "", "Level", "level", "5", "", true, "requires a Level = 5"},
        {"required feature off", "A", "Level", "level", "5", "", false, "requires A to be enabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModPackage p = feature_package();
        p.features[0].name = c.feature_name;
        p.options[0].label = c.option_label;
        ModConstraint req;
        req.feature = "b";
        req.kind = ModConstraintKind::requires_feature;
        req.requires_feature = "a";
        req.requires_option = c.requires_option;
        req.requires_value = c.requires_value;
        ModSelection s;
        // Feature b is off by default; it is turned on so that its constraint is in force.
        s.features["b"] = {true, true, {}, {}};
        s.features["a"] = {c.a_on, true, {}, {}};
        if (!c.level.empty()) s.features["a"].values["level"] = c.level;
        // A fresh string for each row lets the last check also prove that a satisfied constraint
        // writes no message.
        std::string message;
        EXPECT_EQ(runtime_constraint_satisfied(p, req, s, &message), c.message == nullptr);
        EXPECT_EQ(message, c.message ? c.message : "");
    }
}

}  // namespace
