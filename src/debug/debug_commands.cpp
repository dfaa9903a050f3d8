// The command table: every command name the debug server knows, in lookup order, with its
// handler. Lookup is a linear scan; next to a network exchange its cost does not matter, and the
// order is part of what clients see (the first row of a name wins).
#include "debug/debug_commands.h"

#include <cstring>

#include "debug/debug_request.h"
#include "debug/debug_trace_commands.h"

namespace vx::debug {

void cmd_not_built(int id, const char*) { debug_server_send_error(id, "not available in this build"); }

}  // namespace vx::debug

namespace {

using namespace vx::debug;

struct DebugCommand {
    const char* name;
    debug_command_fn handler;
};

// Rows without a handler yet carry their family's name.
const DebugCommand s_commands[] = {
    {"phase_profile", cmd_phase_profile},
    {"starv_ring", cmd_not_built},  // diagnostic rings
    {"data_shards", cmd_data_shards},
    {"vsync_query_hle", cmd_vsync_query_hle},
    {"warm_cd_route", cmd_warm_cd_route},
    {"phase_hot", cmd_phase_hot},
    {"idle_skip", cmd_idle_skip},
    {"lockstep", cmd_lockstep},
    {"lockstep_func", cmd_lockstep_func},
    {"ping", cmd_ping},
    {"xlate", cmd_xlate},
    {"parity_dump", cmd_not_built},  // diagnostic rings
    {"parity_ctl", cmd_not_built},  // diagnostic rings
    {"devtrace_dump", cmd_not_built},  // diagnostic rings
    {"devtrace_ctl", cmd_not_built},  // diagnostic rings
    {"latency", cmd_not_built},  // diagnostic rings
    {"vk_perf", cmd_vk_perf},
    {"game_options", cmd_game_options},
    {"stack_profile", cmd_stack_profile},
    {"xprobe", cmd_xprobe},
    {"xprobe_arm", cmd_xprobe_arm},
    {"xprobe_watch", cmd_xprobe_watch},
    {"ce_profile", cmd_ce_profile},
    {"frame", cmd_not_built},  // frame recording, registers, guest memory
    {"frame_fingerprint", cmd_not_built},  // frame recording, registers, guest memory
    {"record_frame", cmd_not_built},  // frame recording, registers, guest memory
    {"record_frame_dump", cmd_not_built},  // frame recording, registers, guest memory
    {"record_reads_dump", cmd_not_built},  // frame recording, registers, guest memory
    {"get_registers", cmd_not_built},  // frame recording, registers, guest memory
    {"read_ram", cmd_not_built},  // frame recording, registers, guest memory
    {"dump_ram", cmd_not_built},  // frame recording, registers, guest memory
    {"write_ram", cmd_not_built},  // frame recording, registers, guest memory
    {"gpu_state", cmd_not_built},  // GPU, GTE, widescreen
    {"geom_correction", cmd_not_built},  // GPU, GTE, widescreen
    {"pgxp", cmd_not_built},  // GPU, GTE, widescreen
    {"ws_aspect_cone_site", cmd_not_built},  // GPU, GTE, widescreen
    {"ws_margin", cmd_not_built},  // GPU, GTE, widescreen
    {"ws_hud_mode", cmd_not_built},  // GPU, GTE, widescreen
    {"kernel_bless", cmd_kernel_bless},
    {"ws_aspect", cmd_not_built},  // GPU, GTE, widescreen
    {"ws_nw", cmd_not_built},  // GPU, GTE, widescreen
    {"scanline", cmd_not_built},  // GPU, GTE, widescreen
    {"ws_backdrop_ring", cmd_not_built},  // GPU, GTE, widescreen
    {"ws_ui_groups", cmd_not_built},  // GPU, GTE, widescreen
    {"ws_backdrop_margin", cmd_not_built},  // GPU, GTE, widescreen
    {"ws_backdrop_stretch", cmd_not_built},  // GPU, GTE, widescreen
    {"ws_dbg_stretch", cmd_not_built},  // GPU, GTE, widescreen
    {"ws_far_threshold", cmd_not_built},  // GPU, GTE, widescreen
    {"ws_dome", cmd_not_built},  // GPU, GTE, widescreen
    {"ws_dome_probe", cmd_not_built},  // GPU, GTE, widescreen
    {"ws_census", cmd_not_built},  // GPU, GTE, widescreen
    {"tolv_freshfix", cmd_not_built},  // GPU, GTE, widescreen
    {"mem_words", cmd_not_built},  // frame recording, registers, guest memory
    {"vram_peek", cmd_not_built},  // GPU, GTE, widescreen
    {"gl_coh_ring", cmd_not_built},  // renderer, presentation
    {"gl_present_ring", cmd_not_built},  // renderer, presentation
    {"present_ring", cmd_not_built},  // renderer, presentation
    {"frame_perf", cmd_not_built},  // renderer, presentation
    {"gl_ws_ablate", cmd_not_built},  // renderer, presentation
    {"gl_interp", cmd_not_built},  // renderer, presentation
    {"gl_wide_fast", cmd_not_built},  // renderer, presentation
    {"synth_recurse", cmd_synth_recurse},
    {"gl_fbo_peek", cmd_not_built},  // renderer, presentation
    {"gl_vram_diff", cmd_not_built},  // renderer, presentation
    {"irq_state", cmd_irq_state},
    {"vblank_rate", cmd_vblank_rate},
    {"cycles_to_next_event", cmd_cycles_to_next_event},
    {"timers_state", cmd_timers_state},
    {"cdrom_state", cmd_cdrom_state},
    {"cdrom_sector_dump", cmd_cdrom_sector_dump},
    {"cdrom_sector_history", cmd_cdrom_sector_history},
    {"cdrom_sector_history_clear", cmd_cdrom_sector_history_clear},
    {"cdrom_command_history", cmd_cdrom_command_history},
    {"cdrom_command_history_clear", cmd_cdrom_command_history_clear},
    {"cdrom_trace_dump", cmd_cdrom_trace_dump},
    {"cdrom_trace_clear", cmd_cdrom_trace_clear},
    {"dma_state", cmd_dma_state},
    {"dma_trace_dump", cmd_dma_trace_dump},
    {"dma_trace_clear", cmd_dma_trace_clear},
    {"dma_cdrom_history", cmd_dma_cdrom_history},
    {"sio_state", cmd_sio_state},
    {"mc_status", cmd_mc_status},
    {"spu_status", cmd_spu_status},
    {"spu_voices", cmd_spu_voices},
    {"spu_ram", cmd_spu_ram},
    {"spu_events", cmd_spu_events},
    {"spu_events_reset", cmd_spu_events_reset},
    {"audio_stats", cmd_audio_stats},
    {"audio_wav", cmd_audio_wav},
    {"audio_events", cmd_audio_events},
    {"card_buffer_dump", cmd_card_buffer_dump},
    {"sio_arm_audit", cmd_sio_arm_audit},
    {"sio_burst_stats", cmd_sio_burst_stats},
    {"pace_state", cmd_pace_state},
    {"chain_trace", cmd_chain_trace},
    {"sio_trace", cmd_sio_trace},
    {"sio_trace_window", cmd_sio_trace_window},
    {"sio_pc_trace", cmd_sio_pc_trace},
    {"sio_pc_window", cmd_sio_pc_window},
    {"sio_ctrl_reg_trace", cmd_sio_ctrl_reg_trace},
    {"sio_ctrl_reg_window", cmd_sio_ctrl_reg_window},
    {"sio_ctrl_reg_clear", cmd_sio_ctrl_reg_clear},
    {"restore_trace", cmd_restore_trace},
    {"restore_trace_window", cmd_restore_trace_window},
    {"restore_trace_clear", cmd_restore_trace_clear},
    {"thread_trace", cmd_thread_trace},
    {"thread_trace_clear", cmd_thread_trace_clear},
    {"thread_ctx_ring", cmd_thread_ctx_ring},
    {"sreg_trace_dump", cmd_sreg_trace_dump},
    {"sreg_trace_find", cmd_sreg_trace_find},
    {"sreg_trace_stats", cmd_sreg_trace_stats},
    {"sreg_trace_clear", cmd_sreg_trace_clear},
    {"probe_trace", cmd_probe_trace},
    {"probe_clear", cmd_probe_clear},
    {"dirty_ram_stats", cmd_dirty_ram_stats},
    {"dirty_ram_unsupported", cmd_dirty_ram_unsupported},
    {"dirty_block_log", cmd_dirty_block_log},
    {"dirty_flow_log", cmd_dirty_flow_log},
    {"dirty_insn_log", cmd_dirty_insn_log},
    {"dirty_insn_dump_file", cmd_dirty_insn_dump_file},
    {"dirty_block_dump_file", cmd_dirty_block_dump_file},
    {"fntrace_arm", cmd_fntrace_arm},
    {"fntrace_arm_clear", cmd_fntrace_arm_clear},
    {"fntrace_armed", cmd_fntrace_armed},
    {"fntrace_clear", cmd_fntrace_clear},
    {"fntrace_dump", cmd_fntrace_dump},
    {"unknown_dispatch_log", cmd_unknown_dispatch_log},
    {"bioscall_dump", cmd_bioscall_dump},
    {"bios_info", cmd_bios_info},
    {"hle_dump", cmd_hle_dump},
    {"card_trace_dump", cmd_card_trace_dump},
    {"card_txn_dump", cmd_card_txn_dump},
    {"card_read_summary", cmd_card_read_summary},
    {"card_read_summary_reset", cmd_card_read_summary_reset},
    {"card_data_writes", cmd_card_data_writes},
    {"card_data_writes_reset", cmd_card_data_writes_reset},
    {"sio_irq_dump", cmd_sio_irq_dump},
    {"sio_irq_window", cmd_sio_irq_window},
    {"evcb_snapshot", cmd_evcb_snapshot},
    {"evcb_walk_dump", cmd_evcb_walk_dump},
    {"evcb_walk_stats", cmd_evcb_walk_stats},
    {"imask_trace", cmd_imask_trace},
    {"card_handoff", cmd_card_handoff},
    {"watch", cmd_watch},
    {"unwatch", cmd_unwatch},
    {"wtrace_arm", cmd_wtrace_arm},
    {"wtrace_disarm", cmd_wtrace_disarm},
    {"wtrace_disarm_all", cmd_wtrace_disarm_all},
    {"wtrace_reset", cmd_wtrace_reset},
    {"wtrace_ranges", cmd_wtrace_ranges},
    {"wtrace_dump", cmd_wtrace_dump},
    {"cdrom_timing_dump", cmd_cdrom_timing_dump},
    {"wtrace_stats", cmd_wtrace_stats},
    {"wtrace_boot_dump", cmd_wtrace_boot_dump},
    {"wtrace_boot_summary", cmd_wtrace_boot_summary},
    {"wtrace_boot_stats", cmd_wtrace_boot_stats},
    {"wtrace_boot_reset", cmd_wtrace_boot_reset},
    {"wtrace_all_dump", cmd_wtrace_all_dump},
    {"wtrace_all_stats", cmd_wtrace_all_stats},
    {"wtrace_all_reset", cmd_wtrace_all_reset},
    {"wtrace_trans_dump", cmd_wtrace_trans_dump},
    {"wtrace_trans_stats", cmd_wtrace_trans_stats},
    {"wtrace_trans_reset", cmd_wtrace_trans_reset},
    {"call_focus_dump", cmd_call_focus_dump},
    {"call_focus_stats", cmd_call_focus_stats},
    {"call_focus_reset", cmd_call_focus_reset},
    {"wtrace_range", cmd_wtrace_range},
    {"wtrace_add", cmd_wtrace_arm},
    {"wtrace_del", cmd_wtrace_disarm},
    {"wtrace_clear", cmd_wtrace_reset},
    {"freeze_check", cmd_freeze_check},
    {"d44_ring", cmd_not_built},  // interrupt, stack, dispatch rings
    {"irqctx_ring", cmd_not_built},  // interrupt, stack, dispatch rings
    {"sp_ring", cmd_not_built},  // interrupt, stack, dispatch rings
    {"disp_ring", cmd_not_built},  // interrupt, stack, dispatch rings
    {"cyc_watch", cmd_not_built},  // cycle watch, PC probes
    {"cyc_watch_dump", cmd_not_built},  // cycle watch, PC probes
    {"cyc_watch_clear", cmd_not_built},  // cycle watch, PC probes
    {"pc_probe_arm", cmd_not_built},  // cycle watch, PC probes
    {"pc_probe_dump", cmd_not_built},  // cycle watch, PC probes
    {"pc_probe_clear", cmd_not_built},  // cycle watch, PC probes
    {"mmio_dump", cmd_mmio_dump},
    {"mmio_clear", cmd_mmio_clear},
    {"capture_freeze", cmd_capture_freeze},
    {"rtrace_dump", cmd_rtrace_dump},
    {"rtrace_clear", cmd_rtrace_clear},
    {"rtrace_arm", cmd_rtrace_arm},
    {"rtrace_ranges", cmd_rtrace_ranges},
    {"rtrace_stats", cmd_rtrace_stats},
    {"gp1_dump", cmd_gp1_dump},
    {"mdec_state", cmd_mdec_state},
    {"mdec_trace", cmd_mdec_trace},
    {"fmv_state", cmd_fmv_state},
    {"mdec_trace_clear", cmd_mdec_trace_clear},
    {"set_input", cmd_not_built},  // input override, routes
    {"press", cmd_not_built},  // input override, routes
    {"pad_status", cmd_not_built},  // input override, routes
    {"clear_input", cmd_not_built},  // input override, routes
    {"input_route_clear", cmd_not_built},  // input override, routes
    {"input_route_append", cmd_not_built},  // input override, routes
    {"input_route_start", cmd_not_built},  // input override, routes
    {"input_route_stop", cmd_not_built},  // input override, routes
    {"input_route_status", cmd_not_built},  // input override, routes
    {"savestate", cmd_not_built},  // savestates, turbo
    {"savestate_status", cmd_not_built},  // savestates, turbo
    {"turbo", cmd_not_built},  // savestates, turbo
    {"turbo_state", cmd_not_built},  // savestates, turbo
    {"pause", cmd_pause},
    {"continue", cmd_continue},
    {"step", cmd_step},
    {"run_to_frame", cmd_run_to_frame},
    {"dirty_break_range", cmd_not_built},  // dirty-RAM break
    {"dirty_break_clear", cmd_not_built},  // dirty-RAM break
    {"dirty_break_state", cmd_not_built},  // dirty-RAM break
    {"history", cmd_not_built},  // frame history, RAM snapshots
    {"get_frame", cmd_not_built},  // frame history, RAM snapshots
    {"frame_range", cmd_not_built},  // frame history, RAM snapshots
    {"frame_timeseries", cmd_not_built},  // frame history, RAM snapshots
    {"first_failure", cmd_not_built},  // frame history, RAM snapshots
    {"read_frame_ram", cmd_not_built},  // frame history, RAM snapshots
    {"set_snapshot", cmd_not_built},  // frame history, RAM snapshots
    {"get_snapshots", cmd_not_built},  // frame history, RAM snapshots
    {"screenshot", cmd_not_built},  // screenshots, display and GP0 rings
    {"screenshot_file", cmd_not_built},  // screenshots, display and GP0 rings
    {"screenshot_hires", cmd_not_built},  // screenshots, display and GP0 rings
    {"present_shot", cmd_not_built},  // screenshots, display and GP0 rings
    {"present_shot_seq", cmd_not_built},  // screenshots, display and GP0 rings
    {"display_ring_get", cmd_not_built},  // screenshots, display and GP0 rings
    {"display_ring_aux", cmd_not_built},  // screenshots, display and GP0 rings
    {"display_ring_stats", cmd_not_built},  // screenshots, display and GP0 rings
    {"dump_buffer", cmd_not_built},  // screenshots, display and GP0 rings
    {"wide_full", cmd_not_built},  // screenshots, display and GP0 rings
    {"wide_shot", cmd_not_built},  // screenshots, display and GP0 rings
    {"gpu_opcodes", cmd_not_built},  // screenshots, display and GP0 rings
    {"gpu_ring_stats", cmd_not_built},  // screenshots, display and GP0 rings
    {"gpu_frame_dump", cmd_not_built},  // screenshots, display and GP0 rings
    {"a0_history", cmd_not_built},  // GPU transfer, GTE histories
    {"c0_history", cmd_not_built},  // GPU transfer, GTE histories
    {"capture_quads", cmd_not_built},  // GPU transfer, GTE histories
    {"get_quads", cmd_not_built},  // GPU transfer, GTE histories
    {"gte_state", cmd_not_built},  // GPU transfer, GTE histories
    {"gte_ring_dump", cmd_not_built},  // GPU transfer, GTE histories
    {"gte_intpl_dump", cmd_not_built},  // GPU transfer, GTE histories
    {"gte_frame_stats", cmd_not_built},  // GPU transfer, GTE histories
    {"gte_latch_dump", cmd_not_built},  // GPU transfer, GTE histories
    {"quit", cmd_quit},
    {"dispatch_stats", cmd_dispatch_stats},
    {"dispatch_check", cmd_dispatch_check},
    {"dispatch_tail", cmd_dispatch_tail},
    {"card_mgr_trace", cmd_card_mgr_trace},
    {"card_mgr_clear", cmd_card_mgr_clear},
    {"fn_filter", cmd_fn_filter},
    {"fn_disable", cmd_fn_disable},
    {"fn_clear", cmd_fn_clear},
    {"fn_stats", cmd_fn_stats},
    {"fn_entry_dump", cmd_fn_entry_dump},
    {"fn_entry_tail", cmd_fn_entry_tail},
    {"fn_exit_dump", cmd_fn_exit_dump},
    {"overlay_dump", cmd_overlay_dump},
    {"cd_read_log", cmd_cd_read_log},
    {"overlay_loader_status", cmd_overlay_loader_status},
    {"overlay_candidates", cmd_overlay_candidates},
    {"overlay_native_ring", cmd_overlay_native_ring},
    {"overlay_irq_suppress_on", cmd_overlay_irq_suppress_on},
    {"overlay_irq_suppress_off", cmd_overlay_irq_suppress_off},
    {"overlay_irq_ratelimit", cmd_overlay_irq_ratelimit},
    {"overlay_native_event_granularity", cmd_overlay_native_event_granularity},
    {"event_ring_dump", cmd_event_ring_dump},
    {"event_ring_tail", cmd_event_ring_tail},
    {"event_ring_clear", cmd_event_ring_clear},
    {"overlay_diff_on", cmd_overlay_diff_on},
    {"overlay_diff_off", cmd_overlay_diff_off},
    {"overlay_shadow_dump", cmd_overlay_shadow_dump},
    {"overlay_shadow_detail", cmd_overlay_shadow_detail},
    {"overlay_fp_dump", cmd_overlay_fp_dump},
    {"dirty_insn_gate", cmd_dirty_insn_gate},
    {"insn_freeze", cmd_insn_freeze},
    {"insn_freeze_status", cmd_insn_freeze_status},
    {"insn_freeze_target", cmd_insn_freeze_target},
    {"s3_smear_watch", cmd_s3_smear_watch},
    {"callret_watch", cmd_callret_watch},
    {"insn_freeze_snapshot", cmd_insn_freeze_snapshot},
    {"ra_load_watch", cmd_ra_load_watch},
    {"overlay_native_on", cmd_overlay_native_on},
    {"overlay_native_off", cmd_overlay_native_off},
    {"overlay_native_block", cmd_overlay_native_block},
    {"overlay_cps_probe", cmd_overlay_cps_probe},
    {"overlay_capture_dump", cmd_overlay_capture_dump},
    {"cdrom_instant_rate", cmd_cdrom_instant_rate},
    {"cd_overwrite", cmd_cd_overwrite},
    {"cdrom_bursts", cmd_cdrom_bursts},
    {"cdrom_timing", cmd_cdrom_timing},
    {"turbo_loads", cmd_turbo_loads},
    {"turbo_audio_sink", cmd_turbo_audio_sink},
    {"load_transitions", cmd_load_transitions},
    {"autocompile_status", cmd_autocompile_status},
    {"autocompile_run", cmd_autocompile_run},
    {"overlay_rescan", cmd_overlay_rescan},
    {nullptr, nullptr},
};

constexpr int k_rows = int(sizeof s_commands / sizeof s_commands[0]) - 1;

}  // namespace

extern "C" {

debug_command_fn debug_command_find(const char* name) {
    if (!name || !name[0]) return nullptr;
    for (const DebugCommand* row = s_commands; row->name; ++row)
        if (std::strcmp(row->name, name) == 0) return row->handler;
    return nullptr;
}

int debug_command_count(void) { return k_rows; }

const char* debug_command_name(int index) { return index >= 0 && index < k_rows ? s_commands[index].name : nullptr; }

debug_command_fn debug_command_handler(int index) {
    return index >= 0 && index < k_rows ? s_commands[index].handler : nullptr;
}

}  // extern "C"
