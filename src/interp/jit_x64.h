// Host code for timed blocks (interp/blocks.h), on x86-64 hosts. The threaded way of running a
// timed block (Run::run_timed) spends most of its host instructions on dispatch: a jump per
// operation through the operation's handler address, operands read from the operation record,
// a transfer's link found through the block's link cache. Generated code does the same work with
// the operands, the register offsets and the block's charges built in, and goes from one block to
// the next one's code directly, so a chain of short blocks never returns to the dispatcher while
// the links hold.
//
// The generated code is a stand-in for run_timed's handlers, not a second way of timing: it
// keeps run_timed's state (the cycles left before the next service, the room for linked
// transfers, the polls left, the plain store pages, the taken target) in a JitFrame, makes exactly
// the charges the threaded handlers make (those work_out_timing put in the operations, for the
// timing the code was made for: jit_code) and follows exactly the same links (Block::links under
// the same link generation, which the links armed for it stand for: jit_arm_link). Whatever it
// does not do itself it leaves to run_timed at an operation boundary: the threaded handler of that
// operation goes on (JIT_GO_ON), or the block leaves the timed way there (JIT_LEAVE). So an
// operation outside the supported subset (LWL/SWL and kin, calls, SWC2 of a register only the
// GTE's entry point reads), a load or store that is not to plain RAM, a GTE wait that would reach
// the next service, a GTE read that does not wait what the timing worked out, a link not found in
// the cache or a transfer with no room left runs exactly as it did before.
//
// Code lives in one bounded arena that is writable or executable, never both
// (platform/code_memory.h); a full arena is flushed (every block's code dropped, compiled again
// on its next entry). Building a block again drops its code (build_block clears Block::jit);
// working its timing out for another entry puts its code aside until the timing it was made for
// comes back.
// Other hosts, and PSX_JIT=0, run threaded.
#pragma once
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "diagnostics/debug_hooks.h"
#include "interp/blocks.h"

namespace vx_interp {

// The window of linked transfers of a timed run, which run_timed and generated code keep alike.
// A transfer is linked only when it stays below `limit` (clear of the instruction guard), a poll
// may still be counted and, while the debug server serves (debug_server_serves), the loop's count
// after it is no multiple of 4,096 (where the loop polls the server). `room` is what the count may
// grow by before the next such multiple or the limit, and no more than the polls left (each linked
// transfer counts a poll and grows the count by at least 1, so the window needs no test of its
// own); a transfer with no room left is looked at in full, and the room set again after it
// (rebound). The count is count_base + (room_base - room).
struct LinkWindow {
    uint32_t room;        // what the loop's count may grow by before a full test
    uint32_t left;        // polls that may still be counted: one per linked transfer
    uint32_t count_base;
    uint32_t room_base;
    uint32_t limit;

    // The window of a run whose count is `count`, with `left` polls that may be counted.
    static LinkWindow open(uint32_t count, uint32_t left, uint32_t limit) {
        LinkWindow w{0, left, count, 0, limit};
        w.set_room(count, 0);
        w.room_base = w.room;
        return w;
    }
    uint32_t count() const { return count_base + (room_base - room); }

    // Generated code keeps the room and the polls counted since it was entered in one counter,
    // so that a linked transfer (or a segment falling through) takes both with one subtraction:
    // room << LINK_ROOM_SHIFT less the polls counted. A transfer of `step` takes link_cost(step),
    // which leaves the counter above 0 exactly when the room was above step (the polls counted
    // stay below 1 << LINK_ROOM_SHIFT: each took at least 1 of the room, which is below `limit`).
    static constexpr int LINK_ROOM_SHIFT = 24;
    static constexpr int64_t link_cost(uint32_t step) { return (int64_t(step) << LINK_ROOM_SHIFT) + 1; }
    int64_t packed() const {
        assert(limit < (1u << LINK_ROOM_SHIFT));
        return int64_t(room) << LINK_ROOM_SHIFT;
    }
    // The window after generated code left the counter at `links` (from packed()).
    void unpack(int64_t links) {
        const uint32_t polls = uint32_t(-links) & ((1u << LINK_ROOM_SHIFT) - 1);
        room = uint32_t((links + polls) >> LINK_ROOM_SHIFT);
        assert(polls <= left);
        left -= polls;
    }
    // The room from a count after `linked` more linked transfers.
    void set_room(uint32_t count, uint32_t linked) {
        const uint32_t stop = debug_server_serves() ? std::min((count | 4095u) + 1, limit) : limit;
        room = stop > count ? std::min(stop - count, left - linked) : 0u;
    }
    // A transfer growing the count by `step` with no room left for it: true when it may still be
    // linked (a poll may be counted, the count after it stays below the limit and lands on no
    // multiple of 4,096 the debug server polls at: it may pass one), the room then set for the count
    // after it (the caller takes the step off). The count itself is unchanged.
    bool rebound(uint32_t step) {
        const uint32_t now = count(), after = now + step;
        if (left == 0 || after >= limit || ((after & 4095u) == 0 && debug_server_serves())) return false;
        set_room(after, 1);
        count_base = now;
        room += step;
        room_base = room;
        return true;
    }
};

// run_timed's state while generated code runs (see the file comment). The code keeps `until` and
// the window's counter (`links`) in host registers and writes them back when it returns.
struct JitFrame {
    uint64_t until;        // in/out: cycles left before the next device service
    uint64_t link_gen;     // in: the link generation (nothing the code runs moves it)
    Block* block;          // in: the block entered; not updated (see op)
    const BlockOp* op;     // out: the operation run_timed goes on from (its block: the Block holding it)
    uint8_t* ram;          // in: the guest RAM
    void* run;             // in: the run (run_timed's) and its loop, for relink
    const void* loop;
    // in: run_timed's static tests of a transfer from op (of b) to target whose link is not
    // current (Run::relink): the target's block, the link set to it; null when not to be linked.
    Block* (*relink)(JitFrame* f, Block* b, const BlockOp* op, uint32_t target);
    LinkWindow window;     // in: the window as the code was entered; out: with `links` not yet taken in (unpack)
    int64_t links;         // in/out: the window's room and the polls counted since (LinkWindow::packed)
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
// (Asked at every timed entry: the answer is kept in g_jit_on once known, -1 until then.)
extern int g_jit_on;
bool jit_enabled_now();
inline bool jit_enabled() { return g_jit_on >= 0 ? g_jit_on != 0 : jit_enabled_now(); }
void jit_set_enabled(int on);

// The operations a block's code must run before it would hand over to the threaded handlers for
// the code to be worth its entry and exit.
constexpr uint32_t JIT_MIN_OPS = 16;

// Whether entering b's code (or counting the entry towards its compile) pays, with the window w:
// the code runs on past b's first segment only through a transfer the window has room for, and
// without room it runs that segment alone, which must hold JIT_MIN_OPS operations as well (a poll
// loop entered at every boundary while no poll may be counted runs threaded for less). A threaded
// block notes the latter (Block::THREADED_LONG), so that run_timed's entry tests one byte for it.
inline bool jit_first_segment_pays(const Block& b) { return b.segment_end[0] >= JIT_MIN_OPS; }
inline bool jit_pays(const Block& b, const LinkWindow& w) { return w.room != 0 || jit_first_segment_pays(b); }

// Generates code for b (its operations threaded, its timing worked out) and sets b.jit; false
// when b gets none (one of its first JIT_MIN_OPS operations is outside the subset, its entry
// scoreboard has no number, or the arena cannot be written). The code makes the charges of b's present
// timing, as constants: it is b's code only while b's timing is the one it was made for (jit_code).
// Code made before for the same words and timing is taken over without a compile. A full arena is
// flushed first: every block of `all` (count blocks) loses its code.
bool jit_compile(Block& b, Block* all, size_t count);

// b's host code for its present timing, null when it has none. (A timing is a function of the
// block's operations and its entry scoreboard, whose number entry_id names it.)
inline const void* jit_code(const Block& b) { return b.jit_timing == b.timing.entry_id ? b.jit : nullptr; }

// Gives b, just built, the code (or the refusal) a block made of the same entry, words and
// operations got before, while the arena still holds it: code loaded again, or a block built
// again after its lines were lost or longer once its next words ran, needs no new compile and
// no new count of entries.
void jit_adopt(Block& b);

// Keeps the timed entries b counted without getting code, when they were many, for the block built
// later from the same entry, words and operations (jit_adopt), as b is about to be built again:
// code loaded again, or a loop's block that grows as its next words run, would otherwise count from
// nothing at every build and, built often enough, never get code.
void jit_keep_heat(const Block& b);

// jit_compile's first way for a block with code for two timings, neither its present one: the
// code of the other taken back when it is the present timing's (true), else none (false: a third
// timing runs threaded). Nothing to do (and false) for a block without such code.
inline bool jit_other_timing(Block& b, bool& got) {
    if (b.jit == nullptr || b.jit_other == nullptr) return false;
    got = b.jit_other_timing == b.timing.entry_id;
    if (got) {
        std::swap(b.jit, b.jit_other);
        std::swap(b.jit_timing, b.jit_other_timing);
    }
    return true;
}

// Whether b should get code at this timed entry: none for its present timing, not refused, and
// entered often enough since it was built (or code made for another of its timings). Code that runs only a few times between rebuilds
// (start-up, loops whose cache lines come and go, code a program rewrites) would cost a compile
// for nothing; what runs long compiles after a few entries all the same.
extern uint32_t g_jit_hot_entries;
inline bool jit_due(Block& b) {
    return !jit_code(b) && !b.jit_refused && (b.jit != nullptr || ++b.jit_heat >= g_jit_hot_entries);
}

// The timed entries a block waits for before it gets code (0: the default), so that tests can
// have short programs compiled at their first entry.
void jit_set_hot_entries(uint32_t entries);

// Generated code takes a link (Block::Link) on its bar alone: a bar below Link::UNARMED is kept
// only for a link armed in the present link generation to a block with code for its present
// timing. jit_arm_link arms the link just found (or leaves it unarmed when its block has no such
// code); before generated code runs, jit_links_at(gen) disarms every link armed under another
// generation. Links beyond what the list of armed ones holds stay unarmed (their transfers then go
// through run_timed).
void jit_disarm_links();
bool jit_list_armed(Block::Link& link, uint64_t gen);  // false when the list is full
extern uint64_t g_jit_links_gen;  // the generation the armed links were found in (0: none armed)
inline void jit_links_at(uint64_t gen) {
    if (__builtin_expect(g_jit_links_gen != 0 && gen != g_jit_links_gen, 0)) jit_disarm_links();
}
inline void jit_arm_link(Block::Link& link, uint64_t gen) {
    jit_links_at(gen);
    assert(link.gen == gen);
    if (jit_code(*link.to) == nullptr) {
        link.bar = Block::Link::UNARMED;
        return;
    }
    // (An armed link is listed already; one unarmed may be listed too, which does no harm.)
    if (link.bar == Block::Link::UNARMED && !jit_list_armed(link, gen)) return;
    link.bar = link.to->timing.need;
}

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
