// The interpreter core: one guest instruction, inlined into the run loop of the dispatch fallback
// and into the exported single-instruction entry points. Private to src/interp.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/cpu_state.h"
#include "core/dirty_ram.h"
#include "core/exceptions.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "core/psx_inline.h"
#include "core/psx_latency.h"
#include "core/psx_loads.h"
#include "core/traps.h"
#include "diagnostics/debug_hooks.h"
#include "gte/gte.h"
#include "gte/gte_ext.h"
#include "gte/pgxp.h"
#include "interp/dirty_ram_interp.h"
#include "interp/interp_probes.h"
#include "interp/ls_shadow.h"
#include "core/ws_hooks.h"

#define VX_ALWAYS_INLINE inline __attribute__((always_inline))

namespace vx_interp {

constexpr uint32_t RAM_WORD_MASK = 0x1FFFFCu;  // word-aligned offset inside the 2 MiB RAM

inline uint32_t ram_word(const uint8_t* ram, uint32_t addr) {
    uint32_t w;
    std::memcpy(&w, ram + (addr & RAM_WORD_MASK), 4);
    return w;
}

// Register roles per SPECIAL function and per primary opcode: bit 0 rs, 1 rt, 2 rd, 3 r31.
constexpr uint8_t k_special_roles[64] = {
    6, 0, 6, 6, 7, 0, 7, 7,  // SLL . SRL SRA SLLV . SRLV SRAV
    5, 5, 0, 0, 0, 0, 0, 0,  // JR JALR
    4, 1, 4, 1, 0, 0, 0, 0,  // MFHI MTHI MFLO MTLO
    3, 3, 3, 3, 0, 0, 0, 0,  // MULT MULTU DIV DIVU
    7, 7, 7, 7, 7, 7, 7, 7,  // ADD ADDU SUB SUBU AND OR XOR NOR
    0, 0, 7, 7, 0, 0, 0, 0,  // SLT SLTU
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};
constexpr uint8_t k_op_roles[64] = {
    0, 1, 0, 8, 3, 3, 1, 1,  // SPECIAL REGIMM J JAL BEQ BNE BLEZ BGTZ
    3, 3, 3, 3, 3, 3, 3, 2,  // ADDI ADDIU SLTI SLTIU ANDI ORI XORI LUI
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 0,  // LB LH LWL LW LBU LHU LWR
    3, 3, 3, 3, 0, 0, 3, 0,  // SB SH SWL SW . . SWR
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

constexpr uint32_t touched_mask(uint32_t w) {
    const uint32_t op = w >> 26;
    uint32_t role = op == 0 ? k_special_roles[w & 63] : k_op_roles[op];
    if (((w >> 16) & 0xFC1E) == 0x0410) role |= 8;  // BLTZAL/BGEZAL link r31
    const uint32_t rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31;
    return ((role & 1) << rs) | (((role >> 1) & 1) << rt) | (((role >> 2) & 1) << rd) | (((role >> 3) & 1) << 31);
}

int unsupported(uint32_t pc, uint32_t w, const char* reason);
int address_error(CPUState* ctx, uint32_t pc, uint32_t addr, uint32_t code);
// How an interpreted call ended, for the call/return ring: 1 only a transfer (precise slice or
// replay); 2-5 after a native call (call bail, callee left a PC, stack/return check failed,
// continued), 7-10 the same after an overlay call; 14 callee interpreted on its changed page; else
// the non-local call's g_nl_exit_code. CALL_END_LEFT is added when the poll after a call that
// returned left instead of continuing.
enum : uint32_t { CALL_END_TRANSFER = 1, CALL_END_NATIVE = 2, CALL_END_OVERLAY = 7, CALL_END_INTERPRETED = 14 };
constexpr uint32_t CALL_END_LEFT = 0x100;
// `end`, when given, receives how the call ended.
int call_after_link(CPUState* ctx, uint32_t pc, uint32_t target, uint32_t link, bool is_jal, uint32_t* next,
                    uint32_t* end = nullptr);
// An interpreted JALR while the call/return ring is armed (interp_probes.cpp): the transfer or call
// as usual, recorded when its PC lies in the ring's window.
int callret_jalr(CPUState* ctx, uint32_t pc, uint32_t target, uint32_t link, uint32_t* next);
// Bytes of the current thread's stack in use.
uintptr_t host_stack_used();
int software_interrupt_after_mtc0(CPUState* ctx, uint32_t pc);
// The word is an MTC0 (COP0 with rs 4).
inline bool is_mtc0(uint32_t w) { return (w & 0xFFE00000u) == 0x40800000u; }
// After a write of COP0 register rd: the write made a software interrupt deliverable (rd is SR or
// Cause, a requested software interrupt is unmasked, interrupts are enabled). The interrupt is
// then taken before the next instruction.
inline bool mtc0_software_interrupt_due(const CPUState* ctx, uint32_t rd) {
    const uint32_t* c = ctx->cop0;
    return (rd == PSX_COP0_SR || rd == PSX_COP0_CAUSE) &&
           (c[PSX_COP0_SR] & c[PSX_COP0_CAUSE] & PSX_SOFTWARE_INT_BITS) && (c[PSX_COP0_SR] & PSX_SR_IEC);
}
int bltz_auto_cull(uint32_t pc);
bool backdrop_precheck(CPUState* ctx, uint32_t pc, uint32_t w);
uint32_t ws_slti(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t rsv, uint32_t plain, bool is_unsigned);
uint32_t ws_slt(CPUState* ctx, uint32_t pc, uint32_t w, uint32_t plain, bool is_unsigned);

// An instruction word decoded once: the flat operation kind (SPECIAL function 0..63, primary
// opcode + 64), the registers it touches for the cycle step, and flags for the per-instruction
// work around it. The flags are chosen so that the word 0 (NOP) decodes to all zeros: a
// zero-filled cache of decoded words is valid from the start.
enum : uint8_t {
    F_NO_STEP = 1,             // a timed load: its cycle step is inside the load routine
    F_DELAYABLE_LOAD = 2,      // load into a register other than r0 (the load-delay layer)
    F_BACKDROP_CANDIDATE = 4,  // ADDI/ADDIU/ADDU/OR: the widescreen backdrop pre-check applies
    F_SINGLE = 8,              // runs only one instruction at a time (COP0, SYSCALL, BREAK, unsupported)
    F_CALLS = 16,              // calls out of the core or moves the cycle count itself
    F_CONTROL = 32,            // branch or jump: its delay slot runs inside it
    F_CLEARS = 64,             // touches a register other than r0: the step clears its stall
};
struct DecodedOp {
    uint32_t word;
    uint32_t mask;  // touched registers for the cycle step, r0 left out
    uint8_t kind;
    uint8_t flags;
    uint8_t rs, rt, rd;
    uint8_t clr[3];  // the registers of `mask`, repeated to fill three slots
};
static_assert(sizeof(DecodedOp) == 16);
constexpr uint8_t K_COP0 = 64 + 0x10;

constexpr uint8_t decode_flags(uint32_t w) {
    const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, fn = w & 63;
    uint8_t f = 0;
    if (op - 0x20u <= 6u) {
        f |= F_NO_STEP | F_CALLS;
        if (rt != 0) f |= F_DELAYABLE_LOAD;
    }
    if (op == 8 || op == 9 || (op == 0 && (w & 0x3B) == 0x21)) f |= F_BACKDROP_CANDIDATE;
    if (touched_mask(w) & ~1u) f |= F_CLEARS;
    if (op == 0) {
        const bool alu = fn == 0 || fn == 2 || fn == 3 || fn == 4 || fn == 6 || fn == 7 || fn == 15 ||
                         (fn >= 0x11 && fn <= 0x1B && fn != 0x12 && fn != 0x14 && fn != 0x15 && fn != 0x16 &&
                          fn != 0x17) ||
                         (fn >= 0x20 && fn <= 0x27) || fn == 0x2A || fn == 0x2B;
        if (fn == 8 || fn == 9) f |= F_CONTROL | F_CALLS;
        else if (fn == 0x10 || fn == 0x12) f |= F_CALLS;  // MFHI, MFLO wait for the multiplier
        else if (!alu) f |= F_SINGLE;                     // SYSCALL, BREAK, unsupported
        return f;
    }
    if (op == 1) return f | (rt == 0 || rt == 1 || rt == 16 || rt == 17 ? F_CONTROL | F_CALLS : F_SINGLE);
    if (op >= 2 && op <= 7) return f | F_CONTROL | F_CALLS;
    if (op >= 8 && op <= 15) return f;  // immediate ALU operations
    if (op == 0x12) {
        if (w & (1u << 25)) return f | F_CALLS;  // GTE command
        return f | (rs == 0 || rs == 2 || rs == 4 || rs == 6 ? F_CALLS : F_SINGLE);
    }
    if (op - 0x20u <= 6u) return f;
    if (op == 0x28 || op == 0x29 || op == 0x2A || op == 0x2B || op == 0x2E || op == 0x32 || op == 0x3A)
        return f | F_CALLS;  // stores, LWC2, SWC2
    return f | F_SINGLE;     // COP0 and unsupported opcodes
}

// Register arithmetic (see arith()): no call out, no timing of its own, no control transfer.
constexpr bool is_arith(uint8_t flags) { return !(flags & (F_SINGLE | F_CALLS | F_CONTROL)); }

constexpr DecodedOp decode(uint32_t w) {
    const uint32_t op = w >> 26;
    const uint32_t mask = touched_mask(w) & ~1u;
    uint8_t clr[3] = {0, 0, 0};
    int n = 0;
    for (uint32_t m = mask; m != 0 && n < 3; m &= m - 1) clr[n++] = uint8_t(__builtin_ctz(m));
    for (int i = n; i < 3 && n > 0; ++i) clr[i] = clr[0];
    return {w, mask, uint8_t(op == 0 ? (w & 63) : 64 + op), decode_flags(w), uint8_t((w >> 21) & 31),
            uint8_t((w >> 16) & 31), uint8_t((w >> 11) & 31), {clr[0], clr[1], clr[2]}};
}

constexpr bool decodes_to_zero(const DecodedOp& d) {
    return d.word == 0 && d.mask == 0 && d.kind == 0 && d.flags == 0 && d.rs == 0 && d.rt == 0 && d.rd == 0 &&
           d.clr[0] == 0 && d.clr[1] == 0 && d.clr[2] == 0;
}
static_assert(decodes_to_zero(decode(0)), "a zero-filled decode cache must hold valid NOPs");

// Per-instruction fetch bookkeeping shared by both ways of running code.
// The executed-code bitmaps: the word's bit, and its page's bit when the word is new.
VX_ALWAYS_INLINE void mark_executed(uint32_t pc) {
    if ((pc & 0x1FE00003u) != 0) return;
    const uint32_t off = pc & 0x1FFFFCu;
    uint32_t& bits = g_dirty_ram_exec_pc_bitmap[off >> 7];
    const uint32_t bit = 1u << ((off >> 2) & 31);
    if (__builtin_expect(!(bits & bit), 0)) {
        bits |= bit;
        g_dirty_ram_exec_page_bitmap[off >> 17] |= 1u << ((off >> 12) & 31);
    }
}

// Instruction-cache timing of one fetch. Returns true when it called out (a miss, or the first
// fetch that reads the switch): the cycle count and the scoreboard may have moved.
VX_ALWAYS_INLINE bool icache_fetch(CPUState* ctx, uint32_t pc) {
    if (const int ic = g_psx_icache_active; ic > 0) {
        if (__builtin_expect(g_psx_icache_tv[(pc >> 2) & 0x3FF] != pc, 0) && !g_ls_replay_active) {
            psx_icache_fetch_miss(ctx, pc);
            return true;
        }
    } else if (ic < 0 && !g_ls_replay_active) {
        psx_icache_fetch(ctx, pc);
        return true;
    }
    return false;
}

// The one-instruction way of running code: every instruction does its own fetch bookkeeping, the
// shared cycle step and the timed loads of translated code (so that interpreted code is charged
// exactly like translated code); a branch's delay slot runs through exec_delay_slot.
struct SingleStep {
    static bool ws_armed() { return g_ws_interp_sites_armed != 0; }
    static bool pgxp_on() { return g_pgxp_active != 0; }
    VX_ALWAYS_INLINE void fetch(CPUState* ctx, uint32_t pc) {
        mark_executed(pc);
        icache_fetch(ctx, pc);
    }
    VX_ALWAYS_INLINE void step(CPUState* ctx, const DecodedOp& d, uint32_t) { psx_inl_cyc_step(ctx, d.mask); }
    VX_ALWAYS_INLINE uint32_t load_word(CPUState* ctx, uint32_t a, uint32_t rt, const DecodedOp& d) {
        return psx_inl_cyc_load_word(ctx, a, rt, 1u << d.rs);
    }
    VX_ALWAYS_INLINE uint32_t load_half(CPUState* ctx, uint32_t a, uint32_t rt, const DecodedOp& d) {
        return psx_inl_cyc_load_half(ctx, a, rt, 1u << d.rs);
    }
    VX_ALWAYS_INLINE void delay_slot(CPUState* ctx, uint32_t slot_pc) { exec_delay_slot(ctx, slot_pc); }
};

template <class P>
VX_ALWAYS_INLINE void pgxp_alu(CPUState* ctx, uint32_t w, uint32_t r, uint32_t a, uint32_t b) {
    if (__builtin_expect(P::pgxp_on(), 0)) psx_pgxp_alu(ctx, w, r, a, b);
}

// Operands are formed where each operation uses them: hoisting them all above the switch costs
// more in register spills than it saves.
#define op (w >> 26)
#define rs uint32_t(d.rs)
#define rt uint32_t(d.rt)
#define rd uint32_t(d.rd)
#define simm uint32_t(int32_t(int16_t(w)))
#define zimm (w & 0xFFFFu)
#define rsv r[rs]
#define rtv r[rt]

// The instructions that touch nothing but the general registers, HI and LO (and start the
// multiplier): everything an arithmetic instruction does after its fetch bookkeeping and step.
template <class P>
VX_ALWAYS_INLINE void arith(CPUState* ctx, uint32_t pc, const DecodedOp& d) {
    uint32_t* const r = ctx->gpr;
    const uint32_t w = d.word;
    (void)pc;
    switch (d.kind) {
        // ALU(dst, a, b, result): operands read before the destination is written.
#define ALU(dst, A, B, RESULT)                  \
    {                                           \
        const uint32_t a_ = (A), b_ = (B);      \
        const uint32_t v_ = (RESULT);           \
        r[dst] = v_;                            \
        pgxp_alu<P>(ctx, w, v_, a_, b_);        \
        break;                                  \
    }
        case 0x00: ALU(rd, rtv, (w >> 6) & 31, a_ << b_)
        case 0x02: ALU(rd, rtv, (w >> 6) & 31, a_ >> b_)
        case 0x03: ALU(rd, rtv, (w >> 6) & 31, uint32_t(int32_t(a_) >> b_))
        case 0x04: ALU(rd, rtv, rsv, a_ << (b_ & 31))
        case 0x06: ALU(rd, rtv, rsv, a_ >> (b_ & 31))
        case 0x07: ALU(rd, rtv, rsv, uint32_t(int32_t(a_) >> (b_ & 31)))
        case 0x0F: return;  // SYNC
        case 0x11: ctx->hi = rsv; pgxp_alu<P>(ctx, w, rsv, rsv, 0); return;
        case 0x13: ctx->lo = rsv; pgxp_alu<P>(ctx, w, rsv, rsv, 0); return;
        case 0x18: {  // MULT
            const uint64_t p = uint64_t(int64_t(int32_t(rsv)) * int64_t(int32_t(rtv)));
            ctx->lo = uint32_t(p);
            ctx->hi = uint32_t(p >> 32);
            if (P::pgxp_on()) psx_pgxp_muldiv(ctx, w, ctx->hi, ctx->lo, rsv, rtv);
            psx_muldiv_set(ctx, psx_mult_latency_s(int32_t(rsv)));
            return;
        }
        case 0x19: {  // MULTU
            const uint64_t p = uint64_t(rsv) * uint64_t(rtv);
            ctx->lo = uint32_t(p);
            ctx->hi = uint32_t(p >> 32);
            if (P::pgxp_on()) psx_pgxp_muldiv(ctx, w, ctx->hi, ctx->lo, rsv, rtv);
            psx_muldiv_set(ctx, psx_mult_latency_u(rsv));
            return;
        }
        case 0x1A:  // DIV
            if (rtv == 0) {
                ctx->hi = rsv;
                ctx->lo = int32_t(rsv) < 0 ? 1u : 0xFFFFFFFFu;
            } else if (rsv == 0x80000000u && rtv == 0xFFFFFFFFu) {
                ctx->hi = 0;
                ctx->lo = 0x80000000u;
            } else {
                ctx->lo = uint32_t(int32_t(rsv) / int32_t(rtv));
                ctx->hi = uint32_t(int32_t(rsv) % int32_t(rtv));
            }
            if (P::pgxp_on()) psx_pgxp_muldiv(ctx, w, ctx->hi, ctx->lo, rsv, rtv);
            psx_muldiv_set(ctx, 37);
            return;
        case 0x1B:  // DIVU
            if (rtv == 0) {
                ctx->hi = rsv;
                ctx->lo = 0xFFFFFFFFu;
            } else {
                ctx->lo = rsv / rtv;
                ctx->hi = rsv % rtv;
            }
            if (P::pgxp_on()) psx_pgxp_muldiv(ctx, w, ctx->hi, ctx->lo, rsv, rtv);
            psx_muldiv_set(ctx, 37);
            return;
        case 0x20:
        case 0x21: ALU(rd, rsv, rtv, a_ + b_)
        case 0x22:
        case 0x23: {
            const uint32_t a = rsv, b = rtv;
            uint32_t v = a - b;
            if (rs == 0 && __builtin_expect(P::ws_armed(), 0) && g_psx_ws->is_cull_negsub_site(pc))
                v = uint32_t(-g_psx_ws->x_margin()) - b;
            r[rd] = v;
            pgxp_alu<P>(ctx, w, v, a, b);
            break;
        }
        case 0x24: r[rd] = rsv & rtv; break;
        case 0x25: ALU(rd, rsv, rtv, a_ | b_)
        case 0x26: r[rd] = rsv ^ rtv; break;
        case 0x27: r[rd] = ~(rsv | rtv); break;
        case 0x2A: {
            uint32_t v = int32_t(rsv) < int32_t(rtv);
            if (__builtin_expect(P::ws_armed(), 0)) v = ws_slt(ctx, pc, w, v, false);
            r[rd] = v;
            break;
        }
        case 0x2B: {
            uint32_t v = rsv < rtv;
            if (__builtin_expect(P::ws_armed(), 0)) v = ws_slt(ctx, pc, w, v, true);
            r[rd] = v;
            break;
        }
        case 64 + 0x08:
        case 64 + 0x09: {  // ADDI, ADDIU: both wrap, no overflow exception
            const uint32_t a = rsv;
            uint32_t v = a + simm;
            if (__builtin_expect(P::ws_armed(), 0)) {
                int32_t out;
                if (g_psx_ws->angle_site(pc, w, &out)) v = uint32_t(out);
                else if (g_psx_ws->is_cull_bias_site(pc)) v = a + simm + g_psx_ws->activation_margin();
            }
            r[rt] = v;
            pgxp_alu<P>(ctx, w, v, a, simm);
            break;
        }
        case 64 + 0x0A: {
            uint32_t v = int32_t(rsv) < int32_t(simm);
            if (__builtin_expect(P::ws_armed(), 0)) v = ws_slti(ctx, pc, w, rsv, v, false);
            r[rt] = v;
            break;
        }
        case 64 + 0x0B: {
            uint32_t v = rsv < simm;
            if (__builtin_expect(P::ws_armed(), 0)) v = ws_slti(ctx, pc, w, rsv, v, true);
            r[rt] = v;
            break;
        }
        case 64 + 0x0C: r[rt] = rsv & zimm; break;
        case 64 + 0x0D: ALU(rt, rsv, zimm, a_ | b_)
        case 64 + 0x0E: r[rt] = rsv ^ zimm; break;
        case 64 + 0x0F: {
            uint32_t v = zimm << 16;
            if (__builtin_expect(P::ws_armed(), 0) && g_psx_ws->is_signed_x_bound_site(pc, w))
                v = uint32_t(g_psx_ws->player_x_bound(int32_t(v)));
            r[rt] = v;
            pgxp_alu<P>(ctx, w, v, 0, 0);
            break;
        }

        default: __builtin_unreachable();
    }
    r[0] = 0;
}

// The core's policy for arithmetic where no widescreen site and no precise geometry is armed (the
// straight-line runs' tight loop and the timed blocks, which nothing run inside can arm them).
struct Unhooked {
    static constexpr bool ws_armed() { return false; }
    static constexpr bool pgxp_on() { return false; }
};

// A branch or jump, in two halves around its delay slot.
struct Transfer {
    uint32_t target;  // where control goes after the delay slot
    uint8_t link;     // JAL, JALR: the register holding the return address (a nested call follows); else 0
    bool is_jal;
};

// Reads the operands and writes the link register, before the delay slot runs. False when the
// target is misaligned: the address error is raised (the context's PC is the vector) and the delay
// slot does not run.
template <class P>
VX_ALWAYS_INLINE bool plan_transfer(CPUState* ctx, uint32_t pc, const DecodedOp& d, Transfer& t) {
    uint32_t* const r = ctx->gpr;
    const uint32_t w = d.word;
    const uint32_t branch_target = pc + 4 + (simm << 2), jump_target = ((w << 2) & 0x0FFFFFFCu) | ((pc + 4) & 0xF0000000u);
    bool taken = false;
    switch (d.kind) {
        case 0x08:  // JR
        case 0x09: {  // JALR
            const uint32_t target = rsv;
            if (target & 3) {
                address_error(ctx, pc, target, 4);
                return false;
            }
            t = {target, 0, false};
            if (d.kind == 0x09) {
                t.link = uint8_t(rd ? rd : 31);
                r[t.link] = pc + 8;
                r[0] = 0;
            }
            return true;
        }
        case 64 + 0x01:  // REGIMM: BLTZ, BGEZ, BLTZAL, BGEZAL
            switch (rt) {
                case 0x00:
                    taken = int32_t(rsv) < 0;
                    if (__builtin_expect(P::ws_armed(), 0) && g_psx_ws->auto_cull_on() && bltz_auto_cull(pc))
                        taken = g_psx_ws->cull_bltz(int32_t(rsv)) != 0;
                    break;
                case 0x01: taken = int32_t(rsv) >= 0; break;
                case 0x10: taken = int32_t(rsv) < 0; r[31] = pc + 8; break;
                default: taken = int32_t(rsv) >= 0; r[31] = pc + 8; break;
            }
            break;
        case 64 + 0x02: t = {jump_target, 0, false}; return true;  // J
        case 64 + 0x03:  // JAL
            r[31] = pc + 8;
            t = {jump_target, 31, true};
            return true;
        case 64 + 0x04: taken = rsv == rtv; break;
        case 64 + 0x05: taken = rsv != rtv; break;
        case 64 + 0x06: taken = int32_t(rsv) <= 0; break;
        default: taken = int32_t(rsv) > 0; break;  // BGTZ
    }
    t = {taken ? branch_target : pc + 8, 0, false};
    return true;
}

// After the delay slot: the jump, or for JAL and JALR the nested call (outside precise slices and
// shadow replays, which only jump).
VX_ALWAYS_INLINE int finish_transfer(CPUState* ctx, uint32_t pc, const Transfer& t, uint32_t* next) {
    if (t.link == 0) {
        ctx->pc = t.target;
        return 1;
    }
    if (__builtin_expect(g_callret_lo < g_callret_hi, 0) && !t.is_jal)
        return callret_jalr(ctx, pc, t.target, t.link, next);
    if (g_precise_mode || g_ls_replay_active) {
        ctx->pc = t.target;
        return 1;
    }
    return call_after_link(ctx, pc, t.target, t.link, t.is_jal, next);
}

// Loads (LB through LWR): the timed load of the policy (the RAM path of translated code, or
// the out-of-line routine), then the register. Result 1 after an address error, else 0.
template <class P>
VX_ALWAYS_INLINE int exec_load(CPUState* ctx, uint32_t pc, const DecodedOp& d, P& pol) {
    uint32_t* const r = ctx->gpr;
    const uint32_t w = d.word;
    switch (d.kind) {
        case 64 + 0x20: {  // LB
            const uint32_t a = rsv + simm;
            const uint32_t v = uint32_t(int32_t(int8_t(psx_cyc_load_byte(ctx, a, rt, 1u << rs))));
            r[rt] = v;
            r[0] = 0;
            if (P::pgxp_on()) psx_pgxp_load(ctx, w, a, v);
            return 0;
        }
        case 64 + 0x24: {  // LBU
            const uint32_t a = rsv + simm;
            const uint32_t v = psx_cyc_load_byte(ctx, a, rt, 1u << rs) & 0xFF;
            r[rt] = v;
            r[0] = 0;
            if (P::pgxp_on()) psx_pgxp_load(ctx, w, a, v);
            return 0;
        }
        case 64 + 0x21:
        case 64 + 0x25: {  // LH, LHU
            const uint32_t a = rsv + simm;
            if (a & 1) return address_error(ctx, pc, a, 4);
            const uint32_t h = pol.load_half(ctx, a, rt, d) & 0xFFFF;
            const uint32_t v = op == 0x21 ? uint32_t(int32_t(int16_t(h))) : h;
            r[rt] = v;
            r[0] = 0;
            if (P::pgxp_on()) psx_pgxp_load(ctx, w, a, v);
            return 0;
        }
        case 64 + 0x23: {  // LW
            const uint32_t a = rsv + simm;
            if (a & 3) return address_error(ctx, pc, a, 4);
            uint32_t v = pol.load_word(ctx, a, rt, d);
            if (__builtin_expect(P::ws_armed(), 0)) {
                if (g_psx_ws->is_cull_plane_nx_site(pc)) v = uint32_t(g_psx_ws->plane_nx(int32_t(v)));
                else if (g_psx_ws->is_cull_xclip_load_site(pc)) v = uint32_t(g_psx_ws->xclip_bound(int32_t(v)));
            }
            r[rt] = v;
            r[0] = 0;
            if (P::pgxp_on()) psx_pgxp_load(ctx, w, a, v);
            return 0;
        }
        case 64 + 0x22:
        case 64 + 0x26: {  // LWL, LWR
            const uint32_t a = rsv + simm;
            // The merge sees the register as it is now (after any delayed load was committed).
            const uint32_t m = pol.load_word(ctx, a & ~3u, rt, d);
            const uint32_t v = op == 0x22 ? psx_inl_lwl_merge(a, r[rt], m) : psx_inl_lwr_merge(a, r[rt], m);
            r[rt] = v;
            r[0] = 0;
            if (P::pgxp_on()) psx_pgxp_load(ctx, w, a, v);
            return 0;
        }

        default: __builtin_unreachable();
    }
}

// Stores (SB, SH, SWL, SW, SWR) through the context's write operations, like translated stores.
// Result 1 after an address error, else 0.
template <class P>
VX_ALWAYS_INLINE int exec_store(CPUState* ctx, uint32_t pc, const DecodedOp& d) {
    uint32_t* const r = ctx->gpr;
    const uint32_t w = d.word;
    switch (d.kind) {
        case 64 + 0x28: {  // SB
            const uint32_t a = rsv + simm;
            g_debug_last_store_pc = pc;
            ctx->write_byte(a, rtv & 0xFF);
            if (P::pgxp_on()) psx_pgxp_store(ctx, w, a, rtv & 0xFF);
            return 0;
        }
        case 64 + 0x29: {  // SH
            const uint32_t a = rsv + simm;
            if (a & 1) return address_error(ctx, pc, a, 5);
            uint32_t v = rtv & 0xFFFF;
            if (__builtin_expect(P::ws_armed(), 0) && g_psx_ws->is_backdrop_site(pc))
                v = uint32_t(g_psx_ws->backdrop_x(int32_t(int16_t(rtv)))) & 0xFFFF;
            g_debug_last_store_pc = pc;
            ctx->write_half(a, v);
            if (P::pgxp_on()) psx_pgxp_store(ctx, w, a, v);
            return 0;
        }
        case 64 + 0x2B: {  // SW
            const uint32_t a = rsv + simm;
            if (a & 3) return address_error(ctx, pc, a, 5);
            g_debug_last_store_pc = pc;
            ctx->write_word(a, rtv);
            if (P::pgxp_on()) psx_pgxp_store(ctx, w, a, rtv);
            return 0;
        }
        case 64 + 0x2A:
        case 64 + 0x2E: {  // SWL, SWR
            const uint32_t a = rsv + simm;
            g_debug_last_store_pc = pc;
            if (op == 0x2A) psx_inl_swl(ctx, a, rtv);
            else psx_inl_swr(ctx, a, rtv);
            if (P::pgxp_on()) psx_pgxp_store(ctx, w, a, rtv);
            return 0;
        }
        default: __builtin_unreachable();
    }
}

constexpr bool is_load(const DecodedOp& d) { return d.flags & F_NO_STEP; }
constexpr bool is_store(const DecodedOp& d) {
    return d.kind == 64 + 0x28 || d.kind == 64 + 0x29 || d.kind == 64 + 0x2A || d.kind == 64 + 0x2B ||
           d.kind == 64 + 0x2E;
}

// Everything else: the multiplier's results, coprocessors 0 and 2, SYSCALL, BREAK, unsupported
// words. Result 0: sequential; nonzero: control left the sequential path.
template <class P>
VX_ALWAYS_INLINE int exec_other(CPUState* ctx, uint32_t pc, const DecodedOp& d) {
    uint32_t* const r = ctx->gpr;
    const uint32_t w = d.word;
    const uint8_t kind = d.kind;
    switch (kind) {
        case 0x0C:  // SYSCALL
            ctx->pc = pc;
            psx_syscall(ctx, w >> 6);
            return ctx->pc != 0;
        case 0x0D:  // BREAK
            psx_break(ctx, w >> 6, pc);
            return 1;
        case 0x10: psx_muldiv_stall(ctx); r[rd] = ctx->hi; pgxp_alu<P>(ctx, w, r[rd], r[rd], 0); break;
        case 0x12: psx_muldiv_stall(ctx); r[rd] = ctx->lo; pgxp_alu<P>(ctx, w, r[rd], r[rd], 0); break;
        case 64 + 0x01: return unsupported(pc, w, "REGIMM rt");  // the others are transfers
        case 64 + 0x10:  // COP0
            switch (rs) {
                case 0x00:
                case 0x02:
                    r[rt] = ctx->cop0[rd];
                    ctx->pending_load_reg = uint8_t(rt);
                    ctx->pending_load_latency = 0;
                    break;
                case 0x04:
                case 0x06:
                    if (rd == PSX_COP0_CAUSE)
                        ctx->cop0[PSX_COP0_CAUSE] =
                            (ctx->cop0[PSX_COP0_CAUSE] & ~PSX_SOFTWARE_INT_BITS) | (rtv & PSX_SOFTWARE_INT_BITS);
                    else ctx->cop0[rd] = rtv;
                    if (mtc0_software_interrupt_due(ctx, rd)) return software_interrupt_after_mtc0(ctx, pc);
                    return 0;
                case 0x10:
                    if ((w & 63) != 0x10) return unsupported(pc, w, "COP0 op");
                    ctx->cop0[12] = (ctx->cop0[12] & ~0xFu) | ((ctx->cop0[12] >> 2) & 0xFu);
                    psx_rfe_mark_escape();
                    return 0;
                default: return unsupported(pc, w, "COP0 op");
            }
            break;

        case 64 + 0x12:  // COP2
            if (w & (1u << 25)) {
                gte_execute(ctx, w & 0x1FFFFFFu);
                return 0;
            }
            switch (rs) {
                case 0x00:
                case 0x02: {
                    psx_gte_read(ctx, rt);
                    const uint32_t v = rs == 0 ? gte_read_data(ctx, rd) : gte_read_ctrl(ctx, rd);
                    r[rt] = v;
                    r[0] = 0;
                    if (P::pgxp_on()) psx_pgxp_cop2(ctx, w, v, 0);
                    return 0;
                }
                case 0x04:
                    psx_gte_stall(ctx);
                    gte_write_data(ctx, rd, rtv);
                    if (P::pgxp_on()) psx_pgxp_cop2(ctx, w, rtv, 0);
                    return 0;
                case 0x06:
                    psx_gte_stall(ctx);
                    gte_write_ctrl(ctx, rd, rtv);
                    return 0;
                default: return unsupported(pc, w, "COP2 op");
            }

        case 64 + 0x32: {  // LWC2
            const uint32_t a = rsv + simm;
            psx_gte_stall(ctx);
            const uint32_t v = psx_cyc_lwc2_read(ctx, a);
            gte_write_data(ctx, rt, v);
            if (P::pgxp_on()) psx_pgxp_cop2(ctx, w, v, a);
            return 0;
        }
        case 64 + 0x3A: {  // SWC2
            const uint32_t a = rsv + simm;
            psx_gte_stall(ctx);
            g_debug_last_store_pc = pc;
            const uint32_t v = gte_read_data(ctx, rt);
            ctx->write_word(a, v);
            gte_precision_store_word(a, rt);
            if (P::pgxp_on()) psx_pgxp_cop2(ctx, w, v, a);
            return 0;
        }

        default: return unsupported(pc, w, kind < 64 ? "SPECIAL funct" : "primary opcode");
    }
    r[0] = 0;
    return 0;
}

// One instruction without the load-delay layer. P supplies the fetch bookkeeping, the cycle step
// and the delay-slot runner (SingleStep, or the straight-line runs of the dispatch fallback).
template <class P>
VX_ALWAYS_INLINE int core(CPUState* ctx, uint32_t pc, const DecodedOp& d, uint32_t* next, P& pol) {
    const uint32_t w = d.word;
    const uint8_t flags = d.flags;
    pol.fetch(ctx, pc);
    *next = pc + 4;
    if (!(flags & F_NO_STEP)) pol.step(ctx, d, pc);
    if (__builtin_expect(P::ws_armed(), 0) && (flags & F_BACKDROP_CANDIDATE) && backdrop_precheck(ctx, pc, w))
        return 0;
    if (is_arith(flags)) {
        arith<P>(ctx, pc, d);
        return 0;
    }
    if (flags & F_CONTROL) {
        Transfer t;
        if (!plan_transfer<P>(ctx, pc, d, t)) return 1;
        pol.delay_slot(ctx, pc + 4);
        return finish_transfer(ctx, pc, t, next);
    }
    if (is_load(d)) return exec_load(ctx, pc, d, pol);
    if (is_store(d)) return exec_store<P>(ctx, pc, d);
    return exec_other<P>(ctx, pc, d);
}

#undef ALU
#undef op
#undef rs
#undef rt
#undef rd
#undef simm
#undef zimm
#undef rsv
#undef rtv

// ---- Load delay (BIOS ROM and the first 64 KiB only) ----
struct PendingLoad {
    int armed;
    int age;
    uint32_t rt;
    uint32_t val;
};
extern PendingLoad delayed_load;

VX_ALWAYS_INLINE bool in_delay_region(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    return (p & 0x1FFF0000u) == 0 || (p - 0x1FC00000u) < 0x80000u;
}

VX_ALWAYS_INLINE void ld_commit(CPUState* ctx) {
    delayed_load.armed = 0;
    if (delayed_load.rt) ctx->gpr[delayed_load.rt] = delayed_load.val;
    ctx->gpr[0] = 0;
}

// kOutsideDelayRegion: the caller knows pc lies outside the load-delay region, so this instruction
// can only finish a load armed earlier (by code in that region before a nested call), never arm one.
template <bool kOutsideDelayRegion = false>
VX_ALWAYS_INLINE int exec_fetched(CPUState* ctx, uint32_t pc, const DecodedOp& d, uint32_t* next) {
    const uint32_t w = d.word, rt = d.rt;
    SingleStep pol;
    if (__builtin_expect(delayed_load.armed, 0)) {
        if (delayed_load.age != 0) ld_commit(ctx);
        else if ((w & 0xEC000000u) == 0x88000000u && rt == delayed_load.rt) ld_commit(ctx);
        else delayed_load.age = 1;
    }
    if (kOutsideDelayRegion) return core(ctx, pc, d, next, pol);
    if (__builtin_expect(!(d.flags & F_DELAYABLE_LOAD) || !in_delay_region(pc), 1)) return core(ctx, pc, d, next, pol);
    const uint32_t old = ctx->gpr[rt];
    const int res = core(ctx, pc, d, next, pol);
    const uint32_t val = ctx->gpr[rt];
    if (val == old) return res;
    if (delayed_load.armed && delayed_load.rt != rt && delayed_load.rt != 0) ld_commit(ctx);
    ctx->gpr[rt] = old;
    delayed_load = {1, 0, rt, val};
    ctx->gpr[0] = 0;
    return res;
}

}  // namespace vx_interp
