// Compiled blocks of the dispatch fallback: straight-line guest code from an entry PC to its
// control transfer and delay slot, decoded once into an array of operations with their operands
// extracted and a handler each, cached by entry PC and checked against the RAM words at every
// entry. Private to src/interp.
//
// A block covers what is static about its code; its entry checks cover what is not:
// - the words: the block runs only while RAM holds the words it was built from;
// - executed-code bits: every word's bit is already set (setting them is the first run's work,
//   which goes instruction by instruction);
// - instruction cache: every fetch point (the entry, then each line start) hits, so no fetch in
//   the block calls out; nothing in the block can change a tag;
// - the loop's sequential checks (return address, instruction guard) cannot fire inside it, and
//   the page does not change (a block never leaves its 4 KiB page).
// What may change while the block runs (a device run that may write RAM, a store that clears
// executed-code bits, an I/O access) makes the block stop at the next instruction boundary; the
// instruction-by-instruction path goes on from there.
//
// Blocks run on across conditional branches that fall through: a block is a trace of segments,
// each straight-line code up to a branch and its delay slot, the next segment starting where the
// branch falls through. Only code already run (executed-code bits set, cache lines filled) is
// joined on, so a trace never waits for code that does not run. Each segment ends in an operation
// of its own (H_SEGMENT, or the block's end), where the transfer is made: a branch that falls
// through goes on into the next segment after the boundary poll, as a plain transfer to the next
// block would.
//
// Timing worked out ahead. The load-latency scoreboard and the charges of a block's instructions
// depend on nothing but the instructions and the scoreboard as the block is entered, as long as
// every load reads RAM and no charge reaches a device service. So for the scoreboard it was last
// entered with, a block keeps what its instructions charge (BlockTiming): the one-cycle charges
// before its first flush of the batch, what each flush takes (BlockOp::seg: a timed load adds it
// to the counter as its access would, a segment's end as its boundary poll would) and the
// scoreboard each segment leaves. Entered with that scoreboard and room for all of it before the
// next service, the block runs without any per-instruction timing. A GTE command, write, LWC2 or
// SWC2 that waits for the GTE makes the wait itself, with the batch as the stepped way's wait
// flushes it, when the wait leaves room for the rest of the block before the next service. A GTE
// read (MFC2, CFC2) that waits leaves the wait pending like a load, which changes the timing of
// the instructions after it; so the timing takes the GTE as idle at the block's entry, follows its
// commands through the block and works out each read's wait from them (BlockOp::gte_wait): a read
// that finds the wait worked out makes it as a flush, like a load's access. An instruction that
// finds something else (a load from I/O, a store that is observed, a read of the multiplier that
// would wait for it, a read of the GTE that waits otherwise, a longer wait for the GTE) first
// brings the timing up to itself (replay_timing) and the rest of its segment runs instruction by
// instruction.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/psx_icache.h"
#include "interp/interp_core.h"

namespace vx_interp {

// Handlers: the common instructions have their own, everything else runs through the core's
// instruction groups.
enum BlockHandler : uint8_t {
    H_STEP_ONLY,  // arithmetic into r0: only the cycle step
    H_SLL, H_SRL, H_SRA, H_SLLV, H_SRLV, H_SRAV,
    H_ADDU, H_SUBU, H_AND, H_OR, H_XOR, H_NOR, H_SLT, H_SLTU,
    H_ADDIU, H_SLTI, H_SLTIU, H_ANDI, H_ORI, H_XORI, H_LUI,
    H_ARITH,  // the multiplier's operations, MTHI, MTLO, SYNC
    H_LW, H_LH, H_LHU, H_LB, H_LBU,  // timed loads with a RAM path
    H_SW, H_SH, H_SB,                // stores with an unobserved RAM path
    H_COP2,   // GTE register transfers (MFC2, CFC2, MTC2, CTC2) and commands
    H_MFHI, H_MFLO,  // the multiplier's results
    H_LWC2, H_SWC2,  // GTE register loads and stores
    H_OTHER,  // LWL, LWR, SWL, SWR
    H_BEQ, H_BNE, H_BLEZ, H_BGTZ, H_BLTZ, H_BGEZ, H_J, H_JR,
    H_TRANSFER,  // JAL, JALR, BLTZAL, BGEZAL
    // Ends of segments (no instruction of their own):
    H_END_SEQ,       // the block ends without a transfer: on at the next word
    H_END_TRANSFER,  // after the delay slot: the transfer is made
    H_END_CALL,      // the same for JAL and JALR: a nested call
    H_SEGMENT,       // the same inside the block: falling through goes on into the next segment
    H_COUNT
};

constexpr bool is_timed_load(uint8_t h) { return h >= H_LW && h <= H_LBU; }
// MFC2 and CFC2: a GTE register read enters the load scoreboard like a load.
constexpr bool is_gte_read(uint32_t w) { return (w & ((1u << 25) | (5u << 21))) == 0; }
// The operations that wait for the GTE.
constexpr bool is_gte_op(uint8_t h) { return h == H_COP2 || h == H_LWC2 || h == H_SWC2; }
constexpr bool is_segment_end(uint8_t h) { return h >= H_END_SEQ; }

struct SegmentExit;

struct BlockOp {
    union {
        DecodedOp d;  // an instruction
        struct {
            const SegmentExit* exit;  // the scoreboard the segment leaves (BlockTiming::exits)
            uint32_t exit_id;         // its number
            uint32_t unused;
        } end;  // a segment's end, once the block's timing is worked out
    };
    // ALU immediate in its final form, shift amount, load/store offset, jump target; a GTE
    // operation (is_gte_op; LWC2 and SWC2 take their offset from the word): the cycles the block
    // adds from the last flush before it to its end (work_out_timing)
    uint32_t imm;
    uint32_t pc;   // the instruction's PC; for a segment's end, the PC after the segment
    uint8_t handler;
    bool slot;       // the delay slot of a transfer
    bool addressed;  // a load or store: its address decides whether it may reach a device
    // A timed load, LWC2, a GTE read that waits, or a segment's end: the cycles it adds to the
    // counter with the batch (charges since the previous such operation of the segment, its own
    // included); another GTE operation: the charges since that operation, its own step's included,
    // which a wait for the GTE flushes.
    uint8_t seg;
    uint8_t exit;        // a segment's end: the segment's number in the block
    union {
        uint8_t count;     // a segment's end: the segment's instructions
        uint8_t gte_wait;  // a GTE read: the cycles it waits for the GTE in the timing worked out
    };
    uint8_t next_count;  // H_SEGMENT: the next segment's instructions
    uint8_t step;        // a segment's end: what the loop's count grows by (a transfer and its slot count as one)
    const void* timed;  // the handler's code in the timed way (Block::threaded)
};

// A load's or store's offset, taken from its word: a GTE transfer's imm holds cycles once the
// block's timing is worked out.
inline uint32_t access_offset(const DecodedOp& d) { return uint32_t(int32_t(int16_t(d.word))); }
static_assert(sizeof(BlockOp) == 40);

constexpr uint32_t BLOCK_MAX_INSNS = 64;
// The executed-code bitmap words a block's words may span (32 words each).
constexpr uint32_t BLOCK_EXEC_WORDS = BLOCK_MAX_INSNS / 32 + 1;
constexpr uint32_t BLOCK_MAX_SEGMENTS = 8;
constexpr uint32_t BLOCK_MAX_FETCH_POINTS = BLOCK_MAX_INSNS / 4 + 2;

// The scoreboard part of the CPU context, load_stall through pending_load_latency: what decides
// the timing of the next instructions, and what a block's timing leaves behind.
constexpr size_t SCOREBOARD_OFFSET = offsetof(CPUState, load_stall);
constexpr size_t SCOREBOARD_BYTES = offsetof(CPUState, pending_load_latency) + 4 - SCOREBOARD_OFFSET;
static_assert(SCOREBOARD_BYTES == 40 && SCOREBOARD_OFFSET % 8 == 0, "compared and copied as five words");
struct Scoreboard {
    uint64_t q[SCOREBOARD_BYTES / 8];
};

VX_ALWAYS_INLINE Scoreboard scoreboard_of(const CPUState* ctx) {
    Scoreboard s;
    std::memcpy(&s, reinterpret_cast<const uint8_t*>(ctx) + SCOREBOARD_OFFSET, sizeof s);
    return s;
}
VX_ALWAYS_INLINE void set_scoreboard(CPUState* ctx, const Scoreboard& s) {
    std::memcpy(reinterpret_cast<uint8_t*>(ctx) + SCOREBOARD_OFFSET, &s, sizeof s);
}
VX_ALWAYS_INLINE bool scoreboard_is(const CPUState* ctx, const Scoreboard& s) {
    // Word by word from the context (no copy of the whole image first).
    const uint8_t* const at = reinterpret_cast<const uint8_t*>(ctx) + SCOREBOARD_OFFSET;
    uint64_t diff = 0;
    for (uint32_t i = 0; i < SCOREBOARD_BYTES / 8; ++i) {
        uint64_t q;
        std::memcpy(&q, at + 8 * i, 8);
        diff |= q ^ s.q[i];
    }
    return diff == 0;
}

// Nothing pending or hidden: the step of a plain instruction is only its charge.
VX_ALWAYS_INLINE bool scoreboard_calm(const CPUState* ctx) {
    if (ctx->pending_load_reg != 32 || ctx->last_load_reg != 32 ||
        ctx->load_stall[32] != uint8_t(ctx->pending_load_latency))
        return false;
    uint64_t q[4];
    std::memcpy(q, ctx->load_stall, sizeof q);
    return (q[0] | q[1] | q[2] | q[3]) == 0;
}

// The scoreboard part of psx_inl_scoreboard_step: true when the instruction's cycle is charged
// (not hidden under an outstanding load); the touched registers' stalls are cleared.
VX_ALWAYS_INLINE bool stall_part(CPUState* ctx, const DecodedOp& d) {
    uint8_t* const ls = ctx->load_stall;
    const uint32_t s = ctx->stall_slot;
    const bool charged = ls[s] == 0;
    if (!charged) --ls[s];
    if (d.flags & F_CLEARS) {
        ls[d.clr[0]] = 0;
        ls[d.clr[1]] = 0;
        ls[d.clr[2]] = 0;
    }
    return charged;
}

// The scoreboard part of psx_inl_cyc_step: the step, then the commit of the pending load.
// Returns whether the cycle is charged and the register that was pending (32: none).
VX_ALWAYS_INLINE bool step_part(CPUState* ctx, const DecodedOp& d, uint32_t& pending) {
    const bool charged = stall_part(ctx, d);
    const uint32_t p = ctx->pending_load_reg;
    ctx->load_stall[p] = uint8_t(ctx->pending_load_latency);
    ctx->stall_slot = uint8_t(ctx->stall_slot | (p & 31));
    ctx->last_load_reg = uint8_t(p);
    ctx->pending_load_reg = 32;
    pending = p;
    return charged;
}

// The scoreboard a segment leaves, numbered (scoreboard_id; UINT32_MAX when it has no number).
struct SegmentExit {
    Scoreboard image;
    uint32_t id;
    bool calm;
};

// What a block's instructions charge when it is entered with the scoreboard `entry` (see above).
struct BlockTiming {
    Scoreboard entry;   // the scoreboard it was worked out for
    // entry's number (scoreboard_id), and the same once the block's operations carry their timed
    // code (Block::threaded), else 0: a segment exit's number equal to another block's link_id
    // (never 0) is the whole test a linked transfer makes of the scoreboard.
    uint32_t entry_id, link_id;
    uint32_t first;     // one-cycle charges before the first flush of the batch
    uint32_t total;     // every cycle the block charges when all of it runs
    // Fewer cycles than this to the next service, and the block's timing holds when it is entered
    // with an empty batch: total, or the largest number when its first charges alone fill a batch.
    uint32_t need;
    bool valid;         // worked out (entry holds something)
    SegmentExit exits[BLOCK_MAX_SEGMENTS];
};

// What work_out_timing writes into a block's operations, kept for the timing not in use
// (Block::other): a GTE operation's imm, every operation's seg and byte (gte_wait or count), and a
// segment end's exit number.
struct OpTiming {
    uint32_t imm;
    uint32_t exit_id;
    uint8_t seg;
    uint8_t byte;
};

// The number of a scoreboard image: equal images have equal numbers, 0 when the table of numbers
// is full (such images are compared byte by byte).
uint32_t scoreboard_id(const Scoreboard& s);

struct Block {
    uint32_t pc = 0;       // entry PC; 0 for an empty slot
    uint32_t end_pc = 0;   // the PC after the last word
    uint8_t n = 0;         // instructions (0: nothing at pc runs as a block)
    uint8_t last = 0;      // the index of the last operation (the block's end)
    uint8_t segments = 0;
    uint8_t fetch_points = 0;
    uint8_t segment_end[BLOCK_MAX_SEGMENTS] = {};  // the index of each segment's end
    // A word whose executed-code bit or cache line was missing where the block could have been
    // joined on (0: none); once it has both, building the block again makes it longer.
    uint32_t extend_at = 0;
    bool transfer = false;  // the last segment ends with a control transfer and its delay slot
    bool timeable = false;  // every instruction's timing can be worked out ahead (see BlockTiming)
    // The operations carry their timed code (BlockOp::timed): THREADED, or THREADED_LONG when the
    // first segment is long enough for host code to pay at an entry without linked transfers
    // (jit_pays), so that a timed entry tests one byte for both; 0 when not threaded.
    static constexpr uint8_t THREADED = 1, THREADED_LONG = 2;
    uint8_t threaded = 0;
    // The operation whose address an entry tests for a device access (Run::first_access_outside_ram):
    // the first load or store of the first segment, or the one at which the timed way last left for
    // a device (probe_at), when no instruction before it touches its base register (so the entry's
    // registers give its address); else 0. Its base register and offset are kept beside it, for
    // the entry's test alone (without such an access: r0 and 0, an address in RAM).
    uint8_t probe = 0;
    uint8_t probe_rs = 0;
    uint32_t probe_offset = 0;
    uint32_t seq_bytes = 0;  // 4 x the sequential instructions whose loop checks fall inside the block
    uint32_t exec_index[BLOCK_EXEC_WORDS] = {}, exec_mask[BLOCK_EXEC_WORDS] = {};  // the words' executed-code bits
    // g_dirty_ram_exec_clears and g_psx_icache_fills when the bits and the fetch points were last
    // seen all set and all hits: they stay so while those counters do not move.
    uint32_t checked_clears = 0, checked_fills = 0;
    // g_dirty_ram_exec_clears when the block was last entered with bits missing, to mark them as it
    // runs (Run::chained_block): bits still missing at the next entry without a clear in between
    // belong to code it did not reach, and the block is then built without that code.
    uint32_t marked_clears = 0;
    // The period of trust in which the block, its bits missing, was last found to run on marking
    // them (after a store into its page), and g_guest_store_count then: entered again in that
    // period without looking again while no store was made since. (Its page may be watched by no
    // bit meanwhile, so that a store into it would not end the period.)
    uint64_t unmarked = 0, unmarked_stores = 0;
    // The period of trust in which the block was last entered marking its bits, its words current,
    // and g_guest_store_count then (Run::stays_unmarked).
    uint64_t ran_unmarked = 0, ran_unmarked_stores = 0;
    uint64_t trusted = 0;  // the period of trust in which the block was last entered at pc (0: none)
    BlockTiming timing{};
    // Per segment end, the blocks a timed transfer from it last went on to ([1]: falling through,
    // [0]: any other target), with the link generation they were found under (interp_block_trust.cpp)
    // and, for generated code, the cycles the target needs left after the transfer's charges,
    // which hold while the generation does.
    struct Link {
        static constexpr uint64_t UNARMED = UINT64_MAX;  // a bar no cycles left pass
        Block* to = nullptr;
        uint64_t gen = 0;
        // to->timing.need while the link is armed for generated code (jit_arm_link: found in the
        // present generation, to has code for its timing), else UNARMED. (0 only in a slot never
        // built, so that the block table stays zeroed memory, untouched until used: build_block
        // unarms every link.)
        uint64_t bar = 0;
    } links[BLOCK_MAX_SEGMENTS][2] = {};
    const void* jit = nullptr;  // the block's host code (interp/jit_x64.h), null when it has none
    uint32_t jit_timing = 0;    // the timing's entry_id the host code's charges were made for
    const void* jit_other = nullptr;  // the code it had for another timing (null: none), and that timing
    uint32_t jit_other_timing = 0;
    bool jit_refused = false;   // host code would hand over within its first operations: none made
    uint32_t jit_heat = 0;      // timed entries since the block was built, counted until it gets code
    uint32_t fetch[BLOCK_MAX_FETCH_POINTS] = {};
    uint32_t words[BLOCK_MAX_INSNS] = {};
    BlockOp ops[BLOCK_MAX_INSNS + BLOCK_MAX_SEGMENTS] = {};  // instructions and the segments' ends
    // The timing worked out before the present one (other.valid: for another scoreboard), with
    // what it wrote into the operations: a block entered by turns with two scoreboards (a loop's
    // back edge and the code before it) takes it back instead of working it out again
    // (take_timing). Last, so that a block that never needs it never touches it.
    BlockTiming other{};
    OpTiming other_ops[BLOCK_MAX_INSNS + BLOCK_MAX_SEGMENTS] = {};
};

// Builds the block at pc from RAM (pc inside the 2 MiB RAM window, word-aligned). Segments after
// the first are joined on only where every word has its executed-code bit and (with the cache's
// model on) its cache line.
void build_block(Block& b, uint32_t pc);

// A word run and still in the instruction cache (with its model on): code a block may join on.
bool run_and_cached(uint32_t at);

// Whether an instruction before the load or store ops[k] touches its base register (else the
// block's entry registers give its address).
bool base_set_before(const Block& b, uint32_t k);

// The operation ops[k], a load or store of the first segment at which the timed way left for a
// device, becomes the block's probe when the entry's registers give its address.
void probe_at(Block& b, uint32_t k);

// The first operation of the segment that holds ops[k] (k may be a segment's end).
uint32_t segment_start(const Block& b, uint32_t k);

// Works out the block's timing for the context's present scoreboard (b.timeable).
void work_out_timing(Block& b, const CPUState* ctx);

// Gives the block its timing for the context's present scoreboard, which its present timing is
// not for: the other timing it keeps when that is for this scoreboard (the two are exchanged),
// else worked out, the present one then kept as the other.
void take_timing(Block& b, const CPUState* ctx);

// Brings the context's scoreboard, as its segment was entered with it, up to the instruction
// ops[k] of a block running with its timing worked out ahead, and returns the one-cycle charges
// since the last flush before ops[k] in its segment (since the segment's start when there is
// none), which are not made yet.
uint32_t replay_timing(CPUState* ctx, const Block& b, uint32_t k);

// The RAM words still are the block's (a block never leaves its page). Up to eight words are
// compared inline, as two pairs of eight-byte chunks, the second pair ending at the last word
// (overlapping the first where the block is shorter): the blocks asked most often (polling loops,
// asked again after every device access) hold a handful of words, where a call to the library's
// compare costs more than the compare. Longer blocks take the library's, vector-wide.
VX_ALWAYS_INLINE bool block_words_current(const Block& b) {
    const uint8_t* const ram = g_psx_ram + (b.pc & RAM_WORD_MASK);
    const uint8_t* const own = reinterpret_cast<const uint8_t*>(b.words);
    const auto differs = [&](uint32_t at) __attribute__((always_inline)) {
        uint64_t x, y;
        std::memcpy(&x, ram + at, 8);
        std::memcpy(&y, own + at, 8);
        return x ^ y;
    };
    const uint32_t bytes = 4u * b.n;
    if (b.n < 2) {
        uint32_t x, y;
        std::memcpy(&x, ram, 4);
        std::memcpy(&y, own, 4);
        return x == y;
    }
    if (b.n <= 4) return (differs(0) | differs(bytes - 8)) == 0;
    if (b.n <= 8) return (differs(0) | differs(8) | differs(bytes - 16) | differs(bytes - 8)) == 0;
    return std::memcmp(ram, own, bytes) == 0;
}

// Every word of the block has its executed-code bit.
VX_ALWAYS_INLINE bool block_executed(const Block& b) {
    bool all = true;
    for (uint32_t i = 0; i < BLOCK_EXEC_WORDS; ++i)
        all &= (g_dirty_ram_exec_pc_bitmap[b.exec_index[i]] & b.exec_mask[i]) == b.exec_mask[i];
    return all;
}

// Every fetch point of the block hits in the instruction cache.
VX_ALWAYS_INLINE bool block_cached(const Block& b) {
    bool hit = true;
    for (uint32_t i = 0; i < b.fetch_points; ++i) hit &= g_psx_icache_tv[(b.fetch[i] >> 2) & 0x3FFu] == b.fetch[i];
    return hit;
}

}  // namespace vx_interp
