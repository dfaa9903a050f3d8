// The plan's late stages on plans built by hand: collision checks with their messages and overlap
// texts, the canonical text of sparse writes and what changes a fingerprint; and the plugin and
// built-in resolver registries.
#include <gtest/gtest.h>

#include "mods/mod_plugins.h"
#include "mods/mod_resolution.h"

using namespace VantrelixV4;

namespace {

using Write = ModResolution::Write;
using Overlay = ModResolution::Overlay;
// Main executable as the target; whole() uses it by default and sparse() has no other choice, so a
// test that needs a sparse write elsewhere changes the target afterwards.
constexpr ModPatchTarget kExe = ModPatchTarget::main_exe;
constexpr ModPatchTarget kRaw = ModPatchTarget::disc_raw;

// Builds a write that owns each byte of its range: the field list stays empty and the replacement
// must be as long as the guard. The feature is fixed to "f", so messages name the write as
// owner/f.
Write whole(const char* owner, uint64_t offset, ModBytes guard, ModBytes replace, ModPatchTarget t = kExe) {
    return {t, offset, std::move(guard), std::move(replace), {}, owner, "f"};
}

// Builds a write that owns only the bytes its fields cover. Field offsets count from the write's
// own offset, and the replacement stays empty because a write holding both a replacement and
// fields is refused.
Write sparse(const char* owner, uint64_t offset, ModBytes guard, std::vector<Write::Field> fields) {
    return {kExe, offset, std::move(guard), {}, std::move(fields), owner, "f"};
}

// An overlay carries no guard bytes. The optional hash is part of its identity: two overlays with
// equal payloads and different hashes are not merged.
Overlay overlay(const char* owner, uint64_t offset, ModBytes payload, std::string expected_sha = "") {
    return {kRaw, offset, std::move(payload), "", std::move(expected_sha), owner, "f"};
}

// Lists the surviving writes by package, in plan order. The cases give their two writes different
// owners, so this shows which one was dropped.
std::vector<std::string> owners(const std::vector<Write>& writes) {
    std::vector<std::string> out;
    for (const Write& w : writes) out.push_back(w.package);
    return out;
}

}  // namespace

TEST(PlanChecks, OverlapResourceText) {
    EXPECT_EQ(overlap_resource(kExe, 0x80), "main_exe:0x80-0x81");
    EXPECT_EQ(overlap_resource(kRaw, 0), "disc_raw:0x0-0x1");
    // The number 7 cast to the enum prints as disc_user, and the address comes out in lower-case
    // hex without padding.
    EXPECT_EQ(overlap_resource(ModPatchTarget(7), 0xABC), "disc_user:0xabc-0xabd");
    // The last 64-bit byte: its end is written in full rather than wrapping to 0.
    EXPECT_EQ(overlap_resource(kExe, ~uint64_t(0)), "main_exe:0xffffffffffffffff-0x10000000000000000");
}

// Two writes collide when a byte that both own gets different values. For 1 2 3 4 against 1 2 9 4
// at 0x10 the third byte differs, so 0x12-0x13 is named. In the case at 0x20, a owns 0x20, 0x22
// and 0x23 while b owns all four bytes: 0x21 belongs to b alone, 0x22 agrees, and 0x23 is 1
// against 2. Guards must also agree wherever they overlap, even on a byte neither write owns, as
// 0x13 shows.
TEST(PlanChecks, Writes) {
    const struct Case {
        const char* name;
        std::vector<Write> writes;
        // Owners expected after the check. The earlier write stays in a collision; an exact repeat
        // is removed without an error.
        std::vector<std::string> kept;
        // Expected messages, which also give the number of diagnostics, one for each.
        std::vector<std::string> errors;
    } cases[] = {
        {"the same write twice is merged",
         {whole("a", 0x10, {0, 0, 0, 0}, {1, 2, 3, 4}), whole("b", 0x10, {0, 0, 0, 0}, {1, 2, 3, 4})},
         {"a"},
         {}},
        {"one owned byte differs",
         {whole("a", 0x10, {0, 0, 0, 0}, {1, 2, 3, 4}), whole("b", 0x10, {0, 0, 0, 0}, {1, 2, 9, 4})},
         {"a"},
         {"b/f collides at main_exe:0x12-0x13 with a/f"}},
        {"guarded ranges that only touch",
         {whole("a", 0x10, {0, 0}, {1, 1}), whole("b", 0x12, {5, 5}, {2, 2})},
         {"a", "b"},
         {}},
        {"other targets never meet", {whole("a", 0x10, {0}, {1}), whole("b", 0x10, {7}, {2}, kRaw)}, {"a", "b"}, {}},
        {"guards that disagree, owned spans apart",
         {sparse("a", 0x10, {0, 0, 0, 0}, {{0, {1}}}), sparse("b", 0x10, {0, 0, 0, 5}, {{2, {1}}})},
         {"a"},
         {"b/f has an incompatible guard at main_exe:0x13-0x14 with a/f"}},
        {"a sparse field inside another guard, owned bytes apart",
         {whole("a", 0x10, {0, 0}, {1, 1}), sparse("b", 0x0E, {7, 7, 0, 0, 7}, {{4, {9}}})},
         {"a", "b"},
         {}},
        {"sparse writes owning one byte alike coexist",
         {sparse("a", 0x10, {0, 0, 0}, {{1, {4}}}), sparse("b", 0x10, {0, 0, 0}, {{0, {3}}, {1, {4}}})},
         {"a", "b"},
         {}},
        {"the first differing owned byte is named",
         {sparse("a", 0x20, {0, 0, 0, 0}, {{0, {1}}, {2, {1, 1}}}), whole("b", 0x20, {0, 0, 0, 0}, {1, 0, 1, 2})},
         {"a"},
         {"b/f collides at main_exe:0x23-0x24 with a/f"}},
        {"at the top of the 64-bit space",
         {whole("a", ~uint64_t(0) - 1, {0, 0}, {1, 2}), whole("b", ~uint64_t(0), {0}, {3})},
         {"a"},
         {"b/f collides at main_exe:0xffffffffffffffff-0x10000000000000000 with a/f"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModResolution plan;
        plan.writes = c.writes;
        // Edits the plan in place: losing writes leave plan.writes, and the messages and
        // diagnostics are added to the same plan.
        check_plan_collisions(plan);
        EXPECT_EQ(owners(plan.writes), c.kept);
        EXPECT_EQ(plan.errors, c.errors);
        // Fatal on a mismatch, because the code below reads the first diagnostic.
        ASSERT_EQ(plan.diagnostics.size(), c.errors.size());
        if (!c.errors.empty()) {
            const ModResolution::Diagnostic& d = plan.diagnostics[0];
            EXPECT_EQ(d.message, c.errors[0]);
            // The dropped write is named first and the one it met second: b, f, a, f.
            EXPECT_EQ(d.package + d.feature + d.other_package + d.other_feature, "bfaf");
            // The resource field holds the same address text that stands in the message, so the
            // two must change together.
            EXPECT_NE(c.errors[0].find(" at " + d.resource + " with "), std::string::npos);
        }
    }
}

TEST(PlanChecks, MalformedWritesAreDroppedWithoutADiagnostic) {
    const std::vector<Write> bad = {
        whole("a", 0, {}, {}),                               // no guard
        whole("a", 0, {0, 0}, {1}),                          // replacement of another length
        sparse("a", 0, {0, 0}, {{0, {}}}),                   // an empty field
        sparse("a", 0, {0, 0}, {{1, {1, 1}}}),               // a field past the guard
        sparse("a", 0, {0, 0, 0}, {{1, {1}}, {0, {1}}}),     // fields out of order
        sparse("a", 0, {0, 0, 0}, {{0, {1, 1}}, {1, {1}}}),  // fields overlapping
        {kExe, 0, {0}, {1}, {{0, {1}}}, "a", "f"},           // both a replacement and fields
        sparse("a", ~uint64_t(0), {0, 0}, {{3, {1}}}),       // at the top of the space, past the guard
    };
    // Each bad write shares a plan with a valid one at offset 0. Several of the bad ones would set
    // byte 0 to 1 against b's 2, so b staying without a collision shows that malformed writes are
    // removed before any comparison.
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        ModResolution plan;
        plan.writes = {bad[i], whole("b", 0, {0}, {2})};
        check_plan_collisions(plan);
        EXPECT_EQ(plan.errors, std::vector<std::string>{"a/f: resolver emitted invalid write"});
        // A diagnostic describes a resource and two owners; a malformed write has only its own
        // owner to report.
        EXPECT_TRUE(plan.diagnostics.empty());
        EXPECT_EQ(owners(plan.writes), std::vector<std::string>{"b"});
    }
}

TEST(PlanChecks, Overlays) {
    ModResolution plan;
    // The write w owns 0x100-0x103. The write s guards 0x200-0x203 but owns only 0x203, with the
    // value 7.
    plan.writes = {whole("w", 0x100, {0, 0, 0, 0}, {1, 2, 3, 4}), sparse("s", 0x200, {0, 0, 0, 0}, {{3, {7}}}),
                   whole("exe", 0x102, {0}, {5})};  // another target: never compared with the overlays
    // The helpers built these two for main_exe; moving them to disc_raw puts them in the same
    // address space as the overlays.
    plan.writes[0].target = plan.writes[1].target = kRaw;
    // Overlays are compared byte by byte with owned bytes and with the overlays kept before them.
    // The thirteen bytes of o6 run from 0x1F0 to 0x1FC, where its last 5 meets the first 9 of o2.
    // The bytes of o7 run from 0x1FF to 0x203: a 9 and three zeros that match o2 or lie beyond it,
    // then the 7 that s owns.
    plan.overlays = {
        overlay("o1", 0x0FE, {0, 0, 1, 2}),                             // agrees with w's owned bytes
        overlay("o2", 0x1FC, {9, 9, 9, 9, 0, 0, 0}),                    // over s's guard only (not its owned byte)
        overlay("o3", 0x0FE, {0, 0, 1, 2}),                             // repeats o1 exactly: merged
        overlay("o4", 0x0FE, {0, 0, 1, 2}, std::string(64, 'a')),       // agrees, other stock hash: stays
        overlay("o5", 0x101, {2, 9}),                                   // disagrees with w at 0x102
        overlay("o6", 0x1F0, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}),  // disagrees with o2 at 0x1fc
        overlay("o7", 0x1FF, {9, 0, 0, 0, 7}),                          // agrees with o2 and with s's owned byte
    };
    check_plan_collisions(plan);
    std::vector<std::string> kept;
    for (const Overlay& o : plan.overlays) kept.push_back(o.package);
    EXPECT_EQ(kept, (std::vector<std::string>{"o1", "o2", "o4", "o7"}));
    // The first differing byte is named: o5 agrees with w at 0x101 and fails at 0x102, where 9
    // meets 3.
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"o5/f collides at disc_raw:0x102-0x103 with w/f",
                                                     "o6/f collides at disc_raw:0x1fc-0x1fd with o2/f"}));
    ASSERT_EQ(plan.diagnostics.size(), 2u);
    EXPECT_EQ(plan.diagnostics[1].other_package, "o2");
}

TEST(PlanChecks, WritesThatCollideAreNotComparedWithOverlays) {
    // b's write is dropped first, so the overlay that agrees with a but not with b stays.
    ModResolution plan;
    plan.writes = {whole("a", 0, {0}, {1}, kRaw), whole("b", 0, {0}, {2}, kRaw)};
    plan.overlays = {overlay("o", 0, {1})};
    check_plan_collisions(plan);
    EXPECT_EQ(plan.errors, std::vector<std::string>{"b/f collides at disc_raw:0x0-0x1 with a/f"});
    EXPECT_EQ(plan.overlays.size(), 1u);
}

TEST(PlanChecks, Plugins) {
    ModResolution plan;
    // Entries are id, package, feature. Only an exact repeat merges; the owner is package and
    // feature together, so a/g collides with a/f over x although both belong to package a.
    plan.plugins = {{"x", "a", "f"}, {"x", "a", "f"}, {"y", "a", "g"}, {"x", "b", "f"}, {"x", "a", "g"}};
    check_plan_collisions(plan);
    ASSERT_EQ(plan.plugins.size(), 2u);
    EXPECT_EQ(plan.plugins[1].id, "y");
    EXPECT_EQ(plan.errors,
              (std::vector<std::string>{"b/f collides at plugin:x with a/f", "a/g collides at plugin:x with a/f"}));
    // For plugins the resource is the plugin id in place of an address range.
    EXPECT_EQ(plan.diagnostics[0].resource, "plugin:x");
}

TEST(PlanText, SparseWriteLineAndWhatChangesTheFingerprint) {
    ModResolution plan;
    plan.writes = {sparse("demo", 0x80010000, {0, 0, 0, 0, 0, 0}, {{0, {0x12, 0x80}}, {4, {0x56, 0x34}}}),
                   whole("demo", 0x10, {0xAB}, {0xCD}, ModPatchTarget::disc_user)};
    // With no packages in the plan, the text is the disc line followed by the writes in plan
    // order. Addresses are bare hex, and each owned field ends in a comma: 12 80 at field offset 0
    // becomes "0=1280,".
    const std::string text = canonical_resolution(plan, {}, "d");
    EXPECT_EQ(text,
              "source_disc=d\n"
              "sparse_main_exe@80010000:guard=000000000000:owned=0=1280,4=5634,:demo:f\n"
              "disc_user@10:ab>cd:demo:f\n");
    // Order and owners are part of the text.
    ModResolution swapped = plan;
    std::swap(swapped.writes[0], swapped.writes[1]);
    ModResolution renamed = plan;
    renamed.writes[1].feature = "g";
    EXPECT_NE(canonical_resolution(swapped, {}, "d"), text);
    EXPECT_NE(canonical_resolution(renamed, {}, "d"), text);
}

TEST(PluginRegistry, FirstRegistrationWinsAndSlotsAreIndependent) {
    // The registry is shared by the tests of the process, so it is emptied here and again at the
    // end.
    mod_clear_plugins_for_tests();
    // Static locals can be used by a lambda without capturing them, which keeps the callbacks
    // capture-free.
    static int first = 0, second = 0, vblank = 0;
    // Statics keep their values if the test is repeated in one process, so the counters are reset.
    first = second = vblank = 0;
    EXPECT_EQ(psx_mod_register_activation_plugin("psx.bezel", [] { ++first; }), 1);
    EXPECT_EQ(psx_mod_register_activation_plugin("psx.bezel", [] { ++second; }), 0);
    mod_invoke_activation_plugin("psx.bezel");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);

    mod_invoke_vblank_plugin("psx.bezel");  // no vblank callback: nothing
    mod_invoke_vblank_plugin("unknown");
    mod_invoke_activation_plugin("unknown");
    // The first-wins rule holds for each slot: the id already has an activation callback, yet its
    // vblank slot is still free.
    EXPECT_TRUE(mod_register_vblank_plugin("psx.bezel", [] { ++vblank; }));
    mod_invoke_vblank_plugin("psx.bezel");
    EXPECT_EQ(vblank, 1);
    EXPECT_EQ(first, 1);
    EXPECT_TRUE(mod_plugin_registered("psx.bezel"));

    // Refused without leaving an entry behind.
    const psx_mod_plugin_fn cb = [] {};
    // Refused are a dot at either end, an upper-case letter, an empty id and 97 characters. The 96
    // characters accepted below mark the length limit.
    for (const std::string& id : std::vector<std::string>{".dot", "Upper", "", std::string(97, 'a'), "dot."}) {
        EXPECT_FALSE(mod_register_activation_plugin(id, cb)) << id;
        EXPECT_FALSE(mod_plugin_registered(id)) << id;
    }
    EXPECT_TRUE(mod_register_activation_plugin(std::string(96, 'a'), cb));
    EXPECT_EQ(psx_mod_register_vblank_plugin(nullptr, cb), 0);
    // A null callback is refused as a whole, so the id does not count as registered either.
    EXPECT_EQ(psx_mod_register_vblank_plugin("no.callback", nullptr), 0);
    EXPECT_FALSE(mod_plugin_registered("no.callback"));

    mod_clear_plugins_for_tests();
    EXPECT_FALSE(mod_plugin_registered("psx.bezel"));
}

TEST(PluginRegistry, BuiltinResolvers) {
    mod_clear_builtin_resolvers_for_tests();
    // A default-constructed resolver holds nothing to call and is refused, which leaves lookup
    // returning null for its name.
    EXPECT_FALSE(mod_register_builtin_resolver("empty", ModBuiltinResolver()));
    EXPECT_EQ(mod_find_builtin_resolver("empty"), nullptr);
    const auto r = [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                      std::vector<ModResolution::Write>&, std::vector<std::string>&) { return true; };
    EXPECT_FALSE(mod_register_builtin_resolver("Bad", r));
    EXPECT_TRUE(mod_register_builtin_resolver("tables", r));
    // A taken name is refused, so replacing a resolver means clearing the registry first.
    EXPECT_FALSE(mod_register_builtin_resolver("tables", r));
    EXPECT_NE(mod_find_builtin_resolver("tables"), nullptr);
    mod_clear_builtin_resolvers_for_tests();
    EXPECT_EQ(mod_find_builtin_resolver("tables"), nullptr);
}
