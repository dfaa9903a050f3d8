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
#include <cstdint>

struct CPUState;

extern "C" {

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

    // --- Safe point -----------------------------------------------------------------------------
    // At the machine's safe point (an interrupt check with nothing to deliver, and the periodic
    // maintenance) the polls run in this order with the context and its resume address: savestate
    // requests, the netplay snapshot, the rollback self-check, rewind. Savestates set theirs when
    // configured, the self-check when initialised; netplay and rewind are inert and set none.
    void (*savestate_poll)(CPUState* ctx, uint32_t resume_pc);
    void (*netplay_poll_snap)(CPUState* ctx, uint32_t resume_pc);
    void (*selfcheck_poll)(CPUState* ctx, uint32_t resume_pc);
    void (*rewind_poll)(CPUState* ctx, uint32_t resume_pc);
    // Nonzero while a savestate save or load waits for the safe point (a skipping idle loop
    // takes it early).
    int (*savestate_pending)(void);
    // Nonzero while netplay runs or the rollback self-check is on: both need the machine to replay
    // the same, so idle skipping is off and same-thread restores take their strict rule.
    int (*netplay_active)(void);
    int (*selfcheck_enabled)(void);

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
};

// The one set of hooks; all null until their owners start.
extern psx_machine_hooks g_machine_hooks;

// Runs the safe-point polls that are set, in their order.
void psx_safe_point_polls(CPUState* ctx, uint32_t resume_pc);
// Nonzero while a savestate request waits (0 without savestates).
int psx_safe_point_pending(void);
// Nonzero while netplay or the rollback self-check needs a replayable machine.
int psx_replay_locked(void);
// Nonzero while netplay runs (0 without it): presents and audio follow the session's pace.
int psx_netplay_running(void);
}
