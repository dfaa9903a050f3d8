// The per-vblank frontend callback. There is no other frontend loop: the guest owns the main
// thread and hands it back here once per emulated frame, so this is where the pads are fed, where
// host events are seen and where a stop asked for by the user takes effect, at a point where the
// machine is consistent.
#include "frontend/frontend_tick.h"

#include <SDL.h>

#include <cstdlib>

#include "debug/crash_trace.h"
#include "disc/cdrom.h"
#include "frontend/frontend_state.h"
#include "frontend/shutdown.h"
#include "sound_input/audio_trace.h"
#include "sound_input/sio.h"
#include "state/psx_netplay.h"
#include "state/psx_selfcheck.h"

namespace {

// Input step: no host input is sampled here, so both pads are released, unless the rollback
// self-check replays its recording or presses random buttons on pad 1.
void feed_pads() {
    if (psx_selfcheck_replay_input()) return;
    PsxNetPad pad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 0, 1};
    if (psx_selfcheck_mash_override(&pad)) {
        sio_set_pad_state_slot(0, pad.buttons);
        sio_set_pad_sticks(0, 0x80, 0x80, 0x80, 0x80);
        psx_selfcheck_note_pad(0, pad.buttons, 0x80, 0x80, 0x80, 0x80, 0);
        return;
    }
    sio_set_pad_state_slot(0, 0xFFFF);
    sio_set_pad_state_slot(1, 0xFFFF);
}

bool is_quit_event(const SDL_Event& e) {
    return e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE);
}

// Window close: the runtime shutdown, then exit(0); the exit handlers flush the memory cards and
// save the game options, and the window, renderer and SDL are left to the operating system.
void drain_host_events() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (!is_quit_event(e)) continue;
        psx_crash_trace_set_exit_origin("sdl_window_close");
        shutdown_runtime();
        std::exit(0);
    }
}

}  // namespace

void frontend_vblank(void) {
    ++s_frame_count;
    audio_trace_note_frame(uint32_t(s_frame_count));
    feed_pads();
    psx_selfcheck_finish_frame(0);
    if (!psx_netplay_is_resimulating() && !psx_selfcheck_resim_active()) cdrom_savestate_boost_vblank();
    if (!g_headless) drain_host_events();
    psx_crash_trace_service_exit_request();
    psx_selfcheck_flush_load();
}
