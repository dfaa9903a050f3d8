/*
 * Checks overlay_codegen_config_hash against a second rendering written here, then pins down which
 * members of a GameConfig move the hash and which leave it alone. Stream collects the bytes in the
 * order reference_hash feeds them and hashes them at the end, while random_config supplies
 * repeatable configurations for both sides. Names, counts, values and their order in
 * reference_hash must match the library, so a member added to the hash there has to be added at
 * the same place here. The later tests compare hashes of altered copies of one generated base.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "config/game_config.h"
#include "config_test_util.h"

using namespace VantrelixV4;

namespace {

// An independent rendering of the hashed byte stream: the bytes are collected first, then run
// through FNV-1a in one pass.
class Stream {
public:
    // The zero byte after the characters marks the end of a name, so "ab" then "c" cannot produce
    // the same bytes as "a" then "bc".
    void text(const std::string& s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        bytes_.push_back(0);
    }
    // Four bytes, lowest first, whatever the host's byte order: 0x80010000 is appended as 00 00 01
    // 80.
    void word(uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(uint8_t(v >> shift));
    }
    // Going through std::set sorts the words and drops repeats before the count is taken, so {3,
    // 1, 2, 3, 1} feeds the name, the count 3 and then 1, 2, 3.
    void word_set(const std::string& name, const std::vector<uint32_t>& list) {
        const std::set<uint32_t> set(list.begin(), list.end());
        text(name);
        word(uint32_t(set.size()));
        for (uint32_t w : set) word(w);
    }
    // Takes the rows by value because it sorts them, comparing the first member first. Equal rows
    // stay and are counted, unlike in word_set.
    void rows(const std::string& name, std::vector<std::vector<uint32_t>> rows) {
        std::sort(rows.begin(), rows.end());
        text(name);
        word(uint32_t(rows.size()));
        for (const auto& r : rows)
            for (uint32_t w : r) word(w);
    }
    // The xor comes before the multiplication, which is what makes this FNV-1a and not FNV-1, and
    // the product wraps modulo 2^32.
    uint32_t fnv1a() const {
        uint32_t h = 2166136261u;
        for (uint8_t b : bytes_) {
            h ^= b;
            h *= 16777619u;
        }
        return h;
    }

private:
    std::vector<uint8_t> bytes_;
};

uint32_t reference_hash(const GameConfig& g) {
    Stream s;
    s.text("vantrelix-overlay-config-v1");
    // The order of these pairs is part of the stream: moving one changes the hash even for an
    // empty configuration, because the names are fed regardless.
    const std::pair<const char*, const std::vector<uint32_t>*> lists[] = {
        {"sprite_tag_funcs", &g.sprite_tag_funcs}, {"mod_function_entry_funcs", &g.mod_function_entry_funcs},
        {"cull_bias", &g.cull_bias},               {"cull_range", &g.cull_range},
        {"cull_a1", &g.cull_a1},                   {"cull_screen_x", &g.cull_screen_x},
        {"cull_slti", &g.cull_slti},               {"cull_slti_lower", &g.cull_slti_lower},
        {"cull_bltz", &g.cull_bltz},               {"cull_negsub", &g.cull_negsub},
        {"cull_vxrange", &g.cull_vxrange},         {"cull_depth", &g.cull_depth},
        {"cull_plane_nx", &g.cull_plane_nx},       {"cull_xclip_load", &g.cull_xclip_load},
        {"cull_nclip_keep", &g.cull_nclip_keep},   {"cull_nclip_exact", &g.cull_nclip_exact},
        {"cull_branch_keep", &g.cull_branch_keep}, {"cull_w_imms", &g.cull_w_imms},
        {"cull_h_imms", &g.cull_h_imms},           {"backdrop_x", &g.backdrop_x},
        {"backdrop_unsquash", &g.backdrop_unsquash},
    };
    for (const auto& [name, list] : lists) s.word_set(name, *list);
    s.text("flags");
    // These five values share the one name "flags" and are told apart by position alone. A bool
    // widens to a full word, so true is fed as 01 00 00 00.
    s.word(g.cull_auto_screen_x);
    s.word(g.cull_auto_backdrop);
    s.word(g.bg2d.init_func);
    s.word(uint32_t(g.cull_guard_pixels));
    s.word(uint32_t(g.cull_activation_guard_pixels));

    std::vector<std::vector<uint32_t>> r;
    for (const auto& x : g.signed_x_bound_sites) r.push_back({x.address, x.expected});
    s.rows("signed_x_bounds", r);
    // Rows left over from the previous list would be fed again under the next name, hence the
    // clear before r is reused.
    r.clear();
    for (const auto& x : g.cull_keep) r.push_back({x.address, x.expected, uint32_t(x.result)});
    s.rows("cull_keep", r);
    r.clear();
    for (const auto& x : g.cull_angle) r.push_back({x.address, x.expected});
    s.rows("cull_angle", r);
    r.clear();
    for (const auto& x : g.aspect_cone.sites)
        r.push_back({x.address, x.expected, uint32_t(x.cosine_threshold), uint32_t(x.object_reg), uint32_t(x.x_reg),
                     uint32_t(x.z_reg), uint32_t(x.y_reg), x.queue_guard ? 1u : 0u});
    s.rows("aspect_cone", r);
    const auto& c = g.aspect_cone;
    // Seventeen plain words follow the cone's rows with neither a name nor a count. The casts give
    // the braced list one element type and keep the bits of a negative value: a capacity of -1 is
    // fed as 0xFFFFFFFF.
    for (uint32_t v : {c.forward_addr, uint32_t(c.object_type_offset), uint32_t(c.object_reg), uint32_t(c.x_reg),
                       uint32_t(c.z_reg), uint32_t(c.y_reg), uint32_t(c.hysteresis_pixels), uint32_t(c.queue_reserve),
                       c.queue_count_addrs[0], c.queue_count_addrs[1], c.queue_count_addrs[2],
                       uint32_t(c.queue_capacities[0]), uint32_t(c.queue_capacities[1]), uint32_t(c.queue_capacities[2]),
                       c.queue_type_masks[0], c.queue_type_masks[1], c.queue_type_masks[2]})
        s.word(v);
    r.clear();
    // The mask strips the segment bits before the rows are sorted, so 0x80012340 and 0xA0012340
    // both become 0x00012340. The id and the note are not fed.
    for (const auto& p : g.patches) r.push_back({p.address & 0x1FFFFFFFu, p.expected, p.replacement});
    s.rows("instruction_patches", r);
    s.text("load_charge_batch");
    s.word(g.load_charge_batch);
    // Sorted in a copy, since g is const, and not passed through word_set: a function listed twice
    // has to count twice here.
    std::vector<uint32_t> batch = g.load_charge_batch_funcs;
    std::sort(batch.begin(), batch.end());
    s.word(uint32_t(batch.size()));
    for (uint32_t f : batch) s.word(f);
    return s.fnv1a();
}

// A configuration with every hashed member filled from a small generator, with repeats.
GameConfig random_config(uint32_t seed) {
    uint32_t x = seed;
    auto next = [&x] { return x = x * 1664525u + 1013904223u; };
    auto words = [&] {
        // Zero to five words from just 64 possible addresses, 0x80000000 to 0x800000FC in steps of
        // 4, so repeats turn up and exercise the dropping of duplicates.
        std::vector<uint32_t> v(next() % 6);
        for (auto& w : v) w = 0x80000000u | (next() % 64) * 4;
        return v;
    };
    GameConfig g;
    for (auto* list : {&g.sprite_tag_funcs, &g.mod_function_entry_funcs, &g.cull_bias, &g.cull_range, &g.cull_a1,
                       &g.cull_screen_x, &g.cull_slti, &g.cull_slti_lower, &g.cull_bltz, &g.cull_negsub,
                       &g.cull_vxrange, &g.cull_depth, &g.cull_plane_nx, &g.cull_xclip_load, &g.cull_nclip_keep,
                       &g.cull_nclip_exact, &g.cull_branch_keep, &g.cull_w_imms, &g.cull_h_imms, &g.backdrop_x,
                       &g.backdrop_unsquash, &g.load_charge_batch_funcs})
        *list = words();
    g.cull_auto_screen_x = next() & 1;
    g.cull_auto_backdrop = next() & 1;
    g.load_charge_batch = next() & 1;
    g.bg2d.init_func = next();
    g.cull_guard_pixels = int32_t(next() % 257);
    g.cull_activation_guard_pixels = int32_t(next() % 257);
    // The count, 0 to 3, is drawn once in the loop's initializer. Braced initializers are
    // evaluated left to right, so the draws reach the members in a defined order.
    for (int i = int(next() % 4); i > 0; --i) g.signed_x_bound_sites.push_back({next(), next()});
    for (int i = int(next() % 4); i > 0; --i) g.cull_keep.push_back({next(), next(), int32_t(next() & 1)});
    for (int i = int(next() % 4); i > 0; --i) g.cull_angle.push_back({next(), next()});
    for (int i = int(next() % 4); i > 0; --i)
        g.aspect_cone.sites.push_back({next(), next(), int32_t(next() % 1023 + 1), 1, 2, 3, 4, bool(next() & 1)});
    g.aspect_cone.forward_addr = next();
    g.aspect_cone.queue_capacities = {int32_t(next() % 100), -1, 7};
    g.aspect_cone.queue_type_masks = {next(), 0, 1};
    for (int i = int(next() % 4); i > 0; --i)
        g.patches.push_back({"p" + std::to_string(i), next() & ~3u, next(), next(), "note"});
    return g;
}

}  // namespace

TEST(ConfigHash, MatchesIndependentRendering) {
    const GameConfig empty;
    EXPECT_EQ(overlay_codegen_config_hash(empty), reference_hash(empty));
    // Pinned: an empty configuration still feeds every name and a zero count for each list, so
    // it differs from the bare tag.
    EXPECT_EQ(overlay_codegen_config_hash(empty), 0xBE07FAD2u);
    Stream tag;
    tag.text("vantrelix-overlay-config-v1");
    EXPECT_NE(overlay_codegen_config_hash(empty), tag.fnv1a());

    // The first differing seed ends the test and is printed; random_config with that seed rebuilds
    // the configuration.
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        const GameConfig g = random_config(seed);
        ASSERT_EQ(overlay_codegen_config_hash(g), reference_hash(g)) << "seed " << seed;
    }

    vxtest::TempProject tp;
    const GameConfig full =
        load_game_config(tp.write("game.toml", vxtest::read_text(vxtest::config_fixture("full.toml"))));
    EXPECT_EQ(overlay_codegen_config_hash(full), reference_hash(full));
    EXPECT_NE(overlay_codegen_config_hash(full), overlay_codegen_config_hash(empty));
}

TEST(ConfigHash, WhatDoesNotCount) {
    const GameConfig base = random_config(7);
    const uint32_t h = overlay_codegen_config_hash(base);

    GameConfig g = base;
    g.cull_bias = {3, 1, 2, 3, 1};  // a word list is a set
    const uint32_t set_hash = overlay_codegen_config_hash(g);
    g.cull_bias = {1, 2, 3};
    EXPECT_EQ(overlay_codegen_config_hash(g), set_hash);

    g = base;
    std::reverse(g.cull_keep.begin(), g.cull_keep.end());
    std::reverse(g.cull_angle.begin(), g.cull_angle.end());
    std::reverse(g.signed_x_bound_sites.begin(), g.signed_x_bound_sites.end());
    std::reverse(g.aspect_cone.sites.begin(), g.aspect_cone.sites.end());
    std::reverse(g.patches.begin(), g.patches.end());
    std::reverse(g.load_charge_batch_funcs.begin(), g.load_charge_batch_funcs.end());
    for (auto& p : g.patches) {
        p.id += "-renamed";
        p.note = "another note";
    }
    // Neither the members outside code generation.
    g.name = "other";
    // Set directly here, hot_funcs does not touch load_charge_batch_funcs, which is hashed.
    // bg2d.ring_cols is likewise outside the hash, although bg2d.init_func is in it.
    g.hot_funcs = {0x80010000};
    g.dome_call_sites = {0x80020000};
    g.native_wide = !g.native_wide;
    g.bg2d.ring_cols = 8;
    EXPECT_EQ(overlay_codegen_config_hash(g), h);

    // A patch counts by its physical site: its KSEG0 spelling equals its KUSEG alias.
    g = base;
    g.patches = {{"a", 0x80012340, 1, 2, ""}};
    const uint32_t kseg0 = overlay_codegen_config_hash(g);
    g.patches[0].address = 0x00012340;
    EXPECT_EQ(overlay_codegen_config_hash(g), kseg0);
    g.patches[0].address = 0xA0012340;
    EXPECT_EQ(overlay_codegen_config_hash(g), kseg0);
}

TEST(ConfigHash, WhatCounts) {
    const GameConfig base = random_config(11);
    const uint32_t h = overlay_codegen_config_hash(base);
    // Starts from a new copy of base on each call, so the changes do not add up and a failing line
    // points to its own change.
    auto differs = [&](auto change) {
        GameConfig g = base;
        change(g);
        return overlay_codegen_config_hash(g) != h;
    };
    // Sites are fed as written: a KSEG0 site and its KUSEG alias differ.
    EXPECT_TRUE(differs([](GameConfig& g) { g.cull_angle.push_back({0x80072000, 0x24020200}); }));
    GameConfig a = base, b = base;
    a.cull_angle = {{0x80072000, 0x24020200}};
    b.cull_angle = {{0x00072000, 0x24020200}};
    EXPECT_NE(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b));
    // Repeats count in the batch list and in record lists.
    EXPECT_TRUE(differs([](GameConfig& g) { g.load_charge_batch_funcs.push_back(g.load_charge_batch_funcs.empty() ? 1 : g.load_charge_batch_funcs[0]); }));
    EXPECT_TRUE(differs([](GameConfig& g) { g.cull_keep.push_back({5, 6, 1}); g.cull_keep.push_back({5, 6, 1}); }));
    EXPECT_TRUE(differs([](GameConfig& g) { g.load_charge_batch = !g.load_charge_batch; }));
    EXPECT_TRUE(differs([](GameConfig& g) { g.cull_auto_backdrop = !g.cull_auto_backdrop; }));
    EXPECT_TRUE(differs([](GameConfig& g) { g.bg2d.init_func ^= 4; }));
    EXPECT_TRUE(differs([](GameConfig& g) { g.aspect_cone.queue_type_masks[2] ^= 1; }));
    // 0x1234 lies outside the addresses random_config draws, so it is new to the set; a word
    // already there would leave the hash as it was.
    EXPECT_TRUE(differs([](GameConfig& g) { g.cull_w_imms.push_back(0x1234); }));
    EXPECT_TRUE(differs([](GameConfig& g) { g.patches.push_back({"z", 0x80019000, 0, 0, ""}); }));
    // A word moved between two lists changes the stream although the words are the same.
    EXPECT_TRUE(differs([](GameConfig& g) {
        g.cull_bias.push_back(0x80099990);
        g.cull_range.erase(std::remove(g.cull_range.begin(), g.cull_range.end(), 0x80099990u), g.cull_range.end());
        g.sprite_tag_funcs.push_back(0x80099990);
        g.cull_bias.pop_back();
    }));
}
