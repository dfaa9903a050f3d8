// The x86-64 encoder of the generated code (interp/x64_encoder.h), one row per form, with the bytes
// the Intel manual's encoding rules give: REX and its W, R, X and B bits, spl..dil, the SIB byte of
// an rsp or r12 base, the disp8 of 0 of an rbp or r13 base, disp8 against disp32, imm8 against
// imm32, RIP-relative distances from the end of the instruction, the 0x66 prefix before REX, and
// the jumps and calls with their patched distances. A wrong byte here is silent elsewhere: the
// generated code would still run, only wrongly.
//
// Each row is named by the instruction in Intel syntax, and its bytes were checked against GNU as:
// the name assembled (`.intel_syntax noprefix`), then `objdump -d` of the result. A register-to-
// register row was assembled with as's {load} prefix, which picks the direction the encoder writes
// (8B, 03, 33: the reg field the destination; without it as writes 89, 01, 31, the same
// instruction). Where as picks another valid form of the instruction (the rows saying "as picks"),
// and for the jumps and calls, whose rows name their distances, the bytes were disassembled with
// `objdump -D -b binary -mi386:x86-64 -Mintel` instead and read back as the row's instruction.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "interp/x64_encoder.h"

namespace {

using namespace vx_interp::x64;

// Where the code under test would run: the base of its jumps and RIP-relative operands.
constexpr uintptr_t kBase = 0x40000000u;
const void* at_base(intptr_t offset) { return reinterpret_cast<const void*>(kBase + offset); }

struct Row {
    const char* insn;
    void (*emit)(Emitter&);
    std::vector<uint8_t> bytes;
};

const Row k_rows[] = {
    // ---- Registers: REX.R for the reg field, REX.B for the rm field, REX.W for 64 bits ----
    {"mov eax, dword ptr [rbx+8]", [](Emitter& e) { e.load32(RAX, mem(RBX, 8)); }, {0x8B, 0x43, 0x08}},
    {"mov r9d, dword ptr [rbx+0x10]", [](Emitter& e) { e.load32(R9, mem(RBX, 0x10)); }, {0x44, 0x8B, 0x4B, 0x10}},
    {"mov rax, qword ptr [rbx+8]", [](Emitter& e) { e.load64(RAX, mem(RBX, 8)); }, {0x48, 0x8B, 0x43, 0x08}},
    {"mov r13, qword ptr [r12]", [](Emitter& e) { e.load64(R13, mem(R12)); }, {0x4D, 0x8B, 0x2C, 0x24}},
    {"mov r8d, esi", [](Emitter& e) { e.mov_rr32(R8, RSI); }, {0x44, 0x8B, 0xC6}},
    {"mov esi, r11d", [](Emitter& e) { e.mov_rr32(RSI, R11); }, {0x41, 0x8B, 0xF3}},
    {"mov r12, rdi", [](Emitter& e) { e.mov_rr64(R12, RDI); }, {0x4C, 0x8B, 0xE7}},
    {"mov dword ptr [rbx+0x20], r10d", [](Emitter& e) { e.store32(mem(RBX, 0x20), R10); }, {0x44, 0x89, 0x53, 0x20}},
    {"mov qword ptr [r12+0x30], r13", [](Emitter& e) { e.store64(mem(R12, 0x30), R13); },
     {0x4D, 0x89, 0x6C, 0x24, 0x30}},
    {"lea rax, [r15+0x1234]", [](Emitter& e) { e.lea64(RAX, mem(R15, 0x1234)); },
     {0x49, 0x8D, 0x87, 0x34, 0x12, 0x00, 0x00}},
    {"lea eax, [r8+4]", [](Emitter& e) { e.lea32(RAX, mem(R8, 4)); }, {0x41, 0x8D, 0x40, 0x04}},

    // ---- Memory operands: SIB for rsp and r12, a disp8 of 0 for rbp and r13, disp8 or disp32 ----
    {"mov eax, dword ptr [rsp]", [](Emitter& e) { e.load32(RAX, mem(RSP)); }, {0x8B, 0x04, 0x24}},
    {"mov eax, dword ptr [r12]", [](Emitter& e) { e.load32(RAX, mem(R12)); }, {0x41, 0x8B, 0x04, 0x24}},
    {"mov eax, dword ptr [r12+8]", [](Emitter& e) { e.load32(RAX, mem(R12, 8)); }, {0x41, 0x8B, 0x44, 0x24, 0x08}},
    {"mov eax, dword ptr [rbp+0]", [](Emitter& e) { e.load32(RAX, mem(RBP)); }, {0x8B, 0x45, 0x00}},
    {"mov eax, dword ptr [r13+0]", [](Emitter& e) { e.load32(RAX, mem(R13)); }, {0x41, 0x8B, 0x45, 0x00}},
    {"mov eax, dword ptr [r13+0x80]", [](Emitter& e) { e.load32(RAX, mem(R13, 0x80)); },
     {0x41, 0x8B, 0x85, 0x80, 0x00, 0x00, 0x00}},
    {"mov eax, dword ptr [rbx+0x7f]", [](Emitter& e) { e.load32(RAX, mem(RBX, 127)); }, {0x8B, 0x43, 0x7F}},
    {"mov eax, dword ptr [rbx+0x80]", [](Emitter& e) { e.load32(RAX, mem(RBX, 128)); },
     {0x8B, 0x83, 0x80, 0x00, 0x00, 0x00}},
    {"mov eax, dword ptr [rbx-0x80]", [](Emitter& e) { e.load32(RAX, mem(RBX, -128)); }, {0x8B, 0x43, 0x80}},
    {"mov eax, dword ptr [rbx-0x81]", [](Emitter& e) { e.load32(RAX, mem(RBX, -129)); },
     {0x8B, 0x83, 0x7F, 0xFF, 0xFF, 0xFF}},
    {"mov ecx, dword ptr [rbp+rax*1+0]", [](Emitter& e) { e.load32(RCX, mem_idx(RBP, RAX)); },
     {0x8B, 0x4C, 0x05, 0x00}},
    {"mov edx, dword ptr [r12+rax*1]", [](Emitter& e) { e.load32(RDX, mem_idx(R12, RAX)); }, {0x41, 0x8B, 0x14, 0x04}},
    {"mov r11d, dword ptr [r13+r9*1+0]", [](Emitter& e) { e.load32(R11, mem_idx(R13, R9)); },
     {0x47, 0x8B, 0x5C, 0x0D, 0x00}},
    {"mov eax, dword ptr [rbx+r12*1]", [](Emitter& e) { e.load32(RAX, mem_idx(RBX, R12)); }, {0x42, 0x8B, 0x04, 0x23}},

    // ---- Narrow operands: the 0x66 prefix before REX; byte registers 4..7 need a REX ----
    {"mov word ptr [rbp+rax*1+0], dx", [](Emitter& e) { e.store16(mem_idx(RBP, RAX), RDX); },
     {0x66, 0x89, 0x54, 0x05, 0x00}},
    {"mov word ptr [rbp+rax*1+0], r9w", [](Emitter& e) { e.store16(mem_idx(RBP, RAX), R9); },
     {0x66, 0x44, 0x89, 0x4C, 0x05, 0x00}},
    {"mov byte ptr [rbp+rax*1+0], dl", [](Emitter& e) { e.store8(mem_idx(RBP, RAX), RDX); },
     {0x88, 0x54, 0x05, 0x00}},
    {"mov byte ptr [rbp+rax*1+0], sil", [](Emitter& e) { e.store8(mem_idx(RBP, RAX), RSI); },
     {0x40, 0x88, 0x74, 0x05, 0x00}},
    {"mov byte ptr [rbp+rax*1+0], dil", [](Emitter& e) { e.store8(mem_idx(RBP, RAX), RDI); },
     {0x40, 0x88, 0x7C, 0x05, 0x00}},
    {"mov byte ptr [rbp+rax*1+0], r8b", [](Emitter& e) { e.store8(mem_idx(RBP, RAX), R8); },
     {0x44, 0x88, 0x44, 0x05, 0x00}},
    {"movzx eax, byte ptr [rbp+rax*1+0]", [](Emitter& e) { e.movzx8(RAX, mem_idx(RBP, RAX)); },
     {0x0F, 0xB6, 0x44, 0x05, 0x00}},
    // (as leaves the REX out: esi is no byte register here. The encoder writes one for any reg
    // field 4..7 of a byte operation; with no bits set it changes nothing. objdump reads "rex".)
    {"rex movzx esi, byte ptr [rbp+rax*1+0]", [](Emitter& e) { e.movzx8(RSI, mem_idx(RBP, RAX)); },
     {0x40, 0x0F, 0xB6, 0x74, 0x05, 0x00}},
    {"movsx r9d, byte ptr [rbp+rax*1+0]", [](Emitter& e) { e.movsx8(R9, mem_idx(RBP, RAX)); },
     {0x44, 0x0F, 0xBE, 0x4C, 0x05, 0x00}},
    {"movzx eax, sil", [](Emitter& e) { e.movzx8(RAX, reg(RSI)); }, {0x40, 0x0F, 0xB6, 0xC6}},
    {"movzx eax, bl", [](Emitter& e) { e.movzx8(RAX, reg(RBX)); }, {0x0F, 0xB6, 0xC3}},
    {"movzx edx, dx", [](Emitter& e) { e.movzx16(RDX, reg(RDX)); }, {0x0F, 0xB7, 0xD2}},
    {"movsx r10d, word ptr [rbx+0x100]", [](Emitter& e) { e.movsx16(R10, mem(RBX, 0x100)); },
     {0x44, 0x0F, 0xBF, 0x93, 0x00, 0x01, 0x00, 0x00}},
    {"setl cl", [](Emitter& e) { e.setcc(C_L, RCX); }, {0x0F, 0x9C, 0xC1}},
    {"setb sil", [](Emitter& e) { e.setcc(C_B, RSI); }, {0x40, 0x0F, 0x92, 0xC6}},
    {"sete r8b", [](Emitter& e) { e.setcc(C_E, R8); }, {0x41, 0x0F, 0x94, 0xC0}},

    // ---- Immediates: imm8 when the value fits a sign-extended byte, else imm32 ----
    {"mov eax, 0x12345678", [](Emitter& e) { e.mov_imm32(RAX, 0x12345678); }, {0xB8, 0x78, 0x56, 0x34, 0x12}},
    {"mov r14d, 0x80", [](Emitter& e) { e.mov_imm32(R14, 0x80); }, {0x41, 0xBE, 0x80, 0x00, 0x00, 0x00}},
    {"movabs rax, 0x1122334455667788", [](Emitter& e) { e.mov_imm64(RAX, 0x1122334455667788u); },
     {0x48, 0xB8, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
    {"movabs r9, 0x1122334455667788", [](Emitter& e) { e.mov_imm64(R9, 0x1122334455667788u); },
     {0x49, 0xB9, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
    {"mov dword ptr [r12+0x40], 0x12345678", [](Emitter& e) { e.store_imm32(mem(R12, 0x40), 0x12345678); },
     {0x41, 0xC7, 0x44, 0x24, 0x40, 0x78, 0x56, 0x34, 0x12}},
    {"add eax, 0x7f", [](Emitter& e) { e.alu_imm(Emitter::ADD, reg(RAX), 127); }, {0x83, 0xC0, 0x7F}},
    // (as picks the accumulator's short form 05 id for this and the other imm32 rows on eax.)
    {"add eax, 0x80", [](Emitter& e) { e.alu_imm(Emitter::ADD, reg(RAX), 128); },
     {0x81, 0xC0, 0x80, 0x00, 0x00, 0x00}},
    {"add eax, -0x80", [](Emitter& e) { e.alu_imm(Emitter::ADD, reg(RAX), uint32_t(-128)); }, {0x83, 0xC0, 0x80}},
    {"add eax, -0x81", [](Emitter& e) { e.alu_imm(Emitter::ADD, reg(RAX), uint32_t(-129)); },
     {0x81, 0xC0, 0x7F, 0xFF, 0xFF, 0xFF}},
    {"and eax, 0xffffffff", [](Emitter& e) { e.alu_imm(Emitter::AND, reg(RAX), ~0u); }, {0x83, 0xE0, 0xFF}},
    {"and eax, 0x1ffffc", [](Emitter& e) { e.alu_imm(Emitter::AND, reg(RAX), 0x1FFFFC); },
     {0x81, 0xE0, 0xFC, 0xFF, 0x1F, 0x00}},
    {"cmp edi, 0x80010000", [](Emitter& e) { e.alu_imm(Emitter::CMP, reg(RDI), 0x80010000u); },
     {0x81, 0xFF, 0x00, 0x00, 0x01, 0x80}},
    {"or ecx, 0x400", [](Emitter& e) { e.alu_imm(Emitter::OR, reg(RCX), 0x400); },
     {0x81, 0xC9, 0x00, 0x04, 0x00, 0x00}},
    {"xor r10d, 1", [](Emitter& e) { e.alu_imm(Emitter::XOR, reg(R10), 1); }, {0x41, 0x83, 0xF2, 0x01}},
    {"sub r13, 8", [](Emitter& e) { e.alu_imm(Emitter::SUB, reg(R13), 8, true); }, {0x49, 0x83, 0xED, 0x08}},
    {"sub r13, 0x1000", [](Emitter& e) { e.alu_imm(Emitter::SUB, reg(R13), 0x1000, true); },
     {0x49, 0x81, 0xED, 0x00, 0x10, 0x00, 0x00}},
    {"sub dword ptr [r12+0x44], 3", [](Emitter& e) { e.alu_imm(Emitter::SUB, mem(R12, 0x44), 3); },
     {0x41, 0x83, 0x6C, 0x24, 0x44, 0x03}},
    {"imul eax, r9d, 0xa", [](Emitter& e) { e.imul_imm(RAX, reg(R9), 10); }, {0x41, 0x6B, 0xC1, 0x0A}},
    {"imul r8d, dword ptr [rbx+8], 0x3e8", [](Emitter& e) { e.imul_imm(R8, mem(RBX, 8), 1000); },
     {0x44, 0x69, 0x43, 0x08, 0xE8, 0x03, 0x00, 0x00}},
    {"imul ecx, ecx, -0x80", [](Emitter& e) { e.imul_imm(RCX, reg(RCX), uint32_t(-128)); }, {0x6B, 0xC9, 0x80}},
    // (as picks A9 id, the accumulator's form.)
    {"test eax, 3", [](Emitter& e) { e.test_imm(reg(RAX), 3); }, {0xF7, 0xC0, 0x03, 0x00, 0x00, 0x00}},
    {"test edi, 3", [](Emitter& e) { e.test_imm(reg(RDI), 3); }, {0xF7, 0xC7, 0x03, 0x00, 0x00, 0x00}},

    // ---- Register operations ----
    {"cmp r13, qword ptr [r12+0x10]", [](Emitter& e) { e.alu_rm(Emitter::CMP, R13, mem(R12, 0x10), true); },
     {0x4D, 0x3B, 0x6C, 0x24, 0x10}},
    {"xor ecx, eax", [](Emitter& e) { e.alu_rm(Emitter::XOR, RCX, reg(RAX)); }, {0x33, 0xC8}},
    {"add rax, rcx", [](Emitter& e) { e.alu_rm(Emitter::ADD, RAX, reg(RCX), true); }, {0x48, 0x03, 0xC1}},
    {"sub r9d, dword ptr [rbx+0x40]", [](Emitter& e) { e.alu_rm(Emitter::SUB, R9, mem(RBX, 0x40)); },
     {0x44, 0x2B, 0x4B, 0x40}},
    {"and esi, r10d", [](Emitter& e) { e.alu_rm(Emitter::AND, RSI, reg(R10)); }, {0x41, 0x23, 0xF2}},
    {"or r8d, r11d", [](Emitter& e) { e.alu_rm(Emitter::OR, R8, reg(R11)); }, {0x45, 0x0B, 0xC3}},
    {"test rax, rax", [](Emitter& e) { e.test_rr64(RAX, RAX); }, {0x48, 0x85, 0xC0}},
    {"xor eax, eax", [](Emitter& e) { e.xor_rr32(RAX); }, {0x33, 0xC0}},
    {"xor r8d, r8d", [](Emitter& e) { e.xor_rr32(R8); }, {0x45, 0x33, 0xC0}},
    {"not r10d", [](Emitter& e) { e.not32(R10); }, {0x41, 0xF7, 0xD2}},
    {"cmovbe rcx, rdx", [](Emitter& e) { e.cmov(C_BE, RCX, RDX, true); }, {0x48, 0x0F, 0x46, 0xCA}},
    {"cmove edi, edx", [](Emitter& e) { e.cmov(C_E, RDI, RDX); }, {0x0F, 0x44, 0xFA}},
    {"cmovb edx, r8d", [](Emitter& e) { e.cmov(C_B, RDX, R8); }, {0x41, 0x0F, 0x42, 0xD0}},
    {"mul r9d", [](Emitter& e) { e.mul32(reg(R9)); }, {0x41, 0xF7, 0xE1}},
    {"imul dword ptr [rbx+0x14]", [](Emitter& e) { e.imul32(mem(RBX, 0x14)); }, {0xF7, 0x6B, 0x14}},

    // ---- Shifts: by an immediate always C1 /n ib, 1 included; by cl D3 /n ----
    // (as picks D1 /4, the form without an immediate.)
    {"shl eax, 1", [](Emitter& e) { e.shift_imm(Emitter::SHL, RAX, 1); }, {0xC1, 0xE0, 0x01}},
    {"shr ecx, 0xc", [](Emitter& e) { e.shift_imm(Emitter::SHR, RCX, 12); }, {0xC1, 0xE9, 0x0C}},
    {"sar r9d, 0x1f", [](Emitter& e) { e.shift_imm(Emitter::SAR, R9, 31); }, {0x41, 0xC1, 0xF9, 0x1F}},
    {"rol eax, 0xc", [](Emitter& e) { e.shift_imm(Emitter::ROL, RAX, 12); }, {0xC1, 0xC0, 0x0C}},
    {"shr eax, cl", [](Emitter& e) { e.shift_cl(Emitter::SHR, RAX); }, {0xD3, 0xE8}},
    {"sar r11d, cl", [](Emitter& e) { e.shift_cl(Emitter::SAR, R11); }, {0x41, 0xD3, 0xFB}},

    // ---- RIP-relative: the distance from the end of the instruction, its immediate included
    // (each row's target is kBase + 0x1000, or kBase - 0x1000 for the last) ----
    {"mov rax, qword ptr [rip+0xff9]", [](Emitter& e) { e.load64(RAX, e.abs(at_base(0x1000))); },
     {0x48, 0x8B, 0x05, 0xF9, 0x0F, 0x00, 0x00}},
    {"mov r9d, dword ptr [rip+0xff9]", [](Emitter& e) { e.load32(R9, e.abs(at_base(0x1000))); },
     {0x44, 0x8B, 0x0D, 0xF9, 0x0F, 0x00, 0x00}},
    {"mov dword ptr [rip+0xff6], 0x12345678", [](Emitter& e) { e.store_imm32(e.abs(at_base(0x1000)), 0x12345678); },
     {0xC7, 0x05, 0xF6, 0x0F, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12}},
    {"add qword ptr [rip+0xff8], 1", [](Emitter& e) { e.alu_imm(Emitter::ADD, e.abs(at_base(0x1000)), 1, true); },
     {0x48, 0x83, 0x05, 0xF8, 0x0F, 0x00, 0x00, 0x01}},
    {"cmp ecx, dword ptr [rip+0xffa]", [](Emitter& e) { e.alu_rm(Emitter::CMP, RCX, e.abs(at_base(0x1000))); },
     {0x3B, 0x0D, 0xFA, 0x0F, 0x00, 0x00}},
    {"mov dword ptr [rip-0x1006], eax", [](Emitter& e) { e.store32(e.abs(at_base(-0x1000)), RAX); },
     {0x89, 0x05, 0xFA, 0xEF, 0xFF, 0xFF}},

    // ---- Control: rel32 jumps, bound where the code goes on or to an address ----
    {"jne +2 (over two ret)", [](Emitter& e) {
         const size_t at = e.jcc(C_NE);
         e.ret();
         e.ret();
         e.bind(at);
     }, {0x0F, 0x85, 0x02, 0x00, 0x00, 0x00, 0xC3, 0xC3}},
    {"jb, jae, jbe, ja, jl, jge, jle, jg", [](Emitter& e) {
         for (Cond c : {C_B, C_AE, C_BE, C_A, C_L, C_GE, C_LE, C_G}) e.bind(e.jcc(c));
     }, {0x0F, 0x82, 0, 0, 0, 0, 0x0F, 0x83, 0, 0, 0, 0, 0x0F, 0x86, 0, 0, 0, 0, 0x0F, 0x87, 0, 0, 0, 0,
         0x0F, 0x8C, 0, 0, 0, 0, 0x0F, 0x8D, 0, 0, 0, 0, 0x0F, 0x8E, 0, 0, 0, 0, 0x0F, 0x8F, 0, 0, 0, 0}},
    {"je of the opposite of jne, jge of the opposite of jl", [](Emitter& e) {
         e.bind(e.jcc(opposite(C_NE)));
         e.bind(e.jcc(opposite(C_L)));
     }, {0x0F, 0x84, 0, 0, 0, 0, 0x0F, 0x8D, 0, 0, 0, 0}},
    {"jmp +1 (over a ret)", [](Emitter& e) {
         const size_t at = e.jmp();
         e.ret();
         e.bind(at);
     }, {0xE9, 0x01, 0x00, 0x00, 0x00, 0xC3}},
    {"ret; jmp -6 (bound back to the ret)", [](Emitter& e) {
         e.ret();
         e.bind_to(e.jmp(), kBase);
     }, {0xC3, 0xE9, 0xFA, 0xFF, 0xFF, 0xFF}},
    {"jmp +0xfb (to kBase + 0x100)", [](Emitter& e) { e.jmp_to(kBase + 0x100); }, {0xE9, 0xFB, 0x00, 0x00, 0x00}},
    {"jmp rdx", [](Emitter& e) { e.jmp_reg(RDX); }, {0xFF, 0xE2}},
    {"jmp qword ptr [r15+0x18]", [](Emitter& e) { e.jmp_mem(mem(R15, 0x18)); }, {0x41, 0xFF, 0x67, 0x18}},
    {"call qword ptr [r12+0x28]", [](Emitter& e) { e.call_mem(mem(R12, 0x28)); }, {0x41, 0xFF, 0x54, 0x24, 0x28}},
    {"call rax", [](Emitter& e) { e.call_reg(RAX); }, {0xFF, 0xD0}},
    {"call +0xffb (a function within rel32 reach)", [](Emitter& e) { e.call_abs(at_base(0x1000)); },
     {0xE8, 0xFB, 0x0F, 0x00, 0x00}},
    {"movabs rax, kBase + 2^32; call rax (a function out of rel32 reach)",
     [](Emitter& e) { e.call_abs(at_base(intptr_t(1) << 32)); },
     {0x48, 0xB8, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xD0}},
    {"push rbx; push r12; pop r15; pop rbp; ret", [](Emitter& e) {
         e.push(RBX);
         e.push(R12);
         e.pop(R15);
         e.pop(RBP);
         e.ret();
     }, {0x53, 0x41, 0x54, 0x41, 0x5F, 0x5D, 0xC3}},
};

std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%s%02X", i ? " " : "", p[i]);
        s += b;
    }
    return s;
}

TEST(X64Encoder, EachFormGivesTheIntelBytes) {
    for (const Row& row : k_rows) {
        std::array<uint8_t, 64> buf{};
        Emitter e(buf.data(), buf.size(), kBase);
        row.emit(e);
        EXPECT_FALSE(e.full()) << row.insn;
        EXPECT_EQ(hex(buf.data(), e.size()), hex(row.bytes.data(), row.bytes.size())) << row.insn;
    }
}

// A block too long for its buffer is noted as such and writes nothing past the buffer's end, nor
// does a jump bound after it (its rel32 was cut off).
TEST(X64Encoder, AFullBufferIsNotedAndNeverOverrun) {
    std::array<uint8_t, 16> buf;
    buf.fill(0xCC);
    Emitter e(buf.data(), 8, kBase);
    e.store_imm32(mem(R12, 0x40), 0x12345678);  // 9 bytes
    EXPECT_TRUE(e.full());
    EXPECT_EQ(e.size(), 8u);
    const size_t cut = e.jmp();
    e.bind(cut);
    EXPECT_EQ(hex(buf.data() + 8, 8), "CC CC CC CC CC CC CC CC");
}

}  // namespace
