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
// Nonzero while a savestate request waits (0 without savestates).
int psx_safe_point_pending(void);
// Nonzero while netplay or the rollback self-check needs a replayable machine.
int psx_replay_locked(void);
// Nonzero while netplay runs (0 without it): presents and audio follow the session's pace.
int psx_netplay_running(void);
}
