// Debug commands that look at the running machine and steer a client's view of it: frame
// recording and the frame history, registers and guest memory, the diagnostic rings, GPU, GTE,
// widescreen and renderer inspection, input override, cycle watch and PC probes, savestate
// requests, the dirty-RAM break and the picture captures. The handlers are rows of the command
// table (debug_commands.h); the accessors below are what other modules may call.
#pragma once
#include <cstdint>

struct CPUState;

extern "C" {
// Per-frame fingerprint inputs. Nothing updates them in this runtime: the hashes keep their
// start value 1469598103934665603 and the counts 0.

// The per-frame recorder: frame history, display ring and fingerprint of the frame, then the frame
// counter advances. Does nothing before the server started or without a CPU context, except in
// FMV-quiet mode, where it only counts. Nothing calls it in this runtime.
void debug_server_record_frame(void);

// The pad word to use for this pad sample, or -1 when nothing is forced; each call consumes one
// sample of a forced word or of the input route.
int32_t debug_server_get_input_override(void);
// 1 with the forced sticks packed lx, ly, rx, ry (lowest byte first) into *out; 0, *out untouched,
// when no sticks are forced.
int debug_server_get_axis_override(uint32_t* out);

// 1 while a client asked for turbo pacing.
int debug_server_turbo_enabled(void);

// Check entry for code run from dirty RAM: runs the cycle-watch observation, then fires the
// one-shot break when `addr` lies in the armed range (returns 1, registers recorded from `ctx`,
// which may be null); else 0. Nothing calls it in this runtime.
int debug_server_dirty_break_maybe_pause(uint32_t addr, CPUState* ctx);

// The read recording behind debug_server_trace_ram_read_watch (the server's table entry): a RAM
// word read at `addr` is kept while it lies in the PSX_READ_WATCH range during the armed frame.
void debug_record_ram_read(uint32_t addr, uint32_t value);
}

namespace vx::debug {

// Server start-up steps of these families. Before the socket: arms the read recording from
// PSX_RECORD_FRAME and PSX_READ_WATCH and the PC probes from PSX_ZQ_INTRO_PROBE and PSX_PC_PROBE.
// Once the server listens: allocates the frame history (26 MB) and clears the RAM snapshot slots.
void inspect_arm_from_env();
void inspect_allocate_stores();

// Frame recording, registers and guest memory.
void cmd_frame(int id, const char* line);
void cmd_record_frame(int id, const char* line);
void cmd_record_frame_dump(int id, const char* line);
void cmd_record_reads_dump(int id, const char* line);
void cmd_frame_fingerprint(int id, const char* line);
void cmd_get_registers(int id, const char* line);
void cmd_read_ram(int id, const char* line);
void cmd_write_ram(int id, const char* line);
void cmd_mem_words(int id, const char* line);

// Frame history and RAM snapshots.
void cmd_history(int id, const char* line);
void cmd_get_frame(int id, const char* line);
void cmd_frame_range(int id, const char* line);
void cmd_frame_timeseries(int id, const char* line);
void cmd_first_failure(int id, const char* line);
void cmd_read_frame_ram(int id, const char* line);
void cmd_set_snapshot(int id, const char* line);
void cmd_get_snapshots(int id, const char* line);

// Diagnostic rings, and the interrupt, stack and dispatch rings of the execution core.
void cmd_parity_ctl(int id, const char* line);
void cmd_parity_dump(int id, const char* line);
void cmd_devtrace_ctl(int id, const char* line);
void cmd_devtrace_dump(int id, const char* line);
void cmd_latency(int id, const char* line);
void cmd_starv_ring(int id, const char* line);
void cmd_d44_ring(int id, const char* line);
void cmd_irqctx_ring(int id, const char* line);
void cmd_sp_ring(int id, const char* line);
void cmd_disp_ring(int id, const char* line);

// Input override and input routes.
void cmd_set_input(int id, const char* line);
void cmd_press(int id, const char* line);
void cmd_clear_input(int id, const char* line);
void cmd_pad_status(int id, const char* line);
void cmd_input_route_clear(int id, const char* line);
void cmd_input_route_append(int id, const char* line);
void cmd_input_route_start(int id, const char* line);
void cmd_input_route_stop(int id, const char* line);
void cmd_input_route_status(int id, const char* line);

// Savestate requests and the turbo flag.
void cmd_savestate(int id, const char* line);
void cmd_savestate_status(int id, const char* line);
void cmd_turbo(int id, const char* line);
void cmd_turbo_state(int id, const char* line);

// Cycle watch, PC probes and the dirty-RAM break.
void cmd_cyc_watch(int id, const char* line);
void cmd_cyc_watch_dump(int id, const char* line);
void cmd_cyc_watch_clear(int id, const char* line);
void cmd_pc_probe_arm(int id, const char* line);
void cmd_pc_probe_dump(int id, const char* line);
void cmd_pc_probe_clear(int id, const char* line);
void cmd_dirty_break_range(int id, const char* line);
void cmd_dirty_break_clear(int id, const char* line);
void cmd_dirty_break_state(int id, const char* line);

// Screenshots, the display ring and the GP0 command ring.
void cmd_screenshot(int id, const char* line);
void cmd_screenshot_file(int id, const char* line);
void cmd_screenshot_hires(int id, const char* line);
void cmd_present_shot(int id, const char* line);
void cmd_present_shot_seq(int id, const char* line);
void cmd_display_ring_get(int id, const char* line);
void cmd_display_ring_aux(int id, const char* line);
void cmd_display_ring_stats(int id, const char* line);
void cmd_dump_buffer(int id, const char* line);
void cmd_wide_full(int id, const char* line);
void cmd_wide_shot(int id, const char* line);
void cmd_gpu_opcodes(int id, const char* line);
void cmd_gpu_ring_stats(int id, const char* line);
void cmd_gpu_frame_dump(int id, const char* line);

// GPU transfer and GTE histories.
void cmd_a0_history(int id, const char* line);
void cmd_c0_history(int id, const char* line);
void cmd_capture_quads(int id, const char* line);
void cmd_get_quads(int id, const char* line);
void cmd_gte_state(int id, const char* line);
void cmd_gte_ring_dump(int id, const char* line);
void cmd_gte_intpl_dump(int id, const char* line);
void cmd_gte_frame_stats(int id, const char* line);
void cmd_gte_latch_dump(int id, const char* line);

// Renderer and presentation.
void cmd_gl_coh_ring(int id, const char* line);
void cmd_gl_present_ring(int id, const char* line);
void cmd_present_ring(int id, const char* line);
void cmd_frame_perf(int id, const char* line);
void cmd_gl_ws_ablate(int id, const char* line);
void cmd_gl_interp(int id, const char* line);
void cmd_gl_wide_fast(int id, const char* line);
void cmd_gl_fbo_peek(int id, const char* line);
void cmd_gl_vram_diff(int id, const char* line);

// GPU, GTE and widescreen inspection.
void cmd_gpu_state(int id, const char* line);
void cmd_geom_correction(int id, const char* line);
void cmd_pgxp(int id, const char* line);
void cmd_ws_aspect_cone_site(int id, const char* line);
void cmd_ws_margin(int id, const char* line);
void cmd_ws_hud_mode(int id, const char* line);
void cmd_ws_aspect(int id, const char* line);
void cmd_ws_nw(int id, const char* line);
void cmd_scanline(int id, const char* line);
void cmd_ws_backdrop_ring(int id, const char* line);
void cmd_ws_ui_groups(int id, const char* line);
void cmd_ws_backdrop_margin(int id, const char* line);
void cmd_ws_backdrop_stretch(int id, const char* line);
void cmd_ws_dbg_stretch(int id, const char* line);
void cmd_ws_far_threshold(int id, const char* line);
void cmd_ws_dome(int id, const char* line);
void cmd_ws_dome_probe(int id, const char* line);
void cmd_ws_census(int id, const char* line);
void cmd_tolv_freshfix(int id, const char* line);
void cmd_vram_peek(int id, const char* line);

}  // namespace vx::debug
