// Handlers of the command families of the debug server's traces and device views: timers,
// interrupts, CD-ROM, DMA, the serial port, memory cards, SPU and audio, guest-thread and register
// traces, write traces, interpreter instruments, function rings, dispatch statistics, the overlay
// loader and the compile loop. Their rows are in the command table (debug_commands.cpp).
#pragma once

namespace vx::debug {

// Timers, interrupts, CD-ROM, DMA.
void cmd_irq_state(int id, const char* line);
// Handlers share one signature so that the command table can hold them alike. As phase_profile and
// phase_hot show, id is the request's number, repeated in the reply so that the client can match
// the two, and line is the request text, from which optional arguments are read with a default for
// a missing one.
void cmd_vblank_rate(int id, const char* line);
void cmd_cycles_to_next_event(int id, const char* line);
void cmd_timers_state(int id, const char* line);
void cmd_cdrom_state(int id, const char* line);
void cmd_cdrom_sector_dump(int id, const char* line);
void cmd_cdrom_sector_history(int id, const char* line);
void cmd_cdrom_sector_history_clear(int id, const char* line);
void cmd_cdrom_command_history(int id, const char* line);
void cmd_cdrom_command_history_clear(int id, const char* line);
void cmd_cdrom_trace_dump(int id, const char* line);
void cmd_cdrom_trace_clear(int id, const char* line);
void cmd_dma_state(int id, const char* line);
void cmd_dma_trace_dump(int id, const char* line);
void cmd_dma_trace_clear(int id, const char* line);
void cmd_dma_cdrom_history(int id, const char* line);

// Serial port, cards, SPU, audio.
void cmd_sio_state(int id, const char* line);
void cmd_mc_status(int id, const char* line);
void cmd_spu_status(int id, const char* line);
void cmd_spu_voices(int id, const char* line);
void cmd_spu_ram(int id, const char* line);
void cmd_spu_events(int id, const char* line);
void cmd_spu_events_reset(int id, const char* line);
void cmd_audio_stats(int id, const char* line);
void cmd_audio_wav(int id, const char* line);
void cmd_audio_events(int id, const char* line);
void cmd_card_buffer_dump(int id, const char* line);
void cmd_sio_arm_audit(int id, const char* line);
void cmd_sio_burst_stats(int id, const char* line);
void cmd_pace_state(int id, const char* line);
void cmd_chain_trace(int id, const char* line);
void cmd_sio_trace(int id, const char* line);
void cmd_sio_trace_window(int id, const char* line);
void cmd_sio_pc_trace(int id, const char* line);
void cmd_sio_pc_window(int id, const char* line);
void cmd_sio_ctrl_reg_trace(int id, const char* line);
void cmd_sio_ctrl_reg_window(int id, const char* line);
// clear_sio_ctrl_trace zeroes the written slots and restarts numbering at 0, so a record number
// noted before a clear no longer means the same record after it.
void cmd_sio_ctrl_reg_clear(int id, const char* line);

// Thread and restore traces.
void cmd_restore_trace(int id, const char* line);
// Record n of the restore ring sits in slot n modulo the capacity, so a range of numbers can be
// served only while its records are among the newest ones kept.
void cmd_restore_trace_window(int id, const char* line);
void cmd_restore_trace_clear(int id, const char* line);
// The thread ring is not allocated at server start but by the first record_thread call. Until then
// its record pointer is null while its count is 0, so a reader must check one of them before
// touching a slot.
void cmd_thread_trace(int id, const char* line);
void cmd_thread_trace_clear(int id, const char* line);
void cmd_thread_ctx_ring(int id, const char* line);

// Saved-register trace.
void cmd_sreg_trace_dump(int id, const char* line);
void cmd_sreg_trace_find(int id, const char* line);
void cmd_sreg_trace_stats(int id, const char* line);
// clear_sreg_trace wipes more than the ring: sreg_last is zeroed with it, so no value from before
// the clear carries over into later records.
void cmd_sreg_trace_clear(int id, const char* line);

// Probe trace, interpreter logs.
void cmd_probe_trace(int id, const char* line);
// The probe ring is another one allocated on its first record. Clearing it earlier is harmless,
// because the zeroing step is skipped for a null ring.
void cmd_probe_clear(int id, const char* line);
void cmd_dirty_ram_stats(int id, const char* line);
// Through interp_unsupported() the record reads as zeros with a null reason when the interpreter
// does not define the variables, so the reason needs a null check before it is printed.
void cmd_dirty_ram_unsupported(int id, const char* line);
// The accessors in diag_sources.h offer one record, the last block, beside a running total. A
// total of 500 therefore does not mean that 500 blocks can be listed through them.
void cmd_dirty_block_log(int id, const char* line);
void cmd_dirty_flow_log(int id, const char* line);
void cmd_dirty_insn_log(int id, const char* line);
void cmd_dirty_insn_dump_file(int id, const char* line);
void cmd_dirty_block_dump_file(int id, const char* line);

// Function-trace arming.
void cmd_fntrace_arm(int id, const char* line);
// Arming can also come from the environment: trace_stores_start passes PSX_FNTRACE_ARM to
// fntrace_arm_from_env, so entries may be armed before the first command arrives.
void cmd_fntrace_arm_clear(int id, const char* line);
void cmd_fntrace_armed(int id, const char* line);
void cmd_fntrace_clear(int id, const char* line);
void cmd_fntrace_dump(int id, const char* line);

// Dispatches, BIOS calls, HLE.
void cmd_unknown_dispatch_log(int id, const char* line);
void cmd_bioscall_dump(int id, const char* line);
void cmd_bios_info(int id, const char* line);
void cmd_hle_dump(int id, const char* line);

// Card traces.
void cmd_card_trace_dump(int id, const char* line);
void cmd_card_txn_dump(int id, const char* line);
void cmd_card_read_summary(int id, const char* line);
void cmd_card_read_summary_reset(int id, const char* line);
void cmd_card_data_writes(int id, const char* line);
void cmd_card_data_writes_reset(int id, const char* line);
void cmd_sio_irq_dump(int id, const char* line);
void cmd_sio_irq_window(int id, const char* line);

// Event control blocks.
void cmd_evcb_snapshot(int id, const char* line);
void cmd_evcb_walk_dump(int id, const char* line);
// record_evcb counts a snapshot with tag 0 as an entry and one with a different tag as an exit.
// These counts grow past the ring's capacity, so they can exceed the number of snapshots still
// held.
void cmd_evcb_walk_stats(int id, const char* line);

// Interrupt mask, card hand-off.
void cmd_imask_trace(int id, const char* line);
void cmd_card_handoff(int id, const char* line);

// Watchpoints.
void cmd_watch(int id, const char* line);
void cmd_unwatch(int id, const char* line);

// Write trace.
void cmd_wtrace_arm(int id, const char* line);
void cmd_wtrace_disarm(int id, const char* line);
void cmd_wtrace_disarm_all(int id, const char* line);
// clear_wtrace touches the ring alone. The watched ranges are separate state and survive it.
void cmd_wtrace_reset(int id, const char* line);
// The list starts with the 22 default ranges. They are physical addresses with hi excluded:
// {0x7514, 0x7518} covers the four bytes 0x7514 to 0x7517.
void cmd_wtrace_ranges(int id, const char* line);
// The ring overwrites its oldest record once full, so the first number still available is the
// total minus the capacity, or 0 while the total is smaller.
void cmd_wtrace_dump(int id, const char* line);
void cmd_wtrace_stats(int id, const char* line);
void cmd_wtrace_range(int id, const char* line);

// CD-ROM sector timing.
void cmd_cdrom_timing_dump(int id, const char* line);

// Boot, all-writes, transition traces.
void cmd_wtrace_boot_dump(int id, const char* line);
// The boot trace differs from the other write traces: it keeps the first records and ignores the
// later ones once full, where the rings keep the newest.
void cmd_wtrace_boot_summary(int id, const char* line);
// Two numbers matter here: wtrace_boot_count is how many records are stored, while the sequence
// number goes on counting writes that found the store full.
void cmd_wtrace_boot_stats(int id, const char* line);
// Resetting is what lets a full boot trace store again, since its stored count is what blocks
// further records.
void cmd_wtrace_boot_reset(int id, const char* line);
void cmd_wtrace_all_dump(int id, const char* line);
void cmd_wtrace_all_stats(int id, const char* line);
// The freeze watchdog may read this ring from its own thread. A reset therefore zeroes it in place
// and never frees it.
void cmd_wtrace_all_reset(int id, const char* line);
void cmd_wtrace_trans_dump(int id, const char* line);
void cmd_wtrace_trans_stats(int id, const char* line);
void cmd_wtrace_trans_reset(int id, const char* line);

// Call focus.
void cmd_call_focus_dump(int id, const char* line);
void cmd_call_focus_stats(int id, const char* line);
void cmd_call_focus_reset(int id, const char* line);

// Freeze check.
void cmd_freeze_check(int id, const char* line);

// I/O, GP1, read traces.
void cmd_mmio_dump(int id, const char* line);
// I/O writes and GP1 writes use the same record type but separate rings, and clear_mmio_trace
// leaves the GP1 ring as it is.
void cmd_mmio_clear(int id, const char* line);
void cmd_capture_freeze(int id, const char* line);
void cmd_rtrace_dump(int id, const char* line);
// clear_rtrace drops the records and leaves the armed ranges in place.
void cmd_rtrace_clear(int id, const char* line);
void cmd_rtrace_arm(int id, const char* line);
// Two ranges are set at server start: four bytes from 0x1F801800 and eight bytes from 0x1F801070,
// both with hi excluded.
void cmd_rtrace_ranges(int id, const char* line);
void cmd_rtrace_stats(int id, const char* line);

// GP1, MDEC, FMV.
void cmd_gp1_dump(int id, const char* line);
void cmd_mdec_state(int id, const char* line);
void cmd_mdec_trace(int id, const char* line);
void cmd_fmv_state(int id, const char* line);
void cmd_mdec_trace_clear(int id, const char* line);

// Dispatch statistics, card manager.
void cmd_dispatch_stats(int id, const char* line);
void cmd_dispatch_check(int id, const char* line);
void cmd_dispatch_tail(int id, const char* line);
void cmd_card_mgr_trace(int id, const char* line);
// The card-manager ring gets its memory on the first record, so a clear before that only sets the
// counters to 0.
void cmd_card_mgr_clear(int id, const char* line);

// Function rings.
void cmd_fn_filter(int id, const char* line);
// The active flag and the filter bounds are separate fields. At server start the flag is 0 and the
// bounds are 0 and 0xFFFFFFFF, unless PSX_FN_FILTER holds a valid range.
void cmd_fn_disable(int id, const char* line);
// clear_fn_rings empties the entry and exit rings together with the call stack depth and the
// counters, but leaves the filter and the active flag alone.
void cmd_fn_clear(int id, const char* line);
void cmd_fn_stats(int id, const char* line);
void cmd_fn_entry_dump(int id, const char* line);
void cmd_fn_entry_tail(int id, const char* line);
// Entries and exits are numbered independently, each ring from 0, so entry 10 and exit 10 need not
// belong to the same call.
void cmd_fn_exit_dump(int id, const char* line);

// Overlay loader.
void cmd_overlay_dump(int id, const char* line);
void cmd_cd_read_log(int id, const char* line);
void cmd_overlay_loader_status(int id, const char* line);
void cmd_overlay_candidates(int id, const char* line);
void cmd_overlay_native_ring(int id, const char* line);
void cmd_overlay_irq_suppress_on(int id, const char* line);
void cmd_overlay_irq_suppress_off(int id, const char* line);
void cmd_overlay_irq_ratelimit(int id, const char* line);
void cmd_overlay_native_event_granularity(int id, const char* line);
// The kinds in event_ring_kind are not contiguous: 7 has no name. A table of names indexed by kind
// needs a gap there.
void cmd_event_ring_dump(int id, const char* line);
void cmd_event_ring_tail(int id, const char* line);
void cmd_event_ring_clear(int id, const char* line);
void cmd_overlay_diff_on(int id, const char* line);
void cmd_overlay_diff_off(int id, const char* line);
void cmd_overlay_shadow_dump(int id, const char* line);
void cmd_overlay_shadow_detail(int id, const char* line);
void cmd_overlay_fp_dump(int id, const char* line);
void cmd_overlay_native_on(int id, const char* line);
void cmd_overlay_native_off(int id, const char* line);
void cmd_overlay_native_block(int id, const char* line);
void cmd_overlay_cps_probe(int id, const char* line);
void cmd_overlay_capture_dump(int id, const char* line);

// Instruction freeze, watches.
void cmd_dirty_insn_gate(int id, const char* line);
void cmd_insn_freeze(int id, const char* line);
void cmd_insn_freeze_status(int id, const char* line);
void cmd_insn_freeze_target(int id, const char* line);
void cmd_s3_smear_watch(int id, const char* line);
void cmd_callret_watch(int id, const char* line);
void cmd_insn_freeze_snapshot(int id, const char* line);
void cmd_ra_load_watch(int id, const char* line);

// CD-ROM speed, loads.
void cmd_cdrom_instant_rate(int id, const char* line);
void cmd_cd_overwrite(int id, const char* line);
void cmd_cdrom_bursts(int id, const char* line);
void cmd_cdrom_timing(int id, const char* line);
void cmd_turbo_loads(int id, const char* line);
void cmd_turbo_audio_sink(int id, const char* line);
void cmd_load_transitions(int id, const char* line);

// Autocompile.
void cmd_autocompile_status(int id, const char* line);
void cmd_autocompile_run(int id, const char* line);
void cmd_overlay_rescan(int id, const char* line);

}  // namespace vx::debug
