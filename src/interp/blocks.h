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
#pragma once
#include <cstdint>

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
    H_LW, H_SW,
    H_OTHER,  // the other loads and stores, MFHI, MFLO, coprocessor 2
    H_BEQ, H_BNE, H_BLEZ, H_BGTZ, H_BLTZ, H_BGEZ, H_J, H_JR,
    H_TRANSFER,  // JAL, JALR, BLTZAL, BGEZAL
    H_END_SEQ,   // the block ends without a transfer: on at the next word
    H_END_TRANSFER,  // after the delay slot: the transfer is made
    H_COUNT
};

struct BlockOp {
    DecodedOp d;
    uint32_t imm;  // ALU immediate in its final form, shift amount, load/store offset, jump target
    uint8_t handler;
    bool slot;       // the delay slot of the block's transfer
    bool addressed;  // a load or store: its address decides whether it may reach a device
    uint8_t pad;
};
static_assert(sizeof(BlockOp) == 24);

constexpr uint32_t BLOCK_MAX_INSNS = 32;
constexpr uint32_t BLOCK_MAX_FETCH_POINTS = BLOCK_MAX_INSNS / 4 + 2;

struct Block {
    uint32_t pc = 0;       // entry PC; 0 for an empty slot
    uint32_t end_pc = 0;   // the PC after the last word
    uint8_t n = 0;         // instructions (0: nothing at pc runs as a block)
    uint8_t fetch_points = 0;
    bool transfer = false;  // ends with a control transfer and its delay slot
    uint32_t seq_bytes = 0;  // 4 x the sequential instructions whose loop checks fall inside the block
    uint32_t exec_index[2] = {0, 0}, exec_mask[2] = {0, 0};  // the words' executed-code bits
    // g_dirty_ram_exec_clears and g_psx_icache_fills when the bits and the fetch points were last
    // seen all set and all hits: they stay so while those counters do not move.
    uint32_t checked_clears = 0, checked_fills = 0;
    uint64_t trusted = 0;  // the period of trust in which the block was last entered at pc (0: none)
    uint32_t fetch[BLOCK_MAX_FETCH_POINTS] = {};
    uint32_t words[BLOCK_MAX_INSNS] = {};
    BlockOp ops[BLOCK_MAX_INSNS + 1] = {};  // the last one ends the block
};

// Builds the block at pc from RAM (pc inside the 2 MiB RAM window, word-aligned).
void build_block(Block& b, uint32_t pc);

// The RAM words still are the block's (compared two at a time; a block never leaves its page, and
// a word beyond an odd count is compared with itself).
VX_ALWAYS_INLINE bool block_words_current(const Block& b) {
    const uint8_t* at = g_psx_ram + (b.pc & RAM_WORD_MASK);
    const uint32_t n = b.n ? b.n : 1;
    uint64_t diff = 0;
    uint32_t i = 0;
    for (; i + 2 <= n; i += 2) {
        uint64_t ram, mine;
        std::memcpy(&ram, at + 4 * i, 8);
        std::memcpy(&mine, &b.words[i], 8);
        diff |= ram ^ mine;
    }
    if (i < n) {
        uint32_t w;
        std::memcpy(&w, at + 4 * i, 4);
        diff |= w ^ b.words[i];
    }
    return diff == 0;
}

// Every word of the block has its executed-code bit.
VX_ALWAYS_INLINE bool block_executed(const Block& b) {
    return (g_dirty_ram_exec_pc_bitmap[b.exec_index[0]] & b.exec_mask[0]) == b.exec_mask[0] &&
           (g_dirty_ram_exec_pc_bitmap[b.exec_index[1]] & b.exec_mask[1]) == b.exec_mask[1];
}

// Every fetch point of the block hits in the instruction cache.
VX_ALWAYS_INLINE bool block_cached(const Block& b) {
    bool hit = true;
    for (uint32_t i = 0; i < b.fetch_points; ++i) hit &= g_psx_icache_tv[(b.fetch[i] >> 2) & 0x3FFu] == b.fetch[i];
    return hit;
}

}  // namespace vx_interp
