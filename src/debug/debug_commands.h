// The debug server's vocabulary: one constant table that maps each command name to its handler,
// and the handlers of the command families. A handler runs on the emulation thread with the
// request id and the whole request line and appends its reply (debug_request.h); it never throws.
//
// Adding a command means adding a row. Rows whose family is not part of this runtime yet answer
// "{"id":N,"ok":false,"error":"not available in this build"}"; a family replaces cmd_not_built in
// its rows with its handlers and declares them below.
#pragma once

typedef void (*debug_command_fn)(int id, const char* line);

extern "C" {
// The handler of the first row named exactly `name` (case-sensitive); null for an unknown or
// empty name.
debug_command_fn debug_command_find(const char* name);
// The rows, in table order (the end row not counted).
int debug_command_count(void);
const char* debug_command_name(int index);  // null out of range
// The request fields the row's handler reads besides "cmd" and "id", blank-separated in
// alphabetical order ("" for none); null out of range.
const char* debug_command_fields(int index);
debug_command_fn debug_command_handler(int index);
}

namespace vx::debug {

// Rows of families this runtime does not have yet.
void cmd_not_built(int id, const char* line);

// Phase sampler.
void cmd_phase_profile(int id, const char* line);
void cmd_phase_hot(int id, const char* line);

// Liveness, ending the program, runtime switches and statistics.
void cmd_ping(int id, const char* line);
void cmd_quit(int id, const char* line);
void cmd_pause(int id, const char* line);
void cmd_continue(int id, const char* line);
void cmd_step(int id, const char* line);
void cmd_run_to_frame(int id, const char* line);
void cmd_synth_recurse(int id, const char* line);
void cmd_data_shards(int id, const char* line);
void cmd_vsync_query_hle(int id, const char* line);
void cmd_warm_cd_route(int id, const char* line);
void cmd_idle_skip(int id, const char* line);
void cmd_lockstep(int id, const char* line);
void cmd_lockstep_func(int id, const char* line);
void cmd_vk_perf(int id, const char* line);
void cmd_stack_profile(int id, const char* line);
void cmd_xprobe(int id, const char* line);
void cmd_xprobe_arm(int id, const char* line);
void cmd_xprobe_watch(int id, const char* line);
void cmd_ce_profile(int id, const char* line);
void cmd_kernel_bless(int id, const char* line);
void cmd_xlate(int id, const char* line);          // text translation report
void cmd_game_options(int id, const char* line);   // persistent game options

}  // namespace vx::debug
