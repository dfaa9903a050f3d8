// An x86-64 instruction encoder: the forms the interpreter's generated code uses (interp/jit_x64.cpp),
// each a typed call, so that the code generator names operations and operands and never writes a
// byte of an instruction itself. A wrong byte here shows only as a wrong game, which is why the
// encodings are tested one by one against the Intel rules (tests/interp/x64_encoder_test.cpp).
//
// Every instruction is [66] [REX] opcode ModRM [SIB] [disp] [imm], built by Emitter::op from a
// register or an operand (Rm). The rules it keeps, each a classic slip:
//   - REX (0x40 | W<<3 | R<<2 | X<<1 | B) when the operation is 64-bit, a register field names
//     r8..r15, or a byte operation names register 4..7 (spl..dil; without REX those are ah..bh);
//   - a base of rsp or r12 (low bits 100) takes a SIB byte, and index 100 means "none", so rsp is
//     never an index;
//   - a base of rbp or r13 (low bits 101) with mod 00 would mean [rip + disp32] or no base at all,
//     so it takes a disp8 of 0;
//   - the displacement of a RIP-relative operand counts from the end of the whole instruction,
//     its immediate included;
//   - an immediate that fits a sign-extended byte takes the short form (83, 6B), else 32 bits;
//   - the 0x66 prefix goes before REX, which must come right before the opcode.
// Jumps are rel32 (jcc, jmp), their targets written when known: bind() patches a jump to the
// present end of the code, bind_to() to an address. A full buffer is noted (full()), never
// overrun, so that the caller finds out after emitting a whole block.
//
// To add a form: one method that calls op() with the opcode and the ModRM reg field (a register
// or the opcode extension /n), and a row in the test's table with the bytes the Intel manual gives.
#pragma once
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace vx_interp::x64 {

// The registers by their encoding: the low three bits go into ModRM, SIB or the opcode, the fourth
// into REX. As 32-bit operands they are eax..r15d, as byte operands al..r15b (spl..dil with REX).
enum Reg : uint8_t { RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15 };

// Conditions by their encoding (the low nibble of jcc, setcc and cmovcc). A condition's opposite
// differs in its lowest bit: opposite().
enum Cond : uint8_t { C_B = 2, C_AE = 3, C_E = 4, C_NE = 5, C_BE = 6, C_A = 7, C_L = 12, C_GE = 13, C_LE = 14, C_G = 15 };
constexpr Cond opposite(Cond c) { return Cond(c ^ 1); }

constexpr uint8_t NO_INDEX = 0xFF;

// A RIP-relative operand of an instruction at `at` reaches p (with room for the instruction's own length).
inline bool rip_reaches(uintptr_t at, const void* p) {
    const int64_t dist = int64_t(reinterpret_cast<uintptr_t>(p) - at);
    return dist > -(int64_t(1) << 31) + 4096 && dist < (int64_t(1) << 31) - 4096;
}

// A register or memory operand: [base + disp], [base + index + disp], or [rip + the distance to
// an absolute address] (RIP, resolved once the instruction's length is known).
struct Rm {
    enum Kind : uint8_t { REG, MEM, RIP } kind;
    uint8_t base, index;
    int32_t disp;
    uintptr_t target;
};
inline Rm reg(Reg r) { return {Rm::REG, r, NO_INDEX, 0, 0}; }
inline Rm mem(Reg b, int32_t d = 0) { return {Rm::MEM, b, NO_INDEX, d, 0}; }
inline Rm mem_idx(Reg b, Reg i) {
    assert(i != RSP);  // (index 100 means none)
    return {Rm::MEM, b, i, 0, 0};
}

// Writes instructions into buf (cap bytes), for code that will run at address `base` (the jumps'
// and RIP-relative operands' distances count from there).
class Emitter {
public:
    Emitter(uint8_t* buf, size_t cap, uintptr_t base) : buf_(buf), cap_(cap), base_(base) {}

    size_t size() const { return size_; }
    // Whether an instruction did not fit: the code is then incomplete and must not run.
    bool full() const { return full_; }
    uintptr_t here() const { return base_ + size_; }

    void byte(uint8_t v) {
        if (size_ < cap_) buf_[size_++] = v;
        else full_ = true;
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) byte(uint8_t(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        for (int i = 0; i < 8; ++i) byte(uint8_t(v >> (8 * i)));
    }
    void patch32(size_t at, uint32_t v) {
        if (at + 4 <= size_) std::memcpy(buf_ + at, &v, 4);
    }

    // A global as an operand, RIP-relative (the arena reaches every global the code names:
    // arena_ready).
    Rm abs(const void* p) {
        assert(rip_reaches(here(), p));
        return {Rm::RIP, 0, NO_INDEX, 0, reinterpret_cast<uintptr_t>(p)};
    }

    // One instruction: [66] [REX] opcode ModRM [SIB] [disp] [imm]. `r` is the ModRM reg field (a
    // register or an opcode extension); `byte_reg`: the operation's registers are byte registers.
    void op(bool w, std::initializer_list<uint8_t> opcode, uint8_t r, const Rm& m, int imm_bytes = 0,
            uint64_t imm = 0, bool p66 = false, bool byte_reg = false) {
        if (p66) byte(0x66);
        uint8_t rex = uint8_t(0x40 | (w ? 8 : 0) | ((r & 8) ? 4 : 0));
        if (m.kind != Rm::RIP && (m.base & 8)) rex |= 1;
        if (m.kind == Rm::MEM && m.index != NO_INDEX && (m.index & 8)) rex |= 2;
        // A byte register 4..7 means spl..dil only with a REX prefix. (The reg field is taken as a
        // byte register for movzx8 and movsx8 too, whose destination is not one: a REX with no bits
        // then comes before a destination esi or edi, which changes nothing.)
        const bool byte_high = byte_reg && ((r >= 4 && r < 8) || (m.kind == Rm::REG && m.base >= 4 && m.base < 8));
        if (rex != 0x40 || byte_high) byte(rex);
        for (uint8_t o : opcode) byte(o);
        size_t rip_at = 0;
        if (m.kind == Rm::REG) {
            byte(uint8_t(0xC0 | ((r & 7) << 3) | (m.base & 7)));
        } else if (m.kind == Rm::RIP) {
            byte(uint8_t(((r & 7) << 3) | 5));
            rip_at = size_;
            u32(0);
        } else {
            const bool sib = m.index != NO_INDEX || (m.base & 7) == 4;
            const uint8_t rm = sib ? 4 : (m.base & 7);
            uint8_t mod;
            if (m.disp == 0 && (m.base & 7) != 5) mod = 0;
            else if (m.disp >= -128 && m.disp <= 127) mod = 1;
            else mod = 2;
            byte(uint8_t((mod << 6) | ((r & 7) << 3) | rm));
            if (sib) byte(uint8_t(((m.index == NO_INDEX ? 4 : (m.index & 7)) << 3) | (m.base & 7)));
            if (mod == 1) byte(uint8_t(int8_t(m.disp)));
            else if (mod == 2) u32(uint32_t(m.disp));
        }
        for (int i = 0; i < imm_bytes; ++i) byte(uint8_t(imm >> (8 * i)));
        if (m.kind == Rm::RIP) patch32(rip_at, uint32_t(int32_t(int64_t(m.target - here()))));
    }

    // Moves.
    void load32(Reg d, const Rm& m) { op(false, {0x8B}, d, m); }
    void load64(Reg d, const Rm& m) { op(true, {0x8B}, d, m); }
    void store32(const Rm& m, Reg s) { op(false, {0x89}, s, m); }
    void store64(const Rm& m, Reg s) { op(true, {0x89}, s, m); }
    void store16(const Rm& m, Reg s) { op(false, {0x89}, s, m, 0, 0, true); }
    void store8(const Rm& m, Reg s) { op(false, {0x88}, s, m, 0, 0, false, true); }
    void store_imm32(const Rm& m, uint32_t v) { op(false, {0xC7}, 0, m, 4, v); }
    void movzx8(Reg d, const Rm& m) { op(false, {0x0F, 0xB6}, d, m, 0, 0, false, true); }
    void movsx8(Reg d, const Rm& m) { op(false, {0x0F, 0xBE}, d, m, 0, 0, false, true); }
    void movzx16(Reg d, const Rm& m) { op(false, {0x0F, 0xB7}, d, m); }
    void movsx16(Reg d, const Rm& m) { op(false, {0x0F, 0xBF}, d, m); }
    void mov_imm32(Reg d, uint32_t v) {
        if (d & 8) byte(0x41);
        byte(uint8_t(0xB8 | (d & 7)));
        u32(v);
    }
    void mov_imm64(Reg d, uint64_t v) {
        byte(uint8_t(0x48 | ((d & 8) ? 1 : 0)));
        byte(uint8_t(0xB8 | (d & 7)));
        u64(v);
    }
    void mov_rr32(Reg d, Reg s) { op(false, {0x8B}, d, reg(s)); }
    void mov_rr64(Reg d, Reg s) { op(true, {0x8B}, d, reg(s)); }
    void lea64(Reg d, const Rm& m) { op(true, {0x8D}, d, m); }
    void lea32(Reg d, const Rm& m) { op(false, {0x8D}, d, m); }

    // Arithmetic: ADD 0, OR 1, AND 4, SUB 5, XOR 6, CMP 7 (the ModRM extension of 81 /n).
    enum Alu : uint8_t { ADD = 0, OR = 1, AND = 4, SUB = 5, XOR = 6, CMP = 7 };
    void alu_rm(Alu a, Reg d, const Rm& m, bool w = false) { op(w, {uint8_t(a * 8 + 3)}, d, m); }
    // (With w, v is sign-extended to 64 bits, as the instruction does.)
    void alu_imm(Alu a, const Rm& m, uint32_t v, bool w = false) {
        if (int32_t(v) >= -128 && int32_t(v) <= 127) op(w, {0x83}, a, m, 1, v);
        else op(w, {0x81}, a, m, 4, v);
    }
    void test_imm(const Rm& m, uint32_t v) { op(false, {0xF7}, 0, m, 4, v); }
    void test_rr64(Reg a, Reg b) { op(true, {0x85}, b, reg(a)); }
    // Shifts and rotates: ROL 0, SHL 4, SHR 5, SAR 7 (by an immediate, 1 included: C1 /n ib).
    enum Shift : uint8_t { ROL = 0, SHL = 4, SHR = 5, SAR = 7 };
    void shift_imm(Shift s, Reg d, uint8_t n) { op(false, {0xC1}, s, reg(d), 1, n); }
    void shift_cl(Shift s, Reg d) { op(false, {0xD3}, s, reg(d)); }
    void not32(Reg d) { op(false, {0xF7}, 2, reg(d)); }
    void setcc(Cond c, Reg d) { op(false, {0x0F, uint8_t(0x90 | c)}, 0, reg(d), 0, 0, false, true); }
    void cmov(Cond c, Reg d, Reg s, bool w = false) { op(w, {0x0F, uint8_t(0x40 | c)}, d, reg(s)); }
    void xor_rr32(Reg d) { op(false, {0x33}, d, reg(d)); }
    void imul_imm(Reg d, const Rm& m, uint32_t v) {
        if (int32_t(v) >= -128 && int32_t(v) <= 127) op(false, {0x6B}, d, m, 1, v);
        else op(false, {0x69}, d, m, 4, v);
    }
    // edx:eax = eax * m, unsigned (MUL) or signed (IMUL).
    void mul32(const Rm& m) { op(false, {0xF7}, 4, m); }
    void imul32(const Rm& m) { op(false, {0xF7}, 5, m); }

    // Control.
    size_t jcc(Cond c) {  // returns where the rel32 goes
        byte(0x0F);
        byte(uint8_t(0x80 | c));
        u32(0);
        return size_ - 4;
    }
    size_t jmp() {
        byte(0xE9);
        u32(0);
        return size_ - 4;
    }
    void jmp_to(uintptr_t target) {
        byte(0xE9);
        u32(uint32_t(int32_t(int64_t(target - (here() + 4)))));
    }
    // The jump whose rel32 is at rel_at goes to the present end of the code, or to target.
    void bind(size_t rel_at) { patch32(rel_at, uint32_t(size_ - (rel_at + 4))); }
    void bind_to(size_t rel_at, uintptr_t target) {
        patch32(rel_at, uint32_t(int32_t(int64_t(target - (base_ + rel_at + 4)))));
    }
    void jmp_reg(Reg r) { op(false, {0xFF}, 4, reg(r)); }
    void jmp_mem(const Rm& m) { op(false, {0xFF}, 4, m); }
    void call_reg(Reg r) { op(false, {0xFF}, 2, reg(r)); }
    void call_mem(const Rm& m) { op(false, {0xFF}, 2, m); }
    // A call of fn: rel32 when the code reaches it, else through rax.
    void call_abs(const void* fn) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(fn);
        const int64_t dist = int64_t(a - (here() + 5));
        if (dist > -(int64_t(1) << 31) && dist < (int64_t(1) << 31)) {
            byte(0xE8);
            u32(uint32_t(int32_t(dist)));
            return;
        }
        mov_imm64(RAX, a);
        call_reg(RAX);
    }
    void push(Reg r) {
        if (r & 8) byte(0x41);
        byte(uint8_t(0x50 | (r & 7)));
    }
    void pop(Reg r) {
        if (r & 8) byte(0x41);
        byte(uint8_t(0x58 | (r & 7)));
    }
    void ret() { byte(0xC3); }

private:
    uint8_t* buf_;
    size_t cap_;
    uintptr_t base_;
    size_t size_ = 0;
    bool full_ = false;
};

}  // namespace vx_interp::x64
