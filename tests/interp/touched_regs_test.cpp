// The registers each instruction touches: the mask the interpreter decodes from a word for its
// cycle step (a register an instruction touches ends the hiding window of a load into it), checked
// against the instruction's operands, and the load stalls one instruction run on its own clears.
// Coprocessor instructions touch none, whatever general registers they name; a load touches its
// base register only (its destination becomes the pending load).
#include <gtest/gtest.h>

#include <set>

#include "guest_machine.h"
#include "interp/interp_core.h"

namespace {

using namespace vxtest::mips;

// The registers the rows name: rs, rt and rd where the instruction has them.
constexpr uint32_t S = 8, T = 9, D = 10, RA = 31;
constexpr uint32_t bit(uint32_t r) { return 1u << r; }

constexpr uint32_t special(uint32_t fn) { return R(S, T, D, 0, fn); }
constexpr uint32_t shift(uint32_t fn) { return R(0, T, D, 4, fn); }
constexpr uint32_t imm(uint32_t op) { return I(op, S, T, 0x10); }
constexpr uint32_t regimm(uint32_t rt) { return I(1, S, rt, 4); }
constexpr uint32_t cop(uint32_t op, uint32_t rs) { return (op << 26) | (rs << 21) | (T << 16) | (D << 11); }

struct Row {
    const char* name;
    uint32_t word;
    uint32_t mask;  // touched registers, bit 0 when the word names r0 in a touched role
    bool run;       // also run on its own (the nested calls of JAL and JALR and the traps are not)
};

const Row k_rows[] = {
    {"NOP", nop, 0x1, true},
    {"LUI t0", lui(8, 0x1234), 0x100, true},
    {"ADDIU t1, r0", addiu(9, 0, 5), 0x201, true},
    {"SW t0, (at)", sw(8, 0, 1), 0x102, true},
    {"JALR ra, v0", R(2, 0, 31, 0, 9), 0x80000004u, false},

    {"SLL", shift(0x00), bit(T) | bit(D), true},
    {"SRL", shift(0x02), bit(T) | bit(D), true},
    {"SRA", shift(0x03), bit(T) | bit(D), true},
    {"SLLV", special(0x04), bit(S) | bit(T) | bit(D), true},
    {"SRLV", special(0x06), bit(S) | bit(T) | bit(D), true},
    {"SRAV", special(0x07), bit(S) | bit(T) | bit(D), true},
    {"ADD", special(0x20), bit(S) | bit(T) | bit(D), true},
    {"ADDU", special(0x21), bit(S) | bit(T) | bit(D), true},
    {"SUB", special(0x22), bit(S) | bit(T) | bit(D), true},
    {"SUBU", special(0x23), bit(S) | bit(T) | bit(D), true},
    {"AND", special(0x24), bit(S) | bit(T) | bit(D), true},
    {"OR", special(0x25), bit(S) | bit(T) | bit(D), true},
    {"XOR", special(0x26), bit(S) | bit(T) | bit(D), true},
    {"NOR", special(0x27), bit(S) | bit(T) | bit(D), true},
    {"SLT", special(0x2A), bit(S) | bit(T) | bit(D), true},
    {"SLTU", special(0x2B), bit(S) | bit(T) | bit(D), true},

    {"ADDI", imm(0x08), bit(S) | bit(T), true},
    {"ADDIU", imm(0x09), bit(S) | bit(T), true},
    {"SLTI", imm(0x0A), bit(S) | bit(T), true},
    {"SLTIU", imm(0x0B), bit(S) | bit(T), true},
    {"ANDI", imm(0x0C), bit(S) | bit(T), true},
    {"ORI", imm(0x0D), bit(S) | bit(T), true},
    {"XORI", imm(0x0E), bit(S) | bit(T), true},

    {"LB", imm(0x20), bit(S), true},
    {"LH", imm(0x21), bit(S), true},
    {"LWL", imm(0x22), bit(S), true},
    {"LW", imm(0x23), bit(S), true},
    {"LBU", imm(0x24), bit(S), true},
    {"LHU", imm(0x25), bit(S), true},
    {"LWR", imm(0x26), bit(S), true},
    {"SB", imm(0x28), bit(S) | bit(T), true},
    {"SH", imm(0x29), bit(S) | bit(T), true},
    {"SWL", imm(0x2A), bit(S) | bit(T), true},
    {"SW", imm(0x2B), bit(S) | bit(T), true},
    {"SWR", imm(0x2E), bit(S) | bit(T), true},

    {"BEQ", imm(0x04), bit(S) | bit(T), true},
    {"BNE", imm(0x05), bit(S) | bit(T), true},
    {"BLEZ", I(6, S, 0, 4), bit(S), true},
    {"BGTZ", I(7, S, 0, 4), bit(S), true},
    {"BLTZ", regimm(0), bit(S), true},
    {"BGEZ", regimm(1), bit(S), true},
    {"BLTZAL", regimm(16), bit(S) | bit(RA), true},
    {"BGEZAL", regimm(17), bit(S) | bit(RA), true},
    {"J", j(0x80123450u), 0, true},
    {"JAL", jal(0x80123450u), bit(RA), false},
    {"JR", jr(S), bit(S) | 1, true},  // (rd is r0)
    {"JALR", R(S, 0, D, 0, 9), bit(S) | bit(D), false},

    {"MFHI", R(0, 0, D, 0, 0x10), bit(D), true},
    {"MFLO", R(0, 0, D, 0, 0x12), bit(D), true},
    {"MTHI", R(S, 0, 0, 0, 0x11), bit(S), true},
    {"MTLO", R(S, 0, 0, 0, 0x13), bit(S), true},
    {"MULT", R(S, T, 0, 0, 0x18), bit(S) | bit(T), true},
    {"MULTU", R(S, T, 0, 0, 0x19), bit(S) | bit(T), true},
    {"DIV", R(S, T, 0, 0, 0x1A), bit(S) | bit(T), true},
    {"DIVU", R(S, T, 0, 0, 0x1B), bit(S) | bit(T), true},

    {"SYSCALL", R(0, 0, 0, 0, 0x0C), 0, false},
    {"BREAK", R(0, 0, 0, 0, 0x0D), 0, false},

    {"MFC0", cop(0x10, 0), 0, true},
    {"MTC0", cop(0x10, 4), 0, true},
    {"RFE", 0x42000010u, 0, true},
    {"MFC2", cop(0x12, 0), 0, true},
    {"CFC2", cop(0x12, 2), 0, true},
    {"MTC2", cop(0x12, 4), 0, true},
    {"CTC2", cop(0x12, 6), 0, true},
    {"GTE command", cop2(0x0180001u | (T << 16) | (D << 11)), 0, true},
    {"LWC2", lwc2(T, 0x10, S), 0, true},
    {"SWC2", swc2(T, 0x10, S), 0, true},
};

std::set<uint32_t> registers_of(uint32_t mask) {
    std::set<uint32_t> regs;
    for (uint32_t r = 0; r < 32; ++r)
        if (mask & bit(r)) regs.insert(r);
    return regs;
}

// The decoded word: its mask without r0, the flag that makes the step clear stalls, and the
// registers the blocks' step clears (the mask's registers, repeated to fill three slots).
TEST(TouchedRegisters, DecodedMasks) {
    for (const Row& row : k_rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(vx_interp::touched_mask(row.word), row.mask);
        const vx_interp::DecodedOp d = vx_interp::decode(row.word);
        const uint32_t cleared = row.mask & ~1u;
        EXPECT_EQ(d.mask, cleared);
        EXPECT_EQ((d.flags & vx_interp::F_CLEARS) != 0, cleared != 0);
        if (cleared != 0) {
            EXPECT_EQ(std::set<uint32_t>(d.clr, d.clr + 3), registers_of(cleared));
        }
    }
}

// Each instruction run on its own with a load stall open on every register: the stalls it ends
// are those of the registers it touches, and no others.
TEST(TouchedRegisters, OneInstructionEndsTheStallsOfTheRegistersItTouches) {
    constexpr uint32_t code = 0x80120000u, data = 0x80100000u;
    for (const Row& row : k_rows) {
        if (!row.run) continue;
        SCOPED_TRACE(row.name);
        vxtest::GuestMachine m;
        m.poke(code, {row.word, nop});  // (a branch's delay slot)
        CPUState& c = m.ctx;
        for (uint32_t r = 1; r < 32; ++r) c.gpr[r] = data + 0x40 * r;  // aligned RAM addresses and targets
        for (uint32_t r = 1; r < 32; ++r) c.load_stall[r] = 3;
        ASSERT_EQ(c.load_stall[c.stall_slot], 0) << "the instruction's own cycle is charged, not hidden";
        ASSERT_EQ(c.pending_load_reg, 32);
        uint32_t next = 0;
        exec_one_fetched_inner(&c, code, row.word, &next);
        uint32_t ended = 0;
        for (uint32_t r = 1; r < 32; ++r)
            if (c.load_stall[r] == 0) ended |= bit(r);
        EXPECT_EQ(ended, row.mask & ~1u);
    }
}

}  // namespace
