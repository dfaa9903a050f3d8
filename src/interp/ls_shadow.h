// Load/store shadow check: one run of guest code (native or interpreted) is recorded access by
// access through the bus's hooks, another run of the same code is replayed against the record
// (its loads answered from it, its stores compared with it and never performed), and the first
// difference is kept for the debug server. Three users share the one trace: the explicit
// record/replay operations of the overlay loader's shadow comparison, the block-level check and
// the function-level check (both driven from block leaders; nothing calls the leader hook in this
// build, so those two only count what they skip).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/exec_state.h"  // g_ls_mode, g_ls_replay_active, g_ls_suppress_record

struct CPUState;

extern "C" {
// ---- bus hooks ----
// Record: appends the access (or marks the trace overflowed) and returns value. Replay: returns
// the recorded value of a matching load (0 past the end of the trace or on a mismatch).
uint32_t ls_read_hook(uint32_t addr, uint32_t size, uint32_t value);
void ls_write_hook(uint32_t addr, uint32_t size, uint32_t value);

// ---- explicit operations (overlay shadow comparison) ----
// 1 when the trace was taken; 0 when another user holds it (nothing changes then).
int ls_shadow_record_begin(void);
// 0 unless recording explicitly; else ends it, reports the entries and whether an exception was
// entered meanwhile, and returns 1 when no entry was dropped.
int ls_shadow_record_end(int* count, int* saw_exception);
// 0 when another user holds the trace or the last recording overflowed.
int ls_shadow_replay_begin(void);
// 0 unless replaying explicitly; else ends the replay, reports the position and the first
// mismatch (kind 1 load address/size, 2 store address/size, 3 store value; expected is the
// replay's, actual the record's) and returns 1 when every entry matched and was consumed.
int ls_shadow_replay_end(int* consumed, int* kind, uint32_t* pc, uint32_t* addr, uint32_t* expected,
                         uint32_t* actual);
void ls_shadow_abort(void);
// The interrupt check entered a guest exception.
void ls_note_exception_entry(void);
// The debug server brackets its own guest reads with these (the count never goes below 0).
void ls_suppress_begin(void);
void ls_suppress_end(void);

// ---- block- and function-level checks (debug server) ----
// Frame windows [first, last] of the frame counter; last 0 turns the check off.
void ls_set_window(uint32_t first, uint32_t last);
void ls_set_record_only(int on);
void ls_func_set_window(uint32_t first, uint32_t last);
void ls_func_set_record_only(int on);
// Around a native call made from the interpreter (function-level check).
void ls_func_enter(uint32_t pc, CPUState* ctx);
void ls_func_exit(uint32_t pc, CPUState* ctx, int ran);
// At a native block's leader: ends the previous block's recording (replaying it in the
// interpreter) and starts the next. Returns ctx.
CPUState* ls_at_leader(uint32_t pc, CPUState* ctx);

// JSON objects of the block-level and function-level divergence records; return the characters
// written (never more than size - 1, always NUL-terminated for a size of at least 1).
int ls_get_diverge_json(char* buf, size_t size);
int ls_get_func_json(char* buf, size_t size);
}
