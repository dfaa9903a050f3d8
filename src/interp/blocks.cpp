// Building compiled blocks: decoding, handler choice and the static parts of the entry checks.
#include "interp/blocks.h"

namespace vx_interp {
namespace {

// The handler of a plain instruction (not a transfer, not run one at a time), with its immediate.
uint8_t plain_handler(const DecodedOp& d, uint32_t& imm) {
    const uint32_t w = d.word;
    if (is_arith(d.flags)) {
        const bool writes_rd = d.kind < 64;
        const uint32_t dst = writes_rd ? d.rd : d.rt;
        switch (d.kind) {
            case 0x00: imm = (w >> 6) & 31; return dst ? H_SLL : H_STEP_ONLY;
            case 0x02: imm = (w >> 6) & 31; return dst ? H_SRL : H_STEP_ONLY;
            case 0x03: imm = (w >> 6) & 31; return dst ? H_SRA : H_STEP_ONLY;
            case 0x04: return dst ? H_SLLV : H_STEP_ONLY;
            case 0x06: return dst ? H_SRLV : H_STEP_ONLY;
            case 0x07: return dst ? H_SRAV : H_STEP_ONLY;
            case 0x20:
            case 0x21: return dst ? H_ADDU : H_STEP_ONLY;
            case 0x22:
            case 0x23: return dst ? H_SUBU : H_STEP_ONLY;
            case 0x24: return dst ? H_AND : H_STEP_ONLY;
            case 0x25: return dst ? H_OR : H_STEP_ONLY;
            case 0x26: return dst ? H_XOR : H_STEP_ONLY;
            case 0x27: return dst ? H_NOR : H_STEP_ONLY;
            case 0x2A: return dst ? H_SLT : H_STEP_ONLY;
            case 0x2B: return dst ? H_SLTU : H_STEP_ONLY;
            case 64 + 0x08:
            case 64 + 0x09: imm = uint32_t(int32_t(int16_t(w))); return dst ? H_ADDIU : H_STEP_ONLY;
            case 64 + 0x0A: imm = uint32_t(int32_t(int16_t(w))); return dst ? H_SLTI : H_STEP_ONLY;
            case 64 + 0x0B: imm = uint32_t(int32_t(int16_t(w))); return dst ? H_SLTIU : H_STEP_ONLY;
            case 64 + 0x0C: imm = w & 0xFFFFu; return dst ? H_ANDI : H_STEP_ONLY;
            case 64 + 0x0D: imm = w & 0xFFFFu; return dst ? H_ORI : H_STEP_ONLY;
            case 64 + 0x0E: imm = w & 0xFFFFu; return dst ? H_XORI : H_STEP_ONLY;
            case 64 + 0x0F: imm = w << 16; return dst ? H_LUI : H_STEP_ONLY;
            default: return H_ARITH;  // MULT, MULTU, DIV, DIVU, MTHI, MTLO, SYNC
        }
    }
    imm = uint32_t(int32_t(int16_t(w)));
    if (d.kind == 64 + 0x23) return H_LW;
    if (d.kind == 64 + 0x2B) return H_SW;
    return H_OTHER;
}

// The handler of a branch or jump at pc, with its taken target.
uint8_t transfer_handler(const DecodedOp& d, uint32_t pc, uint32_t& imm) {
    const uint32_t w = d.word;
    imm = pc + 4 + (uint32_t(int32_t(int16_t(w))) << 2);
    switch (d.kind) {
        case 0x08: return H_JR;
        case 64 + 0x01:
            if (d.rt == 0) return H_BLTZ;
            if (d.rt == 1) return H_BGEZ;
            return H_TRANSFER;
        case 64 + 0x02: imm = ((w << 2) & 0x0FFFFFFCu) | ((pc + 4) & 0xF0000000u); return H_J;
        case 64 + 0x04: return H_BEQ;
        case 64 + 0x05: return H_BNE;
        case 64 + 0x06: return H_BLEZ;
        case 64 + 0x07: return H_BGTZ;
        default: return H_TRANSFER;  // JALR, JAL
    }
}

bool addressed(const DecodedOp& d) {
    const uint32_t op = d.word >> 26;
    return (op >= 0x20 && op <= 0x2E) || op == 0x32 || op == 0x3A;
}

BlockOp make_op(const DecodedOp& d, uint8_t handler, uint32_t imm, bool slot) {
    BlockOp o{};
    o.d = d;
    o.imm = imm;
    o.handler = handler;
    o.slot = slot;
    o.addressed = addressed(d);
    return o;
}

uint32_t ram_word_at(uint32_t pc) { return ram_word(g_psx_ram, pc); }

}  // namespace

void build_block(Block& b, uint32_t pc) {
    b.pc = pc;
    b.trusted = 0;
    b.n = 0;
    b.checked_clears = g_dirty_ram_exec_clears - 1;
    b.checked_fills = g_psx_icache_fills - 1;
    b.transfer = false;
    b.words[0] = ram_word_at(pc);
    const uint32_t page_end = (pc | 0xFFFu) + 1;
    uint32_t n = 0;
    while (n < BLOCK_MAX_INSNS) {
        const uint32_t at = pc + 4 * n;
        if (at == page_end) break;
        const uint32_t w = ram_word_at(at);
        const DecodedOp d = decode(w);
        if (d.flags & F_SINGLE) break;
        if (d.flags & F_CONTROL) {
            // The delay slot must be a plain instruction on the same page, inside the block.
            const uint32_t slot_pc = at + 4;
            if (slot_pc == page_end || n + 2 > BLOCK_MAX_INSNS) break;
            const uint32_t sw = ram_word_at(slot_pc);
            const DecodedOp sd = decode(sw);
            if (sd.flags & (F_SINGLE | F_CONTROL)) break;
            uint32_t imm = 0, simm = 0;
            const uint8_t h = transfer_handler(d, at, imm), sh = plain_handler(sd, simm);
            b.ops[n] = make_op(d, h, imm, false);
            b.words[n] = w;
            b.ops[n + 1] = make_op(sd, sh, simm, true);
            b.words[n + 1] = sw;
            n += 2;
            b.transfer = true;
            break;
        }
        uint32_t imm = 0;
        const uint8_t h = plain_handler(d, imm);
        b.ops[n] = make_op(d, h, imm, false);
        b.words[n] = w;
        ++n;
    }
    b.n = uint8_t(n);
    b.end_pc = pc + 4 * n;
    b.ops[n] = BlockOp{};
    b.ops[n].handler = b.transfer ? H_END_TRANSFER : H_END_SEQ;
    // Loop checks after sequential instructions fall inside the block for all but the last one
    // (and, with a transfer, for none of the transfer and its slot).
    b.seq_bytes = n == 0 ? 0 : 4 * (n - (b.transfer ? 2 : 1));

    // Executed-code bits: a block never leaves its page, so its words span at most two bitmap words.
    const uint32_t off = pc & RAM_WORD_MASK;
    b.exec_index[0] = b.exec_index[1] = off >> 7;
    b.exec_mask[0] = b.exec_mask[1] = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t o = off + 4 * i;
        b.exec_mask[(o >> 7) != (off >> 7)] |= 1u << ((o >> 2) & 31);
        if ((o >> 7) != (off >> 7)) b.exec_index[1] = o >> 7;
    }

    // Fetch points: the entry word (a fill holds every later word of its line), then each line start.
    b.fetch_points = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = pc + 4 * i;
        if (i == 0 || (at & 0xCu) == 0) b.fetch[b.fetch_points++] = at;
    }
}

}  // namespace vx_interp
