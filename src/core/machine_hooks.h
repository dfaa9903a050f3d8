// Where the parts above the machine take part in it. The machine (the bus, the devices, the
// interpreter and the recorders) knows nothing of the savestates, overlays, mods, the renderer,
// the frontend or the debug server: each of those fills the hooks it needs here when it starts,
// and the machine calls a hook only while it is set, so a machine with none of them set runs on
// its own (the unit tests build such machines).
//
// Every hook is a plain function pointer, set on the main thread before the guest runs (or while
// it is stopped at a safe point) and read only on the main thread. A hook that is not set costs
// one predictable branch at its call site.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

struct CPUState;

// Calls the hook `f` with `args` while it is set, else answers `unset` (what the machine does with
// no upper part there): the one shape of every hook call that returns a value.
template <typename R, typename... P, typename... A>
inline R psx_hook_or(R (*f)(P...), std::type_identity_t<R> unset, A... args) {
    return f ? f(args...) : unset;
}

extern "C" {

// Guest registers copied before a native call, for register fingerprints.
struct psx_reg_snapshot {
    uint32_t gpr[32];
    uint32_t hi;
    uint32_t lo;
};

// What the crash report shows of the overlay loader and its compile job (all zero without them).
struct psx_overlay_report {
    int active, valid_count, regions_checked, last_file_found, loads, invalidations, revalidations, registered,
        load_frozen;
    uint32_t last_crc;
    uint64_t stale_blocked, disp_native, disp_interp;
    const char* autocompile_degraded;  // the compile job's first problem, or null
};

struct psx_machine_hooks {
    // --- Debug server ---------------------------------------------------------------------------
    // Runs at most one pending debug request; called by debug_server_poll at the machine's poll
    // sites. Unset until the server starts.
    void (*debug_serve)(void);
    // Whether the server listens and on which port (the fatal halt keeps serving a listening one).
    void (*debug_status)(int* listening, int* port, int* last_error);
    // Reply-sending stall and dropped clients, for the freeze heartbeat.
    uint64_t (*debug_tcp_stall_ms)(void);
    uint32_t (*debug_tcp_drops)(void);
    // A RAM word read while g_ram_read_watch_active is set (debug_server_trace_ram_read_watch):
    // the server's read recording, set when it arms the watch.
    void (*debug_ram_read_watch)(uint32_t off, uint32_t value);

    // --- Safe point -----------------------------------------------------------------------------
    // At the machine's safe point (an interrupt check with nothing to deliver, and the periodic
    // maintenance) the polls run in this order with the context and its resume address: savestate
    // requests, the netplay snapshot, the rollback self-check, rewind. Savestates set theirs when
    // configured, the self-check when initialised; netplay and rewind are inert and set none.
    void (*savestate_poll)(CPUState* ctx, uint32_t resume_pc);
    void (*netplay_poll_snap)(CPUState* ctx, uint32_t resume_pc);
    void (*selfcheck_poll)(CPUState* ctx, uint32_t resume_pc);
    void (*rewind_poll)(CPUState* ctx, uint32_t resume_pc);
    // Nonzero while netplay runs: the machine must then replay the same, so idle skipping is off
    // and same-thread restores take their strict rule (the self-check's like need:
    // g_psx_selfcheck_on).
    int (*netplay_active)(void);

    // --- Overlay shards and capture -------------------------------------------------------------
    // Set by the overlay part when its loader starts, its capture is enabled or its compile job is
    // configured (overlay_install_machine_hooks); unset, the machine runs everything interpreted
    // or compiled in and captures nothing.
    // Dispatch: runs the native function compiled for pc (or for a call target) when one is valid,
    // nonzero when it ran; whether a physical RAM address is a candidate, and whether any is.
    int (*overlay_dispatch)(CPUState* ctx, uint32_t pc);
    int (*overlay_call_native)(CPUState* ctx, uint32_t target);
    int (*overlay_is_candidate)(uint32_t phys);
    int (*overlay_has_candidates)(void);
    // Register fingerprints around native and interpreted runs (off unless the loader's switch is).
    int (*overlay_fp_enabled)(void);
    void (*overlay_regs_snap)(psx_reg_snapshot* snap, const CPUState* ctx);
    uint32_t (*overlay_fp_log)(uint32_t pc, const psx_reg_snapshot* snap, const CPUState* ctx, int native);
    // A store into a watched code page (after the page's generation moved), and guest RAM restored.
    void (*overlay_code_write)(uint32_t addr, uint32_t size);
    void (*overlay_ram_restored)(void);
    // The escapes that unwind host frames: an exception escape (with its epoch), the scheduler's
    // escape point, and a guest thread switch about to happen (1 when it unwound a comparison run
    // and the switch must wait).
    void (*overlay_escape_fixup)(uint64_t epoch, uint32_t pc);
    void (*overlay_scheduler_escape_fixup)(void);
    int (*overlay_thread_switch_bail)(void);
    // CD-ROM DMA into RAM: before its first word lands, and after it completed.
    void (*overlay_before_dma)(uint32_t address, uint32_t length);
    void (*overlay_on_dma)(uint32_t address, uint32_t length, const void* bytes);
    // The loader's figures and the compile job's state for the crash report and the event ring.
    void (*overlay_report)(psx_overlay_report* out);
    uint32_t (*overlay_inprogress)(void);

    // --- Netplay session ------------------------------------------------------------------------
    // What a running session tells the machine: a null return address the rollback engine can
    // resume from (nonzero with *pc set), whether the machine is replaying frames it already ran,
    // the session's simulation tick, and whether CD-ROM commands are logged for bisecting. The
    // session sets them when it starts; this build's netplay never starts and sets none.
    int (*netplay_recover_null_pc)(CPUState* ctx, uint32_t* pc);
    int (*netplay_resimulating)(void);
    uint32_t (*netplay_sim_tick)(void);
    int (*netplay_cd_bisect)(void);
    // Each pad sample the host hands to a pad slot, for the rollback self-check's recording (set
    // when the self-check initialises).
    void (*selfcheck_note_pad)(int slot, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry,
                               int analog);

    // --- Mods, translation and the game-start capture -------------------------------------------
    // Every guest function dispatch, with its target: the mod runtime's (set by a successful
    // initialise) and the text translation's (set by its init).
    void (*mod_dispatch)(uint32_t pc);
    void (*xlate_dispatch)(CPUState* ctx, uint32_t pc);
    // Each vblank, before its interrupt is raised (the mod runtime's plugins).
    void (*mod_vblank)(void);
    // After each CPU-to-VRAM upload of (x, y, w, h): the translation's glyph swaps (returns how
    // many it made).
    int (*xlate_vram_upload)(int x, int y, int w, int h);
    // The interpreter entering guest code at `pc` with the registers: plugin function-entry
    // callbacks, set by the first registration.
    void (*mod_function_entry)(uint32_t* regs, uint32_t pc);
    // Every sector the disc reader hands out, in the buffer it just filled (raw: the whole 2,352
    // bytes, else the 2,048 user-data bytes): the mod disc patches, set when they are armed.
    int (*disc_sector_filter)(uint32_t lba, int raw, uint8_t* buffer, size_t length);
    // A RAM store while g_game_options_stores_armed: returns the value to store (persistent game
    // options, set when they arm).
    uint32_t (*game_options_store)(uint32_t off, uint32_t width, uint32_t value);
    // When the game proper starts: the one-shot snapshot capture (set when one is armed).
    void (*game_start_capture)(CPUState* ctx);

    // --- Renderer and widescreen ----------------------------------------------------------------
    // The OpenGL renderer's backend table, asked when the OpenGL backend is selected (unset: the
    // renderer is not built in, and the software one stays).
    const struct GpuBackend* (*gl_backend_get)(void);
    // The widescreen layer's services to the GTE, the GPU core, GPU DMA and the software renderer's
    // wide pass, each named as the service it reaches. Unset, the machine runs as with widescreen
    // off (the wrappers in core/ws_hooks.h give that answer). The widescreen layer sets them all
    // at once when it is configured or arms an interpreter site.
    void (*psx_ws_note_gte_project)(int count);
    int (*gpu_ws_present_native_43)(void);
    int (*gpu_ws_precise_nclip_enabled)(void);
    void (*gpu_ws_prepass_linked_list)(uint32_t addr);
    void (*ws_nw_sync_target)(void);
    int (*ws_nw_offset)(void);
    int (*ws_disp_w)(void);
    int (*ws_disp_x)(void);
    int (*ws_nw_hud_shift)(int x, int w);
    int (*ws_local_viewport_draw_target)(int* base_x);
    int (*ws_local_viewport_layout)(int* base_x, int* width, int* target_width, int* margin);
    void (*ws_nw_backdrop_stretch_quad)(int xs[4], int ys[4]);
    int (*ws_tagged_anchor)(int* anchor_x);
    void (*ws_auto_ui_transform_quad)(int xs[4], int ys[4]);
    int (*ws_auto_ui_transform_rect)(int* x, int y, int* w, int h);
    int (*ws_sprt_fixed_transform)(int* x, int y, int size);
    int (*psx_ws_prim_is_tagged)(void);
    int (*draw_area_host_x_bounds)(int* left, int* right);
    void (*ws_bg_phase_note)(int opcode);
    int (*psx_ws_prim_in_backdrop)(void);
    // The interpreter's widescreen site queries and the replacement values it takes at a site
    // (asked only while g_ws_interp_sites_armed is set).
    uint32_t (*psx_ws_activation_margin)(void);
    int (*psx_ws_angle_site)(uint32_t pc, uint32_t word, int32_t* out);
    int (*psx_ws_aspect_cone_site)(CPUState* ctx, uint32_t pc, uint32_t word, int32_t plain, int32_t* out);
    int (*psx_ws_auto_cull_on)(void);
    int (*psx_ws_backdrop_preload)(void);
    void (*psx_ws_backdrop_ring_note)(uint32_t pc, int kind, int margin, int32_t source, int32_t result, int32_t s7,
                                      int32_t h, uint32_t b, uint32_t r20, uint32_t r16);
    int (*psx_ws_backdrop_value)(int32_t value, int right_edge, int margin);
    int (*psx_ws_backdrop_x)(int32_t x);
    int (*psx_ws_cull_bltz)(int32_t value);
    int (*psx_ws_cull_bltz_at)(const uint32_t* words, int count, int index);
    int (*psx_ws_cull_keep_site)(uint32_t pc, uint32_t word, int32_t plain, int32_t* out);
    int (*psx_ws_cull_slti)(int32_t value, uint32_t imm);
    int (*psx_ws_cull_slti_lower)(int32_t value, uint32_t imm);
    int (*psx_ws_cull_sltiu)(uint32_t value, uint32_t imm);
    int (*psx_ws_cull_vxrange)(uint32_t value, uint32_t imm);
    int (*psx_ws_depth_bound)(int32_t imm);
    int (*psx_ws_func_has_screen_cull)(const uint32_t* words, int count);
    int (*psx_ws_is_backdrop_site)(uint32_t pc);
    int (*psx_ws_is_cull_bias_site)(uint32_t pc);
    int (*psx_ws_is_cull_depth_site)(uint32_t pc);
    int (*psx_ws_is_cull_negsub_site)(uint32_t pc);
    int (*psx_ws_is_cull_plane_nx_site)(uint32_t pc);
    int (*psx_ws_is_cull_range_site)(uint32_t pc);
    int (*psx_ws_is_cull_slti_lower_site)(uint32_t pc);
    int (*psx_ws_is_cull_slti_site)(uint32_t pc);
    int (*psx_ws_is_cull_vxrange_site)(uint32_t pc);
    int (*psx_ws_is_cull_w_imm)(uint32_t imm);
    int (*psx_ws_is_cull_xclip_load_site)(uint32_t pc);
    int (*psx_ws_is_signed_x_bound_site)(uint32_t pc, uint32_t word);
    int (*psx_ws_plane_nx)(int32_t value);
    int (*psx_ws_player_x_bound)(int32_t value);
    int (*psx_ws_x_margin)(void);
    int (*psx_ws_xclip_bound)(int32_t value);
};

// The one set of hooks; all null until their owners start.
extern psx_machine_hooks g_machine_hooks;

// Runs the safe-point polls that are set, in their order.
void psx_safe_point_polls(CPUState* ctx, uint32_t resume_pc);
// Nonzero while a savestate save or load waits for the safe point (a skipping idle loop takes it
// early); 0 without savestates. A flag their owner keeps up to date rather than a hook: every
// interrupt check with the idle skip on reads it.
extern int g_psx_safe_point_waiting;
inline int psx_safe_point_pending(void) { return g_psx_safe_point_waiting; }
// Nonzero while the rollback self-check is on (0 without it). A flag its owner keeps up to date
// rather than a hook: every idle note reads it.
extern int g_psx_selfcheck_on;
// Nonzero while netplay or the rollback self-check needs a replayable machine. Inline: every idle
// note asks.
inline int psx_replay_locked(void) {
    const psx_machine_hooks& h = g_machine_hooks;
    return g_psx_selfcheck_on || (h.netplay_active && h.netplay_active());
}
// Nonzero while netplay runs (0 without it): presents and audio follow the session's pace.
int psx_netplay_running(void);

// Native overlay code's state that the machine reads on its own paths; the overlay part writes it.
// The cycle flush of the shard whose code runs, or null: every guest store calls it first.
extern void (*g_overlay_flush_pending_cycles)(void);
extern int g_call_unit_depth;     // native call units in progress
extern int g_shadow_mmio_watch;   // 1 while a comparison run counts I/O accesses
extern int g_idle_note_suppress;  // nonzero while a shard's interrupt-check wrapper runs

// The overlay hooks as the machine calls them: each answers as "no overlay" when unset.
inline int psx_overlay_is_candidate(uint32_t phys) {
    int (*const f)(uint32_t) = g_machine_hooks.overlay_is_candidate;
    return __builtin_expect(f != nullptr, 0) ? f(phys) : 0;
}
inline int psx_overlay_has_candidates(void) {
    return psx_hook_or(g_machine_hooks.overlay_has_candidates, 0);
}
inline int psx_overlay_dispatch(CPUState* ctx, uint32_t pc) {
    return psx_hook_or(g_machine_hooks.overlay_dispatch, 0, ctx, pc);
}
inline int psx_overlay_call_native(CPUState* ctx, uint32_t target) {
    return psx_hook_or(g_machine_hooks.overlay_call_native, 0, ctx, target);
}
inline int psx_overlay_fp_enabled(void) {
    return psx_hook_or(g_machine_hooks.overlay_fp_enabled, 0);
}
inline int psx_overlay_thread_switch_bail(void) {
    return psx_hook_or(g_machine_hooks.overlay_thread_switch_bail, 0);
}
inline void psx_overlay_escape_fixup(uint64_t epoch, uint32_t pc) {
    if (g_machine_hooks.overlay_escape_fixup) g_machine_hooks.overlay_escape_fixup(epoch, pc);
}
inline void psx_overlay_scheduler_escape_fixup(void) {
    if (g_machine_hooks.overlay_scheduler_escape_fixup) g_machine_hooks.overlay_scheduler_escape_fixup();
}
inline uint32_t psx_overlay_inprogress(void) {
    return psx_hook_or(g_machine_hooks.overlay_inprogress, 0);
}

// The netplay session's answers, 0 without a session.
int psx_session_recover_null_pc(CPUState* ctx, uint32_t* pc);
int psx_session_resimulating(void);
uint32_t psx_session_sim_tick(void);
int psx_session_cd_bisect(void);
}

