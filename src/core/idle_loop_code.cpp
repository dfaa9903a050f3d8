// The code of a candidate idle loop, read as RAM holds it: the words a pass can run and the RAM
// each of its loads reads. The idle skip asks this when a DMA transfer writing RAM would otherwise
// cut every skip short at the transfer's next step: a loop that provably reads neither its own
// words nor data where the transfer writes can only see the transfer end. Addresses follow the
// bus's map (core/memory.h, core/io_map.h); anything the walk cannot pin down answers "not known".
#include "core/idle_loop_code.h"
#include <algorithm>
#include <cstring>
#include "core/io_map.h"
#include "core/memory.h"

namespace {

constexpr int k_max_words = 32;

enum : uint32_t {
    OP_SPECIAL = 0x00, OP_REGIMM = 0x01, OP_J = 0x02, OP_JAL = 0x03, OP_BEQ = 0x04, OP_BGTZ = 0x07,
    OP_ADDI = 0x08, OP_LUI = 0x0F, OP_COP0 = 0x10, OP_COP2 = 0x12, OP_LB = 0x20, OP_LWR = 0x26,
    OP_SB = 0x28, OP_SWR = 0x2E, OP_LWC2 = 0x32, OP_SWC2 = 0x3A,
};
enum : uint32_t { F_JR = 0x08, F_JALR = 0x09, F_SYSCALL = 0x0C, F_BREAK = 0x0D };
constexpr uint32_t RT_BGEZ = 0x01;
constexpr uint32_t RS_BCZ = 0x08;  // a coprocessor's condition branch

// Where a load reads: a RAM word (its offset), somewhere that cannot change under a DMA transfer,
// or not known.
enum class Reads : uint8_t { Ram, Steady, Unknown };

Reads classify(uint32_t addr, uint32_t& ram_word) {
    if (addr >= PSX_KSEG2_BASE) return Reads::Unknown;
    const uint32_t p = addr & PSX_PHYS_MASK;
    if ((p & PSX_NOT_RAM_BITS) == 0) {
        ram_word = p & PSX_RAM_OFFSET_MASK & ~3u;
        return Reads::Ram;
    }
    const bool steady = (p >= PSX_SCRATCH_BASE && p < PSX_SCRATCH_BASE + PSX_SCRATCH_SIZE) ||
                        (p >= k_io_first && p <= k_io_last) || (p >= PSX_BIOS_BASE && p < PSX_BIOS_BASE + PSX_BIOS_SIZE);
    return steady ? Reads::Steady : Reads::Unknown;
}

bool add_range(IdleLoopRam& r, uint32_t lo, uint32_t hi) {
    if (r.count > 0 && r.hi[r.count - 1] == lo) return r.hi[r.count - 1] = hi, true;
    if (r.count == IdleLoopRam::k_max_ranges) return false;
    r.lo[r.count] = lo;
    r.hi[r.count] = hi;
    ++r.count;
    return true;
}

struct Load {
    Reads reads;
    uint32_t ram_word;
};

}  // namespace

IdleLoopRam idle_loop_ram_reads(const CPUState* ctx, uint32_t pc) {
    IdleLoopRam r;
    const uint32_t start = pc & PSX_PHYS_MASK;
    if ((pc & 3) || pc >= PSX_KSEG2_BASE || (start & PSX_NOT_RAM_BITS) != 0) return r;
    const uint32_t first = start & PSX_RAM_OFFSET_MASK;
    if (first + 4 * k_max_words > PSX_RAM_SIZE) return r;
    Load loads[k_max_words];  // by word; reads Steady where the word loads nothing
    uint32_t written = 0;     // registers written on the way: their values at pc no longer hold
    int end = -1;             // the last word the straight walk reaches (a jump's delay slot)
    int back = -1;            // the last transfer that may lead back to pc
    int n = 0;
    for (; n < k_max_words && (end < 0 || n <= end); ++n) {
        uint32_t w;
        std::memcpy(&w, g_psx_ram + first + 4 * uint32_t(n), 4);
        const uint32_t at = pc + 4 * uint32_t(n);
        const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31;
        const uint32_t branch_target = at + 4 + (uint32_t(int32_t(int16_t(w & 0xFFFF))) << 2);
        loads[n] = {Reads::Steady, 0};
        uint32_t dest = 0;  // the register the word writes
        auto transfer = [&](bool always, bool may_reach_pc) {
            if (may_reach_pc) back = n;
            if (always && end < 0) end = n + 1;
        };
        if (op == OP_SPECIAL) {
            const uint32_t f = w & 63;
            if (f == F_SYSCALL || f == F_BREAK) {
                if (end < 0) end = n;  // an exception leaves the loop
            } else if (f == F_JR || f == F_JALR) {
                transfer(true, (written & (1u << rs)) || ctx->gpr[rs] == pc);
                if (f == F_JALR) dest = rd;
            } else {
                dest = rd;  // shifts, moves from HI and LO, arithmetic
            }
        } else if (op == OP_REGIMM) {
            transfer(rs == 0 && (rt & RT_BGEZ), branch_target == pc);
            if (rt & 0x10) dest = 31;  // the linking forms link taken or not
        } else if (op == OP_J || op == OP_JAL) {
            transfer(true, (((at + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2)) == pc);
            if (op == OP_JAL) dest = 31;
        } else if (op >= OP_BEQ && op <= OP_BGTZ) {
            transfer(op == OP_BEQ && rs == rt, branch_target == pc);
        } else if (op >= OP_ADDI && op <= OP_LUI) {
            dest = rt;
        } else if (op == OP_COP0 || op == OP_COP2) {
            if (rs == RS_BCZ) transfer(false, branch_target == pc);  // BCzF, BCzT
            else if (rs == 0 || rs == 2) dest = rt;                  // MFCz, CFCz
        } else if ((op >= OP_LB && op <= OP_LWR) || op == OP_LWC2) {
            loads[n].reads = (written & (1u << rs))
                                 ? Reads::Unknown
                                 : classify(ctx->gpr[rs] + uint32_t(int32_t(int16_t(w & 0xFFFF))), loads[n].ram_word);
            if (op != OP_LWC2) dest = rt;
        } else if ((op >= OP_SB && op <= OP_SWR) || op == OP_SWC2) {
            // a pass that stores is never skipped
        } else {
            loads[n].reads = Reads::Unknown;  // not followed
            if (end < 0) end = n;
        }
        written |= (1u << dest) & ~1u;  // r0 stays 0
    }
    // Past the last transfer that may lead back (and its delay slot) a pass cannot come back to
    // pc without polling elsewhere; a walk that found no end may go on to one.
    if (end < 0 || n <= end || back < 0) return r;
    const int reach = std::min(back + 1, end);
    for (int i = 0; i <= reach; ++i) {
        if (loads[i].reads == Reads::Unknown) return r;
        if (loads[i].reads == Reads::Ram && !add_range(r, loads[i].ram_word, loads[i].ram_word + 4)) return r;
    }
    if (!add_range(r, first, first + 4 * uint32_t(reach + 1))) return r;
    r.known = true;
    return r;
}
