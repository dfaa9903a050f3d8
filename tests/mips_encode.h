// MIPS encodings for hand-made guest code in tests.
#pragma once
#include <cstdint>

namespace vxtest {
namespace mips {
constexpr uint32_t R(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sh, uint32_t fn) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sh << 6) | fn;
}
// The mask keeps a negative immediate out of the register fields: -24 arrives as 0xFFFFFFE8 and is
// stored as 0xFFE8.
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return I(9, rs, rt, uint32_t(imm)); }
constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return I(13, rs, rt, imm); }
constexpr uint32_t lui(uint32_t rt, uint32_t imm) { return I(15, 0, rt, imm); }
constexpr uint32_t lw(uint32_t rt, int32_t off, uint32_t base) { return I(0x23, base, rt, uint32_t(off)); }
constexpr uint32_t sw(uint32_t rt, int32_t off, uint32_t base) { return I(0x2B, base, rt, uint32_t(off)); }
constexpr uint32_t sh(uint32_t rt, int32_t off, uint32_t base) { return I(0x29, base, rt, uint32_t(off)); }
constexpr uint32_t sb(uint32_t rt, int32_t off, uint32_t base) { return I(0x28, base, rt, uint32_t(off)); }
constexpr uint32_t swc2(uint32_t rt, int32_t off, uint32_t base) { return I(0x3A, base, rt, uint32_t(off)); }
constexpr uint32_t lwc2(uint32_t rt, int32_t off, uint32_t base) { return I(0x32, base, rt, uint32_t(off)); }
// GTE register transfers (rt the CPU register, rd the GTE's) and commands (the low 25 bits).
constexpr uint32_t mfc2(uint32_t rt, uint32_t rd) { return 0x48000000u | (rt << 16) | (rd << 11); }
constexpr uint32_t cfc2(uint32_t rt, uint32_t rd) { return 0x48400000u | (rt << 16) | (rd << 11); }
constexpr uint32_t mtc2(uint32_t rt, uint32_t rd) { return 0x48800000u | (rt << 16) | (rd << 11); }
constexpr uint32_t ctc2(uint32_t rt, uint32_t rd) { return 0x48C00000u | (rt << 16) | (rd << 11); }
constexpr uint32_t cop2(uint32_t command) { return 0x4A000000u | (command & 0x1FFFFFFu); }
// The offset counts instructions from the delay slot, not bytes, so -1 branches to itself.
constexpr uint32_t beq(uint32_t rs, uint32_t rt, int32_t off) { return I(4, rs, rt, uint32_t(off)); }
constexpr uint32_t jr(uint32_t rs) { return R(rs, 0, 0, 0, 8); }
// Takes a byte address and keeps bits 2 to 27: 0x80010000 encodes as 0x08004000. The CPU takes the
// top four bits from the delay slot's address.
constexpr uint32_t j(uint32_t target) { return (2u << 26) | ((target >> 2) & 0x03FFFFFFu); }
constexpr uint32_t jal(uint32_t target) { return (3u << 26) | ((target >> 2) & 0x03FFFFFFu); }
constexpr uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sh) { return R(0, rt, rd, sh, 0); }
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return R(rs, rt, rd, 0, 0x21); }
constexpr uint32_t subu(uint32_t rd, uint32_t rs, uint32_t rt) { return R(rs, rt, rd, 0, 0x23); }
// The all-zero word is also sll(0, 0, 0), a shift into the hardwired zero register.
constexpr uint32_t nop = 0;
}  // namespace mips
}  // namespace vxtest
