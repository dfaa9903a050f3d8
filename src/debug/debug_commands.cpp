// The command table: every command name the debug server knows, in lookup order, with its
// handler. Lookup is a linear scan; next to a network exchange its cost does not matter, and the
// order is part of what clients see (the first row of a name wins).
#include "debug/debug_commands.h"

#include <cstring>

#include "debug/debug_request.h"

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
    {"irq_state", cmd_not_built},  // timers, interrupts, CD-ROM, DMA
    {"vblank_rate", cmd_not_built},  // timers, interrupts, CD-ROM, DMA
    {"cycles_to_next_event", cmd_not_built},  // timers, interrupts, CD-ROM, DMA
    {"timers_state", cmd_not_built},  // timers, interrupts, CD-ROM, DMA
    {"cdrom_state", cmd_not_built},  // timers, interrupts, CD-ROM, DMA
    {"cdrom_sector_dump", cmd_not_built},  // timers, interrupts, CD-ROM, DMA
    {"cdrom_sector_history", cmd_not_built},  // timers, interrupts, CD-ROM, DMA
    {"cdrom_sector_history_clear", cmd_not_built},  // timers, interrupts, CD-ROM, DMA
    {"cdrom_command_history", cmd_not_built},  // timers, interrupts, CD-ROM, DMA
    {"cdrom_command_history_clear", cmd_not_built},  // timers, interrupts, CD-ROM, DMA
    {"cdrom_trace_dump", cmd_not_built},  // timers, interrupts, CD-ROM, DMA
    {"cdrom_trace_clear", cmd_not_built},  // timers, interrupts, CD-ROM, DMA
    {"dma_state", cmd_not_built},  // timers, interrupts, CD-ROM, DMA
    {"dma_trace_dump", cmd_not_built},  // timers, interrupts, CD-ROM, DMA
    {"dma_trace_clear", cmd_not_built},  // timers, interrupts, CD-ROM, DMA
    {"dma_cdrom_history", cmd_not_built},  // timers, interrupts, CD-ROM, DMA
    {"sio_state", cmd_not_built},  // serial port, cards, SPU, audio
    {"mc_status", cmd_not_built},  // serial port, cards, SPU, audio
    {"spu_status", cmd_not_built},  // serial port, cards, SPU, audio
    {"spu_voices", cmd_not_built},  // serial port, cards, SPU, audio
    {"spu_ram", cmd_not_built},  // serial port, cards, SPU, audio
    {"spu_events", cmd_not_built},  // serial port, cards, SPU, audio
    {"spu_events_reset", cmd_not_built},  // serial port, cards, SPU, audio
    {"audio_stats", cmd_not_built},  // serial port, cards, SPU, audio
    {"audio_wav", cmd_not_built},  // serial port, cards, SPU, audio
    {"audio_events", cmd_not_built},  // serial port, cards, SPU, audio
    {"card_buffer_dump", cmd_not_built},  // serial port, cards, SPU, audio
    {"sio_arm_audit", cmd_not_built},  // serial port, cards, SPU, audio
    {"sio_burst_stats", cmd_not_built},  // serial port, cards, SPU, audio
    {"pace_state", cmd_not_built},  // serial port, cards, SPU, audio
    {"chain_trace", cmd_not_built},  // serial port, cards, SPU, audio
    {"sio_trace", cmd_not_built},  // serial port, cards, SPU, audio
    {"sio_trace_window", cmd_not_built},  // serial port, cards, SPU, audio
    {"sio_pc_trace", cmd_not_built},  // serial port, cards, SPU, audio
    {"sio_pc_window", cmd_not_built},  // serial port, cards, SPU, audio
    {"sio_ctrl_reg_trace", cmd_not_built},  // serial port, cards, SPU, audio
    {"sio_ctrl_reg_window", cmd_not_built},  // serial port, cards, SPU, audio
    {"sio_ctrl_reg_clear", cmd_not_built},  // serial port, cards, SPU, audio
    {"restore_trace", cmd_not_built},  // thread and restore traces
    {"restore_trace_window", cmd_not_built},  // thread and restore traces
    {"restore_trace_clear", cmd_not_built},  // thread and restore traces
    {"thread_trace", cmd_not_built},  // thread and restore traces
    {"thread_trace_clear", cmd_not_built},  // thread and restore traces
    {"thread_ctx_ring", cmd_not_built},  // thread and restore traces
    {"sreg_trace_dump", cmd_not_built},  // saved-register trace
    {"sreg_trace_find", cmd_not_built},  // saved-register trace
    {"sreg_trace_stats", cmd_not_built},  // saved-register trace
    {"sreg_trace_clear", cmd_not_built},  // saved-register trace
    {"probe_trace", cmd_not_built},  // probe trace, interpreter logs
    {"probe_clear", cmd_not_built},  // probe trace, interpreter logs
    {"dirty_ram_stats", cmd_not_built},  // probe trace, interpreter logs
    {"dirty_ram_unsupported", cmd_not_built},  // probe trace, interpreter logs
    {"dirty_block_log", cmd_not_built},  // probe trace, interpreter logs
    {"dirty_flow_log", cmd_not_built},  // probe trace, interpreter logs
    {"dirty_insn_log", cmd_not_built},  // probe trace, interpreter logs
    {"dirty_insn_dump_file", cmd_not_built},  // probe trace, interpreter logs
    {"dirty_block_dump_file", cmd_not_built},  // probe trace, interpreter logs
    {"fntrace_arm", cmd_not_built},  // function-trace arming
    {"fntrace_arm_clear", cmd_not_built},  // function-trace arming
    {"fntrace_armed", cmd_not_built},  // function-trace arming
    {"fntrace_clear", cmd_not_built},  // function-trace arming
    {"fntrace_dump", cmd_not_built},  // function-trace arming
    {"unknown_dispatch_log", cmd_not_built},  // dispatches, BIOS calls, HLE
    {"bioscall_dump", cmd_not_built},  // dispatches, BIOS calls, HLE
    {"bios_info", cmd_not_built},  // dispatches, BIOS calls, HLE
    {"hle_dump", cmd_not_built},  // dispatches, BIOS calls, HLE
    {"card_trace_dump", cmd_not_built},  // card traces
    {"card_txn_dump", cmd_not_built},  // card traces
    {"card_read_summary", cmd_not_built},  // card traces
    {"card_read_summary_reset", cmd_not_built},  // card traces
    {"card_data_writes", cmd_not_built},  // card traces
    {"card_data_writes_reset", cmd_not_built},  // card traces
    {"sio_irq_dump", cmd_not_built},  // card traces
    {"sio_irq_window", cmd_not_built},  // card traces
    {"evcb_snapshot", cmd_not_built},  // event control blocks
    {"evcb_walk_dump", cmd_not_built},  // event control blocks
    {"evcb_walk_stats", cmd_not_built},  // event control blocks
    {"imask_trace", cmd_not_built},  // interrupt mask, card hand-off
    {"card_handoff", cmd_not_built},  // interrupt mask, card hand-off
    {"watch", cmd_not_built},  // watchpoints
    {"unwatch", cmd_not_built},  // watchpoints
    {"wtrace_arm", cmd_not_built},  // write trace
    {"wtrace_disarm", cmd_not_built},  // write trace
    {"wtrace_disarm_all", cmd_not_built},  // write trace
    {"wtrace_reset", cmd_not_built},  // write trace
    {"wtrace_ranges", cmd_not_built},  // write trace
    {"wtrace_dump", cmd_not_built},  // write trace
    {"cdrom_timing_dump", cmd_not_built},  // CD-ROM sector timing
    {"wtrace_stats", cmd_not_built},  // write trace
    {"wtrace_boot_dump", cmd_not_built},  // boot, all-writes, transition traces
    {"wtrace_boot_summary", cmd_not_built},  // boot, all-writes, transition traces
    {"wtrace_boot_stats", cmd_not_built},  // boot, all-writes, transition traces
    {"wtrace_boot_reset", cmd_not_built},  // boot, all-writes, transition traces
    {"wtrace_all_dump", cmd_not_built},  // boot, all-writes, transition traces
    {"wtrace_all_stats", cmd_not_built},  // boot, all-writes, transition traces
    {"wtrace_all_reset", cmd_not_built},  // boot, all-writes, transition traces
    {"wtrace_trans_dump", cmd_not_built},  // boot, all-writes, transition traces
    {"wtrace_trans_stats", cmd_not_built},  // boot, all-writes, transition traces
    {"wtrace_trans_reset", cmd_not_built},  // boot, all-writes, transition traces
    {"call_focus_dump", cmd_not_built},  // call focus
    {"call_focus_stats", cmd_not_built},  // call focus
    {"call_focus_reset", cmd_not_built},  // call focus
    {"wtrace_range", cmd_not_built},  // write trace
    {"wtrace_add", cmd_not_built},  // write trace
    {"wtrace_del", cmd_not_built},  // write trace
    {"wtrace_clear", cmd_not_built},  // write trace
    {"freeze_check", cmd_not_built},  // freeze check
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
    {"mmio_dump", cmd_not_built},  // I/O, GP1, read traces
    {"mmio_clear", cmd_not_built},  // I/O, GP1, read traces
    {"capture_freeze", cmd_not_built},  // I/O, GP1, read traces
    {"rtrace_dump", cmd_not_built},  // I/O, GP1, read traces
    {"rtrace_clear", cmd_not_built},  // I/O, GP1, read traces
    {"rtrace_arm", cmd_not_built},  // I/O, GP1, read traces
    {"rtrace_ranges", cmd_not_built},  // I/O, GP1, read traces
    {"rtrace_stats", cmd_not_built},  // I/O, GP1, read traces
    {"gp1_dump", cmd_not_built},  // GP1, MDEC, FMV
    {"mdec_state", cmd_not_built},  // GP1, MDEC, FMV
    {"mdec_trace", cmd_not_built},  // GP1, MDEC, FMV
    {"fmv_state", cmd_not_built},  // GP1, MDEC, FMV
    {"mdec_trace_clear", cmd_not_built},  // GP1, MDEC, FMV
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
    {"dispatch_stats", cmd_not_built},  // dispatch statistics, card manager
    {"dispatch_check", cmd_not_built},  // dispatch statistics, card manager
    {"dispatch_tail", cmd_not_built},  // dispatch statistics, card manager
    {"card_mgr_trace", cmd_not_built},  // dispatch statistics, card manager
    {"card_mgr_clear", cmd_not_built},  // dispatch statistics, card manager
    {"fn_filter", cmd_not_built},  // function rings
    {"fn_disable", cmd_not_built},  // function rings
    {"fn_clear", cmd_not_built},  // function rings
    {"fn_stats", cmd_not_built},  // function rings
    {"fn_entry_dump", cmd_not_built},  // function rings
    {"fn_entry_tail", cmd_not_built},  // function rings
    {"fn_exit_dump", cmd_not_built},  // function rings
    {"overlay_dump", cmd_not_built},  // overlay loader
    {"cd_read_log", cmd_not_built},  // overlay loader
    {"overlay_loader_status", cmd_not_built},  // overlay loader
    {"overlay_candidates", cmd_not_built},  // overlay loader
    {"overlay_native_ring", cmd_not_built},  // overlay loader
    {"overlay_irq_suppress_on", cmd_not_built},  // overlay loader
    {"overlay_irq_suppress_off", cmd_not_built},  // overlay loader
    {"overlay_irq_ratelimit", cmd_not_built},  // overlay loader
    {"overlay_native_event_granularity", cmd_not_built},  // overlay loader
    {"event_ring_dump", cmd_not_built},  // overlay loader
    {"event_ring_tail", cmd_not_built},  // overlay loader
    {"event_ring_clear", cmd_not_built},  // overlay loader
    {"overlay_diff_on", cmd_not_built},  // overlay loader
    {"overlay_diff_off", cmd_not_built},  // overlay loader
    {"overlay_shadow_dump", cmd_not_built},  // overlay loader
    {"overlay_shadow_detail", cmd_not_built},  // overlay loader
    {"overlay_fp_dump", cmd_not_built},  // overlay loader
    {"dirty_insn_gate", cmd_not_built},  // instruction freeze, watches
    {"insn_freeze", cmd_not_built},  // instruction freeze, watches
    {"insn_freeze_status", cmd_not_built},  // instruction freeze, watches
    {"insn_freeze_target", cmd_not_built},  // instruction freeze, watches
    {"s3_smear_watch", cmd_not_built},  // instruction freeze, watches
    {"callret_watch", cmd_not_built},  // instruction freeze, watches
    {"insn_freeze_snapshot", cmd_not_built},  // instruction freeze, watches
    {"ra_load_watch", cmd_not_built},  // instruction freeze, watches
    {"overlay_native_on", cmd_not_built},  // overlay loader
    {"overlay_native_off", cmd_not_built},  // overlay loader
    {"overlay_native_block", cmd_not_built},  // overlay loader
    {"overlay_cps_probe", cmd_not_built},  // overlay loader
    {"overlay_capture_dump", cmd_not_built},  // overlay loader
    {"cdrom_instant_rate", cmd_not_built},  // CD-ROM speed, loads
    {"cd_overwrite", cmd_not_built},  // CD-ROM speed, loads
    {"cdrom_bursts", cmd_not_built},  // CD-ROM speed, loads
    {"cdrom_timing", cmd_not_built},  // CD-ROM speed, loads
    {"turbo_loads", cmd_not_built},  // CD-ROM speed, loads
    {"turbo_audio_sink", cmd_not_built},  // CD-ROM speed, loads
    {"load_transitions", cmd_not_built},  // CD-ROM speed, loads
    {"autocompile_status", cmd_not_built},  // autocompile
    {"autocompile_run", cmd_not_built},  // autocompile
    {"overlay_rescan", cmd_not_built},  // autocompile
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
