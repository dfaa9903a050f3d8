// Settings pushed at start-up (see startup_config.h). The tables of game.toml and settings.toml
// are pushed in one fixed order so that a later row may depend on an earlier one (the settings'
// Vulkan choice on the game's offer, the disc number on the game's disc list); every value that a
// source does not name keeps the lower level. Lines go to standard output; the one warning with a
// box (a broken settings.toml) goes through the launcher.
#include "frontend/startup_config.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "board/vsync_query_hle.h"
#include "config/config_parsers.h"
#include "config/game_config.h"
#include "config/runtime_paths.h"
#include "config/user_settings.h"
#include "core/host_state.h"
#include "core/psx_cycles.h"
#include "core/psx_sched.h"
#include "core/psx_switch.h"
#include "frontend/bios_select.h"
#include "frontend/command_line.h"
#include "frontend/disc_select.h"
#include "frontend/frontend_settings.h"
#include "frontend/launcher_prompts.h"
#include "frontend/widescreen_setup.h"
#include "interp/precise_slice.h"
#include "mod_runtime/text_xlate.h"
#include "platform/setting_report.h"
#include "sound_input/host_players.h"
#include "sound_input/input_config.h"
#include "sound_input/psx_sdl_audio.h"
#include "sound_input/sio.h"

namespace fs = std::filesystem;

namespace {

// Default controller bindings of the two pad hotkeys (Back + R3 chords of this layout).
constexpr int kDefaultRewindPad = 1272;
constexpr int kDefaultSaveStateMenuPad = 2040;
// Upper limit for a deadzone, the largest value of a signed 16-bit stick axis; apply_deadzones
// cuts anything larger down to it.
constexpr int kMaxDeadzone = 32767;
// About a tenth of kMaxDeadzone; used when neither the pad nor the shared setting gives a value.
constexpr int kDefaultDeadzone = 3277;
// Code below this physical address is the BIOS kernel area, never the game's.
constexpr uint32_t kKernelAreaEnd = 0x10000;
// Strips the three segment bits of a MIPS address so that cached and uncached aliases compare
// equal: 0x80018000 and 0xA0018000 both become 0x18000.
constexpr uint32_t kPhysMask = 0x1FFFFFFF;
// The physical address bits from bit 16 up; if none is set, the address lies below 0x10000, inside
// the kernel area.
constexpr uint32_t kSegmentBits = 0x1FFF0000;

// Discs are matched by file name without folder or extension and regardless of ASCII case, so
// "discs/Game.cue" and "GAME.bin" give the same key. Two discs with the same stem share one entry
// in the tables keyed by it.
std::string stem_key(const fs::path& disc) { return uppercase_ascii(disc.stem().string()); }

// Zero and negative counts become 1 and anything above 2 becomes 2, so a four-player game still
// yields 2.
int clamp_pad_count(int players) { return players <= 0 ? 1 : std::min(players, 2); }

// Sets the two bounds of the game's text, g_text_image_lo and g_overlay_region_floor. The old
// g_overlay_region_floor serves as fallback for both lookups, so it may only be overwritten after
// the first one is done.
void push_overlay_region_floor(const VantrelixV4::GameConfig& g) {
    // The text image starts at the load address when that lies below the text's own floor.
    VantrelixV4::GameConfig text_only = g;
    // Works on the copy, so a floor the game sets explicitly does not take part in the comparison
    // with the load address.
    text_only.runtime.has_overlay_region_floor = false;
    const uint32_t load = g.load_address & kPhysMask;
    // Both bounds are strict: a load address of exactly 0x10000, or one at or above the floor,
    // leaves g_text_image_lo as it was.
    if (load > kKernelAreaEnd && load < VantrelixV4::overlay_region_floor_of(text_only, g_overlay_region_floor))
        g_text_image_lo = load;
    g_overlay_region_floor = effective_overlay_region_floor(g, g_overlay_region_floor);
    std::printf("vantrelix: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
                g_overlay_region_floor, g_text_image_lo);
}

// Keys with a has_ flag change their target only when game.toml names them. Pad modes, devices and
// deadzones stay in v, where later levels can still replace them; the rest goes straight to the
// globals and the serial port code.
void push_controller(const VantrelixV4::RuntimeConfig& rt, StartupValues& v) {
    if (rt.has_pad_modes) v.pad_mode[0] = rt.p1_mode, v.pad_mode[1] = rt.p2_mode;
    if (rt.has_p1_device) v.player_device[0] = rt.p1_device;
    if (rt.has_p2_device) v.player_device[1] = rt.p2_device;
    // One key fills the shared value and both pads. The per-pad values count first in
    // apply_deadzones, so the shared one only matters for a pad whose own value is negative.
    if (rt.has_deadzone) v.shared_deadzone = v.deadzone[0] = v.deadzone[1] = rt.deadzone;
    if (rt.has_anti_deadzone) controller_anti_deadzone = rt.anti_deadzone;
    if (rt.has_multitap_port) sio_set_multitap_port(rt.multitap_port == 2);
    if (rt.has_multitap_analog) sio_set_multitap_analog(rt.multitap_analog);
    sio_set_legacy_cfg(rt.legacy_pad_config);
}

}  // namespace

// The game's floor, or fallback as overlay_region_floor_of decides, unless
// PSX_OVERLAY_REGION_FLOOR holds a usable address. An unset or empty variable changes nothing; an
// unusable one is reported and ignored.
uint32_t effective_overlay_region_floor(const VantrelixV4::GameConfig& g, uint32_t fallback) {
    uint32_t floor = VantrelixV4::overlay_region_floor_of(g, fallback);
    if (const char* text = psx_switch_text("PSX_OVERLAY_REGION_FLOOR"); text && *text) {
        uint32_t v = 0;
        psx_switch_u32_auto("PSX_OVERLAY_REGION_FLOOR", &v);
        // Tests the physical part only, then stores it without segment bits: 0x80012000 is
        // accepted as 0x12000, while 0x8000F000 has none of the tested bits and is reported.
        if (v & kSegmentBits) floor = v & kPhysMask;
        else
            vx::platform::report_switch("PSX_OVERLAY_REGION_FLOOR", text, "not an address of 0x10000 or above",
                                        "ignored, the game's floor is used");
    }
    return floor;
}

// Writes the game's level of values, partly into v and partly into globals. It has to run before
// push_user_settings, which overrides these values and reads v.offer_vulkan and v.disc as left
// here.
void push_game_config(const VantrelixV4::GameConfig& g, StartupValues& v) {
    const VantrelixV4::RuntimeConfig& rt = g.runtime;
    v.game_name = g.name;
    v.game_id = g.id;
    v.region = g.region;
    v.entry_pc = g.entry_pc;
    v.load_address = g.load_address;
    g_offline_pad_count = clamp_pad_count(g.players);
    g_netplay_disc_expect = g.netplay_disc;
    const std::string viewport = VantrelixV4::lower_ascii(g.local_viewport);
    g_netplay_local_viewport = viewport == "vertical_split";
    const std::string aspect = VantrelixV4::lower_ascii(g.local_viewport_aspect);
    // An unknown or missing name falls to 0, the same as any text other than the three listed.
    g_netplay_local_viewport_aspect = aspect == "16:9" ? 1 : aspect == "21:9" ? 2 : aspect == "adaptive" ? 3 : 0;
    // The loop below only adds or replaces keys, so entries of an earlier push would survive
    // without this.
    g_disc_serials.clear();
    g_disc_netplay_fps.clear();
    // The serial and frame-rate lists run parallel to the disc list but may be shorter; a missing
    // or empty entry simply creates no key for that disc.
    for (size_t i = 0; i < g.discs.size(); ++i) {
        if (i < g.disc_serials.size() && !g.disc_serials[i].empty()) g_disc_serials[stem_key(g.discs[i])] = g.disc_serials[i];
        if (i < g.required_disc_fps.size() && !g.required_disc_fps[i].empty())
            g_disc_netplay_fps[stem_key(g.discs[i])] = g.required_disc_fps[i];
    }
    // The first disc is the starting choice; push_user_settings may replace it with the saved path
    // or the selected disc.
    if (!g.discs.empty()) v.disc = g.discs.front();
    if (rt.has_memcard_dir) v.state_dir = rt.memcard_dir;
    if (rt.has_window_title) v.window_title = rt.window_title;
    text_xlate_init(g.project_root.c_str(), rt.language.c_str());
    v.language = rt.language;

    // Either key only triggers the notice; its value is not used.
    if (rt.has_turbo_loads || rt.has_offer_turbo_loads) {
        const char* which = rt.has_turbo_loads && rt.has_offer_turbo_loads ? "turbo_loads / offer_turbo_loads"
                            : rt.has_turbo_loads                           ? "turbo_loads"
                                                                           : "offer_turbo_loads";
        std::printf("vantrelix: game.toml [runtime] %s is DEPRECATED and ignored; load acceleration is off unless "
                    "the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
                    which);
    }
    if (rt.turbo_audio_sink) {
        // Both flags are set because reset_plugin_values restores the live one from the configured
        // one; setting only the live flag would lose the opt-in at that reset.
        g_turbo_audio_sink_config_enabled = g_turbo_audio_sink_enabled = 1;
        std::printf("vantrelix: turbo_audio_sink enabled (opt-in)\n");
    }
    // The variable's presence decides, not its value: PSX_IDLE_SKIP=0 turns idle skipping off even
    // when the game asks for it.
    const bool idle_from_env = psx_switch_text("PSX_IDLE_SKIP") != nullptr;
    g_idle_skip_enabled = idle_from_env ? psx_switch_begins_1("PSX_IDLE_SKIP") : rt.idle_skip;
    std::printf("vantrelix: idle_skip %s%s\n", g_idle_skip_enabled ? "enabled" : "disabled",
                idle_from_env ? " (environment override)" : "");
    psx_precise_slice_init_from_env();
    for (uint32_t site : g.event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(site);
    for (uint32_t site : g.event_horizon_extra_sites) psx_vsync_query_hle_add_extra_event_horizon_site(site);

    g_video_scale = rt.supersampling;
    // A width of 0 or less keeps the current width and does not mark it as chosen explicitly.
    if (rt.window_width > 0) g_video_win_w = rt.window_width, g_video_win_w_explicit = 1;
    g_video_aa = rt.antialiasing;
    g_video_texfilter = rt.texture_filtering;
    g_video_fmv_filter = rt.fmv_filter;
    g_video_renderer = rt.renderer;
    g_video_geometry_correction = rt.geometry_correction;
    g_video_perspective_texturing = rt.perspective_texturing;
    g_video_pgxp_cpu_mode = rt.pgxp_cpu_mode;
    g_video_pgxp_tolerance = float(rt.pgxp_tolerance);
    g_video_screen = rt.crt_filter;
    g_video_scanlines = rt.scanlines;
    g_video_scanline_strength = float(rt.scanline_strength);
    g_video_aspect_num = rt.aspect_ratio.width;
    g_video_aspect_den = rt.aspect_ratio.height;
    g_low_latency_input = rt.low_latency_input;
    g_video_vsync = rt.vsync;
    g_frame_interpolation = rt.frame_interpolation;
    g_frame_interpolation_fps = rt.frame_interpolation_fps;
    g_fmv_skip_total_table = rt.fmv_skip_total_table;
    g_fmv_skip_movie_id = rt.fmv_skip_movie_id;
    // 0 means the game gives no total, so the existing value stays.
    if (rt.fmv_skip_end_total != 0) g_fmv_skip_end_total = int(rt.fmv_skip_end_total);
    g_fmv_skip_no_xa = rt.fmv_skip_no_xa;
    g_fmv_skip_no_xa_hold = rt.fmv_skip_no_xa_hold;
    g_ws_anchor_addr = g.sprite_anchor_addr;
    g_ws_hud_sprt = g.hud_sprt_squash;
    push_widescreen_config(g);
    // Either place in game.toml is enough to offer Vulkan. push_user_settings relies on this when
    // the player's saved renderer is Vulkan.
    v.offer_vulkan = g.offer_vulkan || rt.offer_vulkan;
    g_audio_spu_hq = rt.spu_hq;
    g_auto_skip_fmv = rt.auto_skip_fmv;
    push_controller(rt, v);
    // This switch can only turn the path off; without it g_gl_fbo_present keeps its value.
    if (psx_switch_on_nonempty("PSX_GL_FORCE_CPU_PRESENT", 0)) g_gl_fbo_present = 0;
    bios_set_openbios_allowed(rt.openbios);
    v.fast_boot = rt.fast_boot;
    v.bios_hle = rt.bios_hle;
    v.bios_hle_keep_intro = rt.bios_hle_keep_intro;
    psx_hle_scheduler_set_default(rt.hle_scheduler);
    push_overlay_region_floor(g);
}

// Returns the parsed settings, or an empty set after a parse failure. The broken file is renamed
// so that the next start does not trip over it again; if that fails, the warning says so and
// returns at each start.
VantrelixV4::UserSettings load_settings_file(const fs::path& path) {
    VantrelixV4::UserSettings s = VantrelixV4::load_user_settings(path);
    if (!s.parse_failed) return s;
    fs::path bad = path;
    // Appends to the whole name, giving settings.toml.bad rather than settings.bad.
    bad += ".bad";
    std::error_code ec;
    // Makes room for the rename, so only the latest broken file is kept. An error here is not
    // examined: the rename overwrites ec, and its result alone decides which text the player sees.
    fs::remove(bad, ec);
    fs::rename(path, bad, ec);
    const bool moved = !ec;
    const std::string where = "settings.toml could not be read: " + s.parse_error;
    launcher_warning("Settings file ignored",
                     where + "\n\nNone of its settings were used this run (renderer, BIOS and disc paths, "
                             "everything).\n\n" +
                         (moved ? "The file was moved to:\n" + path_utf8(bad) +
                                      "\n\nFix that line, then move the file back to settings.toml."
                                : "The file could not be moved and was left at:\n" + path_utf8(path) +
                                      "\n\nFix that line; until then it is ignored at every start."));
    // A fresh object instead of s, so values read before the error cannot slip in as half a
    // configuration.
    return VantrelixV4::UserSettings{};
}

// Accepts 0, 1 to 21, 100 to 111 and everything above 1000. Codes in the gaps, such as 50 or 1000,
// and negative ones give the fallback.
int normalize_pad_binding(int code, int fallback) {
    if (code == 0 || (code >= 1 && code <= 21) || (code >= 100 && code <= 111) || code > 1000) return code;
    return fallback;
}

// Lays the player's saved choices over the game's values, so push_game_config must have run first.
// Command-line choices of BIOS and disc outrank the saved ones, and a game with lock_mode takes
// its pad modes back at the end. game may be null, which means no disc list and one pad.
void push_user_settings(const VantrelixV4::UserSettings& s, const VantrelixV4::GameConfig* game,
                        const CommandLine& cli, StartupValues& v) {
    if (s.renderer.present) {
        g_video_renderer = s.renderer.value;
        // Checked only for a renderer named by the settings; one chosen by game.toml is not
        // questioned here.
        if (g_video_renderer == 2 && !v.offer_vulkan) {
            g_video_renderer = 1;
            std::printf("vantrelix: settings requested Vulkan, but this game does not offer Vulkan in the launcher; "
                        "using OpenGL.\n");
        }
    }
    s.supersampling.apply(g_video_scale);
    // The flag follows the saved width only if there is one: a saved 0 clears a flag set by the
    // game, an absent key leaves it alone.
    if (s.window_width.apply(g_video_win_w)) g_video_win_w_explicit = g_video_win_w > 0;
    s.antialiasing.apply(g_video_aa);
    s.texture_filtering.apply(g_video_texfilter);
    s.fmv_filter.apply(g_video_fmv_filter);
    s.geometry_correction.apply(g_video_geometry_correction);
    s.perspective_texturing.apply(g_video_perspective_texturing);
    s.crt_filter.apply(g_video_screen);
    s.scanlines.apply(g_video_scanlines);
    s.scanline_strength.apply(g_video_scanline_strength);
    s.auto_skip_fmv.apply(g_auto_skip_fmv);
    if (s.turbo_loads.present && s.turbo_loads.value)
        std::printf("vantrelix: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the "
                    "\"Fast Loading (host pacing)\" mod instead. The stale key is dropped on the next settings save.\n");
    s.fast_boot.apply(v.fast_boot);
    s.bios_hle.apply(v.bios_hle);
    s.fullscreen.apply(g_fullscreen);
    if (s.aspect_ratio.present) g_video_aspect_num = s.aspect_ratio.value.width, g_video_aspect_den = s.aspect_ratio.value.height;
    s.frequency.apply(g_audio_freq);
    s.spu_hq.apply(g_audio_spu_hq);
    s.rewind.apply(g_rewind_enabled);
    s.rewind_depth.apply(g_rewind_depth);
    s.rewind_interval.apply(g_rewind_interval);
    if (s.rewind_pad.present) g_hotkey_pad_rewind = normalize_pad_binding(s.rewind_pad.value, kDefaultRewindPad);
    if (s.save_state_menu_pad.present)
        g_hotkey_pad_save_state_menu = normalize_pad_binding(s.save_state_menu_pad.value, kDefaultSaveStateMenuPad);
    // An empty saved path counts as none, so it neither clears v.bios nor marks it explicit.
    if (!cli.bios_explicit && s.bios_path.present && !s.bios_path.value.empty()) {
        v.bios = s.bios_path.value.string();
        v.bios_explicit = true;
    }
    // Disc: the settings' path unless --disc names one, then the selected disc of a set.
    const int n = game ? int(game->discs.size()) : 0;
    if (s.disc_path.present && !cli.disc) v.disc = normalize_disc_path_for_launch(s.disc_path.value);
    v.disc_number = 1;
    // Disc numbers start at 1. A saved 5 on a three-disc set becomes 3; the check on n keeps the
    // upper bound of clamp from falling below the lower one.
    if (s.disc_selected.present && n > 0) v.disc_number = std::clamp(s.disc_selected.value, 1, n);
    // Path and number must name the same disc. Without a saved number the path decides: if its
    // stem matches the second disc, the number becomes 2, and with no match it stays 1. With a
    // saved number the number wins and the path follows it.
    if (n >= 2 && !cli.disc) {
        const std::string current = stem_key(v.disc);
        if (!s.disc_selected.present) {
            for (int i = 0; i < n; ++i)
                if (stem_key(game->discs[size_t(i)]) == current) {
                    v.disc_number = i + 1;
                    break;
                }
        } else if (stem_key(game->discs[size_t(v.disc_number - 1)]) != current) {
            // Reached only when the stems differ, so a saved path to the same disc in another
            // folder or format is kept.
            v.disc = normalize_disc_path_for_launch(game->discs[size_t(v.disc_number - 1)]);
        }
    }
    s.memcard_dir.apply(v.state_dir);
    s.memcard_card1.apply(v.card_path[0]);
    s.memcard_card2.apply(v.card_path[1]);
    s.memcard_enable1.apply(v.card_enabled[0]);
    s.memcard_enable2.apply(v.card_enabled[1]);
    if (s.multitap_analog.present) sio_set_multitap_analog(s.multitap_analog.value);
    s.language.apply(v.language);
    for (int p = 0; p < 2; ++p) {
        s.player_device[p].apply(v.player_device[p]);
        s.player_mode[p].apply(v.pad_mode[p]);
        s.player_deadzone[p].apply(v.deadzone[p]);
    }
    s.deadzone.apply(v.shared_deadzone);
    s.low_latency_input.apply(g_low_latency_input);
    s.vsync.apply(g_video_vsync);
    s.frame_interpolation.apply(g_frame_interpolation);
    s.frame_interpolation_fps.apply(g_frame_interpolation_fps);

    g_offline_pad_count = game ? clamp_pad_count(game->players) : 1;
    // Stands after the player loop so that the game's fixed modes overwrite the saved ones. With
    // both pads digital, the multitap's analog mode is switched off too, whatever the settings
    // asked for above.
    if (game && game->runtime.lock_mode) {
        v.pad_mode[0] = game->runtime.p1_mode;
        v.pad_mode[1] = game->runtime.p2_mode;
        if (v.pad_mode[0] == VantrelixV4::kPadModeDigital && v.pad_mode[1] == VantrelixV4::kPadModeDigital)
            sio_set_multitap_analog(0);
    }
}

// Drops values for FMV skipping, frame interpolation and widescreen that came from the game or
// settings. It has to follow both pushes, which write the same globals and would otherwise bring
// the values back.
void force_mod_owned_values() {
    if (g_auto_skip_fmv) {
        g_auto_skip_fmv = 0;
        std::printf("vantrelix: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
    }
    if (g_frame_interpolation || g_frame_interpolation_fps) {
        g_frame_interpolation = g_frame_interpolation_fps = 0;
        std::printf("vantrelix: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
    }
    // Compares by cross-multiplying, so 8:6 passes as 4:3 (24 = 24) while 16:9 (48 against 36) is
    // clamped; a zero denominator causes no division.
    if (g_video_aspect_num * 3 != g_video_aspect_den * 4) {
        std::printf("vantrelix: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n",
                    g_video_aspect_num, g_video_aspect_den);
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
    }
}

// Passes each current value as the default, so it must run after the levels it is meant to
// override.
void apply_environment_overrides() {
    // Numbers: unset or empty keeps the value.
    g_low_latency_input = psx_switch_int("PSX_LOW_LATENCY_INPUT", g_low_latency_input) != 0;
    // Kept as a number, unlike the on/off switches around it, which are reduced to 0 or 1.
    g_video_vsync = psx_switch_int("PSX_VSYNC", g_video_vsync);
    g_smooth_60fps = psx_switch_int("PSX_SMOOTH_60FPS", g_smooth_60fps) != 0;
    g_frame_interpolation = psx_switch_int("PSX_FRAME_INTERPOLATION", g_frame_interpolation) != 0;
    // The default -1 fails the range test below, and the text check then separates an unset
    // variable, which is passed over silently, from a rejected one: 60 is reported and the old
    // target stays.
    const int fps = psx_switch_int("PSX_FRAME_INTERPOLATION_FPS", -1);
    if (fps == 0 || fps >= 90) g_frame_interpolation_fps = fps;
    else if (const char* text = psx_switch_text("PSX_FRAME_INTERPOLATION_FPS"); text && *text)
        vx::platform::report_switch("PSX_FRAME_INTERPOLATION_FPS", text, "not 0 or 90 and above",
                                    "ignored, the target stays " + std::to_string(g_frame_interpolation_fps));
}

// Puts the values that plugins may set back to "nothing chosen", for which the mod fields use -1.
// It belongs before the plugins make their choices; run between them and apply_plugin_values, it
// would erase those choices.
void reset_plugin_values() {
    g_mod_controller_mode_override[0] = g_mod_controller_mode_override[1] = -1;
    for (ModControllerPolicy& policy : g_mod_controller_policy) policy = {nullptr, 1, 0};
    g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
    g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
    // Returns to the game's opt-in, undoing what an earlier apply_plugin_values may have set.
    g_turbo_audio_sink_enabled = g_turbo_audio_sink_config_enabled;
    g_turbo_load_wall_multiplier = 0;
    g_turbo_load_release_frames = 6;
    g_turbo_loads_enabled = 0;
    g_frame_interpolation_blend = 0;
}

// Carries the plugins' choices into the live values; negative fields mean no choice and change
// nothing. Run it after push_user_settings, so that a plugin's pad mode wins over the saved and
// the locked one.
void apply_plugin_values(StartupValues& v) {
    for (int p = 0; p < 2; ++p)
        if (g_mod_controller_mode_override[p] >= 0) v.pad_mode[p] = g_mod_controller_mode_override[p];
    const int m = g_mod_load_wall_multiplier;
    // 0 is a real choice, uncapped loading, so the test must include it.
    if (m >= 0) {
        g_turbo_loads_enabled = 1;
        // Overrides the game's opt-in in both directions: 2 turns the sink on, while 0 and 1 turn
        // it off.
        g_turbo_audio_sink_enabled = m > 1;
        g_turbo_load_wall_multiplier = m;
        g_turbo_load_release_frames = g_mod_load_release_frames;
        if (m == 0) std::printf("vantrelix: mod selected uncapped load acceleration (%d release frames)\n", g_turbo_load_release_frames);
        else
            std::printf("vantrelix: mod selected %dx load acceleration (%d release frames)\n", m,
                        g_turbo_load_release_frames);
    }
}

// Resolves each pad's deadzone from its own value, then the shared one, then the default; negative
// means not set. With shared -1, pad one 5000 and pad two -1, the results are 5000 and 3277.
// Results are written back to v, so running it again changes nothing.
void apply_deadzones(StartupValues& v) {
    const int s = v.shared_deadzone;
    const int p1 = v.deadzone[0], p2 = v.deadzone[1];
    int second = s > kMaxDeadzone ? kMaxDeadzone : s < 0 ? kDefaultDeadzone : s;
    controller_deadzone = p1 >= 0 ? std::min(p1, kMaxDeadzone) : second;
    // Must follow the line above: until here second holds the shared fallback, and changing it
    // earlier would give pad one the value of pad two.
    if (p2 >= 0) second = std::min(p2, kMaxDeadzone);
    v.deadzone[1] = second;
    v.deadzone[0] = controller_deadzone;
    for (int p = 0; p < k_host_players; ++p) g_players[p].deadzone = v.deadzone[p];
}
