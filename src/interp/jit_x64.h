// Host code for timed blocks (interp/blocks.h), on x86-64 hosts. The threaded way of running a
// timed block (Run::run_timed) spends most of its host instructions on dispatch: a jump per
// operation through the operation's handler address, operands read from the operation record,
// a transfer's link found through the block's link cache. Generated code does the same work with
// the operands, the register offsets and the flush amounts' addresses built in, and goes from one
// block to the next one's code directly, so a chain of short blocks never returns to the
// dispatcher while the links hold.
//
// The generated code is a stand-in for run_timed's handlers, not a second way of timing: it
// keeps run_timed's state (the cycles left before the next service, the room for linked
// transfers, the polls left, the plain store pages, the taken target) in a JitFrame, makes exactly
// the charges the threaded handlers make (read from the operations, which work_out_timing fills)
// and follows exactly the same links (Block::links under the same link generation). Whatever it
// does not do itself it leaves to run_timed at an operation boundary: the threaded handler of that
// operation goes on (JIT_GO_ON), or the block leaves the timed way there (JIT_LEAVE). So an
// operation outside the supported subset (LWL/SWL and kin, calls, SWC2 of a register only the
// GTE's entry point reads), a load or store that is not to plain RAM, a GTE wait that would reach
// the next service, a GTE read that does not wait what the timing worked out, a link not found in
// the cache or a transfer with no room left runs exactly as it did before.
//
// Code lives in one bounded arena that is writable or executable, never both
// (platform/code_memory.h); a full arena is flushed (every block's code dropped, compiled again
// on its next entry). Building a block again drops its code (build_block clears Block::jit).
// Other hosts, and PSX_JIT=0, run threaded.
#pragma once
#include <cstddef>
#include <cstdint>

#include "interp/blocks.h"

namespace vx_interp {

// run_timed's state while generated code runs (see the file comment). The code keeps `until` and
// `room` in host registers and writes them back when it returns.
struct JitFrame {
    uint64_t until;        // in/out: cycles left before the next device service
    uint64_t link_gen;     // in: the link generation (nothing the code runs moves it)
    Block* block;          // in: the block entered; not updated (see op)
    const BlockOp* op;     // out: the operation run_timed goes on from (its block: the Block holding it)
    uint8_t* ram;          // in: the guest RAM
    uint32_t room;         // in/out: what the loop's count may grow by before a full test
    uint32_t left;         // in/out: polls that may still be counted
    uint32_t plain_page;   // in/out: address >> 12 of the last two pages stores went to plainly
    uint32_t plain_page2;
    uint32_t target;       // in/out: the taken target of the segment's transfer
    uint32_t acc;          // out (JIT_GO_ON): the value run_timed's `acc` holds at op
    uint32_t early;        // out: run_timed's `early` and `mark` (a wait for the GTE moved the batch
    uint64_t mark;         // to the counter ahead of its flush); in: none moved (mark UINT64_MAX)
};

enum : int { JIT_GO_ON = 0, JIT_LEAVE = 1 };

// Whether generated code may run: an x86-64 host, the switch PSX_JIT (on by default) or what
// jit_set_enabled set, and an arena that could be mapped. jit_set_enabled(-1) goes back to the switch.
bool jit_enabled();
void jit_set_enabled(int on);

// Generates code for b (its operations threaded, any timing) and sets b.jit; false when b gets
// none (one of its first few operations is outside the subset, or the arena cannot be written). A
// full arena is flushed first: every block of `all` (count blocks) loses its code.
bool jit_compile(Block& b, Block* all, size_t count);

// Whether b should get code at this timed entry: not yet, refused or dropped by a flush, and
// entered often enough since it was built. Code that runs only a few times between rebuilds
// (start-up, loops whose cache lines come and go, code a program rewrites) would cost a compile
// for nothing; what runs long compiles after a few entries all the same.
extern uint32_t g_jit_hot_entries;
inline bool jit_due(Block& b) { return !b.jit && !b.jit_refused && ++b.jit_heat >= g_jit_hot_entries; }

// The timed entries a block waits for before it gets code (0: the default), so that tests can
// have short programs compiled at their first entry.
void jit_set_hot_entries(uint32_t entries);

// Runs the code of frame->block from its first operation with the CPU context ctx. Returns
// JIT_GO_ON or JIT_LEAVE with frame->op set.
int jit_run(JitFrame* frame, CPUState* ctx);

// Caps the arena's room for blocks' code at `bytes` (0: the whole arena), so that tests can make it
// fill; the arena is flushed at the next compile.
void jit_set_arena_limit(size_t bytes);

// Code bytes in use and arena flushes since the process started.
struct JitStats {
    uint64_t compiled, flushes;
    size_t bytes;
};
JitStats jit_stats();

}  // namespace vx_interp
