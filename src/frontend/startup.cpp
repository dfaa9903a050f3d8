// The process entry and the start-up sequence. SDL_main builds the whole machine on the main
// thread in a fixed order, then hands the thread to the guest through the scheduler's run
// operation and gets it back only when the guest stops. The order matters: configuration is read
// before anything is built (game.toml, then settings.toml, then what mods own, the environment and
// the command line), the BIOS is chosen before the disc, the devices exist before the host window,
// and the CPU context is filled last. Every step whose condition is false is skipped; every
// failure prints one line (or shows one box) and makes SDL_main return 1 without the runtime
// shutdown.
//
// Phases: A configuration (steps 1-18), B BIOS, disc and the machine (19-40), C the host window,
// input and audio (41-44), D the CPU context and the guest (45-53).
#include "frontend/startup.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "board/board.h"
#include "config/config_parsers.h"
#include "config/game_config.h"
#include "config/game_options.h"
#include "config/runtime_paths.h"
#include "config/user_settings.h"
#include "core/bios_hle.h"
#include "core/cpu_state.h"
#include "core/dma.h"
#include "core/fntrace.h"
#include "core/host_state.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "core/psx_cycles.h"
#include "core/psx_sched.h"
#include "core/psx_switch.h"
#include "core/timers.h"
#include "debug/debug_paths.h"
#include "debug/debug_server.h"
#include "diagnostics/crash_trace.h"
#include "diagnostics/debug_hooks.h"
#include "diagnostics/device_trace.h"
#include "diagnostics/freeze_heartbeat.h"
#include "diagnostics/parity_trace.h"
#include "diagnostics/starvation_ring.h"
#include "disc/cdrom.h"
#include "disc/disc_identity.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"
#include "frontend/bios_select.h"
#include "frontend/boot_failure.h"
#include "frontend/command_line.h"
#include "frontend/disc_select.h"
#include "frontend/frontend_debug_ops.h"
#include "frontend/frontend_notify.h"
#include "frontend/frontend_settings.h"
#include "frontend/frontend_tick.h"
#include "frontend/headless_run.h"
#include "frontend/host_window.h"
#include "frontend/launcher_prompts.h"
#include "frontend/mod_settings.h"
#include "frontend/netplay_glue.h"
#include "frontend/overlay_startup.h"
#include "frontend/present_cadence.h"
#include "frontend/present_frame.h"
#include "frontend/shutdown.h"
#include "frontend/startup_config.h"
#include "frontend/text_image_guard.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/mdec.h"
#include "gte/gte_ext.h"
#include "gte/pgxp.h"
#include "mod_runtime/game_options.h"
#include "mod_runtime/mod_disc_patch.h"
#include "mod_runtime/mod_runtime.h"
#include "mod_runtime/text_xlate.h"
#include "overlay/overlay_loader.h"
#include "platform/host_dialogs.h"
#include "platform/host_paths.h"
#include "platform/setting_report.h"
#include "renderer_gl/gpu_gl_renderer.h"
#include "renderer_gl/widescreen.h"
#include "sound_input/audio_trace.h"
#include "sound_input/host_keymap.h"
#include "sound_input/host_players.h"
#include "sound_input/memcard.h"
#include "sound_input/psx_sdl_audio.h"
#include "sound_input/sio.h"
#include "sound_input/spu.h"
#include "sound_input/spu_shadow.h"
#include "state/psx_lobby_client.h"
#include "state/psx_netplay.h"
#include "state/psx_selfcheck.h"
#include "state/savestate.h"

namespace fs = std::filesystem;
using VantrelixV4::GameConfig;

namespace {

constexpr size_t kConsoleBufferBytes = 512;
constexpr uint32_t kResetVector = 0xBFC00000u;
constexpr uint32_t kBootStatusRegister = 0x00400000u;  // BEV: exception vectors in ROM
constexpr double kPalFramePeriodMs = 20.0;
constexpr uint32_t kPalVblankCycles = 677376;
// Parity trace defaults: the thread block and trigger of the carried game, and the words watched.
constexpr uint32_t kParityTcbDefault = 0xA000E35Cu;
constexpr uint32_t kParityTriggerDefault = 0x800CD3F8u;
constexpr uint32_t kParityEpcOffset = 0x88;
constexpr int kParityWatchMax = 6;
constexpr uint32_t kParityWatchDefault[kParityWatchMax] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u,
                                                            0x800CD3FCu, 0x800CD404u, 0x800200F4u};
const char* const kRendererNames[] = {"software", "opengl", "vulkan"};
// Frames of a headless run chosen for lack of a display: ten seconds of guest time, as `make run`.
constexpr const char* kNoDisplayFrames = "600";
const char* const kScreenNames[] = {"raw", "crt", "composite", "trinitron"};

const char* on_off(int v) { return v ? "on" : "off"; }

// A switch that, when set, decides by the on rule (not empty, not beginning with "0"); unset, the
// configured value stays.
int switch_set_on(const char* name, int configured) {
    return psx_switch_text(name) ? psx_switch_on_nonempty(name, 0) : configured;
}

// The text of the game.toml in use, for the debug server (g_active_config_path points into it).
std::string s_active_config_text;

// Step 6: --game as given when absolute, else where the runtime finds it; without --game,
// game.toml where the runtime finds it, or none.
fs::path choose_game_config(const CommandLine& cli, const char* argv0) {
    if (!cli.game) return resolve_existing_runtime_path("game.toml", argv0);
    fs::path p = *cli.game;
    if (!vx::platform::is_absolute_path(p))
        if (fs::path found = resolve_existing_runtime_path(cli.game->c_str(), argv0); !found.empty()) p = found;
    return p;
}

// Step 12. False after printing why the --memcard-dir directory cannot be made.
bool settle_state_dir(const CommandLine& cli, const fs::path& exe_dir, StartupValues& v) {
    if (cli.memcard_dir) {
        fs::path d = *cli.memcard_dir;
        if (!vx::platform::is_absolute_path(d)) d = exe_dir / d;
        d = d.lexically_normal();
        v.card_path[0].clear();
        v.card_path[1].clear();
        std::error_code ec;
        fs::create_directories(d, ec);
        if (ec) {
            std::fprintf(stderr, "vantrelix: cannot create --memcard-dir %s: %s\n", d.c_str(), ec.message().c_str());
            return false;
        }
        std::printf("vantrelix: CLI writable-state directory = %s\n", d.c_str());
        v.state_dir = d;
    } else if (v.state_dir.empty()) {
        v.state_dir = exe_dir;
    }
    return true;
}

// Step 13: the game options list beside game.toml, persisted per game id.
void arm_game_options(const GameConfig& game, const StartupValues& v) {
    std::vector<VantrelixV4::GameOption> options;
    try {
        options = VantrelixV4::load_game_options(game.config_path.parent_path() / "game_options.toml");
    } catch (const std::exception& e) {
        // The reader's message names the file, line and key.
        std::fprintf(stderr, "vantrelix: %s; game_options.toml ignored, the game runs without its options\n",
                     vx::platform::printable(e.what(), true).c_str());
        return;
    }
    if (options.empty()) return;
    const fs::path persist = v.state_dir / ((v.game_id.empty() ? std::string("game") : v.game_id) + ".options");
    game_options_configure_list(options, persist.c_str());
    std::printf("vantrelix: game options persistence armed (%d field(s)) -> %s\n", int(options.size()),
                persist.c_str());
}

// Step 15: the overlay pipeline's start-up body on its own thread, joined at once; an exception
// there is carried back to this thread. False after printing it.
bool start_overlay_pipeline(const GameConfig& game, const char* argv0) {
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            overlay_pipeline_startup(overlay_startup_inputs(game, argv0));
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (!failure) return true;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantrelix: overlay cache init failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "vantrelix: overlay cache init failed: %s\n", "unknown exception");
    }
    return false;
}

// Step 23: everything a previous run could have left behind.
void reset_for_boot() {
    psx_cycles_reset_for_boot();
    starvation_ring_reset();
    frontend_tick_reset();
    gpu_vblank_clear_deferred_present();
    psx_netplay_cold_reset();
    host_frame_count_set(0);
    g_debug_current_func_addr = 0;
    g_debug_last_store_pc = 0;
    g_call_unit_depth = 0;
    g_psx_dispatch_depth = 0;
}

// Steps 26-30: the renderer backend, the GPU and its picture settings.
void start_gpu(bool netplay, const GameConfig* game) {
    ws_register_machine_hooks();  // the machine reaches the renderer and widescreen through these
    if (g_video_renderer == GPU_BACKEND_VULKAN) {
        std::printf("vantrelix: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using "
                    "OpenGL instead.\n");
        g_video_renderer = GPU_BACKEND_OPENGL;
    }
    const bool opengl = g_video_renderer == GPU_BACKEND_OPENGL;
    gl_renderer_set_cpu_auth_dual(0);
    if (!netplay) {
        gr_set_backend(opengl ? GPU_BACKEND_OPENGL : GPU_BACKEND_SOFTWARE);
        std::printf("vantrelix: renderer backend requested: %s\n", kRendererNames[opengl]);
    } else if (opengl) {
        gr_set_backend(GPU_BACKEND_OPENGL);
        gl_renderer_set_cpu_auth_dual(1);
        g_gl_fbo_present = 1;
        std::printf("vantrelix: renderer backend requested: opengl (netplay dual-raster)\n");
    } else {
        gr_set_backend(GPU_BACKEND_SOFTWARE);
        std::printf("vantrelix: renderer backend requested: software (netplay sim)\n");
    }

    gpu_init();
    const int factor = std::clamp(g_video_scale, 1, 4);
    if (!netplay) {
        gr_set_scale(factor);
    } else {
        gr_set_scale(1);
        if (opengl) std::printf("vantrelix: netplay GL present supersampling %dx (SW authority stays 1x)\n", factor);
        else std::printf("vantrelix: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n", factor);
    }
    const int scale = gr_scale();
    gr_set_texture_filter(g_video_texfilter);

    g_video_geometry_correction = switch_set_on("PSX_GEOMETRY_CORRECTION", g_video_geometry_correction);
    g_video_perspective_texturing = switch_set_on("PSX_PERSPECTIVE_TEXTURING", g_video_perspective_texturing);
    g_video_pgxp_cpu_mode = switch_set_on("PSX_PGXP_CPU_MODE", g_video_pgxp_cpu_mode);
    gte_geometry_correction_set(g_video_geometry_correction);
    gpu_texture_correction_set(g_video_perspective_texturing);
    pgxp_set_cpu_mode(g_video_pgxp_cpu_mode);
    pgxp_set_tolerance(g_video_pgxp_tolerance);
    g_video_scanlines = switch_set_on("PSX_SCANLINES", g_video_scanlines);
    if (const char* s = psx_switch_text("PSX_SCANLINE_STRENGTH")) {
        char* end = nullptr;
        const double strength = std::strtod(s, &end);
        if (end != s && strength >= 0.0 && strength <= 1.0) g_video_scanline_strength = float(strength);
        else {
            char kept[64];
            std::snprintf(kept, sizeof kept, "ignored, the strength stays %g", double(g_video_scanline_strength));
            vx::platform::report_switch("PSX_SCANLINE_STRENGTH", s, "not a number from 0 to 1", kept);
        }
    }
    gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
    if (g_video_geometry_correction || g_video_perspective_texturing)
        std::printf("vantrelix: geometry correction %s, perspective texturing %s%s\n",
                    on_off(g_video_geometry_correction), on_off(g_video_perspective_texturing),
                    g_video_geometry_correction && scale < 2 ? " (needs [video] supersampling >= 2 to be visible)"
                                                             : "");

    gl_renderer_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    if (g_video_aspect_num * 3 != g_video_aspect_den * 4) {
        g_ws_engaged = 0;  // widescreen engages at game entry
        std::printf("vantrelix: widescreen %d:%d (%s%s%s; engages at game entry)\n", g_video_aspect_num,
                    g_video_aspect_den,
                    g_ws_native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                    g_ws_hud_sprt ? " + HUD squash" : "",
                    game && !game->sprite_tag_funcs.empty() ? " + sprite tags" : "");
    }

    gpu_set_screen_kind(g_video_screen);
    if (scale >= 2 || g_video_texfilter != 0)
        std::printf("vantrelix: supersampling %dx (antialiasing %s, texture filter %s)\n", scale, on_off(g_video_aa),
                    g_video_texfilter ? "bilinear" : "nearest");
    if (g_video_screen > 0 && g_video_screen < 4)
        std::printf("vantrelix: screen-colour model %s\n", kScreenNames[g_video_screen]);
}

// Steps 32-33: the players' devices and the pads they connect.
void connect_pads(const StartupValues& v, bool netplay) {
    for (int p = 0; p < k_host_players; ++p)
        player_input_configure(g_players[p], v.player_device[p], v.pad_mode[p], v.deadzone[p]);
    if (netplay) {
        sio_netplay_canonicalize_session_pads();
        return;
    }
    for (int port = 0; port < k_host_players; ++port) {
        const int kind = g_players[port].kind;
        bool keyboard = kind == k_player_keyboard;
        bool connected = kind != k_player_none || (port == 0 && dev_any_input_enabled());
        bool analog = v.pad_mode[port] == VantrelixV4::kPadModeAnalog;
        // Without multitap analog a multitap port carries a digital pad.
        if (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) {
            if (kind != k_player_none) keyboard = true;
            else analog = false;
        }
        if (keyboard) connected = true, analog = false;
        sio_set_pad_connected(port, connected);
        sio_set_pad_analog(port, analog, 0x80, 0x80, 0x80, 0x80);
        sio_set_pad_config_capable(port, analog);
    }
}

// Step 35: a disc was chosen but the drive could not mount it.
void report_unmountable_disc(const fs::path& mounted) {
    const VantrelixV4::DiscPathResolution r = VantrelixV4::resolve_disc_path(mounted);
    std::string text =
        "The CD-ROM drive could not mount the disc image, so the game would boot with an empty drive.\n\nSelected:\n" +
        path_utf8(mounted);
    if (!r.notice.empty()) text += "\n\n" + r.notice;
    // The drive's reader gives no reason of its own; a reader of the same image does.
    if (PS1::ISOReader reader; !reader.Open(mounted.string())) text += "\n\nReason: " + reader.LastError();
    text += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
            "directly also works.";
    launcher_warning("Disc Could Not Be Mounted", text);
}

// Steps 36-39: warm routes, identification (PAL timing), the code-image guard, disc speed.
void configure_disc(const GameConfig* game, const StartupValues& v, const fs::path& mounted) {
    if (game)
        for (const auto& route : game->runtime.warm_cd_routes) {
            cdrom_register_warm_route(route.arm_lba, route.lbas.data(), uint32_t(route.lbas.size()),
                                      route.instant_max_per_frame);
            std::printf("vantrelix: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n", route.arm_lba,
                        route.lbas.size(), route.instant_max_per_frame);
        }
    if (cdrom_has_disc()) {
        const VantrelixV4::DiscIdentity id = VantrelixV4::identify_disc(
            mounted, v.game_id, game ? game->disc_crc : 0, game && game->has_disc_crc, false, nullptr);
        if (id.region == "PAL") {
            g_guest_frame_period_ms = kPalFramePeriodMs;
            vblank_cycles = kPalVblankCycles;
            g_frame_period_ms = kPalFramePeriodMs;
        }
        if (!id.serial.empty())
            std::printf("vantrelix: disc region %s (serial %s)\n", id.region.c_str(), id.serial.c_str());
    }
    if (game) arm_text_image_guard(game->exe_path, v.load_address, mounted);
    mod_runtime_enable_disc_patches();

    int divisor = 1;
    int budget = 0;
    if (game) {
        const std::string& speed = game->runtime.disc_speed;
        divisor = speed == "instant" ? 0 : speed == "4x" ? 4 : speed == "2x" ? 2 : 1;
        budget = game->runtime.instant_max_per_frame;
    }
    if (g_mod_disc_speed_divisor >= 0) divisor = g_mod_disc_speed_divisor;
    if (g_mod_disc_instant_rate > 0) budget = g_mod_disc_instant_rate;
    cdrom_set_game_speed(divisor);
    if (budget > 0) cdrom_set_instant_rate(budget);
    if (divisor != 1)
        std::printf("vantrelix: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                    cdrom_get_instant_rate());
}

// Step 44: a run that asks for netplay. The netplay interface of this build never starts, so this
// always ends start-up; the checks before the start say why when they can.
void refuse_netplay(psx_netplay_config& net, const fs::path& mounted, const StartupValues& v) {
    if (cdrom_has_disc()) {
        VantrelixV4::NetplayDiscExpect expect = g_netplay_disc_expect;
        const auto fp = g_disc_netplay_fps.find(uppercase_ascii(mounted.stem().string()));
        if (fp != g_disc_netplay_fps.end()) expect.required_disc_fp = fp->second;
        const VantrelixV4::DiscIdentity id = VantrelixV4::identify_disc(
            mounted, expected_serial_for_disc(mounted, v.game_id), 0, false, false, &expect);
        g_session_disc_fp = id.toc_fingerprint;
        psx_lobby_set_disc_fp(g_session_disc_fp.c_str());
        if (!id.netplay_ok || g_session_disc_fp.empty()) {
            std::fprintf(stderr, "vantrelix: netplay refused — disc mount not valid for online (%s)\n",
                         !id.netplay_error.empty() ? id.netplay_error.c_str()
                                                   : "TOC fingerprint missing or policy failed");
            return;
        }
    } else {
        std::fprintf(stderr,
                     "vantrelix: netplay refused — no verified disc TOC fingerprint (mount the supported .cue dump)\n");
        return;
    }
    if (!net.bind[0]) {
        std::fprintf(stderr, "vantrelix: netplay refused — empty bind (bind='%s' peer='%s' session=%u)\n", net.bind,
                     net.peer, net.session_id);
        return;
    }
    if (net.input_player < 0 || net.input_player > 1) net.input_player = net.local_slot;
    g_offline_pad_count = 2;
    const int rc = psx_netplay_start(&net);
    std::fprintf(stderr,
                 "vantrelix: netplay start failed — netplay is not available in this build (rc=%d slot=%d "
                 "bind=%s peer=%s)\n",
                 rc, net.local_slot, net.bind, net.peer);
}

// Step 46: BIOS high-level emulation, planned from the wishes and what the active image offers.
void plan_bios_hle(const StartupValues& v) {
    const int skip = switch_set_on("PSX_BIOS_HLE", v.bios_hle);
    const int keep = switch_set_on("PSX_BIOS_HLE_KEEP_INTRO", v.bios_hle_keep_intro);
    const psx_bios_hle_plan_out plan =
        psx_bios_hle_plan({skip, keep, v.fast_boot, psx_bios_image.deliver_event_ret != 0,
                           psx_bios_image.shell_entry_phys != 0, v.entry_pc != 0});
    const char* image = psx_bios_image.image_id ? psx_bios_image.image_id : "?";
    if (plan.warn_call_tier_unavailable)
        std::printf("vantrelix: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls "
                    "stay LLE\n",
                    image);
    if (plan.warn_boot_skip_unavailable)
        std::printf("vantrelix: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                    image);
    psx_bios_hle_configure(plan.apply_call_tier, plan.apply_boot_skip);
    std::printf("vantrelix: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", image);
}

// Step 49: savestates and rewind, for a game whose entry PC is known.
void configure_state(const GameConfig* game, const StartupValues& v) {
    frontend_register_after_restore();
    if (v.entry_pc == 0) return;
    savestate_set_disc_scope(game && game->discs.size() > 1 ? v.disc_number : 0);
    const psx_bios_backend* bundled = psx_bios_bundled();
    savestate_configure(v.state_dir.c_str(), memory_get_bios_checksum(), v.entry_pc,
                        psx_bios_image.bundled ? "openbios" : "scph1001",
                        bundled && bundled->image ? bundled->image->image_wordsum : 0);
    psx_rewind_set_enabled(g_rewind_enabled);
    psx_rewind_set_depth(g_rewind_depth);
    psx_rewind_set_interval(g_rewind_interval);
    psx_rewind_configure(memory_get_bios_checksum(), v.entry_pc);
    savestate_stage_env_load();  // PSX_LOAD_SLOT
}

// Step 52: the parity and device-event traces.
void arm_diagnostics() {
    const bool parity = psx_switch_on_nonempty("PSX_PARITY_TRACE", 0);
    if (parity) {
        auto address = [](const char* name, uint32_t fallback) {
            const char* v = psx_switch_text(name);
            return v && *v ? uint32_t(std::strtoul(v, nullptr, 0)) : fallback;
        };
        const uint32_t tcb = address("PSX_PARITY_TCB", kParityTcbDefault);
        const uint32_t trigger = address("PSX_PARITY_TRIGGER", kParityTriggerDefault);
        uint32_t watch[kParityWatchMax];
        int count = 0;
        if (const char* p = psx_switch_text("PSX_PARITY_WATCH"); p && *p) {
            while (*p && count < kParityWatchMax) {
                char* end = nullptr;
                const unsigned long w = std::strtoul(p, &end, 0);
                if (end == p) break;
                watch[count++] = uint32_t(w);
                p = end;
                if (*p == ',') ++p;
            }
        } else {
            std::copy(std::begin(kParityWatchDefault), std::end(kParityWatchDefault), watch);
            count = kParityWatchMax;
        }
        parity_trace_config(tcb, trigger, kParityEpcOffset, 0, watch, count);
        parity_trace_arm(1);
        std::printf("vantrelix: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
    }
    if (parity || psx_switch_on_nonempty("PSX_DEVTRACE", 0)) {
        device_trace_arm(1);
        std::printf("vantrelix: device-event trace ARMED\n");
    }
}

// --debug-port: the debug server on 127.0.0.1 (0 gives its default port). A number that is no
// port starts nothing; the run goes on.
void start_debug_server(const std::optional<int>& port) {
    if (!port) return;
    if (*port < 0 || *port > 65535) {
        std::fprintf(stderr, "vantrelix: --debug-port %d is not a port number (0..65535); no debug server\n", *port);
        return;
    }
    debug_server_init(*port);
}

// No display and no video driver asked for: a window would open nowhere (SDL falls back to an
// invisible one) and the run could be neither seen nor ended. The run is headless instead, bounded
// as `make run` bounds it unless PSX_HEADLESS_FRAMES says otherwise.
void choose_headless_without_display() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if ((driver && *driver) || vx::platform::have_display()) return;
    g_headless = 1;
    // The headless run reads its bound from the same switch `make run` sets.
    if (!psx_switch_text("PSX_HEADLESS_FRAMES")) setenv("PSX_HEADLESS_FRAMES", kNoDisplayFrames, 0);
    std::fprintf(stderr,
                 "vantrelix: no display (DISPLAY and WAYLAND_DISPLAY are not set), so the run is headless; "
                 "SDL_VIDEODRIVER chooses a video driver\n");
}

}  // namespace

extern "C" int SDL_main(int argc, char* argv[]) {
    const char* argv0 = argc > 0 ? argv[0] : nullptr;

    // ---- Phase A: process and configuration ----
    static char s_out_buf[kConsoleBufferBytes], s_err_buf[kConsoleBufferBytes];
    std::fflush(stdout);
    std::fflush(stderr);
    std::setvbuf(stdout, s_out_buf, _IOLBF, sizeof s_out_buf);
    std::setvbuf(stderr, s_err_buf, _IOLBF, sizeof s_err_buf);
    std::fprintf(stderr, "vantrelix: main() entered\n");
    std::fflush(stderr);
    psx_crash_trace_install_handlers();
    board_connect();  // the devices and the interpreter join the ground before anything asks the machine
    // The frontend's tables for the parts below it, before any of them runs.
    mod_settings_install_hooks();    // the built-in plugins and the debug server reach the settings
    present_cadence_install_hook();  // the OpenGL presenter asks who owns the cadence
    frontend_debug_ops_install();    // the debug server reads the frontend's rings and switches

    psx_netplay_config net;
    psx_netplay_config_defaults(&net);
    psx_netplay_apply_env(&net);
    CommandLine cli;
    parse_command_line(argc, argv, cli, net);
    if (cli.action == CommandLineAction::help) {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    if (cli.action == CommandLineAction::version) {
        std::fputs(version_text().c_str(), stdout);
        return 0;
    }
    if (cli.headless || psx_switch_on_nonempty("PSX_HEADLESS", 0)) g_headless = 1;
    if (!g_headless) choose_headless_without_display();

    const fs::path game_path = choose_game_config(cli, argv0);
    s_active_config_text = game_path.string();
    g_active_config_path = game_path.empty() ? nullptr : s_active_config_text.c_str();

    StartupValues v;
    v.bios = cli.bios;
    v.bios_explicit = cli.bios_explicit;
    std::optional<GameConfig> game;
    if (!game_path.empty()) {
        try {
            game = VantrelixV4::load_game_config(game_path);
        } catch (const std::exception& e) {
            // Named as the user gave it (a game.toml found beside the program was not a --game); the
            // message may quote the file's bad line, shown as every report shows user text.
            std::fprintf(stderr, "vantrelix: failed to load %s %s: %s\n", cli.game ? "--game" : "game config",
                         game_path.c_str(), vx::platform::printable(e.what(), true).c_str());
            return 1;
        }
        push_game_config(*game, v);
        std::printf("vantrelix: loaded game config %s (%s, %s)\n", game_path.c_str(), v.game_name.c_str(),
                    v.game_id.c_str());
    }
    const GameConfig* g = game ? &*game : nullptr;
    if (!v.game_name.empty()) launcher_set_game_name(v.game_name);

    const fs::path exe_dir = exe_dir_from_argv(argv0);
    push_user_settings(load_settings_file(exe_dir / "settings.toml"), g, cli, v);
    force_mod_owned_values();
    apply_environment_overrides();
    if (!settle_state_dir(cli, exe_dir, v)) return 1;
    mod_runtime_install_machine_hooks();  // the machine reaches the plan, plugins, options and translation
    if (g) arm_game_options(*g, v);

    std::string error;
    if (!VantrelixV4::mod_runtime_initialize(exe_dir / "mods", v.game_id, v.entry_pc, g ? g->exe_path : fs::path(),
                                             &error))
        std::fprintf(stderr, "vantrelix: mods unavailable: %s\n", error.c_str());
    if (g && g->runtime.overlay_cache && !start_overlay_pipeline(*g, argv0)) return 1;
    if (!net.enabled && !VantrelixV4::mod_runtime_commit(v.disc, &error)) {
        std::fprintf(stderr, "vantrelix: cannot launch with selected mods: %s\n", error.c_str());
        return 1;
    }
    if (net.enabled && !VantrelixV4::mod_runtime_clear_for_netplay(&error)) {
        std::fprintf(stderr, "vantrelix: cannot clear mods for netplay: %s\n", error.c_str());
        return 1;
    }
    reset_plugin_values();
    mod_runtime_activate_plugins();
    apply_netplay_local_viewport_aspect(net.enabled, net.local_slot);
    apply_plugin_values(v);
    text_xlate_set_language(v.language.c_str());
    if (cli.renderer >= 0) g_video_renderer = cli.renderer;
    report_command_line_renderer(cli, kRendererNames[g_video_renderer]);
    if (cli.window_title) v.window_title = *cli.window_title;

    // ---- Phase B: BIOS, disc and the machine ----
    report_command_line_bios(cli, bios_shipped_image_forced());
    if (bios_shipped_image_forced() && v.bios_explicit && !cli.bios_explicit)
        std::fprintf(stderr,
                     "vantrelix: settings.toml [bios] path = %s ignored: the shipped BIOS is in use ([runtime] openbios "
                     "= false in game.toml turns it off)\n",
                     v.bios.c_str());
    const fs::path bios = resolve_bios_for_runtime(v.bios.c_str(), argv0, v.bios_explicit);
    if (bios.empty()) {
        std::fprintf(stderr, "vantrelix: no BIOS selected; exiting.\n");
        return 1;
    }
    if (g || cli.disc || !v.disc.empty()) {
        bool refused = false;
        v.disc = resolve_disc_for_runtime(v.disc, cli.disc ? cli.disc->c_str() : nullptr, v.game_id, argv0, &refused);
        if (refused) return 1;  // the refusal said that the run ends
        if (g && v.disc.empty()) {
            std::fprintf(stderr, "vantrelix: no disc image selected; exiting.\n");
            return 1;
        }
    }
    fs::path mounted = v.disc;
    if (const fs::path derived = VantrelixV4::mod_runtime_effective_disc_path(); !derived.empty()) {
        std::printf("vantrelix: stock disc remains %s; mounting private mod cache %s\n", v.disc.c_str(),
                    derived.c_str());
        mounted = derived;
    }
    std::printf("vantrelix runtime: loading BIOS from %s%s\n", bios.c_str(), "");
    reset_for_boot();
    // The bytes the BIOS step read into the ROM and matched there, not a second read of a file
    // that may have changed since.
    size_t bios_size = 0;
    if (!bios_load_for_launch(bios, &bios_size)) {
        std::fprintf(stderr, "vantrelix: BIOS activate failed for %s%s\n", bios.c_str(), "");
        return 1;
    }
    memory_init_image(bios.c_str(), memory_bios_rom_storage(), bios_size);
    // A stop asked for while the BIOS was chosen and read ends start-up here, as it would end the run.
    psx_crash_trace_service_exit_request();

    start_gpu(net.enabled, g);
    dma_init();
    mdec_init();
    timers_init();
    interrupts_init();
    sio_init();
    psx_event_step_conservative_env_init();
    connect_pads(v, net.enabled);
    spu_shadow_set_enabled(g_audio_spu_hq);
    if (g_audio_spu_hq) std::printf("vantrelix: SPU float-shadow enabled (verified-enhancement)\n");
    spu_init();
    cdrom_init(mounted.empty() ? nullptr : mounted.c_str());
    if (!mounted.empty() && !cdrom_has_disc()) {
        report_unmountable_disc(mounted);
        return 1;
    }
    configure_disc(g, v, mounted);
    memcard_slot_config slots[2];
    for (int i = 0; i < 2; ++i)
        slots[i] = {v.card_path[i].empty() ? nullptr : v.card_path[i].c_str(), v.card_enabled[i] ? 1 : 0};
    memcard_init_slots(v.state_dir.c_str(), slots);
    psx_crash_trace_register_exit_handler(memcard_flush_all);
    psx_crash_trace_register_exit_handler(game_options_save_now);
    // The run's reports in the working folder ("psx_*": heartbeat, last-run report, dumps) and the
    // debug commands' default dumps are written through temporaries; those of runs killed
    // mid-write are removed here.
    vx::platform::remove_stale_temporaries("", [](std::string_view t) { return t.starts_with("psx_"); });
    vx::debug::remove_stale_output_temporaries();
    freeze_heartbeat_start("psx-runtime");
    if (v.entry_pc) fntrace_set_game_range(v.entry_pc, 0);

    // ---- Phase C: host window, input and audio ----
    if (g_headless) {
        audio_trace_init();
        psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
        sdl_audio_pump_midframe();  // the first pump, gated like every later one
        std::printf("vantrelix: headless frontend enabled\n");
        headless_run_configure(g_headless);
        boot_failure_watch();  // nobody will see a failure screen
    } else if (!host_window_open(argv0, v, net.enabled)) {
        return 1;
    }
    gpu_set_vblank_callback(sdl_vblank_present);
    if (net.enabled) {
        refuse_netplay(net, mounted, v);
        return 1;
    }

    // ---- Phase D: CPU context and guest entry ----
    CPUState ctx;
    psx_cpu_state_init(&ctx);
    plan_bios_hle(v);
    ctx.pc = kResetVector;
    ctx.cop0[PSX_COP0_SR] = kBootStatusRegister;
    host_keymap_load_beside(exe_dir);
    configure_state(g, v);
    psx_netplay_bind_guest_saves();
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    debug_server_set_cpu(&ctx);
    start_debug_server(cli.debug_port);
    psx_netplay_bind_cpu(&ctx);
    psx_selfcheck_init(&ctx, memory_get_bios_checksum(), v.entry_pc);
    std::printf("vantrelix runtime: executing from PC=0x%08X\n", ctx.pc);
    std::printf("vantrelix: thread scheduler = %s (PSX_HLE_SCHEDULER)\n",
                psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
    std::fflush(stdout);
    arm_diagnostics();
    // The guest's first safe point is its first vblank: a stop asked for since start-up is acted
    // on before any guest code runs.
    psx_crash_trace_service_exit_request();
    psx_scheduler_run(&ctx);
    return finish_guest_run(ctx);
}
