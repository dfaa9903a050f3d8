// The per-vblank frontend tick (see frontend_tick.h). Each numbered step of the tick is one short
// function, called in order by tick_steps; a step that thins the tick out returns "skip", and the
// tick goes straight to its end (the diagnostics stamp and the post-load probe), which also runs
// when an exception leaves the tick. No step keeps an object with a destructor on the stack: a
// savestate or self-check reload may leave the tick by a long jump.
#include "frontend/frontend_tick.h"

#include <SDL.h>

#include <cassert>
#include <cstdio>

#include "core/bios_hle.h"
#include "core/fntrace.h"
#include "core/host_state.h"
#include "core/memory.h"
#include "core/psx_sched.h"
#include "diagnostics/crash_trace.h"
#include "diagnostics/latency_ring.h"
#include "diagnostics/stack_profile.h"
#include "disc/cdrom.h"
#include "frontend/boot_failure.h"
#include "frontend/controller_rumble.h"
#include "frontend/fps_readout.h"
#include "frontend/frame_filters.h"
#include "frontend/frame_pacing.h"
#include "frontend/frontend_rings.h"
#include "frontend/frontend_settings.h"
#include "frontend/headless_run.h"
#include "frontend/host_window.h"
#include "frontend/mod_settings.h"
#include "frontend/post_load_probe.h"
#include "frontend/present_cadence.h"
#include "frontend/present_frame.h"
#include "frontend/runtime_perf.h"
#include "frontend/savestate_menu.h"
#include "frontend/tick_audio.h"
#include "frontend/tick_events.h"
#include "frontend/tick_speed.h"
#include "gpu/mdec.h"
#include "overlay/code_provider.h"
#include "overlay/overlay_capture.h"
#include "renderer_gl/gpu_gl_renderer.h"
#include "sound_input/host_keymap.h"
#include "sound_input/host_players.h"
#include "sound_input/psx_sdl_audio.h"
#include "sound_input/sio.h"
#include "state/host_osd.h"
#include "state/psx_netplay.h"
#include "state/psx_rewind.h"
#include "state/psx_selfcheck.h"

extern "C" {
uint64_t g_turbo_loads_frames = 0;
}

namespace {

constexpr uint16_t kReleased = 0xFFFF;
constexpr uint16_t kStartPressed = 0xFFF7;  // pad word with Start held (active low)
constexpr int kPresentOneIn = 30;           // load acceleration and movie skips present 1 tick in 30
constexpr int kFastForwardNoticeMs = 900;
constexpr int kMultitapPads = 2;
constexpr uint8_t kStickCentre = 0x80;

// Fast forward.
int turbo_was_down = 0, turbo_skip = 0;
// Load acceleration and the movie skip, with their present-thinning counters.
LoadAccel s_load{};
MovieSkip s_movie{};
int s_turbo_present_skip = 0, s_fmv_skip_present_skip = 0;

// ---- the host's own table ----

bool host_turbo_held() {
    const bool focused = !sdl_window || (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS) != 0;
    return focused && host_keymap_poll_down(HOTKEY_TURBO);
}

int host_present() {
    mod_frame_hooks_run();
    return present_emulated_frame();
}

const TickHost k_host{host_turbo_held, manual_fast_forward_multiplier, &frame_pacer_host_clock(), host_present};
const TickHost* s_host = &k_host;

// What the steps of one tick share.
struct Tick {
    TickResult* result;
    bool resim;       // netplay or the self-check re-simulates frames
    bool turbo;       // load acceleration (or the BIOS boot turbo) engaged
    bool movie_skip;  // the automatic movie skip acts
    bool paced;       // a pacer wait already ran
};

bool skip(Tick& t) {
    t.result->skip_present = 1;
    return false;
}

// Step 11's pads: the self-check's replay or mash word, else nothing pressed (headless) or the
// players' devices.
void sample_input() {
    if (psx_selfcheck_replay_input()) return;
    PsxNetPad pad{kReleased, kStickCentre, kStickCentre, kStickCentre, kStickCentre, 0, 1};
    if (psx_selfcheck_mash_override(&pad)) {
        apply_input_override_to_sio(pad.buttons);
    } else if (g_headless) {
        sio_set_pad_state_slot(0, kReleased);
        sio_set_pad_state_slot(1, kReleased);
    } else {
        sample_pad_into_sio();
    }
}

// Step 11.1: more than two players want the multitap (which this build does not emulate; the
// calls change nothing here). Pads on it without multitap analog become plain digital pads.
void multitap_auto_enable() {
    if (g_offline_pad_count <= 2 || !fntrace_is_game_started() || sio_get_multitap()) return;
    sio_set_multitap(1);
    for (int pad = 0; pad < kMultitapPads; ++pad) {
        if (!sio_pad_on_multitap(pad) || sio_get_multitap_analog()) continue;
        sio_set_pad_config_capable(pad, 0);
        sio_set_pad_analog(pad, 0, kStickCentre, kStickCentre, kStickCentre, kStickCentre);
    }
}

// Step 11.
void input_step(Tick& t) {
    t.result->netplay = psx_netplay_active();
    if (t.result->netplay) {
        psx_netplay_finish_frame();
        return;
    }
    multitap_auto_enable();
    sample_input();
    psx_selfcheck_finish_frame(g_offline_pad_count > 2 && !sio_get_multitap());
}

// Step 14.
void load_acceleration_step(Tick& t) {
    const bool loading = fntrace_is_game_started() && (cdrom_load_in_progress() || cdrom_savestate_cd_wait_active());
    const bool allowed = g_turbo_loads_enabled && !t.result->netplay && !psx_selfcheck_resim_active();
    const bool engaged = load_accel_step(s_load, allowed, loading, g_turbo_load_release_frames);
    t.turbo = engaged || psx_bios_hle_boot_turbo_active();
    load_transition_note(cdrom_data_read_active(), loading, t.turbo);
}

// Step 15: a table of per-movie totals is told the movie ended; without one, Start is pressed.
void movie_skip_tick(Tick& t) {
    if (!g_auto_skip_fmv || t.result->netplay || psx_selfcheck_resim_active()) return;
    t.movie_skip = movie_skip_step(s_movie, mdec_get_decode_count(), cdrom_xa_stream_active(), g_fmv_skip_no_xa,
                                   g_fmv_skip_no_xa_hold);
    if (!t.movie_skip) return;
    if (g_fmv_skip_total_table) {
        const uint32_t index = psx_read_byte(g_fmv_skip_movie_id);
        psx_write_half(g_fmv_skip_total_table + 2 * index, uint16_t(g_fmv_skip_end_total));
    } else {
        sio_set_pad_state_slot(0, kStartPressed);
    }
}

// The pacer's wait, counted as pacer time by the performance accounting.
void pacer_wait(double period_ms) {
    const uint64_t t0 = runtime_perf_stamp();
    frame_pacer_wait_on(frontend_frame_pacer(), period_ms, *s_host->clock);
    runtime_perf_add(PerfWork::Pacer, t0);
}

void pace(Tick& t, double period_ms) {
    pacer_wait(period_ms);
    latency_ring_mark(LATENCY_MARK_PACED);
    t.paced = true;
}

// Step 19; false when this tick is thinned out. The tick that presents counts as paced: a finite
// speed paced it above, and "max" runs it unpaced like the ticks it thins out.
bool fast_forward_step(Tick& t) {
    if (!s_host->turbo_held()) {
        turbo_skip = turbo_was_down = 0;
        return true;
    }
    const int m = s_host->fast_forward_multiplier();
    if (!turbo_was_down) {
        char text[32];
        if (m) std::snprintf(text, sizeof text, "Fast forward: %dx", m);
        else std::snprintf(text, sizeof text, "Fast forward: max");
        host_osd_push(text, kFastForwardNoticeMs);
        turbo_was_down = 1;
    }
    if (m && g_frame_period_ms > 0.0) pace(t, g_frame_period_ms / m);
    if (!fast_forward_presents(turbo_skip, fast_forward_thinning(m))) return skip(t);
    t.paced = true;
    return true;
}

// Step 20; false when this tick is thinned out.
bool turbo_load_step(Tick& t) {
    if (!t.turbo) return true;
    ++g_turbo_loads_frames;
    if (g_turbo_load_wall_multiplier > 1 && g_frame_period_ms > 0.0) pace(t, g_frame_period_ms / g_turbo_load_wall_multiplier);
    s_turbo_present_skip = (s_turbo_present_skip + 1) % kPresentOneIn;
    return s_turbo_present_skip == 0 || skip(t);
}

// Step 21; false when this tick is thinned out.
bool movie_present_step(Tick& t) {
    if (!t.movie_skip) return true;
    s_fmv_skip_present_skip = (s_fmv_skip_present_skip + 1) % kPresentOneIn;
    return s_fmv_skip_present_skip == 0 || skip(t);
}

// Step 22: the pacer (unless already paced or the OpenGL interpolation paces), then the late
// re-sample of input that keeps the pads as fresh as possible for the frame about to show.
void pacing_step(Tick& t) {
    if (t.result->netplay || t.resim) return;
    const bool interpolation_paces =
        g_frame_interpolation && g_gl_active && gl_renderer_interpolation_owns_cadence();
    if (!t.paced && !interpolation_paces && g_frame_period_ms > 0.0) pacer_wait(g_frame_period_ms);
    latency_ring_mark(LATENCY_MARK_PACED);
    if (!g_low_latency_input || psx_selfcheck_input_locked()) return;
    SDL_GameControllerUpdate();
    SDL_PumpEvents();
    sample_input();
    latency_ring_restamp_input();
}

// Steps 1-23; returns 1 when step 23 presented, 0 when the tick ended early or presented nothing.
int tick_steps(Tick& t) {
    psx_scheduler_top_level_resume_clear();
    host_frame_count_advance();
    runtime_perf_tick_begin();
    runtime_perf_diag_tick();
    fps_readout_tick();
    const int stack_mark = 0;  // where the tick's frame lies on the stack
    stack_profile_sample(&stack_mark, uint32_t(host_frame_count()));
    uint64_t t0 = runtime_perf_stamp();
    overlay_autocapture_tick();
    runtime_perf_add(PerfWork::Autocapture, t0);
    t0 = runtime_perf_stamp();
    if (const code_provider* provider = code_provider_active(); provider && provider->poll_main) provider->poll_main();
    runtime_perf_add(PerfWork::ProviderPoll, t0);
    if (!g_headless) tick_drain_host_events();
    else {
        boot_failure_tick();  // nobody sees the failure screen: the run ends with its text
        headless_run_tick(host_frame_count());  // a bounded headless run ends here, as a window close does
    }
    psx_crash_trace_service_exit_request();
    savestate_menu_poll_toggle_buttons();
    rewind_poll_toggle_buttons();
    if (savestate_menu_open) {
        tick_install_modal_hooks();
        vx::savestate_menu_loop();
    }
    if (psx_rewind_is_open()) {
        tick_install_modal_hooks();
        vx::rewind_loop();
    }
    input_step(t);
    if (!g_headless) update_controller_rumble();
    latency_ring_frame_begin();
    t.resim = psx_netplay_is_resimulating() || psx_selfcheck_resim_active();
    if (!t.resim) cdrom_savestate_boost_vblank();
    load_acceleration_step(t);
    movie_skip_tick(t);
    if (!t.result->netplay && !t.resim) sdl_audio_update(t.turbo, t.movie_skip);
    if (g_headless) return skip(t);
    if (sdl_window) refresh_host_display_cadence(0, 0);
    if (!fast_forward_step(t) || !turbo_load_step(t) || !movie_present_step(t)) return 0;
    pacing_step(t);
    return s_host->present();
}

}  // namespace

void frontend_tick_set_host(const TickHost* host) {
    assert(!host || (host->turbo_held && host->fast_forward_multiplier && host->clock && host->present));
    s_host = host ? host : &k_host;
}

void sdl_vblank_present_body(TickResult* result) {
    *result = TickResult{0, 0, -1};
    Tick t{result, false, false, false, false};
    int presented = 0;
    try {
        presented = tick_steps(t);
    } catch (...) {
        post_load_probe_on_vblank(0, 0);
        throw;
    }
    runtime_perf_tick_end();
    post_load_probe_on_vblank(t.turbo, presented);
}

void frontend_tick_reset() {
    turbo_was_down = turbo_skip = 0;
    s_load = {};
    s_movie = {};
    s_turbo_present_skip = s_fmv_skip_present_skip = 0;
    frontend_frame_pacer()->deadline = 0;
    sdl_audio_update_reset();
    present_reset_statics();
    smooth_60_present(nullptr, 0, 0, false);
    depth24_cutover_set(0, 1, 0);
    fps_readout_reset();
}

extern "C" void sdl_vblank_present(void) {
    TickResult result;
    sdl_vblank_present_body(&result);
    psx_selfcheck_flush_load();
    // With netplay active the admit step, the rollback flush and the netplay pacing wait would
    // follow; netplay never runs in this build.
}
