// Host events and hotkeys of the vblank tick (see tick_events.h). Key-downs are tested against the
// hotkey actions in a fixed order and the first match ends the event's handling; actions that
// toggle something act only on the first press, while the volume keys follow key repeat.
#include "frontend/tick_events.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "diagnostics/crash_trace.h"
#include "disc/cdrom.h"
#include "frontend/fps_readout.h"
#include "frontend/frontend_settings.h"
#include "frontend/host_window.h"
#include "frontend/present_frame.h"
#include "frontend/savestate_menu.h"
#include "frontend/shutdown.h"
#include "renderer_gl/gpu_gl_renderer.h"
#include "sound_input/host_keymap.h"
#include "sound_input/host_players.h"
#include "state/host_osd.h"
#include "state/psx_rewind.h"

namespace {

constexpr int kVolumeStep = 5;
constexpr SDL_Keycode kCdReinsertKey = SDLK_c;  // with either Ctrl
constexpr int kNoticeMs = 1500;
constexpr int kScanlineNoticeMs = 1200;

// Binding states of the previous poll; a press counts only when the state goes from up to down.
bool s_prev_menu_binding = false, s_prev_rewind_binding = false;

// SDL reports a close request for a single window as a window event and the end of the application
// as SDL_QUIT; either one ends the run.
bool is_quit_event(const SDL_Event& e) {
    return e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE);
}

void toggle_scanlines() {
    // The flag flips first, because the renderer call and the message both read the new value.
    g_video_scanlines = !g_video_scanlines;
    gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
    char text[32];
    std::snprintf(text, sizeof text, "Scanlines %s", g_video_scanlines ? "on" : "off");
    host_osd_push(text, kScanlineNoticeMs);
}

void toggle_fullscreen() {
    if (!sdl_window) return;
    // SDL's desktop-fullscreen flag contains the SDL_WINDOW_FULLSCREEN bit, so this one test
    // recognises both fullscreen kinds.
    if (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN) {
        SDL_SetWindowFullscreen(sdl_window, 0);
        host_osd_push("Windowed", kNoticeMs);
        return;
    }
    // A setting of 2 asks for real fullscreen, which may change the display mode; other values
    // take a borderless window at the desktop's resolution.
    SDL_SetWindowFullscreen(sdl_window, g_fullscreen == 2 ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP);
    host_osd_push("Fullscreen", kNoticeMs);
}

void handle_key_down(const SDL_KeyboardEvent& key) {
    const int sym = key.keysym.sym, scan = key.keysym.scancode, mods = key.keysym.mod;
    const bool first = !key.repeat;
    auto hit = [&](int action) { return host_keymap_match_event(action, sym, scan, mods) != 0; };
    // (Escape would leave a netplay session here; netplay never runs in this build.)
    if (first && hit(HOTKEY_REWIND)) return psx_rewind_toggle();
    if (first && hit(HOTKEY_SAVE_STATE_MENU)) {
        // With the rewind browser open the menu stays shut, but the key is still used up and
        // cannot trigger a later action.
        if (!psx_rewind_is_open()) vx::savestate_menu_toggle_from_key(sym);
        return;
    }
    if (sym == kCdReinsertKey && (mods & KMOD_CTRL)) {
        std::printf("[DEBUG] Forzando reinserción de CD...\n");
        debug_force_cd_reinsert();
        host_osd_push("CD reinsert", kNoticeMs);
        return;
    }
    if (first && hit(HOTKEY_DISPLAY_PERF)) return fps_readout_toggle();
    if (first && hit(HOTKEY_SCANLINES)) return toggle_scanlines();
    if (hit(HOTKEY_VOLUME_UP)) return host_volume_adjust(kVolumeStep);
    if (hit(HOTKEY_VOLUME_DOWN)) return host_volume_adjust(-kVolumeStep);
    if (first && hit(HOTKEY_FULLSCREEN)) toggle_fullscreen();
}

bool menu_binding_down() { return hotkey_pad_binding_down(g_hotkey_pad_save_state_menu) != 0; }

void quit_hook() { tick_quit_from_window(); }

}  // namespace

void tick_quit_from_window() {
    // The origin has to be recorded first: std::exit never returns, and whatever runs during the
    // shutdown can then already find it.
    psx_crash_trace_set_exit_origin("sdl_window_close");
    shutdown_runtime();
    std::exit(0);
}

void tick_handle_event(const SDL_Event& e) {
    // No return is needed after a quit event, as the call ends the process.
    if (is_quit_event(e)) tick_quit_from_window();
    if (e.type == SDL_CONTROLLERDEVICEADDED || e.type == SDL_CONTROLLERDEVICEREMOVED) {
        players_handle_controller_event(e);
        return;
    }
    if (e.type == SDL_KEYDOWN) handle_key_down(e.key);
}

void tick_drain_host_events() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) tick_handle_event(e);
}

void savestate_menu_poll_toggle_buttons() {
    // The state is read once, before the toggle, and stored afterwards even if the browser blocked
    // it. A binding held for three ticks therefore toggles once, and one still held when the
    // browser closes does nothing until it is released and pressed again.
    const bool menu = menu_binding_down();
    if (menu && !s_prev_menu_binding && !psx_rewind_is_open()) vx::savestate_menu_toggle_from_pad();
    s_prev_menu_binding = menu;
}

void rewind_poll_toggle_buttons() {
    const bool rewind = hotkey_pad_binding_down(g_hotkey_pad_rewind) != 0;
    // The controller toggles only while the browser is closed, whereas the keyboard hotkey calls
    // the toggle in either state.
    if (rewind && !s_prev_rewind_binding && !psx_rewind_is_open()) psx_rewind_toggle();
    s_prev_rewind_binding = rewind;
    // These two run on every poll, not just on a press.
    psx_rewind_note_frame();
    psx_rewind_present_tick();
}

// The menu hook reports whether the binding is down at the moment, not a press edge, and leaves
// s_prev_menu_binding alone.
void tick_install_modal_hooks() { vx::savestate_menu_set_hooks({menu_binding_down, quit_hook, rewind_pause_present}); }
