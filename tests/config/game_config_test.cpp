/*
 * Drives load_game_config from TOML text to the finished GameConfig and checks values, defaults,
 * ranges, exception types, messages and the warnings on standard error. Configuration files other
 * than the error fixtures are written into a vxtest::TempProject, whose .git marker fixes the
 * project root that relative paths resolve against. load_text and text_error put a case's text
 * behind vxtest::kMinimalHead, while game_block leaves the memory keys to the case so that the
 * executable's header comes into play. Messages are largely compared as exact text, so a reworded
 * report has to be changed here as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

#include <toml/exception.hpp>  // the library's exception types only

#include "config/config_parsers.h"
#include "config/game_config.h"
#include "config_test_util.h"
#include "test_util.h"

using namespace VantrelixV4;
namespace fs = std::filesystem;
using Words = std::vector<uint32_t>;

namespace {

// The message of the load's exception, or "" when it loads.
std::string load_error(const fs::path& p) {
    // Catching std::exception takes in the TOML library's types as well as the loader's own, so
    // the type is lost here; tests that care about it catch for themselves.
    try {
        load_game_config(p);
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The body follows kMinimalHead, which ends inside [recompiler]: a body starting with "hot_funcs =
// ..." adds to that table, while "[video]" opens a new one. The file is overwritten on each call,
// so one TempProject can serve many cases in turn.
GameConfig load_text(const vxtest::TempProject& tp, const std::string& body) {
    return load_game_config(tp.write("game.toml", std::string(vxtest::kMinimalHead) + body));
}

// Builds the same text as load_text but returns the message of the refusal. An empty result means
// that the body was accepted.
std::string text_error(const vxtest::TempProject& tp, const std::string& body) {
    return load_error(tp.write("game.toml", std::string(vxtest::kMinimalHead) + body));
}

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again: "a" to "aa" turns "aba" into "aabaa" and ends. The pattern must not be empty,
// because find would then match at each position and the text would keep growing.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}

}  // namespace

// Each file under tests/fixtures/config/errors names its expected failure on its first line:
// "# expect error: <exact message>" ({path} is the absolute file path, {root} the project root its
// relative paths are taken from), or the kind of the TOML
// library's own error: toml-type-error, toml-missing-key, toml-syntax.
TEST(GameConfigErrors, EachFixtureFailsWithItsMessage) {
    // Counted so that the bound at the end can tell a full run from one over a directory with few
    // or no .toml files, where the loop would check next to nothing and still pass.
    int count = 0;
    for (const auto& entry : fs::directory_iterator(vxtest::config_fixture("errors"))) {
        if (entry.path().extension() != ".toml") continue;
        ++count;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string text = vxtest::read_text(entry.path());
        const std::string first = text.substr(0, text.find('\n'));
        // rfind with position 0 is a prefix test. ASSERT leaves the test here because the
        // substr(9) below relies on the nine characters of "# expect " being present.
        ASSERT_EQ(first.rfind("# expect ", 0), 0u);
        std::string expect = first.substr(9);
        // The messages carry the absolute path, so the placeholder needs that form even if the
        // source directory was given as a relative one.
        const std::string path = fs::absolute(entry.path()).string();
        replace_all(expect, "{path}", path);
        replace_all(expect, "{root}", find_project_root(entry.path()).string());
        // The first matching handler wins, so toml::type_error stands before its base
        // toml::exception; the other way round a type error would be reported as unwrapped. A
        // syntax error is expected as a std::runtime_error. A missing key arrives as
        // std::out_of_range, which is a logic_error and would slip past the last handler.
        try {
            load_game_config(entry.path());
            ADD_FAILURE() << "loaded";
        } catch (const toml::type_error&) {
            EXPECT_EQ(expect, "toml-type-error");
        } catch (const toml::exception& e) {
            ADD_FAILURE() << "unwrapped TOML error: " << e.what();
        } catch (const std::out_of_range&) {
            EXPECT_EQ(expect, "toml-missing-key");
        } catch (const std::runtime_error& e) {
            // For a syntax error just the prefix with the path is compared and the detail behind
            // it is left open. Other messages are compared whole, with "error: " put in front to
            // match the fixture's first line.
            if (expect == "toml-syntax")
                EXPECT_EQ(std::string(e.what()).rfind("TOML syntax error in " + path + ": ", 0), 0u) << e.what();
            else
                EXPECT_EQ("error: " + std::string(e.what()), expect);
        }
    }
    EXPECT_GE(count, 100);
}

TEST(GameConfigLoader, MissingFile) {
    vxtest::TempProject tp;
    // The directory exists and is marked as a project root, so the absent file is the one thing
    // wrong.
    EXPECT_EQ(load_error(tp.root() / "game.toml"), "game config not found: " + (tp.root() / "game.toml").string());
}

TEST(GameConfigLoader, MinimalFileDefaults) {
    vxtest::TempProject tp;
    // The file lies in sub/ while .git marks the directory above, so the paths below show that
    // they are taken from the project root and not from the file's own folder.
    const auto p = tp.write("sub/game.toml", vxtest::read_text(vxtest::config_fixture("minimal.toml")));
    const GameConfig gc = load_game_config(p);
    const fs::path& root = tp.root();
    EXPECT_EQ(gc.config_path, p);
    EXPECT_EQ(gc.project_root, root);
    EXPECT_EQ(gc.name, "Minimal");
    EXPECT_EQ(gc.id, "");
    EXPECT_EQ(gc.players, 1);
    EXPECT_EQ(gc.exe_path, root / "game.exe");  // paths resolve against the project root
    EXPECT_EQ(gc.load_address, 0x80010000u);
    EXPECT_EQ(gc.entry_pc, 0x80010000u);
    EXPECT_EQ(gc.text_size, 0x1000u);
    EXPECT_EQ(gc.stack_base, 0x801FFFF0u);
    EXPECT_TRUE(gc.discs.empty());
    EXPECT_FALSE(gc.has_disc_crc);
    EXPECT_FALSE(gc.netplay_disc.require_cue);
    EXPECT_FALSE(gc.netplay_disc.check_leadout);
    EXPECT_EQ(gc.seeds_path, root / "seeds.toml");
    // An optional path that is left out stays empty. Joining the root with an empty name would
    // give the root directory instead, which could pass for a real setting.
    EXPECT_EQ(gc.bios_thunks_path, fs::path());
    EXPECT_EQ(gc.out_dir, root / "generated");
    EXPECT_TRUE(gc.strict);
    EXPECT_EQ(gc.discovery, "whole-image");
    EXPECT_EQ(gc.out_stem, "game");
    EXPECT_TRUE(gc.patches.empty());
    EXPECT_FALSE(gc.offer_vulkan);
    EXPECT_EQ(gc.vsync_query_func, 0u);
    // Without [widescreen] the layer is still offered and native-wide, with the stock immediates.
    EXPECT_TRUE(gc.native_wide);
    EXPECT_TRUE(gc.widescreen_offer);
    EXPECT_FALSE(gc.hud_sprt_squash);
    EXPECT_EQ(gc.cull_w_imms, (Words{0x140, 0x141}));
    EXPECT_EQ(gc.cull_h_imms, (Words{0xE0, 0xF1}));
    EXPECT_TRUE(gc.cull_bias.empty());
    EXPECT_TRUE(gc.aspect_cone.sites.empty());
    // The background table's addresses and sizes have non-zero defaults, while its code site stays
    // 0 until the file gives one.
    EXPECT_EQ(gc.bg2d.layer_base, 0x800971F8u);
    EXPECT_EQ(gc.bg2d.ring_base, 0x800A21B8u);
    EXPECT_EQ(gc.bg2d.map_size_addr, 0x800CD338u);
    EXPECT_EQ(gc.bg2d.layer_stride_addr, 0x8008EC10u);
    EXPECT_EQ(gc.bg2d.ring_cols, 64u);
    EXPECT_EQ(gc.bg2d.layer_count, 3u);
    EXPECT_EQ(gc.bg2d.layer_struct_stride, 84u);
    EXPECT_EQ(gc.bg2d.packet_cap, 1000u);
    EXPECT_EQ(gc.bg2d.count_site, 0u);

    const RuntimeConfig& rc = gc.runtime;
    EXPECT_EQ(rc.language, "en");
    EXPECT_TRUE(rc.languages.empty());
    // A has_ flag records that the file gave the key; the value beside it may hold a default
    // either way. multitap_port is 1 below although has_multitap_port is false, so code that must
    // know whether the file set it has to look at the flag.
    EXPECT_FALSE(rc.has_debug_port);
    EXPECT_FALSE(rc.has_window_title);
    EXPECT_FALSE(rc.has_disc_speed);
    EXPECT_TRUE(rc.warm_cd_routes.empty());
    EXPECT_FALSE(rc.fast_boot);
    EXPECT_TRUE(rc.openbios);
    EXPECT_TRUE(rc.bios_hle);
    EXPECT_TRUE(rc.hle_scheduler);
    EXPECT_FALSE(rc.overlay_cache);
    EXPECT_FALSE(rc.has_turbo_loads);
    EXPECT_FALSE(rc.has_overlay_region_floor);
    EXPECT_FALSE(rc.lurvoth_timing);
    EXPECT_EQ(rc.mode, "stock");
    EXPECT_EQ(rc.supersampling, 1);
    // 0 lies outside the 640 to 7680 that the key accepts, so it cannot be confused with a width
    // from the file.
    EXPECT_EQ(rc.window_width, 0);
    EXPECT_TRUE(rc.antialiasing);
    EXPECT_EQ(rc.renderer, 1);
    EXPECT_DOUBLE_EQ(rc.pgxp_tolerance, 0.5);
    EXPECT_TRUE(rc.low_latency_input);
    // 1 is also what the word "vsync" loads as; "off" and "immediate" load as 0, and the full
    // file's setting gives -1.
    EXPECT_EQ(rc.vsync, 1);
    EXPECT_TRUE(rc.offer_frame_interpolation);
    EXPECT_EQ(rc.crt_filter, 0);
    EXPECT_DOUBLE_EQ(rc.scanline_strength, 0.5);
    EXPECT_TRUE(rc.offer_skip_fmv);
    EXPECT_EQ(rc.fmv_skip_no_xa_hold, 4);
    EXPECT_EQ(rc.aspect_ratio.width, 4);
    EXPECT_EQ(rc.aspect_ratio.height, 3);
    EXPECT_EQ(rc.buffer_ms, 180);
    EXPECT_FALSE(rc.has_pad_modes);
    // Mode 1 is analog and 2 is digital, the numbers that pad_mode_to_string turns back into
    // words.
    EXPECT_EQ(rc.p1_mode, 1);
    EXPECT_EQ(rc.p2_mode, 1);
    EXPECT_FALSE(rc.has_multitap_port);
    EXPECT_EQ(rc.multitap_port, 1);
    EXPECT_TRUE(rc.multitap_analog);
    EXPECT_FALSE(rc.has_deadzone);
}

TEST(GameConfigLoader, FullFileReadsEveryTable) {
    vxtest::TempProject tp;
    // Copied into the temporary project instead of being loaded in place, so that relative paths
    // resolve against a known root and can be compared with tp.root().
    const GameConfig gc = load_game_config(tp.write("game.toml", vxtest::read_text(vxtest::config_fixture("full.toml"))));
    const fs::path& root = tp.root();
    EXPECT_EQ(gc.name, "Brackwind");
    EXPECT_EQ(gc.id, "SLUS-01234");
    EXPECT_EQ(gc.region, "NTSC-U");
    EXPECT_EQ(gc.players, 2);
    EXPECT_EQ(gc.exe_path, root / "bin/GAME.EXE");
    EXPECT_EQ(gc.entry_pc, 0x80010100u);
    EXPECT_EQ(gc.text_size, 0x20000u);
    EXPECT_EQ(gc.stack_base, 0x801FFF00u);
    EXPECT_EQ(gc.discs, (std::vector<fs::path>{root / "discs/disc1.cue", root / "discs/disc2.cue"}));
    EXPECT_EQ(gc.disc_serials, (std::vector<std::string>{"SLUS-01234", "SLUS-01235"}));
    EXPECT_TRUE(gc.has_disc_crc);
    EXPECT_EQ(gc.disc_crc, 0xDEADBEEFu);
    EXPECT_EQ(gc.disc_sha1, "abcdef0123");

    EXPECT_TRUE(gc.netplay_disc.require_cue);
    EXPECT_EQ(gc.netplay_disc.required_tracks, 3);
    EXPECT_TRUE(gc.netplay_disc.check_leadout);
    EXPECT_EQ(gc.netplay_disc.required_leadout_lba, 250000u);
    EXPECT_EQ(gc.netplay_disc.required_disc_fp, "aa11");
    EXPECT_EQ(gc.required_disc_fps, (std::vector<std::string>{"bb22", "cc33"}));
    EXPECT_EQ(gc.local_viewport, "vertical_split");
    EXPECT_EQ(gc.local_viewport_aspect, "21:9");

    EXPECT_EQ(gc.bios_thunks_path, root / "bios/thunks.toml");
    EXPECT_EQ(gc.bios_config_path, root / "bios/config.toml");
    EXPECT_EQ(gc.out_dir, root / "out/gen");
    EXPECT_FALSE(gc.strict);
    EXPECT_EQ(gc.discovery, "reachable");
    EXPECT_EQ(gc.out_stem, "brack");
    ASSERT_EQ(gc.patches.size(), 2u);
    EXPECT_EQ(gc.patches[0].id, "skip-check");
    EXPECT_EQ(gc.patches[0].address, 0x80012340u);
    EXPECT_EQ(gc.patches[0].expected, 0x10400003u);
    EXPECT_EQ(gc.patches[0].replacement, 0u);
    EXPECT_EQ(gc.patches[0].note, "region check");
    EXPECT_EQ(gc.patches[1].address, 0x00012350u);  // kept as written
    EXPECT_EQ(gc.patches[1].note, "");
    // The order of the file is kept, here with the higher address first. Sorting is left to the
    // configuration hash, which treats this list as a set.
    EXPECT_EQ(gc.mod_function_entry_funcs, (Words{0x80020000, 0x80010000}));
    EXPECT_EQ(gc.hot_funcs, (Words{0x80030000, 0x80030100}));
    EXPECT_TRUE(gc.load_charge_batch);
    EXPECT_EQ(gc.load_charge_batch_funcs, gc.hot_funcs);  // batch on without a list: the hot functions
    EXPECT_EQ(gc.data_shard_funcs, (Words{0x80040000}));
    EXPECT_TRUE(gc.offer_vulkan);

    EXPECT_EQ(gc.vsync_query_func, 0x80050000u);
    EXPECT_EQ(gc.vsync_query_counter_addr, 0x80050100u);
    EXPECT_EQ(gc.vsync_query_gpustat_ptr_addr, 0x80050104u);
    EXPECT_EQ(gc.vsync_query_timer1_ptr_addr, 0x80050108u);
    EXPECT_EQ(gc.vsync_query_timer1_cache_addr, 0x8005010Cu);
    EXPECT_EQ(gc.event_horizon_sites, (Words{0x80050200, 0x80050300}));
    EXPECT_EQ(gc.event_horizon_extra_sites, (Words{0x80050400}));
    EXPECT_TRUE(gc.event_horizon_any);

    EXPECT_EQ(gc.sprite_tag_funcs, (Words{0x80060000}));
    EXPECT_EQ(gc.sprite_anchor_addr, 0x800F0000u);
    EXPECT_TRUE(gc.hud_sprt_squash && gc.auto_ui_squash && gc.full_2d && gc.gte_game_mode && gc.precise_nclip);
    EXPECT_EQ(gc.gameplay_state_addr, 0x800F1000u);
    EXPECT_EQ(gc.gameplay_state_values, (Words{1, 3}));
    EXPECT_FALSE(gc.native_wide);
    EXPECT_TRUE(gc.nw_hud_corners);
    EXPECT_EQ(gc.nw_left_hud_packet_lo, 0x80100000u);
    EXPECT_EQ(gc.nw_left_hud_packet_hi, 0x80100800u);
    EXPECT_TRUE(gc.nw_backdrop && gc.clear_reveal && gc.nw_flat_backdrop && gc.nw_phase_backdrop && gc.nw_textured_edges);
    EXPECT_EQ(gc.nw_textured_edge_scale, 150);
    EXPECT_TRUE(gc.nw_full_mirror);
    ASSERT_EQ(gc.signed_x_bound_sites.size(), 1u);
    EXPECT_EQ(gc.signed_x_bound_sites[0].address, 0x80061000u);
    EXPECT_EQ(gc.signed_x_bound_sites[0].expected, 0x3C01FF60u);
    EXPECT_FALSE(gc.widescreen_offer);
    EXPECT_TRUE(gc.offer_ultrawide && gc.adaptive_view);

    // The fixture gives these fourteen lists consecutive addresses in this order, so a list filled
    // from a neighbouring key shows up as a wrong address: cull_bias holds 0x80070000, cull_range
    // 0x80070004 and cull_nclip_exact, at index 13, 0x80070034. cull_branch_keep continues the run
    // with the next two. Keep the array in step with the fixture.
    const Words* lists[] = {&gc.cull_bias,     &gc.cull_range,       &gc.cull_a1,          &gc.cull_screen_x,
                            &gc.cull_slti,     &gc.cull_slti_lower,  &gc.cull_bltz,        &gc.cull_negsub,
                            &gc.cull_vxrange,  &gc.cull_depth,       &gc.cull_plane_nx,    &gc.cull_xclip_load,
                            &gc.cull_nclip_keep, &gc.cull_nclip_exact};
    for (size_t i = 0; i < std::size(lists); ++i) EXPECT_EQ(*lists[i], (Words{0x80070000u + 4 * uint32_t(i)})) << i;
    EXPECT_EQ(gc.cull_branch_keep, (Words{0x80070038, 0x8007003C}));
    EXPECT_EQ(gc.cull_guard_pixels, 16);
    EXPECT_EQ(gc.cull_activation_guard_pixels, 256);
    EXPECT_EQ(gc.cull_w_imms, (Words{0x140}));
    EXPECT_EQ(gc.cull_h_imms, (Words{0xF0, 0xF1}));
    EXPECT_TRUE(gc.cull_auto_screen_x && gc.cull_auto_backdrop);
    ASSERT_EQ(gc.cull_keep.size(), 1u);
    EXPECT_EQ(gc.cull_keep[0].expected, 0x2841012Cu);
    EXPECT_EQ(gc.cull_keep[0].result, 1);
    ASSERT_EQ(gc.cull_angle.size(), 1u);
    EXPECT_EQ(gc.cull_angle[0].address, 0x80072000u);

    const WidescreenAspectCone& c = gc.aspect_cone;
    EXPECT_EQ(c.forward_addr, 0x800F2000u);
    EXPECT_EQ(c.object_type_offset, 12);
    // The register numbers of the table serve as defaults for sites that name none of their own,
    // as the two sites below show.
    EXPECT_EQ(c.object_reg, 16);
    EXPECT_EQ(c.x_reg, 8);
    EXPECT_EQ(c.z_reg, 9);
    EXPECT_EQ(c.y_reg, 10);
    EXPECT_EQ(c.hysteresis_pixels, 4);
    EXPECT_EQ(c.queue_reserve, 2);
    EXPECT_EQ(c.queue_count_addrs, (std::array<uint32_t, 3>{0x800F3000, 0x800F3002, 0x800F3004}));
    EXPECT_EQ(c.queue_capacities, (std::array<int32_t, 3>{32, 16, 8}));
    EXPECT_EQ(c.queue_type_masks, (std::array<uint32_t, 3>{1, 6, 8}));
    ASSERT_EQ(c.sites.size(), 2u);
    // An SLTI site takes its threshold from the immediate and its registers from the table.
    EXPECT_EQ(c.sites[0].cosine_threshold, 0x3A0);
    EXPECT_EQ(c.sites[0].y_reg, 10);
    EXPECT_TRUE(c.sites[0].queue_guard);
    // This site mixes two sources: y_reg 11 replaces the table's 10, while object_reg 16 is the
    // table's value. queue_guard belongs to the site, set on the first and not on this one.
    EXPECT_EQ(c.sites[1].cosine_threshold, 900);
    EXPECT_EQ(c.sites[1].object_reg, 16);
    EXPECT_EQ(c.sites[1].y_reg, 11);
    EXPECT_FALSE(c.sites[1].queue_guard);

    const WidescreenBg2d& b = gc.bg2d;
    // As with the cull lists, consecutive addresses expose a swapped pair: count_site is
    // 0x80080000 and cap_site, at index 6, is 0x80080018.
    const uint32_t sites[] = {b.count_site,        b.startcol_site, b.startx_site, b.stream_left_site,
                              b.stream_right_site, b.bufbase_site,  b.cap_site};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(sites[i], 0x80080000u + 4 * uint32_t(i)) << i;
    EXPECT_EQ(b.layer_base, 0x80090000u);
    EXPECT_EQ(b.ring_base, 0x800A0000u);
    EXPECT_EQ(b.map_size_addr, 0x800B0000u);
    EXPECT_EQ(b.layer_stride_addr, 0x800C0000u);
    EXPECT_EQ(b.ring_cols, 32u);
    EXPECT_EQ(b.layer_count, 2u);
    EXPECT_EQ(b.layer_struct_stride, 96u);
    EXPECT_EQ(b.packet_cap, 2000u);
    EXPECT_EQ(b.init_func, 0x80081000u);
    EXPECT_EQ(gc.backdrop_x, (Words{0x80082000}));
    EXPECT_EQ(gc.backdrop_unsquash, (Words{0x80083000}));
    EXPECT_EQ(gc.dome_call_sites, (Words{0x80084000, 0x80084100}));

    const RuntimeConfig& rc = gc.runtime;
    EXPECT_EQ(rc.language, "de");  // [localization] default wins over language
    // The fixture also holds an entry with an empty code and one with no code. Neither reaches the
    // list; what is reported for them is checked in FullFileHasNoUnknownKeys.
    ASSERT_EQ(rc.languages.size(), 2u);
    EXPECT_EQ(rc.languages[0].code, "en");
    EXPECT_EQ(rc.languages[0].label, "English");
    EXPECT_EQ(rc.languages[1].code, "ja");
    EXPECT_EQ(rc.languages[1].label, "ja");
    EXPECT_TRUE(rc.has_debug_port);
    EXPECT_EQ(rc.debug_port, 4370);
    EXPECT_EQ(rc.window_title, "Brackwind");
    EXPECT_EQ(rc.controller, "dualshock");
    // A relative memcard_dir is joined to the project root. overlay_capture_persist_dir further
    // down is not: it keeps its relative text.
    EXPECT_EQ(rc.memcard_dir, root / "cards");
    EXPECT_EQ(rc.disc_speed, "4x");
    EXPECT_EQ(rc.instant_max_per_frame, 64);
    ASSERT_EQ(rc.warm_cd_routes.size(), 2u);  // same arm, different first LBA: two routes
    EXPECT_EQ(rc.warm_cd_routes[0].arm_lba, 100);
    EXPECT_EQ(rc.warm_cd_routes[0].lbas, (std::vector<int32_t>{200, 201, 202}));
    // The routes carry their own limits, 32 and 8, separate from the general instant_max_per_frame
    // of 64 above.
    EXPECT_EQ(rc.warm_cd_routes[0].instant_max_per_frame, 32);
    EXPECT_EQ(rc.warm_cd_routes[1].instant_max_per_frame, 8);
    EXPECT_TRUE(rc.fast_boot && rc.bios_hle_keep_intro && rc.overlay_cache && rc.overlay_capture_history);
    EXPECT_FALSE(rc.openbios || rc.bios_hle || rc.hle_scheduler);
    EXPECT_EQ(rc.overlay_capture_persist_dir, "captures/overlays");
    EXPECT_TRUE(rc.has_turbo_loads && rc.turbo_loads);
    // The flag stays false although turbo_loads is set: the setting and the offer of it are
    // recorded separately.
    EXPECT_FALSE(rc.has_offer_turbo_loads);
    EXPECT_TRUE(rc.turbo_audio_sink && rc.idle_skip);
    EXPECT_TRUE(rc.has_overlay_autocompile_cmd);
    EXPECT_EQ(rc.overlay_autocompile_cmd, "python3 compile_overlays.py");
    EXPECT_FALSE(rc.has_overlay_autocompile_cmd_tcc);  // an empty command is no command
    EXPECT_EQ(rc.overlay_backend, "tcc");
    EXPECT_TRUE(rc.has_overlay_region_floor);
    EXPECT_EQ(rc.overlay_region_floor, 0x80100000u);
    EXPECT_EQ(rc.overlay_native_block, (Words{0x80110000, 0x80120000}));
    EXPECT_TRUE(rc.lurvoth_timing);
    EXPECT_EQ(rc.mode, "early");
    EXPECT_EQ(rc.extra_early, 60);
    EXPECT_EQ(rc.extra_late, 5);

    EXPECT_EQ(rc.supersampling, 4);
    EXPECT_EQ(rc.window_width, 1920);
    EXPECT_FALSE(rc.antialiasing);
    EXPECT_EQ(rc.texture_filtering, 1);
    EXPECT_EQ(rc.fmv_filter, 3);
    EXPECT_EQ(rc.renderer, 0);
    EXPECT_TRUE(rc.offer_vulkan && rc.geometry_correction && rc.perspective_texturing && rc.pgxp_cpu_mode);
    EXPECT_DOUBLE_EQ(rc.pgxp_tolerance, 1.25);
    EXPECT_EQ(rc.crt_filter, 3);
    EXPECT_TRUE(rc.scanlines);
    EXPECT_DOUBLE_EQ(rc.scanline_strength, 1.0);
    EXPECT_TRUE(rc.auto_skip_fmv);
    EXPECT_FALSE(rc.offer_skip_fmv);
    // 2148000000 is larger than the biggest signed 32-bit number, 2147483647, so the key has to be
    // read through a wider or an unsigned type.
    EXPECT_EQ(rc.fmv_skip_total_table, 2148000000u);
    EXPECT_EQ(rc.fmv_skip_movie_id, 7u);
    EXPECT_EQ(rc.fmv_skip_end_total, 3u);
    EXPECT_TRUE(rc.fmv_skip_no_xa);
    // 3600 is the top of the accepted range. The buffer of 500 ms and the dead zone of 32767 below
    // also sit at their upper bounds.
    EXPECT_EQ(rc.fmv_skip_no_xa_hold, 3600);
    EXPECT_FALSE(rc.low_latency_input);
    EXPECT_EQ(rc.vsync, -1);
    EXPECT_TRUE(rc.frame_interpolation);
    EXPECT_EQ(rc.frame_interpolation_fps, 120);
    EXPECT_FALSE(rc.offer_frame_interpolation);
    EXPECT_EQ(rc.aspect_ratio.width, 16);
    EXPECT_EQ(rc.aspect_ratio.height, 9);
    EXPECT_EQ(rc.buffer_ms, 500);
    EXPECT_TRUE(rc.spu_hq);
    EXPECT_TRUE(rc.has_pad_modes);
    EXPECT_EQ(rc.p1_mode, 2);  // default_analog = false
    EXPECT_EQ(rc.p2_mode, 1);  // then p2_analog = true
    EXPECT_TRUE(rc.has_p1_device);
    EXPECT_EQ(rc.p1_device, "keyboard");
    EXPECT_FALSE(rc.has_p2_device);
    EXPECT_TRUE(rc.lock_mode && rc.lock_device && rc.legacy_pad_config);
    EXPECT_TRUE(rc.has_deadzone);
    EXPECT_EQ(rc.deadzone, 32767);
    EXPECT_TRUE(rc.has_multitap_port);
    EXPECT_EQ(rc.multitap_port, 2);
    EXPECT_TRUE(rc.has_multitap_analog);
    EXPECT_FALSE(rc.multitap_analog);
    EXPECT_TRUE(rc.has_anti_deadzone);
    EXPECT_EQ(rc.anti_deadzone, 100);
}

namespace {

// A minimal PS-X EXE with the given header words and a zero payload.
std::vector<uint8_t> tiny_exe(uint32_t t_addr, uint32_t t_size, uint32_t pc0, uint32_t sp) {
    // C++20 wants designated initializers in the order in which the members are declared. The BSS
    // words are not named and stay 0, and the explicit payload of 0 replaces make_exe's default of
    // 0x11.
    return vxtest::make_exe({.t_addr = t_addr, .t_size = t_size, .pc0 = pc0, .sp = sp}, 0);
}

// The keys land in [game]. The text ends inside [recompiler], so what a caller appends belongs
// there until it opens another table. The executable and the memory keys are left to the caller; a
// memory key that is absent makes the loader turn to the executable's header.
std::string game_block(const std::string& keys) {
    return "[game]\nname = \"T\"\n" + keys + "\n[recompiler]\nseeds = \"s\"\n";
}

}  // namespace

TEST(GameConfigLoader, MemoryKeysFromExecutableHeader) {
    vxtest::TempProject tp;
    const auto hello = vxtest::read_file(vxtest::fixture("hello.exe"));
    // The expectations below read a header word and subtract the 2048-byte header from the file
    // size, which makes no sense for an empty or short file, so a missing fixture ends the test
    // here.
    ASSERT_GE(hello.size(), 4096u) << "hello.exe fixture missing";
    GameConfig gc = load_game_config(tp.write("a.toml", game_block("exe = \"" + vxtest::fixture("hello.exe") + "\"\n")));
    EXPECT_EQ(gc.exe_path, fs::path(vxtest::fixture("hello.exe")));  // an absolute value stays as written
    EXPECT_EQ(gc.load_address, 0x80010000u);
    // Taken from the fixture itself, at the offset where make_exe writes pc0, so a rebuilt
    // hello.exe with another entry point needs no new constant.
    EXPECT_EQ(gc.entry_pc, vxtest::rd32(hello, 0x10));
    // Adding 4095 and clearing the low twelve bits rounds up to whole 4096-byte pages: 0x1234
    // becomes 0x2000 and 0x3000 stays as it is, the two sizes tried below.
    EXPECT_EQ(gc.text_size, (uint32_t(hello.size() - 2048) + 4095u) & ~4095u);
    EXPECT_EQ(gc.stack_base, 0x801FFFF0u);  // the header's stack word is 0
    // With no key for it, the stem comes from the executable's file name without its extension:
    // hello.exe gives hello, and in a later test dir/GAME.BIN gives GAME.
    EXPECT_EQ(gc.out_stem, "hello");

    // Unsegmented header words are read as KSEG0; the text size rounds up to whole pages.
    vxtest::write_file((tp.root() / "t.exe").string(), tiny_exe(0x00020000, 0x1234, 0x00020010, 0x001FFF00));
    gc = load_game_config(tp.write("b.toml", game_block("exe = \"t.exe\"\n")));
    EXPECT_EQ(gc.load_address, 0x80020000u);
    EXPECT_EQ(gc.entry_pc, 0x80020010u);
    EXPECT_EQ(gc.text_size, 0x2000u);
    EXPECT_EQ(gc.stack_base, 0x801FFF00u);
    // This header already holds KSEG0 addresses and a whole number of pages, so the size must not
    // grow by another page. The rewritten t.exe also serves the next case, whose load address
    // comes from it.
    vxtest::write_file((tp.root() / "t.exe").string(), tiny_exe(0x80020000, 0x3000, 0x80020000, 0));
    EXPECT_EQ(load_game_config(tp.write("b.toml", game_block("exe = \"t.exe\"\n"))).text_size, 0x3000u);

    // A present key always wins over the header.
    gc = load_game_config(tp.write("c.toml", game_block("exe = \"t.exe\"\nentry_pc = \"80020100\"\nstack_base = \"0\"\n")));
    EXPECT_EQ(gc.load_address, 0x80020000u);
    // Hexadecimal text without the 0x prefix is accepted, as in the ParseHex cases.
    EXPECT_EQ(gc.entry_pc, 0x80020100u);
    // "0" is a value like others: the key is present, so neither the header nor the default
    // 0x801FFFF0 takes its place.
    EXPECT_EQ(gc.stack_base, 0u);

    // Without a readable executable the entry point falls back to the load address.
    gc = load_game_config(tp.write("d.toml", game_block("exe = \"none.exe\"\nload_address = \"0x80030000\"\ntext_size = \"0x800\"\n")));
    EXPECT_EQ(gc.entry_pc, 0x80030000u);
    EXPECT_EQ(gc.stack_base, 0x801FFFF0u);
    // With all four keys present the executable is never opened, so an unreadable one is fine.
    fs::create_directory(tp.root() / "dir.exe");
    gc = load_game_config(tp.write("e.toml", game_block("exe = \"dir.exe\"\nload_address = \"1\"\nentry_pc = \"2\"\n"
                                                        "text_size = \"3\"\nstack_base = \"4\"\n")));
    // 3 is taken as written. Page rounding applies to a size derived from the header, not to one
    // given in the file.
    EXPECT_EQ(gc.text_size, 3u);
}

// A key the header was to give, with a header that cannot be read: the parser's reason is part of
// the message.
TEST(GameConfigLoader, AnExecutableThatCannotBeReadSaysWhy) {
    vxtest::TempProject tp;
    vxtest::write_file((tp.root() / "short.exe").string(), std::vector<uint8_t>(100, 0));
    // A complete image in which just the eight magic bytes are replaced, so no other property of
    // the file can account for the refusal.
    std::vector<uint8_t> foreign = tiny_exe(0x80020000, 0x1000, 0x80020000, 0);
    std::memcpy(foreign.data(), "NOT EXE!", 8);
    vxtest::write_file((tp.root() / "foreign.exe").string(), foreign);
    fs::create_directory(tp.root() / "dir.exe");
    // The prefix says "game.toml:" literally, although the file loaded is x.toml, and it carries
    // no path. entry_pc and stack_base are absent too, but load_address is the key that gets
    // named.
    const std::string head = "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header: ";
    // The four causes come from different stages: the length of the file, its magic, and opening a
    // name that is a folder or does not exist. Each reason has to arrive unchanged behind the
    // common prefix.
    const std::pair<const char*, std::string> cases[] = {
        {"short.exe", "File too small: 100 bytes (minimum 2052 bytes)"},
        {"foreign.exe", "Invalid magic identifier. Expected 'PS-X EXE', got 'NOT EXE!'"},
        {"dir.exe", "Failed to open file: " + (tp.root() / "dir.exe").string() + ": not a regular file (a folder)"},
        {"none.exe", "Failed to open file: " + (tp.root() / "none.exe").string() + ": no such file"},
    };
    for (const auto& [exe, why] : cases) {
        SCOPED_TRACE(exe);
        EXPECT_EQ(load_error(tp.write("x.toml", game_block(std::string("exe = \"") + exe + "\"\ntext_size = \"0x1000\"\n"))),
                  head + why);
    }
    // With load_address given, text_size is the key that gets named. entry_pc is absent as well
    // but is not reported, since it can fall back to the load address.
    EXPECT_EQ(load_error(tp.write("y.toml", game_block("exe = \"short.exe\"\nload_address = \"0x80010000\"\n"))),
              "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header: File too small: 100 "
              "bytes (minimum 2052 bytes)");
}

TEST(GameConfigLoader, TableAndKeyAlternatives) {
    vxtest::TempProject tp;
    // With these four keys given, the executables named in the files below need not exist; the
    // test creates none of them.
    const std::string mem = "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0\"\n";
    const std::string rec = "\n[recompiler]\nseeds = \"s\"\n";
    // [program] stands in for [game]; with both, [game] is read.
    GameConfig gc = load_game_config(tp.write("a.toml", "[program]\nname = \"P\"\nrom = \"dir/GAME.BIN\"\n" + mem + rec));
    EXPECT_EQ(gc.name, "P");
    EXPECT_EQ(gc.exe_path, tp.root() / "dir/GAME.BIN");
    EXPECT_EQ(gc.out_stem, "GAME");
    gc = load_game_config(tp.write("b.toml", "[game]\nname = \"G\"\nexe = \"a.exe\"\nrom = \"b.bin\"\n" + mem +
                                                 "discs = [\"d1.cue\"]\ndisc = \"d2.cue\"\n"
                                                 "\n[program]\nname = \"P\"\n" + rec));
    EXPECT_EQ(gc.name, "G");
    EXPECT_EQ(gc.exe_path, tp.root() / "a.exe");  // exe wins over rom
    EXPECT_EQ(gc.discs, (std::vector<fs::path>{tp.root() / "d1.cue"}));  // discs wins over disc
    // An absolute path stays as it is. Joining it with operator/ has the same effect, because an
    // absolute right-hand side replaces the left.
    gc = load_game_config(tp.write("c.toml", "[game]\nname = \"G\"\nexe = \"a.exe\"\ndisc = \"/abs/d.cue\"\n" + mem + rec));
    EXPECT_EQ(gc.discs, (std::vector<fs::path>{"/abs/d.cue"}));
    // The [program] form keeps the [game] wording of its messages.
    EXPECT_EQ(load_error(tp.write("d.toml", "[program]\nname = \"P\"\n" + rec)),
              (tp.root() / "d.toml").string() + ": [game] missing 'exe' or 'rom' field");
}

TEST(GameConfigLoader, RecompilerListsAndVsyncQuery) {
    vxtest::TempProject tp;
    // Of the memory keys just load_address and text_size are given. The entry point falls back to
    // the load address and the stack to its default, so the absent g.exe does no harm. The keys
    // passed in are appended behind the seeds and so belong to [recompiler].
    auto rec = [&](const std::string& keys) {
        return load_game_config(tp.write("game.toml", game_block("exe = \"g.exe\"\nload_address = \"0\"\ntext_size = \"0\"\n") +
                                                          keys));
    };
    // An empty list counts as no list, so the hot functions are used as if the key were absent.
    GameConfig gc = rec("hot_funcs = [\"1\"]\nload_charge_batch = true\nload_charge_batch_funcs = []\n");
    EXPECT_EQ(gc.load_charge_batch_funcs, (Words{1}));
    // A list with entries replaces the hot functions and keeps its repeats, which matters because
    // the configuration hash counts them.
    gc = rec("hot_funcs = [\"1\"]\nload_charge_batch = true\nload_charge_batch_funcs = [\"2\", \"2\"]\n");
    EXPECT_EQ(gc.load_charge_batch_funcs, (Words{2, 2}));
    // With the batch off the hot functions are not copied over, so the list stays empty.
    gc = rec("hot_funcs = [\"1\"]\nload_charge_batch = false\n");
    EXPECT_TRUE(gc.load_charge_batch_funcs.empty());
    // Two patches whose ids differ only in case are distinct.
    gc = rec("[[recompiler.patch]]\nid = \"a\"\naddress = \"0\"\nexpected = \"0\"\nreplacement = \"0\"\n"
             "[[recompiler.patch]]\nid = \"A\"\naddress = \"4\"\nexpected = \"0\"\nreplacement = \"0\"\n");
    // The patches also sit at different addresses, 0 and 4, so the ids are the one thing that
    // could clash.
    EXPECT_EQ(gc.patches.size(), 2u);
    // Without the five addresses, [load_accel.vsync_query] contributes nothing at all.
    gc = rec("[load_accel.vsync_query]\nevent_horizon_sites = [\"0x80010000\"]\nevent_horizon_any = true\n");
    EXPECT_TRUE(gc.event_horizon_sites.empty());
    EXPECT_FALSE(gc.event_horizon_any);
}

// Accepted values at the edge of every range (the refused side is in the error fixtures and
// below) and the rules that map values.
TEST(GameConfigLoader, RangesAtTheirBounds) {
    // An entry gives either an error, where "@" stands for the file's path, or a check on the
    // loaded configuration. In refused entries check is {} and must not be called: an empty
    // std::function throws std::bad_function_call.
    struct Case {
        const char* toml;
        const char* error;  // nullptr: accepted
        std::function<bool(const GameConfig&)> check;
    };
    const std::string lbas64 = [] {
        std::string s;
        for (int i = 0; i < 64; ++i) s += std::to_string(i) + ",";
        return s;
    }();
    // Some bounds are shown from both sides, such as 65535 and 65536 for debug_port. Other entries
    // record how a value is mapped instead of refused: scanline_strength -0.5 becomes 0,
    // fmv_skip_movie_id -1 becomes 0xFFFFFFFF, and two keys keep the low 32 bits of a larger
    // integer, so fmv_skip_no_xa_hold 4294967300 loads as 4 and guard_pixels 4294967296 as 0. Each
    // text opens with a table header, because bare keys would fall into the head's [recompiler].
    const Case cases[] = {
        {"[runtime]\ndebug_port = 65535", nullptr, [](auto& g) { return g.runtime.debug_port == 65535; }},
        {"[runtime]\ndebug_port = 0", nullptr, [](auto& g) { return g.runtime.has_debug_port; }},
        {"[runtime]\ndebug_port = 65536", "[runtime] debug_port out of range (0..65535): 65536", {}},
        {"[runtime]\ninstant_max_per_frame = 4096", nullptr, [](auto& g) { return g.runtime.instant_max_per_frame == 4096; }},
        {"[runtime]\ninstant_max_per_frame = 4097", "[runtime] instant_max_per_frame out of range (1..4096): 4097", {}},
        {"[runtime]\ncontroller = \"DIGITAL\"", nullptr, [](auto& g) { return g.runtime.controller == "digital"; }},
        {"[runtime]\nwindow_title = \"\"\ndisc_speed = \"\"", nullptr,
         [](auto& g) { return g.runtime.has_window_title && g.runtime.has_disc_speed; }},
        {"[runtime]\nmemcard_dir = \"/abs/cards\"", nullptr, [](auto& g) { return g.runtime.memcard_dir == "/abs/cards"; }},
        {"[runtime]\noverlay_capture_persist_dir = \"..caps/x..\"", nullptr,
         [](auto& g) { return g.runtime.overlay_capture_persist_dir == "..caps/x.."; }},
        {"[runtime]\noverlay_capture_persist_dir = \"a/../b\"", "runtime.overlay_capture_persist_dir must stay inside the project", {}},
        {"[runtime]\noverlay_capture_persist_dir = \"a//b/\"", nullptr, [](auto&) { return true; }},
        {"[runtime]\noverlay_capture_persist_dir = \"1:/x\"", nullptr, [](auto&) { return true; }},
        {"[runtime]\noverlay_region_floor = 0x80010000", nullptr,
         [](auto& g) { return g.runtime.overlay_region_floor == 0x80010000u; }},
        {"[runtime]\noverlay_region_floor = \"0xA01FFFFF\"", nullptr,
         [](auto& g) { return g.runtime.overlay_region_floor == 0xA01FFFFFu; }},
        {"[runtime]\noverlay_region_floor = \"0x10000\"", nullptr, [](auto& g) { return g.runtime.has_overlay_region_floor; }},
        {"[runtime]\noverlay_region_floor = 0xFFFFFFFF",
         "[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix allowed): 0xFFFFFFFF", {}},
        {"[runtime]\nlanguage = \"es\"\n[localization]\nlanguage = \"fr\"", nullptr, [](auto& g) { return g.runtime.language == "es"; }},
        {"[localization]\nlanguages = \"en\"", nullptr, [](auto& g) { return g.runtime.languages.empty(); }},
        {"[lurvoth_timing]", nullptr, [](auto& g) { return g.runtime.lurvoth_timing && g.runtime.mode == "stock"; }},
        {"[lurvoth_timing]\nextra_early = 0\nextra_late = 60", nullptr, [](auto& g) { return g.runtime.extra_late == 60; }},
        {"[[runtime.warm_cd_routes]]\narm_lba = 2147483647\nlbas = [2147483647, 0]\ninstant_max_per_frame = 1", nullptr,
         [](auto& g) { return g.runtime.warm_cd_routes.at(0).lbas.at(0) == 2147483647; }},
        {"[[runtime.warm_cd_routes]]\narm_lba = -1\nlbas = [1]", "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -1", {}},
        {"[[runtime.warm_cd_routes]]\narm_lba = 0\ninstant_max_per_frame = 0\nlbas = [1]",
         "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 0", {}},
        {"[video]\nsupersampling = 1\nwindow_width = 640", nullptr, [](auto& g) { return g.runtime.window_width == 640; }},
        {"[video]\nsupersampling = 0", "[video] supersampling out of range (1..4): 0", {}},
        {"[video]\nwindow_width = 7680", nullptr, [](auto& g) { return g.runtime.window_width == 7680; }},
        {"[video]\nwindow_width = 639", "[video] window_width out of range (640..7680): 639", {}},
        {"[video]\nfmv_skip_no_xa_hold = 4", nullptr, [](auto& g) { return g.runtime.fmv_skip_no_xa_hold == 4; }},
        {"[video]\nfmv_skip_no_xa_hold = 3", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks", {}},
        {"[video]\nfmv_skip_no_xa_hold = 4294967300", nullptr, [](auto& g) { return g.runtime.fmv_skip_no_xa_hold == 4; }},
        {"[video]\nframe_interpolation_fps = 90", nullptr, [](auto& g) { return g.runtime.frame_interpolation_fps == 90; }},
        {"[video]\nframe_interpolation_fps = 0", nullptr, [](auto& g) { return g.runtime.frame_interpolation_fps == 0; }},
        {"[video]\nframe_interpolation_fps = -1", "[video] frame_interpolation_fps must be 0 (display) or >= 90", {}},
        {"[video]\nscanline_strength = -0.5", nullptr, [](auto& g) { return g.runtime.scanline_strength == 0.0; }},
        {"[video]\nvsync = \"vsync\"", nullptr, [](auto& g) { return g.runtime.vsync == 1; }},
        {"[video]\nvsync = \"immediate\"", nullptr, [](auto& g) { return g.runtime.vsync == 0; }},
        {"[video]\nvsync = \"off\"\nrenderer = \"vulkan\"\nfmv_filter = \"sharp\"\ncrt_filter = \"composite\"", nullptr,
         [](auto& g) {
             // Words become numeric codes: "off" gives 0, while "vulkan", "sharp" and "composite"
             // each give 2 in their own setting.
             return g.runtime.vsync == 0 && g.runtime.renderer == 2 && g.runtime.fmv_filter == 2 && g.runtime.crt_filter == 2;
         }},
        {"[video]\naspect_ratio = \"32:9\"", nullptr, [](auto& g) { return g.runtime.aspect_ratio.width == 32; }},
        {"[video]\naspect_ratio = \"33:9\"",
         "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 33:9", {}},
        {"[video]\nfmv_skip_movie_id = -1", nullptr, [](auto& g) { return g.runtime.fmv_skip_movie_id == 0xFFFFFFFFu; }},
        {"[audio]\nbuffer_ms = 30", nullptr, [](auto& g) { return g.runtime.buffer_ms == 30; }},
        {"[audio]\nbuffer_ms = 500", nullptr, [](auto& g) { return g.runtime.buffer_ms == 500; }},
        {"[audio]\nbuffer_ms = 501", "[audio] buffer_ms out of range (30..500): 501", {}},
        {"[controller]\ndeadzone = 0\nanti_deadzone = 32767\nmultitap_port = 1", nullptr,
         [](auto& g) { return g.runtime.has_deadzone && g.runtime.anti_deadzone == 32767 && g.runtime.has_multitap_port; }},
        {"[controller]\ndeadzone = -1", "[controller] deadzone out of range (0..32767): -1", {}},
        {"[controller]\nanti_deadzone = 32768", "[controller] anti_deadzone out of range (0..32767): 32768", {}},
        {"[controller]\nmultitap_port = 0", "[controller] multitap_port must be 1 or 2, got 0", {}},
        {"[controller]\ndefault_mode = \"Digital\"", nullptr,
         [](auto& g) { return g.runtime.p1_mode == 2 && g.runtime.p2_mode == 2 && g.runtime.has_pad_modes; }},
        {"[controller]\np1_mode = \"digital\"\ndefault_analog = false\np1_analog = true", nullptr,
         [](auto& g) { return g.runtime.p1_mode == 2 && g.runtime.p2_mode == 2; }},  // modes after analog flags
        {"[controller]\ndefault_mode = \"turbo\"", nullptr, [](auto& g) { return g.runtime.p1_mode == 1; }},
        {"[widescreen]\nnw_textured_edge_scale = 100", nullptr, [](auto& g) { return g.nw_textured_edge_scale == 100; }},
        {"[widescreen]\nnw_textured_edge_scale = 400", nullptr, [](auto& g) { return g.nw_textured_edge_scale == 400; }},
        {"[widescreen]\nnw_textured_edge_scale = 0", nullptr, [](auto& g) { return g.nw_textured_edge_scale == 0; }},
        {"[widescreen]\nnw_textured_edge_scale = 99", "@: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", {}},
        {"[widescreen]\nnw_textured_edge_scale = -1", "@: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", {}},
        {"[widescreen]\nsprite_anchor_addr = \"0\"", nullptr, [](auto& g) { return g.sprite_anchor_addr == 0; }},
        {"[widescreen]\nsprite_tag_funcs = [\"0x80060000\"]", "@: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", {}},
        {"[widescreen]\nnw_left_hud_packet_lo = \"1\"\nnw_left_hud_packet_hi = \"2\"", nullptr,
         [](auto& g) { return g.nw_left_hud_packet_hi == 2; }},
        {"[widescreen]\nnw_left_hud_packet_lo = \"3\"\nnw_left_hud_packet_hi = \"2\"",
         "@: [widescreen] nw_left_hud_packet range is empty or reversed", {}},
        {"[widescreen.cull]\nguard_pixels = 0\nactivation_guard_pixels = 256\nscreen_w_imms = []", nullptr,
         [](auto& g) { return g.cull_activation_guard_pixels == 256 && g.cull_w_imms.empty() && g.cull_h_imms.size() == 2; }},
        {"[widescreen.cull]\nguard_pixels = 4294967296", nullptr, [](auto& g) { return g.cull_guard_pixels == 0; }},
        {"[[widescreen.cull.keep]]\naddress = \"0x80071002\"\nexpected = \"0x0062102B\"\nresult = 0", nullptr,
         [](auto& g) { return g.cull_keep.size() == 1; }},  // SLTU; no alignment test for keep sites
        {"[[widescreen.cull.keep]]\naddress = \"0\"\nexpected = \"0x2C41012C\"\nresult = 1", nullptr,
         [](auto& g) { return g.cull_keep.size() == 1; }},  // SLTIU
        {"[[widescreen.cull.angle]]\naddress = \"0x80072000\"\nexpected = \"0x200203FF\"", nullptr,
         [](auto& g) { return g.cull_angle.size() == 1; }},  // ADDI, immediate 1023
        {"[[widescreen.cull.angle]]\naddress = \"0x80072000\"\nexpected = \"0x24020001\"", nullptr,
         [](auto& g) { return g.cull_angle.size() == 1; }},
        {"[[widescreen.cull.angle]]\naddress = \"0x80072000\"\nexpected = \"0x24020000\"",
         "@: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]", {}},
        {"[widescreen.bg2d]\nring_cols = 1\npacket_cap = 4294967295", nullptr,
         [](auto& g) {
             // Two keys are set and the others keep their defaults, so a partial [widescreen.bg2d]
             // is valid. 4294967295 is the largest value an unsigned 32-bit packet_cap can hold.
             return g.bg2d.ring_cols == 1 && g.bg2d.packet_cap == 0xFFFFFFFFu && g.bg2d.layer_base == 0x800971F8u &&
                    g.bg2d.count_site == 0 && g.bg2d.layer_count == 3;
         }},
        {"[widescreen.bg2d]\nring_cols = 2147483648", nullptr, [](auto& g) { return g.bg2d.ring_cols == 0x80000000u; }},
        {"[widescreen.bg2d]\nring_cols = -64", "widescreen.bg2d.ring_cols must be a positive 32-bit integer", {}},
    };
    // One project serves the whole table. Each case overwrites game.toml, so nothing carries over
    // from the case before.
    vxtest::TempProject tp;
    const std::string path = (tp.root() / "game.toml").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toml);
        if (c.error) {
            std::string want = c.error;
            // Some messages begin with the file's path and others do not; the placeholder marks
            // those that do.
            replace_all(want, "@", path);
            EXPECT_EQ(text_error(tp, c.toml), want);
        } else {
            // The load happens inside the try, so an entry that is refused against expectation is
            // recorded with its message and the loop goes on to the next one.
            try {
                EXPECT_TRUE(c.check(load_text(tp, c.toml)));
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
    }
}

TEST(GameConfigLoader, AspectConeSiteDefaultsAndLimits) {
    // The values sit at edges on purpose: object_reg 0 and x_reg 31 are the first and last MIPS
    // register numbers. queue_reserve holds a text where a number belongs, to provoke the first of
    // the two warnings checked below.
    const std::string cone =
        "[widescreen.cull.aspect_cone]\nforward_addr = \"0x800F2000\"\nobject_type_offset = 65535\nobject_reg = 0\n"
        "x_reg = 31\nz_reg = 9\ny_reg = 10\nhysteresis_pixels = 256\nqueue_reserve = \"ignored\"\n"
        "queue_count_addrs = [\"0\", \"2\", \"4\"]\nqueue_capacities = [1, 32767, 1]\n"
        "queue_type_masks = [\"0\", \"0\", \"0\"]\n";
    // The returned text ends inside the new site's table, so a caller can append further keys,
    // such as cosine_threshold, to that site.
    auto site = [](const char* address, const char* expected) {
        return std::string("\n[[widescreen.cull.aspect_cone.sites]]\naddress = \"") + address + "\"\nexpected = \"" +
               expected + "\"\n";
    };
    vxtest::TempProject tp;
    testing::internal::CaptureStderr();
    // 0x290203FF is an SLTI, whose low sixteen bits 0x03FF give the threshold 1023. 0x0062102A is
    // an SLT, which compares two registers and has no immediate, so that site has to state
    // cosine_threshold itself.
    GameConfig gc = load_text(tp, cone + site("0x80073000", "0x290203FF") + site("0x80073004", "0x0062102A") +
                                      "cosine_threshold = 1\nqueue_guard = 3\n");
    // The values that fall back are named, with what is used instead.
    const std::string at = "vantrelix: " + (tp.root() / "game.toml").string() + ":";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              at + "20: [widescreen.cull.aspect_cone] queue_reserve: expected a whole number, found \"ignored\"; 0 is used\n" +
                  at + "33: [[widescreen.cull.aspect_cone.sites]] queue_guard: expected true or false, found 3; true is "
                       "used\n");
    const WidescreenAspectCone& c = gc.aspect_cone;
    EXPECT_EQ(c.queue_reserve, 0);  // a value that is not an integer reads as 0
    EXPECT_EQ(c.hysteresis_pixels, 256);
    ASSERT_EQ(c.sites.size(), 2u);
    EXPECT_EQ(c.sites[0].cosine_threshold, 1023);  // from the SLTI immediate
    // The site names no x_reg, so it gets the table's 31.
    EXPECT_EQ(c.sites[0].x_reg, 31);
    EXPECT_EQ(c.sites[1].cosine_threshold, 1);
    EXPECT_TRUE(c.sites[1].queue_guard);  // a flag that is not a boolean reads as true
    // 1024 is one above the range. The same message also covers a threshold that is left out for
    // an SLT, hence its remark in brackets.
    EXPECT_EQ(text_error(tp, cone + site("0x80073000", "0x0062102A") + "cosine_threshold = 1024\n"),
              (tp.root() / "game.toml").string() +
                  ": [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)");
}

TEST(GameConfigLoader, DeprecatedSingleWarmRouteComesFirst) {
    vxtest::TempProject tp;
    // Capturing starts before the load, because the notice goes to standard error and leaves no
    // trace in the GameConfig.
    testing::internal::CaptureStderr();
    // The single table is written after the array, yet its route is expected at index 0, so the
    // position in the file does not decide the order.
    const GameConfig gc = load_text(tp,
                                    "[[runtime.warm_cd_routes]]\narm_lba = 7\nlbas = [8]\n"
                                    "[runtime.warm_cd_route]\narm_lba = 100\nlbas = [200]\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vantrelix: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");
    ASSERT_EQ(gc.runtime.warm_cd_routes.size(), 2u);
    EXPECT_EQ(gc.runtime.warm_cd_routes[0].arm_lba, 100);
    EXPECT_EQ(gc.runtime.warm_cd_routes[1].arm_lba, 7);
}

// The mistakes a user makes in game.toml, each named where it is, in the form of the other
// readers' reports. A misspelt key or table, or a key whose value is not used, is reported while
// the file still loads; a value of the wrong type (also inside an array or an array of tables)
// ends the load, as the TOML library's type error did, with the file, line and key, what the key
// takes and what was found; a missing required key ends it likewise. "{at}" stands for
// "<file>:<line>" of the first line that holds the case's `at` text.
TEST(GameConfigLoader, MistakesAreNamedWithTheirPlace) {
    const std::string head = vxtest::kMinimalHead;
    // replacement is left out and the text ends inside the patch's table. Two cases append the
    // key, the second with a value of the wrong type, and the last case uses the text as it is to
    // provoke the missing-key message.
    const std::string patch = "[[recompiler.patch]]\nid = \"a\"\naddress = \"0x80010000\"\nexpected = \"0\"\n";
    struct Case {
        const char* what;
        std::string text;
        // The first occurrence counts, so nothing earlier in the text may match. "seed =" includes
        // the blank and the equals sign because a bare "seed" would hit the head's "seeds" line,
        // and "  2]" picks the second line of an array, where the wrong element stands.
        const char* at;
        const char* kind;     // "loads" (with `message` on standard error), "type" or "missing"
        // A value found is quoted in its parsed form, not as it was typed: the integer 0x80040000
        // appears as 2147745792.
        std::string message;  // the report line, or the exception's message
    } cases[] = {
        {"unknown key in [runtime]", head + "[runtime]\nidle_skp = true\n", "idle_skp", "loads",
         "vantrelix: {at}: [runtime] idle_skp: unknown key; ignored\n"},
        {"unknown key in [recompiler]", head + "seed = \"s.toml\"\n", "seed =", "loads",
         "vantrelix: {at}: [recompiler] seed: unknown key; ignored\n"},
        {"unknown key in a nested table", head + "[widescreen.cull]\nguard_pixel = 4\n", "guard_pixel", "loads",
         "vantrelix: {at}: [widescreen.cull] guard_pixel: unknown key; ignored\n"},
        {"unknown key in an array of tables", head + patch + "replacement = \"0\"\nnotes = \"x\"\n", "notes", "loads",
         "vantrelix: {at}: [[recompiler.patch]] notes: unknown key; ignored\n"},
        {"unknown key in an inline table of an array", head + "[localization]\nlanguages = [{ code = \"en\", lable = \"E\" }]\n",
         "lable", "loads", "vantrelix: {at}: [[localization.languages]] lable: unknown key; ignored\n"},
        {"unknown table", head + "[runtme]\nidle_skip = true\n", "[runtme]", "loads",
         "vantrelix: {at}: [runtme]: unknown table; its keys are ignored\n"},
        {"unknown table inside a known one", head + "[widescreen.cul]\nbias_sites = []\n", "[widescreen.cul]", "loads",
         "vantrelix: {at}: [widescreen.cul]: unknown table; its keys are ignored\n"},
        {"key above the first table", "idle_skip = true\n" + head, "idle_skip", "loads",
         "vantrelix: {at}: idle_skip: unknown key outside the tables; ignored\n"},
        {"a key that needs others beside it", head + "[load_accel.vsync_query]\nevent_horizon_any = true\n",
         "event_horizon_any", "loads",
         "vantrelix: {at}: [load_accel.vsync_query] event_horizon_any: needs func, counter_addr, gpustat_ptr_addr, "
         "timer1_ptr_addr and timer1_cache_addr beside it; ignored\n"},

        {"boolean", head + "[runtime]\nidle_skip = \"yes\"\n", "idle_skip", "type",
         "{at}: [runtime] idle_skip: expected true or false, found \"yes\""},
        {"integer", head + "[audio]\nbuffer_ms = \"180\"\n", "buffer_ms", "type",
         "{at}: [audio] buffer_ms: expected a whole number, found \"180\""},
        {"string", head + "[runtime]\nwindow_title = 5\n", "window_title", "type",
         "{at}: [runtime] window_title: expected a text, found 5"},
        {"floating-point number", head + "[video]\nscanline_strength = 1\n", "scanline_strength", "type",
         "{at}: [video] scanline_strength: expected a number with a decimal point, found 1"},
        {"hexadecimal text written as a TOML integer", head + "[data_shards]\nfuncs = [0x80040000]\n", "funcs", "type",
         "{at}: [data_shards] funcs: expected an array of hexadecimal numbers in quotes, such as [\"0x80010000\"], "
         "found 2147745792 in the array"},
        {"array", head + "[netplay]\nrequired_disc_fps = \"AA\"\n", "required_disc_fps", "type",
         "{at}: [netplay] required_disc_fps: expected an array of texts, found \"AA\""},
        {"array element", head + "hot_funcs = [\"0x1\",\n  2]\n", "  2]", "type",
         "{at}: [recompiler] hot_funcs: expected an array of hexadecimal numbers in quotes, such as [\"0x80010000\"], "
         "found 2 in the array"},
        {"table", "runtime = 1\n" + head, "runtime", "type", "{at}: runtime: expected a table, found 1"},
        {"in an array of tables", head + patch + "replacement = 0\n", "replacement", "type",
         "{at}: [[recompiler.patch]] replacement: expected a hexadecimal number in quotes, such as \"0x80010000\", "
         "found 0"},
        {"in a nested array of tables",
         head + "[[widescreen.cull.keep]]\naddress = \"0x80071000\"\nexpected = \"0x2841012C\"\nresult = \"1\"\n",
         "result", "type", "{at}: [[widescreen.cull.keep]] result: expected a whole number, found \"1\""},
        {"array of tables holding a text", head + "[widescreen]\nsigned_x_bound = [\"0x80061000\"]\n", "signed_x_bound",
         "type", "{at}: [widescreen] signed_x_bound: expected an array of tables, found \"0x80061000\" in the array"},
        {"required key missing in an array of tables", head + patch, "[[recompiler.patch]]", "missing",
         "{at}: [[recompiler.patch]] replacement: missing; the key is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new project for each case gives the file a path of its own, which is part of the
        // expected text.
        vxtest::TempProject tp;
        const fs::path p = tp.write("game.toml", c.text);
        const size_t at = c.text.find(c.at);
        // A needle that is not in the text gives npos, with which the iterator arithmetic below
        // would leave the string, so the test ends here.
        ASSERT_NE(at, std::string::npos);
        std::string want = c.message;
        replace_all(want, "{at}", p.string() + ":" + std::to_string(1 + std::count(c.text.begin(), c.text.begin() + long(at), '\n')));
        // Stays "loads" unless a handler runs, so a normal return needs no assignment of its own.
        std::string kind = "loads", message;
        testing::internal::CaptureStderr();
        // The class of the exception tells a type error from a missing key. The last handler sets
        // "other", which no entry expects, so a different exception fails the case with its
        // message shown.
        try {
            load_game_config(p);
        } catch (const toml::type_error& e) {
            kind = "type", message = e.what();
        } catch (const std::out_of_range& e) {
            kind = "missing", message = e.what();
        } catch (const std::exception& e) {
            kind = "other", message = e.what();
        }
        // Taken after the try block, and so on both paths: GoogleTest allows one capture of a
        // stream at a time, so this one has to end before the next case starts another.
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(kind, c.kind) << message;
        if (kind == "loads") {
            // Compared whole, so a file that loads must print its one expected report and nothing
            // besides.
            EXPECT_EQ(err, want);
        } else {
            EXPECT_EQ(message, want);
            EXPECT_EQ(err, "");  // the warnings of a file that did not load would name the wrong things
        }
    }
}

// Every key of the file that holds every table is one the loader reads: nothing is reported but
// the two languages that are deliberately left out.
TEST(GameConfigLoader, FullFileHasNoUnknownKeys) {
    vxtest::TempProject tp;
    // Kept as a string because the expected line numbers are counted from it, so lines can be
    // added to the fixture without an edit here.
    const std::string text = vxtest::read_text(vxtest::config_fixture("full.toml"));
    const fs::path p = tp.write("game.toml", text);
    testing::internal::CaptureStderr();
    load_game_config(p);
    // The first occurrence sets the line, so the needle has to be present in the fixture and must
    // not appear earlier in another place.
    auto line_of = [&](const char* needle) {
        return std::to_string(1 + std::count(text.begin(), text.begin() + long(text.find(needle)), '\n'));
    };
    // The whole captured text is compared, in order. A key added to full.toml that the loader does
    // not read adds a warning and fails the test.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vantrelix: " + p.string() + ":" + line_of("{ code = \"\"") +
                  ": [[localization.languages]] code: empty; this language is not offered\n"
                  "vantrelix: " + p.string() + ":" + line_of("{ label = \"No code\"") +
                  ": [[localization.languages]] label: this language has no code; ignored\n");
}

TEST(GameConfigLoader, RuntimeErrorsComeAfterTheCoreTables) {
    // A bad runtime value is reported only once every other table has passed.
    vxtest::TempProject tp;
    // Both values are out of range and [video] stands first in the text, yet the message is the
    // one for [widescreen]: the loader's order of checks decides, not the order in the file.
    EXPECT_EQ(text_error(tp, "[video]\nsupersampling = 9\n[widescreen]\nnw_textured_edge_scale = 1\n"),
              (tp.root() / "game.toml").string() + ": [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]");
}

TEST(GameConfigLoader, NotAFileIsAnOpenError) {
    vxtest::TempProject tp;
    // Something of that name exists, so the answer differs from the "game config not found" of
    // MissingFile: it is an open error that says what was found in place of a file.
    fs::create_directory(tp.root() / "game.toml");
    EXPECT_EQ(load_error(tp.root() / "game.toml"),
              "toml::parse: file open error -> " + (tp.root() / "game.toml").string() + ": not a regular file (a folder)");
}

// Text that is not well-formed UTF-8 is refused before the TOML parser sees it, as a syntax error
// naming the line and the byte offset of the first bad sequence; well-formed text of every length
// passes, in strings and in comments.
TEST(GameConfigLoader, Utf8Guard) {
    const std::string head = vxtest::kMinimalHead;
    // 11 with the present head. Counting it here keeps the expected line numbers right when the
    // head changes.
    const size_t head_lines = size_t(std::count(head.begin(), head.end(), '\n'));
    // The parser's own crash: a malformed literal string after a long document.
    const std::string long_doc = std::string(4000, '#') + "\n" + std::string(20000, ' ') + "\n";
    struct Case {
        std::string before;  // text between kMinimalHead and the line holding `bad`
        std::string bad;     // the line's text; its first bad byte follows "x = '"
        const char* byte;    // that byte in the message; empty: accepted
    } cases[] = {
        {"", "x = '\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e \xed\x9f\xbf \xee\x80\x80 \xf4\x8f\xbf\xbf' # \xc3\xa9", ""},
        {"", "x = '\xff'", "FF"},
        {long_doc, "a = '\xff'", "FF"},
        {"", "x = '\x80'", "80"},                  // a continuation byte without a lead byte
        {"", "x = '\xc0\xaf'", "C0"},              // overlong forms
        {"", "x = '\xc1\xbf'", "C1"},
        {"", "x = '\xe0\x9f\xbf'", "E0"},
        {"", "x = '\xf0\x8f\xbf\xbf'", "F0"},
        {"", "x = '\xed\xa0\x80'", "ED"},          // UTF-16 surrogates
        {"", "x = '\xed\xbf\xbf'", "ED"},
        {"", "x = '\xf4\x90\x80\x80'", "F4"},     // above U+10FFFF
        {"", "x = '\xf5\x80\x80\x80'", "F5"},
        {"", "x = '\xe2\x82'", "E2"},              // truncated sequences
        {"", "x = '\xf0\x9d\x84", "F0"},          // cut off by the end of the file
        {"# \xc3\xa9\n", "x = '\xc3(", "C3"},
    };
    vxtest::TempProject tp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad);
        // No newline is added, so a sequence can be cut off by the end of the file itself. The key
        // lands in [recompiler], where it is unknown; that leads to a warning but not to a
        // refusal, so the well-formed entry still loads.
        const fs::path p = tp.write("game.toml", head + c.before + c.bad);
        const std::string err = load_error(p);
        // An empty byte text marks the one entry that is valid UTF-8 and has to load without a
        // message.
        if (!*c.byte) {
            EXPECT_EQ(err, "");
            continue;
        }
        // Lines count from 1. The long document holds two newlines, so the bad line behind it is
        // 11 + 2 + 1 = 14.
        const size_t line = head_lines + size_t(std::count(c.before.begin(), c.before.end(), '\n')) + 1;
        // The offset counts bytes from 0, and the 5 is the length of "x = '" in front of the first
        // bad byte. It counts bytes and not letters, so the two-byte letter in the last entry's
        // comment adds two.
        const size_t offset = head.size() + c.before.size() + 5;
        EXPECT_EQ(err, "TOML syntax error in " + p.string() + ": line " + std::to_string(line) + ", byte offset " +
                           std::to_string(offset) + " of game.toml: malformed UTF-8 sequence starting with byte 0x" +
                           c.byte + "; TOML files must be UTF-8");
    }
}

// Deeply nested documents are refused before the TOML parser recurses through them.
TEST(GameConfigLoader, NestingGuard) {
    auto repeat = [](const std::string& s, int n) {
        std::string r;
        for (int i = 0; i < n; ++i) r += s;
        return r;
    };
    // Far beyond the limit of 64, so a scanner that counted brackets inside a string or a comment
    // would be certain to refuse the document.
    const std::string deep = repeat("[", 500);
    struct Case {
        std::string head;  // placed before [game]
        size_t error_line;  // 0: accepted
    } cases[] = {
        {"x = " + repeat("[", 50) + "1" + repeat("]", 50) + "\n", 0},
        {"x = " + repeat("[", 70) + "1" + repeat("]", 70) + "\n", 1},
        {"x = " + repeat("{a=", 70) + "1" + repeat("}", 70) + "\n", 1},
        {"\n\nx = [\n" + repeat("[\n", 70) + "]\n", 66},  // x and its array, then 62 more
        {repeat("k.", 50) + "k = 1\n", 0},
        {repeat("k.", 70) + "k = 1\n", 1},
        {repeat("k.", 50) + "k = " + repeat("[", 20) + repeat("]", 20) + "\n", 1},
        {"[" + repeat("k.", 50) + "k]\n[game]\n", 0},
        {"[" + repeat("k.", 40) + "k]\n" + repeat("j.", 30) + "j = 1\n", 2},  // keys nest inside the header
        {"[[" + repeat("k.", 70) + "k]]\n", 1},
        // Brackets and dots inside strings and comments do not nest.
        {"s1 = \"" + deep + "\\\"" + deep + "\"\ns2 = '" + deep + "'\n# " + deep + "\n", 0},
        {"s3 = \"\"\"\n" + deep + "\n\"\"\"\ns4 =  + deep + '\n\"" + repeat("q.", 200) + "\" = 1\n", 0},
        {"s5 = [\"\"\"a\"\"\"\", " + repeat("[", 70) + repeat("]", 70) + "]\n", 1},  // """a"""" ends after the 4th quote
    };
    vxtest::TempProject tp;
    const std::string tail = std::string(vxtest::kMinimalHead);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head.substr(0, 80));
        // TOML does not allow [game] to be defined twice, so an entry that opens it itself gets
        // just the name key and not the whole head. Such a file still lacks required keys and is
        // refused later for that reason.
        const fs::path p = tp.write("game.toml", c.head + (c.head.find("[game]") == std::string::npos ? tail : "name = \"T\"\n"));
        const std::string err = load_error(p);
        // Accepted therefore means that the message, if there is one, does not speak of nesting.
        // An expectation of an empty message would fail for the entry that opens [game] itself.
        if (c.error_line == 0)
            EXPECT_TRUE(err.find("nest deeper") == std::string::npos) << err;
        else
            EXPECT_EQ(err, "TOML syntax error in " + p.string() + ": line " + std::to_string(c.error_line) +
                               ": tables, arrays and dotted keys nest deeper than 64 levels");
    }
}
