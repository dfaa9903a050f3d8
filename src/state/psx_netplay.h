// The netplay interface: a two-player session with input exchange, its rollback engine and its
// input scheduler. This build has no netplay layer: every operation answers as inactive, so that
// all callers take their offline paths, and starting a session always fails. What is live is the
// configuration record (defaults, then the environment, then the command line), the pad
// normalisation and the fixed answers. The start-button diagnostics, which the offline pad
// sampling also uses, are in sound_input/start_diag.h; the rewind browser is in psx_rewind.h, the
// lobby client in psx_lobby_client.h, the rollback self-check in psx_selfcheck.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "state/psx_rewind.h"
#include "sound_input/start_diag.h"
#include "state/psx_selfcheck.h"  // PsxNetPad

struct CPUState;

extern "C" {

// ---- configuration ----
struct psx_netplay_config {
    int enabled;          // PSX_NETPLAY, --netplay, any --net- option
    int local_slot;       // PSX_NET_SLOT, --net-slot
    int slot_count;       // PSX_NET_SLOTS
    int reserved0;        // cleared by the defaults, used by nothing here
    int reserved1;
    int input_player;     // -1 = the local slot; PSX_NET_INPUT_PLAYER, --net-input-player
    int input_delay;      // frames; PSX_NET_DELAY, --net-delay
    int prediction;       // frames; PSX_NET_PREDICTION
    int reserved2;
    int force_turn;       // PSX_NET_FORCE_TURN
    int transport;        // 0 default, 1 ICE, 2 LAN; PSX_NET_TRANSPORT
    int mode;             // 0 delay, 1 rollback; PSX_NET_MODE
    uint32_t session_id;  // PSX_NET_SESSION_ID, --net-session-id
    char bind[64];        // PSX_NET_BIND, --net-bind (at most 63 characters)
    char peer[64];        // PSX_NET_PEER, --net-peer
};

// Clears the record and sets the defaults (off, slot 0 of 2, input player -1, delay 2,
// prediction 4, session 1, bind "0.0.0.0:7777"). Nothing without a record.
void psx_netplay_config_defaults(psx_netplay_config* cfg);
// Applies the PSX_NET* variables in field order; an empty value leaves its field. Nothing without
// a record.
void psx_netplay_apply_env(psx_netplay_config* cfg);
// Copies `text` into a bind or peer field: at most 63 characters, terminated.
void psx_netplay_copy_address(char dst[64], const char* text);

// ---- pads ----
// Marks the sample valid, snaps each stick axis in 105..151 to 128, and centres all four axes
// (0x80) when the sample is not analog.
void psx_netplay_normalize_pad(PsxNetPad* pad);
// Back to the offline pads (no caller in this build).
void psx_netplay_release_pads(void);
// The buttons of the live pad; always released (0xFFFF) and 0 here.
int psx_netplay_live_pad_buttons(uint16_t* out);

// ---- diagnostics ----
// Writes "off" (the kind of netplay layer present) into `text`, both outputs 0; returns 0.
int psx_netplay_diag_snapshot(char* text, size_t size, int* a, int* b);
// Writes "off" (at most size - 1 characters), both outputs 0.
void psx_netplay_admit_wait_info(char* text, size_t size, int* a, int* b);

// ---- session (inert) ----
int psx_netplay_active(void);
int psx_netplay_is_running(void);
int psx_netplay_ice_failed(void);
int psx_netplay_input_player(void);
uint32_t psx_netplay_sim_tick(void);
int psx_netplay_cd_bisect_active(void);
int psx_netplay_needs_local_sample(void);
int psx_netplay_input_desync(void);
int psx_netplay_peer_disconnected(void);
int psx_netplay_is_host(void);
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
int psx_netplay_in_load_barrier(void);
int psx_netplay_consume_load_apply_failed(void);
int psx_netplay_remote_lead(void);
int psx_netplay_catchup_budget(void);
uint32_t psx_netplay_resolved_through(void);
uint32_t psx_netplay_hash_confirm_through(void);
int psx_netplay_rollback_mode(void);
int psx_netplay_is_resimulating(void);
void psx_netplay_diag_tick(void);
void psx_netplay_shutdown(void);
void psx_netplay_cold_reset(void);
void psx_netplay_stage_local(const PsxNetPad* pad);
void psx_netplay_pad_trace_dev(int slot, const PsxNetPad* pad);
void psx_netplay_on_rb_snap_loaded(void);
void psx_netplay_hc_fork_recovery_restart(void);
void psx_netplay_hc_fork_recovery_clear(void);
void psx_netplay_cd_bisect_arm(void);
void psx_netplay_touch_peer_liveness(void);
void psx_netplay_bind_guest_saves(void);
void psx_netplay_pump(void);
void psx_netplay_finish_frame(void);
void psx_netplay_catchup_consume_frame(void);
void psx_netplay_wait_recv(void);
void psx_netplay_bind_cpu(CPUState* ctx);
void psx_netplay_poll_snap(CPUState* ctx, uint32_t pc);
const char* psx_netplay_transport_name(void);  // "none"
int psx_netplay_local_slot(void);               // -1
int psx_netplay_start(const psx_netplay_config* cfg);  // -1: no session can start
uint32_t psx_netplay_running_liveness_timeout_ms(void);  // 1500
int psx_netplay_poll_admit(void);               // 1: admitted
int psx_netplay_input_delay(void);              // 2

// ---- rollback engine (inert) ----
int psx_netplay_rb_top_level_resume_active(void);
int psx_netplay_rb_recover_null_pc(CPUState* ctx, uint32_t* out_pc);
int psx_netplay_rb_begin_rewind(void);
int psx_netplay_rb_tip_extend(void);
int psx_netplay_rb_rewind_suppressed(void);
int psx_netplay_rb_fmv_defer_rewind(void);
int psx_netplay_rb_fmv_media_active(void);
int psx_netplay_rb_lockstep_no_invent(void);
int psx_netplay_rb_fmv_settle_active(void);
int psx_netplay_rb_fmv_desync_hold(void);
int psx_netplay_rb_post_fmv_heal_eligible(void);
int psx_netplay_rb_fmv_episode_unsafe(void);
int psx_netplay_rb_media_kf_probe_match(void);
int psx_netplay_rb_media_kf_on_ready(void);
int psx_netplay_rb_media_kf_busy(void);
int psx_netplay_rb_take_promote_sweep(void);
int psx_netplay_rb_fmv_unlock_grace_active(void);
int psx_netplay_rb_boot_dig0_gate(void);
int psx_netplay_rb_active(void);
int psx_netplay_rb_is_resimulating(void);
int psx_netplay_rb_tip_holding(void);
uint32_t psx_netplay_rb_episode_target(void);
int psx_netplay_rb_tip_hold_invent_slack(void);
int psx_netplay_rb_tip_hold_rereplay_pending(void);
uint32_t psx_netplay_rb_tip_hold_rereplay_from(void);
int psx_netplay_rb_tip_runway(void);
int psx_netplay_rb_ignore_peer_frame_commit(void);
int psx_netplay_rb_abort_resim_core_mismatch(void);
int psx_netplay_rb_load_pending(void);
int psx_netplay_rb_baseline_fork_cap(void);
int psx_netplay_rb_try_admit(void);
uint32_t psx_netplay_rb_confirmed_frontier(void);
int psx_netplay_rb_confirmed_remaining(void);
uint32_t psx_netplay_rb_episode_count(void);
uint32_t psx_netplay_rb_take_replay_ticks(void);
uint64_t psx_netplay_rb_replay_ticks_total(void);
int psx_netplay_rb_phase(void);
int psx_netplay_rb_snap_count(void);
uint32_t psx_netplay_rb_sticky_bb_pc(void);  // the savestate resume candidate; 0 here
uint32_t psx_netplay_rb_rtt_estimate_ms(void);
void psx_netplay_rb_bind(CPUState* ctx);
void psx_netplay_rb_start(void);
void psx_netplay_rb_shutdown(void);
void psx_netplay_rb_cold_reset(void);
void psx_netplay_rb_poll(CPUState* ctx, uint32_t pc);
void psx_netplay_rb_flush_resume(void);
void psx_netplay_rb_request_snap(void);
void psx_netplay_rb_clear_fmv_desync_hold(void);
void psx_netplay_rb_request_post_fmv_heal_kf(void);
void psx_netplay_rb_poll_replay_stall(void);
void psx_netplay_rb_pump(void);
void psx_netplay_rb_boot_dig0_note_local(uint32_t digest);
void psx_netplay_rb_boot_dig0_note_peer(uint32_t digest);
void psx_netplay_rb_tip_hold_block_quiet(void);
void psx_netplay_rb_finish_frame(void);
void psx_netplay_rb_ownership_step(void);
// Copies the whole context into `dst` with its pc set to 0 (the present digest's view), when both
// are given.
void psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* ctx);

// ---- input scheduler (inert) ----
int np_sched_pre_admit(void);                // 0
uint32_t np_sched_wire_for_sim(uint32_t tick);  // the tick unchanged
int np_sched_real_delay_enabled(void);       // 1
// Sets the reason to "stub" and answers 1.
int np_sched_on_remote_miss(uint32_t sim, uint32_t wire, int lead, int delay, int budget, const char** reason);
const char* np_sched_admit_stall_tag(void);  // ""
void np_sched_bind(const psx_netplay_config* cfg);
void np_sched_reset_session(void);
void np_sched_sync_delay_from_session(void);
void np_sched_note_remote_hit(uint32_t sim);
void np_sched_post_admit(void);
void np_sched_set_admit_stall(const char* tag);
void np_sched_clear_admit_stall(void);
void np_sched_note_mispredict(uint32_t sim);
void np_sched_note_episode_boundary(uint32_t sim);
void np_sched_arm_absurd_invent_catchup(void);
void psx_netplay_timesync_on_episode_boundary(uint32_t sim);
}
