// The fixed answers of the netplay session, its rollback engine and its input scheduler. No
// session ever starts in this build, so every caller sees "inactive" and takes its offline path.
#include <cstring>

#include "core/cpu_state.h"
#include "state/psx_netplay.h"

extern "C" {

// ---- session ----
int psx_netplay_active(void) { return 0; }
// None of these answers reads or keeps state, so they are the same before psx_netplay_start, after
// it has failed and after psx_netplay_shutdown. The self-check relies on psx_netplay_active being
// 0: a nonzero answer would make psx_selfcheck_finish_frame drop its snapshot and turn itself off.
int psx_netplay_is_running(void) { return 0; }
int psx_netplay_ice_failed(void) { return 0; }
// Answers an index, 0, while psx_netplay_local_slot answers -1; the input_player default of -1 in
// the configuration does not reach this call.
int psx_netplay_input_player(void) { return 0; }
uint32_t psx_netplay_sim_tick(void) { return 0; }
int psx_netplay_cd_bisect_active(void) { return 0; }
int psx_netplay_needs_local_sample(void) { return 0; }
int psx_netplay_input_desync(void) { return 0; }
int psx_netplay_peer_disconnected(void) { return 0; }
int psx_netplay_is_host(void) { return 0; }
// The slot is not looked at, so a negative or too large one gets 0 as well, and nothing is queued.
int psx_netplay_request_save(int) { return 0; }
int psx_netplay_request_load(int) { return 0; }
int psx_netplay_in_load_barrier(void) { return 0; }
int psx_netplay_consume_load_apply_failed(void) { return 0; }
int psx_netplay_remote_lead(void) { return 0; }
int psx_netplay_catchup_budget(void) { return 0; }
uint32_t psx_netplay_resolved_through(void) { return 0; }
uint32_t psx_netplay_hash_confirm_through(void) { return 0; }
int psx_netplay_rollback_mode(void) { return 0; }
int psx_netplay_is_resimulating(void) { return 0; }
void psx_netplay_diag_tick(void) {}
void psx_netplay_shutdown(void) {}
void psx_netplay_cold_reset(void) {}
// The sample is neither read nor kept, so the pointer may be null or go out of use right after the
// call.
void psx_netplay_stage_local(const PsxNetPad*) {}
void psx_netplay_pad_trace_dev(int, const PsxNetPad*) {}
void psx_netplay_on_rb_snap_loaded(void) {}
void psx_netplay_hc_fork_recovery_restart(void) {}
void psx_netplay_hc_fork_recovery_clear(void) {}
void psx_netplay_cd_bisect_arm(void) {}
void psx_netplay_touch_peer_liveness(void) {}
void psx_netplay_bind_guest_saves(void) {}
void psx_netplay_pump(void) {}
void psx_netplay_finish_frame(void) {}
void psx_netplay_catchup_consume_frame(void) {}
void psx_netplay_wait_recv(void) {}
void psx_netplay_bind_cpu(CPUState*) {}
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
const char* psx_netplay_transport_name(void) { return "none"; }
int psx_netplay_local_slot(void) { return -1; }
// Fails without reading the record, so a null or incomplete configuration gets the same -1 as a
// full one.
int psx_netplay_start(const psx_netplay_config*) { return -1; }
// Not 0 like its neighbours: the 1500 ms stand even though no session runs.
uint32_t psx_netplay_running_liveness_timeout_ms(void) { return 1500; }
// Here 1 means admitted, so a loop that waits for admission ends at its first call; answering 0
// like the lines above would keep it waiting.
int psx_netplay_poll_admit(void) { return 1; }
// The same 2 frames as the configuration default, but fixed: input_delay in the record, and so
// PSX_NET_DELAY, does not change it.
int psx_netplay_input_delay(void) { return 2; }

// ---- rollback engine ----
int psx_netplay_rb_top_level_resume_active(void) { return 0; }
// The output PC is left unwritten, so a caller may read it only after a nonzero answer.
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }
int psx_netplay_rb_begin_rewind(void) { return 0; }
int psx_netplay_rb_tip_extend(void) { return 0; }
int psx_netplay_rb_rewind_suppressed(void) { return 0; }
int psx_netplay_rb_fmv_defer_rewind(void) { return 0; }
int psx_netplay_rb_fmv_media_active(void) { return 0; }
int psx_netplay_rb_lockstep_no_invent(void) { return 0; }
int psx_netplay_rb_fmv_settle_active(void) { return 0; }
int psx_netplay_rb_fmv_desync_hold(void) { return 0; }
int psx_netplay_rb_post_fmv_heal_eligible(void) { return 0; }
int psx_netplay_rb_fmv_episode_unsafe(void) { return 0; }
int psx_netplay_rb_media_kf_probe_match(void) { return 0; }
int psx_netplay_rb_media_kf_on_ready(void) { return 0; }
int psx_netplay_rb_media_kf_busy(void) { return 0; }
int psx_netplay_rb_take_promote_sweep(void) { return 0; }
int psx_netplay_rb_fmv_unlock_grace_active(void) { return 0; }
int psx_netplay_rb_boot_dig0_gate(void) { return 0; }
int psx_netplay_rb_active(void) { return 0; }
int psx_netplay_rb_is_resimulating(void) { return 0; }
int psx_netplay_rb_tip_holding(void) { return 0; }
uint32_t psx_netplay_rb_episode_target(void) { return 0; }
int psx_netplay_rb_tip_hold_invent_slack(void) { return 0; }
int psx_netplay_rb_tip_hold_rereplay_pending(void) { return 0; }
uint32_t psx_netplay_rb_tip_hold_rereplay_from(void) { return 0; }
int psx_netplay_rb_tip_runway(void) { return 0; }
int psx_netplay_rb_ignore_peer_frame_commit(void) { return 0; }
int psx_netplay_rb_abort_resim_core_mismatch(void) { return 0; }
int psx_netplay_rb_load_pending(void) { return 0; }
int psx_netplay_rb_baseline_fork_cap(void) { return 0; }
int psx_netplay_rb_try_admit(void) { return 0; }
uint32_t psx_netplay_rb_confirmed_frontier(void) { return 0; }
int psx_netplay_rb_confirmed_remaining(void) { return 0; }
uint32_t psx_netplay_rb_episode_count(void) { return 0; }
// Nothing is ever replayed here, so taking the count clears nothing and a repeated call gives 0
// again.
uint32_t psx_netplay_rb_take_replay_ticks(void) { return 0; }
uint64_t psx_netplay_rb_replay_ticks_total(void) { return 0; }
int psx_netplay_rb_phase(void) { return 0; }
int psx_netplay_rb_snap_count(void) { return 0; }
uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }
uint32_t psx_netplay_rb_rtt_estimate_ms(void) { return 0; }
void psx_netplay_rb_bind(CPUState*) {}
void psx_netplay_rb_start(void) {}
void psx_netplay_rb_shutdown(void) {}
void psx_netplay_rb_cold_reset(void) {}
void psx_netplay_rb_poll(CPUState*, uint32_t) {}
void psx_netplay_rb_flush_resume(void) {}
void psx_netplay_rb_request_snap(void) {}
void psx_netplay_rb_clear_fmv_desync_hold(void) {}
void psx_netplay_rb_request_post_fmv_heal_kf(void) {}
void psx_netplay_rb_poll_replay_stall(void) {}
void psx_netplay_rb_pump(void) {}
void psx_netplay_rb_boot_dig0_note_local(uint32_t) {}
void psx_netplay_rb_boot_dig0_note_peer(uint32_t) {}
void psx_netplay_rb_tip_hold_block_quiet(void) {}
void psx_netplay_rb_finish_frame(void) {}
void psx_netplay_rb_ownership_step(void) {}

// Unlike its neighbours this one does real work, with or without a session. If either pointer is
// null, `dst` keeps its old contents.
void psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* ctx) {
    if (!dst || !ctx) return;
    // Copies the struct byte for byte, so the two contexts must not overlap; the cast marks the
    // raw copy over a struct as intended.
    std::memcpy(static_cast<void*>(dst), ctx, sizeof *dst);
    // Only the copy loses its PC. Two contexts that differ in nothing but the resume address then
    // give equal bytes; take_record in psx_selfcheck.cpp clears the PC of its own copy in the same
    // way.
    dst->pc = 0;
}

// ---- input scheduler ----
int np_sched_pre_admit(void) { return 0; }
// No delay is added: tick 100 stays 100, although psx_netplay_input_delay answers 2.
uint32_t np_sched_wire_for_sim(uint32_t tick) { return tick; }
int np_sched_real_delay_enabled(void) { return 1; }
// The ticks, lead, delay and budget have no influence on the answer.
int np_sched_on_remote_miss(uint32_t, uint32_t, int, int, int, const char** reason) {
    // The reason is optional, and what it receives is a string literal, which the caller must not
    // free or change.
    if (reason) *reason = "stub";
    return 1;
}
// Stays the same after np_sched_set_admit_stall, which drops its tag; the pointer is never null.
const char* np_sched_admit_stall_tag(void) { return ""; }
void np_sched_bind(const psx_netplay_config*) {}
void np_sched_reset_session(void) {}
void np_sched_sync_delay_from_session(void) {}
void np_sched_note_remote_hit(uint32_t) {}
void np_sched_post_admit(void) {}
void np_sched_set_admit_stall(const char*) {}
void np_sched_clear_admit_stall(void) {}
void np_sched_note_mispredict(uint32_t) {}
void np_sched_note_episode_boundary(uint32_t) {}
void np_sched_arm_absurd_invent_catchup(void) {}
void psx_netplay_timesync_on_episode_boundary(uint32_t) {}
}
