// Freeze-dump trace emitters: each writes the newest records of one debug-server trace store into
// an open dump stream as one JSON array ("[" entries separated by "," "]", no blanks, oldest
// first), with at most the caller's maximum of entries. A store that does not exist or holds
// nothing gives "[]"; a null stream gets nothing.
//
// The emitters run on the freeze watchdog's thread and on crash paths while the emulation thread
// may be recording, so they take no lock and allocate nothing: each reads its store's counters
// once (single aligned words) and copies records as it finds them, so a record overwritten during
// the walk may mix old and new fields. Where a record carries its own number, records whose
// number no longer matches are skipped.
//
// A store becomes visible here when its owner publishes it (the debug server's recorders, when
// they allocate their rings); until then it reads as absent. Publishing null withdraws a store.
#pragma once
#include <cstdint>

#include "diagnostics/trace_records.h"

namespace vx::debug {
class DumpStream;
}

extern "C" {

// Head-indexed rings: `seq` counts records ever written, `head` is the next slot to fill.
void freeze_traces_publish_wtrace(const wtrace_entry* ring, const uint64_t* seq, const uint32_t* head);
void freeze_traces_publish_wtrace_all(const wtrace_all_entry* ring, const uint64_t* seq, const uint32_t* head);
// Rings indexed by sequence number: record s lives in slot s mod the capacity.
void freeze_traces_publish_thread_trace(const thread_trace_entry* ring, const uint64_t* seq);
void freeze_traces_publish_restore_trace(const restore_trace_entry* ring, const uint64_t* seq);
// Rings whose records carry their own number: `count` is one past the last number recorded.
void freeze_traces_publish_frame_history(const frame_record* ring, const uint64_t* count);
void freeze_traces_publish_fn_entry(const fn_entry_record* ring, const uint64_t* count);

void debug_server_freeze_dump_wtrace_all_json(vx::debug::DumpStream* out, unsigned max);
void debug_server_freeze_dump_wtrace_json(vx::debug::DumpStream* out, unsigned max);
void debug_server_freeze_dump_frame_history_json(vx::debug::DumpStream* out, unsigned max);
// No store feeds it: always "[]".
void debug_server_freeze_dump_sio_pc_json(vx::debug::DumpStream* out, unsigned max);
void debug_server_freeze_dump_thread_trace_json(vx::debug::DumpStream* out, unsigned max);
void debug_server_freeze_dump_restore_trace_json(vx::debug::DumpStream* out, unsigned max);
void debug_server_freeze_dump_fn_entry_json(vx::debug::DumpStream* out, unsigned max);
// The interpreter's last-block log (one record).
void debug_server_freeze_dump_dirty_block_json(vx::debug::DumpStream* out, unsigned max);

// Name of a context-restore kind: 1 "restore_escape", 2 "rfe_escape", 3 "restore_resume",
// 4 "rfe_resume", otherwise "unknown".
const char* restore_kind_name(int kind);
}
